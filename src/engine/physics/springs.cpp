// Springs: bodies held apart or together by SpringJoints, as impulses before each world step, and the body
// pairs whose springs turn off collision between them.
#include <algorithm>
#include <cmath>

#include "engine/physics/world_internal.h"

namespace engine::physics_detail {

namespace {

// Turns springs into impulses on the bodies they join, and keeps the set of body pairs that must
// not collide. AddSpring and RemoveSpring edit the list and, like SpringChanged, raise
// springs_dirty; the next sync then has RefreshSprings rebuild the set and refilter the pairs that
// differ. ApplySprings reads the joints' values afresh at each call, so a new spring or damper
// value needs no flag. PointVelocity adds the turning part to the linear velocity, giving the
// velocity of the anchor itself.
btVector3 PointVelocity(const BodyRec* b, const btVector3& p) {
  const btRigidBody* body = b->body.get();
  return body->getLinearVelocity() + body->getAngularVelocity().cross(p - body->getCenterOfMassPosition());
}

}  // namespace

void World::RefreshSprings() {
  std::unordered_set<uint64_t> next;
  for (SpringJoint* j : springs) {
    if (j->enableCollision) continue;
    Rigidbody* other = j->connectedBody.get();
    Rigidbody* own = j->node()->GetComponent<Rigidbody>();
    if (!own || !other || !Access::Rec(own) || !Access::Rec(other)) continue;
    next.insert(BodyPairKey(Access::Rec(own), Access::Rec(other)));
  }
  if (next != no_collide) {
    // The filter answers differently only for the pairs of bodies whose key came or went.
    auto refilter = [&](uint64_t key) {
      // The key holds the two bodies' order numbers in its upper and lower 32 bits.
      for (uint64_t order : {key >> 32, key & 0xFFFFFFFFu}) {
        auto it = body_by_order.find(order);
        if (it != body_by_order.end() && it->second->in_world) {
          Refilter(it->second->body.get());
          return;  // one side is enough: refiltering it asks about the pair both ways
        }
      }
    };
    std::vector<uint64_t> changed;
    for (uint64_t key : next)
      if (!no_collide.count(key)) changed.push_back(key);
    for (uint64_t key : no_collide)
      if (!next.count(key)) changed.push_back(key);
    // The new set must be in place before the refiltering, which asks about the pairs again.
    no_collide.swap(next);
    for (uint64_t key : changed) refilter(key);
  }
  springs_dirty = false;
}

void World::ApplySprings(float dt) {
  for (SpringJoint* j : springs) {
    if (!j->isActiveAndEnabled()) continue;
    Rigidbody* own = j->node()->GetComponent<Rigidbody>();
    BodyRec* a = own ? Access::Rec(own) : nullptr;
    if (!a || !a->in_world) continue;
    Rigidbody* other_rb = j->connectedBody.get();
    BodyRec* b = other_rb ? Access::Rec(other_rb) : nullptr;
    // A connected body that is out of the world suspends the spring; having none at all means a
    // fixed anchor instead.
    if (other_rb && (!b || !b->in_world)) continue;
    const btVector3 pa = Bt(j->node()->TransformPoint(j->anchor));
    const btVector3 pb =
        b ? Bt(other_rb->node()->TransformPoint(j->connectedAnchor)) : Bt(j->connectedAnchor);
    const btVector3 d = pb - pa;
    const float dist = d.length();
    if (dist < 1e-6f) continue;
    const btVector3 n = d / dist;
    const float lo = std::min(j->minDistance, j->maxDistance), hi = j->maxDistance;
    // With limits 1 and 3, a distance of 4 stretches by 1, 0.5 gives -0.5 and pushes apart, and 2
    // gives 0, where the damper still acts.
    const float stretch = dist > hi ? dist - hi : (dist < lo ? dist - lo : 0.0f);
    const bool a_moves = !a->kinematic && j->massScale > 0;
    const bool b_moves = b && !b->kinematic && j->connectedMassScale > 0;
    // The velocity change at the anchor per unit impulse along n; a side that cannot move counts
    // 0.
    const float ka = a_moves ? j->massScale * a->body->computeImpulseDenominator(pa, n) : 0.0f;
    const float kb = b_moves ? j->connectedMassScale * b->body->computeImpulseDenominator(pb, n) : 0.0f;
    const float k = ka + kb;
    if (k <= 0) continue;
    const btVector3 va = a ? PointVelocity(a, pa) : btVector3(0, 0, 0);
    const btVector3 vb = b ? PointVelocity(b, pb) : btVector3(0, 0, 0);
    // Positive while the anchors move apart, so the damper then pulls them together.
    const float closing = (vb - va).dot(n);
    const float cdt = std::max(j->damper, 0.0f) * dt;
    // Dividing by 1 + cdt * k keeps the damper from overshooting: with cdt 1, k 1 and speed 2 it
    // gives 1, and however large cdt grows it stays below 2, the impulse that would stop the
    // motion.
    const float impulse = j->spring * stretch * dt + cdt * closing / (1 + cdt * k);
    if (std::fabs(impulse) < 1e-12f) continue;
    if (a_moves) {
      // Bullet does not wake a sleeping body for an impulse.
      a->body->activate();
      a->body->applyImpulse(n * (impulse * j->massScale), pa - a->body->getCenterOfMassPosition());
    }
    if (b_moves) {
      b->body->activate();
      b->body->applyImpulse(n * (-impulse * j->connectedMassScale), pb - b->body->getCenterOfMassPosition());
    }
  }
}

void AddSpring(SpringJoint* j) {
  World& w = W();
  if (std::find(w.springs.begin(), w.springs.end(), j) == w.springs.end()) w.springs.push_back(j);
  w.springs_dirty = true;
}

void RemoveSpring(SpringJoint* j) {
  if (!g_world) return;
  std::erase(g_world->springs, j);
  g_world->springs_dirty = true;
}

void SpringChanged() {
  if (g_world) g_world->springs_dirty = true;
}

}  // namespace engine::physics_detail
