// Math types and helpers of the engine layer, on glm. The world is left-handed: +X right, +Y up,
// +Z forward; angles at this interface are degrees. Quaternion products apply the right operand first
// (q1 * q2 rotates by q2, then q1) and q * v rotates a vector. Colors are Vector4 with x=r, y=g, z=b,
// w=a (the build keeps glm to xyzw member names). Only the renderer and the VR backend flip Z.
#pragma once

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace engine {

using Vector2 = glm::vec2;
using Vector3 = glm::vec3;
using Vector4 = glm::vec4;
using Quaternion = glm::quat;
using Matrix4x4 = glm::mat4;
using Color = glm::vec4;

inline constexpr Vector3 ZERO3{0, 0, 0};
inline constexpr Vector3 ONE3{1, 1, 1};
inline constexpr Vector3 FORWARD{0, 0, 1};
inline constexpr Vector3 BACK{0, 0, -1};
inline constexpr Vector3 UP{0, 1, 0};
inline constexpr Vector3 DOWN{0, -1, 0};
inline constexpr Vector3 RIGHT{1, 0, 0};
inline constexpr Vector3 LEFT{-1, 0, 0};
inline constexpr Vector2 ZERO2{0, 0};
inline constexpr Vector2 ONE2{1, 1};
inline constexpr Quaternion QUATERNION_IDENTITY{1, 0, 0, 0};  // w, x, y, z
inline constexpr Matrix4x4 MATRIX4X4_IDENTITY{1.0f};
inline constexpr Color COLOR_WHITE{1, 1, 1, 1};
inline constexpr Color COLOR_BLACK{0, 0, 0, 1};
inline constexpr Color COLOR_CLEAR{0, 0, 0, 0};

inline constexpr float PI = 3.14159265358979323846f;
inline constexpr float DEG2RAD = PI / 180.0f;
inline constexpr float RAD2DEG = 180.0f / PI;
// Vectors this short or shorter have no usable direction.
inline constexpr float NORMALIZE_EPSILON = 1e-5f;

// ---- Scalars ----

inline float Clamp(float v, float min, float max) { return v < min ? min : (v > max ? max : v); }
inline int Clamp(int v, int min, int max) { return v < min ? min : (v > max ? max : v); }
inline float Clamp01(float v) { return Clamp(v, 0.0f, 1.0f); }

inline float LerpUnclamped(float a, float b, float t) { return a + (b - a) * t; }
inline float Lerp(float a, float b, float t) { return LerpUnclamped(a, b, Clamp01(t)); }
// Where v lies between a and b, clamped to [0, 1]; 0 when a == b.
inline float InverseLerp(float a, float b, float v) { return a != b ? Clamp01((v - a) / (b - a)) : 0.0f; }

// Cubic 3t²−2t³ ease between from and to, t clamped to [0, 1].
inline float SmoothStep(float from, float to, float t) {
  t = Clamp01(t);
  t = t * t * (3.0f - 2.0f * t);
  return from + (to - from) * t;
}

// 1 for zero and positive values.
inline float Sign(float f) { return f >= 0.0f ? 1.0f : -1.0f; }

inline float MoveTowards(float current, float target, float maxDelta) {
  if (std::fabs(target - current) <= maxDelta) return target;
  return current + Sign(target - current) * maxDelta;
}

// t wrapped into [0, length).
inline float Repeat(float t, float length) {
  return Clamp(t - std::floor(t / length) * length, 0.0f, length);
}
// t bounced between 0 and length.
inline float PingPong(float t, float length) {
  t = Repeat(t, length * 2.0f);
  return length - std::fabs(t - length);
}
// Shortest signed difference target − current in degrees, in (−180, 180].
inline float DeltaAngle(float current, float target) {
  float delta = Repeat(target - current, 360.0f);
  if (delta > 180.0f) delta -= 360.0f;
  return delta;
}

// Equal within a relative 1e-6, with an absolute floor of 1e-6 for values near zero.
inline bool Approximately(float a, float b) {
  return std::fabs(b - a) <= std::max(1e-6f * std::max(std::fabs(a), std::fabs(b)), 1e-6f);
}

namespace detail {
// Float-to-int conversions saturate and map NaN to 0, because out-of-range casts are undefined.
inline int SaturateToInt(double d) {
  if (std::isnan(d)) return 0;
  if (d >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (d <= static_cast<double>(INT_MIN)) return INT_MIN;
  return static_cast<int>(d);
}
}  // namespace detail

// Banker's rounding: halves go to the even neighbour (0.5→0, 1.5→2, 2.5→2, −0.5→0, −1.5→−2).
inline int RoundHalfEven(float f) {
  double d = f;  // exact, so d − floor(d) has no rounding error
  double fl = std::floor(d);
  double diff = d - fl;
  double r = fl;
  if (diff > 0.5) {
    r = fl + 1.0;
  } else if (diff == 0.5) {
    r = std::fmod(fl, 2.0) == 0.0 ? fl : fl + 1.0;
  }
  return detail::SaturateToInt(r);
}
inline int RoundToInt(float f) { return RoundHalfEven(f); }
inline int FloorToInt(float f) { return detail::SaturateToInt(std::floor(static_cast<double>(f))); }
inline int CeilToInt(float f) { return detail::SaturateToInt(std::ceil(static_cast<double>(f))); }

// ---- Vectors (2, 3 and 4 components; Color is Vector4) ----

template <glm::length_t L>
inline float Magnitude(const glm::vec<L, float>& v) {
  return glm::length(v);
}
template <glm::length_t L>
inline float SqrMagnitude(const glm::vec<L, float>& v) {
  return glm::dot(v, v);
}
template <glm::length_t L>
inline float Distance(const glm::vec<L, float>& a, const glm::vec<L, float>& b) {
  return glm::length(b - a);
}
template <glm::length_t L>
inline float Dot(const glm::vec<L, float>& a, const glm::vec<L, float>& b) {
  return glm::dot(a, b);
}
// The plain formula; in this left-handed world Cross(RIGHT, UP) == FORWARD.
inline Vector3 Cross(const Vector3& a, const Vector3& b) { return glm::cross(a, b); }

// Unit vector, or zero for vectors of length NORMALIZE_EPSILON or less.
template <glm::length_t L>
inline glm::vec<L, float> Normalize(const glm::vec<L, float>& v) {
  // In double so the threshold is exact: a length of exactly 1e-5 stays at or below it.
  double sqr = 0.0;
  for (glm::length_t i = 0; i < L; ++i) sqr += static_cast<double>(v[i]) * v[i];
  double len = std::sqrt(sqr);
  if (!(len > static_cast<double>(NORMALIZE_EPSILON))) return glm::vec<L, float>(0.0f);
  return v / static_cast<float>(len);
}

template <glm::length_t L>
inline glm::vec<L, float> LerpUnclamped(const glm::vec<L, float>& a, const glm::vec<L, float>& b, float t) {
  return a + (b - a) * t;
}
template <glm::length_t L>
inline glm::vec<L, float> Lerp(const glm::vec<L, float>& a, const glm::vec<L, float>& b, float t) {
  return LerpUnclamped(a, b, Clamp01(t));
}
// Moves at most maxDelta (straight-line distance) from current toward target.
template <glm::length_t L>
inline glm::vec<L, float> MoveTowards(const glm::vec<L, float>& current, const glm::vec<L, float>& target,
                                      float maxDelta) {
  glm::vec<L, float> delta = target - current;
  float sqr = glm::dot(delta, delta);
  if (sqr == 0.0f || (maxDelta >= 0.0f && sqr <= maxDelta * maxDelta)) return target;
  return current + delta / std::sqrt(sqr) * maxDelta;
}

// v with its component along normal removed; normal need not be unit length.
inline Vector3 ProjectOnPlane(const Vector3& v, const Vector3& normal) {
  float sqr = glm::dot(normal, normal);
  if (sqr < 1e-12f) return v;
  return v - normal * (glm::dot(v, normal) / sqr);
}
// The component of v along onNormal; zero for a zero onNormal.
inline Vector3 Project(const Vector3& v, const Vector3& onNormal) {
  float sqr = glm::dot(onNormal, onNormal);
  if (sqr < 1e-12f) return ZERO3;
  return onNormal * (glm::dot(v, onNormal) / sqr);
}
// Mirror of direction off a surface with a unit-length normal.
inline Vector3 Reflect(const Vector3& direction, const Vector3& normal) {
  return direction - 2.0f * glm::dot(normal, direction) * normal;
}

// Unsigned angle in degrees, [0, 180]; 0 if either vector is zero.
inline float Angle(const Vector3& a, const Vector3& b) {
  float denom = std::sqrt(glm::dot(a, a) * glm::dot(b, b));
  if (denom < 1e-15f) return 0.0f;
  return std::acos(Clamp(glm::dot(a, b) / denom, -1.0f, 1.0f)) * RAD2DEG;
}
// Angle in degrees, positive when AngleAxis(angle, axis) turns from toward to.
inline float SignedAngle(const Vector3& from, const Vector3& to, const Vector3& axis) {
  return Angle(from, to) * Sign(glm::dot(axis, glm::cross(from, to)));
}

// Squared distance from p to the segment a–b (a point when a == b).
template <glm::length_t L>
inline float DistanceToSegment2(const glm::vec<L, float>& p, const glm::vec<L, float>& a,
                                const glm::vec<L, float>& b) {
  glm::vec<L, float> ab = b - a;
  float len2 = glm::dot(ab, ab);
  float t = len2 > 0.0f ? Clamp01(glm::dot(p - a, ab) / len2) : 0.0f;
  glm::vec<L, float> d = p - (a + ab * t);
  return glm::dot(d, d);
}

inline bool IsFinite(float f) { return std::isfinite(f); }
template <glm::length_t L>
inline bool IsFinite(const glm::vec<L, float>& v) {
  for (glm::length_t i = 0; i < L; ++i) {
    if (!std::isfinite(v[i])) return false;
  }
  return true;
}
inline bool IsFinite(const Quaternion& q) {
  return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w);
}
inline bool IsFinite(const Matrix4x4& m) {
  for (int c = 0; c < 4; ++c) {
    if (!IsFinite(m[c])) return false;
  }
  return true;
}

// ---- Quaternions ----

// Unit quaternion, or identity for a (near) zero one.
inline Quaternion Normalize(const Quaternion& q) {
  float len = glm::length(q);
  if (!(len > NORMALIZE_EPSILON)) return QUATERNION_IDENTITY;
  return q / len;
}

inline Quaternion Inverse(const Quaternion& q) { return glm::inverse(q); }

// Rotation of angleDeg about axis (any length); identity for a zero axis.
inline Quaternion AngleAxis(float angleDeg, const Vector3& axis) {
  Vector3 n = Normalize(axis);
  if (n == ZERO3) return QUATERNION_IDENTITY;
  return glm::angleAxis(angleDeg * DEG2RAD, n);
}

// Angle in [0, 360] degrees and unit axis; identity gives 0 and RIGHT.
inline void ToAngleAxis(const Quaternion& q, float* angleDeg, Vector3* axis) {
  Quaternion n = Normalize(q);
  Vector3 v(n.x, n.y, n.z);
  float s = glm::length(v);
  // atan2 keeps small angles precise where acos(w) would not.
  float angle = 2.0f * std::atan2(s, n.w) * RAD2DEG;
  if (s < 1e-7f) {
    *angleDeg = angle < 180.0f ? 0.0f : 360.0f;
    *axis = RIGHT;
    return;
  }
  *angleDeg = angle;
  *axis = v / s;
}

// Rotates about Z by z, then X by x, then Y by y (degrees).
inline Quaternion Euler(float x, float y, float z) {
  return glm::angleAxis(y * DEG2RAD, UP) * glm::angleAxis(x * DEG2RAD, RIGHT) *
         glm::angleAxis(z * DEG2RAD, FORWARD);
}
inline Quaternion Euler(const Vector3& e) { return Euler(e.x, e.y, e.z); }

// The inverse of Euler: angles in [0, 360) degrees. At ±90° pitch z is 0 and y takes the whole turn.
inline Vector3 EulerAngles(const Quaternion& q) {
  glm::mat3 m = glm::mat3_cast(Normalize(q));
  // m[col][row]; for R = Ry Rx Rz: R12 = −sin x, R02/R22 give y, R10/R11 give z.
  double sx = -static_cast<double>(m[2][1]);
  double x, y, z;
  if (std::fabs(sx) < 0.9999995) {
    x = std::asin(sx);
    y = std::atan2(m[2][0], m[2][2]);
    z = std::atan2(m[0][1], m[1][1]);
  } else {
    x = sx > 0 ? PI / 2 : -PI / 2;
    z = 0.0;
    y = sx > 0 ? std::atan2(m[1][0], m[0][0]) : std::atan2(-m[1][0], m[0][0]);
  }
  auto wrap = [](double rad) {
    double deg = std::fmod(rad * (180.0 / 3.14159265358979323846), 360.0);
    if (deg < 0) deg += 360.0;
    float f = static_cast<float>(deg);
    return f >= 360.0f ? 0.0f : f;
  };
  return Vector3(wrap(x), wrap(y), wrap(z));
}

// The minimal rotation taking from's direction to to's; 180° about a perpendicular axis for opposite
// vectors (about UP when from is along Z); identity if either is zero.
inline Quaternion FromToRotation(const Vector3& from, const Vector3& to) {
  Vector3 f = Normalize(from);
  Vector3 t = Normalize(to);
  if (f == ZERO3 || t == ZERO3) return QUATERNION_IDENTITY;
  float d = glm::dot(f, t);
  if (d >= 1.0f - 1e-6f) return QUATERNION_IDENTITY;
  if (d <= -1.0f + 1e-6f) {
    Vector3 axis = glm::cross(f, RIGHT);
    if (glm::dot(axis, axis) < 1e-6f) axis = glm::cross(f, UP);
    return glm::angleAxis(PI, glm::normalize(axis));
  }
  Vector3 c = glm::cross(f, t);
  return Normalize(Quaternion(1.0f + d, c.x, c.y, c.z));
}

// The rotation whose +Z is forward and whose +Y is as close to up as possible. Identity for a zero
// forward; when forward is parallel to up, the minimal rotation from FORWARD to forward.
inline Quaternion LookRotation(const Vector3& forward, const Vector3& up = UP) {
  Vector3 f = Normalize(forward);
  if (f == ZERO3) return QUATERNION_IDENTITY;
  Vector3 r = glm::cross(up, f);
  float rlen = glm::length(r);
  if (rlen < 1e-6f) return FromToRotation(FORWARD, f);
  r /= rlen;
  Vector3 u = glm::cross(f, r);
  return Normalize(glm::quat_cast(glm::mat3(r, u, f)));
}

// Shortest-path spherical interpolation; t is not clamped.
inline Quaternion SlerpUnclamped(const Quaternion& a, const Quaternion& b, float t) {
  Quaternion na = Normalize(a);
  Quaternion nb = Normalize(b);
  float c = glm::dot(na, nb);
  if (c < 0.0f) {
    nb = -nb;
    c = -c;
  }
  if (c > 1.0f - 1e-6f) return Normalize(na + (nb - na) * t);
  float theta = std::acos(c);
  float s = std::sin(theta);
  return Normalize(na * (std::sin((1.0f - t) * theta) / s) + nb * (std::sin(t * theta) / s));
}
inline Quaternion Slerp(const Quaternion& a, const Quaternion& b, float t) {
  return SlerpUnclamped(a, b, Clamp01(t));
}
// Normalised linear blend along the shortest path, t clamped.
inline Quaternion Lerp(const Quaternion& a, const Quaternion& b, float t) {
  t = Clamp01(t);
  Quaternion nb = glm::dot(a, b) < 0.0f ? -b : b;
  return Normalize(a * (1.0f - t) + nb * t);
}

// Angle in degrees, [0, 180], between two rotations.
inline float Angle(const Quaternion& a, const Quaternion& b) {
  Quaternion d = Normalize(Inverse(Normalize(a)) * Normalize(b));
  float s = glm::length(Vector3(d.x, d.y, d.z));
  return 2.0f * std::atan2(s, std::fabs(d.w)) * RAD2DEG;
}

// Turns from toward to by at most maxDegrees.
inline Quaternion RotateTowards(const Quaternion& from, const Quaternion& to, float maxDegrees) {
  float angle = Angle(from, to);
  if (angle == 0.0f) return Normalize(to);
  return SlerpUnclamped(from, to, std::min(1.0f, maxDegrees / angle));
}

// ---- Matrices ----

inline Matrix4x4 TRS(const Vector3& position, const Quaternion& rotation, const Vector3& scale) {
  Matrix4x4 m = glm::mat4_cast(Normalize(rotation));
  m[0] *= scale.x;
  m[1] *= scale.y;
  m[2] *= scale.z;
  m[3] = Vector4(position, 1.0f);
  return m;
}
// Transforms a point with the perspective divide (skipped when w is 0).
inline Vector3 MultiplyPoint(const Matrix4x4& m, const Vector3& p) {
  Vector4 v = m * Vector4(p, 1.0f);
  if (v.w == 0.0f) return Vector3(v);
  return Vector3(v) / v.w;
}
// Transforms a point by an affine matrix (no divide).
inline Vector3 MultiplyPoint3x4(const Matrix4x4& m, const Vector3& p) {
  return Vector3(m * Vector4(p, 1.0f));
}
// Transforms a direction: no translation.
inline Vector3 MultiplyVector(const Matrix4x4& m, const Vector3& v) { return glm::mat3(m) * v; }
// Non-finite for a singular matrix; check with IsFinite.
inline Matrix4x4 Inverse(const Matrix4x4& m) { return glm::inverse(m); }

inline Vector3 GetPosition(const Matrix4x4& m) { return Vector3(m[3]); }
// Column lengths; a mirroring matrix reports its mirror as a negative x.
inline Vector3 GetLossyScale(const Matrix4x4& m) {
  glm::mat3 r(m);
  Vector3 s(glm::length(r[0]), glm::length(r[1]), glm::length(r[2]));
  if (glm::determinant(r) < 0.0f) s.x = -s.x;
  return s;
}
// The rotation of a TRS matrix; for sheared matrices, the rotation of its Z and Y axes.
inline Quaternion GetRotation(const Matrix4x4& m) {
  Vector3 x(m[0]), y(m[1]), z(m[2]);
  if (glm::dot(z, z) < 1e-12f) z = glm::cross(x, y);
  if (glm::dot(y, y) < 1e-12f) y = glm::cross(z, x);
  return LookRotation(z, y);
}

// ---- Colors ----

inline Color ColorRGBA(float r, float g, float b, float a = 1.0f) { return Color(r, g, b, a); }

// "#rrggbb" or "#rrggbbaa", hex digits of either case; throws std::invalid_argument otherwise.
inline Color ColorFromHex(std::string_view text) {
  auto bad = [&]() {
    return std::invalid_argument("invalid color \"" + std::string(text) +
                                 "\": expected #rrggbb or #rrggbbaa");
  };
  if ((text.size() != 7 && text.size() != 9) || text[0] != '#') throw bad();
  auto digit = [&](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw bad();
  };
  float channel[4] = {0, 0, 0, 1};
  for (size_t i = 0; i * 2 + 1 < text.size(); ++i) {
    channel[i] = static_cast<float>(digit(text[1 + i * 2]) * 16 + digit(text[2 + i * 2])) / 255.0f;
  }
  return Color(channel[0], channel[1], channel[2], channel[3]);
}

// sRGB transfer curves.
inline float LinearToGamma(float v) {
  if (v <= 0.0031308f) return v * 12.92f;
  return 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
}
inline float GammaToLinear(float v) {
  if (v <= 0.04045f) return v / 12.92f;
  return std::pow((v + 0.055f) / 1.055f, 2.4f);
}
// Converts r, g and b; alpha is unchanged.
inline Color LinearToGamma(const Color& c) {
  return Color(LinearToGamma(c.x), LinearToGamma(c.y), LinearToGamma(c.z), c.w);
}
inline Color GammaToLinear(const Color& c) {
  return Color(GammaToLinear(c.x), GammaToLinear(c.y), GammaToLinear(c.z), c.w);
}

}  // namespace engine
