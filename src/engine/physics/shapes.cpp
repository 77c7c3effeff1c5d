// Shapes: a collider's Bullet shape, sized from its fields and its node's lossy scale, and the exact
// geometry of each kind.
#include <algorithm>
#include <cmath>

#include "engine/physics/world_internal.h"

namespace engine::physics_detail {

namespace {

// The lossy scale is read back from the node's matrix, so it wobbles in its last bits as the node turns:
// such a wobble is no new size (it made every turning body rebuild its compound at every step).
bool Differs(float a, float b) { return std::fabs(a - b) > 1e-5f * std::max(std::fabs(a), std::fabs(b)); }

}  // namespace

// Returns true when there is no shape yet or a size moved past the tolerance, and writes the
// fields just then. Comparisons thus run against the sizes the shape was built with, and slow
// changes cannot creep past in small steps. On true the caller must build a new shape.
bool ReadShape(ColliderRec* r) {
  Collider* c = r->c;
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
      // A sphere cannot be stretched, so the largest scale sets its radius: radius 0.5 under scale
      // (1, 3, 2) becomes 1.5.
      radius = std::max(std::fabs(sp->radius) * std::max({s.x, s.y, s.z}), MIN_SIZE);
      break;
    }
    case Collider::Kind::Capsule: {
      auto* cp = static_cast<CapsuleCollider*>(c);
      axis = std::clamp(cp->direction, 0, 2);
      // The larger scale of the two axes across the capsule; for axis 2 the indices wrap to 0 and
      // 1.
      const float cross = std::max(s[(axis + 1) % 3], s[(axis + 2) % 3]);
      radius = std::max(std::fabs(cp->radius) * cross, MIN_SIZE);
      const float height = std::fabs(cp->height) * s[axis];
      // The height includes both caps: height 2 with radius 0.5 leaves a half segment of 0.5. A
      // height below the diameter gives 0, which makes the capsule a sphere.
      half_segment = std::max(height * 0.5f - radius, 0.0f);
      break;
    }
  }
  const bool changed = !r->shape || r->kind != c->kind() || axis != r->axis || Differs(half.x, r->half.x) ||
                       Differs(half.y, r->half.y) || Differs(half.z, r->half.z) ||
                       Differs(radius, r->radius) || Differs(half_segment, r->half_segment);
  if (!changed) return false;
  r->kind = c->kind();
  r->half = half;
  r->radius = radius;
  r->half_segment = half_segment;
  r->axis = axis;
  return changed;
}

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
      // Bullet's capsule height runs between the cap centres, without the caps.
      if (r->axis == 0)
        shape = std::make_unique<btCapsuleShapeX>(r->radius, 2 * r->half_segment);
      else if (r->axis == 2)
        shape = std::make_unique<btCapsuleShapeZ>(r->radius, 2 * r->half_segment);
      else
        shape = std::make_unique<btCapsuleShape>(r->radius, 2 * r->half_segment);
      break;
  }
  // Leads contact results back to the collider, so the record must stay at its address while the
  // shape is in use.
  shape->setUserPointer(const_cast<ColliderRec*>(r));
  return shape;
}

// The node's scale enters through the centre point alone; the shape's sizes already contain it,
// and a Bullet transform should stay rigid.
btTransform ShapePose(const ColliderRec* r) {
  Node* n = r->c->node();
  return btTransform(Bt(n->rotation()), Bt(n->TransformPoint(r->c->center)));
}

// Carries the centre up through the parents to the body's node, leaving out that node's own
// position and rotation. The body's scale comes last, since its transform in Bullet has none: an
// offset of (1, 0, 0) under a body scaled by 2 ends at (2, 0, 0).
btTransform ChildLocal(const ColliderRec* r, const Node* body_node) {
  Vector3 p = r->c->center;
  Quaternion q = QUATERNION_IDENTITY;
  for (const Node* m = r->c->node(); m && m != body_node; m = m->parent()) {
    p = m->localPosition() + m->localRotation() * (m->localScale() * p);
    q = m->localRotation() * q;
  }
  p = body_node->lossyScale() * p;
  return btTransform(Bt(q), Bt(p));
}

float Volume(const ColliderRec* r) {
  switch (r->kind) {
    case Collider::Kind::Box:
      return 8 * r->half.x * r->half.y * r->half.z;
    case Collider::Kind::Sphere:
      return 4.0f / 3.0f * PI * r->radius * r->radius * r->radius;
    case Collider::Kind::Capsule:
      // Cylinder plus the two half spheres, with PI * r² taken out: radius 1 and half segment 1
      // give about 10.47.
      return PI * r->radius * r->radius * (2 * r->half_segment + 4.0f / 3.0f * r->radius);
  }
  return 0;
}

}  // namespace engine::physics_detail

namespace engine {

// Measures on a temporary record filled from the present fields and node, so no sync is needed. A
// point inside the shape comes back as it is.
Vector3 Collider::ClosestPoint(const Vector3& position) const {
  using namespace physics_detail;
  ColliderRec tmp;
  tmp.c = const_cast<Collider*>(this);
  ReadShape(&tmp);
  const btTransform pose = ShapePose(&tmp);
  const ColliderRec* r = &tmp;
  const btVector3 p = pose.invXform(Bt(position));
  btVector3 q = p;
  switch (r->kind) {
    case Collider::Kind::Box:
      for (int a = 0; a < 3; ++a) q[a] = std::clamp(p[a], -r->half[a], r->half[a]);
      break;
    case Collider::Kind::Sphere:
      if (p.length() > r->radius) q = p * (r->radius / p.length());
      break;
    case Collider::Kind::Capsule: {
      btVector3 s(0, 0, 0);
      s[r->axis] = std::clamp(p[r->axis], -r->half_segment, r->half_segment);
      const btVector3 off = p - s;
      if (off.length() > r->radius) q = s + off * (r->radius / off.length());
      break;
    }
  }
  return Gl(pose(q));
}

}  // namespace engine
