// Records passed with UI events: RaycastResult (one graphic hit by a pointer) and PointerEventData (the
// state of one pointer: where it is, where it was pressed, what it hovers, presses and drags).
#pragma once

#include <vector>

#include "engine/math.h"
#include "engine/node.h"
#include "engine/object.h"

namespace engine {

class Node;
class Camera;
class GraphicRaycaster;
class EventSystem;

struct RaycastResult {
  Ref<Node> node;
  GraphicRaycaster* module = nullptr;
  float distance = 0;
  int index = 0;
  int depth = 0;
  int sortingLayer = 0;
  int sortingOrder = 0;
  Vector3 worldPosition{0, 0, 0};
  Vector3 worldNormal{0, 0, 0};
  Vector2 screenPosition{0, 0};

  bool isValid() const { return module != nullptr && node; }
  void Clear() { *this = RaycastResult{}; }
};

// True when a is in front of b: higher sorting layer, then higher order, then higher depth, then the
// nearer one, then the one found first.
bool IsBetterRaycastResult(const RaycastResult& a, const RaycastResult& b);
// The best hit with an object, or false when there is none.
bool BestRaycastResult(const std::vector<RaycastResult>& hits, RaycastResult& best);

class BaseEventData {
 public:
  explicit BaseEventData(EventSystem* system = nullptr) : eventSystem(system) {}
  virtual ~BaseEventData() = default;
  EventSystem* eventSystem;
  bool used = false;
  void Use() { used = true; }
  Node* selectedObject() const;
};

class PointerEventData : public BaseEventData {
 public:
  using BaseEventData::BaseEventData;

  int pointerId = 0;
  Vector2 position{0, 0};
  Vector2 delta{0, 0};
  Vector2 pressPosition{0, 0};
  Vector2 scrollDelta{0, 0};
  RaycastResult pointerCurrentRaycast;
  RaycastResult pointerPressRaycast;
  Ref<Node> pointerEnter;
  Ref<Node> pointerPress;     // the object that took the press
  Ref<Node> rawPointerPress;  // the object under the pointer at the press, handler or not
  Ref<Node> pointerDrag;
  Ref<Node> lastPress;
  std::vector<Ref<Node>> hovered;
  bool eligibleForClick = false;
  bool dragging = false;
  bool useDragThreshold = true;
  int clickCount = 0;
  double clickTime = 0;

  Camera* enterEventCamera() const;
  Camera* pressEventCamera() const;
};

}  // namespace engine
