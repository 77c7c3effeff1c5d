// Saving and loading a large factory: 5,000 machines (two inputs and two outputs each), 10,000 conveyors
// between them with 100,000 items, 1,000 floating items. The shipped writer reuses its builder and finds
// save indices and connector indices through its per-save map and compact lists; the baseline makes a new
// builder per save and finds object indices, connector indices and item ids by linear search. Both write
// the same bytes (checked once before timing). Loading reads, verifies and rebuilds the whole world.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "bench_compare.h"
#include "core/connector.h"
#include "core/conveyor.h"
#include "core/floating_item.h"
#include "core/geometry.h"
#include "core/geometry_object.h"
#include "core/world.h"
#include "engine/content.h"
#include "engine/engine.h"
#include "engine/files.h"
#include "engine/random.h"
#include "engine/scene.h"
#include "engine/time.h"
#include "save/save_format.h"
#include "save/sf_load.h"
#include "save/sf_save.h"

namespace fab {
// The smallest concrete GeometryObject: it supplies the overrides with default vectors and is
// written to the save as a Constructor.
class BenchMachine : public GeometryObject {
 public:
  engine::Vector4 NullProjExtra() const override { return {}; }
  engine::Vector4 ComputeHighlightProjExtra(engine::Node*) override { return {}; }
  FabrikonSave::ObjType SF_ObjType() const override { return FabrikonSave::ObjType::Constructor; }
};
REGISTER_COMPONENT(BenchMachine);
}  // namespace fab

namespace {

using engine::Node;
using engine::Vector3;
using Conveyor = fab::Conveyors::Conveyor;

constexpr int MACHINES = 5000, ITEMS_PER_CONVEYOR = 10, FLOATING = 1000;
using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
// Takes its argument by value so sorting leaves the recorded samples in run order. An even count
// yields the upper of the two middle values: four samples give the one at index 2. An empty list
// gives 0, which the summary prints for a benchmark that did not run.
double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Google Benchmark may call a function several times while it settles on an iteration count, and
// the samples of those calls pile up here too. The medians in the summary therefore cover more
// than the final call.
std::vector<double> serialise_ms, save_ms, load_ms, baseline_ms;
size_t file_bytes = 0;
// Set only by BM_SerialiseBaseline, so a run that filters that benchmark out reports "no".
bool identical = false;

// The process id keeps parallel runs apart and stays constant within one run, so the exit handler
// removes the same directory the constructor set up.
std::filesystem::path DataDir() {
  return std::filesystem::temp_directory_path() / ("fabrikon-save-bench-" + std::to_string(::getpid()));
}

struct Factory {
  fab::Geometry* geometry = nullptr;

  Factory() {
    engine::Engine::Reset();
    engine::Content::SetRoots({FAB_BENCH_CONTENT_DIR, FAB_DEFAULT_CONTENT_DIR});
    engine::Files::SetDataDirOverride(DataDir());
    engine::SceneManager::CreateScene("bench");
    engine::Engine::SetFixedStep(1.0 / 72.0);
    // A fixed seed, like the fixed step above, keeps random choices from varying between runs.
    engine::Random::InitState(7);
    // Must name the folder the machine template is loaded from below.
    fab::SFLoad::buildings_folder = "SaveBench/Buildings";
    Node* registry = Node::Create("Geometry");
    geometry = registry->AddComponent<fab::Geometry>();
    registry->AddComponent<fab::Conveyors>();
    engine::Instantiate(engine::Content::Load<engine::Template>("FabrikonItems/world/World"));
    engine::Engine::RunFrames(4);  // the scene start: a new game
    engine::Time::timeScale = 0.0f;  // nothing moves between saves

    auto* tpl = engine::Content::Load<engine::Template>("SaveBench/Buildings/machine");
    std::vector<fab::GeometryObject*> machines;
    for (int i = 0; i < MACHINES; ++i) {
      // Rows of 100 machines, 3 units apart: machine 250 stands at x = 150, z = 6.
      Node* n = engine::Instantiate(tpl->root(), registry, Vector3((i % 100) * 3.0f, 1.0f, (i / 100) * 3.0f),
                                    engine::QUATERNION_IDENTITY);
      machines.push_back(n->GetComponent<fab::GeometryObject>());
    }
    engine::Engine::RunFrames(1);
    std::vector<fab::ItemTypeIndex> types;
    for (const char* name : {"iron_ore", "copper_ore", "stone", "coal", "gear"})
      types.push_back(geometry->GetTypeIndex(engine::Content::Load<fab::ItemDescription>(
          std::string("FabrikonItems/") + name)));
    // The machines form a ring: both outputs of machine i feed the inputs of machine i + 1, and
    // machine 4999 wraps round to 0. That gives 5,000 x 2 conveyors with 10 items each.
    for (int i = 0; i < MACHINES; ++i) {
      auto outs = machines[i]->GetOutputConnectors();
      auto ins = machines[(i + 1) % MACHINES]->GetInputConnectors();
      for (int k = 0; k < 2; ++k) {
        auto c = fab::Connector::ConnectConveyor(outs[k], ins[k]);
        // Each push goes to the front, so the loop counts down: the item at 0.95 goes in first and
        // the one at 0.05 last, which leaves positions rising from the front. Types cycle too: for
        // i = 3, j = 4 the index is 7 % 5 = 2, stone.
        for (int j = ITEMS_PER_CONVEYOR - 1; j >= 0; --j)
          c->PushFirst({types[(i + j) % types.size()], (j + 0.5f) / ITEMS_PER_CONVEYOR});
      }
    }
    auto* world = fab::World::instance;
    for (int i = 0; i < FLOATING; ++i) {
      Node* n = engine::Instantiate(world->floatingItemPrefab, registry);
      n->SetPosition(Vector3(i * 0.5f, 3.0f, -5.0f));
      n->GetComponent<fab::FloatingItem>()->itemDescription = geometry->GetItemDescription(types[i % types.size()]);
    }
    engine::Engine::RunFrames(5);
    // Registered last, so it runs before the statics made while building are destroyed.
    std::atexit([] {
      engine::Engine::Reset();
      std::error_code ec;
      // The error_code overload keeps a failed removal from throwing inside an exit handler, which
      // would terminate the process.
      std::filesystem::remove_all(DataDir(), ec);
    });
  }
};

// Builds the factory on first use and shares it afterwards. Benchmarks call it before their loop
// so that construction is not timed.
Factory& F() {
  static Factory f;
  return f;
}

// The straightforward writer: a new builder every time, linear searches for every reference.
std::vector<uint8_t> BaselineSerialise() {
  using namespace FabrikonSave;
  fab::SFSave save;  // fresh builder
  auto& b = save.builder;
  fab::Geometry* g = fab::World::geometry;
  std::vector<fab::GeometryObject*> saved;
  // The order of this list defines the object indices in the file, so it must match the order in
  // which the objects are written.
  for (fab::GeometryObject* o : g->geom_objs)
    if (!o->SF_Ignored() && !o->IsDestroyPending()) saved.push_back(o);
  std::vector<flatbuffers::Offset<GeomObj>> objs;
  for (fab::GeometryObject* o : saved) objs.push_back(o->SF_SaveGeomObj(save));
  auto objs_vec = b.CreateVector(objs);
  std::vector<int32_t> ids;
  for (fab::ItemDescription* d : g->items_description) ids.push_back(d->itemId);
  // File type indices start at 1: the third description, if its id is unique, gives 3. The search
  // cannot miss, because ids was filled from the same list.
  auto file_index = [&](fab::ItemTypeIndex t) {
    const int32_t id = g->items_description[t._index]->itemId;
    return static_cast<uint16_t>(std::find(ids.begin(), ids.end(), id) - ids.begin() + 1);
  };
  // Also counts from 1, leaving 0 to mean "not saved". The callers below test for it and then omit
  // that end of the conveyor.
  auto index_of = [&](fab::GeometryObject* o) {
    auto it = std::find(saved.begin(), saved.end(), o);
    return it == saved.end() ? 0 : static_cast<int32_t>(it - saved.begin() + 1);
  };
  std::vector<flatbuffers::Offset<FabrikonSave::Conveyor>> convs;
  for (Conveyor* c : g->conveyors) {
    const int n = c->Count();
    // An empty conveyor is kept only when both ends exist; one that carries items is written even
    // with an end missing.
    if (n == 0 && (!c->source || !c->target)) continue;
    std::vector<FabrikonSave::ConveyorItem> items;
    for (int i = c->StartIndex(); i < c->EndIndex(); ++i)
      items.emplace_back(file_index(c->GetItem(i).type_index), fab::SaveFormat::EncodePosition01(c->GetItem(i).position01));
    // FlatBuffers forbids creating a vector while a table is open, so the items are finished
    // before ConveyorBuilder starts. An empty conveyor gets no vector, and its items field is left
    // out.
    auto iv = n > 0 ? b.CreateVectorOfStructs(items) : 0;
    ConveyorBuilder cb(b);
    if (c->source && c->source->geom_obj) {
      if (int32_t idx = index_of(c->source->geom_obj)) {
        auto outs = c->source->geom_obj->GetOutputConnectors();
        cb.add_source_gobj(idx);
        // Unlike the object index, the connector index counts from 0, within the outputs for a
        // source and within the inputs for a target.
        cb.add_source_conn_index(static_cast<int32_t>(std::find(outs.begin(), outs.end(), c->source.get()) - outs.begin()));
      }
    }
    if (c->target && c->target->geom_obj) {
      if (int32_t idx = index_of(c->target->geom_obj)) {
        auto ins = c->target->geom_obj->GetInputConnectors();
        cb.add_target_gobj(idx);
        cb.add_target_conn_index(static_cast<int32_t>(std::find(ins.begin(), ins.end(), c->target.get()) - ins.begin()));
      }
    }
    if (n > 0) cb.add_items(iv);
    convs.push_back(cb.Finish());
  }
  auto convs_vec = b.CreateVector(convs);
  std::vector<flatbuffers::Offset<FabrikonSave::FloatingItem>> floats;
  for (auto& [descr, list] : fab::FloatingItem::floating_items()) {
    for (auto& ref : list) {
      fab::FloatingItem* f = ref.get();
      if (!f || f->IsDestroyPending()) continue;
      Vec3 pos = save.CreateVec3(f->node()->position());
      engine::Vector3 v;
      Vec3 vel;
      // Velocity is written only when the item reports one; otherwise the field stays absent.
      const bool awake = f->TryGetVelocity(v);
      if (awake) vel = save.CreateVec3(v);
      FloatingItemBuilder fb(b);
      fb.add_pos(&pos);
      fb.add_type_index(file_index(g->GetTypeIndex(descr)));
      if (awake) fb.add_velocity(&vel);
      floats.push_back(fb.Finish());
    }
  }
  auto floats_vec = b.CreateVector(floats);
  auto world = CreateWorld(b, objs_vec, convs_vec, floats_vec);
  // The player is written at the origin, so the byte comparison can only hold while the shipped
  // writer stores the same.
  Vec3 zero(0, 0, 0);
  auto player = CreatePlayer(b, &zero);
  auto idv = b.CreateVector(ids);
  flatbuffers::Offset<flatbuffers::String> title;
  if (g->game_title) title = b.CreateSharedString(*g->game_title);
  SaveBuilder sb(b);
  // Fields land in the buffer in the order they are added, so reordering these calls can break
  // byte equality even when the content is the same.
  sb.add_item_descriptions(idv);
  sb.add_world(world);
  sb.add_player(player);
  if (!title.IsNull()) sb.add_title(title);
  sb.add_tutorial_progress(g->game_tutorial_progress);
  FinishSaveBuffer(b, sb.Finish());
  // Copies the bytes out, since the builder dies with the local save object.
  return {b.GetBufferPointer(), b.GetBufferPointer() + b.GetSize()};
}

void BM_Serialise(benchmark::State& state) {
  F();
  fab::SFSave save;
  for (auto _ : state) {
    auto t0 = Clock::now();
    save.SerializeToBuffer();
    benchmark::DoNotOptimize(save.builder.GetBufferPointer());
    serialise_ms.push_back(Ms(Clock::now() - t0));
    // Clear drops the content but keeps the allocated memory, which the next iteration reuses. It
    // falls outside the recorded sample, though inside the time Google Benchmark measures itself.
    save.builder.Clear();
  }
}

void BM_SerialiseBaseline(benchmark::State& state) {
  F();
  {
    fab::SFSave save;
    save.SerializeToBuffer();
    // A mismatch does not stop the benchmark; it only shows up in the summary line.
    identical = std::vector<uint8_t>(save.builder.GetBufferPointer(),
                                     save.builder.GetBufferPointer() + save.builder.GetSize()) == BaselineSerialise();
  }
  for (auto _ : state) {
    auto t0 = Clock::now();
    // The sample covers creating and freeing the builder as well as the searches.
    auto bytes = BaselineSerialise();
    benchmark::DoNotOptimize(bytes.data());
    baseline_ms.push_back(Ms(Clock::now() - t0));
  }
}

void BM_Save(benchmark::State& state) {
  F();
  fab::SFSave save;
  for (auto _ : state) {
    auto t0 = Clock::now();
    save.Save();
    save_ms.push_back(Ms(Clock::now() - t0));
  }
  // Read after the loop, so the file size comes from the last save and costs no measured time.
  file_bytes = engine::Files::ReadAllBytes(fab::SFSave::CurrentSaveFileName).size();
}

void BM_Load(benchmark::State& state) {
  F();
  for (auto _ : state) {
    auto t0 = Clock::now();
    const auto outcome = fab::SFLoad::LoadSaveFileIfExists();
    load_ms.push_back(Ms(Clock::now() - t0));
    if (outcome != fab::SFLoad::Outcome::Loaded) state.SkipWithError("the load failed");
    // The frame that swaps old objects for new is kept out of both timings, yet must run before
    // the next load.
    state.PauseTiming();
    engine::Engine::RunFrames(1);  // the old objects go, the new ones start
    state.ResumeTiming();
  }
}

// Benchmarks run in registration order. BM_Load comes last because it replaces the world the
// others serialise.
BENCHMARK(BM_Serialise)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_SerialiseBaseline)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_Save)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(30);
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
// These strings must equal the full names Google Benchmark derives from the options above, so a
// changed MinTime or UseRealTime has to be repeated here.
FAB_BENCH_COMPARE("BM_Serialise/min_time:1.000/real_time", "BM_SerialiseBaseline/min_time:1.000/real_time");

// The variable exists so that the summary is registered during static initialisation; the lambda
// reads the samples when it is called later.
const bool kSummary = fabbench::AddSummary([] {
  std::printf("save-bench identical_bytes=%s\n", identical ? "yes" : "no");
  const double s = Median(serialise_ms), b = Median(baseline_ms);
  // The ratio is baseline over shipped, so 30 ms against 10 ms prints 3.00. Without shipped
  // samples it prints 0 instead of dividing by zero.
  std::printf("save-bench serialise_ms=%.3f save_ms=%.3f load_ms=%.3f bytes=%zu baseline_serialise_ms=%.3f ratio=%.2f\n", s,
              Median(save_ms), Median(load_ms), file_bytes, b, s > 0 ? b / s : 0.0);
});

}  // namespace
