/*
 * Turns value and size into the handle's anchors, and a pointer position on the track back into a
 * value.
 */
#include "engine/ui/scrollbar.h"

#include <cmath>

#include "engine/ui/rect_transform.h"

namespace engine {

REGISTER_COMPONENT(Scrollbar);

float Scrollbar::Constrain(float v) const {
  if (std::isnan(v)) v = 0;
  v = Clamp01(v);
  // Five steps allow 0, 0.25, 0.5, 0.75 and 1: 0.6 * 4 = 2.4 rounds to 2, giving 0.5.
  if (numberOfSteps > 1) v = std::round(v * (numberOfSteps - 1)) / (numberOfSteps - 1);
  return v;
}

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
  // The handle travels only the track it leaves free: size 0.2 at value 0.5 spans 0.4 to 0.6.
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
  // On a track of 100 with size 0.2, a pointer 50 along puts the edge at 40 of 80 free, so t =
  // 0.5.
  float t = Clamp01(edge / free_len);
  SetValue(reversed() ? 1 - t : t);
}

}  // namespace engine
