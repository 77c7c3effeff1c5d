// Rigid bodies: a body's Bullet compound built from its colliders, its mass, gravity, drag and sleep
// settings, poses written back to nodes after a step, and the Rigidbody operations that reach into Bullet.
#include <algorithm>
#include <cmath>

#include "engine/physics/physics.h"
#include "engine/physics/world_internal.h"

namespace engine::physics_detail {

namespace {

// Turns a Rigidbody's fields and colliders into a Bullet body and carries the results back.
// RebuildBody makes the shape and pose and leaves mass, kind and velocities to UpdateSettings;
// ApplyDrag slows awake bodies and WriteBack moves their nodes. Bullet puts a body's origin at its
// centre of mass, the node has its own, so b->com links the two frames and must be the same in
// both directions. The public calls go through Live, which syncs before they touch Bullet. Forces
// on a kinematic or absent body are dropped, while velocities are kept for later.
constexpr float MIN_MASS = 1e-7f;

void ApplySettings(BodyRec* b) {
  Rigidbody* rb = b->rb;
  btRigidBody* body = b->body.get();
  body->setDamping(0, 0);  // drag is applied by ApplyDrag
  // The threshold is an energy per unit of mass, v * v / 2, so 0.005 gives a speed of 0.1. At zero
  // or below, both limits are 0, no speed is under them and the body does not fall asleep by
  // itself.
  const float t = rb->sleepThreshold > 0 ? std::sqrt(2 * rb->sleepThreshold) : 0.0f;
  body->setSleepingThresholds(t, t);
}

}  // namespace

void World::RebuildBody(BodyRec* b) {
  Rigidbody* rb = b->rb;
  if (!b->body) {
    btRigidBody::btRigidBodyConstructionInfo info(1, nullptr, &empty_shape);
    b->body = std::make_unique<btRigidBody>(info);
    b->body->setUserIndex(USER_BODY);
    b->body->setUserPointer(b);
  }
  btRigidBody* body = b->body.get();
  const btTransform node_rigid = b->NodeRigid();
  btVector3 com(0, 0, 0);
  float volume = 0;
  Touch(MembersMask(b));
  const uint32_t old_layers = b->layers;
  b->layers = 0;
  for (ColliderRec* r : b->children) {
    r->child_local = ChildLocal(r, rb->node());
    // Volume weights each centre: volume 1 at x = 0 and volume 3 at x = 4 give com x = 12 / 4 = 3.
    // The floor lets a flat collider count and keeps the divisor above zero.
    const float v = std::max(Volume(r), 1e-12f);
    com += r->child_local.getOrigin() * v;
    volume += v;
    b->layers |= LayerBit(r->layer);
  }
  if (volume > 0) com /= volume;
  b->com = com;
  // The old compound has to outlive this call, since contact algorithms point to it until
  // CleanPairs.
  if (b->shape) retired_shapes.push_back(std::move(b->shape));
  if (b->children.empty()) {
    body->setCollisionShape(&empty_shape);
  } else {
    auto compound = std::make_unique<btCompoundShape>(true, static_cast<int>(b->children.size()));
    // Children shift by -com to put the compound's origin at the centre of mass: with com x = 3,
    // colliders at 0 and 4 sit at -3 and 1.
    const btTransform shift(btQuaternion::getIdentity(), -com);
    for (size_t i = 0; i < b->children.size(); ++i) {
      ColliderRec* r = b->children[i];
      compound->addChildShape(shift * r->child_local, r->shape.get());
      r->child = static_cast<int>(i);
    }
    body->setCollisionShape(compound.get());
    b->shape = std::move(compound);
  }
  const btTransform pose = node_rigid * btTransform(btQuaternion::getIdentity(), com);
  body->setWorldTransform(pose);
  // With both transforms equal, Bullet sees no motion; otherwise it would give a kinematic body a
  // velocity from the jump.
  body->setInterpolationWorldTransform(pose);
  b->node_matrix = rb->node()->localToWorldMatrix();
  b->rebuild = false;
  if (!b->in_world) {
    // Mass and flags must be set before the add, which treats static, kinematic and dynamic bodies
    // differently. Gravity follows it, because addRigidBody can overwrite the body's gravity with
    // the world's.
    UpdateSettings(b);
    world.addRigidBody(body,
                       b->kinematic ? btBroadphaseProxy::KinematicFilter : btBroadphaseProxy::DefaultFilter,
                       btBroadphaseProxy::AllFilter);
    ApplyGravity(b);
    b->in_world = true;
    b->in_world_once = true;
    return;
  }
  // In place: the pairs' algorithms hold the old shape, and the new one may have other layers.
  world.updateSingleAabb(body);
  CleanPairs(body);
  UpdateSettings(b);
  if (b->layers != old_layers) Refilter(body);
}

void World::UpdateSettings(BodyRec* b) {
  Rigidbody* rb = b->rb;
  btRigidBody* body = b->body.get();
  // Both comparisons need the old b->kinematic, so they come before it is overwritten. Before the
  // first add there is no earlier kind to compare with.
  const bool was_kinematic = b->in_world_once && b->kinematic;
  const bool kind_changed = b->in_world_once && b->kinematic != rb->isKinematic;
  b->kinematic = rb->isKinematic;
  // Bullet takes mass 0 as static. The floor keeps the body dynamic and its inverse mass, by which
  // AddForce divides, above zero.
  const float mass = std::max(rb->mass, MIN_MASS);
  const int flags = body->getCollisionFlags() &
                    ~(btCollisionObject::CF_KINEMATIC_OBJECT | btCollisionObject::CF_STATIC_OBJECT);
  if (b->kinematic) {
    body->setMassProps(0, btVector3(0, 0, 0));
    // setMassProps(0) marks the body static, so the flags are written after it to leave it
    // kinematic instead.
    body->setCollisionFlags(flags | btCollisionObject::CF_KINEMATIC_OBJECT);
    body->setActivationState(DISABLE_DEACTIVATION);
  } else {
    // A unit cube's inertia, mass * (1 + 1) / 12, serves a body without colliders, so torque can
    // still turn it.
    btVector3 inertia = btVector3(mass, mass, mass) / 6;
    if (b->shape) b->shape->calculateLocalInertia(mass, inertia);
    body->setMassProps(mass, inertia);
    body->setCollisionFlags(flags);
    // setActivationState is ignored while DISABLE_DEACTIVATION is set, so a body leaving the
    // kinematic state needs the forced call. A sleeping dynamic body is also woken by passing
    // through here.
    body->forceActivationState(ACTIVE_TAG);
    body->setDeactivationTime(0);
  }
  // setMassProps changes the local inertia; the world tensor that AddTorque reads has to be
  // refreshed from it.
  body->updateInertiaTensor();
  ApplySettings(b);
  if (b->in_world) ApplyGravity(b);
  if (b->kinematic) {
    body->setLinearVelocity(btVector3(0, 0, 0));
    body->setAngularVelocity(btVector3(0, 0, 0));
    body->setInterpolationLinearVelocity(btVector3(0, 0, 0));
    body->setInterpolationAngularVelocity(btVector3(0, 0, 0));
    // A body that just turned kinematic starts still, not with a velocity from its pose before the change.
    if (kind_changed) body->setInterpolationWorldTransform(body->getWorldTransform());
  } else if (b->has_pending || was_kinematic) {
    // A body turning dynamic starts from the velocity set while it was kinematic, or at rest.
    body->setLinearVelocity(Bt(b->has_pending ? b->pending_velocity : Vector3(0, 0, 0)));
    // One flag covers both velocities: if just one was set while kinematic, the other starts from
    // its stored value too.
    body->setAngularVelocity(Bt(b->has_pending ? b->pending_angular : Vector3(0, 0, 0)));
    b->has_pending = false;
    b->pending_velocity = b->pending_angular = Vector3(0, 0, 0);
  }
  b->settings_dirty = false;
  if (btBroadphaseProxy* h = body->getBroadphaseHandle()) {
    h->m_collisionFilterGroup =
        b->kinematic ? btBroadphaseProxy::KinematicFilter : btBroadphaseProxy::DefaultFilter;
    // Which pairs the filter allows depends on the kind (two kinematic bodies never touch).
    if (kind_changed) Refilter(body);
  }
}

void World::ApplyGravity(BodyRec* b) {
  btRigidBody* body = b->body.get();
  if (b->rb->useGravity) {
    body->setFlags(body->getFlags() & ~BT_DISABLE_WORLD_GRAVITY);
    body->setGravity(Bt(Physics::gravity));
  } else {
    // The flag stops Bullet from giving the body world gravity again when it is added or the
    // world's gravity is set.
    body->setFlags(body->getFlags() | BT_DISABLE_WORLD_GRAVITY);
    body->setGravity(btVector3(0, 0, 0));
  }
}

void World::WriteBack() {
  for (auto& up : bodies) {
    BodyRec* b = up.get();
    // A body that fell asleep in this step still moved in it.
    if (!b->in_world || b->kinematic || !(b->body->isActive() || b->awake_before_step)) continue;
    // Undoes the shift from RebuildBody in the body's own axes: with com x = 3, an unrotated body
    // at x = 10 puts its node at x = 7.
    const btTransform t = b->body->getWorldTransform() * btTransform(btQuaternion::getIdentity(), -b->com);
    Node* n = b->rb->node();
    n->SetPositionAndRotation(Gl(t.getOrigin()), Gl(t.getRotation()));
    // Read back from the node, so the stored matrix matches the pose Bullet already has, rounding
    // included.
    b->node_matrix = n->localToWorldMatrix();
    Touch(MembersMask(b));
  }
}

void World::ApplyDrag(float dt) {
  for (auto& up : bodies) {
    BodyRec* b = up.get();
    if (!b->in_world || b->kinematic || !b->body->isActive()) continue;
    btRigidBody* body = b->body.get();
    const float drag = std::max(b->rb->drag, 0.0f), angular = std::max(b->rb->angularDrag, 0.0f);
    // Dividing never reverses the motion, however large drag * dt is: drag 2 and dt 0.02 turn
    // speed 10 into 10 / 1.04, about 9.62.
    if (drag > 0) body->setLinearVelocity(body->getLinearVelocity() / (1 + drag * dt));
    if (angular > 0) body->setAngularVelocity(body->getAngularVelocity() / (1 + angular * dt));
  }
}

namespace {

// The body in Bullet, brought up to date; null while it is not in the world.
btRigidBody* Live(const Rigidbody* rb) {
  BodyRec* b = Access::Rec(rb);
  if (!b) return nullptr;
  // Sync comes before the in_world test so that pending changes count in the answer.
  W().Sync();
  return b->in_world ? b->body.get() : nullptr;
}

// Sets a velocity (linear or angular) on the live dynamic body, or keeps it for when the body is one.
void SetOrKeepVelocity(const Rigidbody* rb, const Vector3& v, Vector3 BodyRec::*kept,
                       void (btRigidBody::*set)(const btVector3&)) {
  // Live is called even though the record is fetched separately: its Sync brings rec->kinematic up
  // to date before the test below.
  btRigidBody* b = Live(rb);
  BodyRec* rec = Access::Rec(rb);
  if (!rec) return;
  if (!b || rec->kinematic) {
    rec->*kept = v;
    rec->has_pending = true;
    return;
  }
  (b->*set)(Bt(v));
  // A zero velocity does not wake a sleeping body.
  if (glm::dot(v, v) > 0) b->activate();
}

}  // namespace

}  // namespace engine::physics_detail

namespace engine {

using physics_detail::Bt;
using physics_detail::Gl;
using physics_detail::Live;

Vector3 Rigidbody::velocity() const {
  // For a kinematic body in the world this is Bullet's velocity, not the one kept by SetVelocity.
  if (btRigidBody* b = Live(this)) return Gl(b->getLinearVelocity());
  return rec_ ? rec_->pending_velocity : Vector3(0, 0, 0);
}

void Rigidbody::SetVelocity(const Vector3& v) {
  physics_detail::SetOrKeepVelocity(this, v, &physics_detail::BodyRec::pending_velocity,
                                    &btRigidBody::setLinearVelocity);
}

Vector3 Rigidbody::angularVelocity() const {
  if (btRigidBody* b = Live(this)) return Gl(b->getAngularVelocity());
  return rec_ ? rec_->pending_angular : Vector3(0, 0, 0);
}

void Rigidbody::SetAngularVelocity(const Vector3& w) {
  physics_detail::SetOrKeepVelocity(this, w, &physics_detail::BodyRec::pending_angular,
                                    &btRigidBody::setAngularVelocity);
}

void Rigidbody::AddForce(const Vector3& force, ForceMode mode) {
  btRigidBody* b = Live(this);
  if (!b || rec_->kinematic) return;
  const btVector3 f = Bt(force);
  switch (mode) {
    case ForceMode::Force:
      b->applyCentralForce(f);
      break;
    case ForceMode::Impulse:
      b->applyCentralImpulse(f);
      break;
    case ForceMode::Acceleration:
      // Dividing by the inverse mass multiplies by the mass, which Bullet divides out again: mass
      // 2 and acceleration 3 give force 6.
      b->applyCentralForce(f / b->getInvMass());
      break;
    case ForceMode::VelocityChange:
      b->setLinearVelocity(b->getLinearVelocity() + f);
      break;
  }
  // Bullet does not integrate a sleeping body, so without this the force would have no effect on
  // it.
  b->activate();
}

void Rigidbody::AddForceAtPosition(const Vector3& force, const Vector3& position, ForceMode mode) {
  btRigidBody* b = Live(this);
  if (!b || rec_->kinematic) return;
  // Bullet expects the lever arm from the centre of mass in world axes, not the world point
  // itself.
  const btVector3 rel = Bt(position) - b->getCenterOfMassPosition();
  btVector3 f = Bt(force);
  // Scaled by mass, the two mass-independent modes can share the calls below: mass 2 and a
  // velocity change of 3 become an impulse of 6.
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
  const btVector3 t = Bt(torque);
  // Inverting Bullet's inverse tensor gives the inertia itself; multiplied by an angular
  // acceleration, it yields the torque that produces it.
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
  // A body that merely wants to deactivate still counts as awake.
  return b && !rec_->kinematic && b->getActivationState() == ISLAND_SLEEPING;
}

void Rigidbody::WakeUp() {
  if (btRigidBody* b = Live(this); b && !rec_->kinematic) b->activate(true);
}

void Rigidbody::Sleep() {
  if (btRigidBody* b = Live(this); b && !rec_->kinematic) {
    // Cleared so that a later wake-up starts from rest.
    b->setLinearVelocity(btVector3(0, 0, 0));
    b->setAngularVelocity(btVector3(0, 0, 0));
    b->forceActivationState(ISLAND_SLEEPING);
  }
}

Vector3 Rigidbody::position() const { return node()->position(); }
Quaternion Rigidbody::rotation() const { return node()->rotation(); }

Vector3 Rigidbody::worldCenterOfMass() const {
  if (btRigidBody* b = Live(this)) return Gl(b->getCenterOfMassPosition());
  return node()->position();
}

void Rigidbody::SetPosition(const Vector3& p) {
  node()->SetPosition(p);
  // The node moves first and Live brings the body to it. Matching the interpolation transform then
  // keeps the jump from being read as motion.
  if (btRigidBody* b = Live(this)) b->setInterpolationWorldTransform(b->getWorldTransform());
}

void Rigidbody::SetRotation(const Quaternion& q) {
  node()->SetRotation(q);
  if (btRigidBody* b = Live(this)) b->setInterpolationWorldTransform(b->getWorldTransform());
}

}  // namespace engine
