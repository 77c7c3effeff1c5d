// Graphic: the base of everything a canvas draws (Image, RawImage, Text). A graphic registers with the
// nearest Canvas above it while it is enabled; the canvas numbers graphics in drawing order (depth) and
// raycasters hit-test them. Geometry is produced in the graphic's local units by PopulateMesh and drawn
// by the canvas renderer with the graphic's colour times the transition tint its Selectable sets.
#pragma once

#include <string>
#include <vector>

#include "engine/component.h"
#include "engine/math.h"
#include "engine/render/render_types.h"

namespace engine {

class Canvas;
class Camera;
class Material;
class Texture;
class RectTransform;

// One vertex of canvas geometry, in the graphic's local units.
struct UIVertex {
  Vector3 position;
  Vector2 uv;
  Color color;
};

// Triangles of one graphic, grouped by the texture they sample (null: plain white).
struct UIMeshBatch {
  Texture* texture = nullptr;
  bool alphaTexture = false;  // a glyph atlas: the texture's alpha is coverage
  std::vector<UIVertex> vertices;
  std::vector<uint32_t> indices;

  void AddQuad(const Vector3& p0, const Vector3& p1, const Vector3& p2, const Vector3& p3, const Vector2& uv0,
               const Vector2& uv1, const Color& c);
  // An axis-aligned quad: rectangle r, uv rectangle (u0, v0)-(u1, v1).
  void AddRect(const Rect& r, const Color& c, Vector2 uvMin = {0, 0}, Vector2 uvMax = {1, 1});
};

class Graphic : public Component {
 public:
  Color color{1, 1, 1, 1};
  bool raycastTarget = true;
  // A culled graphic is neither drawn nor hit.
  bool cull = false;
  // Overrides the canvas's default material for this graphic.
  Material* material = nullptr;

  template <class F>
  static void Fields(F& f) {
    f.Add(FAB_FIELD(Graphic, color)).Add(FAB_FIELD(Graphic, raycastTarget)).Add(FAB_FIELD(Graphic, cull));
  }

  // Multiplies the colour; set by colour transitions.
  Color tint{1, 1, 1, 1};

  Canvas* canvas() const { return canvas_; }
  // Drawing order within the canvas, from 0; −1 while the graphic is not drawn.
  int depth() const { return depth_; }
  RectTransform* rectTransform() const;

  // The graphic's own hit test at a local point already inside its rectangle.
  virtual bool HitTest(Vector2 localPoint) const { return true; }

  // Geometry in the graphic's local units.
  virtual void PopulateMesh(std::vector<UIMeshBatch>& out) {}
  Color DrawColor() const { return color * tint; }

  // Looks for the canvas again (after a move to another parent).
  void RefreshCanvas();

  void OnEnable() override;
  void OnDisable() override;
  void OnDestroy() override;

 private:
  friend class Canvas;
  Canvas* canvas_ = nullptr;
  int depth_ = -1;
};

}  // namespace engine
