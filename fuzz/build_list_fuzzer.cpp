// Fuzzes scenes/build.json: the input is written as the build list, which is read, and its first scene
// is loaded from the shipped content as the executable would. A bad list must end in an exception.
#include <cstdint>

#include "engine/scene.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::Setup("build-list-fuzz");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::OnFile("scenes/build.json", data, size, [] {
    engine::Content::LoadBuildList();
    const auto& names = engine::SceneManager::BuildList();
    if (names.empty()) return;
    engine::SceneManager::LoadSceneNow(names.front());
    engine::Engine::RunFrames(2);
  });
  return 0;
}
