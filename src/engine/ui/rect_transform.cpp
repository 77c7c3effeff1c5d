/*
 * Derives rectangles from anchors, pivot and size delta, and writes the resulting positions to the
 * nodes. Sizes are computed on demand up the parent chain, while positions are stored, so a direct
 * write to a field moves nothing until ApplyLayout runs. The setters change the fields first and
 * then call it.
 */
#include "engine/ui/rect_transform.h"

#include "engine/node.h"

namespace engine {

REGISTER_COMPONENT(RectTransform);

RectTransform* RectOf(const Node* node) { return node ? node->GetComponent<RectTransform>() : nullptr; }

RectTransform* RectTransform::parentRect() const { return node() ? RectOf(node()->parent()) : nullptr; }

Vector2 RectTransform::size() const {
  RectTransform* p = parentRect();
  if (!p) return sizeDelta;
  Vector2 ps = p->size();
  return (anchorMax - anchorMin) * ps + sizeDelta;
}

Rect RectTransform::rect() const {
  Vector2 s = size();
  return Rect{-pivot.x * s.x, -pivot.y * s.y, s.x, s.y};
}

// The position is the pivot's place between the anchors plus anchoredPosition. In a parent
// spanning x -100..100, anchors 0 and 0.5 with pivot 0.5 and offset 10 give -100 + 50 + 10 = -40.
void RectTransform::ApplySelf() {
  Node* n = node();
  RectTransform* p = parentRect();
  if (!n || !p) return;
  Rect pr = p->rect();
  Vector2 pmin(pr.x, pr.y), psize(pr.width, pr.height);
  Vector2 amin = pmin + anchorMin * psize;
  Vector2 amax = pmin + anchorMax * psize;
  Vector2 at = amin + (amax - amin) * pivot + anchoredPosition;
  Vector3 lp = n->localPosition();
  if (lp.x != at.x || lp.y != at.y) n->SetLocalPosition(Vector3(at.x, at.y, lp.z));
}

void RectTransform::ApplyLayout() {
  if (!node()) return;
  // Visiting order does not matter: ApplySelf reads parent sizes from the rectangle fields, not
  // from node positions.
  node()->ForEachInHierarchy([](Node* n) {
    if (auto* rt = RectOf(n)) rt->ApplySelf();
  });
}

void RectTransform::SetAnchorMin(Vector2 v) {
  anchorMin = v;
  ApplyLayout();
}
void RectTransform::SetAnchorMax(Vector2 v) {
  anchorMax = v;
  ApplyLayout();
}
void RectTransform::SetAnchors(Vector2 min, Vector2 max) {
  anchorMin = min;
  anchorMax = max;
  ApplyLayout();
}
void RectTransform::SetPivot(Vector2 v) {
  pivot = v;
  ApplyLayout();
}
void RectTransform::SetAnchoredPosition(Vector2 v) {
  anchoredPosition = v;
  ApplyLayout();
}
void RectTransform::SetSizeDelta(Vector2 v) {
  sizeDelta = v;
  ApplyLayout();
}

void RectTransform::SetSizeWithCurrentAnchors(int axis, float s) {
  RectTransform* p = parentRect();
  float parent = p ? p->size()[axis] : 0.0f;
  // Removes the part the anchors supply: anchors 0..1 in a parent of 300 with a wanted size of 100
  // give a delta of -200.
  sizeDelta[axis] = s - (anchorMax[axis] - anchorMin[axis]) * parent;
  ApplyLayout();
}

void RectTransform::SetOffsetMin(Vector2 v) {
  Vector2 d = v - offsetMin();
  sizeDelta -= d;
  // Splitting the shift by the pivot keeps the opposite corner still. With pivot 0.5, width 100
  // and position 0, moving the left offset from -50 to -30 gives width 80 and position 10, so the
  // right offset stays 50.
  anchoredPosition += d * (Vector2(1, 1) - pivot);
  ApplyLayout();
}

void RectTransform::SetOffsetMax(Vector2 v) {
  Vector2 d = v - offsetMax();
  sizeDelta += d;
  // The mirror case: the pivot's share of the growth moves the position, and offsetMin stays
  // fixed.
  anchoredPosition += d * pivot;
  ApplyLayout();
}

void RectTransform::Stretch(Vector2 offsetMin, Vector2 offsetMax) {
  anchorMin = {0, 0};
  anchorMax = {1, 1};
  // Offsets are measured from the anchors, so the pivot sits between the inset edges.
  sizeDelta = offsetMax - offsetMin;
  // Offsets (10, 10) and (-10, -10) give a size delta of (-20, -20), so a 200x100 parent yields
  // 180x80.
  anchoredPosition = offsetMin + (offsetMax - offsetMin) * pivot;
  ApplyLayout();
}

std::array<Vector3, 4> RectTransform::GetLocalCorners() const {
  Rect r = rect();
  return {Vector3(r.x, r.y, 0), Vector3(r.x, r.yMax(), 0), Vector3(r.xMax(), r.yMax(), 0),
          Vector3(r.xMax(), r.y, 0)};
}

std::array<Vector3, 4> RectTransform::GetWorldCorners() const {
  auto c = GetLocalCorners();
  for (auto& p : c) p = node()->TransformPoint(p);
  return c;
}

bool RectTransform::ContainsLocalPoint(Vector2 local) const {
  Rect r = rect();
  return local.x >= r.x && local.x <= r.xMax() && local.y >= r.y && local.y <= r.yMax();
}

bool RectTransform::ContainsWorldPoint(const Vector3& world) const {
  Vector3 l = node()->InverseTransformPoint(world);
  return ContainsLocalPoint(Vector2(l.x, l.y));
}

std::optional<Vector2> RectTransform::RayToLocalPoint(const Vector3& origin, const Vector3& direction,
                                                      float* distance) const {
  Vector3 normal = node()->forward();
  Vector3 plane_point = node()->position();
  float denom = Dot(direction, normal);
  // A ray almost parallel to the plane would divide by nearly zero.
  if (std::fabs(denom) < 1e-9f) return std::nullopt;
  float t = Dot(plane_point - origin, normal) / denom;
  if (t < 0) return std::nullopt;
  Vector3 hit = origin + direction * t;
  // t counts multiples of direction, which need not be unit length, so it is scaled to a world
  // distance.
  if (distance) *distance = t * Magnitude(direction);
  Vector3 l = node()->InverseTransformPoint(hit);
  return Vector2(l.x, l.y);
}

}  // namespace engine
