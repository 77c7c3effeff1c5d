// Queries: sphere overlaps, contact tests and rays against the colliders, filtered by layer mask and
// triggers, each on the world as it is after a sync.
#include <algorithm>
#include <cmath>
#include <functional>

#include "engine/physics/physics.h"
#include "engine/physics/world_internal.h"

namespace engine::physics_detail {

namespace {

// Finds the colliders a sphere touches, a box may touch or a ray enters. The spatial queries first
// sync the world, so placed objects and poses match the nodes, then let the broadphase propose
// proxies. A body's proxy stands for its solid children, while a trigger or a bodiless collider
// has an object of its own, so VisitProxy turns proxies into filtered collider records. Sphere and
// ray queries then test the records' own sizes in the shape's local frame; ContactTest asks Bullet
// for contacts instead. The public methods at the end build the filter and decide what to collect
// and when to stop.
constexpr float QUERY_MAX_DISTANCE = 1e6f;

// Triggers are told by placed_trigger, the role the collider was last given in Bullet, not by the
// component's present flag; the sync brings the two together. A mask of 0 accepts nothing.
struct QueryFilter {
  uint32_t mask;
  bool triggers;
  bool Accept(const ColliderRec* r) const {
    if (!(mask & LayerBit(r->layer))) return false;
    return triggers || !r->placed_trigger;
  }
};

QueryFilter Filter(uint32_t layer_mask, QueryTriggers triggers) {
  return {layer_mask, triggers == QueryTriggers::Collide};
}

// The pose holds just rotation and translation, as the scale is already in the record's sizes, so
// distances in the local frame equal world distances. Comparing squares saves the root, and exact
// touching counts as overlap.
bool SphereOverlaps(const ColliderRec* r, const btTransform& pose, const btVector3& center, float radius) {
  const btVector3 p = pose.invXform(center);
  switch (r->kind) {
    case Collider::Kind::Box: {
      const btVector3 h = Bt(r->half);
      // How far the centre lies outside the box along each axis, 0 where it is within the extent.
      // With half (1, 1, 1) and p (2, 0.5, -3), d is (1, 0, 2) and its squared length 5: radius 2
      // misses, radius 2.5 overlaps.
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

// A solid child of a body in the world is placed by Bullet's body transform and its slot in the
// compound; the rest use the pose stored by the last sync. Call it after a sync: Unplace sets
// child to -1, which is no valid slot.
btTransform PoseOf(const ColliderRec* r) {
  if (r->object || !r->body || !r->body->in_world) return r->pose;
  const btCompoundShape* cs = static_cast<const btCompoundShape*>(r->body->shape.get());
  return r->body->body->getWorldTransform() * cs->getChildTransform(r->child);
}

// Calls fn on the colliders of a broadphase proxy that pass the filter, until fn returns true; returns
// whether it did.
template <class Fn>
bool VisitProxy(const btBroadphaseProxy* proxy, const QueryFilter& f, Fn&& fn) {
  auto* o = static_cast<const btCollisionObject*>(proxy->m_clientObject);
  // The user index says which record type the user pointer holds, so it must be checked before the
  // cast.
  if (o->getUserIndex() == USER_COLLIDER_OBJECT) {
    auto* r = static_cast<ColliderRec*>(o->getUserPointer());
    return f.Accept(r) && fn(r);
  }
  if (o->getUserIndex() == USER_BODY) {
    auto* b = static_cast<BodyRec*>(o->getUserPointer());
    // Skips the whole body when none of its layers is asked for. The children are its solid
    // colliders; a body's triggers come through their own proxies and so are not reported twice.
    if (!(b->layers & f.mask)) return false;
    for (ColliderRec* r : b->children)
      if (f.Accept(r) && fn(r)) return true;
  }
  return false;
}

// Candidates are chosen by their broadphase boxes, which for a body covers the whole compound, so
// fn must do its own exact test if it needs one.
template <class Fn>
void ForEachCandidate(World& w, const btVector3& lo, const btVector3& hi, const QueryFilter& f, Fn&& fn) {
  struct Cb : btBroadphaseAabbCallback {
    Fn* fn;
    const QueryFilter* f;
    bool stop = false;
    bool process(const btBroadphaseProxy* proxy) override {
      // The flag ends the work even if the broadphase goes on calling after process has returned
      // false.
      if (stop) return false;
      if (VisitProxy(proxy, *f, *fn)) stop = true;
      return !stop;
    }
  } cb;
  cb.fn = &fn;
  cb.f = &f;
  w.broadphase.aabbTest(lo, hi, cb);
}

// Calls fn on each collider overlapping the sphere until fn returns true.
template <class Fn>
void ForEachOverlap(World& w, const Vector3& center, float radius, const QueryFilter& f, Fn&& fn) {
  w.Sync();
  // A negative radius becomes a point test. Unclamped, -2 would square to 4 and pass for a radius
  // of 2 in the box test.
  radius = std::max(radius, 0.0f);
  const btVector3 c = Bt(center), e(radius, radius, radius);
  // The box around the sphere reaches past it at the corners, so the exact test runs before fn
  // sees a collider.
  ForEachCandidate(w, c - e, c + e, f,
                   [&](ColliderRec* r) { return SphereOverlaps(r, PoseOf(r), c, radius) && fn(r); });
}

// Collides a temporary sphere, which is not added to the world, with what is there and collects
// the colliders behind the contacts. The radius is raised to at least MIN_SIZE, so zero or
// negative input still gives a usable shape.
std::vector<Collider*> ContactTest(World& w, const Vector3& center, float radius, const QueryFilter& f) {
  w.Sync();
  btSphereShape sphere(std::max(radius, MIN_SIZE));
  btCollisionObject probe;
  probe.setCollisionShape(&sphere);
  probe.setWorldTransform(btTransform(btQuaternion::getIdentity(), Bt(center)));
  struct Cb : btCollisionWorld::ContactResultCallback {
    const QueryFilter* f;
    const btCollisionObject* probe;
    std::vector<ColliderRec*> found;
    // Replaces Bullet's own group and mask check. For a body just its combined layers can be
    // tested here, since the child that will be hit is not known yet; addSingleResult filters that
    // child.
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
      // Bullet also reports points that are near but still apart, with a positive distance.
      if (cp.getDistance() > 0) return 0;
      // The probe can come as either side of the pair. The wrapper's shape is the compound's child
      // rather than the compound, and MakeShape stored the collider record in it.
      const btCollisionObjectWrapper* other = w0->getCollisionObject() == probe ? w1 : w0;
      auto* r = static_cast<ColliderRec*>(other->getCollisionShape()->getUserPointer());
      if (r && f->Accept(r)) found.push_back(r);
      return 0;
    }
  } cb;
  cb.f = &f;
  cb.probe = &probe;
  w.world.contactTest(&probe, cb);
  std::vector<Collider*> out;
  // One collider can yield several contact points; it is listed once, at the place of its first.
  for (ColliderRec* r : cb.found)
    if (std::find(out.begin(), out.end(), r->c) == out.end()) out.push_back(r->c);
  return out;
}

// Solves t² + 2bt + cc = 0, which holds just for a unit d, and takes the smaller root. From (-5,
// 0, 0) along +x at a unit sphere in the origin: b = -5, cc = 24, disc = 1, t = 5 - 1 = 4. A start
// inside or on the surface gives -1, as does a sphere behind the ray.
float RaySphere(const btVector3& o, const btVector3& d, const btVector3& c, float radius) {
  const btVector3 oc = o - c;
  const float b = oc.dot(d), cc = oc.length2() - radius * radius;
  if (cc <= 0) return -1;
  const float disc = b * b - cc;
  if (disc < 0) return -1;
  const float t = -b - std::sqrt(disc);
  return t >= 0 ? t : -1;
}

// Distance along the unit direction `d` from `o` to where the ray enters the shape; negative for a miss
// (including rays that start inside).
float RayEnter(const ColliderRec* r, const btTransform& pose, const btVector3& wo, const btVector3& wd,
               float max_t, btVector3* normal) {
  const btVector3 o = pose.invXform(wo);
  // The transpose of a rotation is its inverse. The direction keeps its unit length, so t is the
  // same distance in local and world space.
  const btVector3 d = pose.getBasis().transpose() * wd;
  btVector3 n_local(0, 0, 0);
  float t = -1;
  switch (r->kind) {
    case Collider::Kind::Box: {
      const btVector3 h = Bt(r->half);
      if (std::fabs(o.x()) <= h.x() && std::fabs(o.y()) <= h.y() && std::fabs(o.z()) <= h.z()) return -1;
      // t0 is the latest entry into the three pairs of faces, t1 the earliest exit; the ray hits
      // while t0 <= t1. With half (1, 1, 1), o (-3, -2, 0) and d (0.8, 0.6, 0), x gives 2.5 to 5
      // and y about 1.67 to 5, so the ray enters at 2.5 through the -x face.
      float t0 = -1e30f, t1 = 1e30f;
      int entry_axis = -1;
      for (int a = 0; a < 3; ++a) {
        // Parallel to these faces the ray stays between them or outside them for its whole length,
        // and the division below would blow up.
        if (std::fabs(d[a]) < 1e-12f) {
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
      if ((o - q).length2() <= r->radius * r->radius) return -1;
      btVector3 ax(0, 0, 0);
      ax[r->axis] = 1;
      const btVector3 pa = -ax * r->half_segment, pb = ax * r->half_segment;
      t = -1;
      // The side: a cylinder between the cap centres.
      const btVector3 dp = d - ax * d.dot(ax), op = o - ax * o.dot(ax);
      // Ray and origin without their parts along the axis turn the side into a circle test. A near
      // 0 means a ray along the axis, which can enter through a cap alone.
      const float A = dp.length2(), B = 2 * dp.dot(op), C = op.length2() - r->radius * r->radius;
      if (A > 1e-12f) {
        const float disc = B * B - 4 * A * C;
        if (disc >= 0) {
          const float tc = (-B - std::sqrt(disc)) / (2 * A);
          // Where the side is met, measured along the axis; beyond the segment the cylinder is not
          // part of the capsule and the caps decide.
          const float y = o.dot(ax) + tc * d.dot(ax);
          if (tc >= 0 && y >= -r->half_segment && y <= r->half_segment) t = tc;
        }
      }
      // A hit on the side is final: both cap spheres lie within the endless cylinder, so the ray
      // cannot meet them before it enters that. Otherwise the nearer cap wins.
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
        // Nearest point of the segment to the hit; the normal points from it to the hit, which
        // suits side and caps alike.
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

// The colliders the ray enters within max_distance, nearest first: all of them, or only the nearest.
std::vector<RaycastHit> CastRay(World& w, const Vector3& origin, const Vector3& direction, float max_distance,
                                const QueryFilter& f, bool all) {
  w.Sync();
  std::vector<RaycastHit> hits;
  const Vector3 dir = Normalize(direction);
  // The negated comparison also turns away a NaN distance, which a plain test for less than 0
  // would let through.
  if (dir == Vector3(0, 0, 0) || !(max_distance >= 0)) return hits;
  // Keeps the end point finite: an infinite distance times a zero direction component would be
  // NaN.
  max_distance = std::min(max_distance, QUERY_MAX_DISTANCE);
  const btVector3 from = Bt(origin), d = Bt(dir), to = from + d * max_distance;
  struct Cb : btBroadphaseRayCallback {
    std::function<void(ColliderRec*)> visit;
    const QueryFilter* f;
    bool process(const btBroadphaseProxy* proxy) override {
      // Returning false makes VisitProxy go through the whole body, as a later child may be nearer
      // than the first one hit.
      VisitProxy(proxy, *f, [this](ColliderRec* r) {
        visit(r);
        return false;
      });
      return true;
    }
  } cb;
  cb.f = &f;
  float best = max_distance;
  cb.visit = [&](ColliderRec* r) {
    btVector3 n;
    // When just the nearest is wanted, the limit shrinks to the best hit so far, so farther shapes
    // are rejected in RayEnter.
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
    // Bullet's ray test reads the inverse direction, signs and length from the callback, so they
    // must be filled before the call. A component of -0.5 gives inverse -2 and sign 1; a zero one
    // gets a huge value instead of a division by zero.
    cb.m_rayDirectionInverse[a] = d[a] == 0 ? BT_LARGE_FLOAT : 1 / d[a];
    cb.m_signs[a] = cb.m_rayDirectionInverse[a] < 0;
  }
  cb.m_lambda_max = max_distance;
  w.broadphase.rayTest(from, to, cb);
  std::sort(hits.begin(), hits.end(),
            [](const RaycastHit& x, const RaycastHit& y) { return x.distance < y.distance; });
  return hits;
}

}  // namespace

}  // namespace engine::physics_detail

namespace engine {

using physics_detail::Filter;
using physics_detail::W;

std::vector<Collider*> Physics::OverlapSphere(const Vector3& center, float radius, uint32_t layerMask,
                                              QueryTriggers triggers) {
  std::vector<Collider*> out;
  physics_detail::ForEachOverlap(W(), center, radius, Filter(layerMask, triggers),
                                 [&](physics_detail::ColliderRec* r) {
                                   out.push_back(r->c);
                                   return false;
                                 });
  return out;
}

// A coarse test: overlapping broadphase boxes are enough, and no shape is tested, so true does not
// prove that a collider reaches into the bounds. The callback's assignment also returns true,
// which stops the search at the first match.
bool Physics::AnyColliderInBounds(const Vector3& lo, const Vector3& hi, uint32_t layerMask,
                                  QueryTriggers triggers) {
  physics_detail::World& w = W();
  w.Sync();
  bool found = false;
  physics_detail::ForEachCandidate(w, physics_detail::Bt(lo), physics_detail::Bt(hi), Filter(layerMask, triggers),
                                   [&](physics_detail::ColliderRec*) { return found = true; });
  return found;
}

// Syncs first, so that pending moves are taken in before the stamps are read. Mask 5 gives
// layer_stamp[0] + layer_stamp[2]; mask 0 gives 0.
uint64_t Physics::LayerStamp(uint32_t layerMask) {
  physics_detail::World& w = W();
  w.Sync();
  uint64_t sum = 0;
  for (int l = 0; l < 32; ++l)
    if (layerMask & (1u << l)) sum += w.layer_stamp[l];
  return sum;
}

bool Physics::CheckSphere(const Vector3& center, float radius, uint32_t layerMask, QueryTriggers triggers) {
  bool found = false;
  physics_detail::ForEachOverlap(W(), center, radius, Filter(layerMask, triggers),
                                 [&](physics_detail::ColliderRec*) { return found = true; });
  return found;
}

std::vector<Collider*> Physics::OverlapSphereContactTest(const Vector3& center, float radius,
                                                         uint32_t layerMask, QueryTriggers triggers) {
  return physics_detail::ContactTest(W(), center, radius, Filter(layerMask, triggers));
}

// On a miss *hit is left as it was; hit may be null when the answer alone matters.
bool Physics::Raycast(const Vector3& origin, const Vector3& direction, RaycastHit* hit, float maxDistance,
                      uint32_t layerMask, QueryTriggers triggers) {
  auto hits =
      physics_detail::CastRay(W(), origin, direction, maxDistance, Filter(layerMask, triggers), false);
  if (hits.empty()) return false;
  if (hit) *hit = hits[0];
  return true;
}

// CastRay normalises the difference, so its length goes in separately as the limit, and
// hit->distance is in world units, not a fraction of the line.
bool Physics::Linecast(const Vector3& start, const Vector3& end, RaycastHit* hit, uint32_t layerMask,
                       QueryTriggers triggers) {
  return Raycast(start, end - start, hit, Magnitude(end - start), layerMask, triggers);
}

std::vector<RaycastHit> Physics::RaycastAll(const Vector3& origin, const Vector3& direction,
                                            float maxDistance, uint32_t layerMask, QueryTriggers triggers) {
  return physics_detail::CastRay(W(), origin, direction, maxDistance, Filter(layerMask, triggers), true);
}

}  // namespace engine
