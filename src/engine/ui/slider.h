// Slider: a value between minValue and maxValue shown by a fill rectangle and a handle, changed by
// pressing on the slider (the handle jumps there) and dragging. Calls its value-changed listeners on every
// change made by the user or by SetValue.
#pragma once

#include "engine/ui/track_control.h"

namespace engine {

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

}  // namespace engine
