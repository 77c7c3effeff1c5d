// Frames of the headset backend against the test runtime (wait off, eyes of 1440 x 1584, an empty scene
// with the camera rig), in the GLFW window's context (run under xvfb-run). Shipped: each eye camera renders
// straight into the acquired swapchain image. Baseline: each eye into an engine RenderTexture, then
// Graphics::CopyTexture into the image. The last line sums both up with the medians per frame.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench_stats.h"
#include "bench_compare.h"
#include "engine/content.h"
#include "engine/engine.h"
#include "engine/render/graphics.h"
#include "engine/render/renderer.h"
#include "engine/render/texture.h"
#include "engine/render/window.h"
#include "engine/scene.h"
#include "engine/xr/camera_rig.h"
#include "engine/xr/openxr_runtime.h"

namespace {

constexpr int EYE_W = 1440, EYE_H = 1584;
constexpr int FRAMES = 240;

// The straightforward path: the eyes render into textures of the engine, copied into the images after
// the frame is drawn.
class CopyingRuntime final : public engine::XrRuntime {
 public:
  explicit CopyingRuntime(std::unique_ptr<engine::OpenXrRuntime> inner) : inner_(std::move(inner)) {
    for (auto& e : eyes_) e = std::make_unique<engine::RenderTexture>(EYE_W, EYE_H, 24);
  }
  std::string Name() const override { return "openxr (copying)"; }
  bool HasFrameClock() const override { return true; }
  double BeginFrame() override { return inner_->BeginFrame(); }
  void SyncFrame() override { inner_->SyncFrame(); }
  void EndFrame() override {
    for (int i = 0; i < 2; ++i)
      if (engine::RenderTexture* image = inner_->ViewTarget(i))
        engine::Graphics::CopyTexture(eyes_[i].get(), {0, 0, EYE_W, EYE_H}, image, 0, 0);
    inner_->EndFrame();
  }
  bool WantsQuit() const override { return inner_->WantsQuit(); }
  bool HeadPose(engine::XrPose& out) const override { return inner_->HeadPose(out); }
  int ViewCount() const override { return inner_->ViewCount(); }
  engine::XrView View(int i) const override { return inner_->View(i); }
  engine::RenderTexture* ViewTarget(int i) override {
    return inner_->ViewTarget(i) && i >= 0 && i < 2 ? eyes_[i].get() : nullptr;
  }
  bool HandPose(int hand, engine::XrPose& out) const override { return inner_->HandPose(hand, out); }
  engine::XrHandInput HandInput(int hand) const override { return inner_->HandInput(hand); }
  void SubmitHaptics(int hand, std::span<const uint8_t> s) override { inner_->SubmitHaptics(hand, s); }
  bool PlayAreaSize(engine::Vector2& out) const override { return inner_->PlayAreaSize(out); }

 private:
  std::unique_ptr<engine::OpenXrRuntime> inner_;
  std::unique_ptr<engine::RenderTexture> eyes_[2];
};

// Window, scene and rig for one benchmark; TearDown takes them down again before static destruction.
bool Setup(std::string& why) {
  setenv("XR_RUNTIME_JSON", FAB_TEST_XR_MANIFEST, 0);
  const auto config = std::filesystem::temp_directory_path() / "fabrikon-bench-openxr.json";
  std::ofstream(config) << R"({"wait": false, "read_images": false, "eye": [)" << EYE_W << ", " << EYE_H
                        << "]}";
  setenv("FAB_TEST_XR_CONFIG", config.c_str(), 1);
  engine::Content::SetRoots({FAB_DEFAULT_CONTENT_DIR});
  if (!engine::Renderer::Init(engine::RenderBackendKind::GLWindow)) {
    why = "no GL window (run under xvfb-run)";
    return false;
  }
  engine::SceneManager::CreateScene("Bench");
  engine::Instantiate(engine::Content::Load<engine::Template>("CameraRigs/CameraRig"));
  return true;
}

void TearDown() {
  engine::Engine::Reset();
  engine::Renderer::Shutdown();
  engine::Window::Close();
}

std::unique_ptr<engine::OpenXrRuntime> StartHeadset(std::string& why) {
  auto rt = std::make_unique<engine::OpenXrRuntime>();
  if (!rt->Start()) {
    why = rt->failure();
    return nullptr;
  }
  return rt;
}

// Waits for the GPU so a frame's time counts its drawing.
void Finish() { benchmark::DoNotOptimize(engine::Graphics::ReadPixels(nullptr, {0, 0, 1, 1})); }

std::vector<double> g_samples[2];  // microseconds per frame: shipped, baseline

void RunFrames(benchmark::State& state, bool copying) {
  std::string why;
  if (!Setup(why)) {
    state.SkipWithError(why.c_str());
    return;
  }
  auto headset = StartHeadset(why);
  if (!headset) {
    TearDown();
    state.SkipWithError(why.c_str());
    return;
  }
  if (copying)
    engine::Xr::SetRuntime(std::make_unique<CopyingRuntime>(std::move(headset)));
  else
    engine::Xr::SetRuntime(std::move(headset));
  // Into focus, shaders compiled, images allocated.
  for (int i = 0; i < 10; ++i) engine::Engine::RunFrame();
  Finish();
  auto& samples = g_samples[copying ? 1 : 0];
  samples.clear();
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    engine::Engine::RunFrame();
    Finish();
    samples.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  TearDown();
}

void BM_OpenXrFrameIntoSwapchain(benchmark::State& state) { RunFrames(state, false); }
void BM_OpenXrFrameCopiedIntoSwapchain(benchmark::State& state) { RunFrames(state, true); }
BENCHMARK(BM_OpenXrFrameIntoSwapchain)->Iterations(FRAMES)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenXrFrameCopiedIntoSwapchain)->Iterations(FRAMES)->Unit(benchmark::kMicrosecond);
FAB_BENCH_COMPARE("BM_OpenXrFrameCopiedIntoSwapchain/iterations:240",
                  "BM_OpenXrFrameIntoSwapchain/iterations:240");

using fabbench::Median;

// Printed after the shared main has reported everything, so that it is the program's last line.
struct Summary {
  ~Summary() {
    if (g_samples[0].empty() || g_samples[1].empty()) return;
    const double shipped = Median(g_samples[0]), baseline = Median(g_samples[1]);
    std::printf("openxr frames=%zu eye=%dx%d shipped_us=%.0f baseline_us=%.0f ratio=%.2f\n",
                g_samples[0].size(), EYE_W, EYE_H, shipped, baseline, shipped > 0 ? baseline / shipped : 0.0);
    std::fflush(stdout);
  }
} g_summary;

}  // namespace
