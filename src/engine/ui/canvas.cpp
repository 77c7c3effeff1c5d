/*
 * Links graphics to their canvas and numbers them for drawing. A graphic's canvas_ and the
 * canvas's graphics_ list describe the same link from both ends, and RefreshCanvas, OnDisable and
 * OnDestroy change them together. Depths are only as fresh as the last UpdateDepths, which
 * GraphicsInDrawOrder relies on for both filtering and sorting.
 */
#include "engine/ui/canvas.h"

#include <algorithm>

#include "engine/node.h"
#include "engine/render/mesh_renderer.h"
#include "engine/ui/canvas_rendering.h"
#include "engine/ui/enabled_list_internal.h"
#include "engine/ui/graphic.h"
#include "engine/ui/rect_transform.h"

namespace engine {

REGISTER_COMPONENT(Canvas);

const std::vector<Canvas*>& Canvas::ActiveCanvases() { return EnabledOf<Canvas>(); }

RectTransform* Canvas::rectTransform() const { return RectOf(node()); }

void Canvas::OnEnable() {
  CanvasRendering::Init();
  AddOnce(EnabledOf<Canvas>(), this);
  // Graphics enabled before this canvas (or under a canvas that went away) find it now.
  node()->ForEachInHierarchy(
      [](Node* n) {
        for (auto* g : n->GetComponents<Graphic>())
          if (g->isActiveAndEnabled()) g->RefreshCanvas();
      },
      false);
}

void Canvas::OnDisable() {
  RemoveAll(EnabledOf<Canvas>(), this);
  // The drawer keeps its last mesh: without materials it draws nothing until the canvas is back.
  if (Node* d = node()->Find("Canvas Mesh"))
    if (auto* r = d->GetComponent<MeshRenderer>()) r->materials.clear();
}

void Canvas::OnDestroy() {
  OnDisable();
  // Clears the back pointers so that a graphic outliving the canvas does not later call Unregister
  // on it.
  for (Graphic* g : graphics_) g->canvas_ = nullptr;
  graphics_.clear();
}

void Canvas::Register(Graphic* g) {
  if (std::find(graphics_.begin(), graphics_.end(), g) == graphics_.end()) graphics_.push_back(g);
}

void Canvas::Unregister(Graphic* g) {
  graphics_.erase(std::remove(graphics_.begin(), graphics_.end(), g), graphics_.end());
}

void Canvas::UpdateDepths() {
  // Whatever the walk below skips stays at -1, which keeps it out of GraphicsInDrawOrder.
  for (Graphic* g : graphics_) g->depth_ = -1;
  int depth = 0;
  auto visit = [&](Node* n, auto& self) -> void {
    // Prunes the whole subtree, not just this node.
    if (!n->activeSelf() || n->IsDestroyPending()) return;
    if (n != node() && n->GetComponent<Canvas>()) return;  // a nested canvas numbers its own
    // A culled or disabled graphic takes no number, but its children are still visited.
    for (auto* g : n->GetComponents<Graphic>())
      if (g->canvas_ == this && g->enabled() && !g->cull) g->depth_ = depth++;
    // Parents are numbered before children: a root gets 0, its first child 1, that child's child 2
    // and the second child 3.
    for (int i = 0; i < n->childCount(); ++i) self(n->GetChild(i), self);
  };
  visit(node(), visit);
}

std::vector<Graphic*> Canvas::GraphicsInDrawOrder() {
  std::vector<Graphic*> out;
  for (Graphic* g : graphics_)
    if (g->depth_ >= 0) out.push_back(g);
  std::sort(out.begin(), out.end(), [](Graphic* a, Graphic* b) { return a->depth_ < b->depth_; });
  return out;
}

// --- Graphic registration lives here, beside the registry it fills ---

RectTransform* Graphic::rectTransform() const { return RectOf(node()); }

void Graphic::RefreshCanvas() {
  Canvas* c = node() ? node()->GetComponentInParent<Canvas>() : nullptr;
  if (c == canvas_) {
    if (c) c->Register(this);
    return;
  }
  // Leaves the old canvas before joining the new one, so no two canvases list the same graphic.
  if (canvas_) canvas_->Unregister(this);
  canvas_ = c;
  if (canvas_) canvas_->Register(this);
}

void Graphic::OnEnable() { RefreshCanvas(); }

void Graphic::OnDisable() {
  if (canvas_) canvas_->Unregister(this);
  // Forgetting the canvas makes the next OnEnable look it up and register afresh.
  canvas_ = nullptr;
  depth_ = -1;
}

void Graphic::OnDestroy() { OnDisable(); }

}  // namespace engine
