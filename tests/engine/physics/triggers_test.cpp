// Triggers: enter, stay and exit calls per step, exact overlap, what a trigger sees, handlers that
// destroy.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "physics_fixture.h"

namespace {

using engine::Collider;
using engine::Node;
using engine::Physics;
using engine::Rigidbody;
using fabtest::PhysicsTest;

// Records the trigger calls its node receives, with the physics step they came in.
class TriggerProbe : public engine::Component {
 public:
  struct Call {
    char kind;
    std::string other;
    int64_t step;
  };
  std::vector<Call> calls;
  int Count(char kind) const {
    return static_cast<int>(
        std::count_if(calls.begin(), calls.end(), [&](auto& c) { return c.kind == kind; }));
  }
  void OnTriggerEnter(Collider* o) override {
    calls.push_back({'E', o->node()->name, engine::Time::physicsStepCount});
  }
  void OnTriggerStay(Collider* o) override {
    calls.push_back({'S', o->node()->name, engine::Time::physicsStepCount});
  }
  void OnTriggerExit(Collider* o) override {
    calls.push_back({'X', o->node()->name, engine::Time::physicsStepCount});
  }
};

TEST_F(PhysicsTest, TriggerReportsStayEveryStepAndEnterExitOnce) {
  Node* zone = Box("Zone", {0, 0, 0}, {2, 2, 2}, 13, true);
  auto* zone_probe = zone->AddComponent<TriggerProbe>();
  Node* item = Sphere("Item", {-3, 0, 0}, 0.25f, 11);
  auto* item_probe = item->AddComponent<TriggerProbe>();
  Rigidbody* rb = Body(item, 1, false);
  rb->SetSleepThreshold(0);
  rb->SetVelocity({2, 0, 0});  // 0.04 per step: inside for x in (-1.25, 1.25)

  engine::Engine::SetFixedStep(0.04);  // two physics steps per frame
  const int64_t first = engine::Time::physicsStepCount;
  Step(60);
  ASSERT_EQ(zone_probe->Count('E'), 1);
  ASSERT_EQ(zone_probe->Count('X'), 1);
  EXPECT_EQ(item_probe->Count('E'), 1);
  EXPECT_EQ(item_probe->Count('X'), 1);
  EXPECT_EQ(zone_probe->Count('S'), item_probe->Count('S'));
  for (auto& c : zone_probe->calls) EXPECT_EQ(c.other, "Item");
  for (auto& c : item_probe->calls) EXPECT_EQ(c.other, "Zone");

  // Stay once per step, from the entering step to the step before the exit, with no gaps.
  std::vector<int64_t> stays;
  int64_t enter = -1, exit = -1;
  for (auto& c : zone_probe->calls) {
    if (c.kind == 'S') stays.push_back(c.step);
    if (c.kind == 'E') enter = c.step;
    if (c.kind == 'X') exit = c.step;
  }
  ASSERT_FALSE(stays.empty());
  EXPECT_EQ(stays.front(), enter);
  EXPECT_EQ(stays.back(), exit - 1);
  for (size_t i = 1; i < stays.size(); ++i) EXPECT_EQ(stays[i], stays[i - 1] + 1);
  // About 2.5 m of travel at 0.04 m per step.
  EXPECT_NEAR(static_cast<double>(stays.size()), 62.0, 2.0);
  EXPECT_GT(enter, first);
}

TEST_F(PhysicsTest, TriggerOverlapIsExactNotBounds) {
  // A sphere near a trigger box's corner: inside the box's bounds but not touching the box.
  Node* zone = Box("Zone", {0, 0, 0}, {2, 2, 2}, 0, true);
  zone->SetRotation(engine::Euler(0, 45, 0));
  auto* probe = zone->AddComponent<TriggerProbe>();
  Node* near_corner = Sphere("Near", {1.2f, 0, 1.2f}, 0.2f);  // bounds reach 1.414; the face is at 1.0
  Body(near_corner, 1, false)->SetSleepThreshold(0);
  Step(5);
  EXPECT_EQ(probe->Count('S'), 0);
  near_corner->SetPosition({0.75f, 0, 0.75f});
  Step(2);
  EXPECT_GT(probe->Count('S'), 0);
}

TEST_F(PhysicsTest, TriggersIgnoreStaticCollidersAndRespectLayerMatrix) {
  Node* zone = Box("Zone", {0, 0, 0}, {2, 2, 2}, 13, true);
  auto* probe = zone->AddComponent<TriggerProbe>();
  Box("Scenery", {0.5f, 0, 0}, {1, 1, 1}, 8);
  Node* item = Sphere("Item", {0, 0, 0}, 0.25f, 11);
  Body(item, 1, false)->SetSleepThreshold(0);
  Node* other = Sphere("Other", {0, 0.5f, 0}, 0.25f, 12);
  Body(other, 1, false)->SetSleepThreshold(0);
  Physics::IgnoreLayerCollision(13, 12);
  Step(3);
  std::set<std::string> seen;
  for (auto& c : probe->calls) seen.insert(c.other);
  EXPECT_EQ(seen, std::set<std::string>{"Item"});

  // Destroying the item ends its stays without an exit call.
  const int stays = probe->Count('S');
  engine::Destroy(item);
  Step(3);
  EXPECT_EQ(probe->Count('S'), stays + 1);  // the frame it was destroyed in still had it
  EXPECT_EQ(probe->Count('X'), 0);
}

TEST_F(PhysicsTest, SleepingBodyStaysInATriggerUntilTheTriggerMovesAway) {
  Box("Floor", {0, 0, 0}, {10, 1, 10});
  Node* zone = Box("Zone", {0, 1, 0}, {2, 2, 2}, 0, true);
  auto* probe = zone->AddComponent<TriggerProbe>();
  Node* box = Box("Box", {0, 1.2f, 0}, {0.5f, 0.5f, 0.5f});
  Rigidbody* rb = Body(box);
  Step(150);
  ASSERT_TRUE(rb->IsSleeping());
  const int stays = probe->Count('S');
  Step(5);
  EXPECT_EQ(probe->Count('S'), stays + 5);
  EXPECT_EQ(probe->Count('X'), 0);
  zone->SetPosition({0, 1, 6});
  Step(2);
  EXPECT_EQ(probe->Count('X'), 1);
  EXPECT_TRUE(rb->IsSleeping());
}

TEST_F(PhysicsTest, TriggerHandlerMayDestroyAndDeactivate) {
  Node* zone = Box("Zone", {0, 0, 0}, {2, 2, 2}, 0, true);
  struct Eater : engine::Component {
    void OnTriggerEnter(Collider* other) override {
      other->node()->SetActive(false);
      engine::Destroy(other->node());
    }
  };
  zone->AddComponent<Eater>();
  auto* probe = zone->AddComponent<TriggerProbe>();
  for (int i = 0; i < 3; ++i) Body(Sphere("Item" + std::to_string(i), {0, 0.2f * i, 0}, 0.1f), 1, false);
  Step(3);
  EXPECT_EQ(probe->Count('E'), 3);
  EXPECT_EQ(probe->Count('S'), 0);  // each item was gone before its stay
  EXPECT_EQ(Physics::ColliderCount(), 1u);
}

TEST_F(PhysicsTest, TriggerOnAKinematicBodySeesDynamicBodies) {
  Node* carrier = Node::Create("Carrier");
  Body(carrier, 1, false)->SetKinematic(true);
  Node* zone = Sphere("Zone", {0, 0, 0}, 1, 13, true, carrier);
  auto* probe = zone->AddComponent<TriggerProbe>();
  auto* carrier_probe = carrier->AddComponent<TriggerProbe>();
  Node* item = Sphere("Item", {5, 0, 0}, 0.2f, 11);
  Body(item, 1, false)->SetSleepThreshold(0);
  Step(2);
  EXPECT_EQ(probe->Count('E'), 0);
  carrier->SetPosition({5, 0, 0});  // the kinematic carrier brings its trigger over the item
  Step(2);
  EXPECT_EQ(probe->Count('E'), 1);
  EXPECT_EQ(carrier_probe->Count('E'), 1);  // the body's node hears its colliders' contacts too
  carrier->SetPosition({-5, 0, 0});
  Step(2);
  EXPECT_EQ(probe->Count('X'), 1);
}

}  // namespace
