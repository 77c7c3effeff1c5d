// Starting a new game in a large level: from the slot action "LoadGame" to the first frame the world is
// loaded, with 5,000 scenery parts (each a mesh, its renderer and a box collider) under one StaticWorld.
// The shipped StaticWorld builds its collision copy without renderers; the baseline instantiates the
// whole scenery and then strips renderers, mesh holders and the component from the copy, as a literal
// reading of the rule does. Both runs must leave the same colliders at the same poses under the registry.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <tuple>
#include <vector>

#include "bench_compare.h"
#include "core/geometry.h"
#include "core/world.h"
#include "engine/content.h"
#include "engine/engine.h"
#include "engine/files.h"
#include "engine/log.h"
#include "engine/physics/collider.h"
#include "engine/render/mesh_renderer.h"
#include "engine/render/renderer.h"
#include "engine/scene.h"
#include "engine/xr/scripted_runtime.h"
#include "engine/xr/xr_runtime.h"
#include "game/scenes.h"
#include "save/save_manager.h"

namespace fab {
// The baseline: every step as written, on a full copy.
class LiteralStaticWorld : public engine::Component {
 public:
  bool is_copy = false;
  template <class F>
  static void Fields(F& f) {
    f.Add(FAB_FIELD(LiteralStaticWorld, is_copy));
  }
  void Start() override {
    if (is_copy) return;
    engine::Node* shown = node();
    const engine::Vector3 p = shown->localPosition();
    const engine::Quaternion r = shown->localRotation();
    const engine::Vector3 s = shown->localScale();
    shown->SetParent(World::instance->node(), false);
    engine::Node* copy = engine::Instantiate(shown, World::geometry->node());
    copy->SetLocalPositionAndRotation(p, r);
    copy->SetLocalScale(s);
    copy->GetComponent<LiteralStaticWorld>()->is_copy = true;
    for (auto* mr : copy->GetComponentsInChildren<engine::MeshRenderer>(true)) engine::Destroy(mr);
    for (auto* mf : copy->GetComponentsInChildren<engine::MeshFilter>(true)) engine::Destroy(mf);
    engine::Destroy(copy->GetComponent<LiteralStaticWorld>());
    for (auto* mr : shown->GetComponentsInChildren<engine::MeshRenderer>(true)) mr->node()->SetLayer(0);
    for (auto* c : shown->GetComponentsInChildren<engine::Collider>(true)) {
      c->SetEnabled(false);
      engine::Destroy(c);
    }
    engine::Destroy(this);
  }
};
REGISTER_COMPONENT(LiteralStaticWorld);
}  // namespace fab

namespace {

using engine::Node;
using engine::Vector3;
using Clock = std::chrono::steady_clock;

constexpr int PARTS = 5000;
constexpr const char* LEVEL = "BenchLevel";

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::filesystem::path DataDir() {
  return std::filesystem::temp_directory_path() / ("fabrikon-scenes-bench-" + std::to_string(::getpid()));
}

// A grid of boxes, rocks and posts over 100 m x 50 m, turned and scaled part by part.
void BuildLevel(engine::Scene& scene, bool literal) {
  engine::Mesh* meshes[] = {engine::Content::Load<engine::Mesh>("meshes/cube"),
                            engine::Content::Load<engine::Mesh>("FabrikonScenes/meshes/rock"),
                            engine::Content::Load<engine::Mesh>("FabrikonScenes/meshes/wall")};
  engine::Material* mat = engine::Content::Load<engine::Material>("FabrikonScenes/materials/scenery");
  Node* root = scene.CreateRoot("Scenery");
  root->SetLocalPositionAndRotation({0.5f, 0, -0.25f}, engine::Euler(0, 5, 0));
  if (literal)
    root->AddComponent<fab::LiteralStaticWorld>();
  else
    root->AddComponent<fab::StaticWorld>();
  for (int i = 0; i < PARTS; ++i) {
    Node* n = Node::Create("Part " + std::to_string(i), root);
    n->SetLayer(fab::Geometry::SCALING_STATIC_LAYER);
    n->SetLocalPositionAndRotation({(i % 100) * 1.0f - 50, 0.25f * (i % 3), (i / 100) * 1.0f},
                                   engine::Euler(0, static_cast<float>(i % 360), 0));
    n->SetLocalScale(Vector3(0.3f + 0.1f * (i % 4)));
    n->AddComponent<engine::MeshFilter>()->mesh = meshes[i % 3];
    n->AddComponent<engine::MeshRenderer>()->SetSharedMaterial(mat);
    n->AddComponent<engine::BoxCollider>()->size = Vector3(1, 0.5f + 0.1f * (i % 5), 1);
  }
}

using ColliderRecord = std::tuple<std::string, float, float, float, float, float, float, float>;

// Every collider under the registry: node name, world centre, rotation (w, x, y) and scale.
std::vector<ColliderRecord> Colliders() {
  std::vector<ColliderRecord> out;
  for (engine::Collider* c : fab::World::geometry->node()->GetComponentsInChildren<engine::Collider>(true)) {
    if (c->IsDestroyPending()) continue;
    const Vector3 p = c->WorldCenter();
    const engine::Quaternion q = c->node()->rotation();
    out.emplace_back(c->node()->name, p.x, p.y, p.z, q.w, q.x, q.y, c->node()->lossyScale().y);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<double> shipped_ms, baseline_ms;
std::vector<ColliderRecord> shipped_colliders, baseline_colliders;

// One new game; returns milliseconds from "LoadGame" to the end of the first frame with the world loaded.
double StartNewGame(bool literal, std::vector<ColliderRecord>* colliders) {
  engine::Engine::Reset();
  engine::Content::SetRoots({FAB_BENCH_CONTENT_DIR, FAB_DEFAULT_CONTENT_DIR});
  std::error_code ec;
  std::filesystem::remove_all(DataDir(), ec);
  engine::Files::SetDataDirOverride(DataDir());
  engine::Renderer::Init(engine::RenderBackendKind::None);
  engine::Xr::SetRuntime(std::make_unique<engine::ScriptedRuntime>());
  engine::Engine::SetFixedStep(1.0 / 72.0);
  engine::Content::LoadBuildList();
  fab::SceneDescription::folder = "ScenesBench";
  engine::SceneManager::SetLoader([literal](engine::Scene& s) {
    if (s.name() == LEVEL)
      BuildLevel(s, literal);
    else
      engine::Content::LoadSceneContent(s, s.name());
  });
  engine::SceneManager::CreateScene("Menu");
  engine::Engine::RunFrames(2);
  // The content the level uses is loaded once before timing, as the menu scene would have it loaded.
  engine::Content::Load<engine::Mesh>("FabrikonScenes/meshes/rock");

  const auto t0 = Clock::now();
  fab::SaveManager::SlotAction("LoadGame", 0);
  int frames = 0;
  while (!fab::World::loaded_ok && frames < 100) {
    engine::Engine::RunFrame();
    ++frames;
  }
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  if (!fab::World::loaded_ok) engine::Log::Error("bench_scenes: the world never loaded");
  // The stripped components go at the end of the frame they were removed in; compare after it.
  engine::Engine::RunFrame();
  if (colliders) *colliders = Colliders();
  return ms;
}

void BM_NewGame(benchmark::State& state) {
  for (auto _ : state)
    shipped_ms.push_back(StartNewGame(false, shipped_colliders.empty() ? &shipped_colliders : nullptr));
}

void BM_NewGameBaseline(benchmark::State& state) {
  for (auto _ : state)
    baseline_ms.push_back(StartNewGame(true, baseline_colliders.empty() ? &baseline_colliders : nullptr));
}

BENCHMARK(BM_NewGame)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(7);
BENCHMARK(BM_NewGameBaseline)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(7);
FAB_BENCH_COMPARE("BM_NewGame/iterations:7/real_time", "BM_NewGameBaseline/iterations:7/real_time");

const bool kSummary = fabbench::AddSummary([] {
  const bool identical = !shipped_colliders.empty() && shipped_colliders.size() == PARTS &&
                         shipped_colliders == baseline_colliders;
  const double s = Median(shipped_ms), b = Median(baseline_ms);
  engine::Engine::Reset();
  std::error_code ec;
  std::filesystem::remove_all(DataDir(), ec);
  std::printf("scenes parts=%d start_ms=%.1f baseline_ms=%.1f ratio=%.2f identical=%s\n", PARTS, s, b,
              s > 0 ? b / s : 0.0, identical ? "yes" : "no");
});

}  // namespace
