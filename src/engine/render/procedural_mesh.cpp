// Procedural primitives and the content mesh format.
#include "engine/render/procedural_mesh.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "engine/fields.h"

namespace engine::ProceduralMesh {
namespace {

// Collects vertices and triangles; a triangle whose winding disagrees with its vertex normals is turned
// round, so every generator only has to get positions and normals right.
struct Builder {
  // pos, nrm and uv run in parallel and grow together in Vertex, so one index addresses all three;
  // tri holds those indices in threes.
  std::vector<Vector3> pos, nrm;
  std::vector<Vector2> uv;
  std::vector<uint32_t> tri;
  uint32_t Vertex(const Vector3& p, const Vector3& n, const Vector2& t) {
    pos.push_back(p);
    nrm.push_back(n);
    uv.push_back(t);
    return static_cast<uint32_t>(pos.size() - 1);
  }
  void Tri(uint32_t a, uint32_t b, uint32_t c) {
    // The cross product gives the side the triangle faces and the summed normals the side it
    // should face. For (0,0,0), (1,0,0), (0,1,0) it is (0,0,1); with normals (0,0,-1) the dot
    // product is -3, so b and c swap. A dot product of zero keeps the given order.
    Vector3 f = glm::cross(pos[b] - pos[a], pos[c] - pos[a]);
    if (glm::dot(f, nrm[a] + nrm[b] + nrm[c]) < 0) std::swap(b, c);
    tri.insert(tri.end(), {a, b, c});
  }
  // The corners must follow the outline in either direction, because the two triangles share the
  // diagonal from a to c.
  void QuadIdx(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    Tri(a, b, c);
    Tri(a, c, d);
  }
  void Finish(Mesh& m) {
    m.Clear();
    m.SetVertices(pos);
    m.SetNormals(nrm);
    m.SetUVs(0, uv);
    m.SetTriangles(tri);
  }
  // A surface of revolution about +Y from a profile of (radius, y, normal radial, normal y) points.
  void Revolve(const std::vector<Vector4>& profile, int segments) {
    // Indices start after the vertices already held, so several surfaces can share one builder.
    const uint32_t base = static_cast<uint32_t>(pos.size());
    const int rows = static_cast<int>(profile.size());
    for (int r = 0; r < rows; ++r)
      for (int s = 0; s <= segments; ++s) {
        // s runs up to and including segments, so the seam column exists twice, once with u = 0
        // and once with u = 1. 24 segments therefore give 25 vertices a row; sharing the seam
        // would squeeze the whole texture backwards into the last strip.
        float a = 2 * PI * s / segments;
        Vector3 dir(std::sin(a), 0, std::cos(a));
        const Vector4& p = profile[r];
        Vertex(dir * p.x + Vector3(0, p.y, 0), Normalize(dir * p.z + Vector3(0, p.w, 0)),
               Vector2(static_cast<float>(s) / segments, rows > 1 ? static_cast<float>(r) / (rows - 1) : 0));
      }
    for (int r = 0; r + 1 < rows; ++r)
      for (int s = 0; s < segments; ++s) {
        // i0 and i1 lie on row r, j0 and j1 above them in the profile on row r + 1. With 24
        // segments, r = 1 and s = 2, i0 is base + 27 and j0 is base + 52.
        uint32_t i0 = base + r * (segments + 1) + s, i1 = i0 + 1;
        uint32_t j0 = i0 + segments + 1, j1 = j0 + 1;
        if (profile[r].x > 1e-6f || profile[r + 1].x > 1e-6f) {
          // A row of radius zero is a pole whose vertices coincide, so a triangle with two corners
          // on it has no area and is left out. The strip next to a pole thus becomes a fan of one
          // triangle per segment.
          if (profile[r].x > 1e-6f) Tri(i0, i1, j1);
          if (profile[r + 1].x > 1e-6f) Tri(i0, j1, j0);
        }
      }
  }
  // A flat disc at height y facing up (+1) or down (-1).
  void Cap(float radius, float y, float facing, int segments) {
    // A cap has its own rim vertices instead of reusing the side's, since the normals differ there
    // and the edge must stay sharp.
    uint32_t c = Vertex(Vector3(0, y, 0), Vector3(0, facing, 0), Vector2(0.5f, 0.5f));
    uint32_t first = static_cast<uint32_t>(pos.size());
    for (int s = 0; s <= segments; ++s) {
      float a = 2 * PI * s / segments;
      Vertex(Vector3(std::sin(a) * radius, y, std::cos(a) * radius), Vector3(0, facing, 0),
             Vector2(0.5f + 0.5f * std::sin(a), 0.5f + 0.5f * std::cos(a)));
    }
    // No wrap-around is needed, as the last triangle ends on the repeated rim point first +
    // segments. Tri settles the winding for both facings.
    for (int s = 0; s < segments; ++s) Tri(c, first + s, first + s + 1);
  }
};

// Keeps the counts the generators divide by above zero. There is no upper limit here; FromJson
// sets one for content.
int AtLeast(int v, int min) { return v < min ? min : v; }

}  // namespace

void Box(Mesh& out, const Vector3& size) {
  Builder b;
  const Vector3 h = size * 0.5f;
  const Vector3 axes[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  for (const Vector3& n : axes) {
    // u only has to be perpendicular to n. For the top and bottom faces Y would be parallel to n
    // and the cross product zero, so X is used there.
    Vector3 u = std::abs(n.y) > 0.5f ? Vector3(1, 0, 0) : Vector3(0, 1, 0);
    Vector3 v = glm::cross(n, u);
    uint32_t i[4];
    // The signs walk round the face's outline, as QuadIdx needs. For size (2, 4, 6) and n = (1, 0,
    // 0), u is +Y and v is +Z, so corner 0 is (1, -1, -1) * (1, 2, 3) = (1, -2, -3) with uv (0,
    // 0). Each face has its own four vertices to keep its normal flat, 24 in total.
    const float su[4] = {-1, 1, 1, -1}, sv[4] = {-1, -1, 1, 1};
    for (int k = 0; k < 4; ++k)
      i[k] = b.Vertex((n + u * su[k] + v * sv[k]) * h, n, Vector2(su[k] * 0.5f + 0.5f, sv[k] * 0.5f + 0.5f));
    b.QuadIdx(i[0], i[1], i[2], i[3]);
  }
  b.Finish(out);
}

void Sphere(Mesh& out, float radius, int segments, int rings) {
  segments = AtLeast(segments, 3);
  rings = AtLeast(rings, 2);
  std::vector<Vector4> profile;
  // rings strips need rings + 1 profile rows: with 16, row 0 is the bottom pole, row 8 the equator
  // and row 16 the top. x and y lie on the unit circle, so they also serve as the normal.
  for (int r = 0; r <= rings; ++r) {
    float t = PI * r / rings;  // 0 at the bottom pole
    float x = std::sin(t), y = -std::cos(t);
    profile.emplace_back(x * radius, y * radius, x, y);
  }
  Builder b;
  b.Revolve(profile, segments);
  b.Finish(out);
}

void Cylinder(Mesh& out, float radius, float height, int segments) {
  segments = AtLeast(segments, 3);
  Builder b;
  // Two profile points with the same height-free normal make the side; it is open at both ends
  // until the caps are added.
  b.Revolve({{radius, -height / 2, 1, 0}, {radius, height / 2, 1, 0}}, segments);
  b.Cap(radius, height / 2, 1, segments);
  b.Cap(radius, -height / 2, -1, segments);
  b.Finish(out);
}

void Capsule(Mesh& out, float radius, float height, int segments, int rings) {
  segments = AtLeast(segments, 3);
  rings = AtLeast(rings, 1);
  // Half the straight section, as height counts the round ends: height 1 and radius 0.25 give
  // 0.25. When height is below twice the radius this is 0 and the result is a sphere of the full
  // radius, taller than height.
  const float half = std::max(height / 2 - radius, 0.0f);
  std::vector<Vector4> profile;
  for (int r = 0; r <= rings; ++r) {
    float t = 0.5f * PI * r / rings;
    profile.emplace_back(std::sin(t) * radius, -half - std::cos(t) * radius, std::sin(t), -std::cos(t));
  }
  // The bottom arc ends and the top arc begins at full radius with the same outward normal.
  // Revolve joins these two rows like any others, and that strip is the straight side.
  for (int r = 0; r <= rings; ++r) {
    float t = 0.5f * PI * r / rings;
    profile.emplace_back(std::cos(t) * radius, half + std::sin(t) * radius, std::cos(t), std::sin(t));
  }
  Builder b;
  b.Revolve(profile, segments);
  b.Finish(out);
}

void Cone(Mesh& out, float radius, float height, int segments) {
  segments = AtLeast(segments, 3);
  // Side normals lean up by the slope; the apex ring is a point with the same normals.
  float len = std::sqrt(radius * radius + height * height);
  // The slope turned by a right angle: radius 3 and height 4 give len 5 and the normal (0.8, 0.6).
  // A cone with neither radius nor height takes a level normal instead of dividing by zero.
  float nr = len > 0 ? height / len : 1, ny = len > 0 ? radius / len : 0;
  Builder b;
  // The apex stays a whole ring of coinciding vertices, since one shared vertex could not hold a
  // separate normal for each segment.
  b.Revolve({{radius, -height / 2, nr, ny}, {0, height / 2, nr, ny}}, segments);
  b.Cap(radius, -height / 2, -1, segments);
  b.Finish(out);
}

// radius runs from the axis to the middle of the tube, so the outer edge lies at radius + tube:
// 0.4 and 0.1 reach 0.5.
void Torus(Mesh& out, float radius, float tube, int segments, int sides) {
  segments = AtLeast(segments, 3);
  sides = AtLeast(sides, 3);
  Builder b;
  // Both loops include their end point to repeat the seams for the uvs: 32 segments and 12 sides
  // give 33 * 13 = 429 vertices, and the index step from one ring to the next is sides + 1.
  for (int s = 0; s <= segments; ++s) {
    float a = 2 * PI * s / segments;
    Vector3 dir(std::sin(a), 0, std::cos(a));
    for (int k = 0; k <= sides; ++k) {
      float t = 2 * PI * k / sides;
      Vector3 n = dir * std::cos(t) + Vector3(0, std::sin(t), 0);
      b.Vertex(dir * radius + n * tube, n,
               Vector2(static_cast<float>(s) / segments, static_cast<float>(k) / sides));
    }
  }
  for (int s = 0; s < segments; ++s)
    for (int k = 0; k < sides; ++k) {
      uint32_t i0 = s * (sides + 1) + k, i1 = i0 + 1, j0 = i0 + sides + 1, j1 = j0 + 1;
      b.QuadIdx(i0, i1, j1, j0);
    }
  b.Finish(out);
}

void Quad(Mesh& out, const Vector2& size) {
  Builder b;
  Vector3 n(0, 0, -1);
  Vector2 h = size * 0.5f;
  uint32_t a = b.Vertex({-h.x, -h.y, 0}, n, {0, 0}), c = b.Vertex({h.x, -h.y, 0}, n, {1, 0});
  uint32_t d = b.Vertex({h.x, h.y, 0}, n, {1, 1}), e = b.Vertex({-h.x, h.y, 0}, n, {0, 1});
  // These corners run counter-clockwise seen from +Z, against the -Z normal, so Tri turns both
  // triangles round.
  b.QuadIdx(a, c, d, e);
  b.Finish(out);
}

// Sizes, positions and scales past this (metres, or degrees for rotations) are mistakes in the file; far
// larger ones overflow to infinities in the vertex maths.
constexpr double MAX_EXTENT = 1e4;

Mesh* FromJson(const nlohmann::json& j, const std::string& file) {
  using Code = ContentErrorCode;
  // Never returns, although its type is void: the code after each call relies on the throw, for
  // instance when it reads a value whose type was just checked.
  auto fail = [&](Code code, const std::string& field, const std::string& what) -> void {
    throw ContentError(file + ": field '" + field + "': " + what, code, file);
  };
  // Integers are read at 64 bits: reading a larger value as int wrapped it into range.
  auto integer_in = [](const nlohmann::json& v, int64_t lo, int64_t hi) {
    // Unsigned values are compared as uint64_t first, because 18446744073709551615 would read as
    // -1 in int64_t. hi must not be negative, or its own cast would turn it into a huge limit.
    return v.is_number_integer() && !(v.is_number_unsigned() && v.get<uint64_t>() > uint64_t(hi)) &&
           v.get<int64_t>() >= lo && v.get<int64_t>() <= hi;
  };
  if (!j.is_object()) fail(Code::WrongType, "", "expected an object");
  // "type" is accepted at the top level but not read here.
  for (auto& [k, v] : j.items())
    if (k != "parts" && k != "subMeshes" && k != "type") fail(Code::UnknownField, k, "unknown field");
  if (!j.contains("parts") || !j["parts"].is_array() || j["parts"].empty())
    fail(Code::WrongType, "parts", "expected a non-empty array");
  int sub_meshes = 1;
  if (j.contains("subMeshes")) {
    if (!integer_in(j["subMeshes"], 1, 64)) fail(Code::OutOfRange, "subMeshes", "expected an integer 1..64");
    sub_meshes = j["subMeshes"].get<int>();
  }
  auto* mesh = NewAsset<Mesh>(file);
  mesh->SetSubMeshCount(sub_meshes);
  const auto& parts = j["parts"];
  for (size_t i = 0; i < parts.size(); ++i) {
    const auto& p = parts[i];
    const std::string where = "parts[" + std::to_string(i) + "]";
    if (!p.is_object()) fail(Code::WrongType, where, "expected an object");
    auto num = [&](const char* key, float def) -> float {
      if (!p.contains(key)) return def;
      if (!p[key].is_number()) fail(Code::WrongType, where + "." + key, "expected a number");
      const double v = p[key].get<double>();
      // Written as a negated range so that NaN, which fails every comparison, is rejected too. The
      // test is made on the double, before narrowing to float.
      if (!(v >= 0 && v <= MAX_EXTENT))
        fail(Code::OutOfRange, where + "." + key, fmt::format("expected a number 0..{:g}", MAX_EXTENT));
      return static_cast<float>(v);
    };
    auto count = [&](const char* key, int def) -> int {
      if (!p.contains(key)) return def;
      // A number written as 24.0 is not an integer to the JSON library and gives WrongType, while
      // 300 gives OutOfRange. The lower limit of 3 applies to rings as well, although the
      // generators accept fewer.
      if (!p[key].is_number_integer()) fail(Code::WrongType, where + "." + key, "expected an integer 3..256");
      if (!integer_in(p[key], 3, 256))
        fail(Code::OutOfRange, where + "." + key, "expected an integer 3..256");
      return p[key].get<int>();
    };
    // Reads up to n numbers over def, so components that are not given keep their default. Unlike
    // num, it lets negative numbers through.
    auto vec = [&](const char* key, int n, Vector4 def) -> Vector4 {
      if (!p.contains(key)) return def;
      const auto& a = p[key];
      auto bounded = [&](const nlohmann::json& x) {
        const double d = x.get<double>();
        if (!(std::fabs(d) <= MAX_EXTENT))
          fail(Code::OutOfRange, where + "." + key,
               fmt::format("numbers must lie within -{0:g}..{0:g}", MAX_EXTENT));
        return static_cast<float>(d);
      };
      // One number stands for x, y and z: a scale of 2 becomes (2, 2, 2), and a color of 0.5 is a
      // grey that keeps the default alpha of 1. With n = 2 a lone number falls through to the
      // array check and fails.
      if (a.is_number() && n >= 3) {
        float s = bounded(a);
        return Vector4(s, s, s, def.w);
      }
      // Only four-component values may be one short: the color [1, 0, 0] passes and keeps alpha 1,
      // whereas a position needs exactly three numbers.
      if (!a.is_array() || static_cast<int>(a.size()) < n - (n == 4 ? 1 : 0) ||
          static_cast<int>(a.size()) > n)
        fail(Code::WrongType, where + "." + key, "expected an array of " + std::to_string(n) + " numbers");
      Vector4 v = def;
      for (size_t k = 0; k < a.size(); ++k) {
        if (!a[k].is_number()) fail(Code::WrongType, where + "." + key, "expected numbers");
        v[static_cast<int>(k)] = bounded(a[k]);
      }
      return v;
    };
    static const char* known[] = {"shape", "size",     "radius",   "height", "tube",  "segments", "rings",
                                  "sides", "position", "rotation", "scale",  "color", "subMesh"};
    // Catches misspelt keys, which would otherwise silently leave a default in place. The list is
    // shared by all shapes, so "tube" on a box is accepted and has no effect.
    for (auto& item : p.items())
      if (std::find_if(std::begin(known), std::end(known), [&](const char* s) { return item.key() == s; }) ==
          std::end(known))
        fail(Code::UnknownField, where + "." + item.key(), "unknown field");
    if (!p.contains("shape") || !p["shape"].is_string())
      fail(Code::WrongType, where + ".shape", "missing or not a string");
    const std::string shape = p["shape"].get<std::string>();
    Mesh part;
    if (shape == "box") {
      Box(part, Vector3(vec("size", 3, Vector4(1, 1, 1, 0))));
    } else if (shape == "sphere") {
      Sphere(part, num("radius", 0.5f), count("segments", 24), count("rings", 16));
    } else if (shape == "cylinder") {
      Cylinder(part, num("radius", 0.5f), num("height", 1), count("segments", 24));
    } else if (shape == "capsule") {
      Capsule(part, num("radius", 0.25f), num("height", 1), count("segments", 16), count("rings", 8));
    } else if (shape == "cone") {
      Cone(part, num("radius", 0.5f), num("height", 1), count("segments", 24));
    } else if (shape == "torus") {
      Torus(part, num("radius", 0.4f), num("tube", 0.1f), count("segments", 32), count("sides", 12));
    } else if (shape == "quad") {
      Vector4 s = vec("size", 2, Vector4(1, 1, 0, 0));
      Quad(part, Vector2(s.x, s.y));
    } else {
      fail(Code::UnknownType, where + ".shape", "unknown shape '" + shape + "'");
    }
    if (p.contains("color")) {
      Vector4 c = vec("color", 4, Vector4(1, 1, 1, 1));
      // One colour per vertex, so this has to come after the shape has generated its vertices.
      part.SetColors(std::vector<Color>(part.vertices().size(), c));
    }
    Vector3 position(vec("position", 3, Vector4(0)));
    Vector3 rotation(vec("rotation", 3, Vector4(0)));
    Vector3 scale(vec("scale", 3, Vector4(1, 1, 1, 0)));
    int sub = 0;
    if (p.contains("subMesh")) {
      // With subMeshes 2 the valid values are 0 and 1; a part that names none goes to 0.
      if (!integer_in(p["subMesh"], 0, sub_meshes - 1))
        fail(Code::OutOfRange, where + ".subMesh",
             "expected an integer below subMeshes (" + std::to_string(sub_meshes) + ")");
      sub = p["subMesh"].get<int>();
    }
    mesh->Append(part, TRS(position, Euler(rotation), scale), sub);
  }
  return mesh;
}

}  // namespace engine::ProceduralMesh
