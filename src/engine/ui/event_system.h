// EventSystem: the selected object of the UI and the raycast over every canvas's GraphicRaycaster.
#pragma once

#include <vector>

#include "engine/component.h"
#include "engine/ui/event_data.h"
#include "engine/ui/execute_events.h"

namespace engine {

class EventSystem : public Component {
 public:
  // Pixels a pressed pointer moves before a drag begins.
  int pixelDragThreshold = 10;

  template <class F>
  static void Fields(F& f) {
    f.Add(FAB_FIELD(EventSystem, pixelDragThreshold));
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

}  // namespace engine
