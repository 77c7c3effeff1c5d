/*
 * Walks from a node up through its parents and combines the active masks found there, as a clip
 * rectangle for drawing or a yes/no for a point.
 */
#include "engine/ui/rect_mask.h"

#include <algorithm>

#include "engine/node.h"
#include "engine/ui/rect_transform.h"

namespace engine {

REGISTER_COMPONENT(RectMask2D);

namespace {
bool Active(const RectMask2D* m) { return m && m->isActiveAndEnabled(); }
}  // namespace

std::optional<Rect> RectMasks::ClipRect(const Node* node, const Node* space) {
  std::optional<Rect> clip;
  for (const Node* n = node; n; n = n->parent()) {
    auto* m = n->GetComponent<RectMask2D>();
    RectTransform* rt = RectOf(n);
    if (!Active(m) || !rt) continue;
    auto corners = rt->GetWorldCorners();
    // Two opposite corners suffice for an unrotated rectangle; min and fabs keep it valid when a
    // negative scale swaps them.
    Vector3 a = space->InverseTransformPoint(corners[0]), b = space->InverseTransformPoint(corners[2]);
    Rect r{std::min(a.x, b.x), std::min(a.y, b.y), std::fabs(b.x - a.x), std::fabs(b.y - a.y)};
    if (!clip) {
      clip = r;
      continue;
    }
    float x0 = std::max(clip->x, r.x), y0 = std::max(clip->y, r.y);
    float x1 = std::min(clip->xMax(), r.xMax()), y1 = std::min(clip->yMax(), r.yMax());
    // Spans 0..50 and 80..100 give x0 = 80, x1 = 50 and width 0: an empty rectangle, distinct from
    // no clip.
    clip = Rect{x0, y0, std::max(0.0f, x1 - x0), std::max(0.0f, y1 - y0)};
  }
  return clip;
}

bool RectMasks::Passes(const Node* node, const Vector3& world) {
  for (const Node* n = node; n; n = n->parent()) {
    auto* m = n->GetComponent<RectMask2D>();
    RectTransform* rt = RectOf(n);
    if (Active(m) && rt && !rt->ContainsWorldPoint(world)) return false;
  }
  return true;
}

}  // namespace engine
