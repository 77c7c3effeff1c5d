// Controller: the component on each hand-anchor node (made by the facade, velour.h). Once per frame it
// turns the raw ControllerState of its hand into the toolkit's view of the hand: the pose of its hotspot
// (a child node at the tip of the controller model), the buttons held and newly pressed, the touch
// position, and damped linear and angular velocity estimates. Everything that reacts to the hands reads
// them through this class. The per-frame update (_UpdateAllControllers) is driven by the facade from the
// engine's before-render notification; tracker dispatch hooks into it (controller_dispatch.cpp).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/component.h"
#include "engine/math.h"
#include "engine/node.h"
#include "vrui/controller_dispatch.h"

namespace engine {
class Collider;
}

namespace VelourUI {

struct ControllerState;
class VelourVRManager;

class Controller : public engine::Component, public ControllerDispatch {
 public:
  enum class EControllerButton { Trigger = 0, Touchpad = 1, Grip = 2, Menu = 3, TouchpadTouched = 4 };
  enum class Model {
    NotReady = 0,
    HTCVive = 1,
    OculusTouch = 2,
    VRInk = 3,
    Knuckles = 4,
    NoVRFound = 98,
    Other = 99
  };
  // Index into a controller's colour table (ComponentColors).
  enum class EColorizableComponent {
    ControllerBackground = 0,
    TouchpadBorder = 1,
    TouchpadSurface = 3,
    MenuBorder = 4,
    Joystick = 10,
    MenuSurface = 12,
    Clipped = 15,
  };

  static constexpr uint32_t BIT_TRIGGER = 1u << 0;
  static constexpr uint32_t BIT_TOUCHPAD = 1u << 1;
  static constexpr uint32_t BIT_GRIP = 1u << 2;
  static constexpr uint32_t BIT_MENU = 1u << 3;
  static constexpr uint32_t BIT_TOUCHPAD_TOUCHED = 1u << 4;
  // Set once the trigger travel exceeded FULL_PRESS_TRAVEL; cleared when the trigger is released.
  static constexpr uint32_t FULL_PRESS_MARKER = 1u << 22;
  static constexpr float FULL_PRESS_TRAVEL = 0.999f;
  // How fast (travel per second) the trigger must rise for the pose to freeze while squeezing.
  static constexpr float ACTIVE_PRESS_RATE = 1.2f;
  // Older samples compared with the newest one in the velocity estimates.
  static constexpr int DAMP_VELOCITY = 4;
  static constexpr float OVERLAP_RADIUS = 0.02f;

  struct PrevLocation {
    double time = 0;  // unscaled seconds
    engine::Vector3 position{0, 0, 0};
    engine::Quaternion rotation{1, 0, 0, 0};
  };

  Controller();
  ~Controller() override;

  // --- overridable steps ---
  virtual void TweakHotspotPosition() {}
  virtual engine::Vector3 ComputePosition();
  virtual engine::Quaternion ComputeRotation();
  // Asks the runtime manager to fill controllerState; false when the hand cannot be read.
  virtual bool UpdateControllerState();
  virtual std::vector<engine::Collider*> GetOverlappingColliders(const engine::Vector3& current_position);

  // --- properties ---
  Model controllerModel() const { return controller_model; }
  bool isReady() const { return isActiveAndEnabled() && is_tracking_active; }
  const engine::Vector3& position() const { return current_position; }
  const engine::Quaternion& rotation() const { return current_rotation; }
  engine::Vector3 forward() const { return current_rotation * engine::Vector3(0, 0, 1); }
  engine::Vector3 right() const { return current_rotation * engine::Vector3(1, 0, 0); }
  engine::Vector3 up() const { return current_rotation * engine::Vector3(0, 1, 0); }
  engine::Vector3 velocity() const { return DampingEstimateVelocity(); }
  engine::Vector3 angularVelocity() const { return DampingEstimateAngularVelocity(); }
  bool triggerPressed() const { return (bitmask_buttons & BIT_TRIGGER) != 0; }
  bool touchpadPressed() const { return (bitmask_buttons & BIT_TOUCHPAD) != 0; }
  bool gripPressed() const { return (bitmask_buttons & BIT_GRIP) != 0; }
  bool menuPressed() const { return (bitmask_buttons & BIT_MENU) != 0; }
  bool touchpadTouched() const { return (bitmask_buttons & BIT_TOUCHPAD_TOUCHED) != 0; }
  engine::Vector2 touchpadPosition() const;
  int index() const { return controller_index; }
  engine::Node* hotspot() const { return hotspot_.get(); }
  void SetHotspot(engine::Node* node) { hotspot_ = node; }
  bool isTrackingActive() const { return is_tracking_active; }
  uint32_t buttons() const { return bitmask_buttons; }
  uint32_t buttonsDown() const { return bitmask_buttons_down; }
  ControllerState* state() const { return controllerState; }
  const std::array<PrevLocation, DAMP_VELOCITY + 1>& history() const { return damped; }

  // --- operations ---
  bool GetButton(EControllerButton btn) const { return (bitmask_buttons >> static_cast<int>(btn)) & 1u; }
  void HapticPulse(int durationMicroSec);
  // The next reading shows `button` released for one frame.
  void RepressButton(EControllerButton button);
  // A button other than TouchpadTouched went down this frame (the full-press marker counts).
  bool IsClickingNow() const;
  bool NowActivelyPressingDownTrigger() const;
  static double GetTime();

  // Per-controller side record in `table`, grown on demand with default records.
  template <class T>
  T& GetAdditionalData(std::vector<T>& table) const {
    while (static_cast<int>(table.size()) < controller_index + 1) table.emplace_back();
    return table[controller_index];
  }
  // Shared records keep their address while the table grows.
  template <class T>
  T& GetAdditionalData(std::vector<std::shared_ptr<T>>& table) const {
    while (static_cast<int>(table.size()) < controller_index + 1) table.push_back(std::make_shared<T>());
    if (!table[controller_index]) table[controller_index] = std::make_shared<T>();
    return *table[controller_index];
  }

  void _Initialize(int index);
  void UpdateControllerModel();
  void ReadControllerState();

  void ResetVelocityEstimates();
  void UpdateVelocityEstimates();
  engine::Vector3 DampingEstimateVelocity() const;
  engine::Vector3 DampingEstimateAngularVelocity() const;

  static Controller* GetController(int index);
  static const std::vector<Controller*>& GetControllers();

  // Stores the runtime manager for all controllers and resets the tracker registries.
  static void _InitControllers(std::shared_ptr<VelourVRManager> manager);
  static VelourVRManager* manager() { return manager_.get(); }
  // The per-frame update of both controllers (model, state, pose, then the tracker dispatch).
  static void _UpdateAllControllers(const std::vector<Controller*>& controllers);
  // Called at the end of every per-frame update, also when there are no controllers.
  static inline std::function<void()> onLateUpdateAllControllers;

  // The local pose of the hotspot for a model (Euler degrees for the rotation).
  static void HotspotPlacement(Model model, int index, engine::Vector3* position, engine::Vector3* euler);
  static const char* ModelName(Model model);

 protected:
  friend class ControllerDispatch;
  void ReadButtons();
  void UpdatePose();
  // Tracker dispatch steps inside ReadControllerState (controller_dispatch.cpp).
  void ClearHoverChoice();
  void ReleaseHandling();
  void CollectHoverCandidates();

  int controller_index = 0;
  Model controller_model = Model::NotReady;
  ControllerState* controllerState = nullptr;
  uint32_t bitmask_buttons = 0;
  uint32_t bitmask_buttons_down = 0;
  uint32_t bitmask_buttons_mask = 0xFFFFFFFFu;
  engine::Vector3 current_position{0, 0, 0};
  engine::Quaternion current_rotation{1, 0, 0, 0};
  bool is_tracking_active = false;
  engine::Ref<engine::Node> hotspot_;
  std::array<PrevLocation, DAMP_VELOCITY + 1> damped{};
  float _old_trigger_variable_pressure = 0;
  float _new_trigger_variable_pressure = 0;

 private:
  static inline std::shared_ptr<VelourVRManager> manager_;
};

}  // namespace VelourUI
