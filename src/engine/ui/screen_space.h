// Between a camera's pixels and the world: the ray through a screen point, a world point's screen point,
// and screen points over rectangles and graphics.
#pragma once

#include <optional>

#include "engine/math.h"

namespace engine {

class Camera;
class Graphic;
class RectTransform;

struct UIRay {
  Vector3 origin;
  Vector3 direction;  // unit length
};
// The ray through a screen point (pixels from the lower left of the camera's target); none without camera.
std::optional<UIRay> ScreenPointToRay(const Camera* camera, Vector2 screenPoint);
// Pixels from the lower left of the camera's target; z is the distance along the view axis.
Vector3 WorldToScreenPoint(const Camera* camera, const Vector3& world);
// The point of `rect`'s plane under a screen point, in the rectangle's local units; false when the
// camera's ray misses the plane or there is no camera.
bool ScreenPointToLocalPointInRectangle(const RectTransform* rect, Vector2 screenPoint, const Camera* camera,
                                        Vector2& local);
// Whether the screen point, seen through the camera, falls inside the rectangle.
bool RectangleContainsScreenPoint(const RectTransform* rect, Vector2 screenPoint, const Camera* camera);
// A graphic's own hit test at a screen point already known to be inside its rectangle.
bool GraphicHitTest(const Graphic* graphic, Vector2 screenPoint, const Camera* camera);

}  // namespace engine
