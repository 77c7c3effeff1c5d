// The per-frame controller dispatch: once per frame, before rendering, the facade calls
// Controller::_UpdateAllControllers with both controllers. It reads them, chooses each controller's hovered
// tracker, settles two controllers wanting the same tracker, and delivers, in this order: releases, leaves,
// enters, presses (trigger, grip, menu, touch surface), the controllers update, drags and move-overs. Game
// handlers rely on that order.
//
// ControllerDispatch is a base of Controller holding the per-controller dispatch state and the operations
// that act on the current trackers (ForceLeave, GrabHover, CurrentHoverTracker, ...). controller_dispatch.cpp
// also defines Controller::_UpdateAllControllers and the three steps Controller::ReadControllerState calls:
// ReleaseHandling() right after the buttons are read (before the new pose), CollectHoverCandidates() after
// the pose, ClearHoverChoice() when the hand cannot be read. Controller::_InitControllers calls
// ControllerTrackers::_ResetTrackers().
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/engine.h"
#include "engine/math.h"
#include "engine/object.h"
#include "vrui/controller_tracker.h"

namespace engine {
class Node;
class Template;
}  // namespace engine

namespace VelourUI {

class Controller;

class ControllerDispatch : public ControllerTrackers {
 public:
  enum class ActiveTouchpadState { None = 0, SmallDelay = 1, Action1 = 2, Action2 = 3, Action3 = 4 };

  static constexpr uint32_t LOCK_TRIGGER = 0x1;
  static constexpr uint32_t LOCK_TOUCHPAD = 0x2;
  static constexpr uint32_t LOCK_GRIP = 0x4;
  static constexpr uint32_t MANUAL_LOCK = 0x4000;
  // Bits of scrollWheelVisible.
  static constexpr int SWV_FROMSCRIPT = 1;
  static constexpr int SWV_SCROLLING = 2;

  static constexpr float SCROLL_THRESHOLD = 0.22f;   // touch travel that starts scrolling
  static constexpr float TOUCH_DRAG_MOTION = 0.08f;  // controller motion (m) that starts touch-and-drag
  static constexpr double TOUCH_DRAG_DELAY = 0.25;   // s before touch-and-drag starts by itself
  static constexpr float SCROLL_TICK_TRAVEL = 0.1f;  // touch travel between haptic ticks
  static constexpr int SCROLL_TICK_MICROSEC = 200;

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
  // `btn` is an EControllerButton value.
  ControllerTrackerPtr HandleButtonDown(int btn, uint32_t event_set);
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
  // Shows or hides the scroll wheel from scrollWheelVisible (the display comes with the hints).
  virtual void UpdateScrollWheel() {}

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
  ControllerDispatch() = default;
  virtual ~ControllerDispatch() = default;

 private:
  Controller& self();
  const Controller& self() const;
  void UpdateCurrentPointer(engine::Template* tpl, std::string name);

  // Endings whose up event is being delivered (LOCK_* bits, STOPPING_TOUCHPAD): a handler that ends the
  // same action again (ForceLeave in an up handler) must not deliver it a second time.
  static constexpr uint32_t STOPPING_TOUCHPAD = 0x8;
  uint32_t ending_ = 0;

  engine::Ref<engine::Node> pointer_transform;
  engine::Template* pointer_object_prefab = nullptr;
  std::string pointer_object_name;
};

}  // namespace VelourUI
