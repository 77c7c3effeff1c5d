// Rectangle layout: anchors, pivot, size and anchored position give the rectangle and the node's place;
// world corners and point tests follow rotated and scaled canvases.
#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "ui_test_util.h"

namespace {

using namespace engine;
using uitest::AddRect;

class LayoutTest : public fabtest::EngineTest {};

void ExpectVec(const Vector3& a, const Vector3& b, float tol = 1e-3f) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
  EXPECT_NEAR(a.z, b.z, tol);
}

struct LayoutCase {
  const char* name;
  Vector2 anchorMin, anchorMax, pivot, pos, size;
  Rect rect;         // expected, in the child's local units
  Vector2 localPos;  // expected child position in the parent
};

TEST_F(LayoutTest, AnchorsPivotAndSizePlaceTheRectangle) {
  // Parent 200 x 100 with its pivot at the lower left: its rectangle spans (0,0)-(200,100).
  const LayoutCase cases[] = {
      {"centred", {0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}, {0, 0}, {40, 20}, {-20, -10, 40, 20}, {100, 50}},
      {"offset", {0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}, {10, -5}, {40, 20}, {-20, -10, 40, 20}, {110, 45}},
      {"lower-left pivot", {0, 0}, {0, 0}, {0, 0}, {5, 5}, {40, 20}, {0, 0, 40, 20}, {5, 5}},
      {"top-right corner", {1, 1}, {1, 1}, {1, 1}, {0, 0}, {30, 10}, {-30, -10, 30, 10}, {200, 100}},
      {"stretched", {0, 0}, {1, 1}, {0.5f, 0.5f}, {0, 0}, {-20, -10}, {-90, -45, 180, 90}, {100, 50}},
      {"top strip", {0, 1}, {1, 1}, {0.5f, 1}, {0, 0}, {0, 16}, {-100, -16, 200, 16}, {100, 100}},
  };
  Node* parent = Node::Create("Parent");
  AddRect(parent, {0.5f, 0.5f}, {0.5f, 0.5f}, {0, 0}, {200, 100}, {0, 0});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Node* child = Node::Create(c.name, parent);
    auto* rt = AddRect(child, c.anchorMin, c.anchorMax, c.pos, c.size, c.pivot);
    EXPECT_EQ(rt->rect(), c.rect);
    EXPECT_NEAR(child->localPosition().x, c.localPos.x, 1e-4f);
    EXPECT_NEAR(child->localPosition().y, c.localPos.y, 1e-4f);
  }
}

TEST_F(LayoutTest, ParentResizeMovesStretchedChildren) {
  Node* parent = Node::Create("Parent");
  auto* prt = AddRect(parent, {0.5f, 0.5f}, {0.5f, 0.5f}, {0, 0}, {100, 100});
  Node* child = Node::Create("Child", parent);
  auto* crt = child->AddComponent<RectTransform>();
  crt->pivot = {0, 0};
  crt->Stretch({10, 10}, {-10, -10});
  EXPECT_EQ(crt->rect(), (Rect{0, 0, 80, 80}));
  ExpectVec(child->localPosition(), {-40, -40, 0});
  prt->SetSizeDelta({200, 50});
  EXPECT_EQ(crt->rect(), (Rect{0, 0, 180, 30}));
  ExpectVec(child->localPosition(), {-90, -15, 0});
  crt->SetSizeWithCurrentAnchors(0, 50);
  EXPECT_FLOAT_EQ(crt->size().x, 50);
}

TEST_F(LayoutTest, OffsetsMoveOneEdgeOnly) {
  Node* parent = Node::Create("Viewport");
  AddRect(parent, {0.5f, 0.5f}, {0.5f, 0.5f}, {0, 0}, {300, 200});
  Node* line = Node::Create("Line", parent);
  // A console line: full width, its vertical edges given as offsets from the top anchors.
  auto* rt = AddRect(line, {0, 1}, {1, 1}, {0, 0}, {0, 0}, {0.5f, 0.5f});
  rt->SetOffsetMin({0, -40});
  rt->SetOffsetMax({0, -20});
  EXPECT_EQ(rt->offsetMin(), Vector2(0, -40));
  EXPECT_EQ(rt->offsetMax(), Vector2(0, -20));
  auto c = rt->GetWorldCorners();
  ExpectVec(c[0], {-150, 60, 0});
  ExpectVec(c[2], {150, 80, 0});
}

TEST_F(LayoutTest, WorldCornersFollowRotatedAndScaledCanvas) {
  Node* canvas = Node::Create("Canvas");
  canvas->SetLocalPosition({1, 2, 3});
  canvas->SetLocalRotation(Euler(0, 90, 0));  // canvas +X now points to world -Z
  canvas->SetLocalScale(Vector3(0.01f));
  AddRect(canvas, {0.5f, 0.5f}, {0.5f, 0.5f}, {0, 0}, {200, 100});
  Node* child = Node::Create("Child", canvas);
  auto* rt = AddRect(child, {1, 1}, {1, 1}, {0, 0}, {20, 10}, {1, 1});  // top-right corner of the canvas
  auto c = rt->GetWorldCorners();
  // Lower left, upper left, upper right, lower right; x in canvas units maps to -Z, y to +Y.
  ExpectVec(c[0], {1, 2 + 0.4f, 3 - 0.8f});
  ExpectVec(c[1], {1, 2 + 0.5f, 3 - 0.8f});
  ExpectVec(c[2], {1, 2 + 0.5f, 3 - 1.0f});
  ExpectVec(c[3], {1, 2 + 0.4f, 3 - 1.0f});

  EXPECT_TRUE(rt->ContainsWorldPoint({1, 2.45f, 3 - 0.9f}));
  EXPECT_TRUE(rt->ContainsWorldPoint({1.2f, 2.45f, 3 - 0.9f}));  // off the plane: projected onto it
  EXPECT_FALSE(rt->ContainsWorldPoint({1, 2.35f, 3 - 0.9f}));
  EXPECT_FALSE(rt->ContainsWorldPoint({1, 2.45f, 3 - 0.7f}));
}

TEST_F(LayoutTest, RayMeetsRectanglePlane) {
  Node* canvas = Node::Create("Canvas");
  canvas->SetLocalRotation(Euler(30, 0, 20));
  canvas->SetLocalScale(Vector3(0.5f, 2.0f, 1.0f));
  auto* rt = AddRect(canvas, {0.5f, 0.5f}, {0.5f, 0.5f}, {0, 0}, {4, 4});
  Vector3 target = canvas->TransformPoint({1, -1.5f, 0});
  Vector3 origin = target - canvas->forward() * 5.0f + canvas->right() * 0.3f;
  Vector3 dir = Normalize(target - origin);
  float dist = 0;
  auto local = rt->RayToLocalPoint(origin, dir, &dist);
  ASSERT_TRUE(local.has_value());
  EXPECT_NEAR(local->x, 1, 1e-3f);
  EXPECT_NEAR(local->y, -1.5f, 1e-3f);
  EXPECT_NEAR(dist, Distance(origin, target), 1e-3f);
  EXPECT_TRUE(rt->ContainsLocalPoint(*local));
  // Pointing away from the plane, or along it, finds nothing.
  EXPECT_FALSE(rt->RayToLocalPoint(origin, -dir).has_value());
  EXPECT_FALSE(rt->RayToLocalPoint(origin, canvas->right()).has_value());
}

}  // namespace
