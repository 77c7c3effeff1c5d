// Slider: a value between minValue and maxValue shown by a fill rectangle and a handle, changed by
// pressing on the slider (the handle jumps there) and dragging.
#pragma once

#include "engine/ui/track_control.h"

namespace engine {

class Slider : public TrackControl {
 public:
  RectTransform* fillRect = nullptr;
  float minValue = 0;
  float maxValue = 1;
  bool wholeNumbers = false;

  template <class F>
  static void Fields(F& f) {
    TrackControl::Fields(f);
    f.Add(FAB_FIELD(Slider, fillRect))
        .Add(FAB_FIELD(Slider, minValue))
        .Add(FAB_FIELD(Slider, maxValue))
        .Add(FAB_FIELD(Slider, wholeNumbers));
  }

  float normalizedValue() const;
  void SetNormalizedValue(float t);

 private:
  float Constrain(float v) const override;
  void UpdateVisuals() override;
  void UpdateDrag(const PointerEventData& e) override;
  RectTransform* DragArea() const;
};

}  // namespace engine
