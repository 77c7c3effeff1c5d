// The controller dispatch of one frame with both hands inside a crowd of hover trackers (each with a
// controllers-update handler) and the trigger pressed and released on alternate frames, so that each press
// searches the global trackers. Against a plain loop over the same trackers doing the same deliveries.
// The probe and the hand input are fixed by the bench controller, so neither physics nor the runtime is
// measured. allocs_per_frame counts heap allocations of a frame; the probe's result vectors are two of them
// (not counted under the address sanitizer, which owns the allocation functions).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "alloc_counter.h"
#include "bench_compare.h"
#include "engine/content.h"
#include "engine/engine.h"
#include "engine/node.h"
#include "engine/physics/collider.h"
#include "engine/scene.h"
#include "engine/xr/scripted_runtime.h"
#include "engine/xr/xr_runtime.h"
#include "vrui/controller.h"
#include "vrui/velour.h"
#include "vrui/vr_manager.h"

namespace {

using VelourUI::Controller;

constexpr int HOVER_TARGETS = 64;
constexpr int GLOBAL_TRACKERS = 200;
const engine::Vector3 PROBE{0, 1, 0};

std::vector<engine::Collider*> g_colliders;

class BenchController : public Controller {
 public:
  bool UpdateControllerState() override {
    if (!state()) return false;
    ++frame_;
    state()->trigger_pressed = frame_ % 2 == 0;
    state()->trigger_variable_pressure = 0;
    return true;
  }
  engine::Vector3 ComputePosition() override { return PROBE + engine::Vector3(0.001f * index(), 0, 0); }
  std::vector<engine::Collider*> GetOverlappingColliders(const engine::Vector3&) override {
    return g_colliders;
  }

 private:
  int frame_ = 0;
};

// The crowd lives for one benchmark run; the engine is reset after it, before the process exits.
struct Crowd {
  std::vector<Controller*> controllers;
  std::vector<VelourUI::ControllerTrackerPtr> hover, global;
  long deliveries = 0;

  Crowd() {
    engine::Engine::Reset();
    engine::Content::SetRoots({FAB_DEFAULT_CONTENT_DIR});
    engine::SceneManager::CreateScene("Bench");
    engine::Xr::SetRuntime(std::make_unique<engine::ScriptedRuntime>());
    for (int h = 0; h < 2; ++h)
      engine::Xr::Scripted()->SetHandPose(h, engine::XrPose{PROBE, engine::QUATERNION_IDENTITY});
    VelourUI::Velour::SetControllerClass<BenchController>();
    controllers = VelourUI::Velour::GetControllers();
    g_colliders.clear();
    for (int i = 0; i < HOVER_TARGETS; ++i) {
      engine::Node* n = engine::Node::Create("hover");
      // Spread around the probe so that the priorities (from the distance) differ.
      n->SetPosition(PROBE + engine::Vector3(0.0003f * (i % 7), 0.0002f * (i % 11), 0.0001f * i));
      auto* box = n->AddComponent<engine::BoxCollider>();
      box->SetSize(engine::Vector3(0.05f));
      g_colliders.push_back(box);
      auto t = Controller::GetOrBuildTracker(box, true);
      t->onControllersUpdate().Add([this](const std::vector<Controller*>& cs) { deliveries += cs.size(); });
      hover.push_back(t);
    }
    for (int i = 0; i < GLOBAL_TRACKERS; ++i) {
      auto* comp = engine::Node::Create("global")->AddComponent<engine::BoxCollider>();
      auto t = Controller::GetOrBuildTracker(comp, false);
      t->SetPriority(static_cast<float>(i % 13));
      t->onTriggerDown().Add([this](Controller*) { ++deliveries; });
      t->onTriggerUp().Add([this](Controller*) { ++deliveries; });
      t->onControllersUpdate().Add([this](const std::vector<Controller*>& cs) { deliveries += cs.size(); });
      global.push_back(t);
    }
    engine::Engine::RunFrame();
  }
  ~Crowd() {
    hover.clear();
    global.clear();
    g_colliders.clear();
    VelourUI::Velour::SetControllerFactory(nullptr);
    engine::Engine::Reset();
  }
};

void BM_DispatchFrame(benchmark::State& state) {
  Crowd k;
  for (int i = 0; i < 4; ++i) Controller::_UpdateAllControllers(k.controllers);
  long allocs = 0;
  for (auto _ : state) {
    const long before = fabbench::Allocations();
    Controller::_UpdateAllControllers(k.controllers);
    allocs += fabbench::Allocations() - before;
  }
  if (fabbench::AllocationsCounted())
    state.counters["allocs_per_frame"] =
        benchmark::Counter(static_cast<double>(allocs) / static_cast<double>(state.iterations()));
  benchmark::DoNotOptimize(k.deliveries);
}
BENCHMARK(BM_DispatchFrame)->Unit(benchmark::kMicrosecond);

// The same deliveries without the dispatch: each hand's priorities, the hovered choice, the update order by
// best priority, the update handlers, and on alternate frames the global search and the press or release.
void BM_BaselinePlainDeliveries(benchmark::State& state) {
  Crowd k;
  const std::vector<Controller*> both = {k.controllers[0], k.controllers[1]};
  std::vector<std::pair<float, VelourUI::ControllerTracker*>> order(k.hover.size());
  std::vector<VelourUI::ControllerTracker*> pressed(2, nullptr);
  int frame = 0;
  for (auto _ : state) {
    ++frame;
    for (size_t i = 0; i < k.hover.size(); ++i) order[i] = {VelourUI::NEG_INFINITY, k.hover[i].get()};
    for (Controller* c : both) {
      float best = VelourUI::NEG_INFINITY;
      for (auto& [top, t] : order) {
        const float p = t->compute_priority(c);
        top = std::max(top, p);
        best = std::max(best, p);
      }
      benchmark::DoNotOptimize(best);
    }
    std::stable_sort(order.begin(), order.end(), [](auto& a, auto& b) { return a.first > b.first; });
    for (auto& [top, t] : order) t->_i_onControllersUpdate.Invoke(both);
    for (auto& t : k.global) t->_i_onControllersUpdate.Invoke(both);
    for (int h = 0; h < 2; ++h) {
      if (frame % 2 == 0) {
        VelourUI::ControllerTracker* best = nullptr;
        float best_priority = VelourUI::NEG_INFINITY;
        for (auto& t : k.global) {
          const float p = t->compute_priority(both[h]);
          if (p >= best_priority) best = t.get(), best_priority = p;
        }
        // The best one held by the other hand is nobody's.
        if (best == pressed[1 - h]) best = nullptr;
        pressed[h] = best;
        if (best) best->_i_onTriggerDown.Invoke(both[h]);
      } else if (pressed[h]) {
        pressed[h]->_i_onTriggerUp.Invoke(both[h]);
        pressed[h] = nullptr;
      }
    }
  }
  benchmark::DoNotOptimize(k.deliveries);
}
BENCHMARK(BM_BaselinePlainDeliveries)->Unit(benchmark::kMicrosecond);
FAB_BENCH_COMPARE("BM_DispatchFrame", "BM_BaselinePlainDeliveries");

}  // namespace
