// Springs: pulling bodies together or to a fixed point, mass scales, collision between the bodies.
#include <gtest/gtest.h>

#include <cmath>

#include "physics_fixture.h"

namespace {

using engine::Node;
using engine::Physics;
using engine::Rigidbody;
using engine::SpringJoint;
using engine::Vector3;
using fabtest::PhysicsTest;

TEST_F(PhysicsTest, SpringPullsBodiesTogether) {
  Physics::gravity = Vector3(0, 0, 0);
  Node* a = Sphere("A", {-5, 0, 0}, 0.5f);
  Node* b = Sphere("B", {5, 0, 0}, 0.5f);
  Rigidbody* ra = Body(a, 1, false);
  Rigidbody* rb = Body(b, 1, false);
  ra->SetSleepThreshold(0);
  rb->SetSleepThreshold(0);
  auto* j = a->AddComponent<SpringJoint>();
  j->connectedBody = rb;
  j->spring = 5;
  j->damper = 1;
  Step(300);
  const float d = engine::Distance(a->position(), b->position());
  EXPECT_LT(d, 1.2f);  // they meet (and collide: enableCollision is off, so they may overlap)
  EXPECT_NEAR(a->position().x + b->position().x, 0, 1e-2f);  // equal masses meet in the middle
}

TEST_F(PhysicsTest, SpringMassScaleZeroKeepsThatSideStill) {
  Physics::gravity = Vector3(0, 0, 0);
  struct Case {
    float mass_scale, connected_mass_scale;
    bool a_moves, b_moves;
  };
  for (Case c : {Case{0, 1, false, true}, Case{1, 0, true, false}, Case{1, 1, true, true}}) {
    SCOPED_TRACE(c.mass_scale * 10 + c.connected_mass_scale);
    Node* a = Box("A", {-3, 0, 0}, {1, 1, 1});
    Node* b = Box("B", {3, 0, 0}, {1, 1, 1});
    Rigidbody* ra = Body(a, 1, false);
    Rigidbody* rb = Body(b, 1, false);
    ra->SetSleepThreshold(0);
    rb->SetSleepThreshold(0);
    ra->SetDrag(1);
    rb->SetDrag(1);
    auto* j = a->AddComponent<SpringJoint>();
    j->connectedBody = rb;
    j->anchor = Vector3(0.5f, 0, 0);
    j->connectedAnchor = Vector3(-0.5f, 0, 0);
    j->spring = 0.1f;
    j->damper = 5;
    j->massScale = c.mass_scale;
    j->connectedMassScale = c.connected_mass_scale;
    j->enableCollision = true;
    Step(200);
    EXPECT_EQ(std::fabs(a->position().x + 3) > 0.05f, c.a_moves);
    EXPECT_EQ(std::fabs(b->position().x - 3) > 0.05f, c.b_moves);
    if (!c.a_moves) {
      EXPECT_NEAR(a->position().x, -3, 1e-5f);
    }
    if (!c.b_moves) {
      EXPECT_NEAR(b->position().x, 3, 1e-5f);
    }
    engine::Destroy(a);
    engine::Destroy(b);
    Step(1);
  }
}

TEST_F(PhysicsTest, SpringWithoutConnectedBodyPullsToAFixedPoint) {
  Physics::gravity = Vector3(0, 0, 0);
  Node* a = Sphere("A", {0, 0, 0}, 0.2f);
  Rigidbody* ra = Body(a, 1, false);
  ra->SetSleepThreshold(0);
  auto* j = a->AddComponent<SpringJoint>();
  j->connectedAnchor = Vector3(0, 4, 0);
  j->spring = 10;
  j->damper = 3;
  Step(400);
  EXPECT_NEAR(a->position().y, 4, 0.05f);
  EXPECT_NEAR(a->position().x, 0, 1e-3f);
}

TEST_F(PhysicsTest, SpringWithoutCollisionLetsBodiesOverlap) {
  Physics::gravity = Vector3(0, 0, 0);
  for (bool collide : {false, true}) {
    SCOPED_TRACE(collide);
    Node* a = Box("A", {-2, 0, 0}, {1, 1, 1});
    Node* b = Box("B", {2, 0, 0}, {1, 1, 1});
    Rigidbody* ra = Body(a, 1, false);
    Rigidbody* rb = Body(b, 1, false);
    ra->SetSleepThreshold(0);
    rb->SetSleepThreshold(0);
    auto* j = a->AddComponent<SpringJoint>();
    j->connectedBody = rb;
    j->spring = 20;
    j->damper = 4;
    j->enableCollision = collide;
    Step(300);
    const float d = engine::Distance(a->position(), b->position());
    if (collide) {
      EXPECT_GT(d, 0.95f);
    } else {
      EXPECT_LT(d, 0.3f);
    }
    engine::Destroy(a);
    engine::Destroy(b);
    Step(1);
  }
}

// Whether a spring's bodies collide is asked again when the spring comes or goes, also for bodies that
// already touch: pressed together, they sink into each other once a spring without collision joins them,
// and are pushed apart once it is gone.
TEST_F(PhysicsTest, SpringWithoutCollisionAddedOrRemovedWhileTouching) {
  Physics::gravity = Vector3(0, 0, 0);
  Node* a = Box("A", {-0.5f, 0, 0}, {1, 1, 1});
  Node* b = Box("B", {0.5f, 0, 0}, {1, 1, 1});
  Rigidbody* ra = Body(a, 1, false);
  Rigidbody* rb = Body(b, 1, false);
  ra->SetSleepThreshold(0);
  rb->SetSleepThreshold(0);
  Step(5);  // touching: their pair and its contact exist
  auto* j = a->AddComponent<SpringJoint>();
  j->connectedBody = rb;
  j->spring = 50;
  j->damper = 10;
  j->enableCollision = false;
  Step(150);
  EXPECT_LT(engine::Distance(a->position(), b->position()), 0.3f);
  engine::Destroy(j);
  ra->SetVelocity({0, 0, 0});
  rb->SetVelocity({0, 0, 0});
  Step(100);
  EXPECT_GT(engine::Distance(a->position(), b->position()), 0.95f);
}

}  // namespace
