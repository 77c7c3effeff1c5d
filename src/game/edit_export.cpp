#include "game/edit_export.h"

#include <cctype>
#include <nlohmann/json.hpp>

#include "engine/content.h"
#include "engine/files.h"
#include "game/edit_world_static.h"

namespace fab {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr const char* EDITOR_SCENE = "scenes/EditWorldStatic.json";
// The layer of static scenery, as in the shipped levels.
constexpr int SCENERY_LAYER = 8;

const json* FindComponent(const json& node, const std::string& type) {
  if (node.contains("components") && node["components"].is_array())
    for (const json& c : node["components"])
      if (c.is_object() && c.value("type", "") == type) return &c;
  if (node.contains("children") && node["children"].is_array())
    for (const json& child : node["children"])
      if (const json* c = FindComponent(child, type)) return c;
  return nullptr;
}

// A plain name: the level's files are named by it.
bool PlainName(const std::string& s) {
  if (s.empty() || s == "." || s == "..") return false;
  for (char c : s)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-')) return false;
  return true;
}

void Write(ExportResult& r, const fs::path& file, const json& j) {
  fs::create_directories(file.parent_path());
  engine::Files::AtomicReplace(file, std::string_view(j.dump(2) + "\n"));
  r.files.push_back(file);
}

}  // namespace

ExportResult ExportEdits(const fs::path& out_dir) {
  ExportResult r;
  try {
    const auto scene = engine::Content::ReadJson(EDITOR_SCENE);
    const json* editor = nullptr;
    if (scene->contains("roots") && (*scene)["roots"].is_array())
      for (const json& root : (*scene)["roots"])
        if ((editor = FindComponent(root, "EditWorldStatic"))) break;
    if (!editor) {
      r.error = std::string(EDITOR_SCENE) + ": no EditWorldStatic component";
      return r;
    }
    const std::string name = editor->value("saveAssetPath", "");
    if (!PlainName(name)) {
      r.error = std::string(EDITOR_SCENE) + ": saveAssetPath '" + name +
                "' is not a plain name (letters, digits, '_' and '-')";
      return r;
    }
    const std::string prefab = editor->value("cubePrefab", "");
    const auto tpl = engine::Content::ReadJson(prefab + ".json");
    const json* filter = FindComponent(*tpl, "MeshFilter");
    const json* renderer = FindComponent(*tpl, "MeshRenderer");
    const json* collider = FindComponent(*tpl, "BoxCollider");
    if (!filter || !renderer || !collider) {
      r.error = prefab + ": the box template needs a MeshFilter, a MeshRenderer and a BoxCollider";
      return r;
    }
    const json template_scale = tpl->contains("scale") ? (*tpl)["scale"] : json(1.0);

    const fs::path world_file = engine::Files::InDataDir(EditWorldStatic::FILE_NAME);
    if (!engine::Files::Exists(world_file)) {
      r.error = world_file.string() + ": not found (the box editor writes it)";
      return r;
    }
    SaveFile sf;
    try {
      sf = SaveFile::Parse(engine::Files::ReadAllText(world_file));
    } catch (const SaveFile::Rejected& e) {
      r.error = world_file.string() + ": " + e.what();
      return r;
    }

    json boxes = json::array();
    for (size_t i = 0; i < sf.cubes.size(); ++i) {
      const Cube& c = sf.cubes[i];
      json box = {{"name", "Box " + std::to_string(i)},
                  {"layer", SCENERY_LAYER},
                  {"position", {c.position.x, c.position.y, c.position.z}},
                  {"rotation", {c.rotation.x, c.rotation.y, c.rotation.z, c.rotation.w}},
                  {"scale", c.scale == engine::Vector3(0, 0, 0) ? template_scale
                                                                : json{c.scale.x, c.scale.y, c.scale.z}},
                  {"components", {*filter, *renderer, *collider}}};
      boxes.push_back(std::move(box));
    }
    const std::string description = "FabrikonScenes/" + name;
    const json level = {
        {"roots",
         {{{"name", name},
           {"components", {{{"type", "GeometryAdditional"}, {"sceneDescription", description}}}},
           {"children",
            {{{"name", "Scenery"}, {"components", {{{"type", "StaticWorld"}}}}, {"children", boxes}}}}}}}};
    Write(r, out_dir / "scenes" / (name + ".json"), level);
    Write(r, out_dir / "FabrikonScenes" / (name + ".json"), json{{"sceneName", name}});
    r.ok = true;
  } catch (const std::exception& e) {  // content, file and folder errors name their file
    r.error = e.what();
  }
  return r;
}

}  // namespace fab
