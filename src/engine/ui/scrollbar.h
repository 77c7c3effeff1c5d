// Scrollbar: a handle of `size` (0..1 of the track) at `value` (0..1), dragged along the track;
// numberOfSteps above 1 snaps the value.
#pragma once

#include "engine/ui/track_control.h"

namespace engine {

class Scrollbar : public TrackControl {
 public:
  float size = 0.2f;
  int numberOfSteps = 0;

  template <class F>
  static void Fields(F& f) {
    TrackControl::Fields(f);
    f.Add(FAB_FIELD(Scrollbar, size)).Add(FAB_FIELD(Scrollbar, numberOfSteps));
  }

  void SetSize(float s);

 private:
  float Constrain(float v) const override;
  void UpdateVisuals() override;
  void UpdateDrag(const PointerEventData& e) override;
};

}  // namespace engine
