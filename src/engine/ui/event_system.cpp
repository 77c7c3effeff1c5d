#include "engine/ui/event_system.h"

#include <algorithm>

#include "engine/engine.h"
#include "engine/node.h"
#include "engine/render/camera.h"
#include "engine/time.h"
#include "engine/ui/canvas.h"
#include "engine/ui/graphic.h"
#include "engine/ui/rect_mask.h"
#include "engine/ui/rect_transform.h"

namespace engine {

REGISTER_COMPONENT(GraphicRaycaster);
REGISTER_COMPONENT(EventSystem);

namespace {
std::vector<GraphicRaycaster*>& Raycasters() {
  static std::vector<GraphicRaycaster*> list;
  return list;
}
std::vector<EventSystem*>& Systems() {
  static std::vector<EventSystem*> list;
  return list;
}
const bool reset_hook = [] {
  Engine::hooks().reset.Add([] {
    Raycasters().clear();
    Systems().clear();
  });
  return true;
}();

template <class T>
void AddOnce(std::vector<T*>& v, T* x) {
  if (std::find(v.begin(), v.end(), x) == v.end()) v.push_back(x);
}
template <class T>
void RemoveAll(std::vector<T*>& v, T* x) {
  v.erase(std::remove(v.begin(), v.end(), x), v.end());
}

// Pixel rectangle a camera draws into.
Rect PixelRect(const Camera* cam) {
  Vector2 ps = cam->PixelSize();
  return Rect{cam->rect.x * ps.x, cam->rect.y * ps.y, cam->rect.width * ps.x, cam->rect.height * ps.y};
}
}  // namespace

std::optional<UIRay> ScreenPointToRay(const Camera* camera, Vector2 screenPoint) {
  if (!camera) return std::nullopt;
  Rect pr = PixelRect(camera);
  if (pr.width <= 0 || pr.height <= 0) return std::nullopt;
  float vx = (screenPoint.x - pr.x) / pr.width, vy = (screenPoint.y - pr.y) / pr.height;
  Vector3 a = camera->ViewportToWorldPoint(Vector3(vx, vy, camera->nearClipPlane));
  Vector3 b = camera->ViewportToWorldPoint(Vector3(vx, vy, camera->farClipPlane));
  Vector3 d = Normalize(b - a);
  if (d == ZERO3) return std::nullopt;
  return UIRay{a, d};
}

Vector3 WorldToScreenPoint(const Camera* camera, const Vector3& world) {
  Vector3 v = camera->WorldToViewportPoint(world);
  Rect pr = PixelRect(camera);
  return Vector3(pr.x + v.x * pr.width, pr.y + v.y * pr.height, v.z);
}

bool ScreenPointToLocalPointInRectangle(const RectTransform* rect, Vector2 screenPoint, const Camera* camera,
                                        Vector2& local) {
  if (!rect) return false;
  auto ray = ScreenPointToRay(camera, screenPoint);
  if (!ray) return false;
  auto p = rect->RayToLocalPoint(ray->origin, ray->direction);
  if (!p) return false;
  local = *p;
  return true;
}

bool RectangleContainsScreenPoint(const RectTransform* rect, Vector2 screenPoint, const Camera* camera) {
  Vector2 local;
  return ScreenPointToLocalPointInRectangle(rect, screenPoint, camera, local) &&
         rect->ContainsLocalPoint(local);
}

bool GraphicHitTest(const Graphic* graphic, Vector2 screenPoint, const Camera* camera) {
  Vector2 local;
  if (!graphic || !ScreenPointToLocalPointInRectangle(graphic->rectTransform(), screenPoint, camera, local))
    return false;
  return graphic->HitTest(local);
}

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
    if (!found || IsBetterRaycastResult(h, *found)) found = &h;
  }
  if (found) best = *found;
  return found != nullptr;
}

Node* BaseEventData::selectedObject() const {
  return eventSystem ? eventSystem->currentSelected() : nullptr;
}

Camera* PointerEventData::enterEventCamera() const {
  return pointerCurrentRaycast.module ? pointerCurrentRaycast.module->eventCamera() : nullptr;
}
Camera* PointerEventData::pressEventCamera() const {
  return pointerPressRaycast.module ? pointerPressRaycast.module->eventCamera() : nullptr;
}

// --- GraphicRaycaster ---

const std::vector<GraphicRaycaster*>& GraphicRaycaster::Enabled() { return Raycasters(); }
void GraphicRaycaster::OnEnable() { AddOnce(Raycasters(), this); }
void GraphicRaycaster::OnDisable() { RemoveAll(Raycasters(), this); }

Canvas* GraphicRaycaster::canvas() const { return GetComponent<Canvas>(); }

Camera* GraphicRaycaster::eventCamera() const {
  Canvas* c = canvas();
  if (c && c->worldCamera) return c->worldCamera.get();
  return Camera::main();
}

void GraphicRaycaster::Raycast(const PointerEventData& data, std::vector<RaycastResult>& results) {
  auto ray = ScreenPointToRay(eventCamera(), data.position);
  if (ray) RaycastRay(*ray, data.position, results);
}

void GraphicRaycaster::RaycastRay(const UIRay& ray, Vector2 screenPosition,
                                  std::vector<RaycastResult>& results) {
  Canvas* c = canvas();
  if (!c) return;
  c->UpdateDepths();
  struct Hit {
    Graphic* g;
    float distance;
    Vector3 point;
  };
  std::vector<Hit> hits;
  for (Graphic* g : c->graphics()) {
    if (g->cull || g->depth() < 0 || !g->raycastTarget) continue;
    RectTransform* rt = g->rectTransform();
    if (!rt) continue;
    if (ignoreReversedGraphics && Dot(ray.direction, g->node()->forward()) < 0) continue;
    float dist = 0;
    auto local = rt->RayToLocalPoint(ray.origin, ray.direction, &dist);
    if (!local || !rt->ContainsLocalPoint(*local) || !g->HitTest(*local)) continue;
    Vector3 point = ray.origin + ray.direction * dist;
    if (!RectMasks::Passes(g->node(), point)) continue;
    hits.push_back({g, dist, point});
  }
  std::stable_sort(hits.begin(), hits.end(),
                   [](const Hit& a, const Hit& b) { return a.g->depth() > b.g->depth(); });
  for (auto& h : hits) {
    RaycastResult r;
    r.node = h.g->node();
    r.module = this;
    r.distance = h.distance;
    r.index = static_cast<int>(results.size());
    r.depth = h.g->depth();
    r.sortingLayer = c->sortingLayer;
    r.sortingOrder = c->sortingOrder;
    r.worldPosition = h.point;
    r.worldNormal = -h.g->node()->forward();
    r.screenPosition = screenPosition;
    results.push_back(r);
  }
}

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
  auto raycasters = Raycasters();  // a handler may enable or disable canvases
  for (GraphicRaycaster* r : raycasters)
    if (r->isActiveAndEnabled()) r->Raycast(data, results);
  std::stable_sort(results.begin(), results.end(), IsBetterRaycastResult);
}

// --- hovering ---

void UpdateHoveringTarget(PointerEventData& data, Node* target, Node* limit) {
  if (target == data.pointerEnter.get()) return;
  auto& hovered = data.hovered;
  while (!hovered.empty()) {
    Node* last = hovered.back().get();
    if (!last) {
      hovered.pop_back();
      continue;
    }
    if (target && target->IsChildOf(last)) break;
    hovered.pop_back();
    ExecuteEvents::Execute(last, data, UIEventType::PointerExit);
  }
  data.pointerEnter = target;
  if (!target) return;
  Node* stop = hovered.empty() ? limit : hovered.back().get();
  std::vector<Node*> chain;
  for (Node* n = target; n && n != stop; n = n->parent()) chain.push_back(n);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    ExecuteEvents::Execute(*it, data, UIEventType::PointerEnter);
    hovered.emplace_back(*it);
  }
}

// --- PointerDriver ---

PointerDriver::PointerDriver(EventSystem* system, RaycastFn raycast)
    : system_(system), raycast_(std::move(raycast)), data_(system) {}

void PointerDriver::Process(Vector2 screenPosition, bool pressed, Vector2 scroll) {
  EventSystem* sys = system_ ? system_.get() : EventSystem::current();
  data_.eventSystem = sys;
  data_.delta = screenPosition - data_.position;
  data_.position = screenPosition;
  data_.scrollDelta = scroll;

  std::vector<RaycastResult> hits;
  if (raycast_) {
    raycast_(data_, hits);
  } else if (sys) {
    sys->RaycastAll(data_, hits);
  }
  RaycastResult best;
  if (!BestRaycastResult(hits, best)) best = RaycastResult{};
  data_.pointerCurrentRaycast = best;
  Node* hit = best.node.get();

  if (pressed && !pressed_) HandlePress(hit);
  if (pressed_ || pressed) HandleDrag();
  if (!pressed && pressed_) HandleRelease(hit);
  pressed_ = pressed;

  // While dragging, hovering follows the pointer only once the drag is over.
  if (!pressed_ || !data_.dragging) UpdateHover(hit);

  if (scroll != Vector2(0, 0) && hit) ExecuteEvents::ExecuteHierarchy(hit, data_, UIEventType::Scroll);
}

void PointerDriver::UpdateHover(Node* target) { UpdateHoveringTarget(data_, target, nullptr); }

void PointerDriver::HandlePress(Node* hit) {
  data_.eligibleForClick = true;
  data_.delta = Vector2(0, 0);
  data_.dragging = false;
  data_.useDragThreshold = true;
  data_.pressPosition = data_.position;
  data_.pointerPressRaycast = data_.pointerCurrentRaycast;
  UpdateHover(hit);

  // Selection moves to the pressed object's selectable handler, or clears.
  EventSystem* sys = data_.eventSystem;
  if (sys && hit) {
    Node* sel = ExecuteEvents::GetEventHandler(hit, UIEventType::Select);
    if (sel != sys->currentSelected()) sys->SetSelected(sel, data_);
  } else if (sys && !hit) {
    sys->SetSelected(nullptr, data_);
  }

  Node* press = ExecuteEvents::ExecuteHierarchy(hit, data_, UIEventType::PointerDown);
  if (!press) press = ExecuteEvents::GetEventHandler(hit, UIEventType::PointerClick);
  double now = Time::unscaledTime;
  if (press && press == data_.lastPress.get() && now - data_.clickTime < 0.3) {
    ++data_.clickCount;
  } else {
    data_.clickCount = 1;
  }
  data_.clickTime = now;
  data_.pointerPress = press;
  data_.rawPointerPress = hit;
  data_.pointerDrag = ExecuteEvents::GetEventHandler(hit, UIEventType::Drag);
  if (data_.pointerDrag)
    ExecuteEvents::Execute(data_.pointerDrag.get(), data_, UIEventType::InitializePotentialDrag);
}

void PointerDriver::HandleDrag() {
  Node* drag = data_.pointerDrag.get();
  if (!drag) return;
  if (!data_.dragging) {
    float threshold = data_.eventSystem ? static_cast<float>(data_.eventSystem->pixelDragThreshold) : 10.0f;
    if (data_.useDragThreshold && SqrMagnitude(data_.position - data_.pressPosition) < threshold * threshold)
      return;
    ExecuteEvents::Execute(drag, data_, UIEventType::BeginDrag);
    data_.dragging = true;
  }
  if (data_.delta != Vector2(0, 0)) {
    // A drag moves off the pressed object: it no longer counts as a click.
    if (data_.pointerPress.get() != drag) {
      if (data_.pointerPress) ExecuteEvents::Execute(data_.pointerPress.get(), data_, UIEventType::PointerUp);
      data_.eligibleForClick = false;
      data_.pointerPress = nullptr;
      data_.rawPointerPress = nullptr;
    }
    ExecuteEvents::Execute(drag, data_, UIEventType::Drag);
  }
}

void PointerDriver::HandleRelease(Node* hit) {
  Node* press = data_.pointerPress.get();
  if (press) ExecuteEvents::Execute(press, data_, UIEventType::PointerUp);
  Node* clickHandler = ExecuteEvents::GetEventHandler(hit, UIEventType::PointerClick);
  if (press && press == clickHandler && data_.eligibleForClick) {
    ExecuteEvents::Execute(press, data_, UIEventType::PointerClick);
  } else if (hit && data_.dragging) {
    ExecuteEvents::ExecuteHierarchy(hit, data_, UIEventType::Drop);
  }
  if (data_.pointerDrag && data_.dragging)
    ExecuteEvents::Execute(data_.pointerDrag.get(), data_, UIEventType::EndDrag);
  data_.eligibleForClick = false;
  data_.lastPress = press;
  data_.pointerPress = nullptr;
  data_.rawPointerPress = nullptr;
  data_.dragging = false;
  data_.pointerDrag = nullptr;
}

void PointerDriver::Release() {
  if (pressed_) HandleRelease(nullptr);
  pressed_ = false;
  UpdateHover(nullptr);
}

}  // namespace engine
