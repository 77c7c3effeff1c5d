// Internal to the physics layer: what the components tell the world, and the world itself on Bullet. Only
// the physics layer's .cpp files include this (and with it Bullet); the public headers stay free of Bullet.
//
// One btDiscreteDynamicsWorld, rebuilt lazily from the registered components. A static collider is a
// btCollisionObject of its own (kept asleep so the world never recomputes its bounds); a Rigidbody is a
// btRigidBody whose compound shape holds the solid colliders of its node and descendants; every trigger is
// a btCollisionObject of its own with no contact response, moved with its node. Leaf shapes carry their
// ColliderRec as user pointer, so contacts and compound children map back to colliders. Pair filtering
// (layers, statics, triggers, springs without collision) is ours. The world watches the nodes of its
// colliders and bodies (Node::AddPoseWatcher): only nodes reported moved or re-layered since the last sync
// are looked at again, so a query after a move costs little.
//
// Where each part lives: world.cpp (creation, the step), layers.cpp (layer matrix, pair filtering),
// pairs.cpp (the pair cache),
// shapes.cpp, sync.cpp (registration, pose watchers, placing colliders), bodies.cpp, springs.cpp,
// triggers.cpp, queries.cpp.
#pragma once

#include <BulletCollision/BroadphaseCollision/btDbvtBroadphase.h>
#include <BulletCollision/CollisionShapes/btEmptyShape.h>
#include <btBulletDynamicsCommon.h>

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/math.h"
#include "engine/node.h"
#include "engine/physics/collider.h"
#include "engine/physics/rigidbody.h"
#include "engine/physics/spring_joint.h"

namespace engine::physics_detail {

// --- what the components tell the world ---

void AddCollider(Collider* c);
void RemoveCollider(Collider* c);
void ColliderChanged(Collider* c);
void AddBody(Rigidbody* rb);
void RemoveBody(Rigidbody* rb);
void BodyChanged(Rigidbody* rb);
void AddSpring(SpringJoint* j);
void RemoveSpring(SpringJoint* j);
void SpringChanged();

struct Access {
  static ColliderRec* Rec(const Collider* c) { return c->rec_; }
  static void SetRec(Collider* c, ColliderRec* r) { c->rec_ = r; }
  static BodyRec* Rec(const Rigidbody* b) { return b->rec_; }
  static void SetRec(Rigidbody* b, BodyRec* r) { b->rec_ = r; }
};

// --- the world's records ---

// User index of a Bullet object: which record its user pointer is.
inline constexpr int USER_COLLIDER_OBJECT = 1;
inline constexpr int USER_BODY = 2;
inline constexpr float MIN_SIZE = 1e-5f;

inline btVector3 Bt(const Vector3& v) { return btVector3(v.x, v.y, v.z); }
inline Vector3 Gl(const btVector3& v) { return Vector3(v.x(), v.y(), v.z()); }
inline btQuaternion Bt(const Quaternion& q) { return btQuaternion(q.x, q.y, q.z, q.w); }
inline Quaternion Gl(const btQuaternion& q) { return Normalize(Quaternion(q.w(), q.x(), q.y(), q.z())); }

inline uint32_t LayerBit(int layer) { return 1u << (layer & 31); }

struct BodyRec;

struct ColliderRec {
  Collider* c = nullptr;
  size_t index = 0;    // in World::colliders
  uint64_t order = 0;  // registration order: a stable sort key for contact reports

  // The collider as last read from its node and fields.
  Matrix4x4 node_matrix{0.0f};
  Vector3 scale{0, 0, 0};
  int layer = -1;
  bool trigger = false;
  bool params_dirty = true;
  Collider::Kind kind = Collider::Kind::Box;
  Vector3 half{0.5f, 0.5f, 0.5f};  // box half extents, scaled
  float radius = 0;                // sphere and capsule radius, scaled
  float half_segment = 0;          // capsule: half the distance between the cap centres, scaled
  int axis = 1;
  btTransform pose = btTransform::getIdentity();  // shape pose in the world (rigid, centre applied)

  // Where it is in Bullet.
  BodyRec* want_body = nullptr;
  BodyRec* body = nullptr;
  bool placed = false;
  bool placed_trigger = false;
  bool in_trigger_pair = false;  // in World::trigger_pairs
  std::unique_ptr<btCollisionShape> shape;
  std::unique_ptr<btCollisionObject> object;             // static solids and triggers
  int child = -1;                                        // index in the body's compound
  btTransform child_local = btTransform::getIdentity();  // relative to the body's node

  bool IsTrigger() const { return placed_trigger; }
};

struct BodyRec {
  Rigidbody* rb = nullptr;
  size_t index = 0;  // in World::bodies
  std::unique_ptr<btRigidBody> body;
  std::unique_ptr<btCollisionShape> shape;
  std::vector<ColliderRec*> children;  // by compound index
  std::vector<ColliderRec*> members;   // every collider placed in this body, triggers included
  btVector3 com{0, 0, 0};              // centre of mass in the node's rigid frame
  Matrix4x4 node_matrix{0.0f};
  bool rebuild = true;          // its compound must be built again (colliders added, removed, resized)
  bool settings_dirty = false;  // mass, kind, gravity or sleep threshold changed: set in place
  bool queued = false;          // in World::changed_bodies
  bool in_world = false;
  bool in_world_once = false;
  bool awake_before_step = false;
  bool kinematic = false;
  uint32_t layers = 0;  // union of its solid colliders' layers
  Vector3 pending_velocity{0, 0, 0}, pending_angular{0, 0, 0};
  bool has_pending = false;
  uint64_t order = 0;

  btTransform NodeRigid() const {
    Node* n = rb->node();
    return btTransform(Bt(n->rotation()), Bt(n->position()));
  }
};

// Bullet's hashed pair cache that also keeps each proxy's partners, so that removing or cleaning the pairs
// of one proxy walks its own pairs instead of every pair in the world (which made each removal of a body
// or collider cost as much as the whole world's pairs).
struct PairCache : btHashedOverlappingPairCache {
  std::unordered_map<const btBroadphaseProxy*, std::vector<btBroadphaseProxy*>> partners;

  btBroadphasePair* addOverlappingPair(btBroadphaseProxy* p0, btBroadphaseProxy* p1) override;
  void* removeOverlappingPair(btBroadphaseProxy* p0, btBroadphaseProxy* p1, btDispatcher* d) override;
  void removeOverlappingPairsContainingProxy(btBroadphaseProxy* p, btDispatcher* d) override;
  void cleanProxyFromPairs(btBroadphaseProxy* p, btDispatcher* d) override;
};

struct PairKey {
  ColliderRec* a;
  ColliderRec* b;
  bool operator==(const PairKey& o) const { return a == o.a && b == o.b; }
};

// --- shapes (shapes.cpp) ---

// Reads the collider's fields and its node's scale into the rec; true when the shape must be rebuilt.
bool ReadShape(ColliderRec* r);
std::unique_ptr<btCollisionShape> MakeShape(const ColliderRec* r);
// The shape's pose in the world as its node places it now.
btTransform ShapePose(const ColliderRec* r);
// The shape's pose in the rigid frame of its body's node, composed from the local poses in between: the
// same bits while nothing between them moves, however far from the origin the body is (a pose found
// from the two world poses is not, and looked like a moved child, so a rebuild, at every step).
btTransform ChildLocal(const ColliderRec* r, const Node* body_node);
float Volume(const ColliderRec* r);

// --- the world ---

struct World {
  btDefaultCollisionConfiguration config;
  btCollisionDispatcher dispatcher{&config};
  PairCache pair_cache;
  btDbvtBroadphase broadphase{&pair_cache};
  btSequentialImpulseConstraintSolver solver;
  btDiscreteDynamicsWorld world{&dispatcher, &broadphase, &solver, &config};
  btEmptyShape empty_shape;

  struct Filter : btOverlapFilterCallback {
    World* w = nullptr;
    bool needBroadphaseCollision(btBroadphaseProxy* p0, btBroadphaseProxy* p1) const override {
      return w->PairAllowed(static_cast<btCollisionObject*>(p0->m_clientObject),
                            static_cast<btCollisionObject*>(p1->m_clientObject));
    }
  } filter;

  uint32_t layer_masks[32];
  std::vector<std::unique_ptr<ColliderRec>> colliders;
  std::vector<std::unique_ptr<BodyRec>> bodies;
  std::unordered_map<const Node*, BodyRec*> body_by_node;
  std::vector<SpringJoint*> springs;
  std::unordered_set<uint64_t> no_collide;  // body pairs held by springs without collision
  std::unordered_map<uint64_t, BodyRec*> body_by_order;
  std::vector<PairKey> trigger_pairs;  // sorted by (a->order, b->order)
  std::vector<std::unique_ptr<btCollisionShape>> retired_shapes;
  uint64_t next_order = 1;
  // Nodes the world follows, and those reported moved (or re-layered) since the last sync.
  struct Watch {
    std::vector<ColliderRec*> colliders;
    BodyRec* body = nullptr;
    uint64_t seen = 0;
  };
  std::unordered_map<const Node*, Watch> watched;
  std::vector<Node*> dirty_nodes;
  uint64_t sync_count = 0;
  // Per layer: bumped whenever a collider on it is placed, removed, moved or reshaped.
  uint64_t layer_stamp[32] = {};
  void Touch(uint32_t mask) {
    for (int l = 0; mask; ++l, mask >>= 1)
      if (mask & 1u) ++layer_stamp[l];
  }
  static uint32_t MembersMask(const BodyRec* b);
  bool springs_dirty = true;
  // Bodies with `rebuild` or `settings_dirty` set, each once: a sync looks at these only.
  std::vector<BodyRec*> changed_bodies;
  void MarkRebuild(BodyRec* b) {
    b->rebuild = true;
    Queue(b);
  }
  void MarkSettings(BodyRec* b) {
    b->settings_dirty = true;
    Queue(b);
  }
  void Queue(BodyRec* b) {
    if (!b->queued) changed_bodies.push_back(b);
    b->queued = true;
  }
  bool in_sync = false;

  // world.cpp
  World();
  ~World();
  void Step(float dt);

  // layers.cpp
  void LoadLayerMatrix();
  static bool ChildPairAllowed(const btCollisionShape* s0, const btCollisionShape* s1);
  bool LayersCollide(uint32_t a, uint32_t b) const;
  static uint64_t BodyPairKey(const BodyRec* a, const BodyRec* b);
  bool PairAllowed(const btCollisionObject* o0, const btCollisionObject* o1) const;
  void CleanPairs(btCollisionObject* o);
  // Asks the filter again about the object's pairs: drops those it now refuses and adds those it now
  // allows among the proxies its bounds touch (after a change of kind, layers or springs).
  void Refilter(btCollisionObject* o);

  // sync.cpp
  static void PoseChanged(Node* n);
  void StartWatching(Node* n);
  void StopWatching(Node* n);
  void Unplace(ColliderRec* r);
  void Place(ColliderRec* r);
  BodyRec* OwnerOf(const Node* n) const;
  void Sync();
  void SyncCollider(ColliderRec* r);
  void SyncBody(BodyRec* b);

  // bodies.cpp
  // Builds the body's compound from its colliders; the body stays in the world, so its pairs with
  // bodies that do not change keep their contacts.
  void RebuildBody(BodyRec* b);
  // Mass, kind (kinematic or dynamic), gravity and sleep settings, changed on the live body.
  void UpdateSettings(BodyRec* b);
  void ApplyGravity(BodyRec* b);
  void WriteBack();
  void ApplyDrag(float dt);

  // springs.cpp
  void RefreshSprings();
  void ApplySprings(float dt);

  // triggers.cpp
  void ReportTriggers();
  void DropPairs(ColliderRec* r);
};

// The world of the current engine run: created on first use, dropped on Engine::Reset.
inline World* g_world = nullptr;
World& W();

}  // namespace engine::physics_detail
