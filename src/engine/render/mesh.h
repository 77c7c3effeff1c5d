// Mesh: vertex streams (positions, normals, colours, up to four uv channels of 1 to 4 components) and
// sub-meshes of indices, each with its topology. Changing any stream bumps `version`, and the backend
// uploads again before the next draw; MarkDynamic() tells it the mesh changes often (streamed buffers).
// Winding: a triangle's front face is the one seen clockwise (left-handed world).
//
// Content meshes ("meshes/<name>.json") are composed of procedural parts (procedural_mesh.h).
#pragma once

#include <cstdint>
#include <vector>

#include "engine/object.h"
#include "engine/render/render_types.h"

namespace engine {

class Mesh final : public Object {
 public:
  Mesh();
  explicit Mesh(std::string name);
  ~Mesh() override;

  // Removes every vertex and sub-mesh (sub-mesh count becomes 1, empty).
  void Clear();
  void MarkDynamic() { dynamic_ = true; }
  bool isDynamic() const { return dynamic_; }

  int vertexCount() const { return static_cast<int>(vertices_.size()); }
  const std::vector<Vector3>& vertices() const { return vertices_; }
  const std::vector<Vector3>& normals() const { return normals_; }
  const std::vector<Color32>& colors() const { return colors_; }
  // Channel 0..3, stored with four components; `UvDimension` tells how many the caller set.
  const std::vector<Vector4>& uvs(int channel) const { return uvs_[channel]; }
  int UvDimension(int channel) const { return uv_dims_[channel]; }

  // Setting vertices with a different count drops the other streams that no longer match.
  void SetVertices(const std::vector<Vector3>& v);
  void SetNormals(const std::vector<Vector3>& n);
  void SetColors(const std::vector<Color32>& c);
  void SetColors(const std::vector<Color>& c);
  void SetUVs(int channel, const std::vector<Vector2>& uv);
  void SetUVs(int channel, const std::vector<Vector3>& uv);
  void SetUVs(int channel, const std::vector<Vector4>& uv);

  int subMeshCount() const { return static_cast<int>(sub_meshes_.size()); }
  // Grows or shrinks the list; new sub-meshes are empty triangle lists.
  void SetSubMeshCount(int count);
  // Indices into the vertex list; throws std::out_of_range for a bad sub-mesh or an index past the
  // vertices. Recomputes the bounds unless told not to.
  void SetIndices(const std::vector<uint32_t>& indices, MeshTopology topology, int subMesh = 0,
                  bool calculateBounds = true);
  void SetTriangles(const std::vector<uint32_t>& triangles, int subMesh = 0, bool calculateBounds = true) {
    SetIndices(triangles, MeshTopology::Triangles, subMesh, calculateBounds);
  }
  const std::vector<uint32_t>& GetIndices(int subMesh) const;
  MeshTopology GetTopology(int subMesh) const;
  int indexCount() const;  // over all sub-meshes

  const Bounds& bounds() const { return bounds_; }
  void SetBounds(const Bounds& b) { bounds_ = b; }
  void RecalculateBounds();
  // Smooth normals from the triangles (area weighted).
  void RecalculateNormals();

  // Appends another mesh's vertices (transformed by m) and its sub-mesh 0 to sub-mesh `subMesh` of this
  // mesh; streams the other mesh lacks get defaults (up normal, white, zero uv). Composes content meshes.
  void Append(const Mesh& other, const Matrix4x4& m, int subMesh = 0);

  uint64_t version() const { return version_; }

 private:
  struct SubMesh {
    std::vector<uint32_t> indices;
    MeshTopology topology = MeshTopology::Triangles;
  };
  void Touch() { ++version_; }

  std::vector<Vector3> vertices_;
  std::vector<Vector3> normals_;
  std::vector<Color32> colors_;
  std::vector<Vector4> uvs_[4];
  int uv_dims_[4] = {0, 0, 0, 0};
  std::vector<SubMesh> sub_meshes_{1};
  Bounds bounds_;
  bool dynamic_ = false;
  uint64_t version_ = 1;
};

}  // namespace engine
