// A frame of 10,000 nodes with a trivial component, against a plain loop over the same work.
#include <benchmark/benchmark.h>

#include "bench_compare.h"

#include "engine/engine.h"
#include "engine/scene.h"

namespace {

class Spin : public engine::Component {
 public:
  float angle = 0;
  void Update() override {
    angle += 1.0f;
    node()->SetLocalRotation(engine::Euler(0, angle, 0));
  }
};

void BM_FrameOf10kNodes(benchmark::State& state) {
  engine::Engine::Reset();
  engine::SceneManager::CreateScene("bench");
  for (int i = 0; i < 10000; ++i) engine::Node::Create("n")->AddComponent<Spin>();
  engine::Engine::RunFrame();
  for (auto _ : state) engine::Engine::RunFrame();
  state.SetItemsProcessed(state.iterations() * 10000);
  engine::Engine::Reset();
}
BENCHMARK(BM_FrameOf10kNodes)->Unit(benchmark::kMicrosecond);

// Baseline: the same per-node work without the engine's frame.
void BM_BaselinePlainLoop(benchmark::State& state) {
  struct Plain {
    float angle = 0;
    engine::Quaternion rot{1, 0, 0, 0};
  };
  std::vector<Plain> v(10000);
  for (auto _ : state) {
    for (auto& p : v) {
      p.angle += 1.0f;
      p.rot = engine::Euler(0, p.angle, 0);
    }
    benchmark::DoNotOptimize(v.data());
  }
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_BaselinePlainLoop)->Unit(benchmark::kMicrosecond);
FAB_BENCH_COMPARE("BM_FrameOf10kNodes", "BM_BaselinePlainLoop");

}  // namespace

