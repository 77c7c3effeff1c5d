// Slider: a value between minValue and maxValue shown by a fill rectangle and a handle, changed by
// pressing on the slider (the handle jumps there) and dragging. Scrollbar: a handle of `size` (0..1 of
// the track) at `value` (0..1), dragged along the track; numberOfSteps above 1 snaps the value.
// Both call their value-changed listeners on every change made by the user or by SetValue.
#pragma once

#include "engine/ui/selectable.h"

namespace engine {

class RectTransform;

enum class SliderDirection { LeftToRight = 0, RightToLeft = 1, BottomToTop = 2, TopToBottom = 3 };

// What Slider and Scrollbar share: a handle dragged along one axis of a track, gripped where pressed.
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

class Slider : public TrackControl {
 public:
  RectTransform* fillRect = nullptr;
  RectTransform* handleRect = nullptr;
  SliderDirection direction = SliderDirection::LeftToRight;
  float minValue = 0;
  float maxValue = 1;
  bool wholeNumbers = false;
  float value = 0;
  UIEvent<float> onValueChanged;

  template <class F>
  static void Fields(F& f) {
    Selectable::Fields(f);
    f.Add("fillRect", &Slider::fillRect)
        .Add("handleRect", &Slider::handleRect)
        .Add("direction", &Slider::direction)
        .Add("minValue", &Slider::minValue)
        .Add("maxValue", &Slider::maxValue)
        .Add("wholeNumbers", &Slider::wholeNumbers)
        .Add("value", &Slider::value);
  }

  void SetValue(float v);
  void SetValueWithoutNotify(float v);
  float normalizedValue() const;
  void SetNormalizedValue(float t);

  void OnEnable() override;

 private:
  int axis() const { return AxisOf(direction); }
  bool reversed() const { return IsReversed(direction); }
  RectTransform* GripRect() const override { return handleRect; }
  float ClampValue(float v) const;
  void Set(float v, bool notify);
  void UpdateVisuals() override;
  void UpdateDrag(const PointerEventData& e) override;
  RectTransform* DragArea() const;
};

class Scrollbar : public TrackControl {
 public:
  RectTransform* handleRect = nullptr;
  SliderDirection direction = SliderDirection::LeftToRight;
  float value = 0;
  float size = 0.2f;
  int numberOfSteps = 0;
  UIEvent<float> onValueChanged;

  template <class F>
  static void Fields(F& f) {
    Selectable::Fields(f);
    f.Add("handleRect", &Scrollbar::handleRect)
        .Add("direction", &Scrollbar::direction)
        .Add("value", &Scrollbar::value)
        .Add("size", &Scrollbar::size)
        .Add("numberOfSteps", &Scrollbar::numberOfSteps);
  }

  void SetValue(float v);
  void SetValueWithoutNotify(float v);
  void SetSize(float s);

  void OnEnable() override;

 private:
  int axis() const { return AxisOf(direction); }
  bool reversed() const { return IsReversed(direction); }
  RectTransform* GripRect() const override { return handleRect; }
  float Snap(float v) const;
  void Set(float v, bool notify);
  void UpdateVisuals() override;
  void UpdateDrag(const PointerEventData& e) override;
};

}  // namespace engine
