// Queries: sphere overlaps by mask and triggers, the fast overlap against the general contact test,
// rays and lines.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "physics_fixture.h"

namespace {

using engine::BoxCollider;
using engine::CapsuleCollider;
using engine::Collider;
using engine::Node;
using engine::Physics;
using engine::QueryTriggers;
using engine::SphereCollider;
using engine::Vector3;
using fabtest::PhysicsTest;

// The colliders sit on separate layers and partly overlap, so each case can single out a mask bit,
// a trigger setting or an exact distance. Static8 fills x from -0.5 to 0.5, the trigger Zone13
// from 0.3 to 1.3, and Item11 spans -1.05 to -0.55.
TEST_F(PhysicsTest, OverlapQueriesRespectMasksAndTriggers) {
  Box("Static8", {0, 0, 0}, {1, 1, 1}, 8);
  Box("Zone13", {0.8f, 0, 0}, {1, 1, 1}, 13, true);
  Node* item = Sphere("Item11", {-0.8f, 0, 0}, 0.25f, 11);
  Body(item, 1, false);
  Node* cap = Node::Create("Cap9");
  cap->SetLayer(9);
  cap->SetPosition({0, 2, 0});
  auto* cc = cap->AddComponent<CapsuleCollider>();
  cc->SetRadius(0.2f);
  cc->SetHeight(1.4f);
  // Direction 0 lays the capsule along x. Its height of 1.4 includes the round ends, so the inner
  // segment runs to x = ±0.5 and the 0.2 radius carries it to ±0.7.
  cc->SetDirection(0);

  struct Case {
    Vector3 center;
    float radius;
    uint32_t mask;
    QueryTriggers triggers;
    std::set<std::string> expected;
  };
  const auto C = QueryTriggers::Collide, I = QueryTriggers::Ignore;
  // Near misses are set by the sum of the radii. A 0.05 sphere touches Cap9 within 0.25 of its
  // segment: at x = 0.6 it is 0.1 from the segment's end, at 0.76 it is 0.26 away. Masks hold one
  // bit per layer, so 256 selects layer 8 and 0x2100 selects layers 8 and 13.
  const std::vector<Case> cases = {
      {{0, 0, 0}, 0.1f, engine::ALL_LAYERS, C, {"Static8"}},
      {{0.4f, 0, 0}, 0.2f, engine::ALL_LAYERS, C, {"Static8", "Zone13"}},
      {{0.4f, 0, 0}, 0.2f, engine::ALL_LAYERS, I, {"Static8"}},
      {{0.4f, 0, 0}, 0.2f, 256, C, {"Static8"}},
      {{0.4f, 0, 0}, 0.2f, 0x2100, C, {"Static8", "Zone13"}},
      {{0.4f, 0, 0}, 0.2f, 1u << 13, I, {}},
      {{0, 0, 0}, 3, engine::ALL_LAYERS, C, {"Static8", "Zone13", "Item11", "Cap9"}},
      {{0, 0, 0}, 3, (1u << 9) | (1u << 11), C, {"Item11", "Cap9"}},
      {{0.6f, 2, 0}, 0.05f, engine::ALL_LAYERS, C, {"Cap9"}},   // the capsule's cap (ends at x = ±0.7)
      {{0.76f, 2, 0}, 0.05f, engine::ALL_LAYERS, C, {}},        // just past it
      {{0, 2.24f, 0}, 0.05f, engine::ALL_LAYERS, C, {"Cap9"}},  // its side
      {{-0.8f, 0.31f, 0}, 0.05f, 1u << 11, C, {}},              // misses the item sphere
      {{-0.8f, 0.29f, 0}, 0.05f, 1u << 11, C, {"Item11"}},
      {{5, 5, 5}, 0.5f, engine::ALL_LAYERS, C, {}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // Adds the case index to any failure message, since the three checks below are shared by all
    // cases.
    SCOPED_TRACE(i);
    EXPECT_EQ(Names(Physics::OverlapSphere(c.center, c.radius, c.mask, c.triggers)), c.expected);
    EXPECT_EQ(Names(Physics::OverlapSphereContactTest(c.center, c.radius, c.mask, c.triggers)), c.expected);
    EXPECT_EQ(Physics::CheckSphere(c.center, c.radius, c.mask, c.triggers), !c.expected.empty());
  }
}

TEST_F(PhysicsTest, FastOverlapAgreesWithContactTest) {
  // The fixed seed makes the scene and queries repeatable. Both come from one random stream, so
  // adding or moving a draw changes everything after it.
  engine::Random::InitState(7);
  for (int i = 0; i < 300; ++i) {
    Vector3 p(engine::Random::Range(-10.0f, 10.0f), engine::Random::Range(-10.0f, 10.0f),
              engine::Random::Range(-10.0f, 10.0f));
    // Names must be unique, because the results are compared by name.
    Node* n = Node::Create("C" + std::to_string(i));
    n->SetPosition(p);
    n->SetRotation(engine::Random::rotationUniform());
    n->SetLayer(i % 4);
    if (i % 3 == 0) {
      n->AddComponent<BoxCollider>()->SetSize({engine::Random::Range(0.1f, 2.0f),
                                               engine::Random::Range(0.1f, 2.0f),
                                               engine::Random::Range(0.1f, 2.0f)});
    } else if (i % 3 == 1) {
      n->AddComponent<SphereCollider>()->SetRadius(engine::Random::Range(0.1f, 1.0f));
    } else {
      auto* c = n->AddComponent<CapsuleCollider>();
      c->SetRadius(engine::Random::Range(0.1f, 0.5f));
      // The height can come out below twice the radius, so both overlap paths must also agree on
      // capsules too short to have a straight side.
      c->SetHeight(engine::Random::Range(0.2f, 3.0f));
      c->SetDirection(i % 2 ? 0 : 2);
    }
    if (i % 7 == 0) n->GetComponent<Collider>()->SetTrigger(true);
    // Every fifth node gets a body, kinematic for even i and not for odd, which mixes body states
    // with colliders that get none here.
    if (i % 5 == 0) Body(n, 1, false)->SetKinematic(i % 10 == 0);
  }
  int total = 0;
  for (int q = 0; q < 400; ++q) {
    Vector3 c(engine::Random::Range(-10.0f, 10.0f), engine::Random::Range(-10.0f, 10.0f),
              engine::Random::Range(-10.0f, 10.0f));
    const float r = engine::Random::Range(0.05f, 1.5f);
    // 0x5 selects layers 0 and 2 of the four in use. The mask alternates every query and the
    // trigger mode has a period of three, so six queries in a row cover all four combinations.
    const uint32_t mask = q % 2 ? engine::ALL_LAYERS : 0x5u;
    const auto trig = q % 3 ? QueryTriggers::Collide : QueryTriggers::Ignore;
    auto fast = Names(Physics::OverlapSphere(c, r, mask, trig));
    auto general = Names(Physics::OverlapSphereContactTest(c, r, mask, trig));
    EXPECT_EQ(fast, general) << "query " << q;
    EXPECT_EQ(Physics::CheckSphere(c, r, mask, trig), !fast.empty());
    total += static_cast<int>(fast.size());
  }
  // Without this, two paths that both returned nothing would agree on every query and pass.
  EXPECT_GT(total, 100);  // the queries did find things
}

TEST_F(PhysicsTest, RaycastAndLinecastReportNearestHit) {
  Box("Box", {5, 0, 0}, {2, 2, 2}, 8);
  Sphere("Ball", {10, 0, 0}, 1, 9);
  Node* cap = Node::Create("Cap");
  cap->SetPosition({0, 0, 6});
  auto* cc = cap->AddComponent<CapsuleCollider>();
  cc->SetRadius(0.5f);
  cc->SetHeight(3);
  cc->SetDirection(2);
  Box("Trigger", {2, 0, 0}, {0.5f, 0.5f, 0.5f}, 13, true);

  engine::RaycastHit hit;
  // ASSERT stops the test on a miss, so hit.collider is not read without a hit. Ignoring triggers
  // lets the ray pass Trigger and reach the box face at 5 - 1 = 4.
  ASSERT_TRUE(Physics::Raycast({0, 0, 0}, {1, 0, 0}, &hit, 100, engine::ALL_LAYERS, QueryTriggers::Ignore));
  EXPECT_EQ(hit.collider->node()->name, "Box");
  EXPECT_NEAR(hit.distance, 4, 1e-4f);
  EXPECT_NEAR(hit.point.x, 4, 1e-4f);
  EXPECT_NEAR(hit.normal.x, -1, 1e-4f);

  // With the default arguments triggers count, so the nearer face at 2 - 0.25 = 1.75 wins.
  ASSERT_TRUE(Physics::Raycast({0, 0, 0}, {1, 0, 0}, &hit));
  EXPECT_EQ(hit.collider->node()->name, "Trigger");
  EXPECT_NEAR(hit.distance, 1.75f, 1e-4f);

  ASSERT_TRUE(Physics::Raycast({0, 0, 0}, {1, 0, 0}, &hit, 100, 1u << 9));
  EXPECT_EQ(hit.collider->node()->name, "Ball");
  EXPECT_NEAR(hit.distance, 9, 1e-4f);
  // The ball starts at 10 - 1 = 9, beyond the 8.5 limit.
  EXPECT_FALSE(Physics::Raycast({0, 0, 0}, {1, 0, 0}, &hit, 8.5f, 1u << 9));

  // Along the capsule's axis it is hit at its cap, across it at its side.
  ASSERT_TRUE(Physics::Raycast({0, 0, 0}, {0, 0, 1}, &hit));
  EXPECT_NEAR(hit.distance, 4.5f, 1e-4f);
  EXPECT_NEAR(hit.normal.z, -1, 1e-4f);
  // At z = 6.5 the ray crosses the straight part, which spans z 5 to 7, and meets the side at x =
  // -0.5, 4.5 from its start.
  ASSERT_TRUE(Physics::Raycast({-5, 0, 6.5f}, {1, 0, 0}, &hit));
  EXPECT_NEAR(hit.distance, 4.5f, 1e-4f);

  // A line starting inside a collider does not hit it; the reverse line does.
  EXPECT_FALSE(Physics::Linecast({5, 0, 0}, {5, 0, -3}, &hit));
  ASSERT_TRUE(Physics::Linecast({5, 0, -3}, {5, 0, 0}, &hit));
  EXPECT_NEAR(hit.point.z, -1, 1e-4f);
  EXPECT_FALSE(Physics::Linecast({0, 3, 0}, {20, 3, 0}));
  // The mask leaves out Trigger on layer 13, so only the box face at x = 4 decides: ending at 4.01
  // reaches it, 3.99 does not. The hit pointer may be null.
  EXPECT_TRUE(Physics::Linecast({0, 0, 0}, {4.01f, 0, 0}, nullptr, 256));
  EXPECT_FALSE(Physics::Linecast({0, 0, 0}, {3.99f, 0, 0}, nullptr, 256));

  auto all = Physics::RaycastAll({0, 0, 0}, {1, 0, 0}, 100);
  // The size is asserted before indexing. The entries must come nearest first, at 1.75, 4 and 9;
  // the capsule lies off this ray.
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].collider->node()->name, "Trigger");
  EXPECT_EQ(all[1].collider->node()->name, "Box");
  EXPECT_EQ(all[2].collider->node()->name, "Ball");
}

}  // namespace
