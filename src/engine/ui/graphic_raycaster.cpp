/*
 * Tests a ray against the graphics of the canvas on the same node and reports hits in the order a
 * pointer should meet them. A pointer position first becomes a ray through the event camera, and a
 * ray from the caller goes straight to the same test. Enabling and disabling maintain one list of
 * raycasters shared by the whole class.
 */
#include "engine/ui/graphic_raycaster.h"

#include <algorithm>

#include "engine/node.h"
#include "engine/render/camera.h"
#include "engine/ui/canvas.h"
#include "engine/ui/enabled_list_internal.h"
#include "engine/ui/graphic.h"
#include "engine/ui/rect_mask.h"
#include "engine/ui/rect_transform.h"

namespace engine {

REGISTER_COMPONENT(GraphicRaycaster);

// --- GraphicRaycaster ---

const std::vector<GraphicRaycaster*>& GraphicRaycaster::Enabled() { return EnabledOf<GraphicRaycaster>(); }
void GraphicRaycaster::OnEnable() { AddOnce(EnabledOf<GraphicRaycaster>(), this); }
void GraphicRaycaster::OnDisable() { RemoveAll(EnabledOf<GraphicRaycaster>(), this); }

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
  // Both the drawn-or-not filter and the final sort read depths, so these must be current before
  // the loop.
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
    // A graphic's front is its -Z side, so one facing the viewer has its forward along the ray:
    // (0,0,1) against (0,0,1) gives 1 and stays, while a half turn gives -1 and is skipped.
    if (ignoreReversedGraphics && Dot(ray.direction, g->node()->forward()) < 0) continue;
    float dist = 0;
    auto local = rt->RayToLocalPoint(ray.origin, ray.direction, &dist);
    if (!local || !rt->ContainsLocalPoint(*local) || !g->HitTest(*local)) continue;
    Vector3 point = ray.origin + ray.direction * dist;
    if (!RectMasks::Passes(g->node(), point)) continue;
    hits.push_back({g, dist, point});
  }
  // Higher depth is drawn later and so lies on top; equal depths keep the canvas's order.
  std::stable_sort(hits.begin(), hits.end(),
                   [](const Hit& a, const Hit& b) { return a.g->depth() > b.g->depth(); });
  for (auto& h : hits) {
    RaycastResult r;
    r.node = h.g->node();
    r.module = this;
    r.distance = h.distance;
    // Taken before the push, so with three earlier results the first hit here gets index 3.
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

}  // namespace engine
