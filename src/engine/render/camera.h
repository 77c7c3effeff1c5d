// Camera: renders the scene's mesh renderers, particle systems and the frame's queued draws whose layer
// is in its culling mask, into its target texture or (without one) the window. Every enabled camera
// renders once per frame in order of `depth` (lower first; equal depths in creation order); a disabled
// camera renders only when Render() is called. The view looks along the node's +Z with +Y up.
//
// Before culling, every callback in Camera::onPreCull runs with the camera and may change its mask.
// Projection matrices here are left-handed (view space +Z forward) mapping depth to -1..1; the GL
// backend is the only place that knows GL's own convention.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/component.h"
#include "engine/render/render_types.h"
#include "engine/render/texture.h"

namespace engine {

class Camera final : public Component {
 public:
  Camera();
  ~Camera() override;

  float fieldOfView = 60;  // vertical, degrees
  bool orthographic = false;
  float orthographicSize = 5;  // half the view height in world units
  float nearClipPlane = 0.1f;
  float farClipPlane = 1000;
  uint32_t cullingMask = 0xFFFFFFFFu;
  CameraClearFlags clearFlags = CameraClearFlags::SolidColor;
  Color backgroundColor{0.19f, 0.30f, 0.47f, 1};
  float depth = 0;
  Ref<RenderTexture> targetTexture;
  // Fraction of the target drawn into (x, y from the bottom-left, 0..1).
  Rect rect{0, 0, 1, 1};
  // Set by the camera rig on its head camera: enabled cameras that render before this one into the same
  // target are not drawn when this one clears all of it (their picture would be wiped unseen).
  bool replacesEarlierCameras = false;

  template <class F>
  static void Fields(F& f) {
    f.Add(FAB_FIELD(Camera, fieldOfView));
    f.Add(FAB_FIELD(Camera, orthographic));
    f.Add(FAB_FIELD(Camera, orthographicSize));
    f.Add(FAB_FIELD(Camera, nearClipPlane));
    f.Add(FAB_FIELD(Camera, farClipPlane));
    f.Add(FAB_FIELD(Camera, cullingMask));
    f.Add(FAB_FIELD(Camera, clearFlags));
    f.Add(FAB_FIELD(Camera, backgroundColor));
    f.Add(FAB_FIELD(Camera, depth));
    f.Add(FAB_FIELD(Camera, targetTexture));
  }

  // Renders now into the target (the frame's queued draws included), whether enabled or not.
  void Render();

  // Size of what the camera draws into, in pixels (the target texture, else the window or 1920 x 1080).
  Vector2 PixelSize() const;
  float aspect() const;

  // The projection in use: the override when set, else from the fields above.
  Matrix4x4 projectionMatrix() const;
  void SetProjectionOverride(const Matrix4x4& m);
  void ResetProjectionMatrix() { has_projection_override_ = false; }
  // World to view (view space: +Z forward, +Y up, left-handed): the override when set, else from the node.
  Matrix4x4 worldToCameraMatrix() const;
  void SetViewOverride(const Matrix4x4& m);
  void ResetWorldToCameraMatrix() { has_view_override_ = false; }

  // A left-handed off-axis projection from the tangents of the four half angles (VR eye views:
  // left and down are negative).
  static Matrix4x4 PerspectiveFromTangents(float left, float right, float up, float down, float near,
                                           float far);

  // Viewport point: x, y 0..1 from the bottom-left, z the distance along the view axis.
  Vector3 WorldToViewportPoint(const Vector3& world) const;
  Vector3 ViewportToWorldPoint(const Vector3& viewport) const;

  // The first enabled camera on a node tagged "MainCamera", else the first enabled camera; may be null.
  static Camera* main();
  // Every enabled camera, in rendering order.
  static std::vector<Camera*> allCameras();

  // Finished-image steps, run in order after the camera drew: the camera then draws into a temporary
  // texture of its size, and each step draws `source` into `destination` (the next step's source; the
  // last one's is the camera's target, null for the window). A step draws the whole image, whatever
  // `rect` says.
  using ImageStep = std::function<void(RenderTexture* source, RenderTexture* destination)>;
  int AddImageStep(ImageStep step);
  void RemoveImageStep(int id);
  bool hasImageSteps() const { return !image_steps_.empty(); }
  const std::vector<std::pair<int, ImageStep>>& imageSteps() const { return image_steps_; }

  using PreCullCallback = std::function<void(Camera*)>;
  static int AddPreCull(PreCullCallback fn);
  static void RemovePreCull(int id);

  uint64_t creationOrder() const { return creation_order_; }

  void OnEnable() override;
  void OnDisable() override;

 private:
  bool has_projection_override_ = false;
  bool has_view_override_ = false;
  Matrix4x4 projection_override_{1.0f};
  Matrix4x4 view_override_{1.0f};
  uint64_t creation_order_ = 0;
  std::vector<std::pair<int, ImageStep>> image_steps_;
  int next_image_step_ = 0;
};

}  // namespace engine
