// Keeping the world in step with the nodes: colliders joining and leaving bodies, moves and layer
// changes seen by the next query.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "physics_fixture.h"

namespace {

using engine::Collider;
using engine::Node;
using engine::Physics;
using engine::Rigidbody;
using fabtest::PhysicsTest;

TEST_F(PhysicsTest, CollidersOnChildNodesBelongToTheBody) {
  Node* machine = Node::Create("Machine");
  machine->SetPosition({0, 0, 0});
  Rigidbody* rb = Body(machine, 2, false);
  Node* arm = Box("Arm", {2, 0, 0}, {1, 1, 1}, 16, false, machine);
  Node* zone = Sphere("Zone", {0, 2, 0}, 0.5f, 13, true, machine);
  Step(1);
  EXPECT_EQ(arm->GetComponent<Collider>()->attachedRigidbody(), rb);
  EXPECT_EQ(zone->GetComponent<Collider>()->attachedRigidbody(), rb);
  EXPECT_EQ(Physics::BodyCount(), 1u);

  rb->SetVelocity({1, 0, 0});
  Step(50);  // one second
  EXPECT_NEAR(machine->position().x, 1.0f, 1e-3f);
  EXPECT_NEAR(arm->position().x, 3.0f, 1e-3f);
  EXPECT_EQ(Names(Physics::OverlapSphere({3, 0, 0}, 0.1f)), std::set<std::string>{"Arm"});
  EXPECT_EQ(Names(Physics::OverlapSphere({1, 2, 0}, 0.1f)), std::set<std::string>{"Zone"});
  EXPECT_TRUE(Physics::OverlapSphere({2, 0, 0}, 0.1f).empty());  // the body's own node has no collider

  // A static collider on the body's layer sees the child's layer, not the body node's.
  EXPECT_TRUE(Physics::CheckSphere({3, 0, 0}, 0.1f, 1u << 16));
  EXPECT_FALSE(Physics::CheckSphere({3, 0, 0}, 0.1f, 1u));

  // Re-parenting out of the body makes the collider static.
  arm->SetParent(nullptr);
  rb->SetVelocity({-1, 0, 0});
  Step(10);
  EXPECT_EQ(arm->GetComponent<Collider>()->attachedRigidbody(), nullptr);
  EXPECT_NEAR(arm->position().x, 3.0f, 1e-3f);
  EXPECT_TRUE(Physics::CheckSphere({3, 0, 0}, 0.1f));
}

TEST_F(PhysicsTest, QueryRightAfterMovingANodeSeesTheNewPose) {
  Node* wall = Box("Wall", {0, 0, 0}, {1, 1, 1}, 8);
  Node* floating = Sphere("Floating", {10, 0, 0}, 0.3f, 11);
  Body(floating, 1, false);
  Step(1);
  ASSERT_TRUE(Physics::CheckSphere({0, 0, 0}, 0.1f, 256));

  wall->SetPosition({5, 0, 0});  // no frame in between
  EXPECT_FALSE(Physics::CheckSphere({0, 0, 0}, 0.1f, 256));
  EXPECT_TRUE(Physics::CheckSphere({5, 0, 0}, 0.1f, 256));

  // A parent's move carries its child's static collider along.
  Node* holder = Node::Create("Holder");
  Node* shelf = Box("Shelf", {0, 1, 0}, {1, 0.2f, 1}, 8, false, holder);
  ASSERT_TRUE(Physics::CheckSphere({0, 1, 0}, 0.05f, 256));
  holder->SetPosition({0, 0, 7});
  EXPECT_TRUE(Physics::CheckSphere({0, 1, 7}, 0.05f, 256));
  EXPECT_FALSE(Physics::CheckSphere({0, 1, 0}, 0.05f, 256));
  (void)shelf;

  floating->SetPosition({-4, 0, 0});
  EXPECT_EQ(Names(Physics::OverlapSphere({-4, 0, 0}, 0.1f)), std::set<std::string>{"Floating"});
  engine::RaycastHit hit;
  ASSERT_TRUE(Physics::Raycast({-10, 0, 0}, {1, 0, 0}, &hit));
  EXPECT_EQ(hit.collider->node()->name, "Floating");

  // A layer change is seen at once too.
  wall->SetLayer(9);
  EXPECT_FALSE(Physics::CheckSphere({5, 0, 0}, 0.1f, 256));
  EXPECT_TRUE(Physics::CheckSphere({5, 0, 0}, 0.1f, 1u << 9));
  // Disabled colliders are gone from queries; enabled again they are back.
  wall->GetComponent<Collider>()->SetEnabled(false);
  EXPECT_FALSE(Physics::CheckSphere({5, 0, 0}, 0.1f));
  wall->GetComponent<Collider>()->SetEnabled(true);
  EXPECT_TRUE(Physics::CheckSphere({5, 0, 0}, 0.1f));
  wall->SetActive(false);
  EXPECT_FALSE(Physics::CheckSphere({5, 0, 0}, 0.1f));
}

}  // namespace
