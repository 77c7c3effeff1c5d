// The physics world on Bullet: one btDiscreteDynamicsWorld, rebuilt lazily from the registered components.
//
// Layout in Bullet: a static collider is a btCollisionObject of its own (kept asleep so the world never
// recomputes its bounds); a Rigidbody is a btRigidBody whose compound shape holds the solid colliders of
// its node and descendants; every trigger is a btCollisionObject of its own with no contact response, moved
// with its node. Leaf shapes carry their ColliderRec as user pointer, so contacts and compound children map
// back to colliders. Pair filtering (layers, statics, triggers, springs without collision) is ours.
// The world watches the nodes of its colliders and bodies (Node::AddPoseWatcher): only nodes reported
// moved or re-layered since the last sync are looked at again, so a query after a move costs little.
#include <BulletCollision/CollisionDispatch/btCompoundCollisionAlgorithm.h>
#include <BulletCollision/CollisionDispatch/btCompoundCompoundCollisionAlgorithm.h>
#include <BulletCollision/CollisionShapes/btEmptyShape.h>
#include <btBulletDynamicsCommon.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/content.h"
#include "engine/engine.h"
#include "engine/log.h"
#include "engine/node.h"
#include "engine/physics/physics.h"
#include "engine/physics/world_internal.h"
#include "engine/time.h"

namespace engine::physics_detail {

namespace {

// These two tags tell which type the user pointer of a Bullet object has, so each cast of that
// pointer must be preceded by a check of the tag. Bullet's default user index is -1, which matches
// neither.
constexpr int USER_COLLIDER_OBJECT = 1;
constexpr int USER_BODY = 2;
// Bullet reads a mass of 0 as an immovable body, so a dynamic body is kept just above it.
constexpr float MIN_MASS = 1e-7f;
constexpr float MIN_SIZE = 1e-5f;
// Caps the ray length, so that an infinite maximum distance still gives a finite end point.
constexpr float QUERY_MAX_DISTANCE = 1e6f;
constexpr float CHILD_POSE_TOLERANCE = 1e-5f;
// Seconds a body must stay below its sleep threshold before it sleeps.
constexpr float SLEEP_DELAY = 0.5f;

btVector3 Bt(const Vector3& v) { return btVector3(v.x, v.y, v.z); }
Vector3 Gl(const btVector3& v) { return Vector3(v.x(), v.y(), v.z()); }
btQuaternion Bt(const Quaternion& q) { return btQuaternion(q.x, q.y, q.z, q.w); }
// Quaternion takes w first while btQuaternion takes it last, so the order changes in both
// directions. Normalizing stops rounding drift from reaching the nodes.
Quaternion Gl(const btQuaternion& q) { return Normalize(Quaternion(q.w(), q.x(), q.y(), q.z())); }

// Compares bits, not values: 0 and -0 count as different, which costs one needless update, while a
// matrix holding NaN equals itself and is not taken for a move each time.
bool SameMatrix(const Matrix4x4& a, const Matrix4x4& b) {
  return std::memcmp(&a, &b, sizeof(Matrix4x4)) == 0;
}

// The absolute dot product is used because q and -q are the same rotation. One minus it is about
// angle² / 8, so the tolerance of 1e-5 accepts turns up to roughly 0.009 radians, or half a
// degree.
bool Near(const btTransform& a, const btTransform& b) {
  if ((a.getOrigin() - b.getOrigin()).length2() > CHILD_POSE_TOLERANCE * CHILD_POSE_TOLERANCE) return false;
  const btQuaternion qa = a.getRotation(), qb = b.getRotation();
  return std::fabs(std::fabs(qa.dot(qb)) - 1) < CHILD_POSE_TOLERANCE;
}

}  // namespace

struct BodyRec;

// What the world knows of one collider: the values last read from the component, and where these
// were put in Bullet. SyncCollider compares the two halves to decide between moving, reshaping and
// placing again. The world owns the rec; the component only points to it.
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
  // The body it is placed in now, null for a static collider. It differs from `want_body` between
  // the moment a new owner is found and the next placement.
  BodyRec* body = nullptr;
  bool placed = false;
  // The role it was placed with. Filters and queries read this, not `trigger`, so they agree with
  // what Bullet holds.
  bool placed_trigger = false;
  std::unique_ptr<btCollisionShape> shape;
  // Null for a solid collider of a body, which exists in Bullet only as a child of the compound.
  // Code that must tell the two cases apart tests this pointer.
  std::unique_ptr<btCollisionObject> object;             // static solids and triggers
  int child = -1;                                        // index in the body's compound
  // The pose the compound was built from. SyncCollider rebuilds the body only when the current
  // relative pose leaves it by more than the tolerance.
  btTransform child_local = btTransform::getIdentity();  // relative to the body's node

  bool IsTrigger() const { return placed_trigger; }
};

// One Rigidbody in Bullet. The btRigidBody is created once and reused through each rebuild, which
// is how velocities survive a change of shape or settings; only the compound is replaced.
struct BodyRec {
  Rigidbody* rb = nullptr;
  size_t index = 0;  // in World::bodies
  std::unique_ptr<btRigidBody> body;
  std::unique_ptr<btCollisionShape> shape;
  std::vector<ColliderRec*> children;  // by compound index
  std::vector<ColliderRec*> members;   // every collider placed in this body, triggers included
  // Bullet puts the origin of a body at its centre of mass, so each conversion between node pose
  // and body pose has to shift by this offset.
  btVector3 com{0, 0, 0};              // centre of mass in the node's rigid frame
  Matrix4x4 node_matrix{0.0f};
  bool rebuild = true;
  bool in_world = false;
  bool in_world_once = false;
  // Taken just before the simulation, so that WriteBack also handles a body that was put to sleep
  // during it.
  bool awake_before_step = false;
  bool kinematic = false;
  uint32_t layers = 0;  // union of its solid colliders' layers
  // Velocities set while the body is kinematic or not in the world. RebuildBody hands them over
  // once the body is dynamic.
  Vector3 pending_velocity{0, 0, 0}, pending_angular{0, 0, 0};
  bool has_pending = false;
  uint64_t order = 0;

  // The pose of the node without its scale, as a Bullet transform is rigid. Scale is already baked
  // into the shape sizes and child offsets.
  btTransform NodeRigid() const {
    Node* n = rb->node();
    return btTransform(Bt(n->rotation()), Bt(n->position()));
  }
};

struct PairKey {
  ColliderRec* a;
  ColliderRec* b;
  bool operator==(const PairKey& o) const { return a == o.a && b == o.b; }
};

struct World;
World* g_world = nullptr;

// The mask keeps the shift within 0..31, as a wider or negative shift would be undefined.
uint32_t LayerBit(int layer) { return 1u << (layer & 31); }

struct World {
  btDefaultCollisionConfiguration config;
  btCollisionDispatcher dispatcher{&config};
  btDbvtBroadphase broadphase;
  btSequentialImpulseConstraintSolver solver;
  btDiscreteDynamicsWorld world{&dispatcher, &broadphase, &solver, &config};
  btEmptyShape empty_shape;

  // Bullet asks this before it stores an overlapping pair, so a refused pair costs no narrow phase
  // at all.
  struct Filter : btOverlapFilterCallback {
    World* w = nullptr;
    bool needBroadphaseCollision(btBroadphaseProxy* p0, btBroadphaseProxy* p1) const override {
      return w->PairAllowed(static_cast<btCollisionObject*>(p0->m_clientObject),
                            static_cast<btCollisionObject*>(p1->m_clientObject));
    }
  } filter;

  // Bit b of entry a is set when the layers collide. The table is kept symmetric: whoever changes
  // [a] for b also changes [b] for a, since the lookups read just one direction.
  uint32_t layer_masks[32];
  std::vector<std::unique_ptr<ColliderRec>> colliders;
  std::vector<std::unique_ptr<BodyRec>> bodies;
  std::unordered_map<const Node*, BodyRec*> body_by_node;
  std::vector<SpringJoint*> springs;
  std::unordered_set<uint64_t> no_collide;  // body pairs held by springs without collision
  std::vector<PairKey> trigger_pairs;       // sorted by (a->order, b->order)
  // Shapes that are out of use but to which a compound or collision object may still point. They
  // are freed at the end of Sync, after the rebuilds have replaced those pointers.
  std::vector<std::unique_ptr<btCollisionShape>> retired_shapes;
  uint64_t next_order = 1;
  // Nodes the world follows, and those reported moved (or re-layered) since the last sync.
  struct Watch {
    std::vector<ColliderRec*> colliders;
    BodyRec* body = nullptr;
    // The number of the sync that last handled this node, so that a node reported several times is
    // handled once.
    uint64_t seen = 0;
  };
  std::unordered_map<const Node*, Watch> watched;
  std::vector<Node*> dirty_nodes;
  uint64_t sync_count = 0;
  // Per layer: bumped whenever a collider on it is placed, removed, moved or reshaped.
  uint64_t layer_stamp[32] = {};
  // Bumps the counter of each layer in the mask and stops as soon as no higher bit is left. Mask
  // 0b101 bumps layers 0 and 2.
  void Touch(uint32_t mask) {
    for (int l = 0; mask; ++l, mask >>= 1)
      if (mask & 1u) ++layer_stamp[l];
  }
  // Unlike BodyRec::layers this includes the triggers, because they move with the body too.
  static uint32_t MembersMask(const BodyRec* b) {
    uint32_t m = 0;
    for (const ColliderRec* r : b->members) m |= LayerBit(r->layer);
    return m;
  }
  bool springs_dirty = true;
  bool in_sync = false;

  World() {
    for (auto& m : layer_masks) m = ALL_LAYERS;
    filter.w = this;
    world.getPairCache()->setOverlapFilterCallback(&filter);
    // Bullet then refreshes bounds only for active objects. Whoever moves a sleeping object must
    // call updateSingleAabb, or the broadphase keeps it at the old place.
    world.setForceUpdateAllAabbs(false);
    world.setGravity(Bt(Physics::gravity));
    gDeactivationTime = SLEEP_DELAY;
    // These callbacks are globals of Bullet, not settings of this world, so they reach the world
    // through g_world and must be cleared when it goes.
    gCompoundChildShapePairCallback = &ChildPairAllowed;
    gCompoundCompoundChildShapePairCallback = &ChildPairAllowed;
    Node::onPoseChanged = &PoseChanged;
    LoadLayerMatrix();
  }

  // Colliders go first: Unplace still writes to the body that a collider sits in. The components
  // get a null rec, so a later call on them finds no world data instead of a freed pointer.
  ~World() {
    for (auto& r : colliders) {
      Unplace(r.get());
      Access::SetRec(r->c, nullptr);
    }
    for (auto& b : bodies) {
      if (b->in_world) world.removeRigidBody(b->body.get());
      Access::SetRec(b->rb, nullptr);
    }
    gCompoundChildShapePairCallback = nullptr;
    gCompoundCompoundChildShapePairCallback = nullptr;
    Node::onPoseChanged = nullptr;
  }

  // Only notes the node. The work waits for the next Sync, so many moves in one frame cost one
  // update.
  static void PoseChanged(Node* n) {
    if (g_world) g_world->dirty_nodes.push_back(n);
  }

  // Each call needs one matching StopWatching. The node is also queued at once, which is how a
  // newly added collider or body gets its first placement.
  void StartWatching(Node* n) {
    n->AddPoseWatcher();
    (void)n->localToWorldMatrix();  // a clean matrix: the next change is reported
    dirty_nodes.push_back(n);
  }

  // Call it after the collider or body has been taken out of the watch entry: the entry is erased
  // only when nothing is left in it, as several components can share a node.
  void StopWatching(Node* n) {
    n->RemovePoseWatcher();
    auto it = watched.find(n);
    if (it != watched.end() && it->second.colliders.empty() && !it->second.body) watched.erase(it);
  }

  void LoadLayerMatrix() {
    const std::string path = "physics/layers";
    if (!Content::Exists(path)) return;
    try {
      auto json = Content::ReadJson(path + ".json");
      const Json* ignore = json->is_object() && json->contains("ignore") ? &(*json)["ignore"] : nullptr;
      if (!ignore || !ignore->is_array())
        throw ContentError("field 'ignore' must be an array of layer pairs");
      // The file is read into a copy, and the real table is written only after every entry has
      // passed. One bad pair therefore leaves all layers colliding and not a half-applied table.
      // An entry [3, 5] clears bit 5 of mask 3 and bit 3 of mask 5.
      uint32_t masks[32];
      for (auto& m : masks) m = ALL_LAYERS;
      for (size_t i = 0; i < ignore->size(); ++i) {
        const Json& p = (*ignore)[i];
        if (!p.is_array() || p.size() != 2 || !p[0].is_number_integer() || !p[1].is_number_integer())
          throw ContentError("ignore[" + std::to_string(i) + "] must be a pair of layer numbers");
        const int a = p[0].get<int>(), b = p[1].get<int>();
        if (a < 0 || a > 31 || b < 0 || b > 31)
          throw ContentError("ignore[" + std::to_string(i) + "] has a layer outside 0..31");
        masks[a] &= ~LayerBit(b);
        masks[b] &= ~LayerBit(a);
      }
      std::copy(std::begin(masks), std::end(masks), std::begin(layer_masks));
    } catch (const std::exception& e) {
      Log::Error("{}.json: {}; every layer collides with every layer", path, e.what());
    }
  }

  // --- filtering ---

  static bool ChildPairAllowed(const btCollisionShape* s0, const btCollisionShape* s1) {
    // The broadphase test sees only the union of a body's layers, so a pair of objects may pass
    // because of one child. This repeats the test for two leaf shapes: a body with children on
    // layers 3 and 5 can touch something with the first and pass through it with the second. A
    // shape without a rec is let through.
    auto* a = static_cast<const ColliderRec*>(s0->getUserPointer());
    auto* b = static_cast<const ColliderRec*>(s1->getUserPointer());
    if (!a || !b || !g_world) return true;
    return (g_world->layer_masks[a->layer] & LayerBit(b->layer)) != 0;
  }

  // True when at least one layer in `a` collides with one in `b`. An empty mask on either side
  // gives false, so a body without solid colliders meets nothing.
  bool LayersCollide(uint32_t a, uint32_t b) const {
    for (int l = 0; a && l < 32; ++l, a >>= 1)
      if ((a & 1) && (layer_masks[l] & b)) return true;
    return false;
  }

  // The smaller order goes to the high half, so both argument orders give the same key. Keys are
  // distinct as long as orders stay below 2^32. They come from the counter that colliders share.
  static uint64_t BodyPairKey(const BodyRec* a, const BodyRec* b) {
    uint64_t x = a->order, y = b->order;
    if (x > y) std::swap(x, y);
    return (x << 32) ^ y;
  }

  // What the pair rules need to know about one object, whether it is a lone collider or a whole
  // body.
  struct Side {
    BodyRec* body = nullptr;
    bool trigger = false;
    uint32_t layers = 0;
  };
  static Side SideOf(const btCollisionObject* o) {
    Side s;
    if (o->getUserIndex() == USER_COLLIDER_OBJECT) {
      auto* r = static_cast<ColliderRec*>(o->getUserPointer());
      s.body = r->body;
      s.trigger = r->placed_trigger;
      s.layers = LayerBit(r->layer);
    } else if (o->getUserIndex() == USER_BODY) {
      auto* b = static_cast<BodyRec*>(o->getUserPointer());
      s.body = b;
      s.layers = b->layers;
    }
    return s;
  }

  // Must give the same answer as Bullet's needs at the time the pair appears; it reads the placed
  // state of the recs, so a change of role has to go through Unplace and Place.
  bool PairAllowed(const btCollisionObject* o0, const btCollisionObject* o1) const {
    const Side a = SideOf(o0), b = SideOf(o1);
    if (!a.body && !b.body) return false;
    // A trigger that belongs to a body does not report that body's own solid colliders.
    if (a.body == b.body) return false;
    if (a.trigger || b.trigger) {
      if (!a.body || !b.body) {
        // A trigger sees bodies only; a static trigger sees only the colliders of bodies.
        const Side& other = a.trigger ? b : a;
        if (!other.body) return false;
      }
      return LayersCollide(a.layers, b.layers);
    }
    // Solid contact needs at least one dynamic side. Two kinematic bodies, or a kinematic body and
    // a static collider, could not push each other anyway.
    const bool a_moves = a.body && !a.body->kinematic, b_moves = b.body && !b.body->kinematic;
    if (!a_moves && !b_moves) return false;
    if (a.body && b.body && no_collide.count(BodyPairKey(a.body, b.body))) return false;
    return LayersCollide(a.layers, b.layers);
  }

  // Frees the collision algorithm cached for each pair of this object, and with it the contacts
  // found so far. The handle is null while the object is not in the world.
  void CleanPairs(btCollisionObject* o) {
    if (auto* h = o->getBroadphaseHandle()) world.getPairCache()->cleanProxyFromPairs(h, &dispatcher);
  }

  // --- shapes ---

  // Reads the collider's fields and its node's scale into the rec; true when the shape must be rebuilt.
  static bool ReadShape(ColliderRec* r) {
    Collider* c = r->c;
    // Absolute scale, because a mirrored node must not give negative sizes.
    const Vector3 s = glm::abs(c->node()->lossyScale());
    Vector3 half{0, 0, 0};
    float radius = 0, half_segment = 0;
    int axis = 1;
    switch (c->kind()) {
      case Collider::Kind::Box: {
        auto* b = static_cast<BoxCollider*>(c);
        half = glm::max(glm::abs(b->size) * s * 0.5f, Vector3(MIN_SIZE));
        break;
      }
      case Collider::Kind::Sphere: {
        auto* sp = static_cast<SphereCollider*>(c);
        // A sphere cannot be stretched, so the largest axis decides: radius 0.5 at scale (1, 3, 2)
        // becomes 1.5.
        radius = std::max(std::fabs(sp->radius) * std::max({s.x, s.y, s.z}), MIN_SIZE);
        break;
      }
      case Collider::Kind::Capsule: {
        auto* cp = static_cast<CapsuleCollider*>(c);
        axis = std::clamp(cp->direction, 0, 2);
        // The two axes across the capsule. For axis 1 the indices are 2 and 0, so z and x decide
        // the radius while y scales the height.
        const float cross = std::max(s[(axis + 1) % 3], s[(axis + 2) % 3]);
        radius = std::max(std::fabs(cp->radius) * cross, MIN_SIZE);
        const float height = std::fabs(cp->height) * s[axis];
        // Height includes both caps. Height 2 with radius 0.5 gives 1 - 0.5 = 0.5; height 0.8
        // gives 0.4 - 0.5, which is raised to 0, and the capsule is then a plain sphere.
        half_segment = std::max(height * 0.5f - radius, 0.0f);
        break;
      }
    }
    const bool changed = !r->shape || r->kind != c->kind() || half != r->half || radius != r->radius ||
                         half_segment != r->half_segment || axis != r->axis;
    r->kind = c->kind();
    r->half = half;
    r->radius = radius;
    r->half_segment = half_segment;
    r->axis = axis;
    return changed;
  }

  // Expects the sizes that ReadShape stored. Since they already hold the scale, the shape is built
  // without local scaling. Bullet's capsules take the distance between the cap centres as height,
  // hence twice the half segment.
  std::unique_ptr<btCollisionShape> MakeShape(const ColliderRec* r) {
    std::unique_ptr<btCollisionShape> shape;
    switch (r->kind) {
      case Collider::Kind::Box:
        shape = std::make_unique<btBoxShape>(Bt(r->half));
        shape->setMargin(0);  // exact corners
        break;
      case Collider::Kind::Sphere:
        shape = std::make_unique<btSphereShape>(r->radius);
        break;
      case Collider::Kind::Capsule:
        if (r->axis == 0)
          shape = std::make_unique<btCapsuleShapeX>(r->radius, 2 * r->half_segment);
        else if (r->axis == 2)
          shape = std::make_unique<btCapsuleShapeZ>(r->radius, 2 * r->half_segment);
        else
          shape = std::make_unique<btCapsuleShape>(r->radius, 2 * r->half_segment);
        break;
    }
    // Lets a contact on a leaf shape, inside a compound or not, lead back to its collider. The rec
    // must therefore outlive each use of the shape.
    shape->setUserPointer(const_cast<ColliderRec*>(r));
    return shape;
  }

  // TransformPoint applies the node's full scale to the centre offset, which the rigid rotation
  // alone would miss.
  static btTransform ShapePose(const ColliderRec* r) {
    Node* n = r->c->node();
    return btTransform(Bt(n->rotation()), Bt(n->TransformPoint(r->c->center)));
  }

  // Used only as a weight for the centre of mass. The capsule is a cylinder plus one full sphere
  // made of the two caps.
  float Volume(const ColliderRec* r) const {
    switch (r->kind) {
      case Collider::Kind::Box:
        return 8 * r->half.x * r->half.y * r->half.z;
      case Collider::Kind::Sphere:
        return 4.0f / 3.0f * PI * r->radius * r->radius * r->radius;
      case Collider::Kind::Capsule:
        return PI * r->radius * r->radius * (2 * r->half_segment + 4.0f / 3.0f * r->radius);
    }
    return 0;
  }

  // --- placing colliders in Bullet ---

  void Unplace(ColliderRec* r) {
    // Harmless on a rec that is not placed, so callers need not check. It must run before the
    // layer in the rec changes, because the stamp of the layer it leaves has to be bumped.
    if (!r->placed) return;
    Touch(LayerBit(r->layer));
    if (r->body) {
      auto& m = r->body->members;
      m.erase(std::remove(m.begin(), m.end(), r), m.end());
    }
    if (r->object) {
      world.removeCollisionObject(r->object.get());
      r->object.reset();
    } else if (r->body) {
      // A solid child cannot be taken out alone: the child indices and the centre of mass depend
      // on the whole set, so the compound is built anew in the next sync.
      r->body->rebuild = true;
      auto& ch = r->body->children;
      ch.erase(std::remove(ch.begin(), ch.end(), r), ch.end());
    }
    r->placed = false;
    r->body = nullptr;
    r->child = -1;
  }

  // Puts a collider that has a shape and is not placed yet where its role demands. Solids of a
  // body only join its lists, and RebuildBody makes the real compound later; statics and triggers
  // get an object of their own at once.
  void Place(ColliderRec* r) {
    Touch(LayerBit(r->layer));
    r->body = r->want_body;
    r->placed_trigger = r->trigger;
    r->placed = true;
    if (r->body) r->body->members.push_back(r);
    if (r->body && !r->trigger) {
      r->body->children.push_back(r);
      r->body->rebuild = true;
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
      // The trigger of a body is moved with its node, so it is kinematic for Bullet and must not
      // fall asleep. Being attached to a body also takes the static flag away.
      flags = (flags & ~btCollisionObject::CF_STATIC_OBJECT) | btCollisionObject::CF_KINEMATIC_OBJECT;
      o->setActivationState(DISABLE_DEACTIVATION);
    } else if (r->trigger) {
      // Awake, so its contacts with sleeping bodies stay fresh when it is moved.
      o->setActivationState(DISABLE_DEACTIVATION);
    } else {
      o->setActivationState(ISLAND_SLEEPING);  // the world then never recomputes its bounds
    }
    o->setCollisionFlags(flags);
    const int group = r->body ? btBroadphaseProxy::KinematicFilter : btBroadphaseProxy::StaticFilter;
    world.addCollisionObject(o.get(), group, btBroadphaseProxy::AllFilter);
    r->object = std::move(o);
  }

  // --- bodies ---

  void RebuildBody(BodyRec* b) {
    Rigidbody* rb = b->rb;
    // The rigid body starts with mass 1 and the empty shape just to exist. Mass, shape and flags
    // are all set further down, on the first build as on later ones.
    if (!b->body) {
      btRigidBody::btRigidBodyConstructionInfo info(1, nullptr, &empty_shape);
      b->body = std::make_unique<btRigidBody>(info);
      b->body->setUserIndex(USER_BODY);
      b->body->setUserPointer(b);
    }
    btRigidBody* body = b->body.get();
    // Bullet files a body by its flags and group when it is added, so it has to leave the world
    // before these change and be added again at the end.
    if (b->in_world) {
      world.removeRigidBody(body);
      b->in_world = false;
    }
    const btTransform node_rigid = b->NodeRigid();
    const btTransform inv = node_rigid.inverse();
    btVector3 com(0, 0, 0);
    float volume = 0;
    Touch(MembersMask(b));
    b->layers = 0;
    for (ColliderRec* r : b->children) {
      // Relative to the node for now. The shift to the centre of mass follows once that centre is
      // known.
      r->child_local = inv * r->pose;
      // The tiny floor keeps the total above zero for very small shapes, so the division below is
      // defined.
      const float v = std::max(Volume(r), 1e-12f);
      com += r->child_local.getOrigin() * v;
      volume += v;
      b->layers |= LayerBit(r->layer);
    }
    // Centres are weighted by volume: volumes 1 and 3 with centres at x = 0 and x = 4 give (0 +
    // 12) / 4 = 3.
    if (volume > 0) com /= volume;
    b->com = com;
    // The body still points to the old compound here, so it is retired and not freed.
    if (b->shape) retired_shapes.push_back(std::move(b->shape));
    btVector3 inertia(0, 0, 0);
    const float mass = std::max(rb->mass, MIN_MASS);
    if (b->children.empty()) {
      body->setCollisionShape(&empty_shape);
      // Without colliders the body gets the inertia of a solid cube of side 1, mass / 6 on each
      // axis, so that torque has a defined effect.
      inertia = btVector3(mass, mass, mass) / 6;
    } else {
      auto compound = std::make_unique<btCompoundShape>(true, static_cast<int>(b->children.size()));
      // Moves the children so that the centre of mass lies at the compound's origin, where Bullet
      // expects it.
      const btTransform shift(btQuaternion::getIdentity(), -com);
      for (size_t i = 0; i < b->children.size(); ++i) {
        ColliderRec* r = b->children[i];
        compound->addChildShape(shift * r->child_local, r->shape.get());
        // The index must equal the position in `children`, as RecOf and PoseOf use one to look up
        // the other.
        r->child = static_cast<int>(i);
      }
      compound->calculateLocalInertia(mass, inertia);
      body->setCollisionShape(compound.get());
      b->shape = std::move(compound);
    }
    // Read before the new value is stored. A body's first build does not count as a change from
    // kinematic.
    const bool was_kinematic = b->in_world_once && b->kinematic;
    b->kinematic = rb->isKinematic;
    int flags = body->getCollisionFlags() &
                ~(btCollisionObject::CF_KINEMATIC_OBJECT | btCollisionObject::CF_STATIC_OBJECT);
    if (b->kinematic) {
      // Setting mass 0 makes Bullet mark the body static, so the flags prepared above are written
      // after it, not before.
      body->setMassProps(0, btVector3(0, 0, 0));
      body->setCollisionFlags(flags | btCollisionObject::CF_KINEMATIC_OBJECT);
      body->setActivationState(DISABLE_DEACTIVATION);
    } else {
      body->setMassProps(mass, inertia);
      body->setCollisionFlags(flags);
      // The forced form is needed: a body that was kinematic has deactivation disabled, and the
      // plain setter would leave that state as it is.
      body->forceActivationState(ACTIVE_TAG);
      body->setDeactivationTime(0);
    }
    const btTransform pose = node_rigid * btTransform(btQuaternion::getIdentity(), com);
    body->setWorldTransform(pose);
    // Both transforms are set, or Bullet would take the difference between them for motion.
    body->setInterpolationWorldTransform(pose);
    // The world-space inertia depends on the rotation and is not refreshed by setWorldTransform.
    body->updateInertiaTensor();
    b->node_matrix = rb->node()->localToWorldMatrix();
    ApplySettings(b);
    const int group = b->kinematic ? btBroadphaseProxy::KinematicFilter : btBroadphaseProxy::DefaultFilter;
    world.addRigidBody(body, group, btBroadphaseProxy::AllFilter);
    // After addRigidBody, because adding a dynamic body can write the world's gravity into it.
    ApplyGravity(b);
    b->in_world = true;
    if (b->kinematic) {
      body->setLinearVelocity(btVector3(0, 0, 0));
      body->setAngularVelocity(btVector3(0, 0, 0));
      body->setInterpolationLinearVelocity(btVector3(0, 0, 0));
      body->setInterpolationAngularVelocity(btVector3(0, 0, 0));
    } else if (b->has_pending || was_kinematic) {
      // A body turning dynamic starts from the velocity set while it was kinematic, or at rest.
      body->setLinearVelocity(Bt(b->has_pending ? b->pending_velocity : Vector3(0, 0, 0)));
      // With only one of the two velocities set beforehand, the other is still zero from its
      // default.
      body->setAngularVelocity(Bt(b->has_pending ? b->pending_angular : Vector3(0, 0, 0)));
      b->has_pending = false;
      b->pending_velocity = b->pending_angular = Vector3(0, 0, 0);
    }
    b->in_world_once = true;
    b->rebuild = false;
    // The pairs held apart by springs are checked again after any rebuild.
    springs_dirty = true;
  }

  void ApplySettings(BodyRec* b) {
    Rigidbody* rb = b->rb;
    btRigidBody* body = b->body.get();
    body->setDamping(0, 0);  // drag is applied by ApplyDrag
    // The threshold is kinetic energy per unit mass, v² / 2, while Bullet wants a speed: 0.005
    // gives sqrt(0.01) = 0.1. At zero no speed is below the limit, so the body does not fall
    // asleep by resting.
    const float t = rb->sleepThreshold > 0 ? std::sqrt(2 * rb->sleepThreshold) : 0.0f;
    body->setSleepingThresholds(t, t);
  }

  // Bullet multiplies gravity by the mass when it is set, so this must follow setMassProps. The
  // flag keeps later changes of the world's gravity away from a body that does not use it.
  void ApplyGravity(BodyRec* b) {
    btRigidBody* body = b->body.get();
    if (b->rb->useGravity) {
      body->setFlags(body->getFlags() & ~BT_DISABLE_WORLD_GRAVITY);
      body->setGravity(Bt(Physics::gravity));
    } else {
      body->setFlags(body->getFlags() | BT_DISABLE_WORLD_GRAVITY);
      body->setGravity(btVector3(0, 0, 0));
    }
  }

  // --- keeping Bullet in step with the nodes ---

  BodyRec* OwnerOf(const Node* n) const {
    // The nearest body wins, starting with the node itself, so a body below another one takes the
    // colliders beneath it.
    for (; n; n = n->parent()) {
      auto it = body_by_node.find(n);
      if (it != body_by_node.end()) return it->second;
    }
    return nullptr;
  }

  // Brings Bullet up to date with the nodes, and each query and body operation runs it first.
  // Colliders come before bodies because they are what marks a body for rebuild, and springs come
  // last because their pairs refer to bodies. The guard makes a nested call return at once.
  void Sync() {
    if (in_sync) return;
    in_sync = true;
    ++sync_count;
    // The list is swapped out first, since reading matrices may report further nodes; those are
    // taken in the next round.
    while (!dirty_nodes.empty()) {
      std::vector<Node*> nodes;
      nodes.swap(dirty_nodes);
      for (Node* n : nodes) {
        // The pointer serves only as a key until it is found here. An entry left over from a node
        // no longer watched is therefore skipped without being touched.
        auto it = watched.find(n);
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
    for (auto& b : bodies)
      if (b->rebuild) RebuildBody(b.get());
    if (springs_dirty) RefreshSprings();
    retired_shapes.clear();
    in_sync = false;
  }

  void SyncCollider(ColliderRec* r) {
    Collider* c = r->c;
    Node* n = c->node();
    const Matrix4x4& m = n->localToWorldMatrix();
    // Stays false for a node that was queued only for a new layer, a new owner or changed fields.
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
      // Contacts and bounds cached for the old shape are dropped by leaving the world, so the
      // object is taken out before the swap and added back after it.
      if (r->placed && r->object) world.removeCollisionObject(r->object.get());
      if (r->shape) retired_shapes.push_back(std::move(r->shape));
      r->shape = MakeShape(r);
      if (r->placed && r->object) {
        r->object->setCollisionShape(r->shape.get());
        r->object->setWorldTransform(r->pose);
        world.addCollisionObject(
            r->object.get(), r->body ? btBroadphaseProxy::KinematicFilter : btBroadphaseProxy::StaticFilter,
            btBroadphaseProxy::AllFilter);
      } else if (r->placed && r->body) {
        r->body->rebuild = true;
      }
    }
    if (role_changed) {
      // Unplace works with the old layer and body, Place with the new ones. Both layers get a new
      // stamp this way.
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
      world.updateSingleAabb(r->object.get());
    } else if (r->body && !r->body->rebuild) {
      // When the body and its collider move together, the relative pose stays the same and nothing
      // is rebuilt. Only a child shifted against its body gets past the tolerance.
      const btTransform local = r->body->NodeRigid().inverse() * r->pose;
      if (!Near(local, r->child_local)) r->body->rebuild = true;
    }
  }

  // Carries a pose set by code into Bullet. A body waiting for a rebuild is left out, as the
  // rebuild reads the pose itself.
  void SyncBody(BodyRec* b) {
    if (b->rebuild || !b->in_world) return;
    const Matrix4x4& m = b->rb->node()->localToWorldMatrix();
    // WriteBack stores the matrix it produced, so the simulation's own moves end here and are not
    // taken for teleports.
    if (SameMatrix(m, b->node_matrix)) return;
    b->node_matrix = m;
    Touch(MembersMask(b));
    btRigidBody* body = b->body.get();
    const btTransform pose = b->NodeRigid() * btTransform(btQuaternion::getIdentity(), b->com);
    // For a kinematic body the interpolation transform is left behind on purpose: Bullet derives
    // the velocity from the gap between the two, and the body can then push and carry others.
    body->setWorldTransform(pose);
    if (!b->kinematic) {
      // Moved by code: a teleport that keeps the velocity.
      body->setInterpolationWorldTransform(pose);
      body->activate(true);
    }
    world.updateSingleAabb(body);
  }

  void WriteBack() {
    for (auto& up : bodies) {
      BodyRec* b = up.get();
      // A body that fell asleep in this step still moved in it.
      if (!b->in_world || b->kinematic || !(b->body->isActive() || b->awake_before_step)) continue;
      // Undoes the centre of mass offset in the body's own axes, which gives the pose of the node.
      const btTransform t = b->body->getWorldTransform() * btTransform(btQuaternion::getIdentity(), -b->com);
      Node* n = b->rb->node();
      n->SetPositionAndRotation(Gl(t.getOrigin()), Gl(t.getRotation()));
      // Remembered so that the next SyncBody finds no difference.
      b->node_matrix = n->localToWorldMatrix();
      Touch(MembersMask(b));
    }
  }

  void ApplyDrag(float dt) {
    for (auto& up : bodies) {
      BodyRec* b = up.get();
      if (!b->in_world || b->kinematic || !b->body->isActive()) continue;
      btRigidBody* body = b->body.get();
      const float drag = std::max(b->rb->drag, 0.0f), angular = std::max(b->rb->angularDrag, 0.0f);
      // Dividing, not subtracting, means that even huge drag cannot turn the motion round. Drag 1
      // at a step of 0.02 takes a speed of 10 to 10 / 1.02, about 9.8.
      if (drag > 0) body->setLinearVelocity(body->getLinearVelocity() / (1 + drag * dt));
      if (angular > 0) body->setAngularVelocity(body->getAngularVelocity() / (1 + angular * dt));
    }
  }

  // --- springs ---

  void RefreshSprings() {
    std::unordered_set<uint64_t> next;
    for (SpringJoint* j : springs) {
      if (j->enableCollision) continue;
      Rigidbody* other = j->connectedBody.get();
      Rigidbody* own = j->node()->GetComponent<Rigidbody>();
      // A spring to a fixed point in the world has no second body, so there is no pair to exclude.
      if (!own || !other || !Access::Rec(own) || !Access::Rec(other)) continue;
      next.insert(BodyPairKey(Access::Rec(own), Access::Rec(other)));
    }
    if (next != no_collide) {
      no_collide.swap(next);
      for (auto& b : bodies)
        if (b->in_world) CleanPairs(b->body.get());
    }
    springs_dirty = false;
  }

  // The speed of a point fixed to the body: its linear velocity plus the part due to the spin
  // around the centre of mass.
  static btVector3 PointVelocity(const BodyRec* b, const btVector3& p) {
    const btRigidBody* body = b->body.get();
    return body->getLinearVelocity() + body->getAngularVelocity().cross(p - body->getCenterOfMassPosition());
  }

  void ApplySprings(float dt) {
    for (SpringJoint* j : springs) {
      if (!j->isActiveAndEnabled()) continue;
      Rigidbody* own = j->node()->GetComponent<Rigidbody>();
      BodyRec* a = own ? Access::Rec(own) : nullptr;
      if (!a || !a->in_world) continue;
      Rigidbody* other_rb = j->connectedBody.get();
      BodyRec* b = other_rb ? Access::Rec(other_rb) : nullptr;
      // A connected body that is not simulated suspends the spring. It must not fall through to
      // the case below, where the connected anchor is read as a point in the world.
      if (other_rb && (!b || !b->in_world)) continue;
      const btVector3 pa = Bt(j->node()->TransformPoint(j->anchor));
      const btVector3 pb =
          b ? Bt(other_rb->node()->TransformPoint(j->connectedAnchor)) : Bt(j->connectedAnchor);
      const btVector3 d = pb - pa;
      const float dist = d.length();
      // Anchors in the same place give no direction to push along, and the division below would
      // fail.
      if (dist < 1e-6f) continue;
      const btVector3 n = d / dist;
      // Should the minimum exceed the maximum, it is lowered to it, so the slack range shrinks to
      // a single length.
      const float lo = std::min(j->minDistance, j->maxDistance), hi = j->maxDistance;
      // Zero within the slack range, positive when too long, negative when too short. With limits
      // 1 and 2, a distance of 2.5 gives 0.5 and one of 0.7 gives -0.3.
      const float stretch = dist > hi ? dist - hi : (dist < lo ? dist - lo : 0.0f);
      const bool a_moves = !a->kinematic && j->massScale > 0;
      const bool b_moves = b && !b->kinematic && j->connectedMassScale > 0;
      // How much speed along the line one unit of impulse gives this side, mass and spin included.
      // A side that cannot move contributes nothing.
      const float ka = a_moves ? j->massScale * a->body->computeImpulseDenominator(pa, n) : 0.0f;
      const float kb = b_moves ? j->connectedMassScale * b->body->computeImpulseDenominator(pb, n) : 0.0f;
      const float k = ka + kb;
      if (k <= 0) continue;
      const btVector3 va = a ? PointVelocity(a, pa) : btVector3(0, 0, 0);
      const btVector3 vb = b ? PointVelocity(b, pb) : btVector3(0, 0, 0);
      // Despite its name this is positive while the anchors move apart, so a positive impulse
      // pulls them together.
      const float closing = (vb - va).dot(n);
      const float cdt = std::max(j->damper, 0.0f) * dt;
      // Spring 100, stretch 0.5 and step 0.02 give an impulse of 1. The damper part is solved
      // implicitly: for a large damper it tends to closing / k, which just stops the relative
      // motion and does not reverse it. With damper 5, closing 2 and k = 1 it is 0.2 / 1.1, about
      // 0.18.
      const float impulse = j->spring * stretch * dt + cdt * closing / (1 + cdt * k);
      // Returning here leaves sleeping bodies asleep when the spring has nothing to do.
      if (std::fabs(impulse) < 1e-12f) continue;
      if (a_moves) {
        a->body->activate();
        a->body->applyImpulse(n * (impulse * j->massScale), pa - a->body->getCenterOfMassPosition());
      }
      if (b_moves) {
        b->body->activate();
        b->body->applyImpulse(n * (-impulse * j->connectedMassScale),
                              pb - b->body->getCenterOfMassPosition());
      }
    }
  }

  // --- the step ---

  void Step(float dt) {
    Sync();
    const btVector3 g = Bt(Physics::gravity);
    if (world.getGravity() != g) {
      world.setGravity(g);
      // Bullet's own setGravity passes over sleeping bodies, so each body is given the new value
      // here.
      for (auto& b : bodies)
        if (b->in_world) ApplyGravity(b.get());
    }
    ApplyDrag(dt);
    ApplySprings(dt);
    // After the springs, because they may have woken bodies.
    for (auto& b : bodies) b->awake_before_step = b->in_world && b->body->isActive();
    // With 0 substeps Bullet makes exactly one step of length dt and does no splitting or
    // interpolation of its own.
    world.stepSimulation(dt, 0);
    world.updateAabbs();  // queries until the next step see the new poses
    WriteBack();
    ReportTriggers();
  }

  // For a body, `child` is the index Bullet stored in the contact point; for a lone object it is
  // ignored.
  ColliderRec* RecOf(const btCollisionObject* o, int child) const {
    if (o->getUserIndex() == USER_COLLIDER_OBJECT) return static_cast<ColliderRec*>(o->getUserPointer());
    if (o->getUserIndex() == USER_BODY) {
      auto* b = static_cast<BodyRec*>(o->getUserPointer());
      if (child >= 0 && child < static_cast<int>(b->children.size())) return b->children[child];
    }
    return nullptr;
  }

  static bool PairLess(const PairKey& x, const PairKey& y) {
    if (x.a->order != y.a->order) return x.a->order < y.a->order;
    return x.b->order < y.b->order;
  }

  // Turns the contacts of this step into a sorted list of pairs, compares it with the list from
  // the step before, and only then calls handlers. Nothing from Bullet is read once the handlers
  // start, as they may change the world.
  void ReportTriggers() {
    std::vector<PairKey> now;
    const int count = dispatcher.getNumManifolds();
    for (int i = 0; i < count; ++i) {
      btPersistentManifold* m = dispatcher.getManifoldByIndexInternal(i);
      const btCollisionObject* o0 = m->getBody0();
      const btCollisionObject* o1 = m->getBody1();
      // Two objects that both respond to contact are solid, so neither can be a trigger.
      if (o0->hasContactResponse() && o1->hasContactResponse()) continue;
      for (int p = 0; p < m->getNumContacts(); ++p) {
        const btManifoldPoint& pt = m->getContactPoint(p);
        if (pt.getDistance() >= 0) continue;
        ColliderRec* a = RecOf(o0, pt.m_index0);
        ColliderRec* b = RecOf(o1, pt.m_index1);
        if (!a || !b || a == b) continue;
        if (!(a->IsTrigger() || b->IsTrigger())) continue;
        if (!(layer_masks[a->layer] & LayerBit(b->layer))) continue;
        if (a->order > b->order) std::swap(a, b);
        now.push_back({a, b});
      }
    }
    std::sort(now.begin(), now.end(), PairLess);
    now.erase(std::unique(now.begin(), now.end()), now.end());

    struct Event {
      Ref<Collider> a, b;
      int kind;  // 0 enter, 1 stay, 2 exit
    };
    std::vector<Event> events;
    size_t i = 0, k = 0;
    const auto& prev = trigger_pairs;
    std::vector<PairKey> exits;
    // Both lists follow the same order, so one pass finds what is new, gone or still there. This
    // is why the stored list must stay sorted between steps; erasing from it is fine, appending is
    // not.
    while (i < now.size() || k < prev.size()) {
      if (k >= prev.size() || (i < now.size() && PairLess(now[i], prev[k]))) {
        events.push_back({now[i].a->c, now[i].b->c, 0});
        events.push_back({now[i].a->c, now[i].b->c, 1});
        ++i;
      } else if (i >= now.size() || PairLess(prev[k], now[i])) {
        exits.push_back(prev[k]);
        ++k;
      } else {
        events.push_back({now[i].a->c, now[i].b->c, 1});
        ++i;
        ++k;
      }
    }
    // The recs of gone pairs are still alive, because removing a collider also drops its pairs.
    // Exits come after all enters and stays of the step.
    for (auto& e : exits) events.push_back({e.a->c, e.b->c, 2});
    trigger_pairs = std::move(now);

    for (auto& e : events) {
      Collider* a = e.a.get();
      Collider* b = e.b.get();
      if (!a || !b || !Access::Rec(a) || !Access::Rec(b)) continue;
      Deliver(a, b, e.kind);
      if (!e.a.get() || !e.b.get() || !Access::Rec(e.a.get()) || !Access::Rec(e.b.get())) continue;
      Deliver(b, a, e.kind);
    }
  }

  // Calls the trigger handler on the components of `self`'s node and of its body's node.
  static void Deliver(Collider* self, Collider* other, int kind) {
    // Collected before the first call, since a handler may change the component list it would
    // otherwise be walking.
    std::vector<Ref<Component>> targets;
    Node* n = self->node();
    for (auto& c : n->components()) targets.emplace_back(c.get());
    if (Rigidbody* rb = self->attachedRigidbody(); rb && rb->node() != n)
      for (auto& c : rb->node()->components()) targets.emplace_back(c.get());
    Ref<Collider> other_ref(other);
    for (auto& t : targets) {
      Component* c = t.get();
      if (!c || c->IsDestroyPending() || !c->isActiveAndEnabled()) continue;
      // Nothing is left to report once a handler has destroyed the other collider.
      if (!other_ref.get()) return;
      try {
        if (kind == 0)
          c->OnTriggerEnter(other);
        else if (kind == 1)
          c->OnTriggerStay(other);
        else
          c->OnTriggerExit(other);
      } catch (const std::exception& ex) {
        Log::Error("trigger handler of {} on '{}' failed: {}", c->type().name, c->node()->name, ex.what());
      }
    }
  }

  // Has to run before the rec is freed, because trigger_pairs holds bare pointers. No exit is
  // reported for a pair dropped this way.
  void DropPairs(ColliderRec* r) {
    auto& v = trigger_pairs;
    v.erase(std::remove_if(v.begin(), v.end(), [r](const PairKey& p) { return p.a == r || p.b == r; }),
            v.end());
  }

  // --- queries ---

  struct QueryFilter {
    // Layers and trigger choice of one query. For a body, callers test the layer union first to
    // skip it as a whole, then ask Accept for each collider.
    uint32_t mask;
    bool triggers;
    bool Accept(const ColliderRec* r) const {
      if (!(mask & LayerBit(r->layer))) return false;
      return triggers || !r->placed_trigger;
    }
  };

  // Works in the collider's own axes, where each shape is centred at the origin. Just touching
  // counts as overlap.
  static bool SphereOverlaps(const ColliderRec* r, const btTransform& pose, const btVector3& center,
                             float radius) {
    const btVector3 p = pose.invXform(center);
    switch (r->kind) {
      case Collider::Kind::Box: {
        const btVector3 h = Bt(r->half);
        // How far the centre lies outside the box on each axis, 0 when within. A half size of 0.5
        // and a centre at x = 0.8 leave 0.3, so a sphere of radius 0.4 overlaps.
        const btVector3 d(std::max(std::fabs(p.x()) - h.x(), 0.0f), std::max(std::fabs(p.y()) - h.y(), 0.0f),
                          std::max(std::fabs(p.z()) - h.z(), 0.0f));
        return d.length2() <= radius * radius;
      }
      case Collider::Kind::Sphere: {
        const float rr = r->radius + radius;
        return p.length2() <= rr * rr;
      }
      case Collider::Kind::Capsule: {
        btVector3 q(0, 0, 0);  // nearest point of the segment between the cap centres
        q[r->axis] = std::clamp(p[r->axis], -r->half_segment, r->half_segment);
        const float rr = r->radius + radius;
        return (p - q).length2() <= rr * rr;
      }
    }
    return false;
  }

  static btTransform PoseOf(const ColliderRec* r) {
    // A lone object is placed exactly at the stored pose. A child of a body follows the transform
    // Bullet holds for the body, which the stored pose does not track.
    if (r->object || !r->body || !r->body->in_world) return r->pose;
    const btCompoundShape* cs = static_cast<const btCompoundShape*>(r->body->shape.get());
    return r->body->body->getWorldTransform() * cs->getChildTransform(r->child);
  }

  template <class Fn>
  void ForEachCandidate(const btVector3& lo, const btVector3& hi, const QueryFilter& f, Fn&& fn) {
    struct Cb : btBroadphaseAabbCallback {
      // The visitor returns true to end the search. The flag is needed because the broadphase may
      // go on calling after a false return.
      Fn* fn;
      const QueryFilter* f;
      bool stop = false;
      bool process(const btBroadphaseProxy* proxy) override {
        if (stop) return false;
        auto* o = static_cast<const btCollisionObject*>(proxy->m_clientObject);
        if (o->getUserIndex() == USER_COLLIDER_OBJECT) {
          auto* r = static_cast<ColliderRec*>(o->getUserPointer());
          if (f->Accept(r) && (*fn)(r)) stop = true;
        } else if (o->getUserIndex() == USER_BODY) {
          auto* b = static_cast<BodyRec*>(o->getUserPointer());
          if (!(b->layers & f->mask)) return true;
          // The whole body has a single box in the broadphase, so a child offered here may lie
          // well outside the bounds. A caller that needs exact results must test the shape itself.
          for (ColliderRec* r : b->children)
            if (f->Accept(r) && (*fn)(r)) {
              stop = true;
              break;
            }
        }
        return !stop;
      }
    } cb;
    cb.fn = &fn;
    cb.f = &f;
    broadphase.aabbTest(lo, hi, cb);
  }

  template <class Fn>
  void OverlapSphere(const Vector3& center, float radius, const QueryFilter& f, Fn&& fn) {
    Sync();
    radius = std::max(radius, 0.0f);
    // The box around the sphere picks the candidates, and the exact shape test then decides. A
    // negative radius counts as 0.
    const btVector3 c = Bt(center), e(radius, radius, radius);
    ForEachCandidate(c - e, c + e, f,
                     [&](ColliderRec* r) { return SphereOverlaps(r, PoseOf(r), c, radius) && fn(r); });
  }

  // Answers the same question as OverlapSphere through Bullet's narrow phase. The probe is not
  // added to the world, so it has no effect on the simulation.
  std::vector<Collider*> ContactTest(const Vector3& center, float radius, const QueryFilter& f) {
    Sync();
    btSphereShape sphere(std::max(radius, MIN_SIZE));
    btCollisionObject probe;
    probe.setCollisionShape(&sphere);
    probe.setWorldTransform(btTransform(btQuaternion::getIdentity(), Bt(center)));
    struct Cb : btCollisionWorld::ContactResultCallback {
      const QueryFilter* f;
      const btCollisionObject* probe;
      std::vector<ColliderRec*> found;
      bool needsCollision(btBroadphaseProxy* proxy) const override {
        auto* o = static_cast<const btCollisionObject*>(proxy->m_clientObject);
        if (o->getUserIndex() == USER_COLLIDER_OBJECT)
          return f->Accept(static_cast<ColliderRec*>(o->getUserPointer()));
        if (o->getUserIndex() == USER_BODY)
          return (static_cast<BodyRec*>(o->getUserPointer())->layers & f->mask) != 0;
        return false;
      }
      btScalar addSingleResult(btManifoldPoint& cp, const btCollisionObjectWrapper* w0, int, int,
                               const btCollisionObjectWrapper* w1, int, int) override {
        if (cp.getDistance() > 0) return 0;
        // The probe can be on either side of the result. The other wrapper holds the leaf shape,
        // not the compound, and that is what carries the rec.
        const btCollisionObjectWrapper* other = w0->getCollisionObject() == probe ? w1 : w0;
        auto* r = static_cast<ColliderRec*>(other->getCollisionShape()->getUserPointer());
        if (r && f->Accept(r)) found.push_back(r);
        return 0;
      }
    } cb;
    cb.f = &f;
    cb.probe = &probe;
    world.contactTest(&probe, cb);
    std::vector<Collider*> out;
    for (ColliderRec* r : cb.found)
      if (std::find(out.begin(), out.end(), r->c) == out.end()) out.push_back(r->c);
    return out;
  }

  // Distance along the unit direction `d` from `o` to where the ray enters the shape; negative for a miss
  // (including rays that start inside).
  static float RayEnter(const ColliderRec* r, const btTransform& pose, const btVector3& wo,
                        const btVector3& wd, float max_t, btVector3* normal) {
    const btVector3 o = pose.invXform(wo);
    // The transpose of a rotation is its inverse. Distances along the ray stay the same in local
    // space, since the pose has no scale.
    const btVector3 d = pose.getBasis().transpose() * wd;
    btVector3 n_local(0, 0, 0);
    float t = -1;
    switch (r->kind) {
      case Collider::Kind::Box: {
        const btVector3 h = Bt(r->half);
        if (std::fabs(o.x()) <= h.x() && std::fabs(o.y()) <= h.y() && std::fabs(o.z()) <= h.z()) return -1;
        // The ray is inside the box between the latest entry and the earliest exit over the three
        // axes. Half size 0.5, origin x = -2 and direction +x give an entry at 1.5 and an exit at
        // 2.5.
        float t0 = -1e30f, t1 = 1e30f;
        int entry_axis = -1;
        for (int a = 0; a < 3; ++a) {
          if (std::fabs(d[a]) < 1e-12f) {
            // A ray parallel to these two faces misses if it starts outside them; otherwise this
            // axis sets no limit.
            if (std::fabs(o[a]) > h[a]) return -1;
            continue;
          }
          float ta = (-h[a] - o[a]) / d[a], tb = (h[a] - o[a]) / d[a];
          if (ta > tb) std::swap(ta, tb);
          if (ta > t0) {
            t0 = ta;
            entry_axis = a;
          }
          t1 = std::min(t1, tb);
          if (t0 > t1) return -1;
        }
        if (entry_axis < 0 || t0 < 0) return -1;
        t = t0;
        // The normal points against the ray on the axis that was entered last.
        n_local[entry_axis] = d[entry_axis] > 0 ? -1.0f : 1.0f;
        break;
      }
      case Collider::Kind::Sphere: {
        t = RaySphere(o, d, btVector3(0, 0, 0), r->radius);
        if (t >= 0) n_local = (o + d * t) / r->radius;
        break;
      }
      case Collider::Kind::Capsule: {
        btVector3 q(0, 0, 0);
        q[r->axis] = std::clamp(o[r->axis], -r->half_segment, r->half_segment);
        // Starts inside the capsule are refused here, as the tests below look at the cylinder and
        // the caps separately.
        if ((o - q).length2() <= r->radius * r->radius) return -1;
        btVector3 ax(0, 0, 0);
        ax[r->axis] = 1;
        const btVector3 pa = -ax * r->half_segment, pb = ax * r->half_segment;
        t = -1;
        // The side: a cylinder between the cap centres.
        const btVector3 dp = d - ax * d.dot(ax), op = o - ax * o.dot(ax);
        const float A = dp.length2(), B = 2 * dp.dot(op), C = op.length2() - r->radius * r->radius;
        if (A > 1e-12f) {
          const float disc = B * B - 4 * A * C;
          if (disc >= 0) {
            const float tc = (-B - std::sqrt(disc)) / (2 * A);
            const float y = o.dot(ax) + tc * d.dot(ax);
            // A hit beyond the cap centres lies on the endless cylinder but not on the capsule, so
            // the caps decide.
            if (tc >= 0 && y >= -r->half_segment && y <= r->half_segment) t = tc;
          }
        }
        if (t < 0) {
          const float ta = RaySphere(o, d, pa, r->radius), tb = RaySphere(o, d, pb, r->radius);
          if (ta >= 0 && (tb < 0 || ta <= tb))
            t = ta;
          else if (tb >= 0)
            t = tb;
        }
        if (t >= 0) {
          const btVector3 p = o + d * t;
          btVector3 c = p;
          // The nearest point on the segment between the cap centres; the normal leads from there
          // to the hit, on the side and on the caps alike.
          c[r->axis] = std::clamp(p[r->axis], -r->half_segment, r->half_segment);
          for (int a = 0; a < 3; ++a)
            if (a != r->axis) c[a] = 0;
          n_local = (p - c).normalized();
        }
        break;
      }
    }
    if (t < 0 || t > max_t) return -1;
    if (normal) *normal = pose.getBasis() * n_local;
    return t;
  }

  // Expects a unit direction, which drops the leading factor of the quadratic. From x = -3 along
  // +x with radius 1: b = -3, cc = 8, disc = 1, so t = 3 - 1 = 2. A start inside or on the sphere,
  // or a sphere behind, gives -1.
  static float RaySphere(const btVector3& o, const btVector3& d, const btVector3& c, float radius) {
    const btVector3 oc = o - c;
    const float b = oc.dot(d), cc = oc.length2() - radius * radius;
    if (cc <= 0) return -1;
    const float disc = b * b - cc;
    if (disc < 0) return -1;
    const float t = -b - std::sqrt(disc);
    return t >= 0 ? t : -1;
  }

  std::vector<RaycastHit> Raycast(const Vector3& origin, const Vector3& direction, float max_distance,
                                  const QueryFilter& f, bool all) {
    Sync();
    std::vector<RaycastHit> hits;
    const Vector3 dir = Normalize(direction);
    // The negated comparison also refuses NaN.
    if (dir == Vector3(0, 0, 0) || !(max_distance >= 0)) return hits;
    max_distance = std::min(max_distance, QUERY_MAX_DISTANCE);
    const btVector3 from = Bt(origin), d = Bt(dir), to = from + d * max_distance;
    struct Cb : btBroadphaseRayCallback {
      std::function<void(ColliderRec*)> visit;
      const QueryFilter* f;
      bool process(const btBroadphaseProxy* proxy) override {
        auto* o = static_cast<const btCollisionObject*>(proxy->m_clientObject);
        if (o->getUserIndex() == USER_COLLIDER_OBJECT) {
          auto* r = static_cast<ColliderRec*>(o->getUserPointer());
          if (f->Accept(r)) visit(r);
        } else if (o->getUserIndex() == USER_BODY) {
          auto* b = static_cast<BodyRec*>(o->getUserPointer());
          if (b->layers & f->mask)
            for (ColliderRec* r : b->children)
              if (f->Accept(r)) visit(r);
        }
        return true;
      }
    } cb;
    cb.f = &f;
    float best = max_distance;
    cb.visit = [&](ColliderRec* r) {
      btVector3 n;
      // For a nearest-hit search the limit shrinks with each hit, so farther colliders drop out
      // inside RayEnter.
      const float t = RayEnter(r, PoseOf(r), from, d, all ? max_distance : best, &n);
      if (t < 0) return;
      RaycastHit h;
      h.distance = t;
      h.point = origin + dir * t;
      h.normal = Gl(n);
      h.collider = r->c;
      if (all) {
        hits.push_back(h);
      } else if (hits.empty() || t < hits[0].distance) {
        hits.assign(1, h);
        best = t;
      }
    };
    for (int a = 0; a < 3; ++a) {
      // The ray callback of Bullet expects its caller to fill in these fields. A zero component
      // gets a huge value in place of a division by zero.
      cb.m_rayDirectionInverse[a] = d[a] == 0 ? BT_LARGE_FLOAT : 1 / d[a];
      cb.m_signs[a] = cb.m_rayDirectionInverse[a] < 0;
    }
    cb.m_lambda_max = max_distance;
    broadphase.rayTest(from, to, cb);
    std::sort(hits.begin(), hits.end(),
              [](const RaycastHit& x, const RaycastHit& y) { return x.distance < y.distance; });
    return hits;
  }
};

// The world is created on first use. Code that should not bring it to life checks g_world instead.
World& W() {
  if (!g_world) g_world = new World();
  return *g_world;
}

void DropWorld() {
  delete g_world;
  g_world = nullptr;
}

// Runs during static initialization, before main. The step hook does nothing while there is no
// world, so a game without physics components does not pay for one.
[[maybe_unused]] const bool hooks_installed = [] {
  Engine::hooks().physicsStep.Add([] {
    if (g_world) g_world->Step(Time::fixedDeltaTime);
  });
  Engine::hooks().reset.Add(&DropWorld);
  return true;
}();

// --- what the components tell the world ---

void AddCollider(Collider* c) {
  World& w = W();
  // A component that already has a rec is left alone, so adding twice is harmless.
  if (Access::Rec(c)) return;
  auto r = std::make_unique<ColliderRec>();
  r->c = c;
  r->order = w.next_order++;
  // Must equal the position in the vector, because RemoveCollider uses it to find the slot without
  // a search.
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
  // The order matters: first out of Bullet and out of the trigger pairs, then out of the watch
  // list, and the rec itself last, since each step before still uses it.
  w.Unplace(r);
  w.DropPairs(r);
  Access::SetRec(c, nullptr);
  // A body's compound may point to this shape until its rebuild, so it is kept until the end of
  // the next sync.
  if (r->shape) w.retired_shapes.push_back(std::move(r->shape));
  auto wit = w.watched.find(c->node());
  if (wit != w.watched.end()) {
    auto& v = wit->second.colliders;
    v.erase(std::remove(v.begin(), v.end(), r), v.end());
  }
  w.StopWatching(c->node());
  const size_t i = r->index;
  // The last entry takes the free slot and gets its new index. If the removed one is itself the
  // last, the swap changes nothing.
  std::swap(w.colliders[i], w.colliders.back());
  w.colliders[i]->index = i;
  w.colliders.pop_back();
}

void ColliderChanged(Collider* c) {
  if (!g_world) return;
  if (ColliderRec* r = Access::Rec(c)) {
    // The flag alone would go unnoticed, because Sync looks only at queued nodes.
    r->params_dirty = true;
    g_world->dirty_nodes.push_back(c->node());
  }
}

// Colliders under `n` may change owner: let the next sync resolve them again.
void RecheckSubtree(World& w, Node* n) {
  // Nodes without a collider or body are left out, as Sync would skip them.
  n->ForEachInHierarchy([&](Node* x) {
    if (w.watched.count(x)) w.dirty_nodes.push_back(x);
  });
}

void AddBody(Rigidbody* rb) {
  World& w = W();
  if (Access::Rec(rb)) return;
  auto b = std::make_unique<BodyRec>();
  b->rb = rb;
  // Bodies and colliders draw from one counter, so the number also tells which was added first.
  b->order = w.next_order++;
  b->index = w.bodies.size();
  Access::SetRec(rb, b.get());
  w.body_by_node[rb->node()] = b.get();
  w.watched[rb->node()].body = b.get();
  w.bodies.push_back(std::move(b));
  w.StartWatching(rb->node());
  // Colliders beneath the node that were static, or belonged to a body higher up, move into this
  // one at the next sync.
  RecheckSubtree(w, rb->node());
  w.springs_dirty = true;
}

void RemoveBody(Rigidbody* rb) {
  if (!g_world) return;
  World& w = *g_world;
  BodyRec* b = Access::Rec(rb);
  if (!b) return;
  // Walks a copy, because Unplace erases from `members`. Each node is queued so that its colliders
  // find a new owner or become static.
  for (ColliderRec* r : std::vector<ColliderRec*>(b->members)) {
    w.Unplace(r);
    w.dirty_nodes.push_back(r->c->node());
  }
  if (b->in_world) w.world.removeRigidBody(b->body.get());
  if (b->shape) w.retired_shapes.push_back(std::move(b->shape));
  auto it = w.body_by_node.find(rb->node());
  // Only erased if the entry is still this body's, in case another one has been registered for the
  // node since.
  if (it != w.body_by_node.end() && it->second == b) w.body_by_node.erase(it);
  auto wit = w.watched.find(rb->node());
  if (wit != w.watched.end() && wit->second.body == b) wit->second.body = nullptr;
  w.StopWatching(rb->node());
  RecheckSubtree(w, rb->node());
  Access::SetRec(rb, nullptr);
  const size_t i = b->index;
  std::swap(w.bodies[i], w.bodies.back());
  w.bodies[i]->index = i;
  w.bodies.pop_back();
  w.springs_dirty = true;
}

void BodyChanged(Rigidbody* rb) {
  if (!g_world) return;
  // The flag is enough here, unlike for colliders: Sync checks every body.
  if (BodyRec* b = Access::Rec(rb)) b->rebuild = true;
}

void AddSpring(SpringJoint* j) {
  World& w = W();
  // The list holds bare pointers, and a spring listed twice would pull twice as hard.
  if (std::find(w.springs.begin(), w.springs.end(), j) == w.springs.end()) w.springs.push_back(j);
  w.springs_dirty = true;
}

void RemoveSpring(SpringJoint* j) {
  if (!g_world) return;
  auto& v = g_world->springs;
  v.erase(std::remove(v.begin(), v.end(), j), v.end());
  g_world->springs_dirty = true;
}

void SpringChanged() {
  if (g_world) g_world->springs_dirty = true;
}

// --- Rigidbody operations that reach into Bullet ---

btRigidBody* Live(const Rigidbody* rb) {
  // Gives the Bullet body after bringing it up to date, so even reading a velocity can rebuild
  // bodies. Null means there is no rec or the body is not in the world; callers then use the
  // pending values or do nothing.
  BodyRec* b = Access::Rec(rb);
  if (!b) return nullptr;
  W().Sync();
  return b->in_world ? b->body.get() : nullptr;
}

Vector3 ColliderClosestPoint(const Collider* c, const Vector3& position) {
  // A temporary rec is filled from the component, so this works for a collider that is not
  // registered and needs no sync.
  ColliderRec tmp;
  tmp.c = const_cast<Collider*>(c);
  World::ReadShape(&tmp);
  const btTransform pose = World::ShapePose(&tmp);
  const ColliderRec* r = &tmp;
  const btVector3 p = pose.invXform(Bt(position));
  btVector3 q = p;
  switch (r->kind) {
    case Collider::Kind::Box:
      // A point inside is returned unchanged. With half size 0.5, the local point (2, 0.2, 0)
      // becomes (0.5, 0.2, 0).
      for (int a = 0; a < 3; ++a) q[a] = std::clamp(p[a], -r->half[a], r->half[a]);
      break;
    case Collider::Kind::Sphere:
      if (p.length() > r->radius) q = p * (r->radius / p.length());
      break;
    case Collider::Kind::Capsule: {
      btVector3 s(0, 0, 0);
      s[r->axis] = std::clamp(p[r->axis], -r->half_segment, r->half_segment);
      const btVector3 off = p - s;
      // Pulls the point to the surface along the line from the nearest point of the segment. The
      // length exceeds the radius, so the division is defined.
      if (off.length() > r->radius) q = s + off * (r->radius / off.length());
      break;
    }
  }
  return Gl(pose(q));
}

}  // namespace engine::physics_detail

namespace engine {

using physics_detail::Access;
using physics_detail::Live;
using physics_detail::W;

// --- Rigidbody ---

Vector3 Rigidbody::velocity() const {
  if (btRigidBody* b = Live(this)) return physics_detail::Gl(b->getLinearVelocity());
  return rec_ ? rec_->pending_velocity : Vector3(0, 0, 0);
}

void Rigidbody::SetVelocity(const Vector3& v) {
  // Live comes before the kinematic check, because the sync inside it may change that state.
  btRigidBody* b = Live(this);
  if (!rec_) return;
  if (!b || rec_->kinematic) {
    rec_->pending_velocity = v;
    rec_->has_pending = true;
    return;
  }
  b->setLinearVelocity(physics_detail::Bt(v));
  // Setting zero does not wake a sleeping body.
  if (glm::dot(v, v) > 0) b->activate();
}

Vector3 Rigidbody::angularVelocity() const {
  if (btRigidBody* b = Live(this)) return physics_detail::Gl(b->getAngularVelocity());
  return rec_ ? rec_->pending_angular : Vector3(0, 0, 0);
}

void Rigidbody::SetAngularVelocity(const Vector3& w) {
  btRigidBody* b = Live(this);
  if (!rec_) return;
  if (!b || rec_->kinematic) {
    rec_->pending_angular = w;
    rec_->has_pending = true;
    return;
  }
  b->setAngularVelocity(physics_detail::Bt(w));
  if (glm::dot(w, w) > 0) b->activate();
}

void Rigidbody::AddForce(const Vector3& force, ForceMode mode) {
  btRigidBody* b = Live(this);
  if (!b || rec_->kinematic) return;
  const btVector3 f = physics_detail::Bt(force);
  switch (mode) {
    case ForceMode::Force:
      b->applyCentralForce(f);
      break;
    case ForceMode::Impulse:
      b->applyCentralImpulse(f);
      break;
    case ForceMode::Acceleration:
      // Dividing by the inverse mass multiplies by the mass: acceleration 3 on mass 2 becomes
      // force 6, which Bullet turns back into 3.
      b->applyCentralForce(f / b->getInvMass());
      break;
    case ForceMode::VelocityChange:
      b->setLinearVelocity(b->getLinearVelocity() + f);
      break;
  }
  b->activate();
}

void Rigidbody::AddForceAtPosition(const Vector3& force, const Vector3& position, ForceMode mode) {
  btRigidBody* b = Live(this);
  if (!b || rec_->kinematic) return;
  // Bullet takes the point relative to the centre of mass, in world axes.
  const btVector3 rel = physics_detail::Bt(position) - b->getCenterOfMassPosition();
  btVector3 f = physics_detail::Bt(force);
  if (mode == ForceMode::Acceleration || mode == ForceMode::VelocityChange) f /= b->getInvMass();
  if (mode == ForceMode::Force || mode == ForceMode::Acceleration)
    b->applyForce(f, rel);
  else
    b->applyImpulse(f, rel);
  b->activate();
}

void Rigidbody::AddTorque(const Vector3& torque, ForceMode mode) {
  btRigidBody* b = Live(this);
  if (!b || rec_->kinematic) return;
  const btVector3 t = physics_detail::Bt(torque);
  // Bullet stores only the inverse, so it is inverted back to turn an angular acceleration into
  // the torque that causes it.
  const btMatrix3x3 inertia_world = b->getInvInertiaTensorWorld().inverse();
  switch (mode) {
    case ForceMode::Force:
      b->applyTorque(t);
      break;
    case ForceMode::Impulse:
      b->applyTorqueImpulse(t);
      break;
    case ForceMode::Acceleration:
      b->applyTorque(inertia_world * t);
      break;
    case ForceMode::VelocityChange:
      b->setAngularVelocity(b->getAngularVelocity() + t);
      break;
  }
  b->activate();
}

bool Rigidbody::IsSleeping() const {
  btRigidBody* b = Live(this);
  return b && !rec_->kinematic && b->getActivationState() == ISLAND_SLEEPING;
}

void Rigidbody::WakeUp() {
  if (btRigidBody* b = Live(this); b && !rec_->kinematic) b->activate(true);
}

void Rigidbody::Sleep() {
  if (btRigidBody* b = Live(this); b && !rec_->kinematic) {
    // The velocities are cleared first, or the body would resume its old motion on waking.
    b->setLinearVelocity(btVector3(0, 0, 0));
    b->setAngularVelocity(btVector3(0, 0, 0));
    b->forceActivationState(ISLAND_SLEEPING);
  }
}

Vector3 Rigidbody::position() const { return node()->position(); }
Quaternion Rigidbody::rotation() const { return node()->rotation(); }

Vector3 Rigidbody::worldCenterOfMass() const {
  if (btRigidBody* b = Live(this)) return physics_detail::Gl(b->getCenterOfMassPosition());
  return node()->position();
}

void Rigidbody::SetPosition(const Vector3& p) {
  node()->SetPosition(p);
  // Live has already carried the new pose over. Aligning the interpolation transform makes this a
  // jump: a kinematic body would otherwise get a velocity from the distance covered.
  if (btRigidBody* b = Live(this)) b->setInterpolationWorldTransform(b->getWorldTransform());
}

void Rigidbody::SetRotation(const Quaternion& q) {
  node()->SetRotation(q);
  if (btRigidBody* b = Live(this)) b->setInterpolationWorldTransform(b->getWorldTransform());
}

Vector3 Collider::ClosestPoint(const Vector3& position) const {
  return physics_detail::ColliderClosestPoint(this, position);
}

// --- Physics ---

std::vector<Collider*> Physics::OverlapSphere(const Vector3& center, float radius, uint32_t layerMask,
                                              QueryTriggers triggers) {
  std::vector<Collider*> out;
  const physics_detail::World::QueryFilter f{layerMask, triggers == QueryTriggers::Collide};
  W().OverlapSphere(center, radius, f, [&](physics_detail::ColliderRec* r) {
    out.push_back(r->c);
    // False keeps the search going, so all overlapping colliders are collected.
    return false;
  });
  return out;
}

bool Physics::AnyColliderInBounds(const Vector3& lo, const Vector3& hi, uint32_t layerMask,
                                  QueryTriggers triggers) {
  physics_detail::World& w = W();
  w.Sync();
  bool found = false;
  const physics_detail::World::QueryFilter f{layerMask, triggers == QueryTriggers::Collide};
  // The assignment yields true, which ends the search at the first candidate. Only broadphase
  // bounds are compared, so the answer can be true for a collider that is merely close.
  w.ForEachCandidate(physics_detail::Bt(lo), physics_detail::Bt(hi), f, [&](physics_detail::ColliderRec*) { return found = true; });
  return found;
}

uint64_t Physics::LayerStamp(uint32_t layerMask) {
  physics_detail::World& w = W();
  // Brings in moves made since the last sync, which would otherwise be missing from the counters.
  w.Sync();
  // The counters only grow, so for the same mask an unchanged sum means that none of them has
  // moved. Sums for different masks cannot be compared.
  uint64_t sum = 0;
  for (int l = 0; l < 32; ++l)
    if (layerMask & (1u << l)) sum += w.layer_stamp[l];
  return sum;
}

bool Physics::CheckSphere(const Vector3& center, float radius, uint32_t layerMask, QueryTriggers triggers) {
  bool found = false;
  const physics_detail::World::QueryFilter f{layerMask, triggers == QueryTriggers::Collide};
  W().OverlapSphere(center, radius, f, [&](physics_detail::ColliderRec*) { return found = true; });
  return found;
}

std::vector<Collider*> Physics::OverlapSphereContactTest(const Vector3& center, float radius,
                                                         uint32_t layerMask, QueryTriggers triggers) {
  return W().ContactTest(center, radius, {layerMask, triggers == QueryTriggers::Collide});
}

bool Physics::Raycast(const Vector3& origin, const Vector3& direction, RaycastHit* hit, float maxDistance,
                      uint32_t layerMask, QueryTriggers triggers) {
  auto hits =
      W().Raycast(origin, direction, maxDistance, {layerMask, triggers == QueryTriggers::Collide}, false);
  if (hits.empty()) return false;
  // On a miss the caller's hit is left as it was.
  if (hit) *hit = hits[0];
  return true;
}

bool Physics::Linecast(const Vector3& start, const Vector3& end, RaycastHit* hit, uint32_t layerMask,
                       QueryTriggers triggers) {
  // The direction need not have unit length, as Raycast normalizes it; the length goes in as the
  // maximum distance.
  return Raycast(start, end - start, hit, Magnitude(end - start), layerMask, triggers);
}

std::vector<RaycastHit> Physics::RaycastAll(const Vector3& origin, const Vector3& direction,
                                            float maxDistance, uint32_t layerMask, QueryTriggers triggers) {
  return W().Raycast(origin, direction, maxDistance, {layerMask, triggers == QueryTriggers::Collide}, true);
}

void Physics::IgnoreLayerCollision(int layer1, int layer2, bool ignore) {
  if (layer1 < 0 || layer1 > 31 || layer2 < 0 || layer2 > 31) {
    Log::Error("IgnoreLayerCollision: layers must be 0..31, got {} and {}", layer1, layer2);
    return;
  }
  auto& w = W();
  // Both masks are remembered, so a call that changes nothing returns early and keeps the cached
  // contacts.
  const uint32_t before1 = w.layer_masks[layer1], before2 = w.layer_masks[layer2];
  auto set = [&](int a, int b) {
    if (ignore)
      w.layer_masks[a] &= ~physics_detail::LayerBit(b);
    else
      w.layer_masks[a] |= physics_detail::LayerBit(b);
  };
  set(layer1, layer2);
  set(layer2, layer1);
  if (before1 == w.layer_masks[layer1] && before2 == w.layer_masks[layer2]) return;
  for (auto& r : w.colliders)
    if (r->object) w.CleanPairs(r->object.get());
  for (auto& b : w.bodies)
    if (b->in_world) w.CleanPairs(b->body.get());
}

bool Physics::GetIgnoreLayerCollision(int layer1, int layer2) {
  if (layer1 < 0 || layer1 > 31 || layer2 < 0 || layer2 > 31) return false;
  // A layer out of range reports false, that is, not ignored.
  return !(W().layer_masks[layer1] & physics_detail::LayerBit(layer2));
}

uint32_t Physics::GetLayerCollisionMask(int layer) {
  if (layer < 0 || layer > 31) return 0;
  return W().layer_masks[layer];
}

void Physics::SyncTransforms() { W().Sync(); }

size_t Physics::ColliderCount() {
  // Reads g_world directly, so that counting does not create a world.
  return physics_detail::g_world ? physics_detail::g_world->colliders.size() : 0;
}
size_t Physics::BodyCount() { return physics_detail::g_world ? physics_detail::g_world->bodies.size() : 0; }

}  // namespace engine
