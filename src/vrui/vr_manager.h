// VelourVRManager: the abstract VR runtime manager the facade (velour.h) stands on, and ControllerState,
// the raw input record of one hand for one frame that a manager writes and Controller reads. Managers:
// Velour_OculusVRManager (Touch-style controllers over engine::XrRuntime) and Velour_MissingManager (no
// headset at all).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/math.h"
#include "engine/node.h"
#include "vrui/controller.h"

namespace VelourUI {

struct ControllerState {
  float trigger_variable_pressure = 0;  // 0..1
  bool touchpad_touched = false;
  engine::Vector2 touchpad_or_joystick_position{0, 0};  // each -1..1
  bool trigger_pressed = false;
  bool grip_pressed = false;
  bool touchpad_pressed = false;
  bool menu_pressed = false;
};

class VelourVRManager {
 public:
  virtual ~VelourVRManager() = default;

  // One-time registration after the controllers exist.
  virtual void InitializeControllers() = 0;
  virtual Controller::Model GetControllerModel(Controller* ctrl) = 0;
  // The left and right hand-anchor nodes; false when there are none.
  virtual bool GetControllerTransforms(engine::Node** left_tr, engine::Node** right_tr) = 0;
  // Fills `ctrl_state` with this frame's raw input; false when the hand cannot be read.
  virtual bool UpdateControllerState(Controller* ctrl, ControllerState* ctrl_state) = 0;
  virtual void HapticPulse(Controller* ctrl, int durationMicroSec) = 0;
  virtual void FadeToColor(const engine::Color& screen_color, float time) = 0;
  // Width and depth of the play area in metres; zero when unknown.
  virtual engine::Vector2 GetPlayAreaSize() = 0;
  // A message for the user when the runtime cannot run.
  virtual std::optional<std::string> GetStartupErrorMessage() = 0;
  // The manager's runtime objects are gone; the facade makes a new manager.
  virtual bool NeedsReloading() = 0;

  // The record of `ctrl` in ctrl_states, made on first request.
  ControllerState* NewControllerState(Controller* ctrl);
  // The camera rig of the loaded scenes, or a new persistent instance of "CameraRigs/<name>".
  static engine::Node* LoadCameraRig(const std::string& name);

  std::vector<std::shared_ptr<ControllerState>> ctrl_states;
  engine::Ref<engine::Node> head_transform;
  engine::Ref<engine::Node> camerarig_transform;
};

}  // namespace VelourUI
