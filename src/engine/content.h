// Content: game data under content/ (and, for tests, overlay roots), loaded by path without extension:
// Load<ItemDescription>("FabrikonItems/iron_ore"), LoadAll<Recipe>("FabrikonRecipes") in bytewise file-name
// order. Assets are cached per path and owned by the engine's asset store.
//
// Asset kinds register a loader for their C++ type (REGISTER_ASSET for plain data assets with Fields(),
// Content::RegisterLoader for meshes, materials, sounds...). Templates are node trees kept outside every
// scene; scenes are node trees loaded into a Scene. Node JSON:
//   { "name": "Mine", "layer": 9, "active": true, "position": [0,1,0], "rotation": [0,90,0],
//     "scale": 1.5, "tag": "...", "components": [ { "type": "Mine", "enabled": true, <fields> } ],
//     "children": [ <node>... ] }
// or an instance of a template with overrides:
//   { "template": "FabrikonBuildings/mine", "name": ..., "position": ..., "set": [
//       { "path": "", "type": "Mine", <fields> } ] }
// Node and component references are node paths relative to the template root ("" is the root itself) or,
// in scene files, starting with a root's name.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <typeindex>
#include <vector>

#include "engine/fields.h"
#include "engine/instantiate.h"
#include "engine/node.h"

namespace engine {

class Scene;

// A node tree loaded from content, outside every scene; Instantiate copies it.
class Template final : public Object {
 public:
  explicit Template(std::unique_ptr<Node> root) : root_(std::move(root)) {}
  Node* root() const { return root_.get(); }

 private:
  std::unique_ptr<Node> root_;
};

class Content {
 public:
  // A loader builds an asset from a file. `path` is the content path; `file` the file on disk.
  struct LoadRequest {
    std::string path;
    std::filesystem::path file;
    const Json* json = nullptr;  // parsed when the file is JSON
    LoadContext* ctx = nullptr;
  };
  using Loader = std::function<Object*(const LoadRequest& req)>;

  // Roots searched in order; a path resolves in the first root that has it.
  static void SetRoots(std::vector<std::filesystem::path> roots);
  static const std::vector<std::filesystem::path>& Roots();
  static void AddRoot(std::filesystem::path root, bool front = false);

  // `extensions` are tried in order (".json" when empty).
  static void RegisterLoader(std::type_index type, std::string kind, Loader loader,
                             std::vector<std::string> extensions = {});

  template <class T>
  static T* Load(const std::string& path) {
    return static_cast<T*>(LoadAny(path, typeid(T)));
  }
  // Every asset of the folder, in bytewise order of file names; sub-folders are not entered.
  template <class T>
  static std::vector<T*> LoadAll(const std::string& folder) {
    std::vector<T*> out;
    for (Object* o : LoadAllAny(folder, typeid(T))) out.push_back(static_cast<T*>(o));
    return out;
  }
  static Object* LoadAny(const std::string& path, std::type_index type);
  static std::vector<Object*> LoadAllAny(const std::string& folder, std::type_index type);
  static bool Exists(const std::string& path, const std::string& extension = ".json");
  // Content paths of the folder's files (without extension), sorted bytewise.
  static std::vector<std::string> List(const std::string& folder, const std::string& extension = ".json");
  // The file on disk for a content path, or an empty path.
  static std::filesystem::path Resolve(const std::string& pathWithExtension);
  // Reads a content file (path with extension) whole, within the size limit; errors name the file.
  static std::string ReadText(const std::string& path);
  // Reads and parses a JSON content file; errors name the file.
  static std::shared_ptr<Json> ReadJson(const std::string& path);

  // Forgets cached assets (they stay owned by the asset store until it is cleared).
  static void ClearCache();

  // Node trees from JSON (templates and scenes share the format above). The result is detached.
  static std::unique_ptr<Node> BuildTree(const Json& j, LoadContext& ctx);
  // Sets the scene manager's build list from "scenes/build.json" (an array of scene names).
  static void LoadBuildList();
  // Fills a scene from "scenes/<name>".
  static void LoadSceneContent(Scene& scene, const std::string& name);
};

// Instantiates a copy of the template's root under `parent` (null: a root of the active scene).
Node* Instantiate(const Template* tpl, Node* parent = nullptr);

// Plain data assets with a static Fields(): loaded from JSON by their field list.
namespace detail {
template <class T>
Object* LoadDataAsset(const Content::LoadRequest& req) {
  T* asset = NewAsset<T>();
  static const FieldSet fields = [] {
    FieldList<T> list;
    T::Fields(list);
    return list.Take();
  }();
  LoadFields(fields, asset, *req.json, *req.ctx, {"type"});
  if constexpr (requires(T & t, LoadContext & c) { t.OnLoaded(c); })
    asset->OnLoaded(*req.ctx);  // checks across fields, failing through the context
  else if constexpr (requires(T & t) { t.OnLoaded(); })
    asset->OnLoaded();
  return asset;
}
}  // namespace detail

#define REGISTER_ASSET(T)                                                                             \
  static const bool FAB_CAT(fab_asset_registered_, __LINE__) = [] {                                   \
    ::engine::Content::RegisterLoader(typeid(T), #T, &::engine::detail::LoadDataAsset<T>);            \
    return true;                                                                                      \
  }()

}  // namespace engine
