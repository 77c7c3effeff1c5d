// The hands' share of a frame in a large factory: 10,000 conveyors of 4 m with 100,000 items, 2,400
// floating items (100 of each of the 24 kinds), two hands hovering conveyors and one of them carrying an
// item near a third. One frame is: the line mesh from the conveyors' ends (as the step yields them), the
// hover highlights, AddAllFloatingItems, FlushAll into the recording backend, both hands' conveyor
// priorities and the held item's preview (MoveItem). The shipped search takes the conveyors of the grid
// cells around the point; the baseline walks every conveyor, reading its ends from the connector nodes.
// Before timing, both answer the same for the frame and for 20,000 points around the factory.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <tuple>
#include <vector>

#include "bench_compare.h"
#include "bench_data_dir.h"
#include "bench_stats.h"
#include "core/connector.h"
#include "core/conveyor.h"
#include "core/floating_item.h"
#include "core/geometry.h"
#include "core/world.h"
#include "engine/content.h"
#include "engine/engine.h"
#include "engine/files.h"
#include "engine/random.h"
#include "engine/render/recording.h"
#include "engine/render/renderer.h"
#include "engine/scene.h"
#include "engine/xr/scripted_runtime.h"
#include "engine/xr/xr_runtime.h"
#include "machines/grab_item.h"
#include "vrui/velour.h"

namespace {

using engine::Node;
using engine::Vector3;
using fab::Conveyors;
using Conveyor = fab::Conveyors::Conveyor;
using CItem = fab::Conveyors::ConveyorItem;

// Both benchmarks share one scene, the static Factory behind F(), which is built on first use with
// every conveyor, floating item and hand pose already in place. Frame does the work of one frame
// and picks the search through the static flag Conveyors::walk_all_conveyors, putting it back to
// false before it returns. CheckIdentical runs ahead of the first timed loop and leaves its
// verdict in file-level variables. Frames then collects one time per iteration, calling DropDraws
// between frames outside the timing. The lambda registered by kSummary reads the samples and the
// verdict at the end.
constexpr int COLUMNS = 100, ROWS = 100, ITEMS_PER_CONVEYOR = 10, FLOATING_PER_KIND = 100;
// Columns start 5 m apart and conveyors are 4 m long, so 1 m stays free between neighbours in a
// row: column 0 covers x 0 to 4, column 1 covers 5 to 9.
constexpr float LENGTH = 4.0f, DX = 5.0f, DZ = 2.0f;
constexpr double DT = 1.0 / 72.0;

struct Factory {
  fab::Geometry* geometry = nullptr;
  Conveyors* conveyors = nullptr;
  fab::World* world = nullptr;
  std::vector<std::shared_ptr<Conveyor>> lines;
  // Filled once, after the set-up frames have run, so Frame can feed the line mesh without asking
  // each conveyor again.
  std::vector<std::pair<Vector3, Vector3>> ends;
  std::vector<VelourUI::Controller*> ctrls;
  engine::Ref<fab::GrabItem> held;
  int floating = 0;

  Factory() {
    engine::Engine::Reset();
    // Registered while the static Factory is still being constructed, so at exit it runs after the
    // Factory's destructor: lines and held are released before the engine is reset.
    std::atexit([] { engine::Engine::Reset(); });
    engine::Content::SetRoots({FAB_DEFAULT_CONTENT_DIR});
    fabbench::UseOwnDataDir("hands");
    engine::Renderer::Init(engine::RenderBackendKind::Recording);
    engine::Xr::SetRuntime(std::make_unique<engine::ScriptedRuntime>());
    engine::SceneManager::CreateScene("bench");
    engine::Engine::SetFixedStep(DT);
    engine::Random::InitState(7);
    Node* registry = Node::Create("Geometry");
    geometry = registry->AddComponent<fab::Geometry>();
    conveyors = registry->AddComponent<Conveyors>();
    world = engine::Instantiate(engine::Content::Load<engine::Template>("FabrikonItems/world/World"))
                ->GetComponent<fab::World>();
    fab::World::geometry = geometry;
    ctrls = VelourUI::Velour::GetControllers();

    std::vector<fab::ItemDescription*> kinds;
    for (auto* d : engine::Content::LoadAll<fab::ItemDescription>("FabrikonItems"))
      if (!d->_IsEmpty()) kinds.push_back(d);
    std::vector<fab::ItemTypeIndex> types;
    for (auto* d : kinds) types.push_back(geometry->GetTypeIndex(d));

    for (int r = 0; r < ROWS; ++r) {
      for (int c = 0; c < COLUMNS; ++c) {
        const Vector3 p(c * DX, 1.0f, r * DZ);
        auto* out = Node::Create("Out", registry)->AddComponent<fab::OutputConnector>();
        out->node()->SetPosition(p);
        auto* in = Node::Create("In", registry)->AddComponent<fab::InputConnector>();
        in->node()->SetPosition(p + Vector3(LENGTH, 0, 0));
        auto line = fab::Connector::ConnectConveyor(out, in);
        // Counts down because PushFirst puts each item ahead of those already there: 0.9 goes in
        // first and 0.0 last, leaving positions ascending from the source. The kind cycles with
        // row, column and slot, so neighbouring items differ.
        for (int k = ITEMS_PER_CONVEYOR - 1; k >= 0; --k)
          line->PushFirst(CItem{types[(r + c + k) % types.size()], 0.1f * k});
        lines.push_back(line);
      }
    }
    // Floating items over the factory, between the rows.
    for (auto* d : kinds) {
      for (int i = 0; i < FLOATING_PER_KIND; ++i) {
        Node* n = engine::Instantiate(world->floatingItemPrefab, registry);
        n->SetPosition(Vector3(engine::Random::Range(0.0f, COLUMNS * DX), 2.5f,
                               engine::Random::Range(0.0f, ROWS * DZ)));
        n->GetComponent<fab::FloatingItem>()->itemDescription = d;
        ++floating;
      }
    }
    // Hand 0 over an item of one conveyor, hand 1 over another; hand 1 also carries an item to the free end of a third.
    Hand(0, lines[4040]->source->PhysicsPos() + Vector3(2.0f, 0.05f, 0));
    // Index 5050 is row 50, column 50, as lines is filled row by row. An offset of 1.2 m on a 4 m
    // conveyor is fraction 0.3, where the item with k = 3 was placed.
    Hand(1, lines[5050]->source->PhysicsPos() + Vector3(1.2f, 0.05f, 0));
    engine::Engine::RunFrames(8);  // the world starts, the connectors start, the hands hover
    for (auto& l : lines) {
      Vector3 p1, p2;
      l->GetPhysicsBounds(p1, p2);
      ends.emplace_back(p1, p2);
    }
    fab::GrabItem* gi = fab::GrabItem::MakeGrabItem(lines[6060]->source->PhysicsPos() + Vector3(3.95f, 0.1f, 0),
                                                    engine::QUATERNION_IDENTITY);
    // The controller that pulls the trigger here must be the one Frame passes to MoveItem,
    // ctrls[1].
    gi->TriggerDown(ctrls[1], geometry->GetItemRtType(types[3]));
    held = gi;
    DropDraws();
  }

  // Takes a point in physics space, as PhysicsPos gives it, and converts it to the global space in
  // which the scripted runtime expects poses.
  void Hand(int h, const Vector3& physics) {
    engine::Xr::Scripted()->SetHandPose(h, engine::XrPose{world->GetGlobalPos(physics), engine::QUATERNION_IDENTITY});
  }

  // Renders first and clears afterwards, so that one frame's recording does not pile up into the
  // next measured frame.
  static void DropDraws() {
    engine::Renderer::RenderFrame();
    engine::RenderRecording::Clear();
  }

  using Outcome = std::tuple<float, float, const Conveyor*>;
  // The returned tuple is what CheckIdentical compares: both priorities and the address of the
  // conveyor the held item would go to.
  Outcome Frame(bool shipped) {
    Conveyors::walk_all_conveyors = !shipped;
    // A conveyor whose two ends coincide has no length to draw and is skipped. The segments have
    // to be added before DrawLines below.
    for (const auto& [p1, p2] : ends)
      if (p1 != p2) conveyors->line_mesh.AddLineSegment(p1, p2, Conveyors::LINE_COLOR, Conveyors::LINE_COLOR);
    conveyors->DrawHighlights();
    fab::FloatingItem::AddAllFloatingItems();
    fab::Geometry::ItemRtType::FlushAll();
    conveyors->DrawLines();
    const float a = conveyors->ComputeCtrlPriority(ctrls[0]);
    const float b = conveyors->ComputeCtrlPriority(ctrls[1]);
    const Conveyor* target = held->MoveItem(ctrls[1], false);
    Conveyors::walk_all_conveyors = false;
    return {a, b, target};
  }
};

Factory& F() {
  static Factory f;
  return f;
}

// The library may call a benchmark function several times while it settles on an iteration count.
// These vectors are not cleared in between, so the medians cover all those calls.
std::vector<double> shipped_ms, baseline_ms;
bool identical = false, selected = false;
Factory::Outcome sel;

void CheckIdentical() {
  static bool done = false;
  if (done) return;
  done = true;
  Factory& f = F();
  const auto s = f.Frame(true);
  Factory::DropDraws();
  const auto b = f.Frame(false);
  Factory::DropDraws();
  identical = s == b;
  sel = s;
  // Two searches that both find nothing would also agree, so this records separately that each
  // hand had a priority and the held item had a target.
  selected = std::get<0>(s) > VelourUI::NEG_INFINITY && std::get<1>(s) > VelourUI::NEG_INFINITY &&
             std::get<2>(s) != nullptr;
  engine::Random::InitState(11);
  for (int i = 0; i < 20000 && identical; ++i) {
    // The range reaches 2 m past the grid on each side, and heights run from 0 to 2 around
    // conveyors at 1, so points outside the factory are compared too.
    const Vector3 p(engine::Random::Range(-2.0f, COLUMNS * DX + 2), engine::Random::Range(0.0f, 2.0f),
                    engine::Random::Range(-2.0f, ROWS * DZ + 2));
    Conveyors::walk_all_conveyors = false;
    const auto fast = Conveyors::ComputeConveyorAtPosition(p);
    Conveyors::walk_all_conveyors = true;
    const auto walk = Conveyors::ComputeConveyorAtPosition(p);
    Conveyors::walk_all_conveyors = false;
    // Compared exactly, without tolerance: both searches must arrive at the same floats, not
    // merely the same conveyor. The first difference ends the loop.
    identical = fast.conv == walk.conv && fast.dist2 == walk.dist2 && fast.fraction == walk.fraction;
  }
}

void Frames(benchmark::State& state, bool shipped, std::vector<double>& times) {
  Factory& f = F();
  CheckIdentical();
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(f.Frame(shipped));
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    // The sample above is already taken; pausing keeps the clean-up out of the library's own
    // figure as well.
    state.PauseTiming();
    Factory::DropDraws();
    state.ResumeTiming();
  }
}

void BM_HandsFrame(benchmark::State& state) { Frames(state, true, shipped_ms); }
void BM_HandsFrameBaseline(benchmark::State& state) { Frames(state, false, baseline_ms); }

// UseRealTime adds "/real_time" to the reported name, which is why the names compared below end
// that way.
BENCHMARK(BM_HandsFrame)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HandsFrameBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();
FAB_BENCH_COMPARE("BM_HandsFrame/real_time", "BM_HandsFrameBaseline/real_time");

using fabbench::Median;

const bool kSummary = fabbench::AddSummary([] {
  // Either vector stays empty when a filter leaves its benchmark out, and then there is no ratio
  // to print. Past this point the factory exists, so F() below does not build it.
  if (shipped_ms.empty() || baseline_ms.empty()) return;
  const double s = Median(shipped_ms), b = Median(baseline_ms);
  std::printf("hands priorities=%.4f,%.4f held_item_on_conveyor=%s selected=%s\n", std::get<0>(sel),
              std::get<1>(sel), std::get<2>(sel) ? "yes" : "no", selected ? "yes" : "no");
  std::printf("hands conveyors=%d floating=%d shipped_ms=%.3f baseline_ms=%.3f ratio=%.1f identical=%s\n",
              COLUMNS * ROWS, F().floating, s, b, s > 0 ? b / s : 0.0, identical ? "yes" : "no");
});

}  // namespace
