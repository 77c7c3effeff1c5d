// The `fabrikon` executable: parses the command line, picks the VR runtime, loads content and runs frames.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/options.h"
#include "engine/content.h"
#include "engine/engine.h"
#include "engine/files.h"
#include "engine/log.h"
#include "engine/random.h"
#include "engine/scene.h"
#include "engine/time.h"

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
  if (mode != "headless") {
    engine::Log::Warning("VR mode '{}' is not available in this build yet: running headless", mode);
    mode = "headless";
  }

  engine::Engine::SetFixedStep(opt.dt);
  try {
    engine::Content::LoadBuildList();
    const auto& names = engine::SceneManager::BuildList();
    std::string scene = opt.scene.empty() ? (names.empty() ? std::string() : names.front()) : opt.scene;
    if (scene.empty()) throw engine::ContentError("scenes/build.json lists no scenes");
    engine::SceneManager::LoadSceneNow(scene);
  } catch (const std::exception& e) {
    engine::Log::Error("{}", e.what());
    return 1;
  }

  const int frames = opt.frames > 0 ? opt.frames : 600;
  int ran = 0;
  for (; ran < frames && !engine::Engine::quitRequested(); ++ran) engine::Engine::RunFrame();
  engine::Engine::ApplicationQuit();

  size_t nodes = 0;
  for (auto* s : engine::SceneManager::LoadedScenes())
    for (auto* r : s->GetRootNodes()) r->ForEachInHierarchy([&](engine::Node*) { ++nodes; });
  std::printf("fabrikon: %s, scene '%s', %d frames, %.3f s game time, %zu nodes, %zu components\n", mode.c_str(),
              engine::SceneManager::GetActiveScene()->name().c_str(), ran, engine::Time::time, nodes,
              engine::Engine::LiveComponentCount());
  engine::Engine::Reset();
  return 0;
}
