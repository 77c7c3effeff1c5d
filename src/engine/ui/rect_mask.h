// RectMask2D: clips the graphics below it to its rectangle, in drawing and in hit tests (console
// viewports, lists that scroll). Clipping is exact for graphics whose rectangles are not rotated
// against the canvas; a rotated quad is kept or dropped whole by its centre.
#pragma once

#include <optional>

#include "engine/component.h"
#include "engine/render/render_types.h"

namespace engine {

class Node;

class RectMask2D : public Component {};

namespace RectMasks {
// The intersection of the enabled masks above `node` (the node itself included), in the local units of
// `space`; none when no mask applies. An empty rectangle means nothing is visible.
std::optional<Rect> ClipRect(const Node* node, const Node* space);
// Whether a world point passes every enabled mask above `node`.
bool Passes(const Node* node, const Vector3& world);
}  // namespace RectMasks

}  // namespace engine
