// The conveyor step: speeds, separation, squeezed and blocked items, the target taking or refusing the
// last item, stubs, detaching, scenery, and the late step's order and its wait for the loaded world.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/world.h"
#include "engine/time.h"
#include "factory_fixture.h"
#include "vrui/controller.h"

namespace fabtest {
namespace {

using engine::Vector3;

// Starts the world for each test, because items stand still until it is loaded.
class ConveyorStepTest : public FactoryTest {
 protected:
  void SetUp() override {
    FactoryTest::SetUp();
    StartWorld();
  }
  // Frames until the last item reaches exactly 1 (the sink refuses it), at most `limit`.
  int FramesToEnd(const Conveyor& c, int limit) {
    for (int f = 1; f <= limit; ++f) {
      Step();
      if (c.Count() > 0 && c.PeekLast().position01 == 1.0f) return f;
    }
    return -1;
  }
};

TEST_F(ConveyorStepTest, LoneItemTravelsFourMetresInTenSeconds) {
  Line l = MakeLine(4);
  l.sink->accepting = false;
  l.conveyor->PushFirst(Ore(0));
  // Four metres in 600 frames is 0.4 m/s at 60 frames a second, so 300 frames bring the item to 2
  // m, or 0.5.
  Step(300);
  EXPECT_NEAR(l.conveyor->PeekLast().position01, 0.5f, 0.002f);
  EXPECT_NEAR(l.conveyor->linear_length, 4.0f, 1e-5f);
  const int rest = FramesToEnd(*l.conveyor, 400);
  EXPECT_NEAR(300 + rest, 600, 1);
}

TEST_F(ConveyorStepTest, SameObjectConveyorRunsFasterAndNeverDrops) {
  struct Case {
    const char* name;
    bool same_object;
  };
  for (const Case& cs : {Case{"ordinary", false}, Case{"same object", true}}) {
    SCOPED_TRACE(cs.name);
    std::shared_ptr<Conveyor> c;
    if (cs.same_object) {
      TestBox* obj = Object<TestBox>("Loop", Vector3(10, 1, 0));
      fab::OutputConnector* out = Out(obj);
      fab::InputConnector* in = In(obj, Vector3(0, 0, 4));
      out->isSelfConnected = in->isSelfConnected = true;
      // This conveyor is not joined by hand like the one from MakeLine; the two flagged connectors
      // need a few frames to be paired.
      Step(4);  // the connection routine joins them
      c = out->conveyor;
      ASSERT_TRUE(c && c->target.get() == in);
      ASSERT_TRUE(c->DoubleSpeed());
    } else {
      c = MakeLine(4, Vector3(20, 1, 0)).conveyor;
      // Only the conveyor is kept from the Line, so the sink is reached through the target's
      // owner. It must refuse, or FramesToEnd would miss the arrival.
      c->target->geom_obj->node()->GetComponent<TestSink>()->accepting = false;
    }
    c->PushFirst(Ore(0));
    const int frames = FramesToEnd(*c, 700);
    // The same-object conveyor runs 1.7 times as fast: 600 / 1.7 is about 353 frames for the same
    // 4 m.
    EXPECT_NEAR(frames, cs.same_object ? 600 / 1.7 : 600, 2);

    // Scenery moved onto an item: an ordinary conveyor drops it, the other holds it where it is.
    c->PopLast();
    c->PushFirst(Ore(0.5f));
    engine::Node* wall = Wall(c->MakeItemRenderer().GetPoint(0.5f), Vector3(0.3f));
    // Taken per case, since the item dropped by the ordinary conveyor still exists when the second
    // case runs.
    const size_t floating_before = FloatingCount();
    Step(30);
    if (cs.same_object) {
      // Held means exactly 0.5 after 30 frames: the item is neither dropped nor moved on.
      EXPECT_EQ(Positions(*c), std::vector<float>{0.5f});
      EXPECT_EQ(FloatingCount(), floating_before);
    } else {
      EXPECT_EQ(c->Count(), 0);
      EXPECT_EQ(FloatingCount(), floating_before + 1);
    }
    engine::Destroy(wall);
    Step();
  }
}

TEST_F(ConveyorStepTest, SceneryAheadStopsAnItemWithoutDroppingIt) {
  Line l = MakeLine(4);
  // Its near face 2 m along the line.
  Wall(Vector3(0, 1, 2.1f), Vector3(2, 2, 0.2f));
  l.conveyor->PushFirst(Ore(0.2f));
  Step(600);
  ASSERT_EQ(l.conveyor->Count(), 1);
  // Converts to metres, which equal world z here because the line starts at z = 0. The item must
  // stop one radius short of the face at 2 m, with at most 1 cm to spare.
  const float stopped = l.conveyor->PeekLast().position01 * 4;
  EXPECT_LT(stopped, 2.0f - fab::Conveyors::ITEM_RADIUS);
  EXPECT_GT(stopped, 2.0f - fab::Conveyors::ITEM_RADIUS - 0.01f);
  EXPECT_EQ(FloatingCount(), 0u);
}

TEST_F(ConveyorStepTest, ItemsKeepTheirSeparationAndQueueBehindARefusedItem) {
  Line l = MakeLine(2);
  l.sink->accepting = false;
  for (int i = 0; i < 4; ++i) {
    l.conveyor->PushFirst(Ore(0));
    // In 90 frames an item covers 0.6 m, which clears the 0.4 m separation before the next one is
    // pushed at 0. Checking after every frame also catches an overlap that would settle later.
    for (int f = 0; f < 90; ++f) {
      Step();
      const std::vector<float> p = Positions(*l.conveyor);
      for (size_t k = 1; k < p.size(); ++k) ASSERT_GE((p[k] - p[k - 1]) * 2.0f, 0.4f - 1e-4f);
    }
  }
  Step(600);
  EXPECT_EQ(l.conveyor->PeekLast().position01, 1.0f);
  const std::vector<float> p = Positions(*l.conveyor);
  ASSERT_EQ(p.size(), 4u);
  // With the first item refused at 2 m, the others close up to 1.6, 1.2 and 0.8 m, or positions
  // 0.8, 0.6 and 0.4.
  for (size_t k = 1; k < p.size(); ++k) EXPECT_NEAR((p[k] - p[k - 1]) * 2.0f, 0.4f, 1e-4f);
  EXPECT_TRUE(l.sink->received.empty());
}

TEST_F(ConveyorStepTest, AcceptedItemLeavesAtTheEnd) {
  Line l = MakeLine(2);
  // The item is 2 mm from the end and moves almost 7 mm a frame, so it arrives at once. As it was
  // the last one queued, its departure also fills the left-item record.
  l.conveyor->PushFirst(Ore(0.999f));
  Step(2);
  EXPECT_EQ(l.conveyor->Count(), 0);
  ASSERT_EQ(l.sink->received.size(), 1u);
  EXPECT_EQ(l.sink->received[0], Item("iron_ore"));
  EXPECT_EQ(l.conveyor->left_type_index, Type("iron_ore"));
}

TEST_F(ConveyorStepTest, EmptyItemNeverMovesAndBlocksTheItemBehind) {
  Line l = MakeLine(4);
  l.conveyor->PushFirst(Empty(0.5f));
  l.conveyor->PushFirst(Ore(0.1f));
  Step(600);
  // The ore halts 0.4 m behind the empty item, at 1.6 of 4 m. The sink is accepting, so it gets
  // nothing purely because the item in front never reaches it.
  EXPECT_EQ(Positions(*l.conveyor), (std::vector<float>{0.4f, 0.5f}));
  EXPECT_TRUE(l.sink->received.empty());
}

TEST_F(ConveyorStepTest, ItemSqueezedFarIntoTheSeparationDrops) {
  struct Case {
    const char* name;
    float behind;  // metres behind the item at 2 m
    bool drops;
  };
  const Case cases[] = {
      {"inside the crunch line", 0.2f, true},
      {"just outside it", 0.26f, false},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.name);
    // The pointer difference is the case index, so the lines start at z = 10 and z = 20 and, being
    // 4 m long, cannot disturb each other.
    Line l = MakeLine(4, Vector3(0, 1, 10 + 10 * (&cs - cases)));
    l.sink->accepting = false;
    l.conveyor->PushFirst(Empty(0.5f));
    // Metres become position units on the 4 m line: 0.2 m gives 0.45 and 0.26 m gives 0.435. Both
    // are inside the 0.4 m separation, so being too close is not enough to drop an item; it must
    // be far too close.
    l.conveyor->PushFirst(Ore(0.5f - cs.behind / 4));
    const size_t before = FloatingCount();
    Step();
    EXPECT_EQ(l.conveyor->Count(), cs.drops ? 1 : 2);
    EXPECT_EQ(FloatingCount(), before + (cs.drops ? 1 : 0));
  }
}

TEST_F(ConveyorStepTest, DanglingStubShowsOnlyItsLastItemAndHandsOverToATarget) {
  TestBox* box = Object<TestBox>("Box", Vector3(0, 1, 0));
  fab::OutputConnector* out = Out(box);
  auto stub = fab::Connector::ConnectEmptyConveyor(out);
  // Stale values, put in so that the step can be seen resetting both to 0 on a conveyor with one
  // end.
  stub->angle = 2;
  stub->linear_length = 3;
  // Two items share position 0, and a stub must keep both: the squeeze rule for full conveyors
  // does not drop them.
  stub->PushFirst(Ore(0));
  stub->PushFirst(Ore(0));
  ClearDraws();
  Step();
  EXPECT_EQ(stub->linear_length, 0);
  EXPECT_EQ(stub->angle, 0);
  EXPECT_EQ(stub->Count(), 2);
  auto* ore_mesh = Item("iron_ore")->GetMesh();
  size_t instances = 0;
  // Counts one submesh only, since a mesh with several would be counted once for each and hide
  // whether one item or two were drawn.
  for (auto* d : DrawsOf(ore_mesh))
    if (d->subMesh == 0) instances += d->instanceCount;
  EXPECT_EQ(instances, 1u);

  TestSink* sink = Object<TestSink>("Sink", Vector3(0, 1, 2));
  // The opposite stub, with only a target, gives its item to the sink in the next step even though
  // the item stands at 0.2 and not at the end.
  auto in_stub = fab::Connector::ConnectEmptyConveyor(In(sink));
  in_stub->PushFirst(Ore(0.2f));
  Step();
  EXPECT_EQ(in_stub->Count(), 0);
  EXPECT_EQ(sink->received.size(), 1u);
}

TEST_F(ConveyorStepTest, DetachAllItemsMakesOneFloatingItemPerItem) {
  Line l = MakeLine(4);
  l.conveyor->PushFirst(Ore(0.9f));
  l.conveyor->PushFirst(Empty(0.5f));
  l.conveyor->PushFirst(Ore(0.1f));
  l.conveyor->DetachAllItems(Vector3(0), Vector3(0));
  EXPECT_EQ(l.conveyor->Count(), 0);
  Step();
  // The empty item becomes a floating item as well, so the total is three while the iron ore list
  // holds two.
  EXPECT_EQ(FloatingCount(), 3u);
  EXPECT_EQ(fab::FloatingItem::floating_items()[Item("iron_ore")].size(), 2u);
}

TEST_F(ConveyorStepTest, ScenerySeenAfterTheConveyorWasMeasuredClear) {
  Line l = MakeLine(4);
  l.sink->accepting = false;
  l.conveyor->PushFirst(Ore(0));
  Step(30);
  ASSERT_EQ(l.conveyor->Count(), 1);
  // Moved in later, right on the item.
  const Vector3 at = l.conveyor->MakeItemRenderer().GetPoint(l.conveyor->PeekLast().position01);
  // The wall starts far from the line, so the step below finds the conveyor clear. Moving it
  // afterwards must cancel that finding in the very next step. The item advances about 7 mm after
  // `at` is taken, well within the 0.5 m box.
  engine::Node* wall = Wall(Vector3(5, 5, 5), Vector3(0.5f));
  Step();
  EXPECT_EQ(l.conveyor->Count(), 1);
  wall->SetPosition(at);
  Step();
  EXPECT_EQ(l.conveyor->Count(), 0);
  EXPECT_EQ(FloatingCount(), 1u);
}

TEST_F(ConveyorStepTest, SkippingQueriesOnClearConveyorsChangesNothing) {
  // Lines clear of scenery, passing it closely, running into it, and through a magnet's zone.
  std::vector<Line> lines;
  for (int i = 0; i < 4; ++i) lines.push_back(MakeLine(4, Vector3(3.0f * i, 1, 0)));
  // This wall's near face is 0.15 m beside the second line along its full length. The box on the
  // third line has its near face at 2 m, and the fourth line passes through a trigger 1 m wide.
  Wall(Vector3(3 + 0.25f + 0.15f, 1, 2), Vector3(0.5f, 0.5f, 4));
  Wall(Vector3(6, 1, 2.1f), Vector3(0.2f));
  engine::Node* zone = Wall(Vector3(9, 1, 2), Vector3(1.0f));
  zone->SetLayer(fab::Geometry::SCALING_MAGNET_INNER_LAYER);
  zone->GetComponent<engine::BoxCollider>()->SetTrigger(true);
  std::vector<std::vector<CItem>> start;
  for (auto& l : lines) {
    l.sink->accepting = false;
    // PushFirst needs the item nearest the target first, so positions fall from 0.84 to 0. The
    // 0.12 step is 0.48 m, just over the separation.
    for (int k = 0; k < 8; ++k) l.conveyor->PushFirst(CItem{Type(k % 2 ? "coal" : "gear"), 0.12f * (7 - k)});
    std::vector<CItem> items;
    l.conveyor->ForEachItem([&](const CItem& it) { items.push_back(it); });
    start.push_back(items);
  }
  auto run = [&](bool skip) {
    fab::Conveyors::skip_clear_conveyors = skip;
    // The same seed, start items and angle for both runs leave the skip flag as the intended
    // difference. Leftover reverse items have to be cleared too, or they would stay queued ahead
    // of the restored list.
    engine::Random::InitState(5);
    for (size_t i = 0; i < lines.size(); ++i) {
      lines[i].conveyor->reverse_items.clear();
      lines[i].conveyor->forward_items = start[i];
      lines[i].conveyor->angle = 0;
    }
    const size_t before = FloatingCount();
    Step(400);
    std::vector<std::vector<float>> out;
    for (auto& l : lines) out.push_back(Positions(*l.conveyor));
    // Adds the number of drops as a last entry, so comparing the results covers drops as well as
    // positions. It is a difference because floating items from the first run are still counted in
    // the second.
    out.push_back({static_cast<float>(FloatingCount() - before)});
    return out;
  };
  const auto skipped = run(true);
  const auto queried = run(false);
  // The flag is shared by all conveyors, so it is put back before the checks.
  fab::Conveyors::skip_clear_conveyors = true;
  EXPECT_EQ(skipped, queried);
  // Guards against an empty comparison: if no item ever met scenery, both runs would agree without
  // proving much.
  EXPECT_GT(skipped.back()[0], 0.0f) << "some items dropped";
}

TEST_F(ConveyorStepTest, ItemMatricesFollowTheWorldFrame) {
  Line l = MakeLine(4);
  l.conveyor->PushFirst(Ore(0.25f));
  world_node->SetPosition({1, 0, 0});
  world_node->SetLocalScale(Vector3(2));
  // Must follow the change to world_node, so that the matrices below use the new scale.
  fab::World::UpdateCurrentScales();
  std::vector<engine::Matrix4x4> seen;
  fab::Conveyors::AddMatricesOfItemsOfType(Item("iron_ore"), [&](const engine::Matrix4x4& m) { seen.push_back(m); });
  ASSERT_EQ(seen.size(), 1u);
  const Vector3 physics(0, 1, 1);
  // A quarter of 4 m gives (0, 1, 1) in the physics frame; doubled and shifted by the world node
  // it becomes (1, 2, 2). Column 3 holds the translation, and the length of column 2 gives the
  // scale. GetItemMatrix itself stays in the physics frame, unscaled and unshifted.
  EXPECT_NEAR(engine::Distance(Vector3(seen[0][3]), Vector3(1, 0, 0) + 2.0f * physics), 0, 1e-5f);
  EXPECT_NEAR(glm::length(Vector3(seen[0][2])), 2.0f * fab::Conveyors::ITEM_SCALE, 1e-5f);
  EXPECT_NEAR(engine::Distance(Vector3(l.conveyor->GetItemMatrix(0.25f)[3]), physics), 0, 1e-5f);
  // Items roll around the line with the angle.
  l.conveyor->angle = 1.2f;
  const engine::Matrix4x4 m = l.conveyor->GetItemMatrix(0.25f);
  const engine::Matrix4x4 want =
      engine::TRS(physics, engine::LookRotation(Vector3(0, 0, 1), Vector3(std::cos(1.2f), 2, std::sin(1.2f))),
                  Vector3(fab::Conveyors::ITEM_SCALE));
  for (int col = 0; col < 4; ++col)
    EXPECT_NEAR(glm::distance(m[col], want[col]), 0, 1e-5f) << col;
  fab::Conveyors::AddMatricesOfItemsOfType(Item("gear"), [&](const engine::Matrix4x4& m) { seen.push_back(m); });
  EXPECT_EQ(seen.size(), 1u);
}

TEST_F(ConveyorStepTest, TryFindDetachedConnectorNeedsExactlyOneEnd) {
  Line l = MakeLine(2);
  fab::Connector* found = nullptr;
  EXPECT_FALSE(l.conveyor->TryFindDetachedConnector(found));
  auto stub = fab::Connector::ConnectEmptyConveyor(Out(l.source_obj));
  EXPECT_TRUE(stub->TryFindDetachedConnector(found));
  EXPECT_EQ(found, stub->source.get());
  Conveyor orphan;
  orphan.target = l.in;
  // The out parameter is filled although the result is false, so a caller must test the result and
  // not the pointer. Here l.in is still joined to l.conveyor, not to this orphan.
  EXPECT_FALSE(orphan.TryFindDetachedConnector(found));
  EXPECT_EQ(found, l.in);
}

// Leaves StartWorld to each test, so that frames can run before the world is loaded.
class ConveyorStepBeforeLoadTest : public FactoryTest {};

TEST_F(ConveyorStepBeforeLoadTest, NothingMovesBeforeTheWorldIsLoaded) {
  struct Counting : TestBox {
    int late = 0;
    void LateControllersUpdate() override { ++late; }
  };
  Line l = MakeLine(4);
  auto* counting = Object<Counting>("Counting", Vector3(3, 1, 0));
  l.conveyor->PushFirst(Ore(0.2f));
  Step();
  ASSERT_FALSE(fab::World::loaded_ok);
  // Exact equality, since the step must not touch the position at all before loading. The late
  // update of other objects waits for the same moment.
  EXPECT_EQ(Positions(*l.conveyor), std::vector<float>{0.2f});
  EXPECT_EQ(counting->late, 0);
  StartWorld();
  ASSERT_TRUE(fab::World::loaded_ok);
  Step(10);
  EXPECT_GT(l.conveyor->PeekLast().position01, 0.2f);
  // A lower bound, which leaves room for late updates made while StartWorld runs.
  EXPECT_GE(counting->late, 10);
}

TEST_F(ConveyorStepBeforeLoadTest, DestroyedComponentLeavesTheNotification) {
  StartWorld();
  ASSERT_TRUE(static_cast<bool>(VelourUI::Controller::onLateUpdateAllControllers));
  engine::Destroy(conveyors);
  Step();
  // The notification is static and outlives the component, so a callback left behind would call
  // into a destroyed object. An empty one also shows that nothing else had subscribed.
  EXPECT_FALSE(static_cast<bool>(VelourUI::Controller::onLateUpdateAllControllers));
}

}  // namespace
}  // namespace fabtest
