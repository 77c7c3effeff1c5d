/*
 * Turns presses and drags into a value on a track. A press records the grip offset, PointOnTrack
 * takes that offset off the pointer, and the subclass's UpdateDrag makes a value from it. Set
 * constrains each request.
 */
#include "engine/ui/track_control.h"

#include "engine/ui/rect_transform.h"

namespace engine {

void TrackControl::OnEnable() {
  Selectable::OnEnable();
  Set(value, false);
}

void TrackControl::Set(float v, bool notify) {
  float nv = Constrain(v);
  bool changed = nv != value;
  value = nv;
  // Runs even when the value is unchanged, and before listeners, so they see the handle already
  // moved.
  UpdateVisuals();
  if (changed && notify) onValueChanged.Invoke(value);
}

void TrackControl::OnPointerDown(PointerEventData& e) {
  if (!isActiveAndEnabled() || !IsInteractable()) return;
  Selectable::OnPointerDown(e);
  // Cleared first: the jump below runs UpdateDrag, which an earlier press's grip would shift.
  offset_ = Vector2(0, 0);
  Vector2 local;
  RectTransform* grip = handleRect;
  // Pressing on the handle keeps the grip point under the pointer; elsewhere the handle jumps there.
  if (grip && PointerToLocal(grip, e, local) && grip->ContainsLocalPoint(local)) {
    Rect hr = grip->rect();
    offset_ = local - Vector2(hr.x + hr.width * 0.5f, hr.y + hr.height * 0.5f);
  } else {
    UpdateDrag(e);
  }
}

void TrackControl::OnDrag(PointerEventData& e) {
  if (!isActiveAndEnabled() || !IsInteractable()) return;
  UpdateDrag(e);
}

bool TrackControl::PointOnTrack(const RectTransform* area, const PointerEventData& e, int axis,
                                TrackPoint& out) const {
  Vector2 local;
  if (!area || !PointerToLocal(area, e, local)) return false;
  Rect r = area->rect();
  out.along = local[axis] - offset_[axis];
  out.start = axis == 0 ? r.x : r.y;
  out.length = axis == 0 ? r.width : r.height;
  return true;
}

}  // namespace engine
