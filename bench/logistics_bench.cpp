// Logistics at factory scale, one run, three parts:
// - wind: 5,000 floating items in 200 magnet zones beside 20 collectors. The zone work of a physics step
//   is a frame with the zones against the same frame with the zone colliders off; the baseline tests every
//   item against every zone itself. From rest both must give the same velocities.
// - detector: the copies pass for a kind holding 10,000 of 100,000 items on 10,000 conveyors, through
//   Conveyors::AddMatricesOfItemsOfType, against matrices built item by item from each conveyor; same
//   matrices and the same blip sum required.
// - line: 10,000 items on a line through 100 splitters and 100 mergers against the same count of items
//   on a line through 200 poles: conveyor step time, and heap allocations per frame of the routed line.
//
// Last line: logistics wind_us=<median> wind_ratio=<x> detector_ms=<median> detector_ratio=<x>
//            line_vs_poles=<x> allocs=<n> identical=<yes|no>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "alloc_counter.h"
#include "bench_stats.h"
#include "core/connector.h"
#include "core/conveyor.h"
#include "core/floating_item.h"
#include "core/geometry.h"
#include "core/world.h"
#include "engine/content.h"
#include "engine/engine.h"
#include "engine/instantiate.h"
#include "engine/log.h"
#include "engine/physics/collider.h"
#include "engine/physics/physics.h"
#include "engine/physics/rigidbody.h"
#include "engine/scene.h"
#include "engine/time.h"
#include "machines/detector.h"
#include "machines/magnet.h"
#include "machines/pole.h"
#include "machines/splitter_merger.h"

namespace {

using engine::Node;
using engine::Vector3;
using Clock = std::chrono::steady_clock;
using CItem = fab::Conveyors::ConveyorItem;

double Us(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::micro>(b - a).count();
}

void FreshEngine() {
  engine::Engine::Reset();
  engine::Content::SetRoots({FAB_DEFAULT_CONTENT_DIR});
  engine::SceneManager::CreateScene("bench");
}

struct Registry {
  Node* node = nullptr;
  fab::Geometry* geometry = nullptr;
  fab::Conveyors* conveyors = nullptr;
  // Without the conveyor step the floating items' population limit is not applied either.
  explicit Registry(bool with_conveyors = true) {
    node = Node::Create("Geometry");
    geometry = node->AddComponent<fab::Geometry>();
    if (with_conveyors) conveyors = node->AddComponent<fab::Conveyors>();
    engine::Instantiate(engine::Content::Load<engine::Template>("FabrikonItems/world/World"));
    fab::World::geometry = geometry;
  }
  template <class T>
  T* Build(const char* name, const Vector3& at) {
    Node* n = engine::Instantiate(
        engine::Content::Load<engine::Template>(std::string("FabrikonBuildings/") + name)->root(), node);
    n->SetPosition(at);
    return n->GetComponent<T>();
  }
};

// --- wind ---

struct WindResult {
  double us = 0, baseline_us = 0;
  bool identical = false;
};

WindResult Wind() {
  constexpr int MAGNETS_X = 20, MAGNETS_Z = 10, PER_ZONE = 25, COLLECTORS = 20, RUNS = 30;
  FreshEngine();
  engine::Engine::SetFixedStep(engine::Time::fixedDeltaTime);  // one physics step a frame
  // 5,000 items of one kind: far above the per-kind limit a playing world keeps.
  Registry reg(false);
  // The items only meet the zones here: among themselves they would add solver work to both sides.
  engine::Physics::IgnoreLayerCollision(fab::Geometry::SCALING_FLOATING_ITEM_LAYER,
                                        fab::Geometry::SCALING_FLOATING_ITEM_LAYER);
  std::vector<fab::Magnet*> magnets;
  std::vector<engine::BoxCollider*> zones;
  std::vector<fab::FloatingItem*> items;
  auto* ore = engine::Content::Load<fab::ItemDescription>("FabrikonItems/iron_ore");
  for (int x = 0; x < MAGNETS_X; ++x)
    for (int z = 0; z < MAGNETS_Z; ++z) {
      auto* m = reg.Build<fab::Magnet>("magnet", {x * 3.0f, 1.0f, z * 3.0f});
      magnets.push_back(m);
      auto* zone = m->node()->Find("Zone")->GetComponent<engine::BoxCollider>();
      zones.push_back(zone);
      for (int k = 0; k < PER_ZONE; ++k) {
        Node* n = engine::Instantiate(fab::World::instance->floatingItemPrefab->root(), reg.node);
        // Inside the zone, clear of its faces.
        n->SetPosition(zone->node()->TransformPoint(zone->center + Vector3(0, -0.9f + 0.075f * k, 0)));
        auto* f = n->GetComponent<fab::FloatingItem>();
        f->itemDescription = ore;
        items.push_back(f);
      }
    }
  for (int c = 0; c < COLLECTORS; ++c) reg.Build<fab::MagnetCollector>("collector", {c * 3.0f, 1.0f, -4.0f});
  engine::Engine::RunFrames(3);
  std::vector<Vector3> start;
  for (auto* f : items) start.push_back(f->node()->position());
  auto restore = [&] {
    for (size_t i = 0; i < items.size(); ++i) {
      items[i]->node()->SetPosition(start[i]);
      items[i]->rb->SetVelocity(Vector3(0));
    }
  };
  auto frame = [&](bool zones_on) {
    for (auto* z : zones) z->SetEnabled(zones_on);
    restore();
    engine::Engine::RunFrames(1);  // the body poses and states settle
    restore();
    const auto a = Clock::now();
    engine::Engine::RunFrames(1);
    return Us(a, Clock::now());
  };
  std::vector<double> with, bare, base;
  for (int r = 0; r < RUNS; ++r) {
    with.push_back(frame(true));
    bare.push_back(frame(false));
  }
  // The velocities the zones gave, from rest.
  frame(true);
  std::vector<Vector3> by_triggers;
  for (auto* f : items) by_triggers.push_back(f->rb->velocity());

  // Baseline: every item against every zone, the zone's box grown by the item's radius.
  const float radius = items[0]->node()->GetComponent<engine::SphereCollider>()->radius;
  auto all_pairs = [&] {
    for (size_t zi = 0; zi < zones.size(); ++zi) {
      engine::BoxCollider* z = zones[zi];
      const Vector3 half = z->size * 0.5f + Vector3(radius);
      const Vector3 wind = magnets[zi]->node()->up() * fab::Magnet::WIND_SPEED;
      for (fab::FloatingItem* f : items) {
        const Vector3 local = z->node()->InverseTransformPoint(f->node()->position()) - z->center;
        if (std::fabs(local.x) < half.x && std::fabs(local.y) < half.y && std::fabs(local.z) < half.z)
          f->AddWind(wind);
      }
    }
  };
  for (int r = 0; r < RUNS; ++r) {
    restore();
    const auto a = Clock::now();
    all_pairs();
    base.push_back(Us(a, Clock::now()));
  }
  restore();
  all_pairs();
  WindResult out;
  out.identical = true;
  for (size_t i = 0; i < items.size(); ++i)
    if (glm::length(items[i]->rb->velocity() - by_triggers[i]) > 1e-4f) out.identical = false;
  out.us = std::max(0.0, fabbench::Median(with) - fabbench::Median(bare));
  out.baseline_us = fabbench::Median(base);
  std::printf("wind: frame with zones %.1f us, bare %.1f us, all-pairs %.1f us, identical %s\n",
              fabbench::Median(with), fabbench::Median(bare), out.baseline_us, out.identical ? "yes" : "no");
  return out;
}

// --- detector copies ---

struct DetectorResult {
  double ms = 0, baseline_ms = 0;
  bool identical = false;
};

DetectorResult DetectorPass() {
  constexpr int CONVEYORS = 10000, PER_CONVEYOR = 10, RUNS = 20;
  FreshEngine();
  Registry reg;
  auto* coal = engine::Content::Load<fab::ItemDescription>("FabrikonItems/coal");
  const fab::ItemTypeIndex coal_t = reg.geometry->GetTypeIndex(coal);
  const fab::ItemTypeIndex ore_t =
      reg.geometry->GetTypeIndex(engine::Content::Load<fab::ItemDescription>("FabrikonItems/iron_ore"));
  std::vector<std::shared_ptr<fab::Conveyors::Conveyor>> lines;
  for (int i = 0; i < CONVEYORS; ++i) {
    const Vector3 p((i % 100) * 5.0f, 1.0f, (i / 100) * 2.0f);
    auto* out = Node::Create("Out", reg.node)->AddComponent<fab::OutputConnector>();
    out->node()->SetPosition(p);
    auto* in = Node::Create("In", reg.node)->AddComponent<fab::InputConnector>();
    in->node()->SetPosition(p + Vector3(4, 0, 0));
    auto line = fab::Connector::ConnectConveyor(out, in);
    for (int k = PER_CONVEYOR - 1; k >= 0; --k)
      line->PushFirst(CItem{k == i % PER_CONVEYOR ? coal_t : ore_t, 0.1f * k});
    lines.push_back(line);
  }
  engine::Engine::RunFrames(2);
  const Vector3 head(250, 2, 100);
  const float t = 3.0f;
  fab::MatrixBatchList batch([](const std::vector<engine::Matrix4x4>&) {});
  std::vector<engine::Matrix4x4> got, expected;
  float s_got = 0, s_expected = 0;
  auto shipped = [&](std::vector<engine::Matrix4x4>* keep) {
    float s = 0;
    fab::Conveyors::AddMatricesOfItemsOfType(coal, [&](const engine::Matrix4x4& m) {
      batch.Add(m);
      s += fab::Detector::SoundContribution(Vector3(m[3]), head, t);
      if (keep) keep->push_back(m);
    });
    batch.Flush();
    return s;
  };
  auto item_by_item = [&](std::vector<engine::Matrix4x4>* keep) {
    float s = 0;
    for (fab::Conveyors::Conveyor* c : reg.geometry->conveyors)
      c->ForEachItem([&](const CItem& it) {
        if (!(it.type_index == coal_t)) return;
        const engine::Matrix4x4 m =
            fab::World::current_physics_to_global_matrix * c->GetItemMatrix(it.position01);
        batch.Add(m);
        s += fab::Detector::SoundContribution(Vector3(m[3]), head, t);
        if (keep) keep->push_back(m);
      });
    batch.Flush();
    return s;
  };
  s_got = shipped(&got);
  s_expected = item_by_item(&expected);
  DetectorResult out;
  out.identical = got.size() == expected.size() && got.size() == static_cast<size_t>(CONVEYORS) &&
                  std::fabs(s_got - s_expected) <= 1e-3f * std::max(1.0f, std::fabs(s_expected));
  for (size_t i = 0; out.identical && i < got.size(); ++i)
    for (int c = 0; c < 4; ++c)
      if (glm::length(got[i][c] - expected[i][c]) > 1e-4f) out.identical = false;
  std::vector<double> a, b;
  for (int r = 0; r < RUNS; ++r) {
    auto t0 = Clock::now();
    shipped(nullptr);
    auto t1 = Clock::now();
    item_by_item(nullptr);
    auto t2 = Clock::now();
    a.push_back(Us(t0, t1) / 1000.0);
    b.push_back(Us(t1, t2) / 1000.0);
  }
  out.ms = fabbench::Median(a);
  out.baseline_ms = fabbench::Median(b);
  std::printf("detector: %zu copies, shipped %.3f ms, item by item %.3f ms, identical %s\n", got.size(),
              out.ms, out.baseline_ms, out.identical ? "yes" : "no");
  return out;
}

// --- a long line through routing machines or poles ---

class Sink : public fab::GeometryObject {
 public:
  engine::Vector4 NullProjExtra() const override { return {}; }
  engine::Vector4 ComputeHighlightProjExtra(engine::Node*) override { return {}; }
  FabrikonSave::ObjType SF_ObjType() const override { return FabrikonSave::ObjType::Unknown; }
  bool ReceiveItem(fab::InputConnector*, fab::ItemDescription*) override { return true; }
};

struct LineResult {
  double us = 0;
  long allocs_per_frame = 0;
};

LineResult Line(bool routed) {
  constexpr int ITEMS = 10000, STAGES = 100, FRAMES = 120;
  FreshEngine();
  engine::Engine::SetFixedStep(1.0 / 72.0);
  Registry reg;
  fab::World::loaded_ok = true;
  const fab::ItemTypeIndex ore =
      reg.geometry->GetTypeIndex(engine::Content::Load<fab::ItemDescription>("FabrikonItems/iron_ore"));
  for (auto& rt : reg.geometry->items_rt_types) rt->batch.Setup([](const std::vector<engine::Matrix4x4>&) {});
  // Every conveyor is LENGTH long; the machines stand in a row along x.
  const float length = routed ? 14.0f : 21.0f;
  auto* source_box = reg.node;  // the first output hangs on a plain node: nothing feeds the line
  (void)source_box;
  std::vector<std::pair<fab::OutputConnector*, fab::InputConnector*>> joins;
  Node* src = Node::Create("Source", reg.node);
  auto* src_out = Node::Create("Out", src)->AddComponent<fab::OutputConnector>();
  fab::OutputConnector* prev = src_out;
  float x = 0;
  for (int s = 0; s < STAGES; ++s) {
    if (routed) {
      x += length;
      auto* sp = reg.Build<fab::Splitter>("splitter", {x, 1.0f, 0});
      joins.push_back({prev, sp->GetInputConnector()});
      x += length;
      auto* me = reg.Build<fab::Merger>("merger", {x, 1.0f, 0});
      joins.push_back({sp->GetOutputConnectors()[0], me->GetInputConnectors()[0]});
      joins.push_back({sp->GetOutputConnectors()[1], me->GetInputConnectors()[1]});
      prev = me->GetOutputConnector();
    } else {
      for (int k = 0; k < 2; ++k) {
        x += length;
        auto* p = reg.Build<fab::Pole>("pole", {x, 1.0f, 0});
        p->node()->SetRotation(engine::Euler(0, 90, 0));
        joins.push_back({prev, p->GetInputConnector()});
        prev = p->GetOutputConnector();
      }
    }
  }
  Node* sink_node = Node::Create("Sink", reg.node);
  sink_node->SetPosition({x + length, 1.0f, 0});
  sink_node->AddComponent<Sink>();
  auto* sink_in = Node::Create("In", sink_node)->AddComponent<fab::InputConnector>();
  joins.push_back({prev, sink_in});
  engine::Engine::RunFrames(5);
  std::vector<std::shared_ptr<fab::Conveyors::Conveyor>> lines;
  for (auto& [o, i] : joins) lines.push_back(fab::Conveyors::MakeNewConveyor(o, i));
  engine::Engine::RunFrames(5);
  // The same number of items on either line, spread evenly over its conveyors.
  int placed = 0;
  for (size_t c = 0; c < lines.size(); ++c) {
    const int n = ITEMS / static_cast<int>(lines.size()) +
                  (static_cast<int>(c) < ITEMS % static_cast<int>(lines.size()) ? 1 : 0);
    for (int k = n - 1; k >= 0; --k) lines[c]->PushFirst(CItem{ore, (k + 0.5f) / n});
    placed += n;
  }
  engine::Time::deltaTime = static_cast<float>(1.0 / 72.0);
  for (int f = 0; f < 10; ++f) reg.conveyors->UpdateAndDrawConveyors();
  std::vector<double> times;
  long allocs = 0;
  for (int f = 0; f < FRAMES; ++f) {
    const long before = fabbench::Allocations();
    const auto a = Clock::now();
    reg.conveyors->UpdateAndDrawConveyors();
    times.push_back(Us(a, Clock::now()));
    allocs += fabbench::Allocations() - before;
    fab::World::RunOneShotActions();
  }
  LineResult out;
  out.us = fabbench::Median(times);
  out.allocs_per_frame = allocs / FRAMES;
  std::printf("line %s: %d items on %zu conveyors, step %.1f us, %ld allocations a frame\n",
              routed ? "through splitters and mergers" : "through poles", placed, lines.size(), out.us,
              out.allocs_per_frame);
  return out;
}

}  // namespace

int main() {
  engine::Log::SetMinLevel(engine::LogLevel::Warning);
  const WindResult w = Wind();
  const DetectorResult d = DetectorPass();
  const LineResult routed = Line(true);
  const LineResult poles = Line(false);
  std::printf(
      "logistics wind_us=%.1f wind_ratio=%.3f detector_ms=%.3f detector_ratio=%.3f line_vs_poles=%.3f "
      "allocs=%ld identical=%s\n",
      w.us, w.baseline_us > 0 ? w.us / w.baseline_us : 0.0, d.ms,
      d.baseline_ms > 0 ? d.ms / d.baseline_ms : 0.0, poles.us > 0 ? routed.us / poles.us : 0.0,
      routed.allocs_per_frame, w.identical && d.identical ? "yes" : "no");
  // The engine goes first; the process then ends without running the statics' destructors, whose order
  // against the engine's own is not ours to choose.
  engine::Engine::Reset();
  std::fflush(stdout);
  std::_Exit(0);
}
