/*
 * Keeps the current event system, its selected node and the sorted hits of the enabled raycasters.
 * Enabling puts an instance at the back of a shared list and disabling or destroying takes it out,
 * so the one enabled before it becomes current again.
 */
#include "engine/ui/event_system.h"

#include <algorithm>

#include "engine/ui/enabled_list_internal.h"
#include "engine/ui/graphic_raycaster.h"

namespace engine {

REGISTER_COMPONENT(EventSystem);

// --- EventSystem ---

EventSystem* EventSystem::current() {
  auto& systems = EnabledOf<EventSystem>();
  return systems.empty() ? nullptr : systems.back();
}
void EventSystem::OnEnable() { AddOnce(EnabledOf<EventSystem>(), this); }
void EventSystem::OnDisable() { RemoveAll(EnabledOf<EventSystem>(), this); }
void EventSystem::OnDestroy() { RemoveAll(EnabledOf<EventSystem>(), this); }

void EventSystem::SetSelected(Node* node) {
  BaseEventData data(this);
  SetSelected(node, data);
}

void EventSystem::SetSelected(Node* node, BaseEventData& data) {
  // A select handler that selects something else would recurse without end.
  if (selecting_) return;
  if (node == selected_.get()) return;
  selecting_ = true;
  Node* old = selected_.get();
  if (old) ExecuteEvents::Execute(old, data, UIEventType::Deselect);
  // Stored between the two events: deselect handlers still see the old node as selected, select
  // handlers see the new one.
  selected_ = node;
  if (node) ExecuteEvents::Execute(node, data, UIEventType::Select);
  selecting_ = false;
}

void EventSystem::RaycastAll(const PointerEventData& data, std::vector<RaycastResult>& results) {
  results.clear();
  auto raycasters = GraphicRaycaster::Enabled();  // a handler may enable or disable canvases
  for (GraphicRaycaster* r : raycasters)
    if (r->isActiveAndEnabled()) r->Raycast(data, results);
  // Stable, so hits that tie on every criterion keep the order the raycasters gave.
  std::stable_sort(results.begin(), results.end(), IsBetterRaycastResult);
}

}  // namespace engine
