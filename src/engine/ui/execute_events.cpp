/*
 * Finds the components of a node that implement an event's handler interface and calls them. One
 * switch ties each event type to its interface method, and a run flag lets the same path either
 * ask whether a component handles the event or make the call. Sending up the hierarchy stops at
 * the first node that can handle the event and delivers it only there.
 */
#include "engine/ui/execute_events.h"

#include <exception>

#include "engine/log.h"
#include "engine/node.h"

namespace engine {

namespace {

// H is deduced from the member pointer, and the dynamic_cast asks whether the component's class
// also derives from that interface. The static_cast relies on Execute having checked that data is
// a PointerEventData; with run false, data is not touched.
template <class H>
bool Call(Component* c, BaseEventData& data, void (H::*fn)(PointerEventData&), bool run) {
  auto* h = dynamic_cast<H*>(c);
  if (!h) return false;
  if (run) (h->*fn)(static_cast<PointerEventData&>(data));
  return true;
}
// Overload resolution picks this one for handlers that take the base record, such as OnSubmit.
template <class H>
bool Call(Component* c, BaseEventData& data, void (H::*fn)(BaseEventData&), bool run) {
  auto* h = dynamic_cast<H*>(c);
  if (!h) return false;
  if (run) (h->*fn)(data);
  return true;
}

bool IsPointerEvent(UIEventType t) {
  return t != UIEventType::Select && t != UIEventType::Deselect && t != UIEventType::Submit;
}

// Whether c handles the event; runs the handler when `run` is set.
bool Dispatch(Component* c, BaseEventData& data, UIEventType type, bool run) {
  switch (type) {
    case UIEventType::PointerEnter:
      return Call(c, data, &IPointerEnterHandler::OnPointerEnter, run);
    case UIEventType::PointerExit:
      return Call(c, data, &IPointerExitHandler::OnPointerExit, run);
    case UIEventType::PointerDown:
      return Call(c, data, &IPointerDownHandler::OnPointerDown, run);
    case UIEventType::PointerUp:
      return Call(c, data, &IPointerUpHandler::OnPointerUp, run);
    case UIEventType::PointerClick:
      return Call(c, data, &IPointerClickHandler::OnPointerClick, run);
    case UIEventType::InitializePotentialDrag:
      return Call(c, data, &IInitializePotentialDragHandler::OnInitializePotentialDrag, run);
    case UIEventType::BeginDrag:
      return Call(c, data, &IBeginDragHandler::OnBeginDrag, run);
    case UIEventType::Drag:
      return Call(c, data, &IDragHandler::OnDrag, run);
    case UIEventType::EndDrag:
      return Call(c, data, &IEndDragHandler::OnEndDrag, run);
    case UIEventType::Drop:
      return Call(c, data, &IDropHandler::OnDrop, run);
    case UIEventType::Scroll:
      return Call(c, data, &IScrollHandler::OnScroll, run);
    case UIEventType::Select:
      return Call(c, data, &ISelectHandler::OnSelect, run);
    case UIEventType::Deselect:
      return Call(c, data, &IDeselectHandler::OnDeselect, run);
    case UIEventType::Submit:
      return Call(c, data, &ISubmitHandler::OnSubmit, run);
  }
  return false;
}

}  // namespace

bool ExecuteEvents::CanHandle(const Node* node, UIEventType type) {
  if (!node) return false;
  // A plain base record will do even for pointer events, because Dispatch with run false does not
  // read it.
  BaseEventData dummy;
  for (auto& c : node->components())
    if (!c->IsDestroyPending() && c->isActiveAndEnabled() && Dispatch(c.get(), dummy, type, false))
      return true;
  return false;
}

bool ExecuteEvents::Execute(Node* node, BaseEventData& data, UIEventType type) {
  if (!node) return false;
  // Guards the static_cast in Call: a Drag sent with a plain BaseEventData returns false before
  // any handler is looked up.
  if (IsPointerEvent(type) && !dynamic_cast<PointerEventData*>(&data)) return false;
  // Handlers may add or remove components: collect first.
  std::vector<Ref<Component>> handlers;
  for (auto& c : node->components())
    if (!c->IsDestroyPending() && c->isActiveAndEnabled() && Dispatch(c.get(), data, type, false))
      handlers.emplace_back(c.get());
  for (auto& h : handlers) {
    Component* c = h.get();
    // Checked again because a handler earlier in this loop may have destroyed or disabled this
    // component.
    if (!c || c->IsDestroyPending() || !c->isActiveAndEnabled()) continue;
    try {
      Dispatch(c, data, type, true);
    } catch (const std::exception& e) {
      Log::Exception(e, "UI event handler on '" + node->name + "'");
    }
  }
  // Counts the handlers collected, so one that threw or was skipped above still makes this true.
  return !handlers.empty();
}

Node* ExecuteEvents::GetEventHandler(Node* node, UIEventType type) {
  for (Node* n = node; n; n = n->parent())
    if (CanHandle(n, type)) return n;
  return nullptr;
}

Node* ExecuteEvents::ExecuteHierarchy(Node* node, BaseEventData& data, UIEventType type) {
  Node* target = GetEventHandler(node, type);
  if (!target) return nullptr;
  // A handler may destroy the target, so the result is read back through a Ref after the call.
  Ref<Node> keep(target);
  Execute(target, data, type);
  return keep.get();
}

}  // namespace engine
