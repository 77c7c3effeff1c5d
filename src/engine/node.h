// Node: a scene node with name, layer, active flag, parent and ordered children, a local pose with a
// cached local-to-world matrix, and the components attached to it. A node is owned by its parent, by its
// scene (roots) or, for templates, by the template asset; nodes outside every scene get no lifecycle calls.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "engine/math.h"
#include "engine/object.h"

namespace engine {

class Component;
class Scene;
struct ComponentType;

class Node final : public Object {
 public:
  // A new node under `parent`, or a root of the active scene when parent is null.
  static Node* Create(std::string name, Node* parent = nullptr);
  // A node outside every scene (templates, trees being built before they go live).
  static std::unique_ptr<Node> CreateDetached(std::string name);

  explicit Node(std::string name);
  ~Node() override;

  // --- hierarchy ---
  Node* parent() const { return parent_; }
  Scene* scene() const { return scene_; }
  Node* root();
  int childCount() const { return static_cast<int>(children_.size()); }
  Node* GetChild(int i) const { return children_[i].get(); }
  int GetSiblingIndex() const;
  void SetSiblingIndex(int index);
  void SetAsFirstSibling() { SetSiblingIndex(0); }
  void SetAsLastSibling() { SetSiblingIndex(1 << 30); }
  bool IsChildOf(const Node* ancestor) const;  // true for the node itself too
  // Moves the node under `parent` (null: a root of the active scene, or of its own scene when it has one).
  void SetParent(Node* parent, bool worldPositionStays = true);
  // Finds a descendant by a slash-separated path of names ("Arm/Hand"); empty segments are skipped.
  Node* Find(std::string_view path) const;
  // Detaches the whole subtree from its parent or scene and hands ownership over.
  std::unique_ptr<Node> Detach();
  // Attaches a detached tree under `parent`, or as a root of `scene` (null: the active scene). Its
  // components go live (Awake, OnEnable) when the place it lands is live and active.
  static Node* Attach(std::unique_ptr<Node> tree, Node* parent, Scene* scene = nullptr);

  // --- state ---
  int layer() const { return layer_; }
  void SetLayer(int layer);
  bool activeSelf() const { return active_self_; }
  bool activeInHierarchy() const { return active_in_hierarchy_; }
  void SetActive(bool active);
  std::string tag;

  // --- local pose ---
  const Vector3& localPosition() const { return local_position_; }
  const Quaternion& localRotation() const { return local_rotation_; }
  const Vector3& localScale() const { return local_scale_; }
  void SetLocalPosition(const Vector3& p);
  void SetLocalRotation(const Quaternion& q);
  void SetLocalScale(const Vector3& s);
  void SetLocalPositionAndRotation(const Vector3& p, const Quaternion& q);
  Vector3 localEulerAngles() const;
  void SetLocalEulerAngles(const Vector3& e) { SetLocalRotation(Euler(e.x, e.y, e.z)); }

  // --- world pose ---
  Vector3 position() const;
  Quaternion rotation() const;
  Vector3 lossyScale() const;
  void SetPosition(const Vector3& p);
  void SetRotation(const Quaternion& q);
  void SetPositionAndRotation(const Vector3& p, const Quaternion& q);
  Vector3 eulerAngles() const;
  const Matrix4x4& localToWorldMatrix() const;
  Matrix4x4 worldToLocalMatrix() const;
  Vector3 forward() const { return rotation() * Vector3(0, 0, 1); }
  Vector3 right() const { return rotation() * Vector3(1, 0, 0); }
  Vector3 up() const { return rotation() * Vector3(0, 1, 0); }
  void SetForward(const Vector3& f) { SetRotation(LookRotation(f)); }

  Vector3 TransformPoint(const Vector3& p) const;
  Vector3 InverseTransformPoint(const Vector3& p) const;
  Vector3 TransformVector(const Vector3& v) const;
  Vector3 InverseTransformVector(const Vector3& v) const;
  Vector3 TransformDirection(const Vector3& d) const { return rotation() * d; }
  Vector3 InverseTransformDirection(const Vector3& d) const { return Inverse(rotation()) * d; }
  void Translate(const Vector3& worldDelta) { SetPosition(position() + worldDelta); }
  void Rotate(const Quaternion& worldDelta) { SetRotation(worldDelta * rotation()); }
  void LookAt(const Vector3& worldTarget, const Vector3& worldUp = Vector3(0, 1, 0));

  // Asks the CPU to fetch what position() reads; loops over many nodes call it a few nodes ahead.
  void PrefetchPose() const {
    __builtin_prefetch(&world_dirty_);
    __builtin_prefetch(&local_to_world_[3]);
  }
  // Bumped by every change of any node's pose or parent; lets caches (physics) skip unchanged frames.
  static uint64_t TransformEpoch() { return transform_epoch_; }
  // Pose watchers (the physics layer): while a node has any, onPoseChanged(node) is called whenever its
  // world pose may change (its own move, an ancestor's, re-parenting) or its layer changes. A node that is
  // already dirty is not reported again until its matrix has been read.
  void AddPoseWatcher() { ++pose_watchers_; }
  void RemovePoseWatcher() {
    if (pose_watchers_) --pose_watchers_;
  }
  static inline void (*onPoseChanged)(Node*) = nullptr;

  // --- components ---
  template <class T>
  T* AddComponent();
  Component* AddComponent(const ComponentType& type);
  // Adds a component by its registered type name; throws ContentError when the name is unknown.
  Component* AddComponent(std::string_view typeName);
  const std::vector<std::unique_ptr<Component>>& components() const { return components_; }

  template <class T>
  T* GetComponent() const;
  template <class T>
  std::vector<T*> GetComponents() const;
  template <class T>
  T* GetComponentInChildren(bool includeInactive = false) const;
  template <class T>
  std::vector<T*> GetComponentsInChildren(bool includeInactive = false) const;
  template <class T>
  T* GetComponentInParent(bool includeInactive = false) const;

  // Calls fn(node) for this node and every descendant in hierarchy order (pre-order).
  template <class Fn>
  void ForEachInHierarchy(Fn&& fn, bool includeInactive = true);

 protected:
  void OnMarkedForDestroy() override;
  bool FreeOwned() override;

 private:
  friend class Scene;
  friend class Component;
  friend class SceneManager;
  friend struct NodeInternals;
  friend struct Lifecycle;

  void MarkDirty();
  void UpdateWorldCache() const;
  void AttachTo(Node* parent, Scene* scene, std::unique_ptr<Node> self);
  void SetSceneRecursive(Scene* scene);
  void RefreshActive();
  void RemoveComponent(Component* c);

  Node* parent_ = nullptr;
  Scene* scene_ = nullptr;
  std::vector<std::unique_ptr<Node>> children_;
  std::vector<std::unique_ptr<Component>> components_;

  int layer_ = 0;
  bool active_self_ = true;
  bool active_in_hierarchy_ = false;

  Vector3 local_position_{0, 0, 0};
  Quaternion local_rotation_{1, 0, 0, 0};
  Vector3 local_scale_{1, 1, 1};

  mutable bool world_dirty_ = true;
  uint16_t pose_watchers_ = 0;
  mutable Matrix4x4 local_to_world_{1.0f};
  mutable Quaternion world_rotation_{1, 0, 0, 0};

  static inline uint64_t transform_epoch_ = 0;
};

}  // namespace engine

#include "engine/component.h"

namespace engine {

template <class T>
T* Node::AddComponent() {
  return static_cast<T*>(AddComponent(ComponentTypeOf<T>()));
}

template <class T>
T* Node::GetComponent() const {
  for (auto& c : components_)
    if (!c->IsDestroyPending())
      if (auto* t = dynamic_cast<T*>(c.get())) return t;
  return nullptr;
}

template <class T>
std::vector<T*> Node::GetComponents() const {
  std::vector<T*> out;
  for (auto& c : components_)
    if (!c->IsDestroyPending())
      if (auto* t = dynamic_cast<T*>(c.get())) out.push_back(t);
  return out;
}

template <class Fn>
void Node::ForEachInHierarchy(Fn&& fn, bool includeInactive) {
  if (!includeInactive && !active_in_hierarchy_ && scene_) return;
  if (!includeInactive && !active_self_) return;
  fn(this);
  for (size_t i = 0; i < children_.size(); ++i) children_[i]->ForEachInHierarchy(fn, includeInactive);
}

template <class T>
T* Node::GetComponentInChildren(bool includeInactive) const {
  if (!includeInactive && scene_ && !active_in_hierarchy_) return nullptr;
  if (includeInactive || active_self_) {
    if (auto* t = GetComponent<T>()) return t;
    for (auto& ch : children_)
      if (auto* t = ch->GetComponentInChildren<T>(includeInactive)) return t;
  }
  return nullptr;
}

template <class T>
std::vector<T*> Node::GetComponentsInChildren(bool includeInactive) const {
  std::vector<T*> out;
  if (!includeInactive && scene_ && !active_in_hierarchy_) return out;
  auto visit = [&](const Node* n, auto& self) -> void {
    if (!includeInactive && !n->active_self_) return;
    for (auto& c : n->components_)
      if (!c->IsDestroyPending())
        if (auto* t = dynamic_cast<T*>(c.get())) out.push_back(t);
    for (auto& ch : n->children_) self(ch.get(), self);
  };
  visit(this, visit);
  return out;
}

template <class T>
T* Node::GetComponentInParent(bool includeInactive) const {
  for (const Node* n = this; n; n = n->parent_) {
    if (!includeInactive && n->scene_ && !n->active_in_hierarchy_) continue;
    if (auto* t = n->GetComponent<T>()) return t;
  }
  return nullptr;
}

}  // namespace engine

namespace engine {
template <class T>
T* Component::GetComponent() const {
  return node_ ? node_->GetComponent<T>() : nullptr;
}
}  // namespace engine
