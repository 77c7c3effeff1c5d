// Picking on an editable mesh, for the mesh point editor: the vertex, edge or triangle a hand at point p
// (model coordinates) selects. The linear walk takes vertices, then edges (triangle corners 0→1, 1→2,
// 2→0), then triangles, each in order, keeping a candidate only when it is closer than the limit, which
// then becomes 0.99 × its distance. MeshPickIndex answers the same through a uniform grid: it gathers
// the elements that may lie within the search radius and walks just those in the same order, so its
// answer equals the walk's. Moved points update their cells and those of their edges and triangles.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "engine/math.h"

namespace fab {

struct MeshPick {
  enum class Kind { None, Vertex, Edge, Triangle };
  Kind kind = Kind::None;
  int count = 0;
  int vertices[3] = {-1, -1, -1};
  bool operator==(const MeshPick& o) const {
    if (kind != o.kind || count != o.count) return false;
    for (int i = 0; i < count; ++i)
      if (vertices[i] != o.vertices[i]) return false;
    return true;
  }
};

struct MeshPickRules {
  static constexpr float DISTANCE_VERTEX_MIN = 0.25f;
  static constexpr float DISTANCE_EDGE_MIN = 0.22f;
  static constexpr float DISTANCE_TRIANGLE_MIN = 0.2f;
  // A later candidate must be this much nearer than the current one to replace it.
  static constexpr float CLOSER = 0.99f;

  // Distance from p to the line through a and b when p projects strictly between them, else infinity.
  static float EdgeDistance(const engine::Vector3& p, const engine::Vector3& a, const engine::Vector3& b);
  // Distance from p to the triangle's plane when p is inside its prism, else infinity.
  static float TriangleDistance(const engine::Vector3& p, const engine::Vector3& a, const engine::Vector3& b,
                                const engine::Vector3& c);
};

// `triangles` holds three vertex indices per triangle.
MeshPick FindSelectionLinear(const std::vector<engine::Vector3>& vertices, const std::vector<int>& triangles,
                             const engine::Vector3& p);

class MeshPickIndex {
 public:
  // The cell edge: the largest search radius, so a query reads at most 3 × 3 × 3 cells.
  static constexpr float CELL = MeshPickRules::DISTANCE_VERTEX_MIN;

  void Build(const std::vector<engine::Vector3>& vertices, const std::vector<int>& triangles);
  // The points `moved` now stand at `vertices` (the same array as given to Build, updated by the caller).
  void PointsMoved(const std::vector<engine::Vector3>& vertices, const std::vector<int>& moved);
  MeshPick FindSelection(const engine::Vector3& p) const;

 private:
  using Key = uint64_t;
  struct Cell {
    std::vector<int> vertices, edges, triangles;  // edges as 3 × triangle + corner
  };
  static Key KeyOf(int x, int y, int z);
  static void CellRange(const engine::Vector3& lo, const engine::Vector3& hi, int lo_out[3], int hi_out[3]);
  struct Span {
    int lo[3], hi[3];
  };
  void InsertVertex(int v);
  void InsertSpan(int id, const engine::Vector3& lo, const engine::Vector3& hi, bool triangle);
  void InsertTriangle(int t);
  void EraseSpan(int id, const Span& span, bool triangle);
  void Gather(const engine::Vector3& p, float r, int which, std::vector<int>& out) const;

  const std::vector<engine::Vector3>* vertices_ = nullptr;
  const std::vector<int>* triangles_ = nullptr;
  std::vector<std::vector<int>> vertex_triangles_;
  // Where each element was inserted, so a move takes it out of just those cells.
  std::vector<Key> vertex_cell_;
  std::vector<Span> triangle_span_, edge_span_;
  std::unordered_map<Key, Cell> cells_;
  mutable std::vector<int> scratch_;
};

}  // namespace fab
