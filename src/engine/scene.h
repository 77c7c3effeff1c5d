// Scenes: named sets of root nodes. SceneManager keeps the build list (index 0 is the main menu), loads
// scenes singly (replacing every scene but the persistent nodes) or additively, both completing at the
// start of the next frame, and tells listeners when a scene is unloaded.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/node.h"

namespace engine {

class Scene {
 public:
  explicit Scene(std::string name, int buildIndex = -1);
  ~Scene();

  const std::string& name() const { return name_; }
  int buildIndex() const { return build_index_; }
  bool isLoaded() const { return loaded_; }
  std::vector<Node*> GetRootNodes() const;
  int rootCount() const { return static_cast<int>(roots_.size()); }

  // Adds a detached tree as a root of this scene; its components go live when the scene is loaded.
  Node* AddRoot(std::unique_ptr<Node> node);
  Node* CreateRoot(std::string name) { return AddRoot(Node::CreateDetached(std::move(name))); }
  // Finds a node by a path whose first segment names a root ("Level/Mines/Mine").
  Node* Find(std::string_view path) const;

 private:
  friend class Node;
  friend class SceneManager;
  friend struct NodeInternals;
  friend struct Lifecycle;
  std::string name_;
  int build_index_;
  bool loaded_ = false;
  std::vector<std::unique_ptr<Node>> roots_;
};

// The result of a load request; done once the scene is live.
struct SceneLoad {
  std::string name;
  bool isDone = false;
  Scene* scene = nullptr;
  std::string error;  // set when the load failed
};

class SceneManager {
 public:
  static void SetBuildList(std::vector<std::string> names);
  static const std::vector<std::string>& BuildList();
  static int BuildIndexOf(const std::string& name);

  // Fills a new scene from content; the default reads "scenes/<name>" (content.h).
  using Loader = std::function<void(Scene& scene)>;
  static void SetLoader(Loader loader);

  static std::shared_ptr<SceneLoad> LoadScene(const std::string& name);
  static std::shared_ptr<SceneLoad> LoadScene(int buildIndex);
  static std::shared_ptr<SceneLoad> LoadSceneAdditive(const std::string& name);
  // Loads at once, outside the frame (start-up and tests). Replaces like LoadScene.
  static Scene* LoadSceneNow(const std::string& name, bool additive = false);
  // An empty live scene (tests and code-built worlds).
  static Scene* CreateScene(const std::string& name);
  static void UnloadScene(Scene* scene);

  static Scene* GetActiveScene();
  static void SetActiveScene(Scene* scene);
  static std::vector<Scene*> LoadedScenes();
  static Scene* GetSceneByName(const std::string& name);
  // Scene of nodes that survive single loads.
  static Scene* PersistentScene();

  // Called with a scene's name after it was unloaded; returns an id for removal.
  static int AddSceneUnloadedListener(std::function<void(const std::string&)> fn);
  static void RemoveSceneUnloadedListener(int id);
  static int AddSceneLoadedListener(std::function<void(Scene*)> fn);
  static void RemoveSceneLoadedListener(int id);

  // Runs pending loads (frame step 1).
  static void ProcessPendingLoads();
  static bool HasPendingLoads();
  // Unloads everything, persistent scene included (shutdown and tests).
  static void Reset();

 private:
  friend void DontDestroyOnLoad(Node* node);
  static Scene* DoLoad(const std::string& name, bool additive);
  static void MoveToPersistent(Node* root);
};

// Moves a root node into the persistent scene so that single loads keep it.
void DontDestroyOnLoad(Node* node);

// The first active component of type T in the loaded scenes, in hierarchy order.
template <class T>
T* FindObjectOfType(bool includeInactive = false) {
  for (Scene* s : SceneManager::LoadedScenes())
    for (Node* r : s->GetRootNodes())
      if (T* t = r->GetComponentInChildren<T>(includeInactive)) return t;
  return nullptr;
}

template <class T>
std::vector<T*> FindObjectsOfType(bool includeInactive = false) {
  std::vector<T*> out;
  for (Scene* s : SceneManager::LoadedScenes())
    for (Node* r : s->GetRootNodes())
      for (T* t : r->GetComponentsInChildren<T>(includeInactive)) out.push_back(t);
  return out;
}

}  // namespace engine
