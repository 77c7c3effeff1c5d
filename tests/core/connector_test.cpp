// Connectors: stubs, pushing items into output connectors, the items carried over when conveyors are
// made and broken, the spring joint between machines, the connection routine, drawing, and the caller
// errors that log a line and change nothing.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/physics/spring_joint.h"
#include "factory_fixture.h"

namespace fabtest {
namespace {

using engine::Vector3;

// Exercises connectors and the conveyors between them in a started world. Tests either take a
// ready source, conveyor and sink from MakeLine or place objects and give them ends with Out and
// In, then edit the item queue directly and check the result at once or after some frames. Item
// positions are fractions of the conveyor, 0 at the output and 1 at the input. A new connector has
// no conveyor during its first frames, so tests that need its stub call Step(4) first. Items that
// lose their conveyor turn up as floating items, which is how the tests count what was dropped.
class ConnectorTest : public FactoryTest {
 protected:
  void SetUp() override {
    FactoryTest::SetUp();
    StartWorld();
  }
};

TEST_F(ConnectorTest, StartedConnectorGetsAStubThatHoldsOneItem) {
  TestBox* box = Object<TestBox>("Box", Vector3(0, 1, 0));
  fab::OutputConnector* out = Out(box);
  // Before the stub exists there is nothing to push into, and the connector already reports itself
  // as blocked.
  EXPECT_FALSE(out->CanPushItemNow());
  EXPECT_TRUE(out->Blocked());
  Step(4);
  ASSERT_TRUE(out->conveyor);
  EXPECT_EQ(out->conveyor->source.get(), out);
  EXPECT_FALSE(out->conveyor->target);
  EXPECT_TRUE(out->conveyor->IsValid());
  EXPECT_FALSE(out->Blocked());
  EXPECT_TRUE(out->CanPushItemNow());
  EXPECT_TRUE(out->PushItem(Item("iron_ore")));
  EXPECT_FALSE(out->CanPushItemNow());
  EXPECT_FALSE(out->PushItem(Item("iron_ore")));
  EXPECT_EQ(out->conveyor->Count(), 1);
  // The stub has no target to hand the item to, so after ten more frames the item must still be
  // there.
  Step(10);
  EXPECT_EQ(out->conveyor->Count(), 1);
  EXPECT_TRUE(out->Blocked()) << "a stub holding an item, in free space";
}

TEST_F(ConnectorTest, BlockedByScenery) {
  Line l = MakeLine(4);
  EXPECT_FALSE(l.out->Blocked());
  // The wall's centre is 0.25 to the side of the output, so the check has to cover some space
  // around the connector and not just its own point.
  Wall(l.out->PhysicsPos() + Vector3(0.25f, 0, 0), Vector3(0.2f));
  EXPECT_TRUE(l.out->Blocked());
}

TEST_F(ConnectorTest, PushNeedsTheSeparationFromTheFirstItem) {
  struct Case {
    float first;
    bool ok;
  };
  // On a length of 2 the first item stands 0.38 from the source in one case and 0.4 in the other.
  // The limit for a plain push therefore lies above 0.38 and is at most 0.4, which is wider than
  // the 0.364 spacing used when pushing forward.
  for (const Case& cs : {Case{0.19f, false}, Case{0.2f, true}}) {
    SCOPED_TRACE(cs.first);
    Line l = MakeLine(2, Vector3(0, 1, 10 * cs.first));
    l.sink->accepting = false;
    // Fixes the length that the fractions are measured against, so the distances in the cases are
    // exact.
    l.conveyor->linear_length = 2;
    l.conveyor->PushFirst(Ore(cs.first));
    EXPECT_EQ(l.out->CanPushItemNow(), cs.ok);
    EXPECT_EQ(l.out->PushItem(Item("gear")), cs.ok);
    EXPECT_EQ(l.conveyor->Count(), cs.ok ? 2 : 1);
    if (cs.ok) {
      EXPECT_EQ(l.conveyor->PeekFirst().type_index, Type("gear"));
    }
  }
}

TEST_F(ConnectorTest, PushingForwardMovesTheChainInTheWay) {
  struct Case {
    const char* name;
    std::vector<CItem> items;
    bool ok;
    std::vector<float> after;  // logical order, the new item included
  };
  // The spacing of 0.364 as a fraction of a conveyor of length 4, which is 0.091.
  const float a = 0.364f / 4;
  // In the first case the new item takes 0, the ore at 0.05 moves to 0.091 and the one at 0.15 to
  // 0.182. In the second the ore at 0.5 is already beyond 0.182, so the chain ends before it. An
  // empty item in the chain refuses the push, and then both positions must be as they were.
  const Case cases[] = {
      {"two items in the way", {Ore(0.05f), Ore(0.15f)}, true, {0, a, 2 * a}},
      {"chain ends at a free item", {Ore(0.05f), Ore(0.5f)}, true, {0, a, 0.5f}},
      {"empty item in the chain", {Ore(0.05f), Empty(0.1f)}, false, {0.05f, 0.1f}},
      {"nothing in the way", {Ore(0.3f)}, true, {0, 0.3f}},
      {"empty conveyor", {}, true, {0}},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.name);
    // The case's index in the array sets its place, so the lines stand 10 apart and do not get in
    // each other's way.
    Line l = MakeLine(4, Vector3(0, 1, 10 * (&cs - cases)));
    l.conveyor->linear_length = 4;
    l.conveyor->forward_items = cs.items;
    EXPECT_EQ(l.out->PushItemPushingForward(Item("gear")), cs.ok);
    const std::vector<float> got = Positions(*l.conveyor);
    // Must stop on a mismatch, because the loop below indexes both lists with one counter.
    ASSERT_EQ(got.size(), cs.after.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], cs.after[i], 1e-6f) << i;
  }
}

TEST_F(ConnectorTest, PushingForwardIntoAFullConveyorPacksItAgainstTheEnd) {
  Line l = MakeLine(0.8f);
  l.conveyor->linear_length = 0.8f;
  const float a = 0.364f / 0.8f;
  l.conveyor->forward_items = {Ore(0.1f), Ore(0.5f), Ore(0.9f)};
  // A refusal here does not mean that nothing moved: the items are shifted first and the lack of
  // room shows afterwards. The empty item case above differs, as it leaves the queue untouched.
  EXPECT_FALSE(l.out->PushItemPushingForward(Item("gear")));
  const std::vector<float> got = Positions(*l.conveyor);
  ASSERT_EQ(got.size(), 3u);
  // Packed so the last slot ends at 1 + 0.02 a: no room at the source, the chain stays moved.
  const float e = a - (3 * a - (1 + 0.02f * a));
  // With a = 0.455 three slots need 1.365 and only 1.0091 is available, so e = 0.455 - 0.3559 =
  // 0.0991. The first item already stands a little further on, at 0.1, and is not pulled back.
  EXPECT_NEAR(got[0], std::max(e, 0.1f), 1e-5f);
  EXPECT_NEAR(got[2], 1.0f, 1e-5f);
}

TEST_F(ConnectorTest, ConnectingAFeedingOutputDropsItsItemsAndLeavesTheOtherEndAStub) {
  Line old = MakeLine(4);
  old.conveyor->PushFirst(Ore(0.5f));
  TestSink* other = Object<TestSink>("Other", Vector3(3, 1, 0));
  fab::InputConnector* in = In(other);
  Step(4);
  // The output still feeds old.in at this point, so the call has to break that conveyor before it
  // can make the new one.
  auto c = fab::Connector::ConnectConveyor(old.out, in);
  EXPECT_FALSE(old.conveyor->IsValid());
  // The item must leave the old queue, or it would exist both there and as the floating item
  // counted below.
  EXPECT_EQ(old.conveyor->Count(), 0);
  EXPECT_FALSE(old.in->conveyor);
  EXPECT_EQ(c->source.get(), old.out);
  EXPECT_EQ(c->target.get(), in);
  EXPECT_EQ(in->conveyor, c);
  Step(4);
  EXPECT_EQ(FloatingCount(), 1u);
  // The old input was left without a conveyor, and a few frames later its own routine has given it
  // a new stub, with a target and no source.
  ASSERT_TRUE(old.in->conveyor);
  EXPECT_EQ(old.in->conveyor->target.get(), old.in);
  EXPECT_FALSE(old.in->conveyor->source);
}

TEST_F(ConnectorTest, RemoveConveyorKeepsTheItemsWaitingAtItsEnds) {
  Line l = MakeLine(4);
  // One item close to each end and one in the middle. Those at 0.005 and 0.995 count as waiting,
  // and they are put at exactly 0 and 1 in the new stubs.
  l.conveyor->forward_items = {Ore(0.005f), CItem{Type("gear"), 0.5f}, CItem{Type("coal"), 0.995f}};
  fab::Conveyors::RemoveConveyor(l.conveyor.get(), Vector3(2, 0, 0), Vector3(0, 4, 0));
  // No frame has passed, so RemoveConveyor itself must supply the stubs that keep the waiting
  // items.
  ASSERT_TRUE(l.out->conveyor && l.in->conveyor);
  EXPECT_NE(l.out->conveyor, l.in->conveyor);
  ASSERT_EQ(l.out->conveyor->Count(), 1);
  EXPECT_EQ(l.out->conveyor->PeekLast().type_index, Type("iron_ore"));
  EXPECT_EQ(l.out->conveyor->PeekLast().position01, 0.0f);
  ASSERT_EQ(l.in->conveyor->Count(), 1);
  EXPECT_EQ(l.in->conveyor->PeekLast().type_index, Type("coal"));
  EXPECT_EQ(l.in->conveyor->PeekLast().position01, 1.0f);
  EXPECT_FALSE(l.conveyor->IsValid());
  // The gear flies off with half of each end's velocity, from the end of this frame.
  std::vector<fab::FloatingItem*> fl = Floating();
  ASSERT_EQ(fl.size(), 1u);
  EXPECT_EQ(fl[0]->itemDescription, Item("gear"));
  EXPECT_NEAR(engine::Distance(fl[0]->node()->position(), Vector3(0, 1, 2)), 0, 1e-5f);
  // The velocity is set by a deferred action, so the pending actions are run by hand before it is
  // read. The ends move at (2, 0, 0) and (0, 4, 0), which gives (1, 2, 0).
  fab::World::RunOneShotActions();
  EXPECT_NEAR(engine::Distance(fl[0]->node()->GetComponent<engine::Rigidbody>()->velocity(), Vector3(1, 2, 0)),
              0, 1e-5f);
}

TEST_F(ConnectorTest, MakeNewConveyorCarriesTheWaitingItemsOver) {
  TestBox* a = Object<TestBox>("A", Vector3(0, 1, 0));
  TestSink* b = Object<TestSink>("B", Vector3(0, 1, 3));
  fab::OutputConnector* out = Out(a);
  fab::InputConnector* in = In(b);
  Step(4);
  out->conveyor->PushFirst(Ore(0));
  // Pushed at 0 although it waits at an input. The new conveyor must still place it at 1, so the
  // end decides and not the position in the stub.
  in->conveyor->PushFirst(CItem{Type("gear"), 0});
  // Keeps the sink from taking the gear during the step below, which is there to show that nothing
  // falls off.
  b->accepting = false;
  // Either order.
  auto c = fab::Conveyors::MakeNewConveyor(in, out);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->source.get(), out);
  EXPECT_EQ(c->target.get(), in);
  ASSERT_EQ(c->Count(), 2);
  EXPECT_EQ(c->PeekFirst().type_index, Type("iron_ore"));
  EXPECT_EQ(c->PeekFirst().position01, 0.0f);
  EXPECT_EQ(c->PeekLast().type_index, Type("gear"));
  EXPECT_EQ(c->PeekLast().position01, 1.0f);
  Step();
  EXPECT_EQ(FloatingCount(), 0u);
}

TEST_F(ConnectorTest, CallerErrorsLogAndChangeNothing) {
  TestBox* a = Object<TestBox>("A", Vector3(0, 1, 0));
  fab::OutputConnector* out1 = Out(a);
  fab::OutputConnector* out2 = Out(a, Vector3(1, 0, 0));
  fab::InputConnector* in = In(Object<TestSink>("B", Vector3(0, 1, 3)));
  // Within their first three frames: no conveyor yet.
  EXPECT_EQ(fab::Conveyors::MakeNewConveyor(out1, in), nullptr);
  EXPECT_TRUE(LoggedContaining("MakeNewConveyor"));
  // The conveyor pointer is null here, as it is for the DisconnectConveyor call below. Both calls
  // must log and return.
  fab::Conveyors::RemoveConveyor(out1->conveyor.get(), Vector3(0), Vector3(0));
  EXPECT_TRUE(LoggedContaining("RemoveConveyor"));
  fab::Connector::DisconnectConveyor(in->conveyor.get());
  EXPECT_TRUE(LoggedContaining("DisconnectConveyor"));
  EXPECT_FALSE(out1->conveyor || in->conveyor);
  EXPECT_EQ(geometry->conveyors.Count(), 0u);

  Step(4);
  out1->conveyor->PushFirst(Ore(0));
  const auto stub1 = out1->conveyor, stub2 = out2->conveyor;
  // Two outputs leave no end to act as the target. The call must find this out before touching the
  // stubs, so both survive and the ore stays in the first.
  EXPECT_EQ(fab::Conveyors::MakeNewConveyor(out1, out2), nullptr);
  EXPECT_EQ(out1->conveyor, stub1);
  EXPECT_EQ(out2->conveyor, stub2);
  EXPECT_EQ(stub1->Count(), 1);
  // One stub for each of the three connectors.
  EXPECT_EQ(geometry->conveyors.Count(), 3u);
}

TEST_F(ConnectorTest, JointOnlyWhereAMachineMayBeDragged) {
  struct Case {
    const char* name;
    int src;  // 0 box, 1 machine, 2 machine that lines do not drag, 3 the same machine as dst
    int dst;
    bool joint;
  };
  // A joint needs a machine on at least one side and two different objects. A machine that lines
  // do not drag gets none towards a box, but still gets one towards another machine, which can be
  // pulled.
  const Case cases[] = {
      {"two non-machines", 0, 0, false},
      {"within one machine", 3, 1, false},
      {"machine to box", 1, 0, true},
      {"box to machine", 0, 1, true},
      {"machine to machine", 1, 1, true},
      {"undraggable machine to box", 2, 0, false},
      {"undraggable machine to machine", 2, 1, true},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.name);
    const float z = 10.0f * (&cs - cases);
    auto make = [&](int kind, const Vector3& p) -> fab::GeometryObject* {
      if (kind == 0) return Object<TestBox>("Box", p);
      TestMachine* m = Machine("M", p);
      m->dont_drag = kind == 2;
      return m;
    };
    fab::GeometryObject* d = make(cs.dst, Vector3(2, 1, z));
    fab::GeometryObject* s = cs.src == 3 ? d : make(cs.src, Vector3(0, 1, z));
    fab::OutputConnector* out = Out(s, Vector3(0.5f, 0, 0));
    fab::InputConnector* in = In(d, Vector3(-0.5f, 0, 0));
    engine::SpringJoint* j = fab::Connector::ConnectJoint(out, in);
    ASSERT_EQ(j != nullptr, cs.joint);
    if (!j) continue;
    // The joint sits on the source when that is a machine, otherwise on the target.
    fab::GeometryObject* owner = s->IsMachine() ? s : d;
    fab::GeometryObject* other = owner == s ? d : s;
    EXPECT_EQ(j->node(), owner->node());
    EXPECT_EQ(j->spring, 0.1f);
    EXPECT_EQ(j->damper, 5.0f);
    EXPECT_FALSE(j->autoConfigureConnectedAnchor);
    const bool other_machine = other->IsMachine();
    // Without a second machine there is no connected body, and the connected anchor is then a
    // point in the world instead of one local to the other node. The check further down converts
    // it accordingly.
    EXPECT_EQ(j->connectedBody.get(), other_machine ? other->node()->GetComponent<engine::Rigidbody>() : nullptr);
    EXPECT_EQ(j->enableCollision, other_machine);
    // The owner is the undraggable source in that case, and a scale of 0 marks it as the side that
    // is not to be pulled.
    EXPECT_EQ(j->massScale, cs.src == 2 ? 0.0f : 1.0f);
    EXPECT_EQ(j->connectedMassScale, other_machine ? 1.0f : 0.0f);
    fab::Connector* own_end = owner == s ? static_cast<fab::Connector*>(out) : in;
    fab::Connector* other_end = owner == s ? static_cast<fab::Connector*>(in) : out;
    EXPECT_NEAR(engine::Distance(owner->node()->TransformPoint(j->anchor), own_end->PhysicsPos()), 0, 1e-5f);
    const Vector3 connected =
        other_machine ? other->node()->TransformPoint(j->connectedAnchor) : j->connectedAnchor;
    EXPECT_NEAR(engine::Distance(connected, other_end->PhysicsPos()), 0, 1e-5f);
  }
}

TEST_F(ConnectorTest, JointPullsTheMachineAlongTheConveyor) {
  TestMachine* m = Machine("M", Vector3(0, 1, 0));
  fab::OutputConnector* out = Out(m);
  fab::InputConnector* in = In(Object<TestSink>("Far", Vector3(0, 1, 6)));
  auto c = fab::Connector::ConnectConveyor(out, in);
  ASSERT_TRUE(c->joint);
  Step(120);
  EXPECT_GT(m->node()->position().z, 0.01f);
  // Breaking the conveyor takes the joint away.
  engine::SpringJoint* j = c->joint.get();
  fab::Connector::DisconnectConveyor(c.get());
  EXPECT_FALSE(c->joint);
  // The conveyor drops its reference at once, but the component leaves the node only when the
  // frame has run.
  Step();
  EXPECT_EQ(m->node()->GetComponent<engine::SpringJoint>(), nullptr);
  (void)j;
}

TEST_F(ConnectorTest, ConveyorWithinOneObjectGoesAfterThreeFrames) {
  TestBox* box = Object<TestBox>("Box", Vector3(0, 1, 0));
  fab::OutputConnector* out = Out(box);
  fab::InputConnector* in = In(box, Vector3(0, 0, 2));
  Step(4);
  auto c = fab::Connector::ConnectConveyor(out, in);
  c->PushFirst(Ore(0.5f));
  // Two frames leave the conveyor in place and four do not, which brackets the three-frame wait
  // from both sides.
  Step(2);
  EXPECT_TRUE(c->IsValid());
  Step(2);
  EXPECT_FALSE(c->IsValid());
  ASSERT_TRUE(out->conveyor && in->conveyor);
  EXPECT_FALSE(out->conveyor->target);
  EXPECT_FALSE(in->conveyor->source);
  Step(4);
  EXPECT_FALSE(out->conveyor->target) << "the restarted routine leaves the stubs alone";
}

TEST_F(ConnectorTest, WaitingItemAtAnInputIsTakenOnlyAtTheEnd) {
  Line l = MakeLine(2);
  l.sink->accepting = false;
  l.conveyor->PushFirst(Ore(0.6f));
  auto any = [](fab::ItemDescription*) { return true; };
  // The predicate accepts everything, so the refusal can come only from the position 0.6.
  EXPECT_FALSE(l.in->TryPopItemWaitingAtInputConnector(any));
  // The last item is addressed through EndIndex because the queue's indices need not start at 0.
  l.conveyor->SetItem(l.conveyor->EndIndex() - 1, Ore(1.0f));
  // A predicate that says no must leave the item where it is, as the next call still takes it.
  EXPECT_FALSE(l.in->TryPopItemWaitingAtInputConnector([](fab::ItemDescription*) { return false; }));
  fab::ItemDescription* seen = nullptr;
  EXPECT_TRUE(l.in->TryPopItemWaitingAtInputConnector([&](fab::ItemDescription* d) { return (seen = d) != nullptr; }));
  EXPECT_EQ(seen, Item("iron_ore"));
  EXPECT_EQ(l.conveyor->Count(), 0);
}

TEST_F(ConnectorTest, RemoveCompletelyBreaksTheConveyorAndDestroysTheNode) {
  Line l = MakeLine(2);
  l.conveyor->PushFirst(Ore(0.5f));
  // The reference turns empty when the node is destroyed, so it can be tested after the steps,
  // when a raw pointer could no longer be used.
  engine::Ref<engine::Node> node(l.in->node());
  l.in->RemoveCompletely();
  EXPECT_FALSE(l.conveyor->IsValid());
  EXPECT_EQ(l.in->conveyor, nullptr);
  Step(5);
  EXPECT_FALSE(node);
  EXPECT_EQ(FloatingCount(), 1u);
  ASSERT_TRUE(l.out->conveyor);
  EXPECT_FALSE(l.out->conveyor->target);
}

TEST_F(ConnectorTest, ConnectorsDrawInThreeBatches) {
  TestBox* box = Object<TestBox>("Box", Vector3(0, 1, 0));
  Out(box);
  Out(box, Vector3(1, 0, 0))->isManual = true;
  In(box, Vector3(2, 0, 0));
  In(box, Vector3(3, 0, 0))->isInvisible = true;
  In(box, Vector3(4, 0, 0))->isDeactivated = true;
  Step(2);
  ClearDraws();
  Step();
  std::vector<std::pair<std::string, int>> got;
  // Counts only the first submesh, so a connector mesh with several parts gives one entry per
  // batch.
  for (auto* d : DrawsOf(world->connectorMesh))
    if (d->subMesh == 0) got.emplace_back(d->material->name, d->instanceCount);
  // The renderer orders draws itself: compare as sets.
  std::vector<std::pair<std::string, int>> want{{world->connectorInputMaterial->name, 1},
                                                {world->connectorOutputMaterial->name, 1},
                                                {world->connectorManualMaterial->name, 1}};
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
  EXPECT_EQ(geometry->visible_connectors.Count(), 4u);
}

}  // namespace
}  // namespace fabtest
