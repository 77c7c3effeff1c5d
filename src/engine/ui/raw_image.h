// RawImage: shows any texture (a render texture included) over a uv rectangle of its rectangle.
#pragma once

#include "engine/object.h"
#include "engine/ui/graphic.h"

namespace engine {

class Texture;

class RawImage : public Graphic {
 public:
  Ref<Texture> texture;
  Rect uvRect{0, 0, 1, 1};

  template <class F>
  static void Fields(F& f) {
    Graphic::Fields(f);
  }

  void PopulateMesh(std::vector<UIMeshBatch>& out) override;
};

}  // namespace engine
