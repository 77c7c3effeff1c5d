// Loads the shipped content as the game does (the catalogue, the world and camera rig templates, every
// scene of the build list, the sounds) again and again, and prints the median time of one load:
//   content-load files=<assets loaded> ms=<median>
// and the same without the sounds, whose synthesis dwarfs reading and building the JSON files:
//   content-load-json files=<assets loaded> ms=<median>
// Run it under farm-bench against a build of an earlier commit to compare (same source file there).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/catalogue.h"
#include "engine/audio/audio_clip.h"
#include "engine/content.h"
#include "engine/engine.h"
#include "engine/log.h"
#include "engine/object.h"
#include "engine/scene.h"

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
  engine::Log::SetStderrEnabled(false);
  for (bool sounds : {true, false}) {
    std::vector<double> ms;
    size_t files = 0;
    for (int r = 0; r < rounds; ++r) {
      engine::Engine::Reset();
      engine::Content::SetRoots({FAB_CONTENT_DIR});
      const auto start = std::chrono::steady_clock::now();
      fab::ItemDescription::LoadAllItemDescriptions();
      fab::Recipe::LoadAllRecipes();
      engine::Content::Load<engine::Template>("FabrikonItems/world/World");
      engine::Content::Load<engine::Template>("CameraRigs/CameraRig");
      if (sounds) engine::Content::LoadAll<engine::AudioClip>("sounds");
      engine::Content::LoadBuildList();
      for (const auto& name : engine::SceneManager::BuildList()) {
        engine::Scene* scene = engine::SceneManager::CreateScene("bench " + name);
        engine::Content::LoadSceneContent(*scene, name);
      }
      ms.push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
      files = engine::AssetCount();
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%s files=%zu ms=%.2f\n", sounds ? "content-load" : "content-load-json", files,
                ms[ms.size() / 2]);
  }
  engine::Engine::Reset();
  return 0;
}
