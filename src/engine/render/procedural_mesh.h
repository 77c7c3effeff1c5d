// Procedural meshes: primitives and their composition from JSON. Every primitive is centred on the origin
// with +Y up, front faces outwards, normals and uv channel 0 set. Content meshes ("meshes/<name>.json"):
//   { "subMeshes": 2,
//     "parts": [ { "shape": "box", "size": [1, 0.2, 1], "position": [0, 0.1, 0], "rotation": [0, 45, 0],
//                  "scale": [1, 1, 1], "color": [0.8, 0.8, 0.8, 1], "subMesh": 0 }, ... ] }
// Shapes and their parameters (defaults in brackets):
//   box size [1,1,1] | sphere radius [0.5] segments [24] rings [16] | cylinder radius [0.5] height [1]
//   segments [24] | capsule radius [0.25] height [1] (total) segments [16] rings [8] | cone radius [0.5]
//   height [1] segments [24] | torus radius [0.4] tube [0.1] segments [32] sides [12] (around +Y) |
//   quad size [1,1] (in the XY plane, facing -Z).
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

#include "engine/render/mesh.h"

namespace engine::ProceduralMesh {

// Each fills `out` (cleared first) with one sub-mesh.
void Box(Mesh& out, const Vector3& size);
void Sphere(Mesh& out, float radius, int segments, int rings);
void Cylinder(Mesh& out, float radius, float height, int segments);
void Capsule(Mesh& out, float radius, float height, int segments, int rings);
void Cone(Mesh& out, float radius, float height, int segments);
void Torus(Mesh& out, float radius, float tube, int segments, int sides);
void Quad(Mesh& out, const Vector2& size);

// A new mesh asset from the JSON description; errors are ContentError naming `file` and the field.
Mesh* FromJson(const nlohmann::json& j, const std::string& file);

}  // namespace engine::ProceduralMesh
