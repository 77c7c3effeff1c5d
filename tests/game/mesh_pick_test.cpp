// Picking on an editable mesh: the walk's order and its 0.99 rule, edges strictly between their ends,
// triangles by their prism, and the grid index giving the walk's answer, also after points moved.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "game/mesh_pick.h"

namespace fabtest {
namespace {

using engine::Vector3;
using fab::FindSelectionLinear;
using fab::MeshPick;
using fab::MeshPickIndex;
using Kind = fab::MeshPick::Kind;

// Puts each question both to a plain walk over the mesh and to the grid index, and expects the
// same answer from the two. Hand-made cases first settle the rules, then random queries near a
// bumpy surface compare the two at length, again after each round of moved points. Expected
// answers list their vertices in order, because the comparison covers them as well as the kind.
MeshPick Pick(Kind kind, std::initializer_list<int> vs) {
  MeshPick r;
  r.kind = kind;
  for (int v : vs) r.vertices[r.count++] = v;
  return r;
}

TEST(MeshPickTest, VertexThenEdgeThenTriangleUnderTheCloserRule) {
  struct Case {
    const char* what;
    std::vector<Vector3> vertices;
    std::vector<int> triangles;
    Vector3 p;
    MeshPick expected;
  };
  // A large triangle: its edges and plane are far from the corners.
  const std::vector<Vector3> big = {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}};
  const std::vector<int> one = {0, 1, 2};
  // The closer rule compares with 0.99 times the best distance so far: after 0.1 the limit is
  // 0.099, so 0.0995 loses and 0.098 wins. Kinds come before distance: at (0.5, 0.15, 0.05) the
  // plane is 0.05 away and the edge about 0.16, yet the edge is picked.
  const Case cases[] = {
      {"0.1 then 0.0995: not 1% closer, the first stays",
       {{0.1f, 0, 0}, {-0.0995f, 0, 0}},
       {},
       {0, 0, 0},
       Pick(Kind::Vertex, {0})},
      {"0.1 then 0.098: 2% closer wins",
       {{0.1f, 0, 0}, {-0.098f, 0, 0}},
       {},
       {0, 0, 0},
       Pick(Kind::Vertex, {1})},
      {"a vertex at 0.24 before an edge at 0.01",
       {{0.24f, 0.01f, 0}, {2, 0.01f, 0}, {0, 2, 0}},
       one,
       {0, 0.02f, 0},
       Pick(Kind::Vertex, {0})},
      {"edge strictly between its ends", big, one, {1, 0.1f, 0}, Pick(Kind::Edge, {0, 1})},
      {"past the edge's end: not that edge", {{0, 0, 0}, {2, 0, 0}}, {0, 1, 0}, {2.3f, 0.1f, 0}, MeshPick()},
      {"edge before triangle", big, one, {0.5f, 0.15f, 0.05f}, Pick(Kind::Edge, {0, 1})},
      {"inside the prism, above the plane", big, one, {0.6f, 0.6f, 0.15f}, Pick(Kind::Triangle, {0, 1, 2})},
      {"outside the prism", big, one, {1.5f, 1.5f, 0.05f}, MeshPick()},
      {"too far above the plane", big, one, {0.6f, 0.6f, 0.3f}, MeshPick()},
      {"nothing at all", {}, {}, {0, 0, 0}, MeshPick()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(FindSelectionLinear(c.vertices, c.triangles, c.p), c.expected);
    MeshPickIndex index;
    // Built afresh for each case, including the one with no points at all.
    index.Build(c.vertices, c.triangles);
    EXPECT_EQ(index.FindSelection(c.p), c.expected);
  }
}

// A bumpy grid surface of triangles; queries near it hit vertices, edges and triangles.
struct Surface {
  std::vector<Vector3> vertices;
  std::vector<int> triangles;
  explicit Surface(int n, float step) {
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j)
        vertices.push_back({i * step, 0.05f * std::sin(i * 0.7f) * std::cos(j * 0.4f), j * step});
    for (int i = 0; i + 1 < n; ++i)
      for (int j = 0; j + 1 < n; ++j) {
        // Corners of one grid cell. For n = 24 the first cell has 0, 1, 24 and 25, and its two
        // triangles share the edge from b to c.
        const int a = i * n + j, b = a + 1, c = a + n, d = c + 1;
        triangles.insert(triangles.end(), {a, b, c, b, d, c});
      }
  }
};

TEST(MeshPickTest, TheIndexAnswersAsTheWalkAlsoAfterPointsMoved) {
  Surface s(24, 0.3f);
  MeshPickIndex index;
  index.Build(s.vertices, s.triangles);
  std::mt19937 rng(7);
  // The sheet spans 0 to 6.9, so queries reach 0.3 beyond its borders. Moves of up to 0.4 exceed
  // the 0.3 spacing, so a point can pass its neighbours.
  std::uniform_real_distribution<float> u(-0.3f, 7.2f), h(-0.3f, 0.3f), m(-0.4f, 0.4f);
  int kinds[4] = {0, 0, 0, 0};
  auto check = [&](int queries) {
    for (int q = 0; q < queries; ++q) {
      const Vector3 p(u(rng), h(rng), u(rng));
      const MeshPick linear = FindSelectionLinear(s.vertices, s.triangles, p);
      ASSERT_EQ(index.FindSelection(p), linear) << p.x << " " << p.y << " " << p.z;
      ++kinds[static_cast<int>(linear.kind)];
    }
  };
  check(3000);
  for (int round = 0; round < 5; ++round) {
    std::vector<int> moved;
    for (int k = 0; k < 40; ++k) {
      // The same point can be drawn twice in a round, so the moved list may hold duplicates.
      const int v = static_cast<int>(rng() % s.vertices.size());
      s.vertices[v] += Vector3(m(rng), m(rng), m(rng));
      moved.push_back(v);
    }
    // The new positions are already in s.vertices when the index is told which points changed.
    index.PointsMoved(s.vertices, moved);
    check(1000);
  }
  // Guards against queries that agree merely because they hit nothing.
  for (int k = 0; k < 4; ++k) EXPECT_GT(kinds[k], 0) << "every kind of answer was asked, kind " << k;
}

}  // namespace
}  // namespace fabtest
