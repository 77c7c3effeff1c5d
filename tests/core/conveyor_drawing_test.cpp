// Conveyor lines: the four-vertex segments of the line mesh, its upload, and the frame's line draw
// (colours by conveyor kind, stubs left out, the width following the world scale).
#include <gtest/gtest.h>

#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "factory_fixture.h"

namespace fabtest {
namespace {

using engine::Color32;
using engine::Vector3;
using engine::Vector4;
using LineMesh = fab::Conveyors::LineMesh;

// Tests conveyor lines from the bottom up and then the selection of conveyors and items by a
// point. Segments are collected in the lists of a LineMesh, UpdateMesh uploads and empties them,
// and a rendered frame draws the result once for all conveyors. The selection tests use the same
// started world and check the closest item, the reach and the fast search, which is compared with
// a plain walk over the conveyors. World scales are cached, so a test that rescales the world node
// must call UpdateCurrentScales before it draws or selects.
bool Same(Color32 a, Color32 b) { return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a; }

TEST(LineMeshTriangles, TwoTrianglesPerFourVertices) {
  struct Case {
    int vertices;
    std::vector<uint32_t> indices;
  };
  // Vertices 0 and 1 lie at the start of a segment and 2 and 3 at its end, so the two triangles
  // share the edge from 0 to 3. The second segment repeats the pattern with 4 added. Six vertices
  // hold one whole quad, and a negative count gives an empty list.
  const std::vector<Case> cases = {
      {0, {}},
      {4, {0, 1, 3, 0, 3, 2}},
      {8, {0, 1, 3, 0, 3, 2, 4, 5, 7, 4, 7, 6}},
      // An incomplete quad at the end gets no triangles.
      {6, {0, 1, 3, 0, 3, 2}},
      {-4, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.vertices);
    EXPECT_EQ(LineMesh::PrepareTriangles(c.vertices), c.indices);
  }
}

class LineMeshTest : public FactoryTest {};

TEST_F(LineMeshTest, SegmentCarriesDirectionAndCornerCodes) {
  LineMesh lm;
  const Vector3 p1(1, 2, 3), p2(1, 2, 7);
  const Color32 a{1, 2, 3, 4}, b{5, 6, 7, 8};
  lm.AddLineSegment(p1, p2, a, b);
  ASSERT_EQ(lm.vertices.size(), 4u);
  const Vector3 d = p2 - p1;
  const std::vector<Vector3> pos = {p1, p1, p2, p2};
  // The first three components hold the whole segment vector, here (0, 0, 4), with its sign
  // alternating from vertex to vertex. The fourth tells the corners apart: size 1 at the start,
  // 1.25 at the end, with a sign for the side.
  const std::vector<Vector4> uv = {{d, 1.0f}, {-d, -1.0f}, {d, -1.25f}, {-d, 1.25f}};
  const std::vector<Color32> col = {a, a, b, b};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(lm.vertices[i], pos[i]);
    EXPECT_EQ(lm.uvs[i], uv[i]);
    EXPECT_TRUE(Same(lm.colors[i], col[i]));
  }
}

TEST_F(LineMeshTest, UploadRebuildsIndicesOnlyWhenTheCountChanges) {
  LineMesh lm;
  lm.AddLineSegment({0, 0, 0}, {0, 0, 1}, {255, 0, 0, 0}, {255, 0, 0, 0});
  lm.UpdateMesh();
  engine::Mesh* m = lm.mesh();
  EXPECT_TRUE(m->isDynamic());
  EXPECT_EQ(m->vertexCount(), 4);
  EXPECT_EQ(m->GetIndices(0), LineMesh::PrepareTriangles(4));
  EXPECT_EQ(m->UvDimension(0), 4);
  EXPECT_TRUE(lm.vertices.empty() && lm.uvs.empty() && lm.colors.empty()) << "lists cleared after upload";

  // Same count: new positions and bounds, same indices.
  lm.AddLineSegment({5, 0, 0}, {5, 0, 2}, {255, 0, 0, 0}, {255, 0, 0, 0});
  lm.UpdateMesh();
  EXPECT_EQ(m->vertices()[2], Vector3(5, 0, 2));
  // The index list may be kept when the count is unchanged, but the bounds must follow the new
  // positions.
  EXPECT_NEAR(m->bounds().center.x, 5.0f, 1e-5f);
  EXPECT_EQ(m->GetIndices(0).size(), 6u);

  // Two segments, then none: an empty frame leaves an empty mesh.
  lm.AddLineSegment({0, 0, 0}, {0, 0, 1}, {}, {});
  lm.AddLineSegment({0, 1, 0}, {0, 1, 1}, {}, {});
  lm.UpdateMesh();
  EXPECT_EQ(m->vertexCount(), 8);
  EXPECT_EQ(m->GetIndices(0).size(), 12u);
  // Nothing was added since the last upload, so this stands for a frame without conveyors. The
  // eight old vertices must not stay in the mesh.
  lm.UpdateMesh();
  EXPECT_EQ(m->vertexCount(), 0);
  EXPECT_EQ(m->indexCount(), 0);
}

TEST_F(LineMeshTest, MeshIsRemadeAfterTheEngineFreedIt) {
  LineMesh lm;
  engine::Destroy(lm.mesh());
  // Destroy only marks the mesh, and the flush really frees it. UpdateMesh then has to notice the
  // loss and make a new one.
  engine::FlushDestroyed();
  lm.AddLineSegment({0, 0, 0}, {0, 0, 1}, {}, {});
  lm.UpdateMesh();
  ASSERT_NE(lm.mesh(), nullptr);
  EXPECT_EQ(lm.mesh()->vertexCount(), 4);
}

class ConveyorLinesTest : public FactoryTest {
 protected:
  void SetUp() override {
    FactoryTest::SetUp();
    StartWorld();
  }
  engine::Mesh* Lines() { return conveyors->line_mesh.mesh(); }
  // Forgets earlier draws first, so the result holds just the line draws of the one frame rendered
  // here. The pointers refer to recorded draws and should be used before the next call clears
  // them.
  std::vector<const engine::RecordedDraw*> LineDraws() {
    ClearDraws();
    RenderQueued();
    return DrawsOf(Lines());
  }
};

TEST_F(ConveyorLinesTest, FullConveyorsDrawLinesStubsDoNot) {
  Line l = MakeLine(2, Vector3(0, 1, 0));
  // A double-speed conveyor: both ends on one object.
  TestBox* loop = Object<TestBox>("Loop", Vector3(5, 1, 0));
  fab::OutputConnector* loop_out = Out(loop, Vector3(0, 0, -1));
  fab::InputConnector* loop_in = In(loop, Vector3(0, 0, 1));
  // Both ends carry the flag. Nobody connects them by hand: the frames stepped below do it, and
  // the result is the double-speed conveyor.
  loop_out->isSelfConnected = loop_in->isSelfConnected = true;
  // A lone connector's stub: both ends coincide.
  fab::OutputConnector* lone = Out(Object<TestBox>("Lone", Vector3(-5, 1, 0)));
  Step(6);
  ASSERT_TRUE(lone->conveyor && lone->conveyor->IsValid());
  const auto draws = LineDraws();
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_EQ(draws[0]->material.get(), engine::Content::Load<engine::Material>("materials/line"));
  engine::Mesh* m = Lines();
  ASSERT_TRUE(loop_out->conveyor && loop_out->conveyor->DoubleSpeed());
  // Each full conveyor adds one segment of four vertices, so a stub that slipped in would make it
  // 12.
  ASSERT_EQ(m->vertexCount(), 8) << "two full conveyors, no stub";
  int plain = 0, fast = 0;
  for (int i = 0; i < m->vertexCount(); ++i) {
    const Color32 c = m->colors()[i];
    if (Same(c, fab::Conveyors::LINE_COLOR)) ++plain;
    if (Same(c, fab::Conveyors::DOUBLE_SPEED_LINE_COLOR)) ++fast;
    // Both conveyors are 2 long, while a stub's ends coincide and would give a vector of length 0.
    EXPECT_GT(glm::length(Vector3(m->uvs(0)[i])), 1.0f) << "a segment of length 0 at " << i;
  }
  EXPECT_EQ(plain, 4);
  EXPECT_EQ(fast, 4);
}

TEST_F(ConveyorLinesTest, LaserScaleFollowsTheWorldScale) {
  MakeLine(2);
  conveyors->initialLaserScale = 1.5f;
  struct Case {
    float scale;
  };
  for (const Case c : {Case{1.0f}, Case{0.25f}, Case{0.7f}}) {
    SCOPED_TRACE(c.scale);
    world_node->SetLocalScale(Vector3(c.scale));
    fab::World::UpdateCurrentScales();
    const auto draws = LineDraws();
    ASSERT_EQ(draws.size(), 1u);
    // The world scale multiplies the configured value: 1.5 at scale 0.25 gives 0.375, and at 0.7
    // it gives 1.05.
    EXPECT_NEAR(draws[0]->block.GetFloat(engine::Shader::PropertyToID("_LaserScale")), 1.5f * c.scale, 1e-5f);
    // Vertices are physics positions; the draw maps them into the global frame.
    EXPECT_NEAR(draws[0]->matrices[0][0][0], c.scale, 1e-5f);
  }
}

TEST_F(ConveyorLinesTest, NoConveyorsNoLineDraw) {
  EXPECT_TRUE(LineDraws().empty());
  EXPECT_EQ(Lines()->vertexCount(), 0);
}

// Which conveyor and item a point selects.
class ConveyorSelectionTest : public ConveyorLinesTest {};

TEST_F(ConveyorSelectionTest, ClosestItemByBisection) {
  Line l = MakeLine(10, Vector3(0, 1, 0));
  // Split over both halves of the queue.
  l.conveyor->forward_items = {Ore(0.5f), Ore(0.9f)};
  // Added on the source side of the items above, so the logical order becomes 0.1, 0.3, 0.5, 0.9
  // while the storage is divided.
  l.conveyor->PushFirst(Ore(0.3f));
  l.conveyor->PushFirst(Ore(0.1f));
  struct Case {
    float along;  // where the point projects, 0..1 (outside is clamped)
    float picked;
  };
  // The borders lie half way between neighbours, at 0.2, 0.4 and 0.7. A point at 0.2 is equally
  // far from 0.1 and 0.3 and takes 0.1, while 0.21 already takes 0.3. Points beyond the ends get
  // the first or last item.
  const std::vector<Case> cases = {
      {0.0f, 0.1f}, {0.1f, 0.1f}, {0.2f, 0.1f} /* a tie takes the lower */, {0.21f, 0.3f}, {0.45f, 0.5f},
      {0.7f, 0.5f} /* tie */, {0.71f, 0.9f}, {1.0f, 0.9f}, {-3.0f, 0.1f}, {4.0f, 0.9f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.along);
    CItem item;
    Vector3 center;
    ASSERT_TRUE(l.conveyor->TryFindClosestItem(Vector3(0.3f, 1, 10 * c.along), item, center));
    EXPECT_FLOAT_EQ(item.position01, c.picked);
    // The centre is that of the item on the line, not the projected point, even though the query
    // lies 0.3 to the side.
    EXPECT_NEAR(engine::Distance(center, Vector3(0, 1, 10 * c.picked)), 0.0f, 1e-4f);
  }
  Line empty = MakeLine(2, Vector3(5, 1, 0));
  CItem item;
  Vector3 center(1, 1, 1);
  EXPECT_FALSE(empty.conveyor->TryFindClosestItem(Vector3(5, 1, 1), item, center));
  // A failed search clears the output, so the caller's old value of (1, 1, 1) is not kept.
  EXPECT_EQ(center, Vector3(0, 0, 0));
}

TEST_F(ConveyorSelectionTest, StubIsFoundAtItsMiddle) {
  fab::OutputConnector* out = Out(Object<TestBox>("Lone", Vector3(-5, 1, 0)));
  Step(6);
  ASSERT_NE(out->conveyor.get(), nullptr);
  const auto at = fab::Conveyors::ComputeConveyorAtPosition(Vector3(-5.2f, 1, 0.1f));
  ASSERT_EQ(at.conv, out->conveyor.get());
  // The ends coincide, so there is no direction to project on and the middle is reported. The
  // squared distance is 0.2 * 0.2 + 0.1 * 0.1 = 0.05.
  EXPECT_FLOAT_EQ(at.fraction, 0.5f);
  EXPECT_NEAR(at.dist2, 0.05f, 1e-5f);
  const auto none = fab::Conveyors::ComputeConveyorAtPosition(Vector3(-5.5f, 1, 0));
  EXPECT_EQ(none.conv, nullptr);
  // When nothing is in reach, dist2 holds the square of the search radius and not a real distance,
  // so callers have to look at conv first.
  EXPECT_FLOAT_EQ(none.dist2, 0.38f * 0.38f);
}

TEST_F(ConveyorSelectionTest, RadiusGrowsOnlyWhenTheWorldIsScaledFarDown) {
  Line l = MakeLine(4, Vector3(0, 1, 0));
  struct Case {
    float scale;
    float radius;
  };
  // The expected values follow the larger of 0.38 and 0.04 / scale. At 1/9 the second is 0.36 and
  // does not count, at 1/9.5 the two meet, and at 0.1 it takes over with 0.4.
  for (const Case c : {Case{1.0f, 0.38f}, Case{1 / 9.0f, 0.38f}, Case{1 / 9.5f, 0.38f}, Case{0.1f, 0.4f},
                       Case{0.02f, 2.0f}}) {
    SCOPED_TRACE(c.scale);
    world_node->SetLocalScale(Vector3(c.scale));
    fab::World::UpdateCurrentScales();
    EXPECT_NEAR(fab::Conveyors::ConveyorSelectionRadius(), c.radius, 1e-4f);
    // A point 0.39 m from the line is within reach only with the larger radius.
    const auto at = fab::Conveyors::ComputeConveyorAtPosition(Vector3(0.39f, 1, 2));
    EXPECT_EQ(at.conv != nullptr, c.radius > 0.39f);
  }
}

TEST_F(ConveyorSelectionTest, SearchAnswersAsTheWalkOverEveryConveyor) {
  // A fixed seed makes the random lines and points repeatable, so a failure can be run again.
  engine::Random::InitState(5);
  std::vector<Line> lines;
  auto rnd = [](float a, float b) { return engine::Random::Range(a, b); };
  for (int i = 0; i < 40; ++i) lines.push_back(MakeLine(rnd(0.5f, 6), Vector3(rnd(-20, 20), rnd(0, 3), rnd(-20, 20))));
  // Two parallel conveyors equally near the point between them: the first registered wins.
  Line a = MakeLine(2, Vector3(40, 1, 0)), b = MakeLine(2, Vector3(40.5f, 1, 0));
  Step(2);
  auto compare = [&](const char* when) {
    SCOPED_TRACE(when);
    std::vector<Vector3> points = {Vector3(40.25f, 1, 1)};
    for (int i = 0; i < 400; ++i) {
      const Line& l = lines[i % lines.size()];
      Vector3 p1, p2;
      l.conveyor->GetPhysicsBounds(p1, p2);
      // Points run up to a fifth of the length past either end and are scattered by up to 0.6.
      // Some fall outside the 0.38 reach, so agreement on finding nothing is covered too.
      points.push_back(p1 + (p2 - p1) * rnd(-0.2f, 1.2f) + engine::Random::insideUnitSphere() * 0.6f);
    }
    for (const Vector3& p : points) {
      fab::Conveyors::walk_all_conveyors = false;
      const auto fast = fab::Conveyors::ComputeConveyorAtPosition(p);
      fab::Conveyors::walk_all_conveyors = true;
      const auto walk = fab::Conveyors::ComputeConveyorAtPosition(p);
      // The switch is static, so it is set back before the ASSERTs, which can leave the lambda
      // early.
      fab::Conveyors::walk_all_conveyors = false;
      ASSERT_EQ(fast.conv, walk.conv) << p.x << " " << p.y << " " << p.z;
      // Compared exactly, not within a tolerance: both ways must do the same arithmetic on the
      // conveyor they choose.
      ASSERT_EQ(fast.dist2, walk.dist2);
      ASSERT_EQ(fast.fraction, walk.fraction);
    }
  };
  compare("as built");
  EXPECT_EQ(fab::Conveyors::ComputeConveyorAtPosition(Vector3(40.25f, 1, 1)).conv, a.conveyor.get());
  // Ends moved a little since the last pass.
  lines[3].sink->node()->SetPosition(lines[3].sink->node()->position() + Vector3(0.3f, 0.2f, 0));
  // No frame runs between these moves and the comparison, so the search has to cope with ends that
  // are no longer where the last pass saw them.
  lines[7].source_obj->node()->SetPosition(lines[7].source_obj->node()->position() + Vector3(0, 0, -0.4f));
  compare("moved a little");
  // A far move, then a frame.
  lines[5].sink->node()->SetPosition(Vector3(30, 1, 30));
  Step();
  compare("moved far");
  // New conveyors before any pass saw them.
  lines.push_back(MakeLine(3, Vector3(-30, 1, -30)));
  compare("just made");
  // The line keeps its reference to the removed conveyor, so compare still asks it for bounds and
  // places points there. The search must not return it, even before a pass has run.
  fab::Conveyors::RemoveConveyor(lines[0].conveyor.get(), Vector3(0, 0, 0), Vector3(0, 0, 0));
  compare("one gone, no pass yet");
  // Enough frames for the search data to catch up with the removal before the last comparison.
  Step(6);
  compare("one gone");
}

}  // namespace
}  // namespace fabtest
