// Rigidbody: makes its node (with the colliders on it and on its descendants) a body of the physics world.
// A dynamic body writes its pose to its node after every physics step; a kinematic body follows its node.
// Moving a dynamic body's node from code teleports the body before the next step or query (it keeps its
// velocity). A kinematic body moved by code travels there during the next step, with the velocity that
// takes it there, so it pushes the dynamic bodies in its way; SetPosition/SetRotation teleport it instead.
//
// Drag: each physics step, before the world step, scales the velocity by 1 / (1 + drag * dt) (angularDrag
// likewise for the angular velocity). Bullet's own damping, v *= (1 - damping)^dt, would need
// damping = 1 - (1 + drag * dt)^(-1 / dt), which single precision rounds to 1 for drags above about 20 at
// 50 Hz; so Bullet's damping stays 0 and we scale the velocities ourselves.
// Sleep threshold: a mass-normalised kinetic energy (v² / 2); below it for a short while the body sleeps.
// Bullet gets the matching speed thresholds sqrt(2 * threshold); 0 keeps the body awake.
#pragma once

#include "engine/component.h"
#include "engine/math.h"

namespace engine {

namespace physics_detail {
struct BodyRec;
struct Access;
}  // namespace physics_detail

enum class ForceMode {
  Force,           // newtons, over the next step
  Impulse,         // newton seconds, at once
  Acceleration,    // m/s², over the next step, mass ignored
  VelocityChange,  // m/s, at once, mass ignored
};

class Rigidbody final : public Component {
 public:
  // Content fields; change them at run time through the setters.
  float mass = 1;
  float drag = 0;
  float angularDrag = 0.05f;
  bool isKinematic = false;
  bool useGravity = true;
  float sleepThreshold = 0.005f;

  template <class F>
  static void Fields(F& f) {
    f.Add(FAB_FIELD(Rigidbody, mass))
        .Add(FAB_FIELD(Rigidbody, drag))
        .Add(FAB_FIELD(Rigidbody, angularDrag))
        .Add(FAB_FIELD(Rigidbody, isKinematic))
        .Add(FAB_FIELD(Rigidbody, useGravity))
        .Add(FAB_FIELD(Rigidbody, sleepThreshold));
  }

  void SetMass(float m);
  void SetDrag(float d);
  void SetAngularDrag(float d);
  // Switching keeps the pose; a velocity set while kinematic is applied when the body turns dynamic.
  void SetKinematic(bool kinematic);
  void SetUseGravity(bool use);
  void SetSleepThreshold(float threshold);

  Vector3 velocity() const;
  void SetVelocity(const Vector3& v);
  Vector3 angularVelocity() const;  // radians per second
  void SetAngularVelocity(const Vector3& w);

  void AddForce(const Vector3& force, ForceMode mode = ForceMode::Force);
  void AddTorque(const Vector3& torque, ForceMode mode = ForceMode::Force);
  void AddForceAtPosition(const Vector3& force, const Vector3& position, ForceMode mode = ForceMode::Force);

  bool IsSleeping() const;
  void WakeUp();
  void Sleep();

  // World pose of the body's node; setting it teleports the body (and moves the node) at once.
  Vector3 position() const;
  Quaternion rotation() const;
  void SetPosition(const Vector3& p);
  void SetRotation(const Quaternion& q);
  // World-space centre of mass.
  Vector3 worldCenterOfMass() const;

  void OnEnable() override;
  void OnDisable() override;
  void OnDestroy() override;

 private:
  friend struct physics_detail::Access;
  physics_detail::BodyRec* rec_ = nullptr;
};

}  // namespace engine
