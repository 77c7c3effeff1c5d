/*
 * Keeps the node tree: who owns each node, whether it is active, where it is in the world, and
 * when its components get their callbacks. A parent's child list or a scene's root list owns each
 * attached node, and moving a node means taking its unique_ptr out of one list and putting it into
 * another. Structural changes then mark world poses dirty and refresh the active flags, in that
 * order, so callbacks already see the new pose. World poses are computed lazily on the first read
 * after a change. Destruction marks a subtree, queues its top node, and later runs the teardown
 * callbacks before freeing it.
 */
#include "engine/node.h"

#include <algorithm>

#include "engine/engine.h"
#include "engine/log.h"
#include "engine/lifecycle_internal.h"
#include "engine/scene.h"

namespace engine {

// Lifecycle transitions shared by nodes, components and scenes.
struct NodeInternals {
  // Runs one callback and logs a ContentError or std::exception instead of passing it on, so one
  // failing component does not stop the callbacks of the others.
  static void Call(Component* c, void (Component::*fn)(), const char* what) {
    try {
      (c->*fn)();
    } catch (const ContentError& e) {
      Log::Error("{} of {} on '{}' failed: {} [{}]", what, c->type().name, c->node()->name, e.what(),
                 ContentErrorCodeName(e.code()));
      if (fn == &Component::Awake || fn == &Component::OnEnable) Engine::NoteStartFailure(e);
    } catch (const std::exception& e) {
      Log::Error("{} of {} on '{}' failed: {}", what, c->type().name, c->node()->name, e.what());
    }
  }

  // Awake (once) and OnEnable for a component whose node is live and active.
  static void Activate(Component* c) {
    // A callback earlier in the same batch may have deactivated the node or marked the component,
    // so the state is checked again here.
    if (c->IsDestroyPending() || !c->node_->active_in_hierarchy_) return;
    if (!c->awake_called_) {
      // Set before the call, so an Activate reached from within Awake cannot run Awake a second
      // time. Awake runs even while the component is disabled.
      c->awake_called_ = true;
      Engine::RegisterLive(c);
      Call(c, &Component::Awake, "Awake");
      // Awake itself may have destroyed the component or deactivated its node; OnEnable must not
      // follow then.
      if (c->IsDestroyPending() || !c->node_->active_in_hierarchy_) return;
    }
    if (c->enabled_ && !c->on_enabled_) {
      c->on_enabled_ = true;
      Call(c, &Component::OnEnable, "OnEnable");
      // Queued on each enabling until started_ is set, so a component disabled before its start
      // gets another chance.
      if (!c->started_) Engine::QueueStart(c);
    }
  }

  static void Deactivate(Component* c) {
    // OnDisable runs only to match an earlier OnEnable, so repeated calls do nothing.
    if (c->on_enabled_) {
      c->on_enabled_ = false;
      Call(c, &Component::OnDisable, "OnDisable");
    }
  }

  // Reads the parent's already computed flag, so parents must be updated before their children. A
  // root counts as active only in a loaded scene, which leaves detached trees inactive.
  static bool ShouldBeActive(const Node* n) {
    if (!n->active_self_) return false;
    if (n->parent_) return n->parent_->active_in_hierarchy_;
    return n->scene_ && n->scene_->loaded_;
  }

  // Flips active_in_hierarchy_ where it changes and collects the components to call, in hierarchy order.
  static void Collect(Node* n, std::vector<Ref<Component>>& on, std::vector<Ref<Component>>& off) {
    const bool want = ShouldBeActive(n);
    // An unchanged node ends the walk: its children depend on this flag and their own
    // active_self_, so nothing below it can change either.
    if (want == n->active_in_hierarchy_) return;
    n->active_in_hierarchy_ = want;
    for (auto& c : n->components_) (want ? on : off).emplace_back(c.get());
    for (auto& ch : n->children_) Collect(ch.get(), on, off);
  }

  static void Refresh(Node* n) {
    std::vector<Ref<Component>> on, off;
    // All flags of the subtree are flipped before the first callback runs, so callbacks see the
    // final state and not a half-updated tree.
    Collect(n, on, off);
    // Callbacks may free or deactivate others; Refs skip the freed ones.
    for (auto& r : off) {
      if (Component* c = r.get()) {
        c->StopAllRoutines();
        Deactivate(c);
      }
    }
    for (auto& r : on)
      if (Component* c = r.get()) Activate(c);
  }

  static void TeardownComponent(Component* c) {
    c->StopAllRoutines();
    Deactivate(c);
    // OnDestroy is owed only to components that had Awake. Routines are stopped again afterwards
    // because OnDestroy may have started new ones.
    if (c->awake_called_) {
      Call(c, &Component::OnDestroy, "OnDestroy");
      c->StopAllRoutines();
    }
    Engine::UnregisterLive(c);
  }

  // OnDisable and OnDestroy for a subtree that is about to be freed.
  static void Teardown(Node* n) {
    // Components are gathered before any callback, since callbacks may change the lists being
    // walked. The active flags are cleared first, which also makes Activate refuse the whole
    // subtree.
    std::vector<Ref<Component>> all;
    auto visit = [&](Node* x, auto& self) -> void {
      x->active_in_hierarchy_ = false;
      for (auto& c : x->components_) all.emplace_back(c.get());
      for (auto& ch : x->children_) self(ch.get(), self);
    };
    visit(n, visit);
    for (auto& r : all)
      if (Component* c = r.get()) TeardownComponent(c);
  }

  // Marks everything below n but not n itself, which its caller is already handling.
  static void MarkPendingRecursive(Node* n) {
    for (auto& c : n->components_) detail::MarkPendingOnly(c.get());
    for (auto& ch : n->children_) {
      detail::MarkPendingOnly(ch.get());
      MarkPendingRecursive(ch.get());
    }
  }

  // The list that owns `n` (its parent's children or its scene's roots); null for detached roots.
  static std::vector<std::unique_ptr<Node>>* Owner(Node* n) {
    if (n->parent_) return &n->parent_->children_;
    if (n->scene_) return &n->scene_->roots_;
    return nullptr;
  }

  // Hands ownership to the caller but leaves parent_ and scene_ as they were; the caller must
  // update them. Null means that no list owns the node.
  static std::unique_ptr<Node> TakeFromOwner(Node* n) {
    auto* list = Owner(n);
    if (!list) return nullptr;
    auto it = std::find_if(list->begin(), list->end(), [n](auto& p) { return p.get() == n; });
    if (it == list->end()) return nullptr;
    std::unique_ptr<Node> owned = std::move(*it);
    list->erase(it);
    return owned;
  }
};

Node* Node::Create(std::string name, Node* parent) {
  auto owned = CreateDetached(std::move(name));
  Node* n = owned.get();
  if (parent) {
    n->AttachTo(parent, parent->scene_, std::move(owned));
  } else {
    Scene* s = SceneManager::GetActiveScene();
    n->AttachTo(nullptr, s, std::move(owned));
  }
  return n;
}

Node* Node::Attach(std::unique_ptr<Node> tree, Node* parent, Scene* scene) {
  if (!tree) return nullptr;
  Node* n = tree.get();
  if (parent) {
    n->AttachTo(parent, parent->scene_, std::move(tree));
  } else {
    n->AttachTo(nullptr, scene ? scene : SceneManager::GetActiveScene(), std::move(tree));
  }
  return n;
}

std::unique_ptr<Node> Node::CreateDetached(std::string name) { return std::make_unique<Node>(std::move(name)); }

Node::Node(std::string n) : Object(std::move(n)) {}

Node::~Node() {
  // Children before components, so a child's teardown can still see its parent's components.
  children_.clear();
  components_.clear();
}

Node* Node::root() {
  Node* n = this;
  while (n->parent_) n = n->parent_;
  return n;
}

// Gives 0 both for the first sibling and for a detached root.
int Node::GetSiblingIndex() const {
  auto* list = NodeInternals::Owner(const_cast<Node*>(this));
  if (!list) return 0;
  for (size_t i = 0; i < list->size(); ++i)
    if ((*list)[i].get() == this) return static_cast<int>(i);
  return 0;
}

void Node::SetSiblingIndex(int index) {
  auto* list = NodeInternals::Owner(this);
  if (!list) return;
  auto owned = NodeInternals::TakeFromOwner(this);
  // Clamped after removal, so the index is the final position: with A, B, C, moving A to 5 clamps
  // to 2 and gives B, C, A.
  index = std::clamp(index, 0, static_cast<int>(list->size()));
  list->insert(list->begin() + index, std::move(owned));
  ++transform_epoch_;
}

// A node counts as its own child here, which is how SetParent also refuses to parent a node to
// itself.
bool Node::IsChildOf(const Node* ancestor) const {
  for (const Node* n = this; n; n = n->parent_)
    if (n == ancestor) return true;
  return false;
}

void Node::AttachTo(Node* parent, Scene* scene, std::unique_ptr<Node> self) {
  parent_ = parent;
  if (parent) {
    parent->children_.push_back(std::move(self));
    SetSceneRecursive(parent->scene_);
  } else if (scene) {
    scene->roots_.push_back(std::move(self));
    SetSceneRecursive(scene);
  } else {
    Log::Error("node '{}' has nowhere to go", name);
    return;
  }
  MarkDirty();
  RefreshActive();
}

// Each node stores its scene, so the whole subtree has to be rewritten on a move.
void Node::SetSceneRecursive(Scene* scene) {
  scene_ = scene;
  for (auto& ch : children_) ch->SetSceneRecursive(scene);
}

void Node::RefreshActive() { NodeInternals::Refresh(this); }

void Node::SetParent(Node* parent, bool worldPositionStays) {
  // A detached root asked to go to a null parent is not a no-op; it goes on to the ownership check
  // below.
  if (parent == parent_ && (parent || scene_)) return;
  if (parent && parent->IsChildOf(this)) {
    Log::Error("SetParent: '{}' cannot become a child of its own descendant '{}'", name, parent->name);
    return;
  }
  Vector3 wp{}, ws{};
  Quaternion wr{};
  // Must be read before the move, because the world getters go through the old parent. Without
  // worldPositionStays the local values are kept and the world pose follows the new parent.
  if (worldPositionStays) {
    wp = position();
    wr = rotation();
    ws = lossyScale();
  }
  Scene* target_scene = parent ? parent->scene_ : (scene_ ? scene_ : SceneManager::GetActiveScene());
  std::unique_ptr<Node> owned = NodeInternals::TakeFromOwner(this);
  if (!owned) {
    Log::Error("SetParent: '{}' is a detached root; attach it with its owner", name);
    return;
  }
  parent_ = nullptr;
  if (parent) {
    parent->children_.push_back(std::move(owned));
    parent_ = parent;
  } else {
    target_scene->roots_.push_back(std::move(owned));
  }
  // Has to precede RefreshActive, which looks at the scene of a root to decide whether it is
  // active.
  SetSceneRecursive(target_scene);
  if (worldPositionStays) {
    local_position_ = parent ? parent->InverseTransformPoint(wp) : wp;
    local_rotation_ = parent ? glm::normalize(Inverse(parent->rotation()) * wr) : wr;
    if (parent) {
      Vector3 ps = parent->lossyScale();
      // World scale 6 under a parent scale of 2 gives local 3; under a parent scale of 0 it stays
      // 6 instead of becoming infinite.
      auto div = [](float a, float b) { return std::abs(b) > 1e-12f ? a / b : a; };
      local_scale_ = Vector3(div(ws.x, ps.x), div(ws.y, ps.y), div(ws.z, ps.z));
    } else {
      local_scale_ = ws;
    }
  }
  MarkDirty();
  RefreshActive();
}

// Walks one level of children per segment, taking the first child of a matching name, active or
// not. Empty segments are skipped, so "a//b" equals "a/b", a leading slash changes nothing, and an
// empty path gives this node.
Node* Node::Find(std::string_view path) const {
  const Node* cur = this;
  size_t i = 0;
  while (i <= path.size() && cur) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view seg = path.substr(i, j - i);
    if (!seg.empty()) {
      const Node* next = nullptr;
      for (auto& ch : cur->children_)
        if (ch->name == seg) {
          next = ch.get();
          break;
        }
      cur = next;
    }
    i = j + 1;
  }
  return const_cast<Node*>(cur);
}

// The world pose becomes the local one, so the tree keeps its place without a parent. Returns null
// and changes nothing when no list owns the node.
std::unique_ptr<Node> Node::Detach() {
  Vector3 wp = position();
  Quaternion wr = rotation();
  Vector3 ws = lossyScale();
  auto owned = NodeInternals::TakeFromOwner(this);
  if (!owned) return nullptr;
  parent_ = nullptr;
  SetSceneRecursive(nullptr);
  local_position_ = wp;
  local_rotation_ = wr;
  local_scale_ = ws;
  MarkDirty();
  // Without a scene the tree turns inactive, so its enabled components get OnDisable here while
  // owned keeps the node alive.
  RefreshActive();
  return owned;
}

void Node::SetLayer(int layer) {
  layer_ = std::clamp(layer, 0, 31);
  ++transform_epoch_;
  // Pose watchers are told of a layer change too, although the pose itself is the same.
  if (pose_watchers_ && onPoseChanged) onPoseChanged(this);
}

void Node::SetActive(bool active) {
  if (active_self_ == active) return;
  active_self_ = active;
  ++transform_epoch_;
  RefreshActive();
}

// --- pose ---

void Node::MarkDirty() {
  // Counted even when the node is already dirty, whereas watchers hear only of the first change
  // after a pose read.
  ++transform_epoch_;
  if (world_dirty_) return;  // its whole subtree is dirty already
  world_dirty_ = true;
  if (pose_watchers_ && onPoseChanged) onPoseChanged(this);
  for (auto& ch : children_) ch->MarkDirty();
}

// Brings ancestors up to date first, so a clean node never sits below a dirty one, which MarkDirty
// relies on to stop early. For example, a parent at x = 10 with scale 2 and a child at local x = 3
// give world x = 10 + 2 * 3 = 16.
void Node::UpdateWorldCache() const {
  if (!world_dirty_) return;
  Matrix4x4 local = TRS(local_position_, local_rotation_, local_scale_);
  if (parent_) {
    parent_->UpdateWorldCache();
    local_to_world_ = parent_->local_to_world_ * local;
    // Rotation is carried beside the matrix because scale in the matrix would distort it;
    // normalizing stops rounding errors from growing down the chain.
    world_rotation_ = glm::normalize(parent_->world_rotation_ * local_rotation_);
  } else {
    local_to_world_ = local;
    world_rotation_ = local_rotation_;
  }
  world_dirty_ = false;
}

void Node::SetLocalPosition(const Vector3& p) {
  local_position_ = p;
  MarkDirty();
}
void Node::SetLocalRotation(const Quaternion& q) {
  local_rotation_ = glm::normalize(q);
  MarkDirty();
}
void Node::SetLocalScale(const Vector3& s) {
  local_scale_ = s;
  MarkDirty();
}
// Sets both values with a single dirty pass over the subtree.
void Node::SetLocalPositionAndRotation(const Vector3& p, const Quaternion& q) {
  local_position_ = p;
  local_rotation_ = glm::normalize(q);
  MarkDirty();
}
Vector3 Node::localEulerAngles() const { return EulerAngles(local_rotation_); }

Vector3 Node::position() const {
  UpdateWorldCache();
  return Vector3(local_to_world_[3]);
}
Quaternion Node::rotation() const {
  UpdateWorldCache();
  return world_rotation_;
}
Vector3 Node::lossyScale() const {
  UpdateWorldCache();
  // Undoing the rotation leaves scale on the diagonal with its sign: a local scale of (1, -2, 1)
  // on a root reads back as such, where column lengths would give 2. Shear, which lands off the
  // diagonal, is dropped.
  glm::mat3 m = glm::mat3_cast(Inverse(world_rotation_)) * glm::mat3(local_to_world_);
  return Vector3(m[0][0], m[1][1], m[2][2]);
}
Vector3 Node::eulerAngles() const { return EulerAngles(rotation()); }

void Node::SetPosition(const Vector3& p) {
  local_position_ = parent_ ? parent_->InverseTransformPoint(p) : p;
  MarkDirty();
}
void Node::SetRotation(const Quaternion& q) {
  // World rotation is parent times local, so the parent's inverse goes on the left.
  local_rotation_ = glm::normalize(parent_ ? Inverse(parent_->rotation()) * q : q);
  MarkDirty();
}
void Node::SetPositionAndRotation(const Vector3& p, const Quaternion& q) {
  local_position_ = parent_ ? parent_->InverseTransformPoint(p) : p;
  local_rotation_ = glm::normalize(parent_ ? Inverse(parent_->rotation()) * q : q);
  MarkDirty();
}

// The reference points at the cache, so its contents change when a pose is read after a later
// move; copy it to keep a value.
const Matrix4x4& Node::localToWorldMatrix() const {
  UpdateWorldCache();
  return local_to_world_;
}
// Inverted anew on each call. A zero scale on any axis makes the matrix singular and the result
// non-finite.
Matrix4x4 Node::worldToLocalMatrix() const { return glm::inverse(localToWorldMatrix()); }

Vector3 Node::TransformPoint(const Vector3& p) const { return Vector3(localToWorldMatrix() * Vector4(p, 1)); }
Vector3 Node::InverseTransformPoint(const Vector3& p) const {
  return Vector3(worldToLocalMatrix() * Vector4(p, 1));
}
// The 3x3 part leaves out translation but still applies scale, so lengths can change.
Vector3 Node::TransformVector(const Vector3& v) const { return glm::mat3(localToWorldMatrix()) * v; }
Vector3 Node::InverseTransformVector(const Vector3& v) const {
  return glm::inverse(glm::mat3(localToWorldMatrix())) * v;
}
void Node::LookAt(const Vector3& target, const Vector3& worldUp) {
  Vector3 d = target - position();
  // Targets within 1e-6 units give no usable direction and leave the rotation as it is.
  if (glm::dot(d, d) > 1e-12f) SetRotation(LookRotation(d, worldUp));
}

// --- components ---

Component* Node::AddComponent(const ComponentType& type) {
  std::unique_ptr<Component> c = type.create();
  Component* raw = c.get();
  // Node, type, name and list entry are all in place before Activate, since Awake may use them. On
  // an active node Awake runs before this returns; otherwise it waits until the node becomes
  // active.
  raw->node_ = this;
  raw->type_ = &type;
  if (raw->name.empty()) raw->name = name;
  components_.push_back(std::move(c));
  if (active_in_hierarchy_) NodeInternals::Activate(raw);
  return raw;
}

Component* Node::AddComponent(std::string_view typeName) {
  const ComponentType* t = ComponentRegistry::Find(typeName);
  if (!t) throw ContentError("unknown component type '" + std::string(typeName) + "'");
  return AddComponent(*t);
}

// Runs no OnDisable or OnDestroy; those belong to TeardownComponent, which FreeOwned calls first.
void Node::RemoveComponent(Component* c) {
  auto it = std::find_if(components_.begin(), components_.end(), [c](auto& p) { return p.get() == c; });
  if (it != components_.end()) components_.erase(it);
}

// --- destruction ---

void Node::OnMarkedForDestroy() {
  // Descendants are only marked, not queued, because they are freed together with this node.
  NodeInternals::MarkPendingRecursive(this);
  detail::EnqueueDestroy(this);
}

bool Node::FreeOwned() {
  // Runs while the node is still linked, so callbacks can reach its parent and scene.
  NodeInternals::Teardown(this);
  std::unique_ptr<Node> owned = NodeInternals::TakeFromOwner(this);
  if (!owned) return false;  // a detached root: the asset store or its holder frees it
  owned.reset();
  return true;
}

// Used by scenes and tests.
void TeardownTree(Node* n) { NodeInternals::Teardown(n); }

// --- Component ---

Component::Component() = default;
// Also covers components deleted without a teardown, such as those of a detached tree its holder
// drops.
Component::~Component() { Engine::UnregisterLive(this); }

void Component::SetEnabled(bool e) {
  if (enabled_ == e) return;
  enabled_ = e;
  // On an inactive node only the flag is stored; Activate reads it once the node becomes active.
  if (!node_ || !node_->active_in_hierarchy_) return;
  if (e) {
    NodeInternals::Activate(this);
  } else {
    // Unlike deactivating the node, this does not call StopAllRoutines.
    NodeInternals::Deactivate(this);
  }
}

bool Component::isActiveAndEnabled() const { return enabled_ && node_ && node_->active_in_hierarchy_; }

void Component::OnMarkedForDestroy() { detail::EnqueueDestroy(this); }

bool Component::FreeOwned() {
  NodeInternals::TeardownComponent(this);
  if (!node_) return false;
  node_->RemoveComponent(this);  // deletes this
  return true;
}

void ActivateComponent(Component* c) { NodeInternals::Activate(c); }

}  // namespace engine
