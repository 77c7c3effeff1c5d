/*
 * Finds the mesh element nearest a point, either by testing every element or by testing those a
 * grid of cells yields. Both searches try vertices, then edges, then triangles and stop at the
 * first kind with a hit, so a vertex in reach beats a triangle that is closer. Build files the
 * elements in the cells and has to run before PointsMoved, which refiles just what a move touched.
 * The index keeps pointers to the caller's arrays, so these must outlive it and stay where they
 * are.
 */
#include "game/mesh_pick.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace fab {

using engine::Vector3;

namespace {

// Stands for "does not count": it fails the comparison with every limit used in the walks.
constexpr float INF = std::numeric_limits<float>::infinity();

// The walk over candidates in the given order, with the 0.99 rule.
template <class Dist>
int Walk(const std::vector<int>& order, float limit, Dist dist) {
  // The result depends on the order. With a first hit at 0.200 the limit becomes 0.198, so a later
  // candidate at 0.199 is passed over although it is nearer. Hence `order` must ascend, as in
  // WalkAll. With no hit the answer is -1.
  int best = -1;
  for (int i : order) {
    const float d = dist(i);
    if (d < limit) {
      best = i;
      limit = MeshPickRules::CLOSER * d;
    }
  }
  return best;
}

template <class Dist>
int WalkAll(int n, float limit, Dist dist) {
  int best = -1;
  for (int i = 0; i < n; ++i) {
    const float d = dist(i);
    if (d < limit) {
      best = i;
      limit = MeshPickRules::CLOSER * d;
    }
  }
  return best;
}

MeshPick Result(MeshPick::Kind kind, int id, const std::vector<int>& tris) {
  MeshPick r;
  r.kind = kind;
  if (kind == MeshPick::Kind::Vertex) {
    r.count = 1;
    r.vertices[0] = id;
  } else if (kind == MeshPick::Kind::Edge) {
    // Edge id 7 is triangle 2, corner 1: it joins tris[7] and tris[8]. For corner 2 the remainder
    // wraps round to corner 0.
    const int t = id / 3, k = id % 3;
    r.count = 2;
    r.vertices[0] = tris[3 * t + k];
    r.vertices[1] = tris[3 * t + (k + 1) % 3];
  } else {
    r.count = 3;
    for (int k = 0; k < 3; ++k) r.vertices[k] = tris[3 * id + k];
  }
  return r;
}

float EdgeOf(const std::vector<Vector3>& v, const std::vector<int>& t, int e, const Vector3& p) {
  const int tri = e / 3, k = e % 3;
  return MeshPickRules::EdgeDistance(p, v[t[3 * tri + k]], v[t[3 * tri + (k + 1) % 3]]);
}

float TriangleOf(const std::vector<Vector3>& v, const std::vector<int>& t, int tri, const Vector3& p) {
  return MeshPickRules::TriangleDistance(p, v[t[3 * tri]], v[t[3 * tri + 1]], v[t[3 * tri + 2]]);
}

}  // namespace

float MeshPickRules::EdgeDistance(const Vector3& p, const Vector3& a, const Vector3& b) {
  const Vector3 ab = b - a;
  const float len2 = glm::dot(ab, ab);
  // Catches edges of zero length, and NaN coordinates too, before the division.
  if (!(len2 > 0)) return INF;
  // The position of p's projection along the edge. For a = (0,0,0), b = (2,0,0) and p =
  // (0.5,0.1,0) it is 1 / 4 = 0.25, and the distance is 0.1.
  const float s = glm::dot(p - a, ab) / len2;
  if (!(s > 0 && s < 1)) return INF;
  return glm::length(p - (a + ab * s));
}

float MeshPickRules::TriangleDistance(const Vector3& p, const Vector3& a, const Vector3& b,
                                      const Vector3& c) {
  // The normal is left at its full length, twice the triangle's area; the return line divides by
  // it.
  const Vector3 n = glm::cross(b - a, c - a);
  const float len = glm::length(n);
  if (!(len > 0)) return INF;
  // For each corner, p on the same side of the opposite edge (within the plane's normal frame).
  auto same_side = [&](const Vector3& from, const Vector3& to, const Vector3& corner) {
    const Vector3 e = to - from;
    // Both cross products are compared along n, so the height of p above the plane does not
    // matter. A point exactly over an edge gives 0 and counts as outside.
    return glm::dot(glm::cross(e, p - from), n) * glm::dot(glm::cross(e, corner - from), n) > 0;
  };
  if (!same_side(b, c, a) || !same_side(c, a, b) || !same_side(a, b, c)) return INF;
  return std::abs(glm::dot(p - a, n)) / len;
}

MeshPick FindSelectionLinear(const std::vector<Vector3>& v, const std::vector<int>& t, const Vector3& p) {
  const int nt = static_cast<int>(t.size() / 3);
  int best = WalkAll(static_cast<int>(v.size()), MeshPickRules::DISTANCE_VERTEX_MIN,
                     [&](int i) { return glm::length(v[i] - p); });
  if (best >= 0) return Result(MeshPick::Kind::Vertex, best, t);
  best = WalkAll(3 * nt, MeshPickRules::DISTANCE_EDGE_MIN, [&](int e) { return EdgeOf(v, t, e, p); });
  if (best >= 0) return Result(MeshPick::Kind::Edge, best, t);
  best = WalkAll(nt, MeshPickRules::DISTANCE_TRIANGLE_MIN, [&](int i) { return TriangleOf(v, t, i, p); });
  if (best >= 0) return Result(MeshPick::Kind::Triangle, best, t);
  return {};
}

// --- the grid ---

MeshPickIndex::Key MeshPickIndex::KeyOf(int x, int y, int z) {
  // Each axis gets 21 bits after a shift that makes negatives positive: cell -1 becomes 1048575.
  // Keys are distinct for cells from -2^20 to 2^20 - 1; beyond that they wrap and cells share
  // lists, which merely adds candidates for the distance test.
  auto u = [](int a) { return static_cast<uint64_t>(static_cast<uint32_t>(a + (1 << 20)) & 0x1FFFFF); };
  return (u(x) << 42) | (u(y) << 21) | u(z);
}

void MeshPickIndex::CellRange(const Vector3& lo, const Vector3& hi, int lo_out[3], int hi_out[3]) {
  for (int i = 0; i < 3; ++i) {
    // Floor rather than truncation: -0.1 belongs to cell -1 and 0.1 to cell 0, whereas truncation
    // would put both in cell 0.
    lo_out[i] = static_cast<int>(std::floor(lo[i] / CELL));
    hi_out[i] = static_cast<int>(std::floor(hi[i] / CELL));
  }
}

void MeshPickIndex::InsertVertex(int v) {
  const Vector3& p = (*vertices_)[v];
  int lo[3], hi[3];
  CellRange(p, p, lo, hi);
  const Key k = KeyOf(lo[0], lo[1], lo[2]);
  vertex_cell_[v] = k;
  cells_[k].vertices.push_back(v);
}

void MeshPickIndex::InsertSpan(int id, const Vector3& lo, const Vector3& hi, bool triangle) {
  Span s;
  CellRange(lo, hi, s.lo, s.hi);
  (triangle ? triangle_span_[id] : edge_span_[id]) = s;
  // The element goes into every cell of its bounding box, including ones its surface misses. A box
  // from 0.1 to 0.6 on one axis covers cells 0 to 2.
  for (int x = s.lo[0]; x <= s.hi[0]; ++x)
    for (int y = s.lo[1]; y <= s.hi[1]; ++y)
      for (int z = s.lo[2]; z <= s.hi[2]; ++z) {
        Cell& c = cells_[KeyOf(x, y, z)];
        (triangle ? c.triangles : c.edges).push_back(id);
      }
}

void MeshPickIndex::InsertTriangle(int t) {
  const auto& v = *vertices_;
  const auto& tris = *triangles_;
  const Vector3 &a = v[tris[3 * t]], &b = v[tris[3 * t + 1]], &c = v[tris[3 * t + 2]];
  InsertSpan(t, glm::min(a, glm::min(b, c)), glm::max(a, glm::max(b, c)), true);
  for (int k = 0; k < 3; ++k) {
    const Vector3& p = v[tris[3 * t + k]];
    const Vector3& q = v[tris[3 * t + (k + 1) % 3]];
    InsertSpan(3 * t + k, glm::min(p, q), glm::max(p, q), false);
  }
}

void MeshPickIndex::EraseSpan(int id, const Span& s, bool triangle) {
  for (int x = s.lo[0]; x <= s.hi[0]; ++x)
    for (int y = s.lo[1]; y <= s.hi[1]; ++y)
      for (int z = s.lo[2]; z <= s.hi[2]; ++z) {
        // The span must be the one stored at insertion, as the points may have moved since.
        // Emptied cells stay in the map.
        auto it = cells_.find(KeyOf(x, y, z));
        if (it == cells_.end()) continue;
        std::vector<int>& list = triangle ? it->second.triangles : it->second.edges;
        if (auto at = std::find(list.begin(), list.end(), id); at != list.end()) list.erase(at);
      }
}

void MeshPickIndex::Build(const std::vector<Vector3>& vertices, const std::vector<int>& triangles) {
  vertices_ = &vertices;
  triangles_ = &triangles;
  cells_.clear();
  // The integer division ignores an incomplete triangle at the end of the list.
  const int nt = static_cast<int>(triangles.size() / 3);
  vertex_triangles_.assign(vertices.size(), {});
  vertex_cell_.assign(vertices.size(), 0);
  triangle_span_.assign(nt, {});
  edge_span_.assign(3 * static_cast<size_t>(nt), {});
  for (int v = 0; v < static_cast<int>(vertices.size()); ++v) InsertVertex(v);
  for (int t = 0; t < nt; ++t) {
    // This reverse list tells PointsMoved which triangles a moved vertex drags along.
    for (int k = 0; k < 3; ++k) vertex_triangles_[triangles[3 * t + k]].push_back(t);
    InsertTriangle(t);
  }
}

void MeshPickIndex::PointsMoved(const std::vector<Vector3>& vertices, const std::vector<int>& moved) {
  vertices_ = &vertices;
  std::vector<int> vs(moved), tris;
  // Duplicates are dropped here, and among the triangles below, so each element is refiled once
  // even if two hands moved it.
  std::sort(vs.begin(), vs.end());
  vs.erase(std::unique(vs.begin(), vs.end()), vs.end());
  for (int v : vs)
    for (int t : vertex_triangles_[v]) tris.push_back(t);
  std::sort(tris.begin(), tris.end());
  tris.erase(std::unique(tris.begin(), tris.end()), tris.end());
  for (int v : vs) {
    // The old cell has to be read before InsertVertex overwrites vertex_cell_.
    std::vector<int>& list = cells_[vertex_cell_[v]].vertices;
    if (auto at = std::find(list.begin(), list.end(), v); at != list.end()) list.erase(at);
    InsertVertex(v);
  }
  for (int t : tris) {
    // The vertices already hold their new positions, so the stored spans are the sole record of
    // where the old entries are.
    EraseSpan(t, triangle_span_[t], true);
    for (int k = 0; k < 3; ++k) EraseSpan(3 * t + k, edge_span_[3 * t + k], false);
    InsertTriangle(t);
  }
}

void MeshPickIndex::Gather(const Vector3& p, float r, int which, std::vector<int>& out) const {
  out.clear();
  int a[3], b[3];
  // The distance functions measure to a point on the element itself, so an element within r has a
  // point in this box and shares at least one cell with it.
  CellRange(p - Vector3(r), p + Vector3(r), a, b);
  for (int x = a[0]; x <= b[0]; ++x)
    for (int y = a[1]; y <= b[1]; ++y)
      for (int z = a[2]; z <= b[2]; ++z) {
        auto it = cells_.find(KeyOf(x, y, z));
        if (it == cells_.end()) continue;
        const Cell& c = it->second;
        const std::vector<int>& list = which == 0 ? c.vertices : which == 1 ? c.edges : c.triangles;
        out.insert(out.end(), list.begin(), list.end());
      }
  // The walk's order; an element spanning several cells counts once.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
}

MeshPick MeshPickIndex::FindSelection(const Vector3& p) const {
  if (!vertices_) return {};
  const auto& v = *vertices_;
  const auto& t = *triangles_;
  // One scratch list serves all three passes, which saves allocations but means that one index
  // must not be queried from two threads at once.
  Gather(p, MeshPickRules::DISTANCE_VERTEX_MIN, 0, scratch_);
  int best = Walk(scratch_, MeshPickRules::DISTANCE_VERTEX_MIN, [&](int i) { return glm::length(v[i] - p); });
  if (best >= 0) return Result(MeshPick::Kind::Vertex, best, t);
  Gather(p, MeshPickRules::DISTANCE_EDGE_MIN, 1, scratch_);
  best = Walk(scratch_, MeshPickRules::DISTANCE_EDGE_MIN, [&](int e) { return EdgeOf(v, t, e, p); });
  if (best >= 0) return Result(MeshPick::Kind::Edge, best, t);
  Gather(p, MeshPickRules::DISTANCE_TRIANGLE_MIN, 2, scratch_);
  best = Walk(scratch_, MeshPickRules::DISTANCE_TRIANGLE_MIN, [&](int i) { return TriangleOf(v, t, i, p); });
  if (best >= 0) return Result(MeshPick::Kind::Triangle, best, t);
  return {};
}

}  // namespace fab
