// Small value types shared by the render layer: 8-bit colours, rectangles, bounds, and the enums of
// materials, textures and cameras. No backend types appear here.
#pragma once

#include <cstdint>

#include "engine/math.h"

namespace engine {

// An 8-bit RGBA colour (vertex colours, texture pixels, read-back).
struct Color32 {
  uint8_t r = 0, g = 0, b = 0, a = 255;
  constexpr Color32() = default;
  constexpr Color32(uint8_t r_, uint8_t g_, uint8_t b_, uint8_t a_ = 255) : r(r_), g(g_), b(b_), a(a_) {}
  static Color32 FromColor(const Color& c) {
    auto q = [](float v) { return static_cast<uint8_t>(std::lround(Clamp01(v) * 255.0f)); };
    return Color32(q(c.x), q(c.y), q(c.z), q(c.w));
  }
  Color ToColor() const { return Color(r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f); }
  bool operator==(const Color32&) const = default;
};
static_assert(sizeof(Color32) == 4);

// A rectangle: x, y is its minimum corner.
struct Rect {
  float x = 0, y = 0, width = 0, height = 0;
  float xMax() const { return x + width; }
  float yMax() const { return y + height; }
  bool operator==(const Rect&) const = default;
};

struct RectInt {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const RectInt&) const = default;
};

// Axis-aligned box by centre and half size.
struct Bounds {
  Vector3 center{0, 0, 0};
  Vector3 extents{0, 0, 0};
  Vector3 min() const { return center - extents; }
  Vector3 max() const { return center + extents; }
  Vector3 size() const { return extents * 2.0f; }
  static Bounds FromMinMax(const Vector3& mn, const Vector3& mx) {
    return {(mn + mx) * 0.5f, (mx - mn) * 0.5f};
  }
  bool operator==(const Bounds&) const = default;
};

// Render queue values: lower draws first. Opaque queues (below TRANSPARENT) draw front to back by
// material, transparent queues back to front.
namespace RenderQueue {
inline constexpr int BACKGROUND = 1000;
inline constexpr int GEOMETRY = 2000;
inline constexpr int ALPHA_TEST = 2450;
inline constexpr int TRANSPARENT = 3000;
inline constexpr int OVERLAY = 4000;
}  // namespace RenderQueue

enum class BlendMode : uint8_t {
  Opaque,         // no blending, depth write on
  Alpha,          // src * a + dst * (1 - a), depth write off
  Additive,       // src * a + dst, depth write off
  Premultiplied,  // src + dst * (1 - a), depth write off
};

enum class CullMode : uint8_t { Back, Front, Off };

enum class MeshTopology : uint8_t { Triangles, Lines, Points };

enum class TextureFormat : uint8_t { RGBA8 };

enum class FilterMode : uint8_t { Point, Bilinear, Trilinear };

enum class WrapMode : uint8_t { Repeat, Clamp, Mirror };

enum class CameraClearFlags : uint8_t {
  SolidColor,  // colour and depth
  Depth,       // depth only
  Nothing,
};

}  // namespace engine
