// The registry: item type registration, type index equality, per-type batches and single-item drawing,
// and the intrusive registries.
#include <gtest/gtest.h>

#include <concepts>
#include <set>
#include <stdexcept>

#include "core/geometry.h"
#include "core/intrusive_list.h"
#include "engine/render/mesh.h"
#include "engine/render/mesh_renderer.h"
#include "test_world.h"

namespace fab {
namespace {

using engine::Color;
using engine::Matrix4x4;
using engine::Vector3;

// Uses the small test catalogue in place of the real one, so the indices a test expects depend
// only on the order of its own calls. The world is not started here; tests that draw call
// StartWorld() themselves.
class GeometryTest : public fabtest::TestWorld {
 protected:
  void ConfigureContent() override { UseTestCatalogue(); }
};

TEST_F(GeometryTest, FirstItemGetsOneAndTheEmptyItemZero) {
  ItemDescription* red = Item("a_red");
  EXPECT_EQ(geometry->GetTypeIndex(red), ItemTypeIndex(1));
  // One call registered two types: the empty item must have index 0, so it is entered ahead of the
  // first real item.
  ASSERT_EQ(geometry->items_description.size(), 2u);
  EXPECT_EQ(geometry->items_description[0], Item("b_empty"));
  EXPECT_TRUE(geometry->GetItemDescription(ItemTypeIndex(0))->_IsEmpty());
  EXPECT_EQ(geometry->GetTypeIndex(Item("c_blue")), ItemTypeIndex(2));
  // Asking again gives the same index and adds nothing, so three types are registered in all:
  // empty, red and blue.
  EXPECT_EQ(geometry->GetTypeIndex(red), ItemTypeIndex(1));
  EXPECT_EQ(geometry->items_rt_types.size(), 3u);
  EXPECT_EQ(geometry->GetItemRtType(red)->type_index, ItemTypeIndex(1));
}

TEST_F(GeometryTest, EmptyItemRegisteredFirstTakesOnlyZero) {
  // The requested item is itself the one that gets index 0, so it must not be entered a second
  // time as an ordinary type.
  EXPECT_EQ(geometry->GetTypeIndex(Item("b_empty")), ItemTypeIndex(0));
  EXPECT_EQ(geometry->items_description.size(), 1u);
  EXPECT_TRUE(geometry->GetTypeIndex(Item("b_empty")).IsEmpty());
  // A second empty description is just another type.
  EXPECT_EQ(geometry->GetTypeIndex(Item("e_second_empty")), ItemTypeIndex(1));
}

TEST_F(GeometryTest, StaleCacheIsRegisteredAgain) {
  ItemDescription* red = Item("a_red");
  ItemDescription* blue = Item("c_blue");
  // Gives red index 1, the very index that the stale cache of blue is about to claim.
  geometry->GetTypeIndex(red);
  // As if carried over from another world where it had index 1.
  blue->_type_index_cache = ItemTypeIndex(1);
  // Index 1 is in range but belongs to red, so the cached value has to be compared with the table
  // entry before it is used; otherwise blue would be drawn and stored as red.
  EXPECT_EQ(geometry->GetTypeIndex(blue), ItemTypeIndex(2));
  EXPECT_EQ(geometry->GetItemDescription(ItemTypeIndex(1)), red);
  EXPECT_EQ(geometry->GetItemDescription(ItemTypeIndex(2)), blue);
  // Out of range for this table.
  ItemDescription* green = Item("d_green");
  // The table has three entries at this point, so index 40 must be caught by a range check before
  // the entry is read.
  green->_type_index_cache = ItemTypeIndex(40);
  EXPECT_EQ(geometry->GetTypeIndex(green), ItemTypeIndex(3));
}

TEST_F(GeometryTest, MissingDescriptionIsRefusedAndRegistersNothing) {
  // The argument is refused before the empty item is entered, so the table is still empty and the
  // next item gets index 1 as usual.
  EXPECT_THROW(geometry->GetTypeIndex(nullptr), std::invalid_argument);
  EXPECT_TRUE(geometry->items_description.empty());
  EXPECT_EQ(geometry->GetTypeIndex(Item("a_red")), ItemTypeIndex(1));
}

TEST_F(GeometryTest, EveryRegistrationResetsFlatItemIds) {
  geometry->GetTypeIndex(Item("a_red"));
  // Filled by hand to stand for a list built earlier. A new type makes such a list out of date, so
  // registering one has to drop it.
  geometry->flat_list_of_item_ids = std::vector<int32_t>{100, 101};
  geometry->GetTypeIndex(Item("a_red"));
  EXPECT_TRUE(geometry->flat_list_of_item_ids.has_value()) << "a known item registers nothing";
  geometry->GetTypeIndex(Item("c_blue"));
  EXPECT_FALSE(geometry->flat_list_of_item_ids.has_value());
}

// Uses a catalogue that has no empty item, which leaves nothing to put at index 0.
class GeometryNoEmptyTest : public fabtest::TestWorld {
 protected:
  void ConfigureContent() override { UseTestCatalogue("CoreTest/NoEmptyItems"); }
};

TEST_F(GeometryNoEmptyTest, MissingEmptyItemFailsAndRegistersNothing) {
  try {
    geometry->GetTypeIndex(Item("only_red"));
    FAIL() << "expected an error";
  } catch (const engine::ContentError& e) {
    EXPECT_STREQ(e.what(), "empty item_descr not found!");
  }
  // Both tables must stay empty after the failure; a half-done registration would leave real items
  // starting at index 0.
  EXPECT_TRUE(geometry->items_description.empty());
  EXPECT_TRUE(geometry->items_rt_types.empty());
}

TEST(TypeIndex, EqualityRules) {
  const ItemTypeIndex a(3), b(3), c(4);
  EXPECT_TRUE(a == b);
  EXPECT_FALSE(a != b);
  EXPECT_TRUE(a != c);
  EXPECT_FALSE(a == c);
  // These checks are made by the compiler: a plain int can neither be compared with a type index
  // nor turn into one silently, so an item id can't be passed by mistake.
  static_assert(!std::equality_comparable_with<ItemTypeIndex, int32_t>, "an int is not a type index");
  static_assert(!std::is_convertible_v<int32_t, ItemTypeIndex>);
  EXPECT_EQ(std::hash<ItemTypeIndex>()(a), std::hash<int32_t>()(3));
  EXPECT_EQ(std::hash<ItemTypeIndex>()(a), std::hash<ItemTypeIndex>()(b));
  // A default-made index is 0, the index of the empty item.
  EXPECT_TRUE(ItemTypeIndex().IsEmpty());
  EXPECT_FALSE(c.IsEmpty());
}

TEST_F(GeometryTest, MaterialsArePaddedToTheSubMeshes) {
  // a_red: a two-part mesh with one material.
  auto* red = geometry->GetItemRtType(Item("a_red"));
  ASSERT_NE(red->mesh, nullptr);
  ASSERT_EQ(red->mesh->subMeshCount(), 2);
  // The single material is repeated for the second part, so drawing can index the materials by
  // sub-mesh without a bounds check.
  ASSERT_EQ(red->materials.size(), 2u);
  EXPECT_EQ(red->materials[0], red->materials[1]);
  auto* empty = geometry->GetItemRtType(ItemTypeIndex(0));
  EXPECT_EQ(empty->mesh, nullptr);
  EXPECT_TRUE(empty->materials.empty());
}

TEST_F(GeometryTest, FlushAllDrawsEveryTypeAndBubblesAroundRealItems) {
  StartWorld();
  // The doubled world node makes global positions differ from the ones passed in, so the checks
  // below can see whether the conversion took place.
  world_node->SetLocalScale(Vector3(2));
  World::UpdateCurrentScales();
  // The order of these calls fixes the indices: green gets 1 and blue 2, with the empty type at 0.
  // The order of the bubbles at the end depends on it.
  auto* green = geometry->GetItemRtType(Item("d_green"));  // two sub-meshes, model in a child node
  auto* blue = geometry->GetItemRtType(Item("c_blue"));    // one sub-mesh
  auto* empty = geometry->GetItemRtType(ItemTypeIndex(0));
  for (int i = 0; i < 3; ++i)
    blue->AddMatrix(engine::TRS(Vector3(i, 0, 0), engine::QUATERNION_IDENTITY, Vector3(1)));
  green->AddMatrix(Matrix4x4(1.0f));
  empty->AddMatrix(Matrix4x4(1.0f));
  empty->AddMatrix(Matrix4x4(1.0f));
  ClearDraws();
  Geometry::ItemRtType::FlushAll();
  RenderQueued();

  // A multiset, because green gives two equal entries and the order of the draws between types
  // does not matter here.
  std::multiset<std::pair<const engine::Mesh*, int>> seen;
  for (auto* d : Draws()) seen.emplace(d->mesh.get(), d->instanceCount);
  // The four small bubbles are three for blue and one for green. The two empty items are bubbles
  // themselves and get none around them.
  const std::multiset<std::pair<const engine::Mesh*, int>> expected = {
      {world->bubbleMesh, 2},  // the empty type, instanced like the others
      {green->mesh, 1},
      {green->mesh, 1},  // one instanced draw per sub-mesh
      {blue->mesh, 3},
      {world->ssBubbleMesh, 4},  // one bubble around each real item, flushed after the types
  };
  EXPECT_EQ(seen, expected);
  for (auto* d : DrawsOf(world->bubbleMesh)) EXPECT_EQ(d->material.get(), world->emptyBubbleMaterial);
  auto bubbles = DrawsOf(world->ssBubbleMesh);
  ASSERT_EQ(bubbles.size(), 1u);
  EXPECT_EQ(bubbles[0]->material.get(), world->ssBubbleMaterial);
  auto greens = DrawsOf(green->mesh);
  ASSERT_EQ(greens.size(), 2u);
  EXPECT_NE(greens[0]->subMesh, greens[1]->subMesh);
  // Each part must use the material at its own index, which is why the materials are padded to the
  // number of sub-meshes.
  for (auto* d : greens) EXPECT_EQ(d->material.get(), green->materials[d->subMesh]);
  // Matrices reach the GPU in the global frame: the world node doubles everything.
  auto blues = DrawsOf(blue->mesh);
  ASSERT_EQ(blues.size(), 1u);
  // The third blue item was placed at x = 2, which the world node doubles to 4.
  EXPECT_EQ(engine::GetPosition(blues[0]->matrices[2]), Vector3(4, 0, 0));
  EXPECT_NEAR(engine::GetLossyScale(blues[0]->matrices[2]).y, 2.0f, 1e-5f);
  // Types flush in index order: green's bubble first, then blue's.
  EXPECT_EQ(engine::GetPosition(bubbles[0]->matrices[0]), Vector3(0, 0, 0));
  // Entry 0 belongs to green, and entries 1 to 3 are the blue ones at x = 0, 2 and 4.
  EXPECT_EQ(engine::GetPosition(bubbles[0]->matrices[3]), Vector3(4, 0, 0));
}

TEST_F(GeometryTest, ManyItemsGoOutInBatchesOf500) {
  StartWorld();
  auto* blue = geometry->GetItemRtType(Item("c_blue"));
  ClearDraws();
  for (int i = 0; i < 1200; ++i) blue->AddMatrix(Matrix4x4(1.0f));
  Geometry::ItemRtType::FlushAll();
  RenderQueued();
  std::vector<int> item_batches, bubble_batches;
  for (auto* d : DrawsOf(blue->mesh))
    if (d->subMesh == 0) item_batches.push_back(d->instanceCount);
  for (auto* d : DrawsOf(world->ssBubbleMesh)) bubble_batches.push_back(d->instanceCount);
  // 1200 items split into 500 + 500 + 200, and the bubbles, which have a batch of their own, split
  // the same way.
  EXPECT_EQ(item_batches, (std::vector<int>{500, 500, 200}));
  EXPECT_EQ(bubble_batches, (std::vector<int>{500, 500, 200}));
  // Both batches must be empty after the flush, or the same items would be drawn again in the next
  // frame.
  EXPECT_EQ(blue->batch.Count(), 0);
  EXPECT_EQ(geometry->batch_bubble->Count(), 0);
}

TEST(HighlightBlock, TransparentBlackClearsOtherColoursSetBothValues) {
  auto* block = Geometry::ItemRtType::GetHighlightPropertyBlock(Color(1, 0.5f, 0, 0.9f));
  EXPECT_EQ(block->GetColor("_Color"), Color(1, 0.5f, 0, 0.9f));
  const Color bg = block->GetColor("_BgColor");
  EXPECT_EQ(Vector3(bg), Vector3(1, 0.5f, 0));
  // The background takes the same colour with its alpha scaled by 0.67, so 0.9 becomes 0.603.
  EXPECT_NEAR(bg.w, 0.9f * 0.67f, 1e-6f);
  block = Geometry::ItemRtType::GetHighlightPropertyBlock(Color(0, 0, 0, 0));
  // All-zero colour stands for no highlight: the block is emptied, so the material's own colours
  // apply again.
  EXPECT_TRUE(block->isEmpty());
}

TEST_F(GeometryTest, SingleHighlightedItemIsGreyInAColouredBubble) {
  StartWorld();
  auto* blue = geometry->GetItemRtType(Item("c_blue"));
  ClearDraws();
  blue->DrawSingleHighlightedItem(engine::TRS(Vector3(0, 1, 0), engine::QUATERNION_IDENTITY, Vector3(1)),
                                  Color(0, 1, 0, 1));
  RenderQueued();
  auto items = DrawsOf(blue->mesh);
  ASSERT_EQ(items.size(), 1u);
  // The item is drawn in a fixed grey whatever the highlight colour is; that colour goes to the
  // bubble.
  for (auto* d : items) EXPECT_EQ(BlockVector(*d, "_Color"), Color(0.5f, 0.5f, 0.5f, 1));
  auto bubble = DrawsOf(world->bubbleMesh);
  ASSERT_EQ(bubble.size(), 1u);
  EXPECT_EQ(bubble[0]->material.get(), world->highlightObjectMaterial);
  EXPECT_EQ(BlockVector(*bubble[0], "_Color"), Color(0, 1, 0, 1));
  EXPECT_EQ(engine::GetPosition(bubble[0]->matrices[0]), Vector3(0, 1, 0));
}

TEST_F(GeometryTest, TeleportHighlightBlendsBubbleColour) {
  StartWorld();
  auto* blue = geometry->GetItemRtType(Item("c_blue"));
  const struct {
    float t;
    Color expected;
  } cases[] = {{0.0f, Color(1, 1, 1, 0.4f)}, {1.0f, world->bubbleMaterial->color()}};
  for (const auto& c : cases) {
    ClearDraws();
    blue->DrawSingleItemWithTeleportHighlight(Matrix4x4(1.0f), c.t);
    RenderQueued();
    // The item itself gets no colour override; the highlight is in the bubble alone.
    for (auto* d : DrawsOf(blue->mesh)) EXPECT_TRUE(d->block.empty());
    auto bubble = DrawsOf(world->bubbleMesh);
    ASSERT_EQ(bubble.size(), 1u);
    EXPECT_EQ(bubble[0]->material.get(), world->bubbleMaterial);
    const Color got = BlockVector(*bubble[0], "_Color");
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], c.expected[i], 1e-6f) << "t=" << c.t;
  }
}

TEST_F(GeometryTest, RegisteredConveyorLivesUntilUnregistered) {
  // A weak pointer watches the conveyor without keeping it alive, so it shows who still owns it.
  std::weak_ptr<Conveyors::Conveyor> weak;
  {
    auto c = std::make_shared<Conveyors::Conveyor>();
    weak = c;
    geometry->RegisterConveyor(c);
    EXPECT_TRUE(c->IsValid());
  }
  // The local owner went out of scope above, so the registry is what keeps the conveyor alive now.
  ASSERT_FALSE(weak.expired());
  EXPECT_EQ(geometry->conveyors.Count(), 1u);
  // The temporary from lock() lasts until the end of the statement, so the conveyor can't be
  // destroyed while it is being unregistered. It goes away right after, which the next check sees.
  geometry->UnregisterConveyor(*weak.lock());
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(geometry->conveyors.Count(), 0u);
}

// The list node is part of the member itself, so being in the list needs no separate allocation
// and the member can leave it without a search.
struct Member {
  int id;
  IntrusiveListNode<Member> node;
};

TEST(IntrusiveList, RemovalInPlaceAndDuringIteration) {
  IntrusiveList<Member> list;
  Member a{1, {}}, b{2, {}}, c{3, {}}, d{4, {}};
  for (Member* m : {&a, &b, &c, &d}) list.AddLast(m->node, m);
  // The node takes itself out without being given the list, and the list's count must still
  // follow, as the later check for 2 shows.
  b.node.Unlink();
  std::vector<int> seen;
  for (Member* m : list) {
    seen.push_back(m->id);
    // Removes the element that the loop is standing on; the iteration must still move on to 4.
    if (m->id == 3) list.Remove(m->node);
  }
  EXPECT_EQ(seen, (std::vector<int>{1, 3, 4}));
  EXPECT_EQ(list.Count(), 2u);
  EXPECT_EQ(list.First()->value(), &a);
  EXPECT_EQ(list.Last()->value(), &d);
  {
    Member e{5, {}};
    // The member e lives in an inner scope, so its node is destroyed while still linked. It has to
    // unlink itself then, or the list would end in a dangling entry.
    list.AddLast(e.node, &e);
    EXPECT_EQ(list.Count(), 3u);
  }
  EXPECT_EQ(list.Count(), 2u) << "a member that goes away leaves the list";
  EXPECT_EQ(list.Last()->value(), &d);
}

}  // namespace
}  // namespace fab
