#include "engine/ui/slider.h"

#include <cmath>

#include "engine/node.h"
#include "engine/ui/rect_transform.h"

namespace engine {

REGISTER_COMPONENT(Slider);
REGISTER_COMPONENT(Scrollbar);

// --- TrackControl ---

void TrackControl::OnPointerDown(PointerEventData& e) {
  if (!isActiveAndEnabled() || !IsInteractable()) return;
  Selectable::OnPointerDown(e);
  offset_ = Vector2(0, 0);
  Vector2 local;
  RectTransform* grip = GripRect();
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

// --- Slider ---

void Slider::OnEnable() {
  Selectable::OnEnable();
  Set(value, false);
}

float Slider::ClampValue(float v) const {
  float lo = std::min(minValue, maxValue), hi = std::max(minValue, maxValue);
  if (std::isnan(v)) v = lo;
  v = Clamp(v, lo, hi);
  if (wholeNumbers) v = std::round(v);
  return v;
}

void Slider::Set(float v, bool notify) {
  float nv = ClampValue(v);
  bool changed = nv != value;
  value = nv;
  UpdateVisuals();
  if (changed && notify) onValueChanged.Invoke(value);
}

void Slider::SetValue(float v) { Set(v, true); }
void Slider::SetValueWithoutNotify(float v) { Set(v, false); }

float Slider::normalizedValue() const {
  if (minValue == maxValue) return 0;
  return InverseLerp(minValue, maxValue, value);
}

void Slider::SetNormalizedValue(float t) { SetValue(LerpUnclamped(minValue, maxValue, Clamp01(t))); }

void Slider::UpdateVisuals() {
  float t = normalizedValue();
  int a = axis();
  if (fillRect) {
    Vector2 mn(0, 0), mx(1, 1);
    if (reversed()) {
      mn[a] = 1 - t;
    } else {
      mx[a] = t;
    }
    fillRect->SetAnchors(mn, mx);
  }
  if (handleRect) {
    Vector2 mn(0, 0), mx(1, 1);
    mn[a] = mx[a] = reversed() ? 1 - t : t;
    handleRect->SetAnchors(mn, mx);
  }
}

RectTransform* Slider::DragArea() const {
  if (handleRect && handleRect->parentRect()) return handleRect->parentRect();
  if (fillRect && fillRect->parentRect()) return fillRect->parentRect();
  return RectOf(node());
}

void Slider::UpdateDrag(const PointerEventData& e) {
  TrackPoint p;
  if (!PointOnTrack(DragArea(), e, axis(), p) || p.length <= 0) return;
  float t = Clamp01((p.along - p.start) / p.length);
  SetNormalizedValue(reversed() ? 1 - t : t);
}

// --- Scrollbar ---

void Scrollbar::OnEnable() {
  Selectable::OnEnable();
  Set(value, false);
}

float Scrollbar::Snap(float v) const {
  if (std::isnan(v)) v = 0;
  v = Clamp01(v);
  if (numberOfSteps > 1) v = std::round(v * (numberOfSteps - 1)) / (numberOfSteps - 1);
  return v;
}

void Scrollbar::Set(float v, bool notify) {
  float nv = Snap(v);
  bool changed = nv != value;
  value = nv;
  UpdateVisuals();
  if (changed && notify) onValueChanged.Invoke(value);
}

void Scrollbar::SetValue(float v) { Set(v, true); }
void Scrollbar::SetValueWithoutNotify(float v) { Set(v, false); }

void Scrollbar::SetSize(float s) {
  size = Clamp01(s);
  UpdateVisuals();
}

void Scrollbar::UpdateVisuals() {
  if (!handleRect) return;
  int a = axis();
  float steps = numberOfSteps > 1 ? static_cast<float>(numberOfSteps) : 0.0f;
  float s = steps > 0 ? std::max(size, 1.0f / steps) : size;
  s = Clamp01(s);
  float start = (1 - s) * (reversed() ? 1 - value : value);
  Vector2 mn(0, 0), mx(1, 1);
  mn[a] = start;
  mx[a] = start + s;
  handleRect->SetAnchors(mn, mx);
}

void Scrollbar::UpdateDrag(const PointerEventData& e) {
  TrackPoint p;
  if (!PointOnTrack(handleRect ? handleRect->parentRect() : nullptr, e, axis(), p)) return;
  float handle_len = p.length * size;
  float free_len = p.length - handle_len;
  if (free_len <= 0) return;
  // The handle's lower edge follows the pointer minus where it was gripped.
  float edge = p.along - handle_len * 0.5f - p.start;
  float t = Clamp01(edge / free_len);
  SetValue(reversed() ? 1 - t : t);
}

}  // namespace engine
