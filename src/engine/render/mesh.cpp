// Mesh assets: vertex streams, sub-meshes, bounds, normals and appending meshes.
#include <algorithm>
#include <stdexcept>

#include "engine/render/mesh.h"
#include "engine/render/render_internal.h"

namespace engine {

// ---- mesh ----
Mesh::Mesh() = default;
Mesh::Mesh(std::string n) : Object(std::move(n)) {}
// Tells the render layer that this mesh is going away, since it may hold data keyed by the mesh.
Mesh::~Mesh() { render::AssetDestroyed(this); }

// The dynamic flag survives, and the version goes up instead of restarting, so a holder of an
// older version number still sees a change.
void Mesh::Clear() {
  vertices_.clear();
  normals_.clear();
  colors_.clear();
  for (auto& u : uvs_) u.clear();
  for (auto& d : uv_dims_) d = 0;
  // At least one sub-mesh remains, so SetIndices on sub-mesh 0 works right after a clear.
  sub_meshes_.assign(1, SubMesh{});
  bounds_ = Bounds{};
  Touch();
}

// With an equal count the other streams stay, which suits animation: only positions change. Going
// from 4 to 6 vertices drops normals, colours and uvs of length 4, so set positions before the
// other streams. Bounds are not recomputed here.
void Mesh::SetVertices(const std::vector<Vector3>& v) {
  // Must be read before the assignment below replaces the old list.
  const bool resized = v.size() != vertices_.size();
  vertices_ = v;
  if (resized) {
    if (normals_.size() != v.size()) normals_.clear();
    if (colors_.size() != v.size()) colors_.clear();
    for (int c = 0; c < 4; ++c)
      if (uvs_[c].size() != v.size()) {
        uvs_[c].clear();
        uv_dims_[c] = 0;
      }
  }
  Touch();
}

namespace {
// Keeps the rule that a stream is either empty or as long as the vertex list. Zero is allowed, so
// passing an empty vector removes the stream.
void CheckCount(size_t got, size_t want, const char* what) {
  if (got != 0 && got != want)
    throw std::invalid_argument(std::string("Mesh: ") + what + " count " + std::to_string(got) +
                                " differs from the vertex count " + std::to_string(want));
}
void CheckChannel(int channel) {
  if (channel < 0 || channel > 3) throw std::out_of_range("Mesh: uv channel must be 0..3");
}
}  // namespace

void Mesh::SetNormals(const std::vector<Vector3>& n) {
  CheckCount(n.size(), vertices_.size(), "normal");
  normals_ = n;
  Touch();
}
void Mesh::SetColors(const std::vector<Color32>& c) {
  CheckCount(c.size(), vertices_.size(), "colour");
  colors_ = c;
  Touch();
}
void Mesh::SetColors(const std::vector<Color>& c) {
  CheckCount(c.size(), vertices_.size(), "colour");
  colors_.resize(c.size());
  for (size_t i = 0; i < c.size(); ++i) colors_[i] = Color32::FromColor(c[i]);
  Touch();
}
// Every overload stores four components and records in uv_dims_ how many were given: (0.5, 1) is
// kept as (0.5, 1, 0, 0) with dimension 2. An empty list resets the dimension to 0. The checks
// come first, so a throw leaves the mesh unchanged.
void Mesh::SetUVs(int channel, const std::vector<Vector2>& uv) {
  CheckChannel(channel);
  CheckCount(uv.size(), vertices_.size(), "uv");
  uvs_[channel].resize(uv.size());
  for (size_t i = 0; i < uv.size(); ++i) uvs_[channel][i] = Vector4(uv[i], 0, 0);
  uv_dims_[channel] = uv.empty() ? 0 : 2;
  Touch();
}
void Mesh::SetUVs(int channel, const std::vector<Vector3>& uv) {
  CheckChannel(channel);
  CheckCount(uv.size(), vertices_.size(), "uv");
  uvs_[channel].resize(uv.size());
  for (size_t i = 0; i < uv.size(); ++i) uvs_[channel][i] = Vector4(uv[i], 0);
  uv_dims_[channel] = uv.empty() ? 0 : 3;
  Touch();
}
void Mesh::SetUVs(int channel, const std::vector<Vector4>& uv) {
  CheckChannel(channel);
  CheckCount(uv.size(), vertices_.size(), "uv");
  uvs_[channel] = uv;
  uv_dims_[channel] = uv.empty() ? 0 : 4;
  Touch();
}

// Counts below 1 are raised to 1. Shrinking discards the indices of the sub-meshes at the end; the
// remaining ones keep theirs.
void Mesh::SetSubMeshCount(int count) {
  if (count < 1) count = 1;
  sub_meshes_.resize(count);
  Touch();
}

// Vertices must be set first, because indices are checked against the current count: with 4
// vertices, index 3 passes and 4 throws. All checks precede the assignment, so a rejected call
// changes nothing.
void Mesh::SetIndices(const std::vector<uint32_t>& indices, MeshTopology topology, int subMesh,
                      bool calculateBounds) {
  if (subMesh < 0 || subMesh >= subMeshCount())
    throw std::out_of_range("Mesh '" + name + "': sub-mesh " + std::to_string(subMesh) + " out of range");
  const uint32_t n = static_cast<uint32_t>(vertices_.size());
  for (uint32_t i : indices)
    if (i >= n)
      throw std::out_of_range("Mesh '" + name + "': index " + std::to_string(i) + " past " +
                              std::to_string(n) + " vertices");
  sub_meshes_[subMesh].indices = indices;
  sub_meshes_[subMesh].topology = topology;
  if (calculateBounds) RecalculateBounds();
  Touch();
}

// The reference points into the mesh, so copy the list if it must outlive later changes to the
// sub-meshes.
const std::vector<uint32_t>& Mesh::GetIndices(int subMesh) const {
  if (subMesh < 0 || subMesh >= subMeshCount()) throw std::out_of_range("Mesh: sub-mesh out of range");
  return sub_meshes_[subMesh].indices;
}
MeshTopology Mesh::GetTopology(int subMesh) const {
  if (subMesh < 0 || subMesh >= subMeshCount()) throw std::out_of_range("Mesh: sub-mesh out of range");
  return sub_meshes_[subMesh].topology;
}
int Mesh::indexCount() const {
  size_t n = 0;
  for (auto& s : sub_meshes_) n += s.indices.size();
  return static_cast<int>(n);
}

// Covers all vertices, indexed or not. It does not bump the version; methods that change streams
// do that themselves.
void Mesh::RecalculateBounds() {
  if (vertices_.empty()) {
    bounds_ = Bounds{};
    return;
  }
  // Starting from the first vertex instead of zero keeps the origin out of the box when the mesh
  // lies away from it.
  Vector3 mn = vertices_[0], mx = vertices_[0];
  for (auto& v : vertices_) {
    mn = glm::min(mn, v);
    mx = glm::max(mx, v);
  }
  bounds_ = Bounds::FromMinMax(mn, mx);
}

void Mesh::RecalculateNormals() {
  // Sums face normals per vertex, so triangles sharing an index blend smoothly, while duplicated
  // vertices keep a hard edge.
  std::vector<Vector3> n(vertices_.size(), Vector3(0));
  for (auto& s : sub_meshes_) {
    if (s.topology != MeshTopology::Triangles) continue;
    // The bound skips an incomplete triangle at the end of the list.
    for (size_t i = 0; i + 2 < s.indices.size(); i += 3) {
      uint32_t a = s.indices[i], b = s.indices[i + 1], c = s.indices[i + 2];
      // Clockwise front faces in a left-handed world: (b - a) x (c - a) points outwards.
      Vector3 f = glm::cross(vertices_[b] - vertices_[a], vertices_[c] - vertices_[a]);
      // The cross product is left unnormalised: its length is twice the triangle's area, so larger
      // faces weigh more.
      n[a] += f;
      n[b] += f;
      n[c] += f;
    }
  }
  for (auto& v : n) v = Normalize(v);
  normals_ = std::move(n);
  Touch();
}

void Mesh::Append(const Mesh& o, const Matrix4x4& m, int subMesh) {
  if (subMesh >= subMeshCount()) SetSubMeshCount(subMesh + 1);
  // `base` is taken before anything is pushed; it is both the padding length for existing streams
  // and the offset for the new indices.
  const size_t base = vertices_.size(), add = o.vertices_.size();
  // Give every stream the full length before mixing meshes that have different streams.
  const bool want_normals = !normals_.empty() || !o.normals_.empty() || base == 0;
  const bool want_colors = !colors_.empty() || !o.colors_.empty();
  // Without this padding, the appended normals would land on the earlier vertices.
  if (want_normals && normals_.size() < base) normals_.resize(base, Vector3(0, 1, 0));
  if (want_colors && colors_.size() < base) colors_.resize(base, Color32(255, 255, 255, 255));
  // The inverse transpose keeps normals perpendicular under uneven scale: scaling x by 2 turns the
  // direction (1, 1, 0) into (0.5, 1, 0) before normalising.
  const glm::mat3 nm = glm::transpose(glm::inverse(glm::mat3(m)));
  for (size_t i = 0; i < add; ++i) {
    vertices_.push_back(MultiplyPoint3x4(m, o.vertices_[i]));
    if (want_normals)
      normals_.push_back(i < o.normals_.size() ? Normalize(nm * o.normals_[i]) : Vector3(0, 1, 0));
    if (want_colors) colors_.push_back(i < o.colors_.size() ? o.colors_[i] : Color32(255, 255, 255, 255));
  }
  for (int c = 0; c < 4; ++c) {
    // A channel absent from both meshes stays empty; if either has it, the other's vertices get
    // zeros.
    if (uvs_[c].empty() && o.uvs_[c].empty()) continue;
    uvs_[c].resize(base, Vector4(0));
    for (size_t i = 0; i < add; ++i) uvs_[c].push_back(i < o.uvs_[c].size() ? o.uvs_[c][i] : Vector4(0));
    // The wider layout wins: joining 2 and 3 components gives 3, and the narrower data already
    // holds zero there.
    uv_dims_[c] = std::max(uv_dims_[c], o.uv_dims_[c]);
  }
  // Mirroring transforms flip the winding; swap two corners to keep front faces outside.
  const bool flip = glm::determinant(glm::mat3(m)) < 0;
  auto& dst = sub_meshes_[subMesh].indices;
  const auto& src = o.sub_meshes_[0].indices;
  for (size_t i = 0; i < src.size(); ++i) {
    // For mirrored triangles, corners 0, 1, 2 are read as 0, 2, 1: i = 4 gives k = 3 + 2 = 5, and
    // i = 5 gives k = 4.
    size_t k = i;
    if (flip && o.sub_meshes_[0].topology == MeshTopology::Triangles && i % 3 != 0)
      k = i - i % 3 + (3 - i % 3);
    // Shifts indices past the existing vertices: with base 24, source index 5 becomes 29.
    dst.push_back(static_cast<uint32_t>(base + src[k]));
  }
  RecalculateBounds();
  Touch();
}

}  // namespace engine
