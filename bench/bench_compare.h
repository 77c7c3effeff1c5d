// Pairs a benchmark with its straightforward baseline; the shared main prints their time ratio after the
// run. Names are benchmark names as reported, arguments included ("BM_Query/2000").
#pragma once

#include <functional>

namespace fabbench {
bool Compare(const char* subject, const char* baseline);
// Runs after the ratio lines: a program's own summary, which then ends the output.
bool AddSummary(std::function<void()> summary);
}  // namespace fabbench

#define FAB_BENCH_CAT_(a, b) a##b
#define FAB_BENCH_CAT(a, b) FAB_BENCH_CAT_(a, b)
#define FAB_BENCH_COMPARE(subject, baseline) \
  static const bool FAB_BENCH_CAT(fab_bench_compare_, __LINE__) = ::fabbench::Compare(subject, baseline)
