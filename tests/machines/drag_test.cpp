// Dragging machines with a hand: conveyors laid by bringing free connectors together, floating items
// taken into free inputs, conveyors torn by a jerk, and what a released machine does.
#include <gtest/gtest.h>

#include <cmath>

#include "core/connector.h"
#include "engine/physics/rigidbody.h"
#include "engine/time.h"
#include "machine_fixture.h"

namespace fabtest {
namespace {

using engine::Vector3;

class DragTest : public MachineTest {};

// Two outputs of A line up with two inputs of B; dragging A next to B lays one conveyor per frame.
TEST_F(DragTest, FreeOutputNearFreeInputLaysOneConveyorPerFrame) {
  auto* a = MakeMachine<DragMachine>("A", {0, 1, 0}, {{true, {0.3f, 0, 0.5f}}, {true, {-0.3f, 0, 0.5f}}});
  auto* b = MakeMachine<DragMachine>("B", {0, 1, 3}, {{false, {0.3f, 0, -0.5f}}, {false, {-0.3f, 0, -0.5f}}});
  a->body = DragMachine::Body::Game;
  StartWorld();
  Step(4);
  ASSERT_EQ(FullConveyors(), 0);
  Grab(a);
  ASSERT_EQ(a->grab->available_connectors.size(), 2u);
  // A's outputs end up 0.2 from B's inputs: both pairs are within reach in the same frame.
  Hand(0, {0, 1, 1.8f});
  Step();
  EXPECT_EQ(FullConveyors(), 1) << "the first conveyor ends the frame's drag step";
  EXPECT_EQ(a->grab->available_connectors.size(), 1u);
  Step();
  EXPECT_EQ(FullConveyors(), 2);
  EXPECT_TRUE(a->grab->available_connectors.empty());
  for (auto* c : a->GetOutputConnectors()) {
    ASSERT_TRUE(c->conveyor);
    EXPECT_EQ(c->conveyor->target->geom_obj, b);
  }
  // Connected while held: the machine stays kinematic and on the hand until it is let go.
  auto* rb = a->node()->GetComponent<engine::Rigidbody>();
  const Vector3 before = a->node()->position();
  Hand(0, {0, 1.2f, 1.8f});
  Step(10);
  EXPECT_TRUE(rb->isKinematic);
  EXPECT_NEAR(a->node()->position().y - before.y, 0.2f, 1e-4f);
  Trigger(0, 0);
  Step(3);
  EXPECT_FALSE(rb->isKinematic) << "attached machines are dynamic once released";
}

// The nearest candidate stub decides; these never make a conveyor.
TEST_F(DragTest, SameMachineManualAndDeactivatedConnectorsNeverSnap) {
  enum class Case { SameMachine, Manual, Deactivated, ManualOwn };
  for (Case c : {Case::SameMachine, Case::Manual, Case::Deactivated, Case::ManualOwn}) {
    SCOPED_TRACE(static_cast<int>(c));
    TearDown();
    SetUp();
    DragMachine* a = nullptr;
    if (c == Case::SameMachine) {
      // Output and input of one machine sit next to each other.
      a = MakeMachine<DragMachine>("A", {0, 1, 0}, {{true, {0, 0, 0.1f}}, {false, {0, 0, -0.1f}}});
    } else {
      a = MakeMachine<DragMachine>("A", {0, 1, 0}, {{true, {0, 0, 0.5f}, c == Case::ManualOwn}});
      auto* b = MakeMachine<DragMachine>("B", {0, 1, 3}, {{false, {0, 0, -0.5f}, c == Case::Manual}});
      if (c == Case::Deactivated) b->GetInputConnector()->isDeactivated = true;
    }
    StartWorld();
    Step(4);
    Grab(a);
    DragBy(a->node()->position(), {0, 0, 1.9f}, 20);
    EXPECT_EQ(FullConveyors(), 0);
  }
}

TEST_F(DragTest, FreeInputTakesOneFloatingItemAtATime) {
  auto* a = MakeMachine<DragMachine>("A", {0, 1, 0}, {{false, {0, 0, 0.5f}}});
  StartWorld();
  Step(4);
  // Two items where the input will pass, apart enough that only one is in reach.
  a->EjectItem(Item("iron_ore"), Vector3(0, 0, 0), Vector3(0, 3, 2));
  a->EjectItem(Item("gear"), Vector3(0, 0, 0), Vector3(0, 3, 2.1f));
  Step(2);
  for (auto* f : Floating())
    if (f->rb) f->rb->SetKinematic(true);
  ASSERT_EQ(FloatingCount(), 2u);
  Grab(a);
  DragBy(a->node()->position(), {0, 2, 1.5f}, 10);
  Step(5);
  fab::InputConnector* in = a->GetInputConnector();
  ASSERT_TRUE(in->conveyor);
  EXPECT_EQ(in->conveyor->Count(), 1);
  EXPECT_EQ(in->conveyor->PeekLast().position01, 1.0f);
  EXPECT_EQ(FloatingCount(), 1u) << "the second item waits while the first one sits at the input";
}

// The stub search near a point finds what a scan of every conveyor finds.
TEST_F(DragTest, FreeStubSearchAgreesWithTheScan) {
  auto* a = MakeMachine<DragMachine>("A", {0, 1, 0}, {{true, {0.5f, 0, 0}}, {false, {-0.5f, 0, 0}}});
  auto* b = MakeMachine<DragMachine>("B", {1.4f, 1, 0.2f}, {{false, {-0.5f, 0, 0}}, {true, {0, 0, 0.5f}}});
  MakeMachine<DragMachine>("C", {0.6f, 1, 1.3f}, {{false, {0, 0, -0.5f}}, {true, {0.4f, 0, 0}}});
  StartWorld();
  Step(4);
  fab::Conveyors::MakeNewConveyor(b->GetOutputConnectors()[0], a->GetInputConnector());
  Step(4);
  int found = 0;
  for (float x = -1.0f; x <= 2.5f; x += 0.1f)
    for (float z = -0.8f; z <= 2.0f; z += 0.1f)
      for (bool input : {false, true}) {
        const Vector3 p(x, 1, z);
        fab::Machine::scan_all_conveyors = true;
        const auto scan = a->FindFreeStub(p, input);
        fab::Machine::scan_all_conveyors = false;
        const auto near = a->FindFreeStub(p, input);
        ASSERT_EQ(near.conv, scan.conv) << x << " " << z << " " << input;
        EXPECT_EQ(near.dist2, scan.dist2);
        if (near.conv) ++found;
      }
  EXPECT_GT(found, 20);
}

class StressTest : public MachineTest {
 protected:
  // A dragged away from B along -Z.
  void Connect() {
    a = MakeMachine<DragMachine>("A", {0, 1, 0}, {{true, {0, 0, 0.5f}}});
    b = MakeMachine<DragMachine>("B", {0, 1, 2}, {{false, {0, 0, -0.5f}}});
    StartWorld();
    Step(4);
    fab::Conveyors::MakeNewConveyor(a->GetOutputConnector(), b->GetInputConnector());
    Step(4);
    ASSERT_EQ(FullConveyors(), 1);
    Grab(a);
    ASSERT_EQ(a->grab->busy_connectors.size(), 1u);
  }
  DragMachine* a = nullptr;
  DragMachine* b = nullptr;
};

TEST_F(StressTest, SlowPullStretchesWithoutTearing) {
  Connect();
  // 3 m at 0.3 m/s: the growth decays faster than it builds up.
  DragBy(a->node()->position(), {0, 0, -3}, static_cast<int>(10 / engine::Time::fixedDeltaTime));
  EXPECT_EQ(FullConveyors(), 1);
  EXPECT_NEAR(a->GetOutputConnector()->conveyor->linear_length, 4.0f, 0.05f);
}

TEST_F(StressTest, JerkTearsAndThrowsItemsWithHalfTheHandSpeed) {
  Connect();
  fab::Conveyors::Conveyor* c = a->GetOutputConnector()->conveyor.get();
  c->PushFirst(Ore(0.05f));
  const Vector3 from = a->node()->position();
  int frames = 0;
  while (FullConveyors() == 1 && frames < 10) {
    Hand(0, from + Vector3(0, 0, -0.2f * ++frames));
    Step();
  }
  ASSERT_EQ(FullConveyors(), 0) << "a fast pull tears the conveyor";
  EXPECT_LE(frames, 3);
  const Vector3 hand_v = world->GetPhysicsVec(ctrls_[0]->velocity());
  ASSERT_LT(hand_v.z, -1.0f);
  Step();
  auto items = Floating();
  ASSERT_EQ(items.size(), 1u);
  Vector3 v;
  ASSERT_TRUE(items[0]->TryGetVelocity(v));
  EXPECT_NEAR(v.z, hand_v.z * 0.5f * 0.95f, std::abs(hand_v.z) * 0.15f) << "item near the machine's end";
  EXPECT_LT(v.z, 0.0f);
}

TEST_F(DragTest, FrozenMachineStaysWhereReleasedDynamicOneFlies) {
  for (bool dynamic : {false, true}) {
    SCOPED_TRACE(dynamic);
    TearDown();
    SetUp();
    auto* a = MakeMachine<DragMachine>("A", {0, 1, 0}, {}, dynamic);
    a->body = dynamic ? DragMachine::Body::Loose : DragMachine::Body::Pinned;
    StartWorld();
    Step(4);
    auto* rb = a->node()->GetComponent<engine::Rigidbody>();
    ASSERT_EQ(rb->isKinematic, !dynamic);
    Grab(a);
    EXPECT_TRUE(rb->isKinematic) << "held machines are kinematic";
    const Vector3 from = a->node()->position();
    for (int i = 1; i <= 10; ++i) {
      Hand(0, from + Vector3(0.05f * i, 0, 0));
      Step();
    }
    const Vector3 hand_v = ctrls_[0]->velocity();
    const Vector3 released = a->node()->position();
    Trigger(0, 0);
    Step();
    Hand(0, released);  // the hand stops; a thrown machine keeps going
    Step(10);
    if (!dynamic) {
      EXPECT_TRUE(rb->isKinematic);
      EXPECT_NEAR(a->node()->position().x, released.x, 1e-4f);
    } else {
      EXPECT_FALSE(rb->isKinematic);
      EXPECT_NEAR(rb->velocity().x, hand_v.x * 0.6f, std::abs(hand_v.x) * 0.1f);
      EXPECT_GT(a->node()->position().x, released.x + 0.1f);
    }
  }
}

}  // namespace
}  // namespace fabtest
