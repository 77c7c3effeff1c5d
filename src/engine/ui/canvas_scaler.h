// CanvasScaler: beside a Canvas, its dynamic pixels per unit: how many texture pixels one canvas unit gets
// when text is rasterised and when a dialog sizes its render texture.
#pragma once

#include "engine/component.h"

namespace engine {

class CanvasScaler : public Component {
 public:
  float dynamicPixelsPerUnit = 1.0f;
  float referencePixelsPerUnit = 100.0f;

  template <class F>
  static void Fields(F& f) {
    f.Add(FAB_FIELD(CanvasScaler, dynamicPixelsPerUnit)).Add(FAB_FIELD(CanvasScaler, referencePixelsPerUnit));
  }
};

}  // namespace engine
