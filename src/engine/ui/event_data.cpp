/*
 * Orders raycast hits from front to back, picks the frontmost, and looks up the selected object
 * and the cameras behind a pointer's current and press raycasts.
 */
#include "engine/ui/event_data.h"

#include "engine/ui/event_system.h"
#include "engine/ui/graphic_raycaster.h"

namespace engine {

// --- results ---

bool IsBetterRaycastResult(const RaycastResult& a, const RaycastResult& b) {
  if (a.sortingLayer != b.sortingLayer) return a.sortingLayer > b.sortingLayer;
  if (a.sortingOrder != b.sortingOrder) return a.sortingOrder > b.sortingOrder;
  if (a.depth != b.depth) return a.depth > b.depth;
  if (a.distance != b.distance) return a.distance < b.distance;
  return a.index < b.index;
}

bool BestRaycastResult(const std::vector<RaycastResult>& hits, RaycastResult& best) {
  const RaycastResult* found = nullptr;
  for (auto& h : hits) {
    if (!h.node) continue;
    // Replaced only by a strictly better hit, so a full tie goes to the earlier one. The pointer
    // refers into hits; best is written once, at the end, and stays untouched when no hit has a
    // node.
    if (!found || IsBetterRaycastResult(h, *found)) found = &h;
  }
  if (found) best = *found;
  return found != nullptr;
}

Node* BaseEventData::selectedObject() const { return eventSystem ? eventSystem->currentSelected() : nullptr; }

Camera* PointerEventData::enterEventCamera() const {
  return pointerCurrentRaycast.module ? pointerCurrentRaycast.module->eventCamera() : nullptr;
}
Camera* PointerEventData::pressEventCamera() const {
  return pointerPressRaycast.module ? pointerPressRaycast.module->eventCamera() : nullptr;
}

}  // namespace engine
