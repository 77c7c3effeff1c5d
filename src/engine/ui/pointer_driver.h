// PointerDriver: turns one pointer's position, button and scroll into enter/exit/down/up/click/drag/drop/
// scroll events, the way a mouse works; desktop input and tests drive it.
#pragma once

#include <functional>
#include <vector>

#include "engine/object.h"
#include "engine/ui/event_data.h"

namespace engine {

class EventSystem;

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
