// Canvas rendering. Every camera that renders sees each active canvas whose layer is in its culling
// mask: before a camera culls, the canvas's graphics are collected in drawing order into one mesh (in
// canvas units, one sub-mesh per run of graphics sharing a texture and material) drawn by a "Canvas
// Mesh" child the canvas makes for itself. A graphic with a material of its own is drawn with it (its
// shader and queue), the others with the canvas's default for images or text. Canvases draw in the transparent queue, offset by sorting
// layer and order so that a canvas in front is drawn after those behind it.
// RenderToTexture renders one canvas on request through an orthographic camera (its "Ortho Camera"
// child) that frames the canvas rectangle exactly, for dialogs, pictures and the console.
#pragma once

#include <vector>

#include "engine/component.h"
#include "engine/math.h"

namespace engine {

class Canvas;
class Camera;
class Material;
class Mesh;
class RenderTexture;
class Texture;

// The drawer child of a canvas; made and kept up to date by the canvas rendering.
class CanvasDrawer : public Component {
 public:
  Ref<Canvas> owner;
  Ref<Mesh> mesh;
  uint64_t built_frame = ~0ull;
  bool owns_mesh = false;  // false on a copy until it gets a mesh of its own
  // Times the mesh was written: the graphics are collected before each camera, but the mesh (and its
  // upload) changes only when what they produce differs from the last build.
  uint64_t meshBuilds = 0;

  // What the last build wrote (canvas_rendering.cpp).
  struct Run {
    Texture* texture;
    bool text;
    int queue;
    Material* material;  // the graphics' own material, or null for the default
    std::vector<uint32_t> indices;
    bool operator==(const Run&) const = default;
  };
  struct Built {
    std::vector<Vector3> positions;
    std::vector<Color> colors;
    std::vector<Vector2> uvs;
    std::vector<Run> runs;
    bool operator==(const Built&) const = default;
  };
  Built built;
  bool has_built = false;
  // The mesh is this drawer's own asset: it goes with the drawer.
  void OnDestroy() override;
};

namespace CanvasRendering {
// The layer a canvas is moved to while RenderToTexture draws it.
inline constexpr int CAPTURE_LAYER = 30;

// Rebuilds the canvas's mesh now (normally done before each camera that sees it renders).
void Rebuild(Canvas* canvas);
// The canvas's "Ortho Camera" child (made when missing), disabled, framing the canvas rectangle,
// seeing only `layer`, clearing to `background`, drawing into `target`.
Camera* PrepareCamera(Canvas* canvas, RenderTexture* target, const Color& background,
                      int layer = CAPTURE_LAYER);
// Renders the canvas alone into `target`: its tree is on `layer` during the render and goes back after.
void RenderToTexture(Canvas* canvas, RenderTexture* target, const Color& background,
                     int layer = CAPTURE_LAYER);
// The material graphics without one of their own are drawn with (images or text), at the transparent
// queue; a copy of it is the start for a graphic's own.
Material* DefaultMaterial(bool text);
// Makes sure cameras pick canvases up (idempotent; canvases call it when enabled).
void Init();
}  // namespace CanvasRendering

}  // namespace engine
