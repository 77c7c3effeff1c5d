// Fuzzes the content loader. The first byte picks the kind of file; the rest is written as that file into a
// temporary content root (in front of the shipped content, so references to shipped assets resolve). The
// file is loaded through Content, then used: templates are instantiated, scenes loaded, meshes, materials
// and textures drawn by a camera into the recording backend, sounds played on the null audio backend. A
// few frames run, then the engine is reset. Bad files must end in an exception; anything else is a fault.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/catalogue.h"
#include "engine/audio/audio.h"
#include "engine/content.h"
#include "engine/engine.h"
#include "engine/files.h"
#include "engine/log.h"
#include "engine/random.h"
#include "engine/render/camera.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/render/mesh_renderer.h"
#include "engine/render/renderer.h"
#include "engine/render/shader.h"
#include "engine/render/texture.h"
#include "engine/scene.h"

namespace fs = std::filesystem;
using namespace engine;

namespace fuzz {

enum class Mode : int32_t { Off = 0, On = 1, Auto = 2 };

struct Inner {
  int32_t count = 0;
  std::string label;
  Vector3 offset{0, 0, 0};
  std::vector<float> weights;
  template <class F>
  static void Fields(F& f) {
    f.Add("count", &Inner::count)
        .Add("label", &Inner::label)
        .Add("offset", &Inner::offset)
        .Add("weights", &Inner::weights);
  }
};

// A data asset with one field of every kind content fields support.
class FuzzAsset final : public Object {
 public:
  bool flag = false;
  int32_t number = 0;
  uint8_t small = 0;
  int64_t big = 0;
  Mode mode = Mode::Off;
  float ratio = 0;
  double precise = 0;
  std::string text;
  Vector2 v2{0, 0};
  Vector3 v3{0, 0, 0};
  Color color{0, 0, 0, 0};
  Quaternion rotation{1, 0, 0, 0};
  Mesh* mesh = nullptr;
  Material* material = nullptr;
  Texture* texture = nullptr;
  Template* prefab = nullptr;
  AudioClip* sound = nullptr;
  Ref<FuzzAsset> next;
  fab::ItemDescription* item = nullptr;
  Inner inner;
  std::vector<Inner> list;
  std::vector<std::vector<int32_t>> grid;
  std::vector<Material*> materials;

  template <class F>
  static void Fields(F& f) {
    f.Add("flag", &FuzzAsset::flag)
        .Add("number", &FuzzAsset::number)
        .Add("small", &FuzzAsset::small)
        .Add("big", &FuzzAsset::big)
        .Add("mode", &FuzzAsset::mode)
        .Add("ratio", &FuzzAsset::ratio)
        .Add("precise", &FuzzAsset::precise)
        .Add("text", &FuzzAsset::text)
        .Add("v2", &FuzzAsset::v2)
        .Add("v3", &FuzzAsset::v3)
        .Add("color", &FuzzAsset::color)
        .Add("rotation", &FuzzAsset::rotation)
        .Add("mesh", &FuzzAsset::mesh)
        .Add("material", &FuzzAsset::material)
        .Add("texture", &FuzzAsset::texture)
        .Add("prefab", &FuzzAsset::prefab)
        .Add("sound", &FuzzAsset::sound)
        .Add("next", &FuzzAsset::next)
        .Add("item", &FuzzAsset::item)
        .Add("inner", &FuzzAsset::inner)
        .Add("list", &FuzzAsset::list)
        .Add("grid", &FuzzAsset::grid)
        .Add("materials", &FuzzAsset::materials);
  }
};
REGISTER_ASSET(FuzzAsset);

enum Kind {
  ASSET,
  ITEM,
  RECIPE,
  TEMPLATE,
  SCENE,
  MESH,
  MATERIAL,
  SOUND,
  TEXTURE,
  SHADER,
  OBJ_MESH,
  KIND_COUNT
};

// Content path (without extension) of each kind's file; the selector byte is 'a' + kind. A shader's
// input is its fragment source (whose header lines set the material state); the vertex source is fixed.
// An OBJ mesh's input is its text.
const char* const PATHS[KIND_COUNT] = {"fuzz/asset",   "fuzz/item",    "fuzz/recipe",   "fuzz/template",
                                       "scenes/fuzz",  "fuzz/mesh",    "fuzz/material", "fuzz/sound",
                                       "fuzz/texture", "shaders/fuzz", "fuzz/objmesh"};
const char* Extension(Kind kind) { return kind == SHADER ? ".frag" : kind == OBJ_MESH ? ".obj" : ".json"; }

fs::path g_root;

void ResetEngine() {
  Engine::Reset();
  Content::SetRoots({g_root, FAB_SOURCE_DIR "/content"});
  Random::InitState(1);
}

Node* AddCamera() {
  Node* cam = Node::Create("Camera");
  cam->SetLocalPosition(Vector3(0, 0, -3));
  cam->AddComponent<Camera>();
  return cam;
}

void DrawWith(Mesh* mesh, Material* material) {
  AddCamera();
  Node* n = Node::Create("Drawn");
  n->AddComponent<MeshFilter>()->mesh = mesh ? mesh : Content::Load<Mesh>("meshes/cube");
  n->AddComponent<MeshRenderer>()->materials = {material ? material
                                                         : Content::Load<Material>("materials/lit_white")};
}

void Use(Kind kind) {
  const std::string path = PATHS[kind];
  switch (kind) {
    case ASSET:
      Content::Load<FuzzAsset>(path);
      break;
    case ITEM: {
      auto* item = Content::Load<fab::ItemDescription>(path);
      item->GetMesh();
      item->GetTexture();
      break;
    }
    case RECIPE:
      Content::Load<fab::Recipe>(path)->GetRecipeName();
      break;
    case TEMPLATE: {
      auto* tpl = Content::Load<Template>(path);
      AddCamera();
      Node* copy = Instantiate(tpl);
      Instantiate(copy, nullptr, Vector3(1, 0, 0), Quaternion(1, 0, 0, 0));
      break;
    }
    case SCENE:
      SceneManager::LoadSceneNow("fuzz");
      break;
    case MESH:
    case OBJ_MESH:
      DrawWith(Content::Load<Mesh>(path), nullptr);
      break;
    case MATERIAL:
      DrawWith(nullptr, Content::Load<Material>(path));
      break;
    case SOUND: {
      auto* clip = Content::Load<AudioClip>(path);
      Node* n = Node::Create("Speaker");
      n->AddComponent<AudioListener>();
      auto* src = n->AddComponent<AudioSource>();
      src->clip = clip;
      src->Play();
      break;
    }
    case TEXTURE: {
      auto* tex = Content::Load<Texture2D>(path);
      Material* m = Material::Copy(Content::Load<Material>("materials/lit_white"));
      m->SetMainTexture(tex);
      DrawWith(nullptr, m);
      break;
    }
    case SHADER:
      DrawWith(nullptr, NewAsset<Material>(Content::Load<Shader>(path)));
      break;
    case KIND_COUNT:
      break;
  }
  Engine::RunFrames(2);
}

}  // namespace fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  using namespace fuzz;
  g_root = fs::temp_directory_path() / ("fabrikon-fuzz-" + std::to_string(::getpid()));
  fs::remove_all(g_root);
  fs::create_directories(g_root / "fuzz");
  fs::create_directories(g_root / "scenes");
  fs::create_directories(g_root / "shaders");
  std::ofstream(g_root / "shaders" / "fuzz.vert")
      << "#version 330 core\nvoid main() { gl_Position = vec4(0.0); }\n";
  Files::SetDataDirOverride(g_root / "data");
  Log::SetStderrEnabled(std::getenv("FAB_FUZZ_LOG") != nullptr);
  Renderer::Init(RenderBackendKind::Recording);
  Audio::Init(AudioBackendKind::Null);
  std::atexit([] {
    std::error_code ec;
    fs::remove_all(g_root, ec);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace fuzz;
  if (size < 1) return 0;
  const auto kind = static_cast<Kind>(static_cast<uint8_t>(data[0] - 'a') % KIND_COUNT);
  const fs::path file = g_root / (std::string(PATHS[kind]) + Extension(kind));
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  }
  ResetEngine();
  SceneManager::CreateScene("Fuzz");
  try {
    Use(kind);
  } catch (const std::exception& e) {
    if (std::getenv("FAB_FUZZ_LOG")) Log::Exception(e, "rejected");
  }
  Engine::Reset();
  fs::remove(file);
  return 0;
}
