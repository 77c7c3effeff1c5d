// The main of every benchmark program: runs the benchmarks, then prints subject/baseline time ratios and
// then the programs' own summaries.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bench_compare.h"
#include "engine/engine.h"

namespace fabbench {

namespace {
std::vector<std::pair<std::string, std::string>>& Pairs() {
  static std::vector<std::pair<std::string, std::string>> p;
  return p;
}
std::vector<std::function<void()>>& Summaries() {
  static std::vector<std::function<void()>> s;
  return s;
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (auto& r : runs)
      if (r.run_type == Run::RT_Iteration && !r.error_occurred) times_[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (auto& [subject, baseline] : Pairs()) {
      auto s = times_.find(subject), b = times_.find(baseline);
      if (s == times_.end() || b == times_.end() || b->second <= 0) continue;
      std::printf("ratio %s / %s = %.2f\n", subject.c_str(), baseline.c_str(), s->second / b->second);
    }
    std::fflush(stdout);
    for (auto& summary : Summaries()) summary();
    std::fflush(stdout);
  }

 private:
  std::map<std::string, double> times_;
};
}  // namespace

bool Compare(const char* subject, const char* baseline) {
  Pairs().emplace_back(subject, baseline);
  return true;
}

bool AddSummary(std::function<void()> summary) {
  Summaries().push_back(std::move(summary));
  return true;
}

}  // namespace fabbench

int main(int argc, char** argv) {
  // Benchmarks leave scenes and assets behind: they go before static destruction takes the renderer.
  engine::ScopedEngine engine_scope;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  fabbench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
