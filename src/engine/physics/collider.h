// Colliders: the shapes the physics world sees. A collider belongs to the nearest Rigidbody among its node
// and the node's ancestors (several colliders on a body and its children form one compound body); a
// collider without one is static. Sizes follow the node's lossy scale: a box scales per axis, a sphere by
// the largest axis, a capsule's radius by the larger of the two cross axes and its height by its own axis.
// Boxes are exact (no rounding margin). The layer is the node's. Changes at run time go through the
// setters, which tell the physics world; the public fields are for content.
#pragma once

#include "engine/component.h"
#include "engine/math.h"

namespace engine {

class Rigidbody;
namespace physics_detail {
struct ColliderRec;
struct Access;
}  // namespace physics_detail

class Collider : public Component {
 public:
  enum class Kind { Box, Sphere, Capsule };

  bool isTrigger = false;
  Vector3 center{0, 0, 0};  // in the node's local coordinates

  virtual Kind kind() const = 0;
  void SetTrigger(bool trigger);
  void SetCenter(const Vector3& c);
  // The body this collider is part of, or null for a static collider.
  Rigidbody* attachedRigidbody() const;
  // World-space centre of the shape (the node's point `center`).
  Vector3 WorldCenter() const;
  // The point of the collider nearest to `position` (the position itself when inside).
  Vector3 ClosestPoint(const Vector3& position) const;

  void OnEnable() override;
  void OnDisable() override;
  void OnDestroy() override;

 protected:
  void Changed();

 private:
  friend struct physics_detail::Access;
  physics_detail::ColliderRec* rec_ = nullptr;
};

class BoxCollider final : public Collider {
 public:
  Vector3 size{1, 1, 1};

  Kind kind() const override { return Kind::Box; }
  void SetSize(const Vector3& s);

  template <class F>
  static void Fields(F& f) {
    f.Add(FAB_FIELD(BoxCollider, isTrigger))
        .Add(FAB_FIELD(BoxCollider, center))
        .Add(FAB_FIELD(BoxCollider, size));
  }
};

class SphereCollider final : public Collider {
 public:
  float radius = 0.5f;

  Kind kind() const override { return Kind::Sphere; }
  void SetRadius(float r);

  template <class F>
  static void Fields(F& f) {
    f.Add(FAB_FIELD(SphereCollider, isTrigger))
        .Add(FAB_FIELD(SphereCollider, center))
        .Add(FAB_FIELD(SphereCollider, radius));
  }
};

class CapsuleCollider final : public Collider {
 public:
  float radius = 0.5f;
  float height = 2.0f;  // end to end, caps included; never less than two radii
  int direction = 1;    // axis of the capsule: 0 = X, 1 = Y, 2 = Z

  Kind kind() const override { return Kind::Capsule; }
  void SetRadius(float r);
  void SetHeight(float h);
  void SetDirection(int axis);

  template <class F>
  static void Fields(F& f) {
    f.Add(FAB_FIELD(CapsuleCollider, isTrigger))
        .Add(FAB_FIELD(CapsuleCollider, center))
        .Add(FAB_FIELD(CapsuleCollider, radius))
        .Add(FAB_FIELD(CapsuleCollider, height))
        .Add(FAB_FIELD(CapsuleCollider, direction));
  }
};

}  // namespace engine
