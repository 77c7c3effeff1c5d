// Fuzzes the save reader: each input is written as the current slot's file of a fresh world (registry,
// the shipped world template, a new game started) and loaded through SFLoad, then a few frames run and the
// world is saved again. Bad files must end in a failed load with a log line; anything else is a fault.
// Seeds: fuzz/save_corpus (real saves and saves crafted with flatc -b).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "core/conveyor.h"
#include "core/geometry.h"
#include "core/world.h"
#include "engine/content.h"
#include "engine/engine.h"
#include "engine/files.h"
#include "engine/log.h"
#include "engine/random.h"
#include "engine/scene.h"
#include "save/sf_load.h"
#include "save/sf_save.h"

namespace fs = std::filesystem;

namespace {

const fs::path& DataDir() {
  static const fs::path dir = fs::temp_directory_path() / ("fabrikon-save-fuzz-" + std::to_string(::getpid()));
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  engine::Log::SetMinLevel(engine::LogLevel::Error);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  engine::Engine::Reset();
  engine::Content::SetRoots({FAB_SOURCE_DIR "/content"});
  fs::create_directories(DataDir());
  engine::Files::SetDataDirOverride(DataDir());
  engine::Random::InitState(1);
  engine::SceneManager::CreateScene("fuzz");
  engine::Node* registry = engine::Node::Create("Geometry");
  registry->AddComponent<fab::Geometry>();
  registry->AddComponent<fab::Conveyors>();
  engine::Files::WriteAllBytes(fab::SFSave::GetFileName(0), std::span<const uint8_t>(data, size));
  engine::Instantiate(engine::Content::Load<engine::Template>("FabrikonItems/world/World"));
  // The scene start loads the slot at the end of its third frame.
  engine::Engine::RunFrames(6);
  fab::SFSave save;
  save.SerializeToBuffer();
  engine::Engine::Reset();
  return 0;
}
