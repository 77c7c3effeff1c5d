// The conveyor item queue: logical numbering over the two lists, pops, the left-item record, filtering,
// insertion with its bounds and in-place replacement.
#include <gtest/gtest.h>

#include <stdexcept>

#include "core/connector.h"
#include "core/conveyor.h"
#include "core/geometry_object.h"
#include "engine/node.h"
#include "engine_fixture.h"

namespace fab {
namespace {

using Item = Conveyors::ConveyorItem;
using Conveyor = Conveyors::Conveyor;

Item It(int type, float pos) { return Item{ItemTypeIndex(type), pos}; }

// Walks StartIndex up to EndIndex, so reverse_items and forward_items come out as one
// source-to-target sequence. The results are compared with exact floats, which works because pops,
// filtering and unclamped insertion carry positions over without recomputing them.
std::vector<std::pair<int, float>> Logical(const Conveyor& c) {
  std::vector<std::pair<int, float>> out;
  for (int i = c.StartIndex(); i < c.EndIndex(); ++i)
    out.emplace_back(c.GetItem(i).type_index._index, c.GetItem(i).position01);
  return out;
}

TEST(ConveyorQueue, PushFirstNumbersFromSourceToTarget) {
  Conveyor c;
  c.PushFirst(It(1, 0.9f));  // A
  c.PushFirst(It(2, 0.5f));  // B
  c.PushFirst(It(3, 0.1f));  // C
  EXPECT_EQ(c.PeekFirst().type_index._index, 3);
  EXPECT_EQ(c.PeekLast().type_index._index, 1);
  // With forward_items empty, three pushes occupy logical indices -3 to -1 and the end stays at 0.
  // The newest push gets the lowest index, so C is -3 and A is -1.
  EXPECT_EQ(c.StartIndex(), -3);
  EXPECT_EQ(c.EndIndex(), 0);
  EXPECT_EQ(c.Count(), 3);
  EXPECT_EQ(c.GetItem(-3).type_index._index, 3);
  EXPECT_EQ(c.GetItem(-1).type_index._index, 1);
  // SetItem takes the same logical numbering as GetItem, so a negative index reaches into the
  // reverse list.
  c.SetItem(-2, It(7, 0.5f));
  EXPECT_EQ(c.GetItem(-2).type_index._index, 7);
}

// Popping at the target while forward_items is empty has to turn the reverse list over first. Item
// 1 leaves, and 4, 3, 2 land in forward_items at indices 0 to 2, which is why StartIndex rises
// from -4 to 0 and not to -3.
TEST(ConveyorQueue, PopLastMovesReverseListOverKeepingOrder) {
  Conveyor c;
  c.PushFirst(It(1, 0.9f));
  c.PushFirst(It(2, 0.6f));
  c.PushFirst(It(3, 0.3f));
  c.PushFirst(It(4, 0.1f));
  EXPECT_EQ(c.PopLast().type_index._index, 1);
  EXPECT_TRUE(c.reverse_items.empty());
  EXPECT_EQ(c.StartIndex(), 0);
  EXPECT_EQ(Logical(c), (std::vector<std::pair<int, float>>{{4, 0.1f}, {3, 0.3f}, {2, 0.6f}}));
  EXPECT_EQ(c.PopLast().type_index._index, 2);
  // The reverse list is empty by now, so both ends are served from forward_items.
  EXPECT_EQ(c.PopFirst().type_index._index, 4);
  EXPECT_EQ(Logical(c), (std::vector<std::pair<int, float>>{{3, 0.3f}}));
}

TEST(ConveyorQueue, PopFirstTakesFromForwardListWhenReverseIsEmpty) {
  Conveyor c;
  // Filling forward_items directly requires logical order, nearest the source first. The later
  // push goes to the reverse list, so the first pop empties that list and the second must fall
  // through to the front of this one.
  c.forward_items = {It(1, 0.2f), It(2, 0.7f)};
  c.PushFirst(It(3, 0.1f));
  EXPECT_EQ(c.PopFirst().type_index._index, 3);
  EXPECT_EQ(c.PopFirst().type_index._index, 1);
  EXPECT_EQ(c.PeekFirst().type_index._index, 2);
  EXPECT_EQ(c.PeekLast().type_index._index, 2);
}

TEST(ConveyorQueue, PeekAndPopOfAnEmptyQueueThrow) {
  Conveyor c;
  // A marker value: a pop that throws must not touch the left-item record, so 9 has to survive all
  // four calls.
  c.left_type_index = ItemTypeIndex(9);
  EXPECT_THROW(c.PeekFirst(), std::out_of_range);
  EXPECT_THROW(c.PeekLast(), std::out_of_range);
  EXPECT_THROW(c.PopFirst(), std::out_of_range);
  EXPECT_THROW(c.PopLast(), std::out_of_range);
  EXPECT_EQ(c.Count(), 0);
  EXPECT_EQ(c.left_type_index, ItemTypeIndex(9));
  // Emptied by pops, a queue refuses the same way.
  c.PushFirst(It(1, 0.5f));
  c.PopLast();
  EXPECT_THROW(c.PopLast(), std::out_of_range);
  EXPECT_THROW(c.PopFirst(), std::out_of_range);
}

class ConveyorRecordTest : public fabtest::EngineTest {};

TEST_F(ConveyorRecordTest, RecordHasLeftOnlyForLastRealItem) {
  struct Case {
    const char* name;
    std::vector<Item> items;  // logical order
    // Chooses the end to pop from; the record depends on what remains afterwards, not on the end
    // used.
    bool pop_last;
    bool recorded;
  };
  const Case cases[] = {
      {"last real item popped at the target", {It(5, 0.9f)}, true, true},
      {"last real item popped at the source", {It(5, 0.9f)}, false, true},
      {"an empty item leaves no record", {It(0, 0.9f)}, true, false},
      {"items remain", {It(5, 0.2f), It(6, 0.9f)}, true, false},
  };
  // Advances the engine clock before any pop, so the left_time check is made against a running
  // clock. The -1 set below marks a record that was not written.
  Step(3);
  for (const auto& cs : cases) {
    Conveyor c;
    c.left_type_index = ItemTypeIndex(9);
    c.left_time = -1;
    c.forward_items = cs.items;
    if (cs.pop_last) {
      c.PopLast();
    } else {
      c.PopFirst();
    }
    // The type and the time are written together or not at all. In the "items remain" case item 6
    // leaves but 5 is still queued, so both markers stay.
    if (cs.recorded) {
      EXPECT_EQ(c.left_type_index, ItemTypeIndex(5)) << cs.name;
      EXPECT_EQ(c.left_time, engine::Time::time) << cs.name;
    } else {
      EXPECT_EQ(c.left_type_index, ItemTypeIndex(9)) << cs.name;
      EXPECT_EQ(c.left_time, -1) << cs.name;
    }
  }
}

TEST(ConveyorQueue, KeepItemsWhereFiltersBothListsInOrder) {
  Conveyor c;
  c.forward_items = {It(1, 0.5f), It(2, 0.6f), It(3, 0.9f)};
  c.PushFirst(It(4, 0.4f));
  c.PushFirst(It(5, 0.2f));
  // Logical order before the call is 5, 4, 1, 2, 3. Dropping the even types removes 4 from the
  // reverse list and 2 from the forward list, so both lists must be filtered for this to pass.
  c.KeepItemsWhere([](const Item& i) { return i.type_index._index % 2 == 1; });
  EXPECT_EQ(Logical(c), (std::vector<std::pair<int, float>>{{5, 0.2f}, {1, 0.5f}, {3, 0.9f}}));
}

TEST(ConveyorQueue, ChangeItemInPlaceNeedsExactPosition) {
  Conveyor c;
  c.forward_items = {It(1, 0.25f), It(2, 0.5f)};
  c.PushFirst(It(3, 0.1f));
  // The next float above 0.5 must already miss: positions are matched by equality, without a
  // tolerance. A miss returns false and leaves the queue as it was.
  EXPECT_FALSE(c.ChangeItemInPlace(It(0, std::nextafter(0.5f, 1.0f))));
  EXPECT_FALSE(c.ChangeItemInPlace(It(0, 0.3f)));
  EXPECT_EQ(Logical(c), (std::vector<std::pair<int, float>>{{3, 0.1f}, {1, 0.25f}, {2, 0.5f}}));
  // This match lies in the reverse list and the next one in the forward list. Only the type
  // changes, and the empty type 0 is accepted as a replacement.
  EXPECT_TRUE(c.ChangeItemInPlace(It(0, 0.1f)));
  EXPECT_TRUE(c.ChangeItemInPlace(It(8, 0.5f)));
  EXPECT_EQ(Logical(c), (std::vector<std::pair<int, float>>{{0, 0.1f}, {1, 0.25f}, {8, 0.5f}}));
}

// A conveyor between connectors 1 m apart, or with only its source end.
class InsertItemTest : public fabtest::EngineTest {
 protected:
  // The base SetUp runs first, before any node is created. With the ends 1 m apart, a distance in
  // metres equals the same number in position units, which keeps the expected values below easy to
  // check.
  void SetUp() override {
    EngineTest::SetUp();
    source_ = engine::Node::Create("Out")->AddComponent<OutputConnector>();
    auto* in_node = engine::Node::Create("In");
    in_node->SetPosition({0, 0, 1});
    target_ = in_node->AddComponent<InputConnector>();
  }
  // Sets the ends and the list directly instead of joining through Connector, so `items` must
  // already be in rising position order. The connectors stay owned by their nodes; a test that
  // moves target_ changes the length this conveyor sees.
  std::unique_ptr<Conveyor> Connected(const std::vector<Item>& items) {
    auto c = std::make_unique<Conveyor>();
    c->source = source_;
    c->target = target_;
    c->forward_items = items;
    return c;
  }
  OutputConnector* source_ = nullptr;
  InputConnector* target_ = nullptr;
};

TEST_F(InsertItemTest, BoundsAndClamping) {
  struct Case {
    const char* name;
    std::vector<Item> items;
    float pos;
    bool ok;
    // Position expected in the caller's item after the call. On refusal it is the value passed in,
    // so 0.47 stays 0.47.
    float result;
  };
  const Case cases[] = {
      {"empty conveyor keeps the position", {}, 0.5f, true, 0.5f},
      {"below 0 clamps to 0", {}, -0.2f, true, 0.0f},
      {"above 1 clamps to 1", {}, 1.3f, true, 1.0f},
      {"gap narrower than twice the distance", {It(1, 0.4f), It(2, 0.55f)}, 0.47f, false, 0.47f},
      {"pushed out of the item behind", {It(1, 0.2f), It(2, 0.8f)}, 0.25f, true, 0.3f},
      {"pushed out of the item ahead", {It(1, 0.2f), It(2, 0.8f)}, 0.75f, true, 0.7f},
      {"may overlap an empty item behind", {It(1, 0.2f), It(0, 0.45f), It(2, 0.8f)}, 0.46f, true, 0.46f},
      {"may overlap an empty item ahead", {It(0, 0.3f), It(2, 0.6f)}, 0.25f, true, 0.25f},
      {"the first item counts even when empty", {It(0, 0.1f)}, 0.15f, true, 0.2f},
      {"behind the last item up to 1", {It(1, 0.3f)}, 0.95f, true, 0.95f},
      {"ahead of the first item from 0", {It(1, 0.3f)}, 0.25f, true, 0.2f},
  };
  for (const auto& cs : cases) {
    auto owned = Connected(cs.items);
    Conveyor& c = *owned;
    Item item = It(7, cs.pos);
    // With 0.1 as distance, neighbours at 0.2 and 0.8 leave 0.3 to 0.7, so 0.25 becomes 0.3 and
    // 0.75 becomes 0.7. Neighbours at 0.4 and 0.55 would need 0.2 between them and have 0.15, so
    // nothing fits. The conveyor's own ends need no clearance: 0.95 is kept.
    EXPECT_EQ(c.InsertItem(item, 0.1f, true), cs.ok) << cs.name;
    EXPECT_NEAR(item.position01, cs.result, 1e-6f) << cs.name;
    EXPECT_EQ(c.Count(), static_cast<int>(cs.items.size()) + (cs.ok ? 1 : 0)) << cs.name;
  }
}

TEST_F(InsertItemTest, InsertedItemTakesItsPlaceInOrder) {
  auto owned = Connected({It(1, 0.6f)});
  Conveyor& c = *owned;
  c.PushFirst(It(2, 0.1f));
  Item item = It(7, 0.35f);
  ASSERT_TRUE(c.InsertItem(item, 0.1f, true));
  // Inserting between an item of each list leaves everything in forward_items. At 0.35 the new
  // item is 0.25 from both neighbours, so its position is not clamped.
  EXPECT_TRUE(c.reverse_items.empty());
  EXPECT_EQ(Logical(c), (std::vector<std::pair<int, float>>{{2, 0.1f}, {7, 0.35f}, {1, 0.6f}}));
}

TEST_F(InsertItemTest, PreviewReportsClampedPositionAndChangesNothing) {
  auto owned = Connected({It(1, 0.2f), It(2, 0.8f)});
  Conveyor& c = *owned;
  Item item = It(7, 0.22f);
  // With false as the last argument the same bounds are applied and written back to `item`, here
  // 0.2 + 0.1 = 0.3, but neither list changes.
  EXPECT_TRUE(c.InsertItem(item, 0.1f, false));
  EXPECT_NEAR(item.position01, 0.3f, 1e-6f);
  EXPECT_EQ(Logical(c), (std::vector<std::pair<int, float>>{{1, 0.2f}, {2, 0.8f}}));
}

TEST_F(InsertItemTest, MinimumDistanceIsInMetres) {
  // Stretches the conveyor to 4 m, so 0.4 m is 0.1 in position units and 0.55 is pushed to 0.6.
  // Had the distance been taken as a fraction, the item would have gone to 0.9.
  target_->node()->SetPosition({0, 0, 4});
  auto owned = Connected({It(1, 0.5f)});
  Conveyor& c = *owned;
  Item item = It(7, 0.55f);
  ASSERT_TRUE(c.InsertItem(item, 0.4f, false));
  EXPECT_NEAR(item.position01, 0.6f, 1e-6f);
}

TEST_F(InsertItemTest, MissingEndTakesOnlyAnEmptyQueueAtZero) {
  Conveyor stub;
  stub.source = source_;
  Item item = It(7, 0.6f);
  EXPECT_TRUE(stub.InsertItem(item, 0.3f, true));
  // Without a second end there is no length to place the item along, so the requested 0.6 is
  // replaced by 0. The refused second item keeps its own 0.6.
  EXPECT_EQ(item.position01, 0.0f);
  EXPECT_EQ(stub.Count(), 1);
  Item second = It(8, 0.6f);
  EXPECT_FALSE(stub.InsertItem(second, 0.3f, true));
  EXPECT_EQ(second.position01, 0.6f);
  EXPECT_EQ(stub.Count(), 1);
}

// Serves as a common owner for two connectors; its overrides return neutral values that the test
// never looks at.
class ProbeMachine : public GeometryObject {
 public:
  engine::Vector4 NullProjExtra() const override { return {}; }
  engine::Vector4 ComputeHighlightProjExtra(engine::Node*) override { return {}; }
  FabrikonSave::ObjType SF_ObjType() const override { return FabrikonSave::ObjType::Unknown; }
};

TEST_F(InsertItemTest, DoubleSpeedNeedsBothEndsOnOneObject) {
  engine::Node* machine = engine::Node::Create("Machine");
  machine->AddComponent<ProbeMachine>();
  auto* out = engine::Node::Create("Out", machine)->AddComponent<OutputConnector>();
  auto* in = engine::Node::Create("In", machine)->AddComponent<InputConnector>();
  Conveyor c;
  c.source = out;
  EXPECT_FALSE(c.DoubleSpeed()) << "one end only";
  c.target = in;
  EXPECT_TRUE(c.DoubleSpeed());
  c.target = target_;
  EXPECT_FALSE(c.DoubleSpeed()) << "ends on different objects";
  // Neither connector has an owning object here. Two missing owners must not compare as the same
  // object.
  c.source = source_;
  EXPECT_FALSE(c.DoubleSpeed()) << "ends on no object";
}

}  // namespace
}  // namespace fab
