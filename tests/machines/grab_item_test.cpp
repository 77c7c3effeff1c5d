// Hands and items: pointing at items on conveyors (selection, pulses, the held hover), taking them off,
// putting them back or on other conveyors, floating items picked out of the air and let go, and machine
// items unfolded by a still press.
#include <gtest/gtest.h>

#include "core/floating_item.h"
#include "engine/physics/rigidbody.h"
#include "game/scaler_rotater.h"
#include "machine_fixture.h"
#include "machines/building_setup.h"
#include "machines/grab_item.h"
#include "machines/producer_machine.h"

namespace fabtest {
namespace {

using engine::Vector3;

class GrabItemTest : public MachineTest {
 protected:
  // A conveyor of `length` m along +Z from `from` into a sink that refuses, its items settled at the
  // target end 0.4 m apart.
  Line Waiting(float length, const Vector3& from, const std::vector<const char*>& items) {
    Line l = MakeLine(length, from);
    l.sink->accepting = false;
    // Front to back, 0.4 m apart from the target end on.
    const float step = fab::Conveyors::SEPARATION / length;
    float p = 1.0f;
    for (size_t i = 0; i < items.size(); ++i, p -= step) l.conveyor->PushFirst({Type(items[i]), std::max(p, 0.0f)});
    return l;
  }
  // A few frames for the conveyors to take their items in.
  void Settle() { Step(3); }
  Vector3 At(const Line& l, float position01) const {
    Vector3 p1, p2;
    l.conveyor->GetPhysicsBounds(p1, p2);
    return p1 + (p2 - p1) * position01;
  }
  int PulsesOf(int hand) const {
    int n = 0;
    for (const auto& p : rt_->pulses()) n += p.hand == hand;
    return n;
  }
  fab::Conveyors::CtrlOnConveyor& Rec(int h) { return ctrls_[h]->GetAdditionalData(conveyors->ctrls_on_conveyor); }
  int Empties(const Conveyor& c) const {
    int n = 0;
    c.ForEachItem([&](const CItem& it) { n += it.type_index.IsEmpty(); });
    return n;
  }
  fab::FloatingItem* Floater(const char* item, const Vector3& p) {
    engine::Node* n = engine::Instantiate(world->floatingItemPrefab, registry_node);
    n->SetPosition(p);
    auto* f = n->GetComponent<fab::FloatingItem>();
    f->itemDescription = Item(item);
    return f;
  }
  // Hand `h` to `p`, hover, trigger down.
  void Take(int h, const Vector3& p) {
    Hand(h, p);
    Step(2);
    Trigger(h, 1);
    Step();
  }
  void MoveTo(int h, const Vector3& from, const Vector3& to, int frames) {
    for (int i = 1; i <= frames; ++i) {
      Hand(h, from + (to - from) * (static_cast<float>(i) / frames));
      Step();
    }
  }
  void Release(int h) {
    Trigger(h, 0);
    Step();
  }
  template <class T>
  static size_t Count() {
    return engine::FindObjectsOfType<T>(true).size();
  }
};

TEST_F(GrabItemTest, PointingPulsesOncePerItemChange) {
  StartWorld();
  Line l = Waiting(4, {0, 1, 0}, {"coal", "iron_ore", "iron_ore"});
  Settle();
  const std::vector<float> at = Positions(*l.conveyor);
  ASSERT_EQ(at.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(at[i], 0.8f + 0.1f * i, 1e-4f);
  rt_->ClearPulses();
  // Over the first item, then small moves over it: one pulse.
  Hand(0, At(l, 0.8f) + Vector3(0.05f, 0, 0));
  Step(3);
  EXPECT_EQ(PulsesOf(0), 1);
  Hand(0, At(l, 0.8f) + Vector3(0, 0.05f, 0.03f));
  Step(3);
  EXPECT_EQ(PulsesOf(0), 1) << "the same item";
  // The next item of the same type, 0.4 m on: a pulse; then the coal: another.
  Hand(0, At(l, 0.9f));
  Step(3);
  EXPECT_EQ(PulsesOf(0), 2);
  Hand(0, At(l, 1.0f));
  Step(3);
  EXPECT_EQ(PulsesOf(0), 3);
  EXPECT_EQ(Rec(0).conv_item.type_index, Type("coal"));
  // Away from the conveyor: no hover, no pulse; back: a pulse.
  Park(0);
  Step(3);
  EXPECT_EQ(Rec(0).Selected(), nullptr);
  Hand(0, At(l, 1.0f));
  Step(3);
  EXPECT_EQ(PulsesOf(0), 4);
}

TEST_F(GrabItemTest, EmptyItemsAreNeverSelected) {
  StartWorld();
  Line l = Waiting(4, {0, 1, 0}, {});
  Type("coal");  // the world's type table, with the empty item first
  l.conveyor->PushFirst(Empty(0.5f));
  Hand(0, At(l, 0.5f));
  Step(3);
  EXPECT_EQ(conveyors->ComputeCtrlPriority(ctrls_[0]), VelourUI::NEG_INFINITY);
  EXPECT_FALSE(Rec(0).entered);
  EXPECT_EQ(PulsesOf(0), 0);
}

TEST_F(GrabItemTest, PriorityFallsWithDistanceAndIsInfiniteWhileHeld) {
  auto* m = MakeMachine<DragMachine>("M", {2, 1, 4}, {});
  StartWorld();
  Line l = Waiting(4, {0, 1, 0}, {"iron_ore"});
  Settle();
  Hand(0, At(l, 1.0f) + Vector3(0.1f, 0, 0));
  Step();
  EXPECT_NEAR(conveyors->ComputeCtrlPriority(ctrls_[0]), 0.1f - 0.1f, 1e-3f);
  Hand(0, At(l, 1.0f) + Vector3(0.3f, 0, 0));
  Step();
  EXPECT_NEAR(conveyors->ComputeCtrlPriority(ctrls_[0]), 0.1f - 0.3f, 1e-3f);
  Take(0, At(l, 1.0f));
  ASSERT_TRUE(Rec(0).gi);
  EXPECT_EQ(conveyors->ComputeCtrlPriority(ctrls_[0]), VelourUI::POS_INFINITY);
  // Carried right into a machine, the machine does not take the hover.
  MoveTo(0, At(l, 1.0f), m->node()->position(), 10);
  EXPECT_EQ(m->entered, 0.0f);
  Release(0);
  EXPECT_FALSE(Rec(0).locked);
  EXPECT_NE(conveyors->ComputeCtrlPriority(ctrls_[0]), VelourUI::POS_INFINITY) << "free again after the release";
}

TEST_F(GrabItemTest, ItemPutBackIntoItsOwnGapLeavesNoPlaceholder) {
  StartWorld();
  Line l = Waiting(4, {0, 1, 0}, {"coal", "iron_ore", "coal"});
  Settle();
  Take(0, At(l, 0.9f));
  ASSERT_TRUE(Rec(0).gi);
  EXPECT_EQ(Empties(*l.conveyor), 1) << "a placeholder where the item was";
  EXPECT_EQ(l.conveyor->Count(), 3);
  MoveTo(0, At(l, 0.9f), At(l, 0.9f) + Vector3(0.02f, 0, 0), 3);
  Release(0);
  EXPECT_EQ(Empties(*l.conveyor), 0);
  ASSERT_EQ(l.conveyor->Count(), 3);
  std::vector<fab::ItemTypeIndex> types;
  l.conveyor->ForEachItem([&](const CItem& it) { types.push_back(it.type_index); });
  EXPECT_EQ(types, (std::vector<fab::ItemTypeIndex>{Type("coal"), Type("iron_ore"), Type("coal")}));
  EXPECT_EQ(Count<fab::GrabItem>(), 0u) << "the grab object is gone";
  EXPECT_TRUE(Floating().empty());
}

TEST_F(GrabItemTest, ItemGoesOntoAnotherConveyorAtTheNearestGap) {
  StartWorld();
  Line a = Waiting(4, {0, 1, 0}, {"gear"});
  Line b = Waiting(4, {3, 1, 0}, {});
  Settle();
  Take(0, At(a, 1.0f));
  MoveTo(0, At(a, 1.0f), At(b, 0.5f), 10);
  Release(0);
  EXPECT_EQ(a.conveyor->Count(), 0) << "the placeholder is removed";
  ASSERT_EQ(b.conveyor->Count(), 1);
  EXPECT_EQ(b.conveyor->PeekFirst().type_index, Type("gear"));
  EXPECT_NEAR(b.conveyor->PeekFirst().position01, 0.5f, 0.01f);
}

TEST_F(GrabItemTest, GapsNarrowerThanTheSpacingRefuseAndTheItemFloats) {
  StartWorld();
  // 1.2 m full of items 0.4 m apart: no gap of 2 x 0.3072 anywhere.
  Line full = Waiting(1.2f, {0, 1, 0}, {"coal", "coal", "coal", "coal"});
  Settle();
  ASSERT_EQ(full.conveyor->Count(), 4);
  fab::FloatingItem* f = Floater("gear", {-3, 1, 0});
  engine::Ref<fab::FloatingItem> ref(f);
  Step();
  Take(0, f->node()->position());
  ASSERT_TRUE(f->grab);
  for (float at : {0.0f, 0.5f, 0.83f, 1.0f}) {
    SCOPED_TRACE(at);
    CItem probe{Type("gear"), at};
    EXPECT_FALSE(full.conveyor->InsertItem(probe, fab::GrabItem::INSERT_SPACING, false));
  }
  MoveTo(0, f->node()->position(), At(full, 0.5f) + Vector3(0.05f, 0, 0), 10);
  Release(0);
  EXPECT_EQ(full.conveyor->Count(), 4);
  EXPECT_FALSE(ref) << "the picked-up item is destroyed";
  auto all = Floating();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0]->item_rt_type->type_index, Type("gear"));
  EXPECT_LT(engine::Distance(all[0]->node()->position(), At(full, 0.5f)), 0.2f) << "where it was let go";
}

TEST_F(GrabItemTest, OneHandsPlaceholderStaysWhileTheOtherHolds) {
  StartWorld();
  Line a = Waiting(4, {0, 1, 0}, {"gear"});
  Line b = Waiting(4, {3, 1, 0}, {"coal"});
  Settle();
  Take(0, At(a, 1.0f));
  Take(1, At(b, 1.0f));
  ASSERT_TRUE(Rec(0).gi && Rec(1).gi);
  MoveTo(0, At(a, 1.0f), {-5, 3, 0}, 5);
  Release(0);
  EXPECT_EQ(a.conveyor->Count(), 0);
  ASSERT_EQ(b.conveyor->Count(), 1) << "the other hand's placeholder stays";
  EXPECT_TRUE(b.conveyor->PeekFirst().type_index.IsEmpty());
  MoveTo(1, At(b, 1.0f), {8, 3, 0}, 5);
  Release(1);
  EXPECT_EQ(b.conveyor->Count(), 0);
  EXPECT_EQ(Floating().size(), 2u);
}

TEST_F(GrabItemTest, LetGoInTheAirTheItemKeepsTheHandMotion) {
  StartWorld();
  fab::FloatingItem* f = Floater("gear", {0, 1, 0});
  engine::Ref<fab::FloatingItem> ref(f);
  Step();
  Take(0, {0, 1, 0});
  ASSERT_TRUE(f->grab);
  // Moving 2 m/s along +X while letting go.
  const float dt = engine::Time::deltaTime;
  Vector3 p(0, 1, 0);
  for (int i = 0; i < 20; ++i) {
    p.x += 2 * dt;
    Hand(0, p);
    Step();
  }
  Trigger(0, 0);
  Step(2);
  EXPECT_FALSE(ref);
  auto all = Floating();
  ASSERT_EQ(all.size(), 1u);
  ASSERT_TRUE(all[0]->rb);
  const Vector3 v = all[0]->rb->velocity();
  EXPECT_NEAR(v.x, 0.6f * 2, 0.3f) << "0.6 of the hand's speed";
  EXPECT_NEAR(v.y, 0, 0.2f);
  EXPECT_EQ(all[0]->itemDescription, Item("gear"));
}

TEST_F(GrabItemTest, StillPressUnfoldsTheMachineMovingAwayAndBackDoesNot) {
  StartWorld();
  auto* setup = engine::Content::Load<engine::Template>("FabrikonBuildings/constructor")
                    ->root()
                    ->GetComponent<fab::BuildingSetup>();
  ASSERT_NE(setup, nullptr);
  const Vector3 at(0, 1, 0);
  Floater("constructor_item", at);
  Step();
  Take(0, at);
  Step(3);
  Release(0);
  Step(2);
  auto made = engine::FindObjectsOfType<fab::Constructor>(true);
  ASSERT_EQ(made.size(), 1u);
  fab::Constructor* c = made[0];
  EXPECT_EQ(c->node()->GetComponent<fab::BuildingSetup>(), nullptr) << "the setup leaves the instance";
  // The machine stands at the expansion pose: the controller's rotation, the offset in that frame.
  const engine::Quaternion r = world->GetPhysicsRot(*ctrls_[0]) * engine::Euler(setup->expandFromBubbleRotation);
  EXPECT_LT(engine::Distance(c->node()->position(), at + r * setup->expandFromBubblePosition), 0.05f);
  EXPECT_TRUE(Floating().empty());

  // Moving 10 cm away and back: a plain carry, released as a floating item.
  const Vector3 at2(3, 1, 0);
  Floater("constructor_item", at2);
  Step();
  Take(0, at2);
  MoveTo(0, at2, at2 + Vector3(0.1f, 0, 0), 5);
  MoveTo(0, at2 + Vector3(0.1f, 0, 0), at2, 5);
  Release(0);
  Step(2);
  EXPECT_EQ(engine::FindObjectsOfType<fab::Constructor>(true).size(), 1u);
  ASSERT_EQ(Floating().size(), 1u);
  EXPECT_EQ(Floating()[0]->itemDescription, Item("constructor_item"));
}

TEST_F(GrabItemTest, MachineItemNearAConveyorGoesOntoIt) {
  StartWorld();
  Line l = Waiting(4, {0, 1, 0}, {});
  const Vector3 at = At(l, 0.5f) + Vector3(0.1f, 0, 0);
  Floater("constructor_item", at);
  Step();
  Take(0, at);
  Release(0);
  Step(2);
  EXPECT_TRUE(engine::FindObjectsOfType<fab::Constructor>(true).empty());
  ASSERT_EQ(l.conveyor->Count(), 1);
  EXPECT_EQ(l.conveyor->PeekFirst().type_index, Type("constructor_item"));
}

TEST_F(GrabItemTest, CarriedItemPulsesOnceEnteringAndOnceLeavingAConveyorsReach) {
  StartWorld();
  Line l = Waiting(4, {0, 1, 0}, {});
  const Vector3 start(-2, 1, 2);
  Floater("gear", start);
  Step();
  Take(0, start);
  Step(3);  // the first drag frame counts as a change
  rt_->ClearPulses();
  // Across the conveyor and out the other side, 4 cm a frame.
  MoveTo(0, start, start + Vector3(4, 0, 0), 100);
  EXPECT_EQ(PulsesOf(0), 2);
  Release(0);
}

}  // namespace
}  // namespace fabtest
