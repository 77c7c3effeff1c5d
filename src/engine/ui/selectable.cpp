/*
 * Keeps hover, press and selection flags from UI events, reduces them to one state and tints the
 * target graphic to match. Each handler changes its flag and then calls UpdateTransition, which
 * must follow a flag change for the colour to show it. Enabled objects are also kept in a shared
 * list.
 */
#include "engine/ui/selectable.h"

#include <algorithm>

#include "engine/node.h"
#include "engine/ui/enabled_list_internal.h"
#include "engine/ui/event_system.h"
#include "engine/ui/graphic.h"
#include "engine/ui/rect_transform.h"
#include "engine/ui/screen_space.h"

namespace engine {

REGISTER_COMPONENT(Selectable);

const std::vector<Selectable*>& Selectable::allSelectables() { return EnabledOf<Selectable>(); }

void Selectable::OnEnable() {
  AddOnce(EnabledOf<Selectable>(), this);
  UpdateTransition();
}

void Selectable::OnDisable() {
  RemoveAll(EnabledOf<Selectable>(), this);
  // An object disabled under the pointer must not come back looking hovered or pressed. The
  // selection flag is left to OnDeselect.
  pointer_inside_ = pointer_down_ = false;
  UpdateTransition();
}

void Selectable::OnDestroy() { RemoveAll(EnabledOf<Selectable>(), this); }

bool Selectable::IsInteractable() const { return interactable; }

void Selectable::SetInteractable(bool on) {
  // Set before the selection is cleared, so a colour update from OnDeselect already sees the
  // disabled state. The hover flag stays, so turning this on again under the pointer shows the
  // highlight.
  interactable = on;
  if (!on) {
    pointer_down_ = false;
    if (auto* es = EventSystem::current(); es && es->currentSelected() == node())
      es->SetSelected(nullptr);
  }
  UpdateTransition();
}

// The order is the priority: a pressed object is also hovered and often selected, yet shows as
// pressed.
SelectionState Selectable::currentSelectionState() const {
  if (!IsInteractable()) return SelectionState::Disabled;
  if (pointer_down_) return SelectionState::Pressed;
  if (pointer_inside_) return SelectionState::Highlighted;
  if (has_selection_) return SelectionState::Selected;
  return SelectionState::Normal;
}

void Selectable::UpdateTransition() {
  if (!targetGraphic) return;
  Color c = colors.normalColor;
  switch (currentSelectionState()) {
    case SelectionState::Normal:
      c = colors.normalColor;
      break;
    case SelectionState::Highlighted:
      c = colors.highlightedColor;
      break;
    case SelectionState::Pressed:
      c = colors.pressedColor;
      break;
    case SelectionState::Selected:
      c = colors.selectedColor;
      break;
    case SelectionState::Disabled:
      c = colors.disabledColor;
      break;
  }
  targetGraphic->tint = c * colors.colorMultiplier;
}

void Selectable::Select() {
  // A call made while the event system is already changing the selection is ignored, which keeps
  // handlers from nesting changes.
  if (auto* es = EventSystem::current(); es && !es->alreadySelecting()) es->SetSelected(node());
}

void Selectable::OnPointerEnter(PointerEventData&) {
  pointer_inside_ = true;
  UpdateTransition();
}
void Selectable::OnPointerExit(PointerEventData&) {
  pointer_inside_ = false;
  UpdateTransition();
}
void Selectable::OnPointerDown(PointerEventData&) {
  if (!IsInteractable()) return;
  pointer_down_ = true;
  UpdateTransition();
}
void Selectable::OnPointerUp(PointerEventData&) {
  // Cleared without asking IsInteractable, so an object turned off during a press cannot stay
  // pressed.
  pointer_down_ = false;
  UpdateTransition();
}
void Selectable::OnSelect(BaseEventData&) {
  has_selection_ = true;
  UpdateTransition();
}
void Selectable::OnDeselect(BaseEventData&) {
  has_selection_ = false;
  UpdateTransition();
}

bool Selectable::PointerToLocal(const RectTransform* rt, const PointerEventData& e, Vector2& local) {
  if (!rt) return false;
  // The press camera comes first, so a drag keeps its frame of reference when the pointer passes
  // over a canvas seen by another camera.
  Camera* cam = e.pressEventCamera() ? e.pressEventCamera() : e.enterEventCamera();
  if (auto ray = ScreenPointToRay(cam, e.position)) {
    if (auto p = rt->RayToLocalPoint(ray->origin, ray->direction)) {
      local = *p;
      return true;
    }
    // A ray that misses the plane fails here; the world position is a fallback only for when there
    // is no ray.
    return false;
  }
  // Without a camera (a pointer emulated in world space), the raycast's world position is used.
  if (!e.pointerCurrentRaycast.node && e.pointerCurrentRaycast.worldPosition == ZERO3) return false;
  Vector3 l = rt->node()->InverseTransformPoint(e.pointerCurrentRaycast.worldPosition);
  local = Vector2(l.x, l.y);
  return true;
}

}  // namespace engine
