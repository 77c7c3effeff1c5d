// The toolkit's debug lines and console under load, whole frames on headless GL (the recording backend
// when there is no GL; draw counts always come from a recording pass first).
//  - 10,000 DrawLine calls a frame, drawn as one dynamic mesh, against a line node (and a draw) per line.
//  - 10,000 log lines a frame into a 30-line console that reuses its line nodes and lays out only the
//    lines it shows, against a console that makes a line node per log line and destroys the oldest.
// A frame with the same lines as the last builds no mesh; the summary reports the builds counted over
// such frames.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <deque>
#include <memory>
#include <vector>

#include "bench_stats.h"
#include "bench_compare.h"
#include "engine/content.h"
#include "engine/engine.h"
#include "engine/log.h"
#include "engine/render/camera.h"
#include "engine/render/mesh.h"
#include "engine/render/recording.h"
#include "engine/render/renderer.h"
#include "engine/render/texture.h"
#include "engine/scene.h"
#include "engine/ui/rect_transform.h"
#include "engine/ui/text.h"
#include "engine/xr/scripted_runtime.h"
#include "engine/xr/xr_runtime.h"
#include "vrui/console_viewer.h"
#include "vrui/controller.h"
#include "vrui/velour.h"

namespace {

using engine::Vector3;
using VelourUI::Velour;

constexpr int LINES = 10000;
constexpr int LOG_LINES = 10000;

std::vector<double> steady_ms, empty_ms, lines_ms, naive_lines_ms, console_ms, naive_console_ms;
int shipped_draws = -1, naive_draws = -1;
uint64_t steady_builds = 0;
bool gl = false;

// A 100 x 100 grid of short lines 2 m ahead of the head, all in view.
void DrawLines() {
  for (int i = 0; i < LINES; ++i) {
    const float x = -1 + static_cast<float>(i % 100) * 0.02f, y = 0.5f + static_cast<float>(i / 100) * 0.02f;
    Velour::DrawLine(Vector3(x, y, 2), Vector3(x + 0.015f, y + 0.01f, 2.3f), engine::Color(1, 0.5f, 0.2f, 1));
  }
}

void MakeLines() {
  for (int i = 0; i < LINES; ++i) {
    const float x = -1 + static_cast<float>(i % 100) * 0.02f, y = 0.5f + static_cast<float>(i / 100) * 0.02f;
    Velour::MakeLine(Vector3(x, y, 2), Vector3(x + 0.015f, y + 0.01f, 2.3f));
  }
}

// A fresh scene with the facade's rig (its head camera renders into a texture) and a console panel.
VelourUI::ConsoleViewer* Scene() {
  engine::Engine::Reset();
  engine::Content::SetRoots({FAB_DEFAULT_CONTENT_DIR});
  engine::Engine::SetFixedStep(1.0 / 72.0);
  engine::SceneManager::CreateScene("Bench");
  engine::Xr::SetRuntime(std::make_unique<engine::ScriptedRuntime>());
  engine::Xr::Scripted()->SetHeadPose(engine::XrPose{Vector3(0, 1.5f, 0), engine::QUATERNION_IDENTITY});
  Velour::GetControllers();
  if (engine::Node* head = Velour::GetHeadTransform())
    if (auto* cam = head->GetComponent<engine::Camera>())
      cam->targetTexture = engine::NewAsset<engine::RenderTexture>(640, 360, 24);
  engine::Node* panel = engine::Instantiate(engine::Content::Load<engine::Template>("VelourUI/Console"));
  panel->SetPosition(Vector3(0, 1.5f, 1.5f));
  panel->SetLocalScale(Vector3(0.001f));
  // 30 lines high.
  auto* view = panel->Find("Viewport")->GetComponent<engine::RectTransform>();
  const float h = panel->Find("Item Prefab")->GetComponent<engine::RectTransform>()->rect().height;
  view->sizeDelta.y += 30 * h - view->rect().height;
  engine::Engine::RunFrames(2);
  return panel->GetComponent<VelourUI::ConsoleViewer>();
}

bool UseRenderer(engine::RenderBackendKind kind) {
  engine::Renderer::Shutdown();
  return engine::Renderer::Init(kind);
}

int DrawsOfOneFrame(void (*draw)()) {
  draw();
  engine::RenderRecording::Clear();
  engine::Engine::RunFrame();
  return static_cast<int>(engine::RenderRecording::draws().size());
}

struct Setup {
  Setup() {
    engine::Log::SetStderrEnabled(false);
    // Draw counts: lines alone (the empty frame's draws taken off).
    UseRenderer(engine::RenderBackendKind::Recording);
    Scene();
    const int empty = DrawsOfOneFrame([] {});
    shipped_draws = DrawsOfOneFrame(DrawLines) - empty;
    DrawsOfOneFrame([] {});
    VelourUI::Controller::onLateUpdateAllControllers = MakeLines;
    naive_draws = DrawsOfOneFrame([] {}) - empty;
    VelourUI::Controller::onLateUpdateAllControllers = nullptr;
    gl = UseRenderer(engine::RenderBackendKind::GLHeadless);
    if (!gl) UseRenderer(engine::RenderBackendKind::Recording);
  }
};

void Prepare() { static Setup once; }

double Ms(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void RunTimed(benchmark::State& state, void (*before)(), std::vector<double>& out) {
  Scene();
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    before();
    engine::Engine::RunFrame();
    const double ms = Ms(std::chrono::steady_clock::now() - t0);
    out.push_back(ms);
    state.SetIterationTime(ms / 1000);
  }
}

void BM_Lines(benchmark::State& state) {
  Prepare();
  RunTimed(state, DrawLines, lines_ms);
  // The same lines again and again: no mesh is built after the first of these frames.
  DrawLines();
  engine::Engine::RunFrame();
  const uint64_t before = Velour::LineMeshBuilds();
  for (int i = 0; i < 10; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    DrawLines();
    engine::Engine::RunFrame();
    steady_ms.push_back(Ms(std::chrono::steady_clock::now() - t0));
  }
  steady_builds = Velour::LineMeshBuilds() - before;
}

// Line nodes made after the dispatch cleared the drawings, as a handler makes them, so that they are drawn.
void BM_LinesNaive(benchmark::State& state) {
  Prepare();
  VelourUI::Controller::onLateUpdateAllControllers = MakeLines;
  RunTimed(state, [] {}, naive_lines_ms);
  VelourUI::Controller::onLateUpdateAllControllers = nullptr;
}

// The same frame without lines, for reference.
void BM_EmptyFrame(benchmark::State& state) {
  Prepare();
  RunTimed(state, [] {}, empty_ms);
}

void LogBurst() {
  for (int i = 0; i < LOG_LINES; ++i) engine::Log::Info("conveyor {} moved {} items", i, i % 7);
}

void BM_Console(benchmark::State& state) {
  Prepare();
  RunTimed(state, LogBurst, console_ms);
}

// A line node per log line, the oldest destroyed once 30 are shown; every shown line laid out each time.
class NaiveConsole {
 public:
  explicit NaiveConsole(engine::Node* panel)
      : viewport_(panel->Find("Viewport")), prefab_(panel->Find("Item Prefab")) {}
  void Add(std::string_view text) {
    engine::Node* line = engine::Instantiate(prefab_, viewport_);
    line->Find("Text")->GetComponent<engine::Text>()->SetText(std::string(text));
    line->SetActive(true);
    lines_.push_back(line);
    while (lines_.size() > 30) {
      engine::Destroy(lines_.front());
      lines_.pop_front();
    }
    const float h = prefab_->GetComponent<engine::RectTransform>()->rect().height;
    float top = h * static_cast<float>(lines_.size());
    for (engine::Node* n : lines_) {
      auto* rt = n->GetComponent<engine::RectTransform>();
      rt->SetOffsetMin(engine::Vector2(0, top - h));
      rt->SetOffsetMax(engine::Vector2(0, top));
      top -= h;
    }
  }

 private:
  engine::Node* viewport_;
  engine::Node* prefab_;
  std::deque<engine::Node*> lines_;
};

NaiveConsole* naive_console = nullptr;

void BM_ConsoleNaive(benchmark::State& state) {
  Prepare();
  VelourUI::ConsoleViewer* shipped = Scene();
  NaiveConsole naive(shipped->node());
  // Only the naive console listens.
  engine::Destroy(shipped);
  engine::Engine::RunFrame();
  naive_console = &naive;
  const int id = engine::Log::AddListener([](engine::LogLevel, std::string_view line) {
    if (naive_console) naive_console->Add(line);
  });
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    LogBurst();
    engine::Engine::RunFrame();
    const double ms = Ms(std::chrono::steady_clock::now() - t0);
    naive_console_ms.push_back(ms);
    state.SetIterationTime(ms / 1000);
  }
  engine::Log::RemoveListener(id);
  naive_console = nullptr;
}

BENCHMARK(BM_Lines)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(60);
BENCHMARK(BM_LinesNaive)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);
BENCHMARK(BM_EmptyFrame)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(60);
BENCHMARK(BM_Console)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(40);
BENCHMARK(BM_ConsoleNaive)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
FAB_BENCH_COMPARE("BM_Lines/iterations:60/manual_time", "BM_LinesNaive/iterations:10/manual_time");
FAB_BENCH_COMPARE("BM_Console/iterations:40/manual_time", "BM_ConsoleNaive/iterations:5/manual_time");

using fabbench::Median;

const bool kSummary = fabbench::AddSummary([] {
  const double l = Median(lines_ms), nl = Median(naive_lines_ms), c = Median(console_ms),
               nc = Median(naive_console_ms);
  std::printf("toolkit renderer=%s empty_frame_ms=%.3f steady_lines_ms=%.3f naive_draws=%d steady_frame_mesh_builds=%llu\n",
              gl ? "gl-headless" : "recording", Median(empty_ms), Median(steady_ms), naive_draws,
              static_cast<unsigned long long>(steady_builds));
  std::printf(
      "toolkit lines=%d lines_ms=%.3f naive_lines_ms=%.3f draws=%d console_ms=%.3f naive_console_ms=%.3f "
      "lines_ratio=%.1f console_ratio=%.1f\n",
      LINES, l, nl, shipped_draws, c, nc, l > 0 ? nl / l : 0.0, c > 0 ? nc / c : 0.0);
  // GPU meshes freed at exit would call into a driver that may be unloaded by then.
  engine::Engine::Reset();
  engine::Renderer::Shutdown();
});

}  // namespace
