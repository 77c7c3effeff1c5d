// Sphere overlap queries against worlds of static boxes: the general contact test against the
// broadphase-plus-exact path that OverlapSphere and CheckSphere use. Also a query right after one node
// moved, which first brings that node's collider up to date. And taking 5,000 colliders out of a world
// whose 1,000 floating bodies touch many things: each collider's pairs from its own list, against a walk
// over every pair of the world per removal (Bullet's own cache).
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

// 1,000 spheres in a heap (their pairs and contacts) among 5,000 static boxes, 1,000 of them in the heap.
struct HeapWorld {
  std::vector<engine::Node*> boxes;
  HeapWorld() {
    engine::Engine::Reset();
    engine::SceneManager::CreateScene("bench");
    engine::Random::InitState(7);
    for (int i = 0; i < 5000; ++i) {
      engine::Node* n = engine::Node::Create("box");
      n->SetLayer(8);
      const bool in_heap = i % 5 == 0;
      n->SetPosition(in_heap ? Vector3(engine::Random::Range(-6.0f, 6.0f), engine::Random::Range(0.0f, 6.0f),
                                       engine::Random::Range(-6.0f, 6.0f))
                             : Vector3(20.0f + (i % 70) * 2.0f, 0, (i / 70) * 2.0f));
      n->AddComponent<engine::BoxCollider>()->SetSize({0.5f, 0.5f, 0.5f});
      boxes.push_back(n);
    }
    for (int i = 0; i < 1000; ++i) {
      engine::Node* n = engine::Node::Create("ball");
      n->SetPosition({engine::Random::Range(-6.0f, 6.0f), engine::Random::Range(0.0f, 6.0f),
                      engine::Random::Range(-6.0f, 6.0f)});
      n->AddComponent<engine::SphereCollider>()->SetRadius(0.4f);
      auto* rb = n->AddComponent<engine::Rigidbody>();
      rb->SetUseGravity(false);
      rb->SetSleepThreshold(0);
    }
    engine::Engine::RunFrames(5);
  }
  ~HeapWorld() { engine::Engine::Reset(); }
};

void RemoveColliders(benchmark::State& state, bool walk_all) {
  Physics::walkAllPairs = walk_all;
  for (auto _ : state) {
    state.PauseTiming();
    HeapWorld w;
    state.ResumeTiming();
    for (engine::Node* n : w.boxes) engine::Destroy(n->GetComponent<engine::BoxCollider>());
    engine::Engine::RunFrames(1);
    state.PauseTiming();
    if (Physics::ColliderCount() != 1000) state.SkipWithError("the boxes' colliders are still there");
    state.ResumeTiming();
  }
  Physics::walkAllPairs = false;
}
void BM_RemoveColliders(benchmark::State& state) { RemoveColliders(state, false); }
void BM_RemoveCollidersWalkingAllPairs(benchmark::State& state) { RemoveColliders(state, true); }

BENCHMARK(BM_RemoveColliders)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RemoveCollidersWalkingAllPairs)->Unit(benchmark::kMillisecond)->Iterations(3);
FAB_BENCH_COMPARE("BM_RemoveColliders/iterations:3", "BM_RemoveCollidersWalkingAllPairs/iterations:3");

BENCHMARK(BM_OverlapSphereContactTest)->Arg(500)->Arg(2000)->Arg(10000);
BENCHMARK(BM_OverlapSphereBroadphaseExact)->Arg(500)->Arg(2000)->Arg(10000);
BENCHMARK(BM_CheckSphere)->Arg(500)->Arg(2000)->Arg(10000);
BENCHMARK(BM_CheckSphereAfterMove)->Arg(500)->Arg(2000)->Arg(10000)->Unit(benchmark::kMicrosecond);
FAB_BENCH_COMPARE("BM_OverlapSphereBroadphaseExact/500", "BM_OverlapSphereContactTest/500");
FAB_BENCH_COMPARE("BM_OverlapSphereBroadphaseExact/2000", "BM_OverlapSphereContactTest/2000");
FAB_BENCH_COMPARE("BM_OverlapSphereBroadphaseExact/10000", "BM_OverlapSphereContactTest/10000");

}  // namespace
