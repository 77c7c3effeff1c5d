// TrackControl: what Slider and Scrollbar share, a handle dragged along one axis of a track (SliderDirection
// picks the axis and which end is the start), gripped where it was pressed.
#pragma once

#include "engine/ui/selectable.h"

namespace engine {

class RectTransform;

enum class SliderDirection { LeftToRight = 0, RightToLeft = 1, BottomToTop = 2, TopToBottom = 3 };

class TrackControl : public Selectable, public IDragHandler, public IInitializePotentialDragHandler {
 public:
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
  bool PointOnTrack(const RectTransform* area, const PointerEventData& e, int axis, TrackPoint& out) const;

  virtual RectTransform* GripRect() const = 0;
  virtual void UpdateVisuals() = 0;
  virtual void UpdateDrag(const PointerEventData& e) = 0;

 private:
  Vector2 offset_{0, 0};
};

}  // namespace engine
