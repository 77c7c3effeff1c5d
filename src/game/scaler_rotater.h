// ScalerRotater: on the world node, it drags the world with the hands and scales it with the thumbsticks
// (the world node is the physics-to-global transform, so only the displayed copies move), and holding the
// menu button fills a bar on the controller, saves and leaves for build index 0. It is the lowest-priority
// hover target, reached through the world's extraFabrikonColliders, so the trigger drags the world when
// the hand points at nothing; next to an EditWorldStatic it takes the grip on the global tracker instead.
//
// The static helpers own the per-controller claw model, its aim and the controller's looping background
// sound; machines, conveyors and floating items call them while hovered.
#pragma once

#include <vector>

#include "engine/audio/audio.h"
#include "engine/component.h"
#include "engine/math.h"
#include "engine/node.h"
#include "engine/object.h"
#include "engine/routine.h"

namespace engine {
class Scrollbar;
class Template;
}  // namespace engine
namespace VelourUI {
class Controller;
}

namespace fab {

class ScalerRotater : public engine::Component {
 public:
  // (x, y, z, 1) a point, (x, y, z, 0) a direction, in the global frame.
  static constexpr engine::Vector4 NO_TARGET{0, 0, 0, 0};

  static constexpr float HOVER_PRIORITY = -1e10f;
  static constexpr float JOYSTICK_THRESHOLD = 0.001f;
  // Per frame, not per second: the world grows by e^(0.066 y) each frame the stick is held.
  static constexpr float SCALE_PER_FRAME = 0.066f;
  static constexpr float MIN_SCALE = 0.07f;
  static constexpr float MAX_SCALE = 0.75f;
  // Rate (1/s) of the drift decay and of the stick smoothing.
  static constexpr float DAMPING_RATE = 5.0f;
  static constexpr float CLAW_TURN_RATE = 10.0f;
  static constexpr float EXIT_BAR_RATE = 1.2f;
  static constexpr float EXIT_IGNORE_SECONDS = 1.0f;
  static constexpr float EXIT_FADE_SECONDS = 0.3f;
  static constexpr float EXIT_WAIT_REAL_SECONDS = 0.3f;
  static constexpr int MENU_SCENE_BUILD_INDEX = 0;
  // The component whose presence on the same node means the level editor runs.
  static constexpr const char* EDIT_COMPONENT = "EditWorldStatic";

  struct ClawOnController {
    engine::Ref<engine::Node> clawtr;
    engine::Vector4 target_point = NO_TARGET;
    engine::Ref<engine::AudioSource> background_sound;
    engine::Ref<engine::Node> progress_tr;
    engine::Ref<engine::Scrollbar> progress_sb;
    bool old_joystick_y = false;
  };
  struct GripDrag {
    bool dragging = false;
    // The menu button was seen released since this component started: a button still held from the
    // scene that was left does not start another exit.
    bool menu_released = false;
  };

  static ClawOnController& GetClaw(const VelourUI::Controller& ctrl);
  static void SetTargetPoint(const VelourUI::Controller& ctrl, const engine::Vector4& global_target_point);
  // Replaces the claw model under the controller's pointer; none removes it.
  static void SetClaw(const VelourUI::Controller& ctrl, const engine::Template* claw_prefab);
  // Pauses the previous background sound and starts `asrc`, unless it already is the one playing.
  static void SetBackgroundSoundEffect(const VelourUI::Controller& ctrl, engine::AudioSource* asrc);
  // The rotation a claw turns to for `target` seen from a pointer at `pointer_pos` looking along
  // `pointer_rot`'s forward axis.
  static engine::Quaternion ClawAim(const engine::Vector4& target, const engine::Vector3& pointer_pos,
                                    const engine::Quaternion& pointer_rot);

  // --- state ---
  std::vector<GripDrag> draggings;
  engine::Vector3 residual_velocity{0, 0, 0};
  float damp_joystick_y = 0;
  double time_exiting_to_menu = -1e30;
  engine::Vector3 scale_center{0, 0, 0};
  // Frames left with scaling suspended (a portal sets it when it takes the player).
  int disable_joystick = 0;

  // True when the level editor's component sits on the same node; fixed at Start.
  bool editMode() const { return edit_mode_; }
  bool IsDragging(const VelourUI::Controller& ctrl) const;

  void Start() override;

  void Ht_onEnter(VelourUI::Controller* ctrl);
  void Ht_onStartDragging(VelourUI::Controller* ctrl);
  void Ht_onStopDragging(VelourUI::Controller* ctrl);
  void Ht_onControllersUpdate(const std::vector<VelourUI::Controller*>& controllers);

 private:
  void MoveAndScaleWorld(const std::vector<VelourUI::Controller*>& controllers, float dt);
  void AimClaw(const VelourUI::Controller& ctrl, float dt);
  void UpdateExitBar(const VelourUI::Controller& ctrl, float dt);
  bool TrySave();
  engine::Routine FadeOutToMainMenu();

  bool edit_mode_ = false;
  bool save_error_logged_ = false;
};

}  // namespace fab
