// Controller: the component on each hand-anchor node (made by the facade, velour.h). Once per frame it
// turns the raw ControllerState of its hand into the toolkit's view of the hand: the pose of its hotspot
// (a child node at the tip of the controller model), the buttons held and newly pressed, the touch
// position, and damped linear and angular velocity estimates. Everything that reacts to the hands reads
// them through this class.
//
// The controller also owns its part of the tracker dispatch (controller_dispatch.cpp): which tracker it
// hovers, which ones hold its trigger, grip and touch surface, and the operations on them. The registries
// of hover and global trackers are shared by all controllers (controller_tracker.cpp). The per-frame update
// (_UpdateAllControllers) is driven by the facade from the engine's before-render notification: it reads
// both controllers, chooses each one's hovered tracker, settles two controllers wanting the same tracker,
// and delivers, in this order: releases, leaves, enters, presses (trigger, grip, menu, touch surface), the
// controllers update, drags and move-overs. Game handlers rely on that order.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/component.h"
#include "engine/math.h"
#include "engine/node.h"
#include "vrui/controller_tracker.h"

namespace engine {
class Collider;
class Template;
class Text;
}  // namespace engine

namespace VelourUI {

struct ControllerState;
class VelourVRManager;

// The buttons a controller reports; each has the bit ButtonBit(button) in Controller::buttons() and
// buttonsDown().
enum class EControllerButton { Trigger = 0, Touchpad = 1, Grip = 2, Menu = 3, TouchpadTouched = 4 };
constexpr uint32_t ButtonBit(EControllerButton btn) { return 1u << static_cast<int>(btn); }

class Controller : public engine::Component {
 public:
  using EControllerButton = VelourUI::EControllerButton;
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

  static constexpr uint32_t BIT_TRIGGER = ButtonBit(EControllerButton::Trigger);
  static constexpr uint32_t BIT_TOUCHPAD = ButtonBit(EControllerButton::Touchpad);
  static constexpr uint32_t BIT_GRIP = ButtonBit(EControllerButton::Grip);
  static constexpr uint32_t BIT_MENU = ButtonBit(EControllerButton::Menu);
  static constexpr uint32_t BIT_TOUCHPAD_TOUCHED = ButtonBit(EControllerButton::TouchpadTouched);
  // Set once the trigger travel exceeded FULL_PRESS_TRAVEL; cleared when the trigger is released.
  static constexpr uint32_t FULL_PRESS_MARKER = 1u << 22;
  static constexpr float FULL_PRESS_TRAVEL = 0.999f;
  // How fast (travel per second) the trigger must rise for the pose to freeze while squeezing.
  static constexpr float ACTIVE_PRESS_RATE = 1.2f;
  // Older samples compared with the newest one in the velocity estimates.
  static constexpr int DAMP_VELOCITY = 4;
  static constexpr float OVERLAP_RADIUS = 0.02f;

  enum class ActiveTouchpadState { None = 0, SmallDelay = 1, Action1 = 2, Action2 = 3, Action3 = 4 };
  // Bits of tracker_hover_lock: the actions that hold the hover on its tracker. A press locks with its
  // button's bit.
  static constexpr uint32_t LOCK_TRIGGER = BIT_TRIGGER;
  static constexpr uint32_t LOCK_TOUCHPAD = BIT_TOUCHPAD;
  static constexpr uint32_t LOCK_GRIP = BIT_GRIP;
  static constexpr uint32_t MANUAL_LOCK = 0x4000;
  // Bits of scrollWheelVisible.
  static constexpr int SWV_FROMSCRIPT = 1;
  static constexpr int SWV_SCROLLING = 2;

  static constexpr float SCROLL_THRESHOLD = 0.22f;   // touch travel that starts scrolling
  static constexpr float TOUCH_DRAG_MOTION = 0.08f;  // controller motion (m) that starts touch-and-drag
  static constexpr double TOUCH_DRAG_DELAY = 0.25;   // s before touch-and-drag starts by itself
  static constexpr float SCROLL_TICK_TRAVEL = 0.1f;  // touch travel between haptic ticks
  static constexpr int SCROLL_TICK_MICROSEC = 200;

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
  bool GetButton(EControllerButton btn) const { return (bitmask_buttons & ButtonBit(btn)) != 0; }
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

  // --- tracker registries, shared by all controllers (controller_tracker.cpp) ---
  // Keyed by the component's instance id, which is never reused; ordered, so iteration is stable.
  using Map = std::map<uint64_t, ControllerTrackerPtr>;

  static IControllerTrackerPtr HoverTracker(engine::Component* component);
  static IGlobalControllerTrackerPtr GlobalTracker(engine::Component* component);
  // Null (with an error logged) for an absent or destroyed component.
  static ControllerTrackerPtr GetOrBuildTracker(engine::Component* component, bool is_hover);
  static Map RemoveDeadTrackers(const Map& map);
  // New empty registries; called when the controllers are (re)created.
  static void _ResetTrackers();
  // The hover tracker of a component, or null.
  static ControllerTracker* FindHoverTracker(const engine::Component* component);

  static inline Map hover_trackers;
  static inline Map global_trackers;
  static inline int auto_free_trackers = 16;

  // --- this controller's trackers (controller_dispatch.cpp) ---
  // The component of the hovered tracker, or null.
  engine::Component* CurrentHoverTracker() const;
  // The component that received the trigger press, until its release, or null.
  engine::Component* GetActiveTriggerMonoBehaviour() const;
  // Holds (true) or lets go (false) the current hover whatever the probe touches; move-overs keep coming.
  void GrabHover(bool active);
  // Ends the trigger, grip and touch-surface actions and the hover of this controller, each only when it
  // belongs to `single_tracker` (every one for null). The hover is chosen again next frame.
  void ForceLeave(const IGlobalControllerTracker* single_tracker);
  // ForceLeave(null) on every controller.
  static void ForceLeave();
  // `ct` is this controller's hovered, trigger, grip or touch-surface tracker.
  bool ActiveWith(const IGlobalControllerTracker* ct) const;

  // The tracker that takes a press of `event_set`: the hovered one, else the best active global tracker
  // not in use by the other controller (unless concurrent).
  ControllerTrackerPtr FindHandler(uint32_t event_set);
  ControllerTrackerPtr HandleButtonDown(EControllerButton btn, uint32_t event_set);
  void CallButtonDown();
  void CallControllerMove();
  static void CallControllersUpdate(const std::vector<Controller*>& controllers);

  void DeactivateTrigger();
  void DeactivateGrip();
  void DeactivateTouchpad();
  void StopTouchpadAction();
  void LeaveNow();

  // Distance from this controller's position to the colliders' cores.
  float DistanceToColliderCore(const engine::Collider* collider) const;
  float DistanceToColliderCore(const std::vector<engine::Collider*>& colliders) const;
  float DistanceToColliderCore(const std::vector<engine::Ref<engine::Collider>>& colliders) const;

  // Pointers under the hotspot: by content name ("Pointers/" + name; empty removes) or by template (null
  // removes). Returns the pointer's node or null.
  engine::Node* SetPointer(std::string_view pointer_name);
  engine::Node* SetPointer(engine::Template* pointer_template);
  engine::Node* pointerTransform() const { return pointer_transform.get(); }

  int scrollWheelVisible = 0;
  void SetScrollWheel(bool visible);
  // Shows or hides the model's scroll-wheel cue from scrollWheelVisible.
  virtual void UpdateScrollWheel();
  // Colour of one part of the controller model; only the Touch-style manager colours parts.
  void SetComponentColor(EColorizableComponent component, const engine::Color& color);
  bool joystickColorIsBlack() const { return joystick_color_is_black; }

  // --- hints (controller_hints.cpp) ---
  // A label beside one button. An empty text means the hint is off.
  struct Hint {
    std::string text;
    engine::Ref<engine::Node> gobj;
    engine::Ref<engine::Text> tobj;
  };
  using CreateCustomHint = std::function<engine::Node*(Controller*)>;
  static constexpr float HINT_DELAY = 0.75f;
  static constexpr float HINT_MAX_VELOCITY = 0.5f;
  static inline const engine::Color joystick_scrollwheel_color{0.66f, 0.12f, 0.12f, 1};

  void SetControllerHints(std::string_view trigger, std::string_view grip, std::string_view touchpadTouched,
                          std::string_view touchpadPressed, std::string_view menu,
                          CreateCustomHint create_custom_hint = nullptr);
  void SetControllerHint(Hint& hint, std::string_view text);
  // Drops the custom factory; an existing custom hint is removed and no new one is made.
  void ChangeCustomHint();
  // The content path prefix of this model's and hand's hint templates, or empty.
  std::string GetHintResourceBase() const;
  // Scroll wheel and hints, after the regular per-frame work.
  void LateUpdate() override;

  Hint triggerHint, gripHint, touchpadTouchedHint, touchpadPressedHint, menuHint, customHint;
  double hintsShowAt = 0;  // unscaled time before which no new hint object is made

  // One-shot: invoked once after the next controllers update, with the tracked controllers, then cleared.
  static inline ControllersUpdateEvent after_controllers_update;
  // The hover trackers that got onControllersUpdate in the previous frame.
  static inline std::vector<ControllerTrackerPtr> called_controllers_update;

  ControllerTrackerPtr tracker_hover;
  ControllerTrackerPtr tracker_hover_next;
  float tracker_hover_next_priority = NEG_INFINITY;
  uint32_t tracker_hover_lock = 0;
  ControllerTrackerPtr active_trigger, active_grip, active_touchpad;
  // Hover trackers the probe overlaps this frame, in discovery order, with their priority.
  std::vector<std::pair<ControllerTrackerPtr, float>> overlapping_trackers;
  ActiveTouchpadState active_touchpad_state = ActiveTouchpadState::None;
  double active_touchpad_timeout = 0;
  engine::Vector2 touch_original_pos2{0, 0};
  engine::Vector3 touch_original_pos3{0, 0, 0};

  const float* OverlapPriority(const ControllerTracker* t) const;

 protected:
  void ReadButtons();
  void UpdatePose();
  // Dispatch steps inside ReadControllerState: ReleaseHandling right after the buttons are read (before
  // the new pose), CollectHoverCandidates after the pose, ClearHoverChoice when the hand cannot be read.
  void ClearHoverChoice();
  void ReleaseHandling();
  void CollectHoverCandidates();
  void ClearOverlaps();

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
  void UpdateCurrentPointer(engine::Template* tpl, std::string name);

  static inline std::shared_ptr<VelourVRManager> manager_;

  // Endings whose up event is being delivered (LOCK_* bits, STOPPING_TOUCHPAD): a handler that ends the
  // same action again (ForceLeave in an up handler) must not deliver it a second time.
  static constexpr uint32_t STOPPING_TOUCHPAD = 0x8;
  uint32_t ending_ = 0;

  engine::Ref<engine::Node> pointer_transform;
  engine::Template* pointer_object_prefab = nullptr;
  std::string pointer_object_name;
  bool joystick_color_is_black = true;
  CreateCustomHint create_custom_hint;
  void UpdateControllerHint(Hint& hint, const char* resource_name, bool too_fast);
  static void DropHintObject(Hint& hint);

  // Reused by CollectHoverCandidates from frame to frame.
  std::vector<engine::Node*> probe_nodes_, probe_seen_;
};

}  // namespace VelourUI
