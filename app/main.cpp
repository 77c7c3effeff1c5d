// The `fabrikon` executable: parses the command line, picks the VR runtime, loads content and runs frames.
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/launch.h"
#include "app/options.h"
#include "engine/audio/audio.h"
#include "engine/content.h"
#include "engine/engine.h"
#include "engine/files.h"
#include "engine/keyboard_layout.h"
#include "engine/log.h"
#include "engine/random.h"
#include "engine/render/camera.h"
#include "engine/render/renderer.h"
#include "engine/render/screenshot.h"
#include "engine/render/window.h"
#include "engine/routine.h"
#include "engine/scene.h"
#include "engine/time.h"
#include "engine/xr/desktop_runtime.h"
#include "engine/xr/openxr_runtime.h"
#include "engine/xr/scripted_runtime.h"
#include "engine/xr/xr_script.h"
#include "game/edit_export.h"
#include "vrui/velour.h"

namespace {

// The shipped demo (the whole loop: menu, slot 0, a factory, leaving and loading again), played headless
// when no script is given. It runs in a folder of its own under the data folder, so that it never loads
// or overwrites the player's slots, and starts a new game there each time. Without the file the short
// built-in hand wave plays instead.
engine::XrScript LoadDemo(const std::filesystem::path& content_dir, std::filesystem::path* demo_dir) {
  try {
    engine::XrScript demo = engine::XrScript::LoadFile(content_dir / "scripts" / "demo.json");
    const std::filesystem::path dir = engine::Files::DataDir() / "demo";
    std::filesystem::create_directories(dir);
    std::error_code ec;
    for (const char* f : {"f0.save", "f0.save.prev", "f0.save.bak"}) std::filesystem::remove(dir / f, ec);
    engine::Files::SetDataDirOverride(dir);
    *demo_dir = dir;
    engine::Log::Info("demo: playing {}", demo.source());
    return demo;
  } catch (const std::exception& e) {
    engine::Log::Warning("demo: {}; playing the built-in hand wave", e.what());
    return engine::XrScript::Demo();
  }
}

// Where the demo's screenshots and save went.
void ReportDemo(const engine::XrScript& demo, const std::filesystem::path& dir) {
  std::string shots;
  for (const auto& c : demo.commands()) {
    if (c.name != "screenshot" || !c.args || !c.args->contains("file")) continue;
    const std::string file = (*c.args)["file"].get<std::string>();
    if (std::filesystem::exists(dir / file)) shots += (shots.empty() ? "" : ", ") + file;
  }
  std::printf("demo: screenshots in %s: %s\n", dir.c_str(), shots.empty() ? "none yet" : shots.c_str());
  const std::filesystem::path save = dir / "f0.save";
  if (std::filesystem::exists(save))
    std::printf("demo: the game saved to %s\n", save.c_str());
  else
    std::printf("demo: no save yet (the game saves once a slot is played)\n");
}

}  // namespace

int main(int argc, char** argv) {
  fab::AppOptions opt;
  std::string error;
  if (!fab::ParseOptions(argc, argv, opt, error)) {
    std::fprintf(stderr, "fabrikon: %s\nTry 'fabrikon --help'.\n", error.c_str());
    return 2;
  }
  const std::filesystem::path content_dir = fab::FindContentDir();
  if (opt.help) {
    std::fputs(fab::UsageText(fab::SceneNames(content_dir)).c_str(), stdout);
    return 0;
  }
  // Every path and name is checked before anything starts; from here on they are absolute.
  try {
    const fab::LaunchPlan plan =
        fab::PlanLaunch(opt, content_dir, std::filesystem::current_path(), fab::ProcessEnvironment);
    opt.data_dir = plan.dataDir.string();
    opt.script = plan.script.string();
    opt.screenshot = plan.screenshot.string();
    opt.scene = plan.scene;
  } catch (const fab::LaunchError& e) {
    std::fprintf(stderr, "fabrikon: %s\n", e.what());
    return e.exitCode;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fabrikon: %s\n", e.what());
    return 2;
  }

  engine::Files::SetDataDirOverride(opt.data_dir);
  engine::Content::SetRoots({content_dir});
  if (!opt.export_edits.empty()) {
    const fab::ExportResult r =
        fab::ExportEdits(std::filesystem::absolute(opt.export_edits));
    for (const auto& f : r.files) std::printf("%s\n", f.c_str());
    if (!r.ok) std::fprintf(stderr, "fabrikon: --export-edits: %s\n", r.error.c_str());
    return r.ok ? 0 : 1;
  }
  engine::Random::InitState(opt.seed);
  if (!opt.keyboard_layout.empty()) {
    // An unknown name logs its own line and falls back.
    engine::KeyboardLayout::Select(opt.keyboard_layout);
    engine::Log::Info("keyboard layout: {}", engine::KeyboardLayout::Current().name());
  }

  std::string mode = opt.vr;
  if (mode.empty()) {
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    mode = (display && *display) || (wayland && *wayland) ? "desktop" : "headless";
    if (mode == "headless") engine::Log::Info("no display found: running headless");
    // Only a configured runtime is tried: without one the loader would print errors on every start.
    if (mode == "desktop" && engine::OpenXrRuntime::RuntimeConfigured()) mode = "openxr";
  }
  // GL and the window go down before static destruction, on every way out: the backend's destructor needs the
  // window, and a context left to exit loses driver memory.
  struct RendererShutdown {
    ~RendererShutdown() {
      engine::Xr::SetRuntime(nullptr);  // a headset session's images live in the window's context
      engine::Renderer::Shutdown();
      engine::Window::Close();
    }
  } renderer_shutdown;
  // Scenes and assets go first, on every way out, while the renderer they call into still runs.
  engine::ScopedEngine engine_scope;
  // A window for desktop mode and for the headset (which shares its GL context); headless draws
  // off-screen, or only records when there is no GL at all (Init logs the reason).
  if (!((mode == "desktop" || mode == "openxr") &&
        engine::Renderer::Init(engine::RenderBackendKind::GLWindow)) &&
      !engine::Renderer::Init(engine::RenderBackendKind::GLHeadless))
    engine::Renderer::Init(engine::RenderBackendKind::Recording);
  // The VR runtime: simulated Touch controllers in the window, else the scripted one (the script file, or
  // the demo when headless).
  std::optional<engine::XrScript> script;
  std::filesystem::path demo_dir;  // set while the shipped demo plays
  try {
    if (!opt.script.empty()) script = engine::XrScript::LoadFile(opt.script);
  } catch (const std::exception& e) {
    if (auto* se = dynamic_cast<const engine::XrScriptError*>(&e))
      engine::Log::Error("{} [{}]", e.what(), engine::XrScriptErrorCodeName(se->code()));
    else
      engine::Log::Error("{}", e.what());
    return 1;
  }
  // A headset when the runtime has one (Start logs why not), else the window, else headless.
  std::unique_ptr<engine::OpenXrRuntime> headset;
  if (mode == "openxr") {
    headset = std::make_unique<engine::OpenXrRuntime>();
    if (!headset->Start()) {
      headset.reset();
      mode = "desktop";
    }
  }
  if (mode == "desktop" && !engine::Window::IsOpen()) {
    engine::Log::Warning("no window could be opened: running headless");
    mode = "headless";
  }
  if (headset) {
    if (script) engine::Log::Warning("--script is ignored with a headset");
    script.reset();
    engine::Xr::SetRuntime(std::move(headset));
  } else if (mode == "desktop" && !script) {
    engine::Xr::SetRuntime(std::make_unique<engine::DesktopRuntime>());
  } else {
    auto scripted = std::make_unique<engine::ScriptedRuntime>();
    if (script)
      scripted->SetScript(std::move(*script));
    else if (mode == "headless")
      scripted->SetScript(LoadDemo(content_dir, &demo_dir));
    engine::Xr::SetRuntime(std::move(scripted));
  }

  // Headless runs stay silent unless FABRIKON_AUDIO asks for a backend; one log line names the one in use.
  auto audio = mode == "headless" ? engine::AudioBackendKind::Null : engine::AudioBackendKind::Auto;
  if (const char* env = std::getenv("FABRIKON_AUDIO"); env && *env) {
    const std::string want = env;
    if (want == "openal") {
      audio = engine::AudioBackendKind::OpenAL;
    } else if (want == "null") {
      audio = engine::AudioBackendKind::Null;
    } else if (want == "auto") {
      audio = engine::AudioBackendKind::Auto;
    } else {
      engine::Log::Warning("FABRIKON_AUDIO='{}' is not openal, null or auto: ignored", want);
    }
  }
  engine::Audio::Init(audio);

  engine::Engine::SetFixedStep(opt.dt);
  try {
    engine::Content::LoadBuildList();
    engine::SceneManager::LoadSceneNow(opt.scene);
    // The camera rig and both hands exist from the first frame.
    VelourUI::Velour::GetControllers();
    if (auto failure = engine::Engine::TakeStartFailure()) throw *failure;
  } catch (const engine::ContentError& e) {
    engine::Log::Error("{} [{}]", e.what(), engine::ContentErrorCodeName(e.code()));
    return 1;
  } catch (const std::exception& e) {
    engine::Log::Error("{}", e.what());
    return 1;
  }

  // A script runs until it quits or ends, a window until it is closed; --frames caps both.
  engine::ScriptedRuntime* scripted = engine::Xr::Scripted();
  const bool until_script_ends = scripted && scripted->script() && opt.frames == 0;
  int frames = opt.frames > 0 ? opt.frames : (until_script_ends || mode != "headless" ? INT_MAX : 600);
  // A headless script also stops a second after its last key or command, should its clock stall.
  if (until_script_ends && mode == "headless")
    frames =
        static_cast<int>(std::min<double>(INT_MAX, std::ceil((scripted->script()->EndTime() + 1) / opt.dt)));
  // The screenshot is taken inside the last frame, after its draws are queued and before they are
  // rendered and dropped (a camera rendered after the frame would miss them); a run that ends early
  // takes it after the loop.
  bool shot_taken = false;
  std::string shot_error;
  auto take_screenshot = [&] {
    if (shot_taken) return;
    shot_taken = true;
    try {
      engine::Camera* camera = engine::Camera::main();
      if (!camera) throw std::runtime_error("the scene has no enabled camera");
      engine::Screenshot::Capture(camera, opt.screenshot);
    } catch (const std::exception& e) {
      shot_error = e.what();
    }
  };
  int shot_hook = 0;
  int ran = 0;
  engine::Renderer::ResetStats();
  const double loop_start = engine::Time::realtimeSinceStartup();
  // Nobody sees a headless frame, and software GL spends most of a scripted run drawing them: draw one
  // frame in VIEW_DRAW_EVERY, so a draw fault still shows, and the last. Screenshots draw their own
  // picture; --stats measures every frame drawn.
  constexpr int VIEW_DRAW_EVERY = 16;
  const bool thin_views = mode == "headless" && !opt.stats;
  // Headless frames advance by the fixed step, so that is the clock real-time waits follow too.
  struct RealClockReset {
    ~RealClockReset() { engine::Routines::SetRealClock(nullptr); }
  } real_clock_reset;
  if (mode == "headless") engine::Routines::SetRealClock([] { return engine::Time::unscaledTime; });
  for (; ran < frames && !engine::Engine::quitRequested() && !engine::Window::ShouldClose(); ++ran) {
    if (thin_views) engine::Renderer::SetViewDrawing(ran % VIEW_DRAW_EVERY == 0 || ran == frames - 1);
    if (!opt.screenshot.empty() && ran == frames - 1)
      shot_hook = engine::Engine::onBeforeRender().Add(take_screenshot);
    engine::Engine::RunFrame();
    if (auto failure = engine::Engine::TakeStartFailure()) {
      engine::Log::Error("{} [{}]", failure->what(), engine::ContentErrorCodeName(failure->code()));
      return 1;
    }
    if (until_script_ends && scripted->ScriptFinished()) {
      ++ran;
      break;
    }
  }
  if (shot_hook) engine::Engine::onBeforeRender().Remove(shot_hook);
  if (opt.stats) {
    const auto& st = engine::Renderer::stats();
    const double per = st.frames ? 1.0 / static_cast<double>(st.frames) : 0.0;
    engine::Log::Info(
        "render stats: {} frames, {:.2f} ms a frame, {} draw calls ({:.1f} a frame), {} instances ({:.1f} a "
        "frame), {} triangles ({:.0f} a frame), {} cameras rendered ({:.1f} a frame)",
        st.frames, ran ? (engine::Time::realtimeSinceStartup() - loop_start) * 1000.0 / ran : 0.0,
        st.drawCalls, st.drawCalls * per, st.instances, st.instances * per, st.triangles, st.triangles * per,
        st.camerasRendered, st.camerasRendered * per);
  }
  if (!opt.screenshot.empty()) {
    take_screenshot();
    if (!shot_error.empty()) {
      engine::Log::Error("screenshot {}: {}", opt.screenshot, shot_error);
      return 1;
    }
    engine::Log::Info("wrote screenshot {}", opt.screenshot);
  }
  engine::Engine::ApplicationQuit();

  if (!demo_dir.empty() && scripted && scripted->script()) ReportDemo(*scripted->script(), demo_dir);
  size_t nodes = 0;
  for (auto* s : engine::SceneManager::LoadedScenes())
    for (auto* r : s->GetRootNodes()) r->ForEachInHierarchy([&](engine::Node*) { ++nodes; });
  std::printf("fabrikon: %s, scene '%s', %d frames, %.3f s game time, %zu nodes, %zu components\n", mode.c_str(),
              engine::SceneManager::GetActiveScene()->name().c_str(), ran, engine::Time::time, nodes,
              engine::Engine::LiveComponentCount());
  const int failed = scripted ? scripted->FailedCommands() : 0;
  if (failed) engine::Log::Error("{} script command(s) failed", failed);
  engine::Engine::Reset();
  engine::Audio::Shutdown();
  return failed ? 1 : 0;
}
