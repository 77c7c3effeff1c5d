// A factory-sized scene: 5,000 machine-like renderers of 12 mesh/material kinds, each with its own
// projection vectors, 100,000 items in bubbles and 50 canvases, all in view of two eye cameras.
// Measures the engine's CPU side of a frame on the recording backend with automatic instancing against
// the one-draw-per-renderer path (same scene, same drawn instances checked), counts draws per eye
// through headless GL, and runs SampleScene headless for many frames to see whether memory stays flat.
//
//   bench_scene_scale [--frames N] [--rss-frames N]   (defaults 60 and 20000; --rss-frames 0 skips)
//
// Last line: scene-scale objects=... draws=... item_draws=... cpu_ms=... baseline_cpu_ms=... ratio=...
// rss_growth_mb=...
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "bench_stats.h"
#include "core/batch_list.h"
#include "engine/content.h"
#include "engine/engine.h"
#include "engine/log.h"
#include "engine/node.h"
#include "engine/render/camera.h"
#include "engine/render/graphics.h"
#include "engine/render/mesh_renderer.h"
#include "engine/render/procedural_mesh.h"
#include "engine/render/recording.h"
#include "engine/render/renderer.h"
#include "engine/scene.h"
#include "engine/time.h"
#include "engine/ui/canvas.h"
#include "engine/ui/image.h"
#include "engine/ui/rect_transform.h"
#include "engine/ui/text.h"
#include "engine/xr/scripted_runtime.h"
#include "engine/xr/xr_runtime.h"
#include "engine/xr/xr_script.h"
#include "vrui/velour.h"

namespace {

using engine::Vector3;

constexpr int OBJECTS = 5000, KINDS = 12, ITEMS = 100000, ITEM_KINDS = 8, CANVASES = 50;

struct Scene {
  std::vector<engine::Camera*> eyes;
  std::vector<engine::Mesh*> item_meshes;
  engine::Mesh* bubble = nullptr;
  std::vector<engine::Material*> item_materials;
  engine::Material* bubble_material = nullptr;
  std::vector<fab::MatrixBatchList> item_batches;
  fab::MatrixBatchList bubble_batch;
  std::vector<engine::Matrix4x4> items;
};

engine::RectTransform* Rect(engine::Node* n, engine::Vector2 size) {
  auto* rt = n->AddComponent<engine::RectTransform>();
  rt->sizeDelta = size;
  rt->ApplyLayout();
  return rt;
}

void Build(Scene& s) {
  engine::SceneManager::CreateScene("ScaleBench");
  for (int e = 0; e < 2; ++e) {
    auto* cam = engine::Node::Create(e ? "RightEye" : "LeftEye")->AddComponent<engine::Camera>();
    cam->node()->SetPosition({e ? 0.032f : -0.032f, 90, -150});
    cam->node()->SetRotation(engine::Euler(30, 0, 0));
    cam->farClipPlane = 1000;
    cam->targetTexture = engine::NewAsset<engine::RenderTexture>(640, 360, 24);
    s.eyes.push_back(cam);
  }
  // Machines: a 100 x 50 grid, kinds interleaved as a factory mixes them.
  const int extra = engine::Shader::PropertyToID("ProjectionExtra");
  const int highlight = engine::Shader::PropertyToID("HighlightColor");
  std::vector<engine::Mesh*> meshes;
  std::vector<engine::Material*> materials;
  for (int k = 0; k < KINDS; ++k) {
    auto* m = engine::NewAsset<engine::Mesh>("machine" + std::to_string(k));
    if (k % 3 == 0)
      engine::ProceduralMesh::Box(*m, {1.2f, 0.8f + 0.1f * k, 1.2f});
    else if (k % 3 == 1)
      engine::ProceduralMesh::Cylinder(*m, 0.5f, 1.0f + 0.05f * k, 16);
    else
      engine::ProceduralMesh::Sphere(*m, 0.6f, 12, 8);
    meshes.push_back(m);
    auto* mat = engine::NewAsset<engine::Material>(engine::Shader::Find("lit"));
    mat->SetMainColor(engine::Color(0.3f + 0.05f * k, 0.5f, 0.8f - 0.05f * k, 1));
    materials.push_back(mat);
  }
  for (int i = 0; i < OBJECTS; ++i) {
    auto* n = engine::Node::Create("machine");
    n->SetPosition({static_cast<float>(i % 100) * 2.0f - 99, 0, static_cast<float>(i / 100) * 2.0f});
    n->AddComponent<engine::MeshFilter>()->mesh = meshes[i % KINDS];
    auto* r = n->AddComponent<engine::MeshRenderer>();
    r->SetSharedMaterial(materials[i % KINDS]);
    engine::MaterialPropertyBlock b;
    b.SetVector(extra, engine::Vector4(0, 0, 0, 100.0f + static_cast<float>(i)));
    b.SetColor(highlight, engine::Color(static_cast<float>(i % 7) / 7, 0.5f, 0.2f, 1));
    r->SetPropertyBlock(&b);
  }
  // Items in bubbles, queued each frame through batch lists as the item drawing does.
  s.bubble = engine::NewAsset<engine::Mesh>("bubble");
  engine::ProceduralMesh::Sphere(*s.bubble, 0.5f, 12, 8);
  s.bubble_material = engine::Content::Load<engine::Material>("materials/bubble");
  s.bubble_batch.Setup(s.bubble, s.bubble_material);
  s.item_batches.resize(ITEM_KINDS);
  for (int k = 0; k < ITEM_KINDS; ++k) {
    auto* m = engine::NewAsset<engine::Mesh>("item" + std::to_string(k));
    engine::ProceduralMesh::Box(*m, {0.6f, 0.6f, 0.6f});
    s.item_meshes.push_back(m);
    auto* mat = engine::NewAsset<engine::Material>(engine::Shader::Find("lit"));
    s.item_materials.push_back(mat);
    s.item_batches[k].Setup(m, mat);
  }
  for (int i = 0; i < ITEMS; ++i) {
    Vector3 p(static_cast<float>(i % 400) * 0.5f - 100, 1.5f + static_cast<float>((i / 400) % 5) * 0.5f,
              static_cast<float>(i / 2000) * 2.0f);
    s.items.push_back(engine::TRS(p, engine::QUATERNION_IDENTITY, Vector3(0.3f)));
  }
  // Canvases: a panel with a label each, floating above the machines.
  for (int c = 0; c < CANVASES; ++c) {
    auto* n = engine::Node::Create("panel" + std::to_string(c));
    n->SetPosition({static_cast<float>(c % 10) * 20.0f - 90, 8, static_cast<float>(c / 10) * 20.0f});
    n->SetLocalScale(Vector3(0.01f));
    Rect(n, {300, 120});
    n->AddComponent<engine::Canvas>();
    auto* back = engine::Node::Create("back", n);
    Rect(back, {300, 120});
    back->AddComponent<engine::Image>()->color = {0.1f, 0.1f, 0.15f, 0.9f};
    auto* label = engine::Node::Create("label", n);
    Rect(label, {280, 60});
    label->AddComponent<engine::Text>()->text = "Smelter " + std::to_string(c) + ": 12 / min";
  }
}

void QueueItems(Scene& s) {
  for (int i = 0; i < ITEMS; ++i) {
    s.item_batches[i % ITEM_KINDS].Add(s.items[i]);
    s.bubble_batch.Add(s.items[i]);
  }
  for (auto& b : s.item_batches) b.Flush();
  s.bubble_batch.Flush();
}

bool IsItemDraw(const Scene& s, const engine::RecordedDraw& d) {
  const engine::Mesh* m = d.mesh.get();
  return m == s.bubble || std::find(s.item_meshes.begin(), s.item_meshes.end(), m) != s.item_meshes.end();
}

// What the left eye drew in the last frame: draws apart from items, item draws, and a checksum of every
// instance's matrix and projection vector so both paths are seen to draw the same.
struct FrameResult {
  int draws = 0, item_draws = 0;
  long instances = 0;
  double checksum = 0;
};

FrameResult Inspect(const Scene& s) {
  static const int extra = engine::Shader::PropertyToID("ProjectionExtra");
  FrameResult r;
  for (const engine::RecordedDraw* d : engine::RenderRecording::DrawsOf(s.eyes[0])) {
    if (IsItemDraw(s, *d))
      ++r.item_draws;
    else
      ++r.draws;
    r.instances += d->instanceCount;
    for (int i = 0; i < d->instanceCount; ++i)
      r.checksum += d->matrices[i][3].x * 0.001 + engine::RenderRecording::EffectiveVector(*d, extra, i).w;
  }
  return r;
}

using fabbench::Median;

// Medians of the item queueing (the item drawing's batch lists handing their matrices to the engine)
// and of the engine's frame after it.
struct Timing {
  double queue_ms = 0, frame_ms = 0;
};

Timing TimeFrames(Scene& s, int frames, bool items, FrameResult& result) {
  std::vector<double> queue, frame;
  for (int f = 0; f < frames; ++f) {
    engine::RenderRecording::Clear();
    const auto t0 = std::chrono::steady_clock::now();
    if (items) QueueItems(s);
    const auto t1 = std::chrono::steady_clock::now();
    engine::Engine::RunFrame();
    const auto t2 = std::chrono::steady_clock::now();
    queue.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    frame.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
  }
  result = Inspect(s);
  engine::RenderRecording::Clear();
  return {Median(queue), Median(frame)};
}

double RssMb() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  return 0;
}

// SampleScene headless in GL as the executable runs it; RSS growth from frame 2,000 to the end.
// Empty when the run is skipped or GL is missing.
std::optional<double> SampleSceneRssGrowth(int frames) {
  if (frames <= 2000) return std::nullopt;
  engine::Engine::Reset();
  if (!engine::Renderer::Init(engine::RenderBackendKind::GLHeadless)) return std::nullopt;
  auto rt = std::make_unique<engine::ScriptedRuntime>();
  rt->SetScript(engine::XrScript::Demo());
  engine::Xr::SetRuntime(std::move(rt));
  engine::Content::LoadBuildList();
  engine::SceneManager::LoadSceneNow("SampleScene");
  VelourUI::Velour::GetControllers();
  double at_2000 = 0;
  for (int f = 0; f < frames; ++f) {
    engine::Engine::RunFrame();
    if (f + 1 == 2000) at_2000 = RssMb();
  }
  return RssMb() - at_2000;
}

}  // namespace

int main(int argc, char** argv) {
  int frames = 60, rss_frames = 20000;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--frames")) frames = std::max(1, std::atoi(argv[i + 1]));
    if (!std::strcmp(argv[i], "--rss-frames")) rss_frames = std::max(0, std::atoi(argv[i + 1]));
  }
  engine::Log::SetMinLevel(engine::LogLevel::Warning);
  engine::Content::SetRoots({FAB_DEFAULT_CONTENT_DIR});
  engine::Engine::SetFixedStep(1.0 / 72.0);
  engine::Renderer::Init(engine::RenderBackendKind::Recording);
  Scene s;
  Build(s);
  FrameResult warm, batched, single, batched_objects, single_objects;
  TimeFrames(s, 3, true, warm);
  auto both = [&](bool items, FrameResult& on, FrameResult& off) {
    const Timing a = TimeFrames(s, frames, items, on);
    engine::Renderer::SetAutoInstancing(false);
    const Timing b = TimeFrames(s, frames, items, off);
    engine::Renderer::SetAutoInstancing(true);
    return std::make_pair(a, b);
  };
  const auto [full, full_single] = both(true, batched, single);
  const auto [objects, objects_single] = both(false, batched_objects, single_objects);
  std::printf(
      "recording backend, whole frame: instanced %.3f ms (%d draws + %d item draws a eye), one draw per "
      "renderer %.3f ms (%d + %d); item queueing before it %.3f ms\n",
      full.frame_ms, batched.draws, batched.item_draws, full_single.frame_ms, single.draws, single.item_draws,
      full.queue_ms);
  std::printf(
      "recording backend, machines and canvases alone: instanced %.3f ms, one draw per renderer %.3f ms, "
      "ratio %.1f\n",
      objects.frame_ms, objects_single.frame_ms, objects_single.frame_ms / std::max(1e-9, objects.frame_ms));
  for (const auto* pair : {&batched, &batched_objects}) {
    const FrameResult& a = *pair;
    const FrameResult& b = pair == &batched ? single : single_objects;
    if (a.instances != b.instances || std::abs(a.checksum - b.checksum) > 1e-6 * std::abs(b.checksum)) {
      std::printf("FAILED: the two paths drew different instances (%ld vs %ld, checksum %.6f vs %.6f)\n",
                  a.instances, b.instances, a.checksum, b.checksum);
      return 1;
    }
  }
  const double cpu_ms = full.frame_ms, baseline_ms = full_single.frame_ms;
  // The same frames with no backend at all: the engine's own share (the recording backend copies every
  // matrix of every draw for inspection, which a GPU backend does not).
  engine::Renderer::Init(engine::RenderBackendKind::None);
  FrameResult unused_on, unused_off;
  const auto [bare, bare_single] = both(true, unused_on, unused_off);
  std::printf("no backend, whole frame: instanced %.3f ms, one draw per renderer %.3f ms\n", bare.frame_ms,
              bare_single.frame_ms);

  // Draw calls per eye as the GPU sees them.
  long gl_draws = -1, gl_item_draws = -1;
  if (engine::Renderer::Init(engine::RenderBackendKind::GLHeadless)) {
    QueueItems(s);
    engine::Engine::RunFrame();
    engine::Renderer::ResetStats();
    QueueItems(s);
    engine::Engine::RunFrame();
    const auto& st = engine::Renderer::stats();
    const long per_eye = static_cast<long>(st.drawCalls / std::max<uint64_t>(1, st.camerasRendered));
    gl_item_draws = batched.item_draws;
    gl_draws = per_eye - gl_item_draws;
    std::printf("GL headless: %ld draw calls a eye (%ld without items), %.0f instances a eye\n", per_eye,
                gl_draws, static_cast<double>(st.instances) / std::max<uint64_t>(1, st.camerasRendered));
  } else {
    std::printf("GL headless unavailable: draws from the recording backend\n");
    gl_draws = batched.draws;
    gl_item_draws = batched.item_draws;
  }
  const std::optional<double> rss_growth = SampleSceneRssGrowth(rss_frames);
  engine::Engine::Reset();
  engine::Renderer::Shutdown();
  char rss[32] = "none";
  if (rss_growth) std::snprintf(rss, sizeof(rss), "%.1f", *rss_growth);
  std::printf(
      "scene-scale objects=%d draws=%ld item_draws=%ld cpu_ms=%.3f baseline_cpu_ms=%.3f ratio=%.1f "
      "rss_growth_mb=%s\n",
      OBJECTS, gl_draws, gl_item_draws, cpu_ms, baseline_ms, cpu_ms > 0 ? baseline_ms / cpu_ms : 0.0, rss);
  return 0;
}
