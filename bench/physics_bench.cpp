// Sphere overlap queries against worlds of static boxes: the general contact test against the
// broadphase-plus-exact path that OverlapSphere and CheckSphere use. Also a query right after one node
// moved, which first brings that node's collider up to date.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "bench_compare.h"

#include "engine/engine.h"
#include "engine/physics/physics.h"
#include "engine/random.h"
#include "engine/scene.h"

namespace {

using engine::Physics;
using engine::Vector3;

constexpr float ITEM_RADIUS = 0.192f;  // the conveyor's item probe
constexpr uint32_t STATIC_MASK = 256;

struct BoxWorld {
  std::vector<Vector3> probes;
  engine::Node* mover = nullptr;

  explicit BoxWorld(int boxes) {
    engine::Engine::Reset();
    engine::SceneManager::CreateScene("bench");
    engine::Random::InitState(42);
    // Constant density: about one box per 64 m³, so a share of the probes touch something.
    const float side = 4.0f * std::cbrt(static_cast<float>(boxes));
    auto coord = [&] { return engine::Random::Range(-side / 2, side / 2); };
    for (int i = 0; i < boxes; ++i) {
      engine::Node* n = engine::Node::Create("box");
      n->SetLayer(8);
      n->SetPositionAndRotation({coord(), coord(), coord()}, engine::Random::rotationUniform());
      n->AddComponent<engine::BoxCollider>()->SetSize({engine::Random::Range(0.5f, 3.0f),
                                                       engine::Random::Range(0.5f, 3.0f),
                                                       engine::Random::Range(0.5f, 3.0f)});
      if (!mover) mover = n;
    }
    for (int i = 0; i < 4096; ++i) probes.emplace_back(coord(), coord(), coord());
    engine::Engine::RunFrames(10);  // a few physics steps, as in a running scene
  }
  ~BoxWorld() { engine::Engine::Reset(); }
};

void BM_OverlapSphereContactTest(benchmark::State& state) {
  BoxWorld w(static_cast<int>(state.range(0)));
  size_t i = 0, found = 0;
  for (auto _ : state) {
    auto hits = Physics::OverlapSphereContactTest(w.probes[i++ & 4095], ITEM_RADIUS, STATIC_MASK);
    found += hits.size();
    benchmark::DoNotOptimize(hits);
  }
  state.counters["hit_rate"] = benchmark::Counter(static_cast<double>(found) / state.iterations());
}

// Both paths must find the same colliders for every probe, or the ratio compares different work.
bool SameHits(const BoxWorld& w) {
  for (const Vector3& p : w.probes) {
    auto a = Physics::OverlapSphere(p, ITEM_RADIUS, STATIC_MASK);
    auto b = Physics::OverlapSphereContactTest(p, ITEM_RADIUS, STATIC_MASK);
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    if (a != b) return false;
  }
  return true;
}

void BM_OverlapSphereBroadphaseExact(benchmark::State& state) {
  BoxWorld w(static_cast<int>(state.range(0)));
  if (!SameHits(w)) {
    state.SkipWithError("OverlapSphere and the contact test disagree");
    return;
  }
  size_t i = 0, found = 0;
  for (auto _ : state) {
    auto hits = Physics::OverlapSphere(w.probes[i++ & 4095], ITEM_RADIUS, STATIC_MASK);
    found += hits.size();
    benchmark::DoNotOptimize(hits);
  }
  state.counters["hit_rate"] = benchmark::Counter(static_cast<double>(found) / state.iterations());
}

void BM_CheckSphere(benchmark::State& state) {
  BoxWorld w(static_cast<int>(state.range(0)));
  size_t i = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(Physics::CheckSphere(w.probes[i++ & 4095], ITEM_RADIUS, STATIC_MASK));
}

// One node moved by code, then a query.
void BM_CheckSphereAfterMove(benchmark::State& state) {
  BoxWorld w(static_cast<int>(state.range(0)));
  size_t i = 0;
  float x = 0;
  for (auto _ : state) {
    w.mover->SetPosition({x += 0.001f, 0, 0});
    benchmark::DoNotOptimize(Physics::CheckSphere(w.probes[i++ & 4095], ITEM_RADIUS, STATIC_MASK));
  }
}

BENCHMARK(BM_OverlapSphereContactTest)->Arg(500)->Arg(2000)->Arg(10000);
BENCHMARK(BM_OverlapSphereBroadphaseExact)->Arg(500)->Arg(2000)->Arg(10000);
BENCHMARK(BM_CheckSphere)->Arg(500)->Arg(2000)->Arg(10000);
BENCHMARK(BM_CheckSphereAfterMove)->Arg(500)->Arg(2000)->Arg(10000)->Unit(benchmark::kMicrosecond);
FAB_BENCH_COMPARE("BM_OverlapSphereBroadphaseExact/500", "BM_OverlapSphereContactTest/500");
FAB_BENCH_COMPARE("BM_OverlapSphereBroadphaseExact/2000", "BM_OverlapSphereContactTest/2000");
FAB_BENCH_COMPARE("BM_OverlapSphereBroadphaseExact/10000", "BM_OverlapSphereContactTest/10000");

}  // namespace
