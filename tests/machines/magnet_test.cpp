// Magnets and collectors: wind from every zone an item is in, the "_Active" looks, what a collector takes
// and where its template items go, a full belt, the refusing input, items taken only once, and goals that
// count as automated through a collector or a pole.
#include <gtest/gtest.h>

#include <cmath>

#include "core/floating_item.h"
#include "engine/engine.h"
#include "engine/physics/rigidbody.h"
#include "engine/render/mesh_renderer.h"
#include "engine/render/shader.h"
#include "logistics_fixture.h"
#include "machines/goal.h"
#include "machines/magnet.h"
#include "machines/mine.h"
#include "machines/pole.h"

namespace fabtest {
namespace {

using engine::Vector3;

// Runs shipped magnets, collectors, mines, poles and goals in a stepped world and checks the wind
// on floating items, the shader value that shows activity, and the belts. Rendered frames and
// physics steps are separate clocks: zones act in physics steps, looks change per frame, so tests
// choose between StepPhysics and Step. A collector needs its connectors' stubs first, then one
// template item to fill the second output and another to wait as the filter, before it collects.
class MagnetTest : public LogisticsTest {
 protected:
  void TearDown() override {
    // The step length is a global engine setting that one test lengthens. Restoring it here works
    // even when that test stops at a failed ASSERT.
    engine::Engine::SetFixedStep(1.0 / 60.0);
    LogisticsTest::TearDown();
  }
  // The value is set per renderer in its property block, so one machine's look can be read apart
  // from others sharing the material.
  static float ActiveY(fab::GeometryObject* g, engine::MeshRenderer* r) {
    engine::MaterialPropertyBlock block;
    r->GetPropertyBlock(block);
    return block.properties.GetVector(engine::Shader::PropertyToID("_Active")).y;
  }
  static engine::MeshRenderer* Walls(fab::Magnet* m) {
    return m->GetExternalTransform()->GetComponentsInChildren<engine::MeshRenderer>(true).front();
  }
  static engine::MeshRenderer* Funnel(fab::MagnetCollector* c) { return c->GetRenderer("Collector"); }
  // Runs frames until the engine has taken a physics step.
  void StepPhysics() {
    // A frame may pass without a physics step. The limit of 10 frames keeps a stalled clock from
    // hanging the test, so returning does not prove that a step was taken.
    const double before = engine::Time::fixedTime;
    for (int i = 0; i < 10 && engine::Time::fixedTime == before; ++i) Step();
  }
  // Refs: a collected item is freed at the end of its frame.
  static bool Alive(const engine::Ref<fab::FloatingItem>& f) {
    // The reference is tested first because the other checks go through it. An item marked for
    // destruction already counts as gone, though it exists until the frame ends.
    return f && !f->IsDestroyPending() && !f->node()->IsDestroyPending();
  }
  // A collector with stubs on every connector; its template input fed from a source box.
  fab::MagnetCollector* MakeCollector(const Vector3& at) {
    auto* c = Build<fab::MagnetCollector>("collector", at);
    return c;
  }
  // Needs the output's conveyor to exist, so call it only after the world has started and the
  // stubs are made.
  int BeltCount(fab::MagnetCollector* c) { return c->inner_belt_output_conn->conveyor->Count(); }
};

TEST_F(MagnetTest, ItemInTwoZonesGetsTheWindOfBoth) {
  Build<fab::Magnet>("magnet", {0, 1, 0});
  Build<fab::Magnet>("magnet", {0.3f, 1, 0});
  Build<fab::Magnet>("magnet", {5, 1, 0});
  StartWorld();
  Step(4);
  // Halfway between the first two magnets and so in both zones, while the other item has the third
  // magnet to itself.
  fab::FloatingItem* both = Float("iron_ore", {0.15f, 2.5f, 0});
  fab::FloatingItem* one = Float("iron_ore", {5, 2.5f, 0});
  Step();
  ASSERT_TRUE(one->rb && both->rb);
  // Stops at the first step that moves the lone item, because the expected speeds below hold for
  // exactly one step of wind.
  for (int i = 0; i < 10 && one->rb->velocity().y == 0; ++i) StepPhysics();
  const float k = std::exp(-12.0f * engine::Time::fixedDeltaTime);
  const float target = fab::Magnet::WIND_SPEED;
  EXPECT_NEAR(one->rb->velocity().y, target * (1 - k), 0.02f * target);
  // Each zone leaves the fraction k of the remaining gap to the wind speed, so two zones leave k *
  // k. With a step of 0.02 s, say, k is about 0.787: one zone gives 21% of the wind speed and two
  // give 38%, not 42%.
  EXPECT_NEAR(both->rb->velocity().y, target * (1 - k * k), 0.02f * target);
  EXPECT_NEAR(both->rb->velocity().x, 0.0f, 1e-3f);
}

TEST_F(MagnetTest, ActiveShowsTwentyWhileBusyAndNineASecondAfter) {
  auto* m = Build<fab::Magnet>("magnet", {0, 1, 0});
  StartWorld();
  Step(4);
  EXPECT_EQ(ActiveY(m, Walls(m)), fab::Magnet::ACTIVE_REST) << "at rest it shows 9 once";
  EXPECT_EQ(m->machine_active_time, 0.0f);
  EXPECT_GE(m->shift_active_x, 0.0f);
  EXPECT_LE(m->shift_active_x, 64.0f);
  fab::FloatingItem* f = Float("coal", {0, 2, 0});
  StepPhysics();
  // The physics step notices the item; one more frame lets the look be written.
  Step();
  EXPECT_GT(m->machine_active_time, 0.0f);
  EXPECT_EQ(ActiveY(m, Walls(m)), fab::Magnet::ACTIVE_BUSY);
  engine::Destroy(f->node());
  Step();
  // Read after the frame in which the item vanished, so the fade is timed from there.
  const double left = engine::Time::time;
  while (engine::Time::time < left + 0.5) Step();
  // Half a second in, the value must lie strictly between the two levels, which rules out a sudden
  // switch.
  const float mid = ActiveY(m, Walls(m));
  EXPECT_LT(mid, fab::Magnet::ACTIVE_BUSY);
  EXPECT_GT(mid, fab::Magnet::ACTIVE_REST);
  while (engine::Time::time < left + 1.2) Step();
  EXPECT_EQ(ActiveY(m, Walls(m)), fab::Magnet::ACTIVE_REST);
  EXPECT_EQ(m->machine_active_time, 0.0f) << "no more updates until the next item";
}

TEST_F(MagnetTest, CollectorTakesOnlyTheKindWaitingAtItsTemplateInput) {
  auto* c = MakeCollector({0, 1, 0});
  StartWorld();
  Step(4);
  ASSERT_TRUE(c->inner_belt_output_conn && c->external_output_conn && c->template_conn);
  // Connector order matters to callers: output 0 is the belt and input 1 the template, while input
  // 0 refuses everything.
  EXPECT_EQ(c->GetOutputConnectors()[0], c->inner_belt_output_conn.get());
  EXPECT_EQ(c->GetInputConnectors()[1], c->template_conn.get());
  SourceBefore(c->template_conn.get());
  SinkAfter(c->inner_belt_output_conn.get(), 3);
  const Vector3 zone = c->node()->position() + Vector3(0, 0.8f, 0);

  // Empty template conveyor: nothing collected, the idle look.
  engine::Ref<fab::FloatingItem> early = Float("iron_ore", zone);
  Step(5);
  EXPECT_TRUE(Alive(early));
  EXPECT_EQ(BeltCount(c), 0);
  EXPECT_EQ(c->current_filter(), nullptr);
  EXPECT_FLOAT_EQ(ActiveY(c, Funnel(c)), fab::MagnetCollector::ACTIVE_IDLE);
  // Removed because it is ore in the zone; once ore becomes the filter it would be taken too and
  // upset the counts of one.
  engine::Destroy(early->node());

  // The first template item passes to the second output's stub, the next waits and is the filter.
  Waiting(c->template_conn.get(), "iron_ore");
  Step(3);
  // The second output is joined to nothing, so its stub keeps this item and blocks the next one.
  EXPECT_EQ(c->external_output_conn->conveyor->Count(), 1);
  EXPECT_EQ(c->template_conn->conveyor->Count(), 0);
  Waiting(c->template_conn.get(), "iron_ore");
  Step(3);
  EXPECT_EQ(c->template_conn->conveyor->Count(), 1) << "the stub is full: the item waits";
  EXPECT_EQ(c->current_filter(), Item("iron_ore"));

  engine::Ref<fab::FloatingItem> ore = Float("iron_ore", zone);
  engine::Ref<fab::FloatingItem> coal = Float("coal", zone + Vector3(0.2f, 0, 0));
  // Several steps, since the items only start in the next frame. The coal must have had the same
  // chance to be taken as the ore.
  for (int i = 0; i < 6; ++i) StepPhysics();
  EXPECT_FALSE(Alive(ore));
  EXPECT_TRUE(Alive(coal)) << "not the filter's kind";
  EXPECT_EQ(BeltCount(c), 1);
  EXPECT_EQ(c->collected, 1);
  Step();
  // The tolerance allows for the fade that has already begun by the time the value is read.
  EXPECT_NEAR(ActiveY(c, Funnel(c)), fab::MagnetCollector::ACTIVE_COLLECTED, 0.5f);
  const double at = engine::Time::time;
  while (engine::Time::time < at + 1.2) Step();
  EXPECT_FLOAT_EQ(ActiveY(c, Funnel(c)), fab::MagnetCollector::ACTIVE_SETTLED);
  // Unlike the plain magnet, whose time returns to 0, the collector stays at this constant after
  // settling.
  EXPECT_EQ(c->machine_active_time, fab::MagnetCollector::SHOWN_COLLECTING);
}

TEST_F(MagnetTest, FullBeltLeavesItemsInTheAirAndInputZeroRefuses) {
  auto* c = MakeCollector({0, 1, 0});
  StartWorld();
  Step(4);
  TestSink* sink = SinkAfter(c->inner_belt_output_conn.get(), 1.2f);
  sink->accepting = false;
  auto& belt = c->inner_belt_output_conn->conveyor;
  // Pushed from the far end back to the start, as each new item enters behind the last. The one at
  // 0 occupies the place where a collected item would enter, and the refusing sink keeps the row
  // from moving.
  for (float p : {1.0f, 0.66f, 0.33f, 0.0f}) belt->PushFirst(CItem{Type("iron_ore"), p});
  const int packed = belt->Count();
  SourceBefore(c->template_conn.get());
  Waiting(c->template_conn.get(), "iron_ore");
  Step(3);
  Waiting(c->template_conn.get(), "iron_ore");
  Step(3);
  // With the filter known to match, only the full belt can explain why the ore stays in the air.
  ASSERT_EQ(c->current_filter(), Item("iron_ore"));
  engine::Ref<fab::FloatingItem> ore = Float("iron_ore", c->node()->position() + Vector3(0, 0.8f, 0));
  for (int i = 0; i < 6; ++i) StepPhysics();
  EXPECT_TRUE(Alive(ore));
  EXPECT_EQ(belt->Count(), packed);

  // Input 0 never takes an item, even with the second output free.
  c->external_output_conn->conveyor->PopFirst();
  // Asked before the template input, which would fill the freed output again. No frame may run in
  // between either, or the waiting template item would move into it.
  EXPECT_FALSE(c->ReceiveItem(c->GetInputConnectors()[0], Item("iron_ore")));
  EXPECT_TRUE(c->ReceiveItem(c->template_conn.get(), Item("iron_ore")));
}

// An item taken is destroyed only at the end of the frame; until then no collector may take it again,
// neither a second collector whose zone it is in nor the same one at a second physics step.
TEST_F(MagnetTest, ItemIsCollectedOnceWhateverTheZonesAndSteps) {
  engine::Engine::SetFixedStep(0.05);  // two or three physics steps a frame
  auto* c1 = MakeCollector({0, 1, 0});
  auto* c2 = MakeCollector({0.6f, 1, 0});
  StartWorld();
  Step(4);
  // Both collectors are fully fed before the item appears, so either could take it.
  for (auto* c : {c1, c2}) {
    SinkAfter(c->inner_belt_output_conn.get(), 3);
    SourceBefore(c->template_conn.get());
    Waiting(c->template_conn.get(), "coal");
  }
  // The first coal must pass to the second output before another is pushed; the next one then
  // stays and sets the filter.
  Step(2);
  for (auto* c : {c1, c2}) Waiting(c->template_conn.get(), "coal");
  Step(2);
  ASSERT_EQ(c1->current_filter(), Item("coal"));
  ASSERT_EQ(c2->current_filter(), Item("coal"));
  // Midway between the collectors and 0.8 above them, inside both zones.
  engine::Ref<fab::FloatingItem> f = Float("coal", {0.3f, 1.8f, 0});
  Step(3);
  EXPECT_FALSE(Alive(f));
  // Either collector may win, so the sums are compared. A second taking would show as 2 here and
  // on the belts.
  EXPECT_EQ(c1->collected + c2->collected, 1);
  EXPECT_EQ(BeltCount(c1) + BeltCount(c2), 1);
}

TEST_F(MagnetTest, GoalsCountAsAutomatedThroughAPoleOrACollector) {
  auto* mine = Build<fab::Mine>("mine", {0, 1, 0});
  auto* mine2 = Build<fab::Mine>("mine", {0, 1, 3});
  auto* pole = Build<fab::Pole>("pole", {3, 1, 0});
  auto* via_pole = Build<fab::Goal>("goal", {6, 1, 0});
  auto* direct = Build<fab::Goal>("goal", {0, 1, 6});
  auto* collector = Build<fab::MagnetCollector>("collector", {4, 1, 8});
  auto* from_collector = Build<fab::Goal>("goal", {8, 1, 8});
  auto* alone = Build<fab::Goal>("goal", {12, 1, 12});
  // The ids are set before the start, keeping the two mines and the four goals distinct.
  mine2->mineId = 2;
  via_pole->goalId = 11;
  direct->goalId = 12;
  from_collector->goalId = 13;
  alone->goalId = 14;
  StartWorld();
  Step(4);
  // Nothing is stepped after joining, so the answers below come from the links alone, with no item
  // delivered.
  fab::Conveyors::MakeNewConveyor(mine->GetOutputConnector(), pole->GetInputConnector());
  fab::Conveyors::MakeNewConveyor(pole->GetOutputConnector(), via_pole->GetInputConnector());
  fab::Conveyors::MakeNewConveyor(mine2->GetOutputConnector(), direct->GetInputConnector());
  fab::Conveyors::MakeNewConveyor(collector->inner_belt_output_conn.get(), from_collector->GetInputConnector());
  struct Case {
    fab::Goal* goal;
    bool simple, via_pole;
  };
  // Passing false accepts a mine, a pole or a collector upstream; passing true accepts only the
  // route through the pole. The collector has nothing joined to its inputs and still counts as a
  // source.
  for (const Case& c : std::vector<Case>{{via_pole, true, true}, {direct, true, false}, {from_collector, true, false},
                                         {alone, false, false}}) {
    SCOPED_TRACE(c.goal->goalId);
    EXPECT_EQ(c.goal->AutomationWasAchievedSimple(false), c.simple);
    EXPECT_EQ(c.goal->AutomationWasAchievedSimple(true), c.via_pole);
  }
}

}  // namespace
}  // namespace fabtest
