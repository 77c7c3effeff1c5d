// GraphicRaycaster: beside a Canvas, the hit test of its graphics, through its event camera or along a
// world ray.
#pragma once

#include <vector>

#include "engine/component.h"
#include "engine/ui/event_data.h"
#include "engine/ui/screen_space.h"

namespace engine {

class Canvas;
class Camera;

class GraphicRaycaster : public Component {
 public:
  // Skips graphics that face away from the event camera.
  bool ignoreReversedGraphics = true;

  template <class F>
  static void Fields(F& f) {
    f.Add(FAB_FIELD(GraphicRaycaster, ignoreReversedGraphics));
  }

  Canvas* canvas() const;
  // The canvas's world camera, else the main camera.
  Camera* eventCamera() const;
  // Hits at the pointer's screen position seen through the event camera, front-most first within this
  // canvas; appended to `results` with index = their place in the list.
  void Raycast(const PointerEventData& data, std::vector<RaycastResult>& results);
  // The same along a world ray; `screenPosition` is stored in the hits.
  void RaycastRay(const UIRay& ray, Vector2 screenPosition, std::vector<RaycastResult>& results);

  static const std::vector<GraphicRaycaster*>& Enabled();
  void OnEnable() override;
  void OnDisable() override;
};

}  // namespace engine
