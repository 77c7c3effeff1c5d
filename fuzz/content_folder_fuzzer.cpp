// Fuzzes a whole content folder: the input expands into a small folder of items, recipes and item
// templates (records separated by a line "==", each starting with its kind, 'i', 'r' or 't', and a digit
// naming the file), which become the catalogue a world starts from. The world is built as a scene
// builds it and runs its first frames. A bad folder must end in a content error, here or in the
// world's start; anything else is a fault.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/catalogue.h"
#include "core/geometry.h"
#include "core/world.h"
#include "engine/render/camera.h"
#include "engine/scene.h"
#include "fuzz_support.h"

namespace {

const char* const ITEMS = "FuzzItems";
const char* const RECIPES = "FuzzRecipes";

void WriteFolder(std::string_view input) {
  namespace fs = std::filesystem;
  fs::remove_all(fuzz::Root() / ITEMS);
  fs::remove_all(fuzz::Root() / RECIPES);
  fs::create_directories(fuzz::Root() / ITEMS / "prefabs");
  fs::create_directories(fuzz::Root() / RECIPES);
  size_t at = 0;
  while (at < input.size()) {
    size_t end = input.find("\n==", at);
    if (end == std::string_view::npos) end = input.size();
    std::string_view record = input.substr(at, end - at);
    at = end + 3;
    if (record.size() < 2) continue;
    const std::string name = std::string(1, '0' + static_cast<uint8_t>(record[1]) % 10) + ".json";
    fs::path file;
    switch (record[0]) {
      case 'i':
        file = fuzz::Root() / ITEMS / name;
        break;
      case 'r':
        file = fuzz::Root() / RECIPES / name;
        break;
      case 't':
        file = fuzz::Root() / ITEMS / "prefabs" / name;
        break;
      default:
        continue;
    }
    record.remove_prefix(2);
    fuzz::WriteFile(file, reinterpret_cast<const uint8_t*>(record.data()), record.size());
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::Setup("content-folder-fuzz");
  fab::CatalogueFolders::items = ITEMS;
  fab::CatalogueFolders::recipes = RECIPES;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  WriteFolder(std::string_view(reinterpret_cast<const char*>(data), size));
  fuzz::ResetEngine();
  engine::SceneManager::CreateScene("Fuzz");
  fuzz::Rejecting([&] {
    engine::Node::Create("Geometry")->AddComponent<fab::Geometry>();
    engine::Instantiate(engine::Content::Load<engine::Template>("FabrikonItems/world/World"));
    engine::Node::Create("Head")->AddComponent<engine::Camera>();
    engine::Engine::RunFrames(4);
  });
  engine::Engine::TakeStartFailure();
  engine::Engine::Reset();
  return 0;
}
