/*
 * Turns saved boxes and meshes into content files in two stages. LevelFiles and MeshFiles parse
 * their inputs and return finished text with target paths as Output records; ExportEdits collects
 * both lists and only then touches the disk. Problems found on the way are thrown as exceptions
 * that say which file is at fault, and ExportEdits turns them into the error of its result.
 */
#include "game/edit_export.h"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "engine/content.h"
#include "engine/files.h"
#include "engine/obj_mesh.h"
#include "game/edit_world_static.h"

namespace fab {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr const char* EDITOR_SCENE = "scenes/EditWorldStatic.json";
// The layer of static scenery, as in the shipped levels.
constexpr int SCENERY_LAYER = 8;

// Searches depth first, a node's own components before its children, so the first match in
// hierarchy order wins. The result points into the JSON passed in and is valid only as long as
// that document is.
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
  // The cast is needed because isalnum is undefined for negative values, which non-ASCII bytes are
  // where char is signed.
  for (char c : s)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-')) return false;
  return true;
}

// A mesh's name becomes a file of the content tree: no separators, no way up, no hidden files.
bool MeshName(const std::string& s) {
  if (s.empty() || s.front() == '.' || s.front() == ' ' || s.back() == ' ') return false;
  for (char c : s)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.' || c == ' '))
      return false;
  return true;
}

// One file to be written, held in memory until all the input has been checked.
struct Output {
  fs::path file;
  std::string text;
};

// Empty when there is no world.json; else the level scene and its description.
std::vector<Output> LevelFiles(const fs::path& out_dir, const fs::path& world_file) {
  // Must stay in scope while editor is used, because editor points into it; tpl below does the
  // same for filter, renderer and collider.
  const auto scene = engine::Content::ReadJson(EDITOR_SCENE);
  const json* editor = nullptr;
  if (scene->contains("roots") && (*scene)["roots"].is_array())
    for (const json& root : (*scene)["roots"])
      if ((editor = FindComponent(root, "EditWorldStatic"))) break;
  if (!editor) throw std::runtime_error(std::string(EDITOR_SCENE) + ": no EditWorldStatic component");
  const std::string name = editor->value("saveAssetPath", "");
  if (!PlainName(name))
    throw std::runtime_error(std::string(EDITOR_SCENE) + ": saveAssetPath '" + name +
                             "' is not a plain name (letters, digits, '_' and '-')");
  const std::string prefab = editor->value("cubePrefab", "");
  const auto tpl = engine::Content::ReadJson(prefab + ".json");
  const json* filter = FindComponent(*tpl, "MeshFilter");
  const json* renderer = FindComponent(*tpl, "MeshRenderer");
  const json* collider = FindComponent(*tpl, "BoxCollider");
  if (!filter || !renderer || !collider)
    throw std::runtime_error(prefab +
                             ": the box template needs a MeshFilter, a MeshRenderer and a BoxCollider");
  // Kept as raw JSON, so whatever form the template uses for its scale is passed on unchanged.
  const json template_scale = tpl->contains("scale") ? (*tpl)["scale"] : json(1.0);

  SaveFile sf;
  try {
    sf = SaveFile::Parse(engine::Files::ReadAllText(world_file));
  } catch (const SaveFile::Rejected& e) {
    // The exception names only the JSON key, so the file is put in front of it.
    throw std::runtime_error(world_file.string() + ": " + e.what());
  }

  json boxes = json::array();
  for (size_t i = 0; i < sf.cubes.size(); ++i) {
    const Cube& c = sf.cubes[i];
    // Each box gets its own copy of the template's three components. A cube scale of (2, 1, 3) is
    // written as the array 2, 1, 3, while (0, 0, 0) takes the template's scale.
    json box = {{"name", "Box " + std::to_string(i)},
                {"layer", SCENERY_LAYER},
                {"position", {c.position.x, c.position.y, c.position.z}},
                {"rotation", {c.rotation.x, c.rotation.y, c.rotation.z, c.rotation.w}},
                {"scale", c.scale == engine::Vector3(0, 0, 0) ? template_scale
                                                              : json{c.scale.x, c.scale.y, c.scale.z}},
                {"components", {*filter, *renderer, *collider}}};
    boxes.push_back(std::move(box));
  }
  // The same path as the second file returned below, without its extension; the two have to change
  // together.
  const std::string description = "FabrikonScenes/" + name;
  // The brace depth matters: nlohmann reads a list of pairs that start with a string as an object,
  // and one more level around it makes an array holding that object.
  const json level = {
      {"roots",
       {{{"name", name},
         {"components", {{{"type", "GeometryAdditional"}, {"sceneDescription", description}}}},
         {"children",
          {{{"name", "Scenery"}, {"components", {{{"type", "StaticWorld"}}}}, {"children", boxes}}}}}}}};
  return {{out_dir / "scenes" / (name + ".json"), level.dump(2) + "\n"},
          {out_dir / "FabrikonScenes" / (name + ".json"), json{{"sceneName", name}}.dump(2) + "\n"}};
}

// The point editor's meshes ("<mesh name>.obj" in the data folder), in bytewise order of names.
std::vector<Output> MeshFiles(const fs::path& out_dir) {
  std::vector<fs::path> found;
  for (const auto& e : fs::directory_iterator(engine::Files::DataDir())) {
    std::error_code ec;
    // The error_code overload reports an unreadable entry as not regular, so it is skipped instead
    // of ending the export. The extension has to match in case.
    if (e.path().extension() == ".obj" && e.is_regular_file(ec)) found.push_back(e.path());
  }
  // Directory order is unspecified; sorting keeps the output list, and which bad mesh is reported
  // first, the same between runs.
  std::sort(found.begin(), found.end());
  std::vector<Output> out;
  for (const fs::path& file : found) {
    // Only the last extension is removed, so gear.v2.obj gives the name gear.v2.
    const std::string name = file.stem().string();
    if (!MeshName(name))
      throw std::runtime_error(file.string() + ": '" + name +
                               "' is not a mesh name (letters, digits, spaces, '_', '-' and '.', not first)");
    // A bad line fails with the file and line; what is written is the parsed mesh.
    const engine::ObjMesh mesh = engine::ObjMesh::Parse(engine::Files::ReadAllText(file), file.string());
    out.push_back({out_dir / "meshes" / (name + ".obj"), mesh.ToObj()});
  }
  return out;
}

}  // namespace

ExportResult ExportEdits(const fs::path& out_dir) {
  ExportResult r;
  try {
    // Everything is read and checked before the first file is written, so bad input writes nothing.
    const fs::path world_file = engine::Files::InDataDir(EditWorldStatic::FILE_NAME);
    std::vector<Output> outputs;
    if (engine::Files::Exists(world_file)) outputs = LevelFiles(out_dir, world_file);
    std::vector<Output> meshes = MeshFiles(out_dir);
    // LevelFiles returns two files even for a world without cubes, so an empty list here means
    // that world.json does not exist.
    if (outputs.empty() && meshes.empty()) {
      r.error = world_file.string() +
                ": not found (the box editor writes it), and no <mesh name>.obj of the " +
                "mesh editor beside it";
      return r;
    }
    for (Output& m : meshes) outputs.push_back(std::move(m));
    // Each file is replaced atomically, but the set is not: if a write fails, the files before it
    // stay in place and remain listed in r.files, while ok stays false.
    for (const Output& o : outputs) {
      fs::create_directories(o.file.parent_path());
      engine::Files::AtomicReplace(o.file, std::string_view(o.text));
      r.files.push_back(o.file);
    }
    r.ok = true;
  } catch (const std::exception& e) {  // content, file and folder errors name their file
    r.error = e.what();
  }
  return r;
}

}  // namespace fab
