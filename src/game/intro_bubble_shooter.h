// IntroBubbleShooter: decoration for a scene without a factory (the main menu). From its position it blows
// a bubble every 4 to 10 seconds, which swells, rises on a wandering wind, is pushed aside by the
// controllers' pointing lines and vanishes 5 to 15 metres higher. Each bubble is a routine of its own; all
// are drawn in one instanced batch per frame, none is a physics object.
#pragma once

#include "core/batch_list.h"
#include "engine/component.h"
#include "engine/math.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/routine.h"

namespace fab {

class IntroBubbleShooter : public engine::Component {
 public:
  static constexpr float START_RADIUS = 0.05f;
  static constexpr float FULL_RADIUS = 0.75f;
  static constexpr float SWELL_SPEED = 0.25f;  // radius per second
  static constexpr float RISE_SPEED = 0.5f;    // metres per second, besides the wind
  // Bubbles closer than this to a pointing line move 30% of the way out to it each frame.
  static constexpr float PUSH_DISTANCE = 0.33749998f;
  static constexpr float PUSH_FRACTION = 0.3f;

  engine::Mesh* ssBubbleMesh = nullptr;
  engine::Material* ssBubbleMaterial = nullptr;
  template <class F>
  static void Fields(F& f) {
    f.Add(FAB_FIELD(IntroBubbleShooter, ssBubbleMesh)).Add(FAB_FIELD(IntroBubbleShooter, ssBubbleMaterial));
  }

  MatrixBatchList _batch_bubble;

  void Start() override;
  // Flushed after the bubbles' routines have added this frame's matrices.
  void LateUpdate() override;

  // One bubble, from the shooter's position until it vanishes.
  engine::Routine Bubble();
  // `pos` pushed away from each tracked controller's pointing line.
  static engine::Vector3 PushedFromPointers(engine::Vector3 pos);

 private:
  engine::Routine Shoot();
};

}  // namespace fab
