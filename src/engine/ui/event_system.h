// EventSystem: the selected object of the UI and the raycast over every canvas. GraphicRaycaster: the
// hit test of one canvas (through its event camera, or along a world ray). PointerDriver: turns one
// pointer's position, button and scroll into enter/exit/down/up/click/drag/drop/scroll events, the way a
// mouse works; desktop input and tests drive it.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "engine/component.h"
#include "engine/ui/event_data.h"
#include "engine/ui/execute_events.h"

namespace engine {

class Canvas;
class Camera;
class Graphic;
class RectTransform;

struct UIRay {
  Vector3 origin;
  Vector3 direction;  // unit length
};
// The ray through a screen point (pixels from the lower left of the camera's target); none without camera.
std::optional<UIRay> ScreenPointToRay(const Camera* camera, Vector2 screenPoint);
// Pixels from the lower left of the camera's target; z is the distance along the view axis.
Vector3 WorldToScreenPoint(const Camera* camera, const Vector3& world);
// The point of `rect`'s plane under a screen point, in the rectangle's local units; false when the
// camera's ray misses the plane or there is no camera.
bool ScreenPointToLocalPointInRectangle(const RectTransform* rect, Vector2 screenPoint, const Camera* camera,
                                        Vector2& local);
// Whether the screen point, seen through the camera, falls inside the rectangle.
bool RectangleContainsScreenPoint(const RectTransform* rect, Vector2 screenPoint, const Camera* camera);
// A graphic's own hit test at a screen point already known to be inside its rectangle.
bool GraphicHitTest(const Graphic* graphic, Vector2 screenPoint, const Camera* camera);

class GraphicRaycaster : public Component {
 public:
  // Skips graphics that face away from the event camera.
  bool ignoreReversedGraphics = true;

  template <class F>
  static void Fields(F& f) {
    f.Add("ignoreReversedGraphics", &GraphicRaycaster::ignoreReversedGraphics);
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

class EventSystem : public Component {
 public:
  // Pixels a pressed pointer moves before a drag begins.
  int pixelDragThreshold = 10;

  template <class F>
  static void Fields(F& f) {
    f.Add("pixelDragThreshold", &EventSystem::pixelDragThreshold);
  }

  // The most recently enabled event system, or null.
  static EventSystem* current();

  Node* currentSelected() const { return selected_.get(); }
  // Deselects the old object and selects the new one (null: none), sending deselect and select events.
  void SetSelected(Node* node);
  void SetSelected(Node* node, BaseEventData& data);
  bool alreadySelecting() const { return selecting_; }

  // Hits of every enabled raycaster, best first (IsBetterRaycastResult).
  void RaycastAll(const PointerEventData& data, std::vector<RaycastResult>& results);

  void OnEnable() override;
  void OnDisable() override;
  void OnDestroy() override;

 private:
  Ref<Node> selected_;
  bool selecting_ = false;
};

// One pointer, processed once per frame (or per input change).
class PointerDriver {
 public:
  // `raycast` finds what is under the pointer; by default the event system's RaycastAll at its position.
  using RaycastFn = std::function<void(PointerEventData&, std::vector<RaycastResult>&)>;
  explicit PointerDriver(EventSystem* system = nullptr, RaycastFn raycast = {});

  PointerEventData& data() { return data_; }
  // Moves the pointer to `screenPosition` with the button held or not and the scroll of this step.
  void Process(Vector2 screenPosition, bool pressed, Vector2 scroll = {0, 0});
  // Ends everything the pointer holds (exits hovered objects, ends a drag) as if it left.
  void Release();

  void Move(Vector2 p) { Process(p, pressed_); }
  void Press(Vector2 p) { Process(p, true); }
  void Up(Vector2 p) { Process(p, false); }

 private:
  void UpdateHover(Node* target);
  void HandlePress(Node* hit);
  void HandleRelease(Node* hit);
  void HandleDrag();

  Ref<EventSystem> system_;
  RaycastFn raycast_;
  PointerEventData data_;
  bool pressed_ = false;
};

// Raises the pointer-exit events of `data`'s hovered list from its end until `target` or one of its
// ancestors is reached, then enters the new target's ancestors below `limit` down to the target.
void UpdateHoveringTarget(PointerEventData& data, Node* target, Node* limit);

}  // namespace engine
