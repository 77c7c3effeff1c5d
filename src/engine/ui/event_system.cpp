#include "engine/ui/event_system.h"

#include <algorithm>

#include "engine/engine.h"
#include "engine/ui/enabled_list_internal.h"
#include "engine/ui/graphic_raycaster.h"

namespace engine {

REGISTER_COMPONENT(EventSystem);

namespace {
std::vector<EventSystem*>& Systems() {
  static std::vector<EventSystem*> list;
  return list;
}
const bool reset_hook = [] {
  Engine::hooks().reset.Add([] { Systems().clear(); });
  return true;
}();
}  // namespace

// --- EventSystem ---

EventSystem* EventSystem::current() { return Systems().empty() ? nullptr : Systems().back(); }
void EventSystem::OnEnable() { AddOnce(Systems(), this); }
void EventSystem::OnDisable() { RemoveAll(Systems(), this); }
void EventSystem::OnDestroy() { RemoveAll(Systems(), this); }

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
  selected_ = node;
  if (node) ExecuteEvents::Execute(node, data, UIEventType::Select);
  selecting_ = false;
}

void EventSystem::RaycastAll(const PointerEventData& data, std::vector<RaycastResult>& results) {
  results.clear();
  auto raycasters = GraphicRaycaster::Enabled();  // a handler may enable or disable canvases
  for (GraphicRaycaster* r : raycasters)
    if (r->isActiveAndEnabled()) r->Raycast(data, results);
  std::stable_sort(results.begin(), results.end(), IsBetterRaycastResult);
}

}  // namespace engine
