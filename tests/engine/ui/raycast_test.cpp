// Raycasts over canvases: the registry's flags, ordering of hits within and across canvases, and hits
// through cameras on rotated and scaled canvases.
#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "ui_test_util.h"

namespace {

using namespace engine;
using uitest::ImageAt;
using uitest::TestCanvas;

// Follows a pointer position to an ordered list of hits. The first tests feed hand-made results to
// the comparison and to the pick of the best one, with no canvas involved. The later ones build
// canvases with a camera and a raycaster, turn a canvas point into a screen position, and cast it
// back through that camera. Depths come from the canvas's graphic registry, and the last ordering
// test adds an event system that merges the hits of two canvases.
class RaycastTest : public fabtest::EngineTest {};

// The node stays unset, so such a result counts as a hit without an object until a test assigns
// one.
RaycastResult Hit(int layer, int order, int depth, float distance, int index) {
  RaycastResult r;
  r.sortingLayer = layer;
  r.sortingOrder = order;
  r.depth = depth;
  r.distance = distance;
  r.index = index;
  return r;
}

TEST_F(RaycastTest, BetterResultComparesLayerOrderDepthDistanceIndex) {
  struct Case {
    const char* name;
    RaycastResult a, b;
    bool aBetter;
  };
  // In the winning rows the key under test favours a while the later keys favour b. For "higher
  // order", 2 beats 1 although b has the greater depth, the shorter distance and the lower index.
  // The equal row keeps the comparison strict, as sorting needs.
  const Case cases[] = {
      {"higher sorting layer wins over everything", Hit(1, 0, 0, 9, 9), Hit(0, 5, 5, 1, 0), true},
      {"higher order", Hit(0, 2, 0, 9, 9), Hit(0, 1, 5, 1, 0), true},
      {"higher depth", Hit(0, 0, 3, 9, 9), Hit(0, 0, 2, 1, 0), true},
      {"nearer", Hit(0, 0, 0, 1, 9), Hit(0, 0, 0, 2, 0), true},
      {"earlier index", Hit(0, 0, 0, 1, 0), Hit(0, 0, 0, 1, 1), true},
      {"equal is not better", Hit(0, 0, 0, 1, 0), Hit(0, 0, 0, 1, 0), false},
      {"lower layer loses", Hit(-1, 9, 9, 0, 0), Hit(0, 0, 0, 5, 5), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsBetterRaycastResult(c.a, c.b), c.aBetter);
  }
}

TEST_F(RaycastTest, BestResultSkipsHitsWithoutObject) {
  Node* a = Node::Create("A");
  Node* b = Node::Create("B");
  // The first hit has layer 5 and would win, but it has no node. Of the other two, depth 2 beats
  // depth 1, so B is picked.
  std::vector<RaycastResult> hits = {Hit(5, 0, 0, 0, 0), Hit(0, 0, 1, 0, 1), Hit(0, 0, 2, 0, 2)};
  hits[1].node = a;
  hits[2].node = b;
  RaycastResult best;
  ASSERT_TRUE(BestRaycastResult(hits, best));
  EXPECT_EQ(best.node.get(), b);
  EXPECT_FALSE(BestRaycastResult({Hit(0, 0, 0, 0, 0)}, best));
}

TEST_F(RaycastTest, RegistryKeepsRegistrationOrderAndDepthFollowsHierarchy) {
  auto c = TestCanvas::Make(200, 100);
  Image* back = ImageAt(c.node, "Back", {0, 0}, {200, 100});
  Image* front = ImageAt(back->node(), "Front", {0, 0}, {50, 50});
  Image* first = ImageAt(c.node, "First", {0, 0}, {10, 10});
  // Changes the sibling order after registration: First stays third in the registry but now comes
  // first in the hierarchy walk.
  first->node()->SetAsFirstSibling();
  ASSERT_EQ(c.canvas->graphics().size(), 3u);
  EXPECT_EQ(c.canvas->graphics()[0], back);
  EXPECT_EQ(c.canvas->graphics()[2], first);
  // Depths are numbered by that walk, parents before their children: First 0, Back 1, then Back's
  // child Front 2.
  c.canvas->UpdateDepths();
  EXPECT_EQ(first->depth(), 0);
  EXPECT_EQ(back->depth(), 1);
  EXPECT_EQ(front->depth(), 2);
  front->cull = true;
  c.canvas->UpdateDepths();
  EXPECT_EQ(front->depth(), -1);
  // Deactivating a node takes its graphic out of the registry at once, whereas a culled one stays
  // there with depth -1.
  front->node()->SetActive(false);
  EXPECT_EQ(c.canvas->graphics().size(), 2u);
}

TEST_F(RaycastTest, HitsAreFrontMostFirstAndSkipCulledAndNonTargets) {
  auto c = TestCanvas::Make(200, 100);
  Image* back = ImageAt(c.node, "Back", {0, 0}, {200, 100});
  Image* mid = ImageAt(c.node, "Mid", {0, 0}, {100, 50});
  Image* top = ImageAt(c.node, "Top", {0, 0}, {20, 20});
  PointerEventData e;
  e.position = c.Screen({0, 0});
  std::vector<RaycastResult> hits;
  c.raycaster->Raycast(e, hits);
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_EQ(hits[0].node.get(), top->node());
  EXPECT_EQ(hits[1].node.get(), mid->node());
  EXPECT_EQ(hits[2].node.get(), back->node());
  EXPECT_EQ(hits[0].index, 0);
  EXPECT_EQ(hits[2].index, 2);
  EXPECT_EQ(hits[0].module, c.raycaster);
  EXPECT_EQ(hits[0].screenPosition, e.position);

  top->raycastTarget = false;
  mid->cull = true;
  hits.clear();
  c.raycaster->Raycast(e, hits);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].node.get(), back->node());

  // Outside the canvas nothing is hit.
  hits.clear();
  // The canvas is 200 wide about its centre, so x 150 lies 50 units past its right edge.
  e.position = c.Screen({150, 0});
  c.raycaster->Raycast(e, hits);
  EXPECT_TRUE(hits.empty());
}

TEST_F(RaycastTest, HitsOnRotatedAndScaledCanvasLandInTheRightElement) {
  auto c = TestCanvas::Make(400, 200, {2, 1, 5}, Euler(20, 35, 10), 0.0025f);
  Image* left = ImageAt(c.node, "Left", {-100, 0}, {150, 150});
  Image* right = ImageAt(c.node, "Right", {100, 0}, {150, 150});
  PointerEventData e;
  std::vector<RaycastResult> hits;
  struct Probe {
    Vector2 local;
    Image* expected;
  };
  // Left covers x -175..-25 and y -75..75, Right x 25..175. So (-170, 70) is just inside a corner,
  // (0, 0) falls in the gap between them, and (-100, 80) is 5 units above Left.
  const Probe probes[] = {
      {{-100, 0}, left}, {{-170, 70}, left}, {{100, -70}, right}, {{0, 0}, nullptr}, {{-100, 80}, nullptr}};
  for (const auto& p : probes) {
    SCOPED_TRACE(testing::Message() << p.local.x << "," << p.local.y);
    hits.clear();
    e.position = c.Screen(p.local);
    c.raycaster->Raycast(e, hits);
    // Checked for each probe, so the plain rectangle test must agree with the raycaster on misses
    // as well as hits.
    EXPECT_EQ(RectangleContainsScreenPoint(RectOf(left->node()), e.position, c.camera), p.expected == left);
    if (!p.expected) {
      EXPECT_TRUE(hits.empty());
      continue;
    }
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].node.get(), p.expected->node());
    Vector3 world = c.node->TransformPoint(Vector3(p.local, 0));
    EXPECT_NEAR(Distance(hits[0].worldPosition, world), 0, 1e-3f);
  }
}

TEST_F(RaycastTest, EventSystemOrdersCanvasesBySortingLayerAndOrder) {
  EventSystem* es = uitest::MakeEventSystem();
  auto a = TestCanvas::Make(100, 100, {0, 0, 0}, QUATERNION_IDENTITY, 1, "A");
  auto b = TestCanvas::Make(100, 100, {0, 0, 0.5f}, QUATERNION_IDENTITY, 1, "B");
  // Sharing one camera lets a single screen position reach both images and makes their distances
  // comparable.
  b.canvas->worldCamera = a.camera;  // the same view of both
  Image* ia = ImageAt(a.node, "ImageA", {0, 0}, {50, 50});
  Image* ib = ImageAt(b.node, "ImageB", {0, 0}, {50, 50});
  PointerEventData e(es);
  e.position = a.Screen({0, 0});
  std::vector<RaycastResult> hits;

  es->RaycastAll(e, hits);  // same layer and order: the nearer canvas (A) first
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].node.get(), ia->node());

  b.canvas->sortingOrder = 1;
  es->RaycastAll(e, hits);
  EXPECT_EQ(hits[0].node.get(), ib->node());
  EXPECT_EQ(hits[0].sortingOrder, 1);

  // A still has order 0 against B's 1, so its win shows that the layer is compared before the
  // order.
  a.canvas->sortingLayer = 2;
  es->RaycastAll(e, hits);
  EXPECT_EQ(hits[0].node.get(), ia->node());
  EXPECT_EQ(hits[0].sortingLayer, 2);
}

TEST_F(RaycastTest, ReversedGraphicsAreIgnoredUnlessAsked) {
  auto c = TestCanvas::Make(100, 100);
  Image* img = ImageAt(c.node, "Image", {0, 0}, {50, 50});
  // Half a turn about Y leaves the image in the same place but with its back to the camera.
  img->node()->SetLocalRotation(Euler(0, 180, 0));
  PointerEventData e;
  e.position = c.Screen({0, 0});
  std::vector<RaycastResult> hits;
  c.raycaster->Raycast(e, hits);
  EXPECT_TRUE(hits.empty());
  c.raycaster->ignoreReversedGraphics = false;
  c.raycaster->Raycast(e, hits);
  EXPECT_EQ(hits.size(), 1u);
}

}  // namespace
