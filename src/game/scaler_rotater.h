// ScalerRotater: the per-controller claw model, its aim and the controller's looping background sound.
// These static helpers are what machines, conveyors and floating items call while hovered; the component
// that drags and scales the world builds on the same per-controller records.
#pragma once

#include "engine/audio/audio.h"
#include "engine/math.h"
#include "engine/node.h"
#include "engine/object.h"

namespace engine {
class Template;
}
namespace VelourUI {
class Controller;
}

namespace fab {

class ScalerRotater {
 public:
  // (x, y, z, 1) a point, (x, y, z, 0) a direction, in the global frame.
  static constexpr engine::Vector4 NO_TARGET{0, 0, 0, 0};

  struct ClawOnController {
    engine::Ref<engine::Node> clawtr;
    engine::Vector4 target_point = NO_TARGET;
    engine::Ref<engine::AudioSource> background_sound;
  };

  static ClawOnController& GetClaw(const VelourUI::Controller& ctrl);
  static void SetTargetPoint(const VelourUI::Controller& ctrl, const engine::Vector4& global_target_point);
  // Replaces the claw model under the controller's pointer; none removes it.
  static void SetClaw(const VelourUI::Controller& ctrl, const engine::Template* claw_prefab);
  // Pauses the previous background sound and starts `asrc`, unless it already is the one playing.
  static void SetBackgroundSoundEffect(const VelourUI::Controller& ctrl, engine::AudioSource* asrc);
};

}  // namespace fab
