// Instanced drawing through the OpenGL backend (headless EGL): 100,000 matrices per frame in batches of
// 500, against the same matrices as single draws. Reports the time per 500-batch and per matrix; argument
// 0 draws cubes (items), 1 bubbles. On a software rasteriser the bubble case is bound by vertex work.
// The baseline must leave the same image as the batches, or its time is not compared.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>

#include "bench_compare.h"

#include "engine/content.h"
#include "engine/engine.h"
#include "engine/node.h"
#include "engine/render/camera.h"
#include "engine/render/graphics.h"
#include "engine/render/procedural_mesh.h"
#include "engine/render/renderer.h"
#include "engine/scene.h"

namespace {

struct Setup {
  engine::Mesh* mesh[2] = {nullptr, nullptr};  // a cube (12 triangles), a bubble (168 triangles)
  engine::Material* material = nullptr;
  engine::RenderTexture* target = nullptr;
  std::vector<engine::Matrix4x4> matrices;
  bool ok = false;
};

Setup& Get() {
  static Setup s = [] {
    Setup s;
    engine::Content::SetRoots({FAB_DEFAULT_CONTENT_DIR});
    if (!engine::Renderer::Init(engine::RenderBackendKind::GLHeadless)) return s;
    engine::SceneManager::CreateScene("Bench");
    auto* cam = engine::Node::Create("cam")->AddComponent<engine::Camera>();
    cam->node()->SetPosition({0, 20, -60});
    cam->node()->SetRotation(engine::Euler(15, 0, 0));
    s.target = engine::NewAsset<engine::RenderTexture>(640, 360, 24);
    cam->targetTexture = s.target;
    s.mesh[0] = engine::NewAsset<engine::Mesh>("cube");
    engine::ProceduralMesh::Box(*s.mesh[0], {1, 1, 1});
    s.mesh[1] = engine::NewAsset<engine::Mesh>("bubble");
    engine::ProceduralMesh::Sphere(*s.mesh[1], 0.5f, 12, 8);
    s.material = engine::Content::Load<engine::Material>("materials/bubble");
    for (int i = 0; i < 100000; ++i) {
      engine::Vector3 p(static_cast<float>(i % 400) * 0.25f - 50, static_cast<float>((i / 400) % 25) * 0.5f,
                        static_cast<float>(i / 10000) * 2.0f);
      s.matrices.push_back(engine::TRS(p, engine::QUATERNION_IDENTITY, engine::Vector3(0.2f)));
    }
    s.ok = true;
    return s;
  }();
  return s;
}

// Waits for the GPU so the time counts the drawing, not only the submission.
void Finish(Setup& s) { benchmark::DoNotOptimize(engine::Graphics::ReadPixels(s.target, {0, 0, 1, 1})); }

// The whole target after the last frame, per mesh argument, as the batched run left it.
std::map<int64_t, std::vector<engine::Color32>>& BatchedImages() {
  static std::map<int64_t, std::vector<engine::Color32>> images;
  return images;
}
// Single transparent draws are sorted back to front one by one, batches as wholes: blending order may
// differ in a few pixels, not in the picture.
bool SameImage(const std::vector<engine::Color32>& a, const std::vector<engine::Color32>& b) {
  if (a.size() != b.size() || a.empty()) return false;
  double total = 0;
  for (size_t i = 0; i < a.size(); ++i)
    total += std::abs(a[i].r - b[i].r) + std::abs(a[i].g - b[i].g) + std::abs(a[i].b - b[i].b);
  const double mean = total / (3.0 * static_cast<double>(a.size()));
  return mean < 1.0;
}
std::vector<engine::Color32> Image(Setup& s) {
  return engine::Graphics::ReadPixels(s.target, {0, 0, s.target->width(), s.target->height()});
}

void BM_Instanced100kIn500Batches(benchmark::State& state) {
  Setup& s = Get();
  if (!s.ok) {
    state.SkipWithError("no EGL OpenGL here");
    return;
  }
  const int batches = static_cast<int>(s.matrices.size()) / engine::Graphics::MAX_INSTANCES;
  for (auto _ : state) {
    for (int b = 0; b < batches; ++b)
      engine::Graphics::DrawMeshInstanced(s.mesh[state.range(0)], 0, s.material, s.matrices.data() + b * 500,
                                          500);
    engine::Renderer::RenderFrame();
    Finish(s);
  }
  BatchedImages()[state.range(0)] = Image(s);
  state.counters["batch"] =
      benchmark::Counter(static_cast<double>(batches),
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["matrix"] =
      benchmark::Counter(static_cast<double>(s.matrices.size()),
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Instanced100kIn500Batches)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Baseline: the same 100,000 matrices as single draws (one draw call each).
void BM_Single100kDraws(benchmark::State& state) {
  Setup& s = Get();
  if (!s.ok) {
    state.SkipWithError("no EGL OpenGL here");
    return;
  }
  for (auto _ : state) {
    for (const engine::Matrix4x4& m : s.matrices)
      engine::Graphics::DrawMesh(s.mesh[state.range(0)], m, s.material, 0);
    engine::Renderer::RenderFrame();
    Finish(s);
  }
  auto batched = BatchedImages().find(state.range(0));
  if (batched == BatchedImages().end() || !SameImage(batched->second, Image(s))) {
    state.SkipWithError("single draws left another image than the batches");
    return;
  }
  state.counters["matrix"] =
      benchmark::Counter(static_cast<double>(s.matrices.size()),
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Single100kDraws)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);
FAB_BENCH_COMPARE("BM_Instanced100kIn500Batches/0/min_time:2.000", "BM_Single100kDraws/0/min_time:2.000");
FAB_BENCH_COMPARE("BM_Instanced100kIn500Batches/1/min_time:2.000", "BM_Single100kDraws/1/min_time:2.000");

}  // namespace
