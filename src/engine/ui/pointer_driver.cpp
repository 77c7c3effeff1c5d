/*
 * Compares each step's pointer state with the previous one and raises the matching UI events.
 * Process finds the object under the pointer, then runs press, drag and release handling in that
 * order before it updates hovering and scrolling. The handlers share data_, where a press records
 * its targets, a drag may take the press away, and a release clears both. pressed_ keeps the
 * previous button state, so button changes are seen only between successive Process calls.
 */
#include "engine/ui/pointer_driver.h"

#include "engine/node.h"
#include "engine/time.h"
#include "engine/ui/event_system.h"
#include "engine/ui/execute_events.h"

namespace engine {

// --- hovering ---

void UpdateHoveringTarget(PointerEventData& data, Node* target, Node* limit) {
  // The hovered list runs from the outermost ancestor to the innermost object. Moving from button
  // A to its sibling B under one panel exits A, keeps the panel hovered and enters B.
  if (target == data.pointerEnter.get()) return;
  auto& hovered = data.hovered;
  while (!hovered.empty()) {
    Node* last = hovered.back().get();
    // The object is gone, so its entry is dropped without an event.
    if (!last) {
      hovered.pop_back();
      continue;
    }
    if (target && target->IsChildOf(last)) break;
    hovered.pop_back();
    ExecuteEvents::Execute(last, data, UIEventType::PointerExit);
  }
  data.pointerEnter = target;
  if (!target) return;
  // Entering starts below the deepest object still hovered, so shared ancestors get no second
  // enter event.
  Node* stop = hovered.empty() ? limit : hovered.back().get();
  std::vector<Node*> chain;
  for (Node* n = target; n && n != stop; n = n->parent()) chain.push_back(n);
  // The chain was collected from the target upwards; walking it backwards enters parents before
  // children and keeps the list's order.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    ExecuteEvents::Execute(*it, data, UIEventType::PointerEnter);
    hovered.emplace_back(*it);
  }
}

// --- PointerDriver ---

PointerDriver::PointerDriver(EventSystem* system, RaycastFn raycast)
    : system_(system), raycast_(std::move(raycast)), data_(system) {}

void PointerDriver::Process(Vector2 screenPosition, bool pressed, Vector2 scroll) {
  EventSystem* sys = system_ ? system_.get() : EventSystem::current();
  data_.eventSystem = sys;
  // The delta needs the old position, so it is taken before the position is overwritten.
  data_.delta = screenPosition - data_.position;
  data_.position = screenPosition;
  data_.scrollDelta = scroll;

  std::vector<RaycastResult> hits;
  if (raycast_) {
    raycast_(data_, hits);
  } else if (sys) {
    sys->RaycastAll(data_, hits);
  }
  RaycastResult best;
  if (!BestRaycastResult(hits, best)) best = RaycastResult{};
  data_.pointerCurrentRaycast = best;
  Node* hit = best.node.get();

  if (pressed && !pressed_) HandlePress(hit);
  // This also runs on the releasing step, so the last movement reaches the drag before it ends.
  if (pressed_ || pressed) HandleDrag();
  if (!pressed && pressed_) HandleRelease(hit);
  pressed_ = pressed;

  // While dragging, hovering follows the pointer only once the drag is over.
  if (!pressed_ || !data_.dragging) UpdateHover(hit);

  if (scroll != Vector2(0, 0) && hit) ExecuteEvents::ExecuteHierarchy(hit, data_, UIEventType::Scroll);
}

void PointerDriver::UpdateHover(Node* target) { UpdateHoveringTarget(data_, target, nullptr); }

void PointerDriver::HandlePress(Node* hit) {
  data_.eligibleForClick = true;
  // The jump to the press point is not drag movement; a zero delta keeps HandleDrag from sending
  // Drag in this step.
  data_.delta = Vector2(0, 0);
  data_.dragging = false;
  data_.useDragThreshold = true;
  data_.pressPosition = data_.position;
  data_.pointerPressRaycast = data_.pointerCurrentRaycast;
  UpdateHover(hit);

  // Selection moves to the pressed object's selectable handler, or clears.
  EventSystem* sys = data_.eventSystem;
  if (sys && hit) {
    Node* sel = ExecuteEvents::GetEventHandler(hit, UIEventType::Select);
    // Pressing inside the object already selected leaves the selection alone, with no deselect and
    // reselect.
    if (sel != sys->currentSelected()) sys->SetSelected(sel, data_);
  } else if (sys && !hit) {
    sys->SetSelected(nullptr, data_);
  }

  Node* press = ExecuteEvents::ExecuteHierarchy(hit, data_, UIEventType::PointerDown);
  // An object that handles only clicks still becomes the press target, so the release can match
  // it.
  if (!press) press = ExecuteEvents::GetEventHandler(hit, UIEventType::PointerClick);
  double now = Time::unscaledTime;
  // The time runs from press to press: presses on one object at 1.00, 1.25 and 1.50 s count 1, 2,
  // 3, and another at 1.90 s starts again at 1.
  if (press && press == data_.lastPress.get() && now - data_.clickTime < 0.3) {
    ++data_.clickCount;
  } else {
    data_.clickCount = 1;
  }
  data_.clickTime = now;
  data_.pointerPress = press;
  data_.rawPointerPress = hit;
  data_.pointerDrag = ExecuteEvents::GetEventHandler(hit, UIEventType::Drag);
  if (data_.pointerDrag)
    ExecuteEvents::Execute(data_.pointerDrag.get(), data_, UIEventType::InitializePotentialDrag);
}

void PointerDriver::HandleDrag() {
  Node* drag = data_.pointerDrag.get();
  if (!drag) return;
  if (!data_.dragging) {
    float threshold = data_.eventSystem ? static_cast<float>(data_.eventSystem->pixelDragThreshold) : 10.0f;
    // Squared lengths avoid a root. With a threshold of 10, moving (6, 6) gives 72 < 100 and
    // waits; (8, 8) gives 128 and begins the drag.
    if (data_.useDragThreshold && SqrMagnitude(data_.position - data_.pressPosition) < threshold * threshold)
      return;
    ExecuteEvents::Execute(drag, data_, UIEventType::BeginDrag);
    data_.dragging = true;
  }
  if (data_.delta != Vector2(0, 0)) {
    // A drag moves off the pressed object: it no longer counts as a click.
    if (data_.pointerPress.get() != drag) {
      // The pressed object gets its PointerUp now; with pointerPress cleared, the release sends it
      // neither a second one nor a click. If press and drag share one object, the press is kept
      // and can still click.
      if (data_.pointerPress) ExecuteEvents::Execute(data_.pointerPress.get(), data_, UIEventType::PointerUp);
      data_.eligibleForClick = false;
      data_.pointerPress = nullptr;
      data_.rawPointerPress = nullptr;
    }
    ExecuteEvents::Execute(drag, data_, UIEventType::Drag);
  }
}

void PointerDriver::HandleRelease(Node* hit) {
  Node* press = data_.pointerPress.get();
  if (press) ExecuteEvents::Execute(press, data_, UIEventType::PointerUp);
  Node* clickHandler = ExecuteEvents::GetEventHandler(hit, UIEventType::PointerClick);
  // A click needs the release to be over the same handler as the press. Drop is sent only when no
  // click was.
  if (press && press == clickHandler && data_.eligibleForClick) {
    ExecuteEvents::Execute(press, data_, UIEventType::PointerClick);
  } else if (hit && data_.dragging) {
    ExecuteEvents::ExecuteHierarchy(hit, data_, UIEventType::Drop);
  }
  // EndDrag follows Drop, so a drop handler still sees the drag's data.
  if (data_.pointerDrag && data_.dragging)
    ExecuteEvents::Execute(data_.pointerDrag.get(), data_, UIEventType::EndDrag);
  data_.eligibleForClick = false;
  data_.lastPress = press;
  data_.pointerPress = nullptr;
  data_.rawPointerPress = nullptr;
  data_.dragging = false;
  data_.pointerDrag = nullptr;
}

void PointerDriver::Release() {
  // Without a hit there is no Drop, but PointerUp and EndDrag still reach their objects before the
  // hover exits.
  if (pressed_) HandleRelease(nullptr);
  pressed_ = false;
  UpdateHover(nullptr);
}

}  // namespace engine
