// The machines' work in a large factory: 1,000 cells of a mine feeding a constructor feeding a forge
// feeding a goal (1,000 mines, 2,000 constructors and forges, 1,000 goals; every forge's fuel input is a
// free stub, so 4,000 conveyors) carrying 40,000 items, among static boxes of which some sit at outputs.
// One frame of machine work is every object's LateControllersUpdate: production, mine and goal steps and
// their Blocked tests. The drag step is the stub search of a machine with six free connectors held in the
// middle of the factory. The shipped forms remember each output's scenery answer and look for stubs among
// the objects near a connector; the baselines query the physics world per Blocked test and scan every
// conveyor. Before timing, both forms must give the same Blocked answers and the same stubs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench_stats.h"
#include "bench_compare.h"
#include "core/connector.h"
#include "core/conveyor.h"
#include "core/geometry.h"
#include "core/world.h"
#include "engine/content.h"
#include "engine/engine.h"
#include "engine/physics/collider.h"
#include "engine/physics/physics.h"
#include "engine/scene.h"
#include "engine/time.h"
#include "machines/goal.h"
#include "machines/mine.h"
#include "machines/output_space.h"
#include "machines/producer_machine.h"

namespace {

using engine::Node;
using engine::Vector3;
using CItem = fab::Conveyors::ConveyorItem;

constexpr int CELLS = 1000, COLUMNS = 40, ITEMS_PER_LINE = 13;
constexpr float CELL_X = 8.0f, CELL_Z = 4.0f;
constexpr double DT = 1.0 / 72.0;

// A machine whose drag-step search the benchmark calls directly.
class HeldMachine : public fab::Machine {
 public:
  FabrikonSave::ObjType SF_ObjType() const override { return FabrikonSave::ObjType::Unknown; }
};

struct Factory {
  fab::Geometry* geometry = nullptr;
  Node* registry = nullptr;
  std::vector<fab::GeometryObject*> objects;
  std::vector<fab::OutputConnector*> outputs;
  HeldMachine* held = nullptr;

  template <class T>
  T* Make(const char* name, const Vector3& at, const std::vector<std::pair<bool, Vector3>>& conns) {
    Node* n = Node::Create(name, registry);
    n->SetLayer(fab::Geometry::SCALING_GEOMETRY_LAYER);
    n->SetPosition(at);
    n->AddComponent<engine::BoxCollider>()->SetSize(Vector3(0.8f));
    T* obj = n->AddComponent<T>();
    for (const auto& [output, local] : conns) {
      Node* c = Node::Create(output ? "Out" : "In", n);
      c->SetLocalPosition(local);
      if (output)
        c->AddComponent<fab::OutputConnector>();
      else
        c->AddComponent<fab::InputConnector>();
    }
    objects.push_back(obj);
    return obj;
  }

  Factory() {
    engine::Engine::Reset();
    std::atexit([] { engine::Engine::Reset(); });
    engine::Content::SetRoots({FAB_DEFAULT_CONTENT_DIR});
    engine::SceneManager::CreateScene("bench");
    engine::Engine::SetFixedStep(DT);
    registry = Node::Create("Geometry");
    geometry = registry->AddComponent<fab::Geometry>();
    registry->AddComponent<fab::Conveyors>();
    fab::World::geometry = geometry;
    const auto recipes = fab::Recipe::LoadAllRecipes();
    fab::SimpleRecipes::AddAll(fab::Recipe::Kind::Constructor, recipes);
    fab::SimpleRecipes::AddAll(fab::Recipe::Kind::Forge, recipes);
    auto* ingot = engine::Content::Load<fab::ItemDescription>("FabrikonItems/iron_ingot");
    auto* plate = engine::Content::Load<fab::ItemDescription>("FabrikonItems/iron_plate");

    std::vector<std::pair<fab::OutputConnector*, fab::InputConnector*>> lines;
    for (int i = 0; i < CELLS; ++i) {
      const Vector3 o((i % COLUMNS) * CELL_X, 1.0f, (i / COLUMNS) * CELL_Z);
      auto* mine = Make<fab::Mine>("Mine", o, {{true, {0.5f, 0, 0}}});
      mine->itemDescription = ingot;
      mine->time.value = 0.5f + 0.01f * (i % 50);
      auto* con = Make<fab::Constructor>("Constructor", o + Vector3(2, 0, 0), {{false, {-0.5f, 0, 0}}, {true, {0.5f, 0, 0}}});
      auto* forge = Make<fab::Forge>("Forge", o + Vector3(4, 0, 0),
                                     {{false, {-0.5f, 0, 0.3f}}, {false, {-0.5f, 0, -0.3f}}, {true, {0.5f, 0, 0}}});
      auto* goal = Make<fab::Goal>("Goal", o + Vector3(6, 0, 0), {{false, {-0.5f, 0, 0}}});
      goal->goal.item = plate;
      goal->goal.count = 1000000;
      lines.push_back({mine->GetOutputConnector(), con->GetInputConnector()});
      lines.push_back({con->GetOutputConnector(), forge->GetInputConnectors()[1]});
      lines.push_back({forge->GetOutputConnector(), goal->GetInputConnector()});
      outputs.push_back(mine->GetOutputConnector());
      outputs.push_back(con->GetOutputConnector());
      outputs.push_back(forge->GetOutputConnector());
      // Every tenth constructor has a box at its output.
      if (i % 10 == 0) {
        Node* b = Node::Create("Box");
        b->SetLayer(fab::Geometry::SCALING_STATIC_LAYER);
        b->SetPosition(o + Vector3(2.5f, 0, 0));
        b->AddComponent<engine::BoxCollider>()->SetSize(Vector3(0.3f));
      }
    }
    held = Make<HeldMachine>("Held", {COLUMNS / 2 * CELL_X + 1.0f, 1.0f, CELLS / COLUMNS / 2 * CELL_Z + 2.0f},
                             {{true, {0.5f, 0, 0}}, {true, {-0.5f, 0, 0}}, {true, {0, 0, 0.5f}},
                              {false, {0, 0, -0.5f}}, {false, {0, 0.5f, 0}}, {false, {0, -0.5f, 0}}});
    engine::Engine::RunFrames(5);  // connectors start and make their stubs
    for (size_t j = 0; j < lines.size(); ++j) {
      auto c = fab::Connector::ConnectConveyor(lines[j].first, lines[j].second);
      // 13 items a line, 14 on every third: 40,000 in all.
      const int items = ITEMS_PER_LINE + (j % 3 == 0);
      for (int k = 0; k < items; ++k)
        c->PushFirst(CItem{geometry->GetTypeIndex(k % 2 ? ingot : plate), 1.0f - k / float(items)});
    }
    engine::Engine::RunFrames(5);
    engine::Time::deltaTime = static_cast<float>(DT);
  }

  int Conveyors() const {
    int n = 0;
    for (auto* c : geometry->conveyors) n += c != nullptr;
    return n;
  }
  int Items() const {
    int n = 0;
    for (auto* c : geometry->conveyors) n += c->Count();
    return n;
  }
  void Work() {
    for (fab::GeometryObject* o : geometry->geom_objs) o->LateControllersUpdate();
  }
  // The six connectors' stub searches of a drag step.
  int Drag() {
    int found = 0;
    for (fab::Connector* c : held->GetAllConnectors()) found += held->FindFreeStub(c->PhysicsPos(), c->isInput()).conv != nullptr;
    return found;
  }
};

Factory& F() {
  static Factory f;
  return f;
}

std::vector<double> step_ms, baseline_step_ms, drag_us, baseline_drag_us;
bool identical = false;

void CheckIdentical() {
  static bool done = false;
  if (done) return;
  done = true;
  Factory& f = F();
  identical = true;
  for (fab::OutputConnector* out : f.outputs) {
    fab::OutputSpace remembered;
    remembered.Blocked(out);
    identical = identical && remembered.Blocked(out) == out->Blocked();
  }
  // The held machine visits cells of the factory; every connector compares its stub both ways.
  Node* n = f.held->node();
  const Vector3 home = n->position();
  for (int i = 0; i < 200 && identical; ++i) {
    n->SetPosition(Vector3((i % COLUMNS) * CELL_X + 0.1f * (i % 17), 1.0f, (i / 5 % 25) * CELL_Z + 0.05f * (i % 9)));
    for (fab::Connector* c : f.held->GetAllConnectors()) {
      fab::Machine::scan_all_conveyors = true;
      auto scan = f.held->FindFreeStub(c->PhysicsPos(), c->isInput());
      fab::Machine::scan_all_conveyors = false;
      auto near = f.held->FindFreeStub(c->PhysicsPos(), c->isInput());
      identical = identical && scan.conv == near.conv && scan.dist2 == near.dist2;
    }
  }
  n->SetPosition(home);
}

template <class Fn>
void Time(benchmark::State& state, std::vector<double>& out, double scale, Fn&& fn) {
  CheckIdentical();
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    fn();
    out.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() * scale);
  }
}

void BM_MachineWork(benchmark::State& s) {
  fab::OutputSpace::remember_scenery = true;
  Time(s, step_ms, 1e3, [] { F().Work(); });
}
void BM_MachineWorkBaseline(benchmark::State& s) {
  fab::OutputSpace::remember_scenery = false;
  Time(s, baseline_step_ms, 1e3, [] { F().Work(); });
  fab::OutputSpace::remember_scenery = true;
}
void BM_DragStep(benchmark::State& s) {
  fab::Machine::scan_all_conveyors = false;
  Time(s, drag_us, 1e6, [] { benchmark::DoNotOptimize(F().Drag()); });
}
void BM_DragStepBaseline(benchmark::State& s) {
  fab::Machine::scan_all_conveyors = true;
  Time(s, baseline_drag_us, 1e6, [] { benchmark::DoNotOptimize(F().Drag()); });
  fab::Machine::scan_all_conveyors = false;
}

BENCHMARK(BM_MachineWork)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MachineWorkBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DragStep)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_DragStepBaseline)->Unit(benchmark::kMicrosecond)->UseRealTime();
FAB_BENCH_COMPARE("BM_MachineWork/real_time", "BM_MachineWorkBaseline/real_time");
FAB_BENCH_COMPARE("BM_DragStep/real_time", "BM_DragStepBaseline/real_time");

using fabbench::Median;

const bool kSummary = fabbench::AddSummary([] {
  Factory& f = F();
  std::printf("factory conveyors=%d items=%d\n", f.Conveyors(), f.Items());
  std::printf("factory objects=%d step_ms=%.3f drag_us=%.1f baseline_step_ms=%.3f baseline_drag_us=%.1f identical=%s\n",
              3 * CELLS + CELLS, Median(step_ms), Median(drag_us), Median(baseline_step_ms),
              Median(baseline_drag_us), identical ? "yes" : "no");
});

}  // namespace
