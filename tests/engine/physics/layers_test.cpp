// The layer collision matrix: from code and from content, per child of a compound body.
#include <gtest/gtest.h>

#include "physics_fixture.h"

namespace {

using engine::Node;
using engine::Physics;
using fabtest::PhysicsContentTest;
using fabtest::PhysicsTest;

TEST_F(PhysicsTest, IgnoredLayersPassThroughEachOther) {
  Box("Floor", {0, 0, 0}, {10, 1, 10}, 3);
  Node* falling = Box("Falling", {0, 2, 0}, {1, 1, 1}, 4);
  Node* resting = Box("Resting", {3, 2, 0}, {1, 1, 1}, 5);
  Body(falling);
  Body(resting);
  Physics::IgnoreLayerCollision(3, 4);
  EXPECT_TRUE(Physics::GetIgnoreLayerCollision(4, 3));
  EXPECT_FALSE(Physics::GetIgnoreLayerCollision(3, 5));
  EXPECT_EQ(Physics::GetLayerCollisionMask(3) & (1u << 4), 0u);
  Step(100);
  EXPECT_LT(falling->position().y, -2.0f);
  EXPECT_NEAR(resting->position().y, 1.0f, 0.02f);
  // Queries are not filtered by the matrix, only by their mask.
  EXPECT_TRUE(Physics::CheckSphere({0, 0, 0}, 0.1f, 1u << 3));
}

TEST_F(PhysicsTest, LayerMatrixFiltersEachChildOfACompoundBody) {
  // A body of a wide plate (layer 4) below two small feet (layer 5), above a floor (layer 3, top at 0.5).
  for (bool ignore_plate : {false, true}) {
    SCOPED_TRACE(ignore_plate);
    Node* floor = Box("Floor", {0, 0, 0}, {20, 1, 20}, 3);
    Node* body = Node::Create("Body");
    body->SetPosition({0, 2, 0});
    Body(body);
    Box("Plate", {0, -0.5f, 0}, {8, 0.2f, 8}, 4, false, body);
    Box("FootA", {3, 0.5f, 0}, {1, 1, 1}, 5, false, body);
    Box("FootB", {-3, 0.5f, 0}, {1, 1, 1}, 5, false, body);
    Physics::IgnoreLayerCollision(3, 4, ignore_plate);
    Step(150);
    // On the plate: its bottom (body - 0.6) on the floor. Through it: the feet's bottoms (body + 0).
    EXPECT_NEAR(body->position().y, ignore_plate ? 0.5f : 1.1f, 0.02f);
    EXPECT_NEAR(body->up().y, 1, 1e-3f);
    engine::Destroy(floor);
    engine::Destroy(body);
    Step(1);
  }
}

TEST_F(PhysicsContentTest, LayerMatrixComesFromContent) {
  WriteLayers(R"({ "ignore": [[3, 4], [8, 8]] })");
  Box("Floor", {0, 0, 0}, {10, 1, 10}, 3);
  EXPECT_TRUE(Physics::GetIgnoreLayerCollision(3, 4));
  EXPECT_TRUE(Physics::GetIgnoreLayerCollision(4, 3));
  EXPECT_TRUE(Physics::GetIgnoreLayerCollision(8, 8));
  EXPECT_FALSE(Physics::GetIgnoreLayerCollision(3, 3));
  EXPECT_TRUE(logged().empty());
}

TEST_F(PhysicsContentTest, MalformedLayerMatrixIsReportedAndIgnored) {
  for (const char* text :
       {R"({ "ignore": [[3, 40]] })", R"({ "ignore": [3, 4] })", R"({ "skip": [] })", R"(not json)"}) {
    SCOPED_TRACE(text);
    engine::Engine::Reset();
    engine::Content::SetRoots({FAB_TEST_CONTENT_DIR, FAB_SOURCE_DIR "/content"});
    scene_ = engine::SceneManager::CreateScene("Test");
    WriteLayers(text);
    const size_t before = logged().size();
    Box("Floor", {0, 0, 0}, {10, 1, 10}, 3);
    EXPECT_GT(logged().size(), before);
    EXPECT_TRUE(LoggedContaining("physics/layers.json"));
    for (int a = 0; a < 32; ++a) EXPECT_EQ(Physics::GetLayerCollisionMask(a), engine::ALL_LAYERS);
  }
}

// The matrix changed while bodies already touch applies to their pairs at once: a box resting on the
// floor falls through once their layers ignore each other, and a box standing in the floor is pushed out
// once they meet again.
TEST_F(PhysicsTest, LayerMatrixChangesApplyToPairsThatExist) {
  Box("Floor", {0, 0, 0}, {10, 1, 10}, 3);
  Node* resting = Box("Resting", {0, 1, 0}, {1, 1, 1}, 4);
  Body(resting)->SetSleepThreshold(0);
  Step(50);
  ASSERT_NEAR(resting->position().y, 1.0f, 0.02f);
  Physics::IgnoreLayerCollision(3, 4);
  Node* sunk = Box("Sunk", {2, 0.95f, 0}, {1, 1, 1}, 4);
  Body(sunk, 1, false)->SetSleepThreshold(0);
  Step(50);
  EXPECT_LT(resting->position().y, -1.0f);
  EXPECT_NEAR(sunk->position().y, 0.95f, 1e-4f);
  Physics::IgnoreLayerCollision(3, 4, false);
  Step(20);
  EXPECT_GT(sunk->position().y, 0.99f);
}

}  // namespace
