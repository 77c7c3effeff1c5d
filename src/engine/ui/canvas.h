// Canvas: the root of a world-space panel. It keeps the registry of its graphics (in registration order),
// numbers them in drawing order (depth), carries the sorting layer and order that decide which canvas is
// in front, and names the camera pointer events on it are seen through (worldCamera).
#pragma once

#include <vector>

#include "engine/component.h"
#include "engine/object.h"
#include "engine/render/camera.h"

namespace engine {

class Graphic;
class RectTransform;

class Canvas : public Component {
 public:
  // Canvases on a higher sorting layer, then a higher order, are in front.
  int sortingLayer = 0;
  int sortingOrder = 0;
  // The camera events on this canvas are seen through; none: the main camera.
  Ref<Camera> worldCamera;

  template <class F>
  static void Fields(F& f) {
    f.Add(FAB_FIELD(Canvas, sortingLayer))
        .Add(FAB_FIELD(Canvas, sortingOrder))
        .Add(FAB_FIELD(Canvas, worldCamera));
  }

  // Graphics registered with this canvas, in registration order.
  const std::vector<Graphic*>& graphics() const { return graphics_; }
  // Renumbers the graphics in hierarchy (drawing) order; culled, disabled and inactive ones get −1.
  // Called before raycasts and drawing.
  void UpdateDepths();
  RectTransform* rectTransform() const;
  // The graphics in drawing order (after UpdateDepths).
  std::vector<Graphic*> GraphicsInDrawOrder();

  // Every enabled canvas, in the order they were enabled.
  static const std::vector<Canvas*>& ActiveCanvases();

  void OnEnable() override;
  void OnDisable() override;
  void OnDestroy() override;

 private:
  friend class Graphic;
  void Register(Graphic* g);
  void Unregister(Graphic* g);
  std::vector<Graphic*> graphics_;
};

}  // namespace engine
