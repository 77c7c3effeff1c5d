// Image: a rectangle of colour or texture. It fills its rectangle with its colour times an optional
// texture region; with fillAmount below 1 it shows only that fraction (progress bars).
#pragma once

#include "engine/object.h"
#include "engine/ui/graphic.h"

namespace engine {

class Texture;
class Texture2D;

class Image : public Graphic {
 public:
  enum class FillMethod { Horizontal = 0, Vertical = 1 };

  Texture2D* texture = nullptr;  // a content texture; none: plain colour
  Rect uvRect{0, 0, 1, 1};
  float fillAmount = 1.0f;
  FillMethod fillMethod = FillMethod::Horizontal;
  bool fillReverse = false;  // fill from the right (or the top)

  template <class F>
  static void Fields(F& f) {
    Graphic::Fields(f);
    f.Add(FAB_FIELD(Image, texture))
        .Add(FAB_FIELD(Image, fillAmount))
        .Add(FAB_FIELD(Image, fillMethod))
        .Add(FAB_FIELD(Image, fillReverse));
  }
  // Set from code: a texture that content does not know (a render texture, a generated one).
  Ref<Texture> runtimeTexture;

  void PopulateMesh(std::vector<UIMeshBatch>& out) override;
};

}  // namespace engine
