/*
 * Converts between screen pixels and world space through a camera's viewport, and builds the
 * rectangle and graphic tests on that. A screen point becomes a ray, the ray meets the rectangle's
 * plane, and the local point found there is tested.
 */
#include "engine/ui/screen_space.h"

#include "engine/render/camera.h"
#include "engine/ui/graphic.h"
#include "engine/ui/rect_transform.h"

namespace engine {

namespace {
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
  // For a camera on the right half of a 1600-pixel-wide target, pixel x 1200 becomes (1200 - 800)
  // / 800 = 0.5.
  float vx = (screenPoint.x - pr.x) / pr.width, vy = (screenPoint.y - pr.y) / pr.height;
  Vector3 a = camera->ViewportToWorldPoint(Vector3(vx, vy, camera->nearClipPlane));
  // Joining the near and far points gives the right direction for perspective and orthographic
  // views alike.
  Vector3 b = camera->ViewportToWorldPoint(Vector3(vx, vy, camera->farClipPlane));
  Vector3 d = Normalize(b - a);
  if (d == ZERO3) return std::nullopt;
  return UIRay{a, d};
}

// Needs a non-null camera, unlike ScreenPointToRay, which checks for one.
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
  // local is written only on success; after false it keeps the caller's value.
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
  // Only the plane was hit so far; the rectangle's bounds are not checked here.
  return graphic->HitTest(local);
}

}  // namespace engine
