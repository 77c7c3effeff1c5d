// The physics components: content registration, lifecycle and setters. These only tell the world what
// changed; what touches Bullet is in the other files of this folder.
#include <algorithm>

#include "engine/node.h"
#include "engine/physics/physics.h"
#include "engine/physics/world_internal.h"

namespace engine {

REGISTER_COMPONENT(BoxCollider);
REGISTER_COMPONENT(SphereCollider);
REGISTER_COMPONENT(CapsuleCollider);
REGISTER_COMPONENT(Rigidbody);
REGISTER_COMPONENT(SpringJoint);

// --- Collider ---

void Collider::OnEnable() { physics_detail::AddCollider(this); }
void Collider::OnDisable() { physics_detail::RemoveCollider(this); }
void Collider::OnDestroy() { physics_detail::RemoveCollider(this); }
void Collider::Changed() { physics_detail::ColliderChanged(this); }

void Collider::SetTrigger(bool trigger) {
  isTrigger = trigger;
  Changed();
}

void Collider::SetCenter(const Vector3& c) {
  center = c;
  Changed();
}

Rigidbody* Collider::attachedRigidbody() const {
  for (Node* n = node(); n; n = n->parent())
    for (auto& c : n->components())
      if (auto* rb = dynamic_cast<Rigidbody*>(c.get()); rb && physics_detail::Access::Rec(rb)) return rb;
  return nullptr;
}

Vector3 Collider::WorldCenter() const { return node()->TransformPoint(center); }

void BoxCollider::SetSize(const Vector3& s) {
  size = s;
  Changed();
}

void SphereCollider::SetRadius(float r) {
  radius = r;
  Changed();
}

void CapsuleCollider::SetRadius(float r) {
  radius = r;
  Changed();
}

void CapsuleCollider::SetHeight(float h) {
  height = h;
  Changed();
}

void CapsuleCollider::SetDirection(int axis) {
  direction = std::clamp(axis, 0, 2);
  Changed();
}

// --- Rigidbody ---

void Rigidbody::OnEnable() { physics_detail::AddBody(this); }
void Rigidbody::OnDisable() { physics_detail::RemoveBody(this); }
void Rigidbody::OnDestroy() { physics_detail::RemoveBody(this); }

// Each setter tells the world only of a real change: the world then sets it on the live body.
void Rigidbody::SetMass(float m) {
  if (mass == m) return;
  mass = m;
  physics_detail::BodyChanged(this);
}

// Drag is applied by the world each step from these fields: nothing in Bullet to change.
void Rigidbody::SetDrag(float d) { drag = d; }
void Rigidbody::SetAngularDrag(float d) { angularDrag = d; }

void Rigidbody::SetKinematic(bool kinematic) {
  if (isKinematic == kinematic) return;
  isKinematic = kinematic;
  physics_detail::BodyChanged(this);
}

void Rigidbody::SetUseGravity(bool use) {
  if (useGravity == use) return;
  useGravity = use;
  physics_detail::BodyChanged(this);
}

void Rigidbody::SetSleepThreshold(float threshold) {
  if (sleepThreshold == threshold) return;
  sleepThreshold = threshold;
  physics_detail::BodyChanged(this);
}

// --- SpringJoint ---

void SpringJoint::OnEnable() {
  if (autoConfigureConnectedAnchor) {
    const Vector3 world_anchor = node()->TransformPoint(anchor);
    Rigidbody* other = connectedBody.get();
    connectedAnchor = other ? other->node()->InverseTransformPoint(world_anchor) : world_anchor;
  }
  physics_detail::AddSpring(this);
}

void SpringJoint::OnDisable() { physics_detail::RemoveSpring(this); }
void SpringJoint::OnDestroy() { physics_detail::RemoveSpring(this); }
void SpringJoint::Changed() { physics_detail::SpringChanged(); }

}  // namespace engine
