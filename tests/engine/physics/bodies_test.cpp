// Rigid bodies: resting and sleeping, drag, forces and torques by mode, kinematic bodies.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>
#include <string>

#include "physics_fixture.h"

namespace {

using engine::Node;
using engine::Physics;
using engine::Rigidbody;
using engine::Vector3;
using fabtest::PhysicsTest;

TEST_F(PhysicsTest, BoxRestingOnStaticBoxSleepsAndWakes) {
  Box("Floor", {0, 0, 0}, {10, 1, 10});
  Node* box = Box("Box", {0, 1.5f, 0}, {1, 1, 1});
  Rigidbody* rb = Body(box);
  Step(200);
  // Exact boxes: the resting box's bottom lies on the floor's top face (y 0.5), not a margin above it.
  EXPECT_NEAR(box->position().y, 1.0f, 0.02f);
  EXPECT_TRUE(rb->IsSleeping());
  EXPECT_NEAR(glm::length(rb->velocity()), 0, 1e-3f);

  rb->WakeUp();
  EXPECT_FALSE(rb->IsSleeping());
  Step(200);
  ASSERT_TRUE(rb->IsSleeping());

  // Moving the node from code wakes the body, and it falls back onto the floor.
  box->SetPosition({0, 3, 0});
  Step(1);
  EXPECT_FALSE(rb->IsSleeping());
  EXPECT_LT(box->position().y, 3.0f);
  Step(200);
  EXPECT_NEAR(box->position().y, 1.0f, 0.02f);
  ASSERT_TRUE(rb->IsSleeping());

  rb->AddForce({0, 500, 0});
  EXPECT_FALSE(rb->IsSleeping());
  Step(5);
  EXPECT_GT(box->position().y, 1.05f);
}

TEST_F(PhysicsTest, SleepThresholdZeroKeepsBodyAwake) {
  Box("Floor", {0, 0, 0}, {10, 1, 10});
  Node* box = Box("Box", {0, 1.5f, 0}, {1, 1, 1});
  Rigidbody* rb = Body(box);
  rb->SetSleepThreshold(0);
  Step(300);
  EXPECT_FALSE(rb->IsSleeping());
  EXPECT_NEAR(box->position().y, 1.0f, 0.02f);
}

TEST_F(PhysicsTest, DragScalesVelocityEachStep) {
  struct Case {
    float drag;
    int steps;
  };
  for (Case c : {Case{0, 10}, Case{1, 10}, Case{2, 25}, Case{20, 5}}) {
    SCOPED_TRACE(c.drag);
    Node* n = Sphere("Ball" + std::to_string(c.drag), {0, 50, 0}, 0.1f);
    Rigidbody* rb = Body(n, 1, false);
    rb->SetDrag(c.drag);
    rb->SetSleepThreshold(0);
    rb->SetVelocity({4, 0, 0});
    Step(c.steps);
    const float expected = 4.0f / std::pow(1 + c.drag * 0.02f, static_cast<float>(c.steps));
    EXPECT_NEAR(rb->velocity().x, expected, 1e-3f);
    engine::Destroy(n);
    Step(1);
  }
}

TEST_F(PhysicsTest, ForcesAndTorquesByMode) {
  using engine::ForceMode;
  struct Case {
    ForceMode mode;
    float mass;
    float expected_dv;  // of a push of 2 over one 0.02 s step
  };
  for (Case c : {Case{ForceMode::Force, 4, 2 * 0.02f / 4}, Case{ForceMode::Impulse, 4, 2.0f / 4},
                 Case{ForceMode::Acceleration, 4, 2 * 0.02f}, Case{ForceMode::VelocityChange, 4, 2}}) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    Node* n = Sphere("Ball", {0, 0, 0}, 0.5f);
    Rigidbody* rb = Body(n, c.mass, false);
    rb->SetAngularDrag(0);
    rb->AddForce({2, 0, 0}, c.mode);
    rb->AddTorque({0, 2, 0}, c.mode);
    Step(1);
    EXPECT_NEAR(rb->velocity().x, c.expected_dv, 1e-4f);
    EXPECT_GT(rb->angularVelocity().y, 0);
    EXPECT_NEAR(rb->angularVelocity().x, 0, 1e-6f);
    engine::Destroy(n);
    Step(1);
  }
  // Kinematic bodies take no forces.
  Node* k = Sphere("Kinematic", {0, 0, 0}, 0.5f);
  Rigidbody* rk = Body(k, 1, false);
  rk->SetKinematic(true);
  rk->AddForce({100, 0, 0}, ForceMode::VelocityChange);
  Step(3);
  EXPECT_FLOAT_EQ(k->position().x, 0);
}

TEST_F(PhysicsTest, KinematicFollowsNodeAndSwitchingKeepsPose) {
  Node* n = Box("Crate", {0, 5, 0}, {1, 1, 1});
  Rigidbody* rb = Body(n);
  rb->SetKinematic(true);
  Step(10);
  EXPECT_FLOAT_EQ(n->position().y, 5.0f);  // no gravity on a kinematic body
  n->SetPosition({2, 5, 0});
  Step(1);
  EXPECT_FLOAT_EQ(n->position().x, 2.0f);
  EXPECT_EQ(Names(Physics::OverlapSphere({2, 5, 0}, 0.1f)), std::set<std::string>{"Crate"});

  // A velocity given while kinematic is the one it leaves with when it turns dynamic.
  rb->SetVelocity({3, 0, 0});
  rb->SetKinematic(false);
  EXPECT_NEAR(n->position().x, 2.0f, 1e-5f);
  EXPECT_NEAR(rb->velocity().x, 3.0f, 1e-5f);
  Step(1);
  EXPECT_NEAR(n->position().x, 2.06f, 1e-3f);
  EXPECT_LT(n->position().y, 5.0f);

  const Vector3 before = n->position();
  rb->SetKinematic(true);
  Step(3);
  EXPECT_NEAR(glm::length(n->position() - before), 0, 1e-5f);
}

TEST_F(PhysicsTest, DynamicBodyPushesOffKinematicAndStaticStaysPut) {
  Node* wall = Box("Wall", {0, 0, 0}, {1, 4, 4});
  Node* ball = Sphere("Ball", {-3, 0, 0}, 0.5f);
  Rigidbody* rb = Body(ball, 1, false);
  rb->SetVelocity({5, 0, 0});
  Step(60);
  EXPECT_LT(ball->position().x, -0.99f);  // stopped or bounced by the wall, never through it
  EXPECT_FLOAT_EQ(wall->position().x, 0.0f);
}

// Settings change on the live body: a resting stack keeps its contacts, so it moves just as an untouched
// stack does, and a body in flight keeps its velocity, whatever is changed every step.
TEST_F(PhysicsTest, SettingChangesKeepContactsAndVelocity) {
  struct Case {
    const char* name;
    std::function<void(Rigidbody*, int)> change;
    bool same_motion = true;  // a heavier stack settles along another path
  };
  const Case cases[] = {
      {"untouched", [](Rigidbody*, int) {}},
      {"mass", [](Rigidbody* rb, int i) { rb->SetMass(i % 2 ? 1.0f : 2.0f); }, false},
      {"sleep threshold", [](Rigidbody* rb, int i) { rb->SetSleepThreshold(i % 2 ? 0.0f : 1e-9f); }},
      {"gravity off and on",
       [](Rigidbody* rb, int) {
         rb->SetUseGravity(!rb->useGravity);
         rb->SetUseGravity(!rb->useGravity);
       }},
      {"drag and wake-up",
       [](Rigidbody* rb, int i) {
         rb->SetDrag(0);
         rb->WakeUp();
       }},
  };
  std::vector<float> untouched;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Node* floor = Box("Floor", {0, 0, 0}, {10, 1, 10});
    std::vector<Rigidbody*> stack;
    for (int i = 0; i < 4; ++i) {
      stack.push_back(Body(Box("Crate", {0, 1.0f + i, 0}, {1, 1, 1})));
      stack.back()->SetSleepThreshold(0);
    }
    Node* ball = Sphere("Ball", {20, 5, 0}, 0.5f);
    Rigidbody* flying = Body(ball, 1, false);
    flying->SetSleepThreshold(0);
    Step(150);
    flying->SetVelocity({1, 0, 0});
    const float start = ball->position().x;
    std::vector<float> top;
    for (int i = 0; i < 100; ++i) {
      for (Rigidbody* rb : stack) c.change(rb, i);
      c.change(flying, i);
      Step(1);
      top.push_back(stack.back()->position().y);
    }
    if (untouched.empty()) untouched = top;
    float apart = 0;
    for (size_t i = 0; i < top.size(); ++i) apart = std::max(apart, std::fabs(top[i] - untouched[i]));
    EXPECT_LT(apart, c.same_motion ? 2e-4f : 1e-2f);
    EXPECT_NEAR(ball->position().x - start, 100 * 0.02f, 1e-3f);
    EXPECT_NEAR(flying->velocity().x, 1.0f, 1e-4f);
    engine::Destroy(floor);
    for (Rigidbody* rb : stack) engine::Destroy(rb->node());
    engine::Destroy(ball);
    Step(1);
  }
}

// A body that changes kind meets at once what its new kind meets: a frozen box on the floor that turns
// dynamic rests on it instead of sinking, and one that stands still gets a new collider pushed out of the
// floor it overlaps.
TEST_F(PhysicsTest, BodyChangedInPlaceMeetsWhatItTouchesAtOnce) {
  Box("Floor", {0, 0, 0}, {10, 1, 10}, 3);
  Node* frozen = Box("Frozen", {0, 1.0f, 0}, {1, 1, 1});
  Rigidbody* rf = Body(frozen);
  rf->SetKinematic(true);
  Physics::IgnoreLayerCollision(3, 4);
  Node* hover = Box("Hover", {4, 1.3f, 0}, {1, 1, 1}, 4);
  Rigidbody* rh = Body(hover, 1, false);
  rh->SetSleepThreshold(0);
  Step(20);
  rf->SetKinematic(false);
  // A foot on a layer the floor meets, reaching 0.05 into the floor.
  Box("Foot", {0, -0.75f, 0}, {0.5f, 0.2f, 0.5f}, 5, false, hover);
  Step(5);
  EXPECT_NEAR(frozen->position().y, 1.0f, 0.005f);
  EXPECT_GT(hover->position().y, 1.31f);
}

}  // namespace
