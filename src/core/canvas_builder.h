// CanvasBuilder: the scene's item picture maker. An off-screen camera that sees only the canvas builder
// layer renders an item's template renderer, posed by the item's imageOrientation and imageShift, at
// twice the asked size and shrinks it into a new texture. GetItemImage caches one 240 x 192 picture per
// item for the whole scene (the pictures go with it). One per scene, found (or made from its template) on first use.
#pragma once

#include <unordered_map>

#include "engine/component.h"
#include "engine/math.h"

namespace engine {
class Camera;
class RenderTexture;
}  // namespace engine

namespace fab {

class ItemDescription;

class CanvasBuilder : public engine::Component {
 public:
  static constexpr int ITEM_IMAGE_WIDTH = 240;
  static constexpr int ITEM_IMAGE_HEIGHT = 192;
  static constexpr const char* PREFAB_PATH = "FabrikonBuildings/panels/CanvasBuilder";

  engine::Ref<engine::Camera> myCamera;
  engine::Vector3 defaultCameraRotation{0, 0, 0};
  template <class F>
  static void Fields(F& f) {
    f.Add(FAB_FIELD(CanvasBuilder, myCamera)).Add(FAB_FIELD(CanvasBuilder, defaultCameraRotation));
  }

  // Never emptied while the scene lives; the textures go with the picture maker.
  std::unordered_map<const ItemDescription*, engine::RenderTexture*> item_images;

  void Awake() override;
  void OnDestroy() override;

  // The scene's picture maker: the first one loaded, else a new one from PREFAB_PATH.
  static CanvasBuilder* Get();

  engine::RenderTexture* GetItemImage(ItemDescription* descr);
  // A new texture (an engine asset the caller may destroy) of `descr` drawn w x h; with
  // `alpha_background` false the background is fully transparent.
  engine::RenderTexture* ComputeItemImage(ItemDescription* descr, int w, int h, bool alpha_background);

  static inline CanvasBuilder* instance_ = nullptr;
};

}  // namespace fab
