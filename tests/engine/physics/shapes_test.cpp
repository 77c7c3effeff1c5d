// Collider shapes: sizes under scale, exact box corners.
#include <gtest/gtest.h>

#include <cmath>

#include "physics_fixture.h"

namespace {

using engine::CapsuleCollider;
using engine::Node;
using engine::Physics;
using fabtest::PhysicsTest;

TEST_F(PhysicsTest, ScaledCollidersCollideAtTheirScaledSize) {
  Node* floor = Box("Floor", {0, 0, 0}, {1, 1, 1});
  floor->SetLocalScale({20, 2, 20});  // top face at y = 1
  Node* ball = Sphere("Ball", {0, 3, 0}, 0.5f);
  ball->SetLocalScale({1, 0.5f, 2});  // the sphere takes the largest axis: radius 1
  Body(ball);
  Step(150);
  EXPECT_NEAR(ball->position().y, 2.0f, 0.03f);

  // Queries see the same sizes; a capsule's radius follows its cross axes, its height its own axis.
  EXPECT_TRUE(Physics::CheckSphere({9.9f, 0.99f, 0}, 0.001f));
  EXPECT_FALSE(Physics::CheckSphere({0, 1.02f, 5}, 0.01f));
  Node* cap = Node::Create("Cap");
  cap->SetPosition({50, 0, 0});
  cap->SetLocalScale({2, 3, 1});
  auto* cc = cap->AddComponent<CapsuleCollider>();
  cc->SetRadius(0.5f);
  cc->SetHeight(2);
  cc->SetDirection(1);  // radius 0.5 * 2 = 1, height 2 * 3 = 6: caps end at y = ±3
  EXPECT_TRUE(Physics::CheckSphere({50, 2.95f, 0}, 0.01f));
  EXPECT_FALSE(Physics::CheckSphere({50, 3.05f, 0}, 0.01f));
  EXPECT_TRUE(Physics::CheckSphere({50.95f, 0, 0}, 0.01f));
  EXPECT_FALSE(Physics::CheckSphere({51.05f, 0, 0}, 0.01f));

  // Rescaling at run time changes the shape.
  floor->SetLocalScale({20, 4, 20});
  EXPECT_TRUE(Physics::CheckSphere({0, 1.9f, 5}, 0.01f));
}

TEST_F(PhysicsTest, BoxCornersAreExact) {
  Node* b = Box("Block", {0, 0, 0}, {2, 2, 2});
  b->SetRotation(engine::Euler(0, 45, 0));
  const float corner = std::sqrt(2.0f);
  EXPECT_TRUE(Physics::CheckSphere({corner - 0.01f, 0.99f, 0}, 0.005f));
  EXPECT_FALSE(Physics::CheckSphere({corner + 0.01f, 0.99f, 0}, 0.005f));
  EXPECT_EQ(Physics::OverlapSphereContactTest({corner - 0.01f, 0.99f, 0}, 0.005f).size(), 1u);
  EXPECT_TRUE(Physics::OverlapSphereContactTest({corner + 0.01f, 0.99f, 0}, 0.005f).empty());
}

}  // namespace
