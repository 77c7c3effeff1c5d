#include "engine/object.h"

#include <algorithm>
#include <deque>
#include <unordered_map>

#include "engine/log.h"

namespace engine {

namespace {
uint64_t g_next_id = 1;
std::deque<Object*> g_destroy_queue;
// Assets by address; insertion order is kept for deterministic shutdown.
std::vector<std::unique_ptr<Object>> g_assets;
std::unordered_map<const Object*, size_t> g_asset_index;
}  // namespace

Object::Object() : id_(g_next_id++), liveness_(std::make_shared<detail::Liveness>()) { liveness_->target = this; }

Object::Object(std::string n) : Object() { name = std::move(n); }

Object::~Object() {
  liveness_->target = nullptr;
  // Freed by another path (a parent, a scene unload) while still queued.
  if (queued_) {
    auto it = std::find(g_destroy_queue.begin(), g_destroy_queue.end(), this);
    if (it != g_destroy_queue.end()) g_destroy_queue.erase(it);
  }
}

void Object::OnMarkedForDestroy() { detail::EnqueueDestroy(this); }

void Destroy(Object* obj) {
  if (!obj || obj->destroy_pending_) return;
  obj->destroy_pending_ = true;
  obj->OnMarkedForDestroy();
}

namespace detail {

// Children of a destroyed node: they go with it, so they are marked but not queued themselves.
void MarkPendingOnly(Object* obj) { obj->destroy_pending_ = true; }

void EnqueueDestroy(Object* obj) {
  if (obj->queued_) return;
  obj->queued_ = true;
  g_destroy_queue.push_back(obj);
}

void AdoptAsset(std::unique_ptr<Object> obj) {
  g_asset_index[obj.get()] = g_assets.size();
  g_assets.push_back(std::move(obj));
}

// Frees an asset the store owns; returns false for objects it does not own.
bool FreeAsset(Object* obj) {
  auto it = g_asset_index.find(obj);
  if (it == g_asset_index.end()) return false;
  size_t i = it->second;
  g_asset_index.erase(it);
  std::unique_ptr<Object> owned = std::move(g_assets[i]);
  if (i + 1 != g_assets.size()) {
    g_assets[i] = std::move(g_assets.back());
    g_asset_index[g_assets[i].get()] = i;
  }
  g_assets.pop_back();
  return true;
}

}  // namespace detail

void FlushDestroyed() {
  // One at a time: freeing one object may mark or free others that are queued.
  while (!g_destroy_queue.empty()) {
    Object* o = g_destroy_queue.front();
    g_destroy_queue.pop_front();
    o->queued_ = false;
    if (o->FreeOwned()) continue;
    if (!detail::FreeAsset(o)) {
      Log::Error("Destroy: object {} '{}' has no owner to free it", o->GetInstanceID(), o->name);
      o->destroy_pending_ = false;
    }
  }
}

void DestroyAllAssets() {
  for (Object* o : g_destroy_queue) o->queued_ = false;
  g_destroy_queue.clear();
  // Free in reverse creation order: later assets may refer to earlier ones.
  while (!g_assets.empty()) {
    std::unique_ptr<Object> o = std::move(g_assets.back());
    g_assets.pop_back();
    g_asset_index.erase(o.get());
  }
}

size_t AssetCount() { return g_assets.size(); }

}  // namespace engine
