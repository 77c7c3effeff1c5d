// TrackControl: what Slider and Scrollbar share, a value shown by a handle dragged along one axis of a track
// (SliderDirection picks the axis and which end is the start), gripped where it was pressed. Calls its
// value-changed listeners on every change made by the user or by SetValue.
#pragma once

#include "engine/ui/selectable.h"

namespace engine {

class RectTransform;

enum class SliderDirection { LeftToRight = 0, RightToLeft = 1, BottomToTop = 2, TopToBottom = 3 };

class TrackControl : public Selectable, public IDragHandler, public IInitializePotentialDragHandler {
 public:
  RectTransform* handleRect = nullptr;
  SliderDirection direction = SliderDirection::LeftToRight;
  float value = 0;
  UIEvent<float> onValueChanged;

  template <class F>
  static void Fields(F& f) {
    Selectable::Fields(f);
    f.Add(FAB_FIELD(TrackControl, handleRect))
        .Add(FAB_FIELD(TrackControl, direction))
        .Add(FAB_FIELD(TrackControl, value));
  }

  void SetValue(float v) { Set(v, true); }
  void SetValueWithoutNotify(float v) { Set(v, false); }

  void OnEnable() override;
  void OnPointerDown(PointerEventData& e) override;
  void OnDrag(PointerEventData& e) override;
  void OnInitializePotentialDrag(PointerEventData& e) override { e.useDragThreshold = false; }

  void Awake() override { UpdateVisuals(); }

 protected:
  // The pointer, less the grip offset, along the track's axis, and the track's start and length there.
  struct TrackPoint {
    float along;
    float start;
    float length;
  };

  static int AxisOf(SliderDirection d) {
    return d == SliderDirection::LeftToRight || d == SliderDirection::RightToLeft ? 0 : 1;
  }
  static bool IsReversed(SliderDirection d) {
    return d == SliderDirection::RightToLeft || d == SliderDirection::TopToBottom;
  }
  int axis() const { return AxisOf(direction); }
  bool reversed() const { return IsReversed(direction); }
  bool PointOnTrack(const RectTransform* area, const PointerEventData& e, int axis, TrackPoint& out) const;

  // The value a request becomes (clamped, rounded or snapped).
  virtual float Constrain(float v) const = 0;
  virtual void UpdateVisuals() = 0;
  virtual void UpdateDrag(const PointerEventData& e) = 0;

 private:
  void Set(float v, bool notify);

  Vector2 offset_{0, 0};
};

}  // namespace engine
