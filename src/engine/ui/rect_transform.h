// RectTransform: the rectangle of a canvas element, kept as a component on its node. Anchors (fractions
// of the parent's rectangle), pivot, anchored position and size delta give the rectangle in the node's
// local canvas units and place the node: the node's local x, y are the pivot's position in the parent
// rectangle (its z is left alone). A node without a parent rectangle (a canvas root) is sized by its size
// delta alone. Setters re-place the node and its descendants at once.
#pragma once

#include <array>
#include <optional>

#include "engine/component.h"
#include "engine/math.h"
#include "engine/render/render_types.h"

namespace engine {

class RectTransform : public Component {
 public:
  Vector2 anchorMin{0.5f, 0.5f};
  Vector2 anchorMax{0.5f, 0.5f};
  Vector2 pivot{0.5f, 0.5f};
  Vector2 anchoredPosition{0, 0};
  Vector2 sizeDelta{100, 100};

  template <class F>
  static void Fields(F& f) {
    f.Add(FAB_FIELD(RectTransform, anchorMin))
        .Add(FAB_FIELD(RectTransform, anchorMax))
        .Add(FAB_FIELD(RectTransform, pivot))
        .Add(FAB_FIELD(RectTransform, anchoredPosition))
        .Add(FAB_FIELD(RectTransform, sizeDelta));
  }

  void SetAnchorMin(Vector2 v);
  void SetAnchorMax(Vector2 v);
  void SetAnchors(Vector2 min, Vector2 max);
  void SetPivot(Vector2 v);
  void SetAnchoredPosition(Vector2 v);
  void SetSizeDelta(Vector2 v);
  // Sets the size along one axis (0 = x, 1 = y) whatever the anchors are.
  void SetSizeWithCurrentAnchors(int axis, float size);
  // Lower-left and upper-right corners relative to the lower-left and upper-right anchors.
  Vector2 offsetMin() const { return anchoredPosition - sizeDelta * pivot; }
  Vector2 offsetMax() const { return anchoredPosition + sizeDelta * (Vector2(1, 1) - pivot); }
  void SetOffsetMin(Vector2 v);
  void SetOffsetMax(Vector2 v);
  // Stretches over the whole parent rectangle with the given insets (left, bottom) and (right, top).
  void Stretch(Vector2 offsetMin = {0, 0}, Vector2 offsetMax = {0, 0});

  // The rectangle in this node's local units, relative to the pivot.
  Rect rect() const;
  Vector2 size() const;
  // The parent's rectangle record, or null for a root element.
  RectTransform* parentRect() const;

  // Corners in world space: lower left, upper left, upper right, lower right.
  std::array<Vector3, 4> GetWorldCorners() const;
  std::array<Vector3, 4> GetLocalCorners() const;

  // Whether the local point (x, y of the node's frame) lies in the rectangle (edges included).
  bool ContainsLocalPoint(Vector2 local) const;
  // The world point projected along the node's forward axis onto its plane, tested against the rectangle.
  bool ContainsWorldPoint(const Vector3& world) const;
  // Where a world ray meets the rectangle's plane: the local point and the distance along the ray; none
  // when the ray is parallel to the plane or the plane is behind the origin.
  std::optional<Vector2> RayToLocalPoint(const Vector3& origin, const Vector3& direction,
                                         float* distance = nullptr) const;

  // Places this node from its rectangle data, then every descendant element.
  void ApplyLayout();

  void Awake() override { ApplyLayout(); }

 private:
  void ApplySelf();
};

// The rectangle of a node: its RectTransform, or null.
RectTransform* RectOf(const Node* node);

}  // namespace engine
