// Floating items as conveyors and machines make them: registration by description at start, the body
// from the world's template under the registry node, the deferred initial velocity, and EjectItem.
#include <gtest/gtest.h>

#include "engine/physics/rigidbody.h"
#include "factory_fixture.h"

namespace fabtest {
namespace {

using engine::Vector3;

class FloatingItemTest : public FactoryTest {
 protected:
  void SetUp() override {
    FactoryTest::SetUp();
    StartWorld();
  }
  fab::FloatingItem* Only() {
    auto all = Floating();
    return all.size() == 1 ? all[0] : nullptr;
  }
};

TEST_F(FloatingItemTest, EjectedItemLeavesAlongTheDirection) {
  TestBox* box = Object<TestBox>("Box", Vector3(1, 2, 3));
  const Vector3 d(1, 0, 0);
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    box->EjectItem(Item("gear"), d);
    fab::FloatingItem* f = Only();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->itemDescription, nullptr) << "filled in at start";
    const Vector3 forward = f->node()->rotation() * Vector3(0, 0, 1);
    EXPECT_GE(glm::dot(forward, d), 0.0f);
    const float off = engine::Distance(f->node()->position(), Vector3(1, 2, 3));
    EXPECT_GE(off, 0.02f - 1e-5f);
    EXPECT_LE(off, 0.05f + 1e-5f);
    EXPECT_EQ(f->node()->parent(), registry_node);
    EXPECT_EQ(f->node()->layer(), fab::Geometry::SCALING_FLOATING_ITEM_LAYER);
    Step();
    EXPECT_EQ(f->itemDescription, Item("gear"));
    ASSERT_EQ(fab::FloatingItem::floating_items()[Item("gear")].size(), 1u);
    // The velocity was set at the end of the frame; one physics step of drag may follow.
    const Vector3 v = f->rb->velocity();
    EXPECT_NEAR(glm::dot(glm::normalize(v), forward), 1.0f, 1e-4f);
    EXPECT_NEAR(glm::length(v), 1.8f, 0.1f);
    engine::Destroy(f->node());
    Step();
    fab::FloatingItem::floating_items().clear();
  }
}

TEST_F(FloatingItemTest, EjectAtAGivenPosition) {
  TestBox* box = Object<TestBox>("Box", Vector3(1, 2, 3));
  box->EjectItem(Item("coal"), std::nullopt, Vector3(-4, 1, 0));
  fab::FloatingItem* f = Only();
  ASSERT_NE(f, nullptr);
  EXPECT_LE(engine::Distance(f->node()->position(), Vector3(-4, 1, 0)), 0.05f + 1e-5f);
}

TEST_F(FloatingItemTest, VelocityOfAnItemDestroyedBeforeTheFrameEndsIsDropped) {
  Line l = MakeLine(2);
  l.conveyor->PushFirst(Ore(0.5f));
  l.conveyor->DetachAllItems(Vector3(1, 0, 0), Vector3(1, 0, 0));
  fab::FloatingItem* f = Only();
  ASSERT_NE(f, nullptr);
  engine::Destroy(f->node());
  Step(2);
  EXPECT_TRUE(Floating().empty());
  EXPECT_FALSE(LoggedContaining("one-shot action failed"));
}

}  // namespace
}  // namespace fabtest
