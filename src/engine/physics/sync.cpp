// Keeping Bullet in step with the components and their nodes: registration, the pose watchers, and each
// sync placing colliders (as objects of their own or as compound children) and moving what moved.
#include <cmath>
#include <cstring>

#include "engine/physics/physics.h"
#include "engine/physics/world_internal.h"

namespace engine::physics_detail {

namespace {

// Carries changes of components and nodes over to Bullet when a sync asks for them. Registration,
// change notices and pose watchers queue nodes in dirty_nodes and bodies for rebuild or new
// settings; Sync takes the nodes first, because placing colliders can mark bodies for a rebuild,
// then the bodies, then the springs. Solid colliders under a body become children of its compound,
// while triggers and bodiless colliders get objects of their own. Replaced shapes wait in
// retired_shapes until the bodies that used them have been dealt with.
constexpr float CHILD_POSE_TOLERANCE = 1e-5f;

// Compares bits, without tolerance: the slightest change counts as a move.
bool SameMatrix(const Matrix4x4& a, const Matrix4x4& b) {
  return std::memcmp(&a, &b, sizeof(Matrix4x4)) == 0;
}

bool Near(const btTransform& a, const btTransform& b) {
  if ((a.getOrigin() - b.getOrigin()).length2() > CHILD_POSE_TOLERANCE * CHILD_POSE_TOLERANCE) return false;
  // q and -q are the same rotation, hence the inner fabs. The dot is the cosine of half the angle
  // between them, so this tolerance lets a turn of up to about 0.009 radians pass.
  const btQuaternion qa = a.getRotation(), qb = b.getRotation();
  return std::fabs(std::fabs(qa.dot(qb)) - 1) < CHILD_POSE_TOLERANCE;
}

// The broadphase group of a collider's own object: kinematic when it rides a body, else static.
int ObjectGroup(const ColliderRec* r) {
  return r->body ? btBroadphaseProxy::KinematicFilter : btBroadphaseProxy::StaticFilter;
}

// Removes v[i] by moving the last record into its place, keeping the records' indices right.
template <class Rec>
void SwapRemove(std::vector<std::unique_ptr<Rec>>& v, size_t i) {
  std::swap(v[i], v.back());
  // Must come before pop_back, which destroys the removed record; when i is the last place, the
  // swap and this line change nothing of note.
  v[i]->index = i;
  v.pop_back();
}

// Colliders under `n` may change owner: let the next sync resolve them again.
void RecheckSubtree(World& w, Node* n) {
  n->ForEachInHierarchy([&](Node* x) {
    if (w.watched.count(x)) w.dirty_nodes.push_back(x);
  });
}

}  // namespace

// --- watching nodes ---

void World::PoseChanged(Node* n) {
  // Just queues the node; a node queued many times is handled once per sync.
  if (g_world) g_world->dirty_nodes.push_back(n);
}

void World::StartWatching(Node* n) {
  n->AddPoseWatcher();
  (void)n->localToWorldMatrix();  // a clean matrix: the next change is reported
  dirty_nodes.push_back(n);
}

void World::StopWatching(Node* n) {
  n->RemovePoseWatcher();
  auto it = watched.find(n);
  // The entry goes when neither colliders nor a body are left, so callers must take their record
  // out of it first.
  if (it != watched.end() && it->second.colliders.empty() && !it->second.body) watched.erase(it);
}

uint32_t World::MembersMask(const BodyRec* b) {
  uint32_t m = 0;
  for (const ColliderRec* r : b->members) m |= LayerBit(r->layer);
  return m;
}

// --- placing colliders in Bullet ---

void World::Unplace(ColliderRec* r) {
  if (!r->placed) return;
  // Uses the layer the collider was placed with, so SyncCollider must not store the new one before
  // calling this.
  Touch(LayerBit(r->layer));
  if (r->body) std::erase(r->body->members, r);
  if (r->object) {
    world.removeCollisionObject(r->object.get());
    r->object.reset();
  } else if (r->body) {
    MarkRebuild(r->body);
    std::erase(r->body->children, r);
  }
  r->placed = false;
  r->body = nullptr;
  r->child = -1;
}

// Turns the wanted owner and role into the placed ones. A body's triggers join its members but not
// its children: they need an object of their own, as one compound cannot mix solid and contactless
// parts.
void World::Place(ColliderRec* r) {
  Touch(LayerBit(r->layer));
  r->body = r->want_body;
  r->placed_trigger = r->trigger;
  r->placed = true;
  if (r->body) r->body->members.push_back(r);
  if (r->body && !r->trigger) {
    r->body->children.push_back(r);
    MarkRebuild(r->body);
    return;
  }
  auto o = std::make_unique<btCollisionObject>();
  o->setCollisionShape(r->shape.get());
  o->setWorldTransform(r->pose);
  o->setUserIndex(USER_COLLIDER_OBJECT);
  o->setUserPointer(r);
  int flags = o->getCollisionFlags();
  if (r->trigger) flags |= btCollisionObject::CF_NO_CONTACT_RESPONSE;
  if (r->body) {
    // A trigger riding a body is moved by code, which Bullet expects of kinematic objects, not
    // static ones.
    flags = (flags & ~btCollisionObject::CF_STATIC_OBJECT) | btCollisionObject::CF_KINEMATIC_OBJECT;
    o->setActivationState(DISABLE_DEACTIVATION);
  } else if (r->trigger) {
    // Awake, so its contacts with sleeping bodies stay fresh when it is moved.
    o->setActivationState(DISABLE_DEACTIVATION);
  } else {
    o->setActivationState(ISLAND_SLEEPING);  // the world then never recomputes its bounds
  }
  o->setCollisionFlags(flags);
  world.addCollisionObject(o.get(), ObjectGroup(r), btBroadphaseProxy::AllFilter);
  r->object = std::move(o);
}

// --- the sync ---

BodyRec* World::OwnerOf(const Node* n) const {
  // Starts at the node itself, so the nearest body at or above it wins; null means the collider
  // stands alone.
  for (; n; n = n->parent()) {
    auto it = body_by_node.find(n);
    if (it != body_by_node.end()) return it->second;
  }
  return nullptr;
}

void World::Sync() {
  // A call from within a running sync returns at once instead of starting over on half-updated
  // lists.
  if (in_sync) return;
  in_sync = true;
  ++sync_count;
  while (!dirty_nodes.empty()) {
    std::vector<Node*> nodes;
    // The list is emptied before the walk, since work on a node can queue more nodes.
    nodes.swap(dirty_nodes);
    for (Node* n : nodes) {
      auto it = watched.find(n);
      // Looked up by pointer before any use of the node, so entries no longer watched are dropped
      // untouched. The seen mark drops repeats within one sync.
      if (it == watched.end() || it->second.seen == sync_count) continue;
      Watch& w = it->second;
      w.seen = sync_count;
      if (w.body) SyncBody(w.body);
      if (w.colliders.empty()) continue;
      BodyRec* owner = OwnerOf(n);
      for (ColliderRec* r : w.colliders) {
        r->want_body = owner;
        SyncCollider(r);
      }
    }
  }
  // Only the bodies that changed: a sync per velocity read must not walk every body.
  while (!changed_bodies.empty()) {
    std::vector<BodyRec*> changed;
    changed.swap(changed_bodies);
    for (BodyRec* b : changed) {
      b->queued = false;
      if (b->rebuild)
        RebuildBody(b);
      else if (b->settings_dirty)
        UpdateSettings(b);
    }
  }
  // After the bodies, because refiltering needs bodies that are in the world.
  if (springs_dirty) RefreshSprings();
  retired_shapes.clear();
  in_sync = false;
}

void World::SyncCollider(ColliderRec* r) {
  Collider* c = r->c;
  Node* n = c->node();
  const Matrix4x4& m = n->localToWorldMatrix();
  const bool moved = !SameMatrix(m, r->node_matrix);
  const int layer = n->layer();
  const bool trigger = c->isTrigger;
  bool reshape = false;
  if (moved || r->params_dirty) {
    reshape = ReadShape(r);
    r->pose = ShapePose(r);
    r->node_matrix = m;
    r->params_dirty = false;
  }
  const bool role_changed =
      !r->placed || r->want_body != r->body || trigger != r->placed_trigger || layer != r->layer;
  if (reshape) {
    // Taken out and added again around the change, so Bullet keeps no pairs or contacts made with
    // the old shape.
    if (r->placed && r->object) world.removeCollisionObject(r->object.get());
    if (r->shape) retired_shapes.push_back(std::move(r->shape));
    r->shape = MakeShape(r);
    if (r->placed && r->object) {
      r->object->setCollisionShape(r->shape.get());
      r->object->setWorldTransform(r->pose);
      world.addCollisionObject(r->object.get(), ObjectGroup(r), btBroadphaseProxy::AllFilter);
    } else if (r->placed && r->body) {
      MarkRebuild(r->body);
    }
  }
  if (role_changed) {
    // Unplace needs the old layer and body, Place the new ones, so the fields change in between.
    Unplace(r);
    r->layer = layer;
    r->trigger = trigger;
    Place(r);
    return;
  }
  if (!moved) return;
  Touch(LayerBit(r->layer));
  if (r->object) {
    r->object->setWorldTransform(r->pose);
    // Resting objects get no new bounds from Bullet's step, so queries would look for them at the
    // old place.
    world.updateSingleAabb(r->object.get());
  } else if (r->body && !r->body->rebuild) {
    // When the whole body moves, its children's nodes change too but their poses relative to it do
    // not; a rebuild is due just when a child moved within the body.
    if (!Near(ChildLocal(r, r->body->rb->node()), r->child_local)) MarkRebuild(r->body);
  }
}

void World::SyncBody(BodyRec* b) {
  if (b->rebuild || !b->in_world) return;
  const Matrix4x4& m = b->rb->node()->localToWorldMatrix();
  if (SameMatrix(m, b->node_matrix)) return;
  b->node_matrix = m;
  Touch(MembersMask(b));
  btRigidBody* body = b->body.get();
  // Bullet places a body by its centre of mass, so the node's rigid pose is shifted by com.
  const btTransform pose = b->NodeRigid() * btTransform(btQuaternion::getIdentity(), b->com);
  body->setWorldTransform(pose);
  // For a kinematic body the interpolation transform stays behind, and Bullet derives the body's
  // velocity from the difference.
  if (!b->kinematic) {
    // Moved by code: a teleport that keeps the velocity.
    body->setInterpolationWorldTransform(pose);
    body->activate(true);
  }
  world.updateSingleAabb(body);
}

// --- what the components tell the world ---

void AddCollider(Collider* c) {
  World& w = W();
  if (Access::Rec(c)) return;
  auto r = std::make_unique<ColliderRec>();
  r->c = c;
  r->order = w.next_order++;
  // The place it is about to take in the list; SwapRemove depends on it.
  r->index = w.colliders.size();
  Access::SetRec(c, r.get());
  w.watched[c->node()].colliders.push_back(r.get());
  w.colliders.push_back(std::move(r));
  w.StartWatching(c->node());
}

void RemoveCollider(Collider* c) {
  if (!g_world) return;
  World& w = *g_world;
  ColliderRec* r = Access::Rec(c);
  if (!r) return;
  w.Unplace(r);
  w.DropPairs(r);
  Access::SetRec(c, nullptr);
  // A compound may still point to the shape until its rebuild, so it is kept for the next sync to
  // free.
  if (r->shape) w.retired_shapes.push_back(std::move(r->shape));
  auto wit = w.watched.find(c->node());
  if (wit != w.watched.end()) std::erase(wit->second.colliders, r);
  w.StopWatching(c->node());
  // Destroys the record, so it comes after everything that uses r.
  SwapRemove(w.colliders, r->index);
}

void ColliderChanged(Collider* c) {
  if (!g_world) return;
  if (ColliderRec* r = Access::Rec(c)) {
    // Makes the next sync read the fields again even though the node has not moved.
    r->params_dirty = true;
    g_world->dirty_nodes.push_back(c->node());
  }
}

void AddBody(Rigidbody* rb) {
  World& w = W();
  if (Access::Rec(rb)) return;
  auto b = std::make_unique<BodyRec>();
  b->rb = rb;
  b->order = w.next_order++;
  b->index = w.bodies.size();
  Access::SetRec(rb, b.get());
  w.body_by_node[rb->node()] = b.get();
  w.body_by_order[b->order] = b.get();
  w.watched[rb->node()].body = b.get();
  w.MarkRebuild(b.get());
  w.bodies.push_back(std::move(b));
  w.StartWatching(rb->node());
  // Colliders at or below this node may have belonged to a body higher up, or to none.
  RecheckSubtree(w, rb->node());
  w.springs_dirty = true;
}

void RemoveBody(Rigidbody* rb) {
  if (!g_world) return;
  World& w = *g_world;
  BodyRec* b = Access::Rec(rb);
  if (!b) return;
  // Walks a copy, because Unplace erases from members. The queued nodes find their new owner at
  // the next sync.
  for (ColliderRec* r : std::vector<ColliderRec*>(b->members)) {
    w.Unplace(r);
    w.dirty_nodes.push_back(r->c->node());
  }
  // After the loop above, where Unplace can mark this body for a rebuild.
  if (b->queued) std::erase(w.changed_bodies, b);
  if (b->in_world) w.world.removeRigidBody(b->body.get());
  if (b->shape) w.retired_shapes.push_back(std::move(b->shape));
  w.body_by_order.erase(b->order);
  auto it = w.body_by_node.find(rb->node());
  // Leaves the entry alone if another body has taken over the node.
  if (it != w.body_by_node.end() && it->second == b) w.body_by_node.erase(it);
  auto wit = w.watched.find(rb->node());
  if (wit != w.watched.end() && wit->second.body == b) wit->second.body = nullptr;
  w.StopWatching(rb->node());
  RecheckSubtree(w, rb->node());
  Access::SetRec(rb, nullptr);
  SwapRemove(w.bodies, b->index);
  w.springs_dirty = true;
}

void BodyChanged(Rigidbody* rb) {
  if (!g_world) return;
  if (BodyRec* b = Access::Rec(rb)) g_world->MarkSettings(b);
}

}  // namespace engine::physics_detail

namespace engine {

void Physics::SyncTransforms() { physics_detail::W().Sync(); }

}  // namespace engine
