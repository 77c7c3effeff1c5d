// The game's hover factory: priority from the distance to the colliders' cores, collected on the first
// request, trigger or solid colliders, and the availability test.
#include <gtest/gtest.h>

#include "game/hover_scaling_geometry_tracker.h"
#include "vrui/hands_fixture.h"

namespace fabtest {
namespace {

using engine::Vector3;
using VelourUI::Controller;

class TrackerTest : public HandsTest {};

// --- the game's hover factory ---

TEST_F(TrackerTest, HoverScalingGeometryTrackerFiltersAndCollectsLate) {
  engine::Node* n = engine::Node::Create("Machine");
  n->SetPosition(Vector3(0, 1, 0));
  Target* t = n->AddComponent<Target>();
  bool active = true;
  auto tracker = fab::HoverScalingGeometryTracker(t, 0.5f, false, [&active] { return active; });
  ASSERT_NE(tracker, nullptr);
  EXPECT_EQ(tracker, Controller::HoverTracker(t));
  // Colliders made after the factory but before the first priority request are seen.
  n->AddComponent<engine::SphereCollider>();
  engine::Node* trig = engine::Node::Create("Trigger", n);
  trig->SetPosition(Vector3(0, 1.1f, 0));
  trig->AddComponent<engine::SphereCollider>()->SetTrigger(true);
  engine::Node* portal = engine::Node::Create("PortalStatic", n);
  portal->SetLayer(15);
  portal->SetPosition(Vector3(0, 1.2f, 0));
  portal->AddComponent<engine::SphereCollider>();
  Hand(1, Vector3(0, 1.3f, 0));
  Step();
  EXPECT_NEAR(tracker->computePriority()(ctrls_[1]), 0.5f - 0.3f, 1e-4);
  active = false;
  EXPECT_EQ(tracker->computePriority()(ctrls_[1]), VelourUI::NEG_INFINITY);

  engine::Node* m = engine::Node::Create("PortalController");
  m->SetPosition(Vector3(0, 1, 0));
  m->AddComponent<engine::SphereCollider>();
  engine::Node* mt = engine::Node::Create("Zone", m);
  mt->SetPosition(Vector3(0, 1.2f, 0));
  mt->AddComponent<engine::SphereCollider>()->SetTrigger(true);
  auto trigger_tracker = fab::HoverScalingGeometryTracker(m->AddComponent<Target>(), 0.01f, true);
  EXPECT_NEAR(trigger_tracker->computePriority()(ctrls_[1]), 0.01f - 0.1f, 1e-4);
}

}  // namespace
}  // namespace fabtest
