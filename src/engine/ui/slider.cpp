/*
 * Keeps a slider's value, rectangles and pointer in step. A drag becomes a 0 to 1 fraction along
 * the track, SetNormalizedValue turns that into a value, and UpdateVisuals converts the value back
 * into anchors.
 */
#include "engine/ui/slider.h"

#include <cmath>

#include "engine/node.h"
#include "engine/ui/rect_transform.h"

namespace engine {

REGISTER_COMPONENT(Slider);

float Slider::Constrain(float v) const {
  // A range given backwards is still usable, and NaN falls to the lower end before it reaches
  // Clamp.
  float lo = std::min(minValue, maxValue), hi = std::max(minValue, maxValue);
  if (std::isnan(v)) v = lo;
  v = Clamp(v, lo, hi);
  if (wholeNumbers) v = std::round(v);
  return v;
}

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
    // Equal anchors pin the handle to one point; at t 0.25 that is 0.25, or 0.75 when reversed.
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

}  // namespace engine
