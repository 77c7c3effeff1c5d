// The `fabrikon` executable: parses the command line, picks the VR runtime, loads content and runs frames.
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "app/options.h"
#include "engine/audio/audio.h"
#include "engine/content.h"
#include "engine/engine.h"
#include "engine/files.h"
#include "engine/log.h"
#include "engine/random.h"
#include "engine/render/camera.h"
#include "engine/render/renderer.h"
#include "engine/render/screenshot.h"
#include "engine/render/window.h"
#include "engine/scene.h"
#include "engine/time.h"
#include "engine/xr/desktop_runtime.h"
#include "engine/xr/scripted_runtime.h"
#include "engine/xr/xr_script.h"
#include "vrui/velour.h"

namespace {

std::filesystem::path FindContentDir() {
  if (const char* env = std::getenv("FABRIKON_CONTENT_DIR"); env && *env) return env;
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    for (auto dir = exe.parent_path(); !dir.empty() && dir != dir.root_path(); dir = dir.parent_path())
      if (std::filesystem::is_directory(dir / "content" / "scenes")) return dir / "content";
  }
  return FAB_DEFAULT_CONTENT_DIR;
}

}  // namespace

int main(int argc, char** argv) {
  fab::AppOptions opt;
  std::string error;
  if (!fab::ParseOptions(argc, argv, opt, error)) {
    std::fprintf(stderr, "fabrikon: %s\nTry 'fabrikon --help'.\n", error.c_str());
    return 2;
  }
  if (opt.help) {
    std::fputs(fab::UsageText().c_str(), stdout);
    return 0;
  }

  if (!opt.data_dir.empty()) engine::Files::SetDataDirOverride(opt.data_dir);
  engine::Content::SetRoots({FindContentDir()});
  engine::Random::InitState(opt.seed);

  std::string mode = opt.vr;
  if (mode.empty()) {
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    mode = (display && *display) || (wayland && *wayland) ? "desktop" : "headless";
    if (mode == "headless") engine::Log::Info("no display found: running headless");
  }
  if (mode == "openxr") {
    engine::Log::Warning("VR mode 'openxr' is not available in this build yet: trying the desktop window");
    mode = "desktop";
  }
  // GL and the window go down before static destruction, on every way out: the backend's destructor needs the
  // window, and a context left to exit loses driver memory.
  struct RendererShutdown {
    ~RendererShutdown() {
      engine::Renderer::Shutdown();
      engine::Window::Close();
    }
  } renderer_shutdown;
  // Scenes and assets go first, on every way out, while the renderer they call into still runs.
  engine::ScopedEngine engine_scope;
  // A window for desktop mode; headless draws off-screen, or only records when there is no GL at all
  // (Init logs the reason).
  if (!(mode == "desktop" && engine::Renderer::Init(engine::RenderBackendKind::GLWindow)) &&
      !engine::Renderer::Init(engine::RenderBackendKind::GLHeadless))
    engine::Renderer::Init(engine::RenderBackendKind::Recording);
  // The VR runtime: simulated Touch controllers in the window, else the scripted one (the script file, or
  // the demo when headless).
  std::optional<engine::XrScript> script;
  try {
    if (!opt.script.empty()) script = engine::XrScript::LoadFile(opt.script);
  } catch (const std::exception& e) {
    if (auto* se = dynamic_cast<const engine::XrScriptError*>(&e))
      engine::Log::Error("{} [{}]", e.what(), engine::XrScriptErrorCodeName(se->code()));
    else
      engine::Log::Error("{}", e.what());
    return 1;
  }
  if (mode == "desktop" && !engine::Window::IsOpen()) {
    engine::Log::Warning("no window could be opened: running headless");
    mode = "headless";
  }
  if (mode == "desktop" && !script) {
    engine::Xr::SetRuntime(std::make_unique<engine::DesktopRuntime>());
  } else {
    auto scripted = std::make_unique<engine::ScriptedRuntime>();
    if (script || mode == "headless") scripted->SetScript(script ? std::move(*script) : engine::XrScript::Demo());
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
    const auto& names = engine::SceneManager::BuildList();
    std::string scene = opt.scene.empty() ? (names.empty() ? std::string() : names.front()) : opt.scene;
    if (scene.empty()) throw engine::ContentError("scenes/build.json lists no scenes");
    engine::SceneManager::LoadSceneNow(scene);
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
  int frames = opt.frames > 0 ? opt.frames : (until_script_ends || mode == "desktop" ? INT_MAX : 600);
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
  for (; ran < frames && !engine::Engine::quitRequested() && !engine::Window::ShouldClose(); ++ran) {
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
  if (!opt.screenshot.empty()) {
    take_screenshot();
    if (!shot_error.empty()) {
      engine::Log::Error("screenshot {}: {}", opt.screenshot, shot_error);
      return 1;
    }
    engine::Log::Info("wrote screenshot {}", opt.screenshot);
  }
  engine::Engine::ApplicationQuit();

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
