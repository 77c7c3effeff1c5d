// Portals in a large factory: 2,000 machines, 5,000 conveyors with 50,000 items. The teleport frame is a
// whole engine frame in which a trigger press on a portal takes the player while the other hand carries a
// machine with 40 lines (200 items) to others and 4 self lines, against a plain frame of the same world;
// the machine must stand by the partner the frame after. The stream is the portals' work of one physics
// step while 1,000 floating items sit in the bodies of 20 pairs (each step: every portal's turn and
// auto-activation, every item's trigger contact), two steps per rendered frame: the shipped form starts one
// routine a frame per portal for all the items its steps took, the baseline one per contact, as the plain
// rule reads.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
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
#include "engine/physics/collider.h"
#include "engine/physics/physics.h"
#include "engine/physics/rigidbody.h"
#include "engine/random.h"
#include "engine/render/recording.h"
#include "engine/render/renderer.h"
#include "engine/scene.h"
#include "engine/xr/scripted_runtime.h"
#include "engine/xr/xr_runtime.h"
#include "machines/machine.h"
#include "machines/portal.h"
#include "vrui/controller.h"
#include "vrui/velour.h"

namespace {

using engine::Node;
using engine::Vector3;
using CItem = fab::Conveyors::ConveyorItem;

constexpr int MACHINES = 2000, COLUMNS = 50, LINES = 5000, ITEMS_PER_LINE = 10;
constexpr int HELD_LINES = 40, HELD_ITEMS_PER_LINE = 5, SELF_LINES = 4;
constexpr int PAIRS = 20, STREAM_ITEMS = 1000;
constexpr float CELL = 5.0f;  // room for a line's 10 items at the conveyor's separation
constexpr double DT = 1.0 / 72.0;

class BenchMachine : public fab::Machine {
 public:
  FabrikonSave::ObjType SF_ObjType() const override { return FabrikonSave::ObjType::Unknown; }
};

struct Factory {
  Node* registry = nullptr;
  fab::Geometry* geometry = nullptr;
  fab::World* world = nullptr;
  std::vector<VelourUI::Controller*> ctrls;
  std::vector<BenchMachine*> machines;
  std::vector<BenchMachine*> targets;
  BenchMachine* held = nullptr;
  fab::Portal* near = nullptr;
  fab::Portal* far = nullptr;
  std::vector<fab::Portal*> sources;
  std::vector<fab::Portal*> portals;  // all of them, as the engine's fixed step reaches them
  std::vector<std::vector<engine::Ref<fab::FloatingItem>>> stream;
  // What the physics step hands each portal: the colliders in its body, gathered outside the timing.
  std::vector<std::vector<engine::Collider*>> contacts;
  fab::ItemTypeIndex ore;
  bool arrived = true;

  // Every machine has a rigid body, as in the game: the factory's 5,000 lines join them with springs, and
  // each line's first frame turns its two machines dynamic.
  BenchMachine* MakeMachine(const Vector3& at, int ins, int outs) {
    Node* n = Node::Create("Machine", registry);
    n->SetLayer(fab::Geometry::SCALING_GEOMETRY_LAYER);
    n->SetPosition(at);
    n->AddComponent<engine::BoxCollider>()->SetSize(Vector3(0.6f));
    auto* rb = n->AddComponent<engine::Rigidbody>();
    rb->SetUseGravity(false);
    rb->SetKinematic(true);
    auto* m = n->AddComponent<BenchMachine>();
    for (int i = 0; i < ins; ++i) {
      Node* c = Node::Create("In", n);
      c->SetLocalPosition(Vector3(-0.4f, 0.02f * i, 0));
      c->AddComponent<fab::InputConnector>();
    }
    for (int i = 0; i < outs; ++i) {
      Node* c = Node::Create("Out", n);
      c->SetLocalPosition(Vector3(0.4f, 0.02f * i, 0));
      c->AddComponent<fab::OutputConnector>();
    }
    return m;
  }
  fab::Portal* MakePortal(const Vector3& at, int pair, const engine::Quaternion& rot) {
    Node* n =
        engine::Instantiate(engine::Content::Load<engine::Template>("FabrikonBuildings/portal"), registry);
    n->SetPosition(at);
    n->SetRotation(rot);
    auto* p = n->GetComponent<fab::Portal>();
    p->pairId = pair;
    return p;
  }
  void Hand(int h, const Vector3& physics) {
    engine::Xr::Scripted()->SetHandPose(
        h,
        engine::XrPose{world->GetGlobalPos(physics) - VelourUI::Velour::GetCameraRigTransform()->position(),
                       engine::QUATERNION_IDENTITY});
  }

  Factory() {
    engine::Engine::Reset();
    std::atexit([] { engine::Engine::Reset(); });
    engine::Content::SetRoots({FAB_DEFAULT_CONTENT_DIR});
    fabbench::UseOwnDataDir("portal");
    engine::Renderer::Init(engine::RenderBackendKind::Recording);
    engine::Xr::SetRuntime(std::make_unique<engine::ScriptedRuntime>());
    engine::SceneManager::CreateScene("bench");
    engine::Engine::SetFixedStep(DT);
    engine::Random::InitState(5);
    registry = Node::Create("Geometry");
    geometry = registry->AddComponent<fab::Geometry>();
    registry->AddComponent<fab::Conveyors>();
    world = engine::Instantiate(engine::Content::Load<engine::Template>("FabrikonItems/world/World"))
                ->GetComponent<fab::World>();
    fab::World::geometry = geometry;
    ctrls = VelourUI::Velour::GetControllers();
    ore = geometry->GetTypeIndex(engine::Content::Load<fab::ItemDescription>("FabrikonItems/iron_ore"));

    for (int i = 0; i < MACHINES; ++i)
      machines.push_back(
          MakeMachine(Vector3((i % COLUMNS) * CELL, 1.0f, (i / COLUMNS) * CELL + 20.0f), 3, 3));
    // The carried machine and the 40 it has lines to, away from the factory.
    held = MakeMachine({-20, 1, 0}, HELD_LINES + SELF_LINES, HELD_LINES + SELF_LINES);
    for (int i = 0; i < HELD_LINES; ++i)
      targets.push_back(MakeMachine({-26.0f + (i % 8) * 1.5f, 1.0f, 3.0f + (i / 8) * 1.5f}, 1, 0));
    near = MakePortal({-16, 1.3f, 0}, 1, engine::Euler(90, 0, 0));
    far = MakePortal({-16, 1.3f, 300}, 1, engine::Euler(-90, 0, 0));
    for (int p = 0; p < PAIRS; ++p) {
      sources.push_back(MakePortal({-60.0f - 4.0f * p, 1.3f, 0}, 100 + p, engine::QUATERNION_IDENTITY));
      MakePortal({-60.0f - 4.0f * p, 1.3f, 200}, 100 + p, engine::QUATERNION_IDENTITY);
    }
    for (int i = 0; i < 8; ++i) engine::Engine::RunFrames(1);  // the world starts, readiness steps run
    for (fab::GeometryObject* o : geometry->geom_objs)
      if (auto* p = dynamic_cast<fab::Portal*>(o)) portals.push_back(p);

    for (int j = 0; j < LINES; ++j) {
      // Each machine feeds its right-hand neighbour, the last of a row the one behind it: short lines only.
      const int m = j / 3 % MACHINES;
      const int next = m % COLUMNS == COLUMNS - 1 ? (m + COLUMNS) % MACHINES : m + 1;
      BenchMachine* a = machines[m];
      BenchMachine* b = machines[next];
      auto c =
          fab::Connector::ConnectConveyor(a->GetOutputConnectors()[j % 3], b->GetInputConnectors()[j % 3]);
      for (int k = ITEMS_PER_LINE - 1; k >= 0; --k) c->PushFirst(CItem{ore, 0.1f * k});
    }
    // Kinds enough that none passes the cap on floating items of one kind (the oldest would burst).
    const char* kinds[] = {"circuit", "coal",  "copper_ingot", "copper_ore", "copper_wire", "frame",
                           "gear",    "glass", "iron_ingot",   "iron_plate", "lens",        "stone"};
    stream.resize(PAIRS);
    for (int i = 0; i < STREAM_ITEMS; ++i) {
      Node* n = engine::Instantiate(world->floatingItemPrefab, registry);
      auto* f = n->GetComponent<fab::FloatingItem>();
      f->itemDescription = engine::Content::Load<fab::ItemDescription>(std::string("FabrikonItems/") +
                                                                       kinds[i % std::size(kinds)]);
      n->SetPosition(Vector3(-300.0f - i, 50, 0));  // parked far from everything until the stream runs
      stream[i % PAIRS].emplace_back(f);
    }
    engine::Engine::RunFrames(2);

    // Hand 0 takes the machine through the dispatch.
    Hand(1, {-40, 1, -10});
    Hand(0, held->node()->position() + Vector3(0, 0.25f, 0));
    engine::Engine::RunFrames(3);
    engine::Xr::Scripted()->SetIndexTrigger(0, 1);
    engine::Engine::RunFrames(2);
    if (!held->grab) std::fprintf(stderr, "portal bench: the hand did not take the machine\n");
    LayHeldLines();
    DropDraws();
  }

  // Lines from the carried machine to the 40 others (5 items each) and 4 to itself.
  void LayHeldLines() {
    auto outs = held->GetOutputConnectors();
    auto ins = held->GetInputConnectors();
    for (int i = 0; i < HELD_LINES; ++i) {
      if (outs[i]->IsConnectedToOther()) continue;
      auto c = fab::Connector::ConnectConveyor(outs[i], targets[i]->GetInputConnector());
      for (int k = HELD_ITEMS_PER_LINE - 1; k >= 0; --k) c->PushFirst(CItem{ore, 0.2f * k});
    }
    for (int i = 0; i < SELF_LINES; ++i) {
      fab::OutputConnector* o = outs[HELD_LINES + i];
      fab::InputConnector* in = ins[HELD_LINES + i];
      if (o->IsConnectedToOther()) continue;
      o->isSelfConnected = in->isSelfConnected = true;
      fab::Conveyors::MakeNewConveyor(o, in);
    }
    engine::Engine::RunFrames(2);
    // The targets of torn lines are put back beside the machine for the next trip.
    for (int i = 0; i < HELD_LINES; ++i)
      targets[i]->node()->SetPosition(held->node()->position() +
                                      Vector3(-6.0f + (i % 8) * 1.5f, 0, 3.0f + (i / 8) * 1.5f));
    busy = 0;
    for (fab::Connector* c : held->GetAllConnectors()) busy += c->IsConnectedToOther();
    engine::RenderRecording::Clear();  // the recording renderer keeps every draw: a timed frame starts empty
  }

  static void DropDraws() {
    engine::Renderer::RenderFrame();
    engine::RenderRecording::Clear();
  }

  double TimedFrame(bool teleport) {
    fab::Portal* from = nearer_is_near ? near : far;
    const auto t0 = std::chrono::steady_clock::now();
    if (teleport) from->Teleport(ctrls[1]);
    engine::Engine::RunFrames(1);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (teleport) {
      nearer_is_near = !nearer_is_near;
      engine::Engine::RunFrames(1);
      fab::Portal* to = nearer_is_near ? near : far;
      const float d = glm::length(held->node()->position() - to->node()->position());
      arrived = arrived && held->grab && d < 10.0f;
    }
    return ms;
  }

  // One physics step of portal work with every stream item inside its source portal's body.
  double StreamStep() {
    const auto t0 = std::chrono::steady_clock::now();
    for (fab::Portal* p : portals) p->FixedUpdate();
    for (int p = 0; p < PAIRS; ++p) {
      fab::Portal::PortalController* pc = sources[p]->controller.get();
      for (engine::Collider* c : contacts[p]) pc->OnTriggerStay(c);
    }
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
  }
  void ResetStream() {
    contacts.assign(PAIRS, {});
    for (int p = 0; p < PAIRS; ++p) {
      const Vector3 at = sources[p]->node()->position();
      for (size_t i = 0; i < stream[p].size(); ++i) {
        fab::FloatingItem* f = stream[p][i].get();
        if (!f || !f->rb) continue;
        f->rb->SetPosition(at + Vector3(0.01f * (i % 10), 0.01f * (i / 10), 0));
        f->rb->SetVelocity(Vector3(0, 0, 0.5f));
        if (auto* c = f->node()->GetComponent<engine::Collider>()) contacts[p].push_back(c);
      }
    }
    engine::Physics::SyncTransforms();  // the moves are the physics world's work, not the portals'
  }

  int busy = 0;
  bool nearer_is_near = true;
};

Factory& F() {
  static Factory f;
  return f;
}

std::vector<double> frame_ms, teleport_ms, stream_us, baseline_us;

void BM_PlainFrame(benchmark::State& state) {
  Factory& f = F();
  for (auto _ : state) {
    state.PauseTiming();
    f.LayHeldLines();
    state.ResumeTiming();
    frame_ms.push_back(f.TimedFrame(false));
  }
}

void BM_TeleportFrame(benchmark::State& state) {
  Factory& f = F();
  for (auto _ : state) {
    state.PauseTiming();
    f.LayHeldLines();
    state.ResumeTiming();
    teleport_ms.push_back(f.TimedFrame(true));
  }
}

void Stream(benchmark::State& state, bool per_contact, std::vector<double>& out) {
  Factory& f = F();
  fab::Portal::routine_per_contact = per_contact;
  for (auto _ : state) {
    state.PauseTiming();
    f.ResetStream();
    state.ResumeTiming();
    // Two physics steps in the rendered frame, then the frame lets the routines run.
    const double a = f.StreamStep();
    const double b = f.StreamStep();
    out.push_back(a);
    out.push_back(b);
    state.PauseTiming();
    engine::Engine::RunFrames(1);
    state.ResumeTiming();
  }
  fab::Portal::routine_per_contact = false;
}

void BM_PortalStream(benchmark::State& state) { Stream(state, false, stream_us); }
void BM_PortalStreamBaseline(benchmark::State& state) { Stream(state, true, baseline_us); }

BENCHMARK(BM_PlainFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(9);
BENCHMARK(BM_TeleportFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(9);
BENCHMARK(BM_PortalStream)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(40);
BENCHMARK(BM_PortalStreamBaseline)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(40);
FAB_BENCH_COMPARE("BM_TeleportFrame/iterations:9/real_time", "BM_PlainFrame/iterations:9/real_time");
FAB_BENCH_COMPARE("BM_PortalStream/iterations:40/real_time",
                  "BM_PortalStreamBaseline/iterations:40/real_time");

using fabbench::Median;

const bool kSummary = fabbench::AddSummary([] {
  if (frame_ms.empty() || teleport_ms.empty() || stream_us.empty() || baseline_us.empty()) return;
  Factory& f = F();
  int conveyors = 0, items = 0;
  for (auto* c : f.geometry->conveyors) {
    ++conveyors;
    items += c->Count();
  }
  const double fm = Median(frame_ms), tm = Median(teleport_ms), s = Median(stream_us),
               b = Median(baseline_us);
  std::printf("portal world machines=%d conveyors=%d items=%d held_lines=%d arrived=%s\n",
              MACHINES + 1 + HELD_LINES, conveyors, items, f.busy, f.arrived ? "yes" : "no");
  std::printf(
      "portal frame_ms=%.3f teleport_ms=%.3f extra_ms=%.3f stream_us=%.1f baseline_us=%.1f ratio=%.1f\n", fm,
      tm, tm - fm, s, b, s > 0 ? b / s : 0.0);
});

}  // namespace
