// Floating items as conveyors and machines make them: registration by description at start, the body
// from the world's template under the registry node, the deferred initial velocity, and EjectItem.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/physics/rigidbody.h"
#include "engine/render/particles.h"
#include "engine/render/shader.h"
#include "engine/time.h"
#include "factory_fixture.h"

namespace fabtest {
namespace {

using engine::Vector3;
using engine::Vector4;

// Starts the world before each test body, so a test can eject items at once; their start and the
// deferred velocity then run inside Step().
class FloatingItemTest : public FactoryTest {
 protected:
  void SetUp() override {
    FactoryTest::SetUp();
    StartWorld();
  }
  // Returns null unless exactly one floating item exists, so a null check on the result catches a
  // missing item as well as a leftover from an earlier pass.
  fab::FloatingItem* Only() {
    auto all = Floating();
    return all.size() == 1 ? all[0] : nullptr;
  }
};

TEST_F(FloatingItemTest, EjectedItemLeavesAlongTheDirection) {
  TestBox* box = Object<TestBox>("Box", Vector3(1, 2, 3));
  const Vector3 d(1, 0, 0);
  // The pose is checked against ranges rather than exact values, so the ejection is repeated to
  // sample them; the trace names the pass that failed.
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    box->EjectItem(Item("gear"), d);
    fab::FloatingItem* f = Only();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->itemDescription, nullptr) << "filled in at start";
    const Vector3 forward = f->node()->rotation() * Vector3(0, 0, 1);
    // A dot product of at least zero lets the item's forward axis turn up to 90 degrees away from
    // the requested direction.
    EXPECT_GE(glm::dot(forward, d), 0.0f);
    const float off = engine::Distance(f->node()->position(), Vector3(1, 2, 3));
    // The item appears 0.02 to 0.05 from the box's own position; the 1e-5 absorbs float rounding
    // at both ends.
    EXPECT_GE(off, 0.02f - 1e-5f);
    EXPECT_LE(off, 0.05f + 1e-5f);
    EXPECT_EQ(f->node()->parent(), registry_node);
    EXPECT_EQ(f->node()->layer(), fab::Geometry::SCALING_FLOATING_ITEM_LAYER);
    // This step runs the item's start, which fills in the description and enters it in the
    // per-type registry, and then the queued velocity.
    Step();
    EXPECT_EQ(f->itemDescription, Item("gear"));
    ASSERT_EQ(fab::FloatingItem::floating_items()[Item("gear")].size(), 1u);
    // The velocity was set at the end of the frame; one physics step of drag may follow.
    const Vector3 v = f->rb->velocity();
    // The velocity follows the item's own forward axis, which may differ from d, so the comparison
    // is with forward.
    EXPECT_NEAR(glm::dot(glm::normalize(v), forward), 1.0f, 1e-4f);
    EXPECT_NEAR(glm::length(v), 1.8f, 0.1f);
    // The node goes away during the following Step(), and the registry is emptied by hand, so the
    // next pass again finds one live item and one registered entry.
    engine::Destroy(f->node());
    Step();
    fab::FloatingItem::floating_items().clear();
  }
}

TEST_F(FloatingItemTest, EjectAtAGivenPosition) {
  TestBox* box = Object<TestBox>("Box", Vector3(1, 2, 3));
  // With no direction given, the third argument takes the place of the box's position (1, 2, 3) as
  // the centre of the offset, so the item must lie within 0.05 of (-4, 1, 0).
  box->EjectItem(Item("coal"), std::nullopt, Vector3(-4, 1, 0));
  fab::FloatingItem* f = Only();
  ASSERT_NE(f, nullptr);
  EXPECT_LE(engine::Distance(f->node()->position(), Vector3(-4, 1, 0)), 0.05f + 1e-5f);
}

TEST_F(FloatingItemTest, VelocityOfAnItemDestroyedBeforeTheFrameEndsIsDropped) {
  Line l = MakeLine(2);
  l.conveyor->PushFirst(Ore(0.5f));
  // Detaching turns the one ore on the belt into a floating item whose velocity is still queued
  // when the node is destroyed below. The queued action must notice that its item is gone, as a
  // failure inside it would show up in the log.
  l.conveyor->DetachAllItems(Vector3(1, 0, 0), Vector3(1, 0, 0));
  fab::FloatingItem* f = Only();
  ASSERT_NE(f, nullptr);
  engine::Destroy(f->node());
  Step(2);
  EXPECT_TRUE(Floating().empty());
  EXPECT_FALSE(LoggedContaining("one-shot action failed"));
}

// The per-frame drawing and the population limit of one type.
class FloatingDrawTest : public FloatingItemTest {
 protected:
  // Instantiates the world's template directly and sets the description before the first Step(),
  // without going through EjectItem. The item therefore stands at an exact place that the drawing
  // tests can rely on.
  fab::FloatingItem* Make(const char* item, const Vector3& p) {
    engine::Node* n = engine::Instantiate(world->floatingItemPrefab, registry_node);
    n->SetPosition(p);
    auto* f = n->GetComponent<fab::FloatingItem>();
    f->itemDescription = Item(item);
    return f;
  }
  // Lays the items out in rows of 20, 0.7 apart: item 45 falls in column 5 of row 2, at an offset
  // of (3.5, 1.4, 0). The result is in creation order, so index 0 is the oldest item.
  std::vector<fab::FloatingItem*> MakeMany(const char* item, int n, const Vector3& from = {0, 1, 3}) {
    std::vector<fab::FloatingItem*> out;
    for (int i = 0; i < n; ++i) out.push_back(Make(item, from + Vector3(0.7f * (i % 20), 0.7f * (i / 20), 0)));
    return out;
  }
  // Counts registry entries, not live items: a popped item keeps its entry until the next drawing
  // pass.
  size_t Registered(const char* item) { return fab::FloatingItem::floating_items()[Item(item)].size(); }
  // Instances of the item's mesh drawn in the last frame, batched and single.
  int DrawnInstances(const char* item) {
    int n = 0;
    // A mesh with several parts gives one draw per sub-mesh, so counting sub-mesh 0 alone counts
    // each item once.
    for (auto* d : DrawsOf(geometry->GetItemRtType(Item(item))->mesh))
      if (d->subMesh == 0) n += d->instanceCount;
    return n;
  }
  int Pops() { return world->expandContractParticleSystem->particleCount(); }
};

TEST_F(FloatingDrawTest, OneAboveTheLimitPopsTheOldest) {
  auto items = MakeMany("gear", fab::FloatingItem::MAX_FLOATING_ITEMS_PER_TYPE + 1);
  // A Ref turns false when its component is destroyed, whereas the raw pointers in items can't
  // tell whether the item still exists.
  engine::Ref<fab::FloatingItem> oldest(items[0]), second(items[1]);
  Step();
  EXPECT_FALSE(oldest) << "the oldest popped in the first drawing pass";
  EXPECT_TRUE(second);
  EXPECT_GT(Pops(), 0) << "with the pop effect";
  EXPECT_EQ(Registered("gear"), 121u) << "the entry goes on the next pass";
  Step();
  EXPECT_EQ(Registered("gear"), 120u);
  Step(3);
  EXPECT_EQ(Registered("gear"), 120u);
  EXPECT_TRUE(second) << "at the limit nothing more pops";
}

TEST_F(FloatingDrawTest, PointedItemIsSparedTheNextOlderPops) {
  // Two above the limit of 120, so two pops are needed, and these come in separate frames.
  auto items = MakeMany("gear", 122);
  engine::Ref<fab::FloatingItem> a(items[0]), b(items[1]), c(items[2]), d(items[3]), e(items[4]);
  // A non-zero entered value makes the drawing pass treat the item as pointed at and skip it when
  // it picks the oldest.
  a->entered = -1;
  b->entered = -1;
  Step();
  EXPECT_TRUE(a);
  EXPECT_TRUE(b);
  EXPECT_FALSE(c) << "the oldest not pointed at";
  EXPECT_TRUE(d) << "one pop per frame";
  // The drop of c is seen first, then the next pop.
  Step(4);
  // 122 items less c and d leave 120, so the pops end there and e survives although it is the next
  // oldest.
  EXPECT_EQ(Registered("gear"), 120u);
  EXPECT_TRUE(a);
  EXPECT_TRUE(b);
  EXPECT_FALSE(d);
  EXPECT_TRUE(e);
}

TEST_F(FloatingDrawTest, LimitIsPerType) {
  MakeMany("gear", 120);
  // 240 items are now alive, which would exceed a shared limit, yet both types keep their full
  // 120.
  MakeMany("coal", 120, Vector3(0, 1, -3));
  Step(4);
  EXPECT_EQ(Registered("gear"), 120u);
  EXPECT_EQ(Registered("coal"), 120u);
}

TEST_F(FloatingDrawTest, FarItemsAreNotDrawnButCount) {
  // Distances are measured from the camera, so its position is first brought into the physics
  // frame in which the items are placed.
  const Vector3 head = world->GetPhysicsPos(camera_node->position());
  auto items = MakeMany("gear", 120, head + Vector3(0, 0, 3));
  engine::Ref<fab::FloatingItem> oldest(items[0]);
  // 300.5 and 299.5 lie on either side of the drawing distance, so the pair shows that one is
  // dropped and the other kept.
  engine::Ref<fab::FloatingItem> far(Make("gear", head + Vector3(0, 0, 300.5f)));
  Make("gear", head + Vector3(0, 0, 299.5f));
  ClearDraws();
  Step();
  // There are 122 items: 120 in the grid, one at 299.5 and the far one. The 121 draws include the
  // oldest, which is still drawn in the pass that pops it.
  EXPECT_EQ(DrawnInstances("gear"), 121) << "every near item, the far one not";
  EXPECT_FALSE(oldest) << "the far one counted towards the limit";
  Step(2);
  EXPECT_TRUE(far) << "far items still take part";
}

TEST_F(FloatingDrawTest, TeleportHighlightHoldsThenFadesBackIntoTheBatch) {
  fab::FloatingItem* f = Make("gear", Vector3(0, 1, 3));
  Step();
  f->Teleported();
  const float start = engine::Time::time;
  const int color_id = engine::Shader::PropertyToID("_Color");
  const Vector4 full(1.0f, 1.0f, 1.0f, 0.4f);
  std::vector<Vector4> fade;
  // The highlight is over when entered is back at 0; the 2 s bound ends the loop if that does not
  // happen.
  while (f->entered != 0 && engine::Time::time - start < 2) {
    ClearDraws();
    Step();
    // The batch draws its bubbles with the small bubble mesh: the world's bubble here is the single draw.
    const auto singles = DrawsOf(world->bubbleMesh);
    ASSERT_EQ(singles.size(), 1u);
    fade.push_back(singles[0]->block.GetVector(color_id));
  }
  // A hold of 0.1 s and a fade at a rate of 1.8 per second give 0.1 + 0.556, about 0.656 s in all.
  EXPECT_NEAR(engine::Time::time - start, 0.1f + 1 / 1.8f, 0.05f);
  // Guards the fixed indices used below, fade[4] and the last but one.
  ASSERT_GT(fade.size(), 6u);
  EXPECT_EQ(fade[0], full) << "full highlight colour at first";
  EXPECT_EQ(fade[4], full) << "still full within 0.1 s";
  EXPECT_NE(fade[fade.size() - 2], full) << "faded towards the plain bubble";
  ClearDraws();
  Step();
  EXPECT_TRUE(DrawsOf(world->bubbleMesh).empty());
  EXPECT_EQ(DrawsOf(world->ssBubbleMesh).size(), 1u) << "back in the instanced batch";
}

TEST_F(FloatingDrawTest, WindRelaxesTheVelocityTowardsTheTarget) {
  fab::FloatingItem* f = Make("gear", Vector3(0, 1, 3));
  Step();
  f->rb->SetVelocity(Vector3(0, 0, 0));
  const Vector3 target(2, 0, -1);
  f->AddWind(target);
  // The fraction of the velocity difference that remains after one physics step at a rate of 12
  // per second. With a step of 0.02 s, for example, k is about 0.787, and a start from rest
  // reaches 2 * 0.213 = 0.427 along x.
  const float k = std::exp(-12.0f * engine::Time::fixedDeltaTime);
  const Vector3 v = f->rb->velocity();
  EXPECT_NEAR(v.x, 2 * (1 - k), 1e-5f);
  EXPECT_NEAR(v.z, -(1 - k), 1e-5f);
  // No Step() runs between the calls, so drag can't pull the velocity away from the target.
  for (int i = 0; i < 200; ++i) f->AddWind(target);
  EXPECT_NEAR(engine::Distance(f->rb->velocity(), target), 0.0f, 1e-4f);
}

TEST_F(FloatingDrawTest, MatricesOfATypeSkipHeldAndGoneItems) {
  // With the world at half scale, physics and global positions differ, so a matrix left in the
  // physics frame would fail the comparison at the end. The scales are refreshed after the change
  // and before anything is converted.
  world_node->SetLocalScale(Vector3(0.5f));
  fab::World::UpdateCurrentScales();
  fab::FloatingItem* a = Make("gear", Vector3(1, 1, 3));
  fab::FloatingItem* gone = Make("gear", Vector3(2, 1, 3));
  Make("coal", Vector3(3, 1, 3));
  Step();
  // No Step() follows, so the node is destroyed but no later drawing pass has tidied the registry;
  // the callback must still get the matrix of a alone.
  engine::Destroy(gone->node());
  std::vector<engine::Matrix4x4> ms;
  fab::FloatingItem::AddMatricesOfFloatingItemsOfType(Item("gear"), [&](const engine::Matrix4x4& m) { ms.push_back(m); });
  ASSERT_EQ(ms.size(), 1u);
  // GLM matrices are stored by column, so column 3 holds the translation.
  EXPECT_NEAR(engine::Distance(Vector3(ms[0][3]), world->GetGlobalPos(a->node()->position())), 0.0f, 1e-5f);
}

}  // namespace
}  // namespace fabtest
