/*
 * Holds the loaded scenes and one persistent scene in a single static state, and takes them
 * through loading and unloading. LoadScene and LoadSceneAdditive queue a request and return a
 * shared SceneLoad; ProcessPendingLoads later runs DoLoad for it and fills in the result, while
 * LoadSceneNow runs DoLoad at once. A non-additive load first unloads the listed scenes, but trees
 * handed to MoveToPersistent live in the separate scene and stay. Unloading destroys a scene, then
 * tells the unloaded listeners its name.
 */
#include "engine/scene.h"

#include <algorithm>

#include "engine/content.h"
#include "engine/engine.h"
#include "engine/event.h"
#include "engine/lifecycle_internal.h"
#include "engine/log.h"
#include "engine/time.h"

namespace engine {

namespace {
struct Pending {
  std::shared_ptr<SceneLoad> op;
  bool additive = false;
};
struct State {
  std::vector<std::string> build_list;
  std::vector<std::unique_ptr<Scene>> scenes;  // loaded scenes, in load order
  std::unique_ptr<Scene> persistent;
  Scene* active = nullptr;
  std::vector<Pending> pending;
  SceneManager::Loader loader;
  CallbackList<const std::string&> unloaded_listeners{"scene-unloaded listener"};
  CallbackList<Scene*> loaded_listeners{"scene-loaded listener"};
};
State& S() {
  static State s;
  return s;
}
}  // namespace

Scene::Scene(std::string name, int buildIndex) : name_(std::move(name)), build_index_(buildIndex) {}

Scene::~Scene() {
  for (auto& r : roots_) TeardownTree(r.get());
  // Free roots last-to-first, each after its teardown, so no callback sees a half-freed scene.
  while (!roots_.empty()) {
    // Moved out first, so roots_ no longer lists the node while its destructor runs.
    std::unique_ptr<Node> r = std::move(roots_.back());
    roots_.pop_back();
  }
}

std::vector<Node*> Scene::GetRootNodes() const {
  std::vector<Node*> out;
  out.reserve(roots_.size());
  for (auto& r : roots_) out.push_back(r.get());
  return out;
}

Node* Scene::AddRoot(std::unique_ptr<Node> node) {
  Node* n = node.get();
  n->AttachTo(nullptr, this, std::move(node));
  return n;
}

Node* Scene::Find(std::string_view path) const {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  // For /A/B/C, first is A and B/C goes to that node's Find. The first root with a matching name
  // decides, even if the rest is not found below it.
  size_t slash = path.find('/');
  std::string_view first = path.substr(0, slash);
  for (auto& r : roots_)
    if (r->name == first) return slash == std::string_view::npos ? r.get() : r->Find(path.substr(slash + 1));
  return nullptr;
}

void SceneManager::SetBuildList(std::vector<std::string> names) { S().build_list = std::move(names); }
const std::vector<std::string>& SceneManager::BuildList() { return S().build_list; }
int SceneManager::BuildIndexOf(const std::string& name) {
  auto& b = S().build_list;
  // Gives the first position for a duplicate name and -1 for a name not in the list.
  auto it = std::find(b.begin(), b.end(), name);
  return it == b.end() ? -1 : static_cast<int>(it - b.begin());
}

void SceneManager::SetLoader(Loader loader) { S().loader = std::move(loader); }

std::shared_ptr<SceneLoad> SceneManager::LoadScene(const std::string& name) {
  auto op = std::make_shared<SceneLoad>();
  op->name = name;
  S().pending.push_back({op, false});
  return op;
}

std::shared_ptr<SceneLoad> SceneManager::LoadScene(int buildIndex) {
  auto& b = S().build_list;
  // With three names, indices 0 to 2 pass; 3 or -1 returns an operation already done with its
  // error set, so callers polling isDone need no special case.
  if (buildIndex < 0 || buildIndex >= static_cast<int>(b.size())) {
    auto op = std::make_shared<SceneLoad>();
    op->isDone = true;
    op->error = "no scene at build index " + std::to_string(buildIndex);
    Log::Error("LoadScene: {}", op->error);
    return op;
  }
  return LoadScene(b[buildIndex]);
}

std::shared_ptr<SceneLoad> SceneManager::LoadSceneAdditive(const std::string& name) {
  auto op = std::make_shared<SceneLoad>();
  op->name = name;
  S().pending.push_back({op, true});
  return op;
}

namespace {

void NotifyUnloaded(const std::string& name) { S().unloaded_listeners.Invoke(name); }

void UnloadAllButPersistent() {
  auto& s = S();
  while (!s.scenes.empty()) {
    // Taken off the list before it is destroyed, so callbacks during teardown no longer find it
    // there. The name is copied because the listeners run after the scene is gone.
    std::unique_ptr<Scene> sc = std::move(s.scenes.back());
    s.scenes.pop_back();
    if (s.active == sc.get()) s.active = nullptr;
    std::string name = sc->name();
    sc.reset();
    NotifyUnloaded(name);
  }
}

}  // namespace

// Builds the scene detached from the frame, then makes it live: Awake and OnEnable run in hierarchy order.
Scene* SceneManager::DoLoad(const std::string& name, bool additive) {
  auto& s = S();
  if (!additive) UnloadAllButPersistent();
  auto scene = std::make_unique<Scene>(name, SceneManager::BuildIndexOf(name));
  Scene* raw = scene.get();
  if (s.loader) {
    s.loader(*raw);
  } else {
    Content::LoadSceneContent(*raw, name);
  }
  // Listed only after its content has loaded: if the loader throws, the unique_ptr frees the
  // partial scene and the list never held it.
  s.scenes.push_back(std::move(scene));
  if (!additive || !s.active) s.active = raw;
  if (!additive) Time::timeSinceLevelLoad_start = Time::time;
  raw->loaded_ = true;
  // GetRootNodes returns a copy, which matters because a callback may call DontDestroyOnLoad and
  // so erase its root from roots_ during the loop.
  for (Node* r : raw->GetRootNodes()) r->RefreshActive();
  s.loaded_listeners.Invoke(raw);
  return raw;
}

Scene* SceneManager::LoadSceneNow(const std::string& name, bool additive) { return DoLoad(name, additive); }

// Runs no loader and sends no loaded notice: the scene starts empty and counts as loaded at once.
Scene* SceneManager::CreateScene(const std::string& name) {
  auto& s = S();
  auto scene = std::make_unique<Scene>(name, BuildIndexOf(name));
  Scene* raw = scene.get();
  raw->loaded_ = true;
  s.scenes.push_back(std::move(scene));
  if (!s.active) s.active = raw;
  return raw;
}

void SceneManager::UnloadScene(Scene* scene) {
  auto& s = S();
  // Searches only the list, so null and the persistent scene are left alone.
  auto it = std::find_if(s.scenes.begin(), s.scenes.end(), [scene](auto& p) { return p.get() == scene; });
  if (it == s.scenes.end()) return;
  std::unique_ptr<Scene> owned = std::move(*it);
  s.scenes.erase(it);
  // The oldest remaining scene takes over: with A, B and C loaded and A active, unloading A makes
  // B active.
  if (s.active == scene) s.active = s.scenes.empty() ? nullptr : s.scenes.front().get();
  std::string name = owned->name();
  owned.reset();
  NotifyUnloaded(name);
}

void SceneManager::ProcessPendingLoads() {
  auto& s = S();
  if (s.pending.empty()) return;
  std::vector<Pending> batch;
  // Swapping empties the queue first, so a load requested by a callback during this batch runs on
  // the next call.
  batch.swap(s.pending);
  for (auto& p : batch) {
    try {
      p.op->scene = DoLoad(p.op->name, p.additive);
    } catch (const std::exception& e) {
      p.op->error = e.what();
      Log::Error("loading scene '{}' failed: {}", p.op->name, e.what());
    }
    // Set on failure too; error tells the two cases apart.
    p.op->isDone = true;
  }
}

bool SceneManager::HasPendingLoads() { return !S().pending.empty(); }

Scene* SceneManager::GetActiveScene() {
  auto& s = S();
  if (!s.active) {
    if (!s.scenes.empty()) {
      s.active = s.scenes.front().get();
    } else {
      s.active = CreateScene("Untitled");
    }
  }
  return s.active;
}

// Null is allowed: the next GetActiveScene falls back to the oldest scene, or creates one.
void SceneManager::SetActiveScene(Scene* scene) { S().active = scene; }

std::vector<Scene*> SceneManager::LoadedScenes() {
  std::vector<Scene*> out;
  for (auto& sc : S().scenes) out.push_back(sc.get());
  if (S().persistent && S().persistent->rootCount() > 0) out.push_back(S().persistent.get());
  return out;
}

// The persistent scene is not searched; among equal names the one loaded first wins.
Scene* SceneManager::GetSceneByName(const std::string& name) {
  for (auto& sc : S().scenes)
    if (sc->name() == name) return sc.get();
  return nullptr;
}

Scene* SceneManager::PersistentScene() {
  auto& s = S();
  if (!s.persistent) {
    s.persistent = std::make_unique<Scene>("DontDestroyOnLoad");
    s.persistent->loaded_ = true;
  }
  return s.persistent.get();
}

int SceneManager::AddSceneUnloadedListener(std::function<void(const std::string&)> fn) {
  return S().unloaded_listeners.Add(std::move(fn));
}
void SceneManager::RemoveSceneUnloadedListener(int id) { S().unloaded_listeners.Remove(id); }
int SceneManager::AddSceneLoadedListener(std::function<void(Scene*)> fn) {
  return S().loaded_listeners.Add(std::move(fn));
}
void SceneManager::RemoveSceneLoadedListener(int id) { S().loaded_listeners.Remove(id); }

void SceneManager::Reset() {
  auto& s = S();
  s.pending.clear();
  // Runs while the listeners are still registered, so they hear of each unloaded scene; the
  // persistent scene goes without a notice. The build list is kept.
  UnloadAllButPersistent();
  s.persistent.reset();
  s.active = nullptr;
  s.unloaded_listeners.Clear();
  s.loaded_listeners.Clear();
  s.loader = nullptr;
}

void DontDestroyOnLoad(Node* node) {
  if (node) SceneManager::MoveToPersistent(node->root());
}

void SceneManager::MoveToPersistent(Node* root) {
  Scene* p = PersistentScene();
  if (root->scene() == p) return;
  std::unique_ptr<Node> owned;
  Scene* from = root->scene();
  if (!from) return;
  auto& roots = from->roots_;
  auto it = std::find_if(roots.begin(), roots.end(), [root](auto& r) { return r.get() == root; });
  // A node that is not a root of its scene stays where it is.
  if (it == roots.end()) return;
  owned = std::move(*it);
  roots.erase(it);
  // Only the owning pointer moves; the node keeps its address, so pointers to it stay valid.
  p->roots_.push_back(std::move(owned));
  root->SetSceneRecursive(p);
}

}  // namespace engine
