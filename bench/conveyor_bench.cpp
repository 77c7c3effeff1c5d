// The conveyor step of a large factory: 100,000 items on 10,000 conveyors of 4 m among 2,000 static
// boxes and a few magnet zones, every item moved (or held) and its matrix queued. The shipped step skips
// the overlap queries of conveyors that no collider comes near; the baseline makes one query per moving
// or held item. Before timing, both run the same frames from the same state and must leave every item at
// the same position and drop the same items.
//
// Layout: conveyors along +X in a 100 x 100 grid (5 m apart in X, 2 m in Z); the boxes sit between the
// rows, out of the items' reach, except a few laid across lines (items there stop or drop), and four
// magnet zones (triggers on the magnets' inner layer) cover the middle of some lines.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <memory>
#include <tuple>
#include <vector>

#include "bench_stats.h"
#include "bench_compare.h"
#include "core/connector.h"
#include "core/conveyor.h"
#include "core/floating_item.h"
#include "core/geometry.h"
#include "core/world.h"
#include "engine/content.h"
#include "engine/engine.h"
#include "engine/physics/physics.h"
#include "engine/random.h"
#include "engine/scene.h"
#include "engine/time.h"

namespace {

using engine::Node;
using engine::Vector3;
using fab::Conveyors;
using Conveyor = fab::Conveyors::Conveyor;
using CItem = fab::Conveyors::ConveyorItem;

constexpr int COLUMNS = 100, ROWS = 100, ITEMS_PER_CONVEYOR = 10;
constexpr int BOXES = 2000, CROSSING_BOXES = 20, MAGNET_ZONES = 4;
constexpr float LENGTH = 4.0f, DX = 5.0f, DZ = 2.0f;
constexpr double DT = 1.0 / 72.0;
constexpr uint32_t STEP_SEED = 99;

struct Factory {
  fab::Geometry* geometry = nullptr;
  Conveyors* conveyors = nullptr;
  std::vector<std::shared_ptr<Conveyor>> lines;
  std::vector<std::vector<CItem>> start_items;
  size_t matrices = 0;

  Factory() {
    engine::Engine::Reset();
    // The engine's assets must go before the program's statics do.
    std::atexit([] { engine::Engine::Reset(); });
    engine::Content::SetRoots({FAB_DEFAULT_CONTENT_DIR});
    engine::SceneManager::CreateScene("bench");
    engine::Engine::SetFixedStep(DT);
    engine::Random::InitState(7);
    Node* registry = Node::Create("Geometry");
    geometry = registry->AddComponent<fab::Geometry>();
    conveyors = registry->AddComponent<Conveyors>();
    engine::Instantiate(engine::Content::Load<engine::Template>("FabrikonItems/world/World"));
    fab::World::geometry = geometry;

    std::vector<fab::ItemTypeIndex> types;
    for (const char* name : {"iron_ore", "copper_ore", "stone", "coal", "gear"})
      types.push_back(geometry->GetTypeIndex(engine::Content::Load<fab::ItemDescription>(
          std::string("FabrikonItems/") + name)));
    // The matrices go to a counter instead of the GPU.
    for (auto& rt : geometry->items_rt_types)
      rt->batch.Setup([this](const std::vector<engine::Matrix4x4>& ms) { matrices += ms.size(); });

    for (int r = 0; r < ROWS; ++r) {
      for (int c = 0; c < COLUMNS; ++c) {
        const Vector3 p(c * DX, 1.0f, r * DZ);
        auto* out = Node::Create("Out", registry)->AddComponent<fab::OutputConnector>();
        out->node()->SetPosition(p);
        auto* in = Node::Create("In", registry)->AddComponent<fab::InputConnector>();
        in->node()->SetPosition(p + Vector3(LENGTH, 0, 0));
        auto line = fab::Connector::ConnectConveyor(out, in);
        for (int k = ITEMS_PER_CONVEYOR - 1; k >= 0; --k)
          line->PushFirst(CItem{types[(r + c + k) % types.size()], 0.1f * k});
        lines.push_back(line);
      }
    }
    auto box = [&](const Vector3& p, const Vector3& size, int layer, bool trigger) {
      Node* n = Node::Create("Box");
      n->SetLayer(layer);
      n->SetPositionAndRotation(p, engine::Random::rotationUniform());
      auto* b = n->AddComponent<engine::BoxCollider>();
      b->SetSize(size);
      b->SetTrigger(trigger);
    };
    for (int i = 0; i < BOXES - CROSSING_BOXES; ++i) {
      const int r = engine::Random::Range(0, ROWS);
      box(Vector3(engine::Random::Range(0.0f, COLUMNS * DX), engine::Random::Range(0.0f, 2.0f), r * DZ + 1.0f),
          Vector3(engine::Random::Range(0.3f, 0.8f)), fab::Geometry::SCALING_STATIC_LAYER, false);
    }
    for (int i = 0; i < CROSSING_BOXES; ++i) {
      const int line = engine::Random::Range(0, ROWS * COLUMNS);
      const Vector3 p = lines[line]->source->PhysicsPos() + Vector3(engine::Random::Range(0.5f, 3.5f), 0, 0);
      box(p, Vector3(0.5f), fab::Geometry::SCALING_STATIC_LAYER, false);
    }
    for (int i = 0; i < MAGNET_ZONES; ++i) {
      const int line = engine::Random::Range(0, ROWS * COLUMNS);
      box(lines[line]->source->PhysicsPos() + Vector3(2, 0, 0), Vector3(1.5f),
          fab::Geometry::SCALING_MAGNET_INNER_LAYER, true);
    }
    engine::Engine::RunFrames(5);  // connectors start; the physics world takes every collider in
    // Once the world is loaded these frames run the step as well; what it dropped belongs to no run.
    ClearDropped();
    for (auto& l : lines) {
      std::vector<CItem> items;
      l->ForEachItem([&](const CItem& it) { items.push_back(it); });
      start_items.push_back(std::move(items));
    }
    Restore();
  }

  void Restore() {
    for (size_t i = 0; i < lines.size(); ++i) {
      lines[i]->reverse_items.clear();
      lines[i]->forward_items = start_items[i];
      lines[i]->angle = 0;
    }
    engine::Random::InitState(STEP_SEED);
    engine::Time::deltaTime = static_cast<float>(DT);
  }

  void Step(bool shipped) {
    Conveyors::skip_clear_conveyors = shipped;
    conveyors->UpdateAndDrawConveyors();
  }

  // Drops the floating items made so far.
  void ClearDropped() {
    for (fab::FloatingItem* f : engine::FindObjectsOfType<fab::FloatingItem>(true)) engine::Destroy(f->node());
    engine::Engine::RunFrames(1);
  }

  using Outcome = std::tuple<std::vector<std::vector<float>>, std::vector<std::tuple<float, float, float, void*>>>;
  Outcome Run(bool shipped, int frames) {
    Restore();
    for (int f = 0; f < frames; ++f) Step(shipped);
    std::vector<std::vector<float>> positions;
    for (auto& l : lines) {
      std::vector<float> p;
      l->ForEachItem([&](const CItem& it) { p.push_back(it.position01); });
      positions.push_back(std::move(p));
    }
    std::vector<std::tuple<float, float, float, void*>> dropped;
    for (fab::FloatingItem* f : engine::FindObjectsOfType<fab::FloatingItem>(true)) {
      const Vector3 p = f->node()->position();
      dropped.emplace_back(p.x, p.y, p.z, f->itemDescription);
    }
    std::sort(dropped.begin(), dropped.end());
    ClearDropped();
    return {positions, dropped};
  }
};

Factory& F() {
  static Factory f;
  return f;
}

std::vector<double> shipped_ms, baseline_ms;
bool identical = false;
size_t dropped_count = 0;

void CheckIdentical() {
  static bool done = false;
  if (done) return;
  done = true;
  // Long enough for the first items to reach the ends and queue up.
  const int frames = 200;
  auto shipped = F().Run(true, frames);
  auto baseline = F().Run(false, frames);
  identical = shipped == baseline;
  dropped_count = std::get<1>(shipped).size();
}

void StepFrames(benchmark::State& state, bool shipped, std::vector<double>& times) {
  Factory& f = F();
  CheckIdentical();
  // Frames back to back from the starting state: the items reach the ends and queue up, every one of
  // them moved or held in every frame.
  f.Restore();
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    f.Step(shipped);
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  f.ClearDropped();
  state.counters["items"] = COLUMNS * ROWS * ITEMS_PER_CONVEYOR;
}

void BM_ConveyorStep(benchmark::State& state) { StepFrames(state, true, shipped_ms); }
void BM_ConveyorStepBaseline(benchmark::State& state) { StepFrames(state, false, baseline_ms); }

BENCHMARK(BM_ConveyorStep)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ConveyorStepBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();
FAB_BENCH_COMPARE("BM_ConveyorStep/real_time", "BM_ConveyorStepBaseline/real_time");

using fabbench::Median;

const bool kSummary = fabbench::AddSummary([] {
  if (shipped_ms.empty() || baseline_ms.empty()) return;
  const double s = Median(shipped_ms), b = Median(baseline_ms);
  std::printf("conveyor-step dropped_items=%zu (in the identity check)\n", dropped_count);
  std::printf("conveyor-step items=%d shipped_ms=%.3f baseline_ms=%.3f ratio=%.1f identical=%s\n",
              COLUMNS * ROWS * ITEMS_PER_CONVEYOR, s, b, s > 0 ? b / s : 0.0, identical ? "yes" : "no");
});

}  // namespace
