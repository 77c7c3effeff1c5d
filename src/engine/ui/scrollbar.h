// Scrollbar: a handle of `size` (0..1 of the track) at `value` (0..1), dragged along the track;
// numberOfSteps above 1 snaps the value. Calls its value-changed listeners on every change made by the user
// or by SetValue.
#pragma once

#include "engine/ui/track_control.h"

namespace engine {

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
