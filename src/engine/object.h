// Object: the base of nodes, components and assets (a name, an id, a liveness flag), deferred
// destruction, and Ref<T>, a weak reference that reads as empty once its target is destroyed.
// Destroy() only marks; the engine frees marked objects at the end of the frame.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace engine {

class Object;

namespace detail {
void EnqueueDestroy(Object* obj);
void MarkPendingOnly(Object* obj);
// Shared between an object and every Ref to it; cleared when the object is freed.
struct Liveness {
  Object* target = nullptr;
};
}  // namespace detail

class Object {
 public:
  Object();
  explicit Object(std::string name);
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  virtual ~Object();

  std::string name;

  uint64_t GetInstanceID() const { return id_; }
  // False once Destroy() was called, even before the object is freed at the end of the frame.
  bool IsDestroyPending() const { return destroy_pending_; }

  const std::shared_ptr<detail::Liveness>& liveness() const { return liveness_; }

 protected:
  // Called by Destroy(); the default queues the object to be freed at the end of the frame.
  virtual void OnMarkedForDestroy();
  // Frees a marked object held by an owner other than the asset store; false when the store owns it.
  virtual bool FreeOwned() { return false; }

 private:
  friend void Destroy(Object*);
  friend void FlushDestroyed();
  friend void DestroyAllAssets();
  friend void detail::EnqueueDestroy(Object*);
  friend void detail::MarkPendingOnly(Object*);
  friend class ObjectRegistry;
  uint64_t id_;
  bool destroy_pending_ = false;
  bool queued_ = false;  // in the end-of-frame destroy queue
  std::shared_ptr<detail::Liveness> liveness_;
};

// Marks an object for destruction at the end of the current frame. Safe on null or already marked objects.
void Destroy(Object* obj);

// Frees every marked object now (the engine calls this at the end of each frame).
void FlushDestroyed();

// Gives the object to the engine's asset store (meshes, materials, textures, content assets). The store
// frees it on Destroy or at shutdown. Returns the object.
template <class T, class... Args>
T* NewAsset(Args&&... args);

namespace detail {
void AdoptAsset(std::unique_ptr<Object> obj);
void EnqueueDestroy(Object* obj);
}  // namespace detail

template <class T, class... Args>
T* NewAsset(Args&&... args) {
  auto owned = std::make_unique<T>(std::forward<Args>(args)...);
  T* raw = owned.get();
  detail::AdoptAsset(std::move(owned));
  return raw;
}

// Frees every asset in the store (engine shutdown and test teardown).
void DestroyAllAssets();
size_t AssetCount();

template <class T>
class Ref {
 public:
  Ref() = default;
  Ref(std::nullptr_t) {}
  Ref(T* obj) {
    if (obj) live_ = obj->liveness();
  }
  template <class U>
    requires std::is_convertible_v<U*, T*>
  Ref(const Ref<U>& other) : Ref(other.get()) {}

  T* get() const {
    if (!live_ || !live_->target) return nullptr;
    return static_cast<T*>(live_->target);
  }
  T* operator->() const { return get(); }
  T& operator*() const { return *get(); }
  explicit operator bool() const { return get() != nullptr; }
  operator T*() const { return get(); }

  bool operator==(const Ref& o) const { return get() == o.get(); }
  bool operator==(const T* o) const { return get() == o; }
  bool operator==(std::nullptr_t) const { return get() == nullptr; }

  void reset() { live_.reset(); }
  // Asks the CPU to fetch what get() reads (loops over many references call it a few items ahead).
  void Prefetch() const {
    if (live_) __builtin_prefetch(live_.get());
  }

 private:
  std::shared_ptr<detail::Liveness> live_;
};

}  // namespace engine
