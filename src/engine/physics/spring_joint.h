// SpringJoint: a spring between a point of this node's Rigidbody and a point of another body, or a fixed
// point of the physics frame when there is no connected body. Applied as impulses once per physics step
// before the world step: impulse = (spring * stretch + damper * closing speed) * dt along the line between
// the anchors, the damper part solved implicitly so a stiff damper stays stable. Each side's share is
// scaled by its mass scale: a mass scale of 0 leaves that side still while the other is pulled in full.
// Without `enableCollision` the two bodies do not collide with each other.
#pragma once

#include "engine/component.h"
#include "engine/math.h"
#include "engine/object.h"

namespace engine {

class Rigidbody;

class SpringJoint final : public Component {
 public:
  Ref<Rigidbody> connectedBody;
  Vector3 anchor{0, 0, 0};                    // in this node's local coordinates
  Vector3 connectedAnchor{0, 0, 0};           // the connected body's local coordinates, or the physics frame
  bool autoConfigureConnectedAnchor = false;  // on wake: connected anchor = where the anchor is now
  float spring = 10;
  float damper = 0.2f;
  float minDistance = 0;  // the spring is slack between these distances
  float maxDistance = 0;
  float massScale = 1;
  float connectedMassScale = 1;
  bool enableCollision = false;

  template <class F>
  static void Fields(F& f) {
    f.Add(FAB_FIELD(SpringJoint, connectedBody))
        .Add(FAB_FIELD(SpringJoint, anchor))
        .Add(FAB_FIELD(SpringJoint, connectedAnchor))
        .Add(FAB_FIELD(SpringJoint, autoConfigureConnectedAnchor))
        .Add(FAB_FIELD(SpringJoint, spring))
        .Add(FAB_FIELD(SpringJoint, damper))
        .Add(FAB_FIELD(SpringJoint, minDistance))
        .Add(FAB_FIELD(SpringJoint, maxDistance))
        .Add(FAB_FIELD(SpringJoint, massScale))
        .Add(FAB_FIELD(SpringJoint, connectedMassScale))
        .Add(FAB_FIELD(SpringJoint, enableCollision));
  }

  // Tells the physics world that connectedBody or enableCollision changed (collision filtering).
  void Changed();

  void OnEnable() override;
  void OnDisable() override;
  void OnDestroy() override;
};

}  // namespace engine
