// Production: the constructor's cycle (waiting for output space, holding a finished unit, the half-frame
// start), the forge's staged inputs and outputs, fuel and abandoning, and the producer save hooks.
#include <gtest/gtest.h>

#include "core/connector.h"
#include "core/saved_objects.h"
#include "engine/time.h"
#include "game/controller_sound.h"
#include "machine_fixture.h"
#include "machines/producer_machine.h"
#include "save/sf_load.h"

namespace fabtest {
namespace {

using engine::Vector3;
using fab::ProgressPanel;

// Items are offered to the machines through ReceiveItem or pushed straight onto a conveyor stub,
// and time passes through Step, so each test decides the frame in which something happens.
class ProductionTest : public MachineTest {
 protected:
  void ConfigureContent() override { UseTestCatalogue("FabrikonItems", "MachineTest/Recipes"); }

  // A constructor with its input behind it and its output in front.
  fab::Constructor* MakeConstructor() {
    return MakeMachine<fab::Constructor>("Constructor", {0, 1, 0}, {{false, {0, 0, -0.5f}}, {true, {0, 0, 0.5f}}});
  }
  // A forge: fuel input, recipe input, output.
  fab::Forge* MakeForge() {
    // The order of this list matters: RecipeInput takes index 1 of the inputs, so the fuel input
    // has to come first.
    return MakeMachine<fab::Forge>("Forge", {0, 1, 0},
                                   {{false, {-0.3f, 0, -0.5f}}, {false, {0.3f, 0, -0.5f}}, {true, {0, 0, 0.5f}}});
  }
  // The machine's output into a sink `length` metres ahead; call after the world started.
  TestSink* SinkAfter(fab::GeometryObject* m, float length) {
    fab::OutputConnector* out = m->GetOutputConnector();
    auto* sink = Object<TestSink>("Sink", out->PhysicsPos() + Vector3(0, 0, length));
    fab::InputConnector* in = In(sink);
    // These four frames let a test that calls SinkAfter go on without its own Step(4) after
    // StartWorld.
    Step(4);
    fab::Conveyors::MakeNewConveyor(out, in);
    return sink;
  }
  // The coal is laid at position 1, the machine's end of the stub, where the forge finds it when a
  // recipe item arrives. It does not pass through ReceiveItem, which refuses coal on this input.
  void Fuel(fab::Forge* f) { f->fuel_input()->conveyor->PushFirst(CItem{Type("coal"), 1.0f}); }
  fab::InputConnector* RecipeInput(fab::Forge* f) { return f->GetInputConnectors()[1]; }
  static bool Playing(fab::SoundEffect* e) {
    // Entries of copies can be null, so each is checked before it is asked whether it plays.
    for (auto& c : e->copies)
      if (c && c->isPlaying()) return true;
    return false;
  }
  float dt() const { return engine::Time::deltaTime; }
};

TEST_F(ProductionTest, BlockedOutputWaitsAtExactlyZeroWithTheWaitingText) {
  auto* m = MakeConstructor();
  StartWorld();
  Step(4);
  fab::OutputConnector* out = m->GetOutputConnector();
  // The ingot goes in before the stub is blocked, because a constructor with a blocked output
  // takes nothing and there would be no production to hold back.
  ASSERT_TRUE(m->ReceiveItem(m->GetInputConnector(), Item("iron_ingot")));
  EXPECT_FALSE(m->ReceiveItem(m->GetInputConnector(), Item("iron_ingot"))) << "already producing";
  // An item left on the free output's stub blocks it.
  out->conveyor->PushFirst(CItem{Type("gear"), 0.0f});
  ASSERT_TRUE(out->Blocked());
  Step(20);
  // An exact comparison is right here: not even the half frame of a normal start may be added
  // while the output is blocked.
  EXPECT_EQ(m->working_progress, 0.0f);
  EXPECT_EQ(m->GetProgressText(), ProgressPanel::ProgressText::WaitingForOutputSpace);
  out->conveyor->PopFirst();
  Step();
  EXPECT_GT(m->working_progress, 0.0f);
  EXPECT_EQ(m->GetProgressText(), ProgressPanel::ProgressText::NoText);
}

// Each refusal is tested with the other cause absent: the gear is offered while the output is
// free, and the ingot, which has a recipe, while it is blocked.
TEST_F(ProductionTest, RefusesItemsWhileOutputBlockedOrWithoutRecipe) {
  auto* m = MakeConstructor();
  StartWorld();
  Step(4);
  EXPECT_FALSE(m->ReceiveItem(m->GetInputConnector(), Item("gear"))) << "no constructor recipe";
  m->GetOutputConnector()->conveyor->PushFirst(CItem{Type("gear"), 0.0f});
  EXPECT_FALSE(m->ReceiveItem(m->GetInputConnector(), Item("iron_ingot")));
  EXPECT_FALSE(m->progress());
}

// The remembered scenery answer follows walls that come and go and outputs that move.
TEST_F(ProductionTest, SceneryAtTheOutputBlocksAndFreesIt) {
  auto* m = MakeConstructor();
  StartWorld();
  Step(4);
  fab::OutputConnector* out = m->GetOutputConnector();
  // One OutputSpace serves all the checks below, since its remembered answer is what is tested. A
  // new one for each check would have nothing outdated to return.
  fab::OutputSpace space;
  EXPECT_FALSE(space.Blocked(out));
  engine::Node* wall = Wall(out->PhysicsPos(), Vector3(0.2f));
  EXPECT_TRUE(space.Blocked(out));
  EXPECT_FALSE(m->ReceiveItem(m->GetInputConnector(), Item("iron_ingot")));
  // The wall goes 2 m ahead and the machine then follows by the same 2 m, so the output ends up in
  // the wall again. The first move tests a changed wall, the second a changed output.
  wall->SetPosition(out->PhysicsPos() + Vector3(0, 0, 2));
  EXPECT_FALSE(space.Blocked(out));
  m->node()->SetPosition(m->node()->position() + Vector3(0, 0, 2));
  EXPECT_TRUE(space.Blocked(out)) << "the output moved into the wall";
  EXPECT_EQ(space.Blocked(out), out->Blocked());
}

TEST_F(ProductionTest, FirstFrameAdvancesByHalfAFrame) {
  auto* m = MakeConstructor();
  StartWorld();
  SinkAfter(m, 3);
  ASSERT_TRUE(m->ReceiveItem(m->GetInputConnector(), Item("iron_ingot")));
  Step();
  // The recipe takes 2 s, so a full frame adds dt / 2 and the first one half of that. With a dt of
  // 0.02 s, progress is 0.005 after the first frame and grows by 0.01 in each later one.
  EXPECT_FLOAT_EQ(m->working_progress, 0.5f * dt() / 2.0f);
  const int frames = static_cast<int>(1.0f / dt());
  Step(frames);
  // The half frame stays in the sum: with a dt of 0.02 s there are 50 more frames, giving 50.5 *
  // 0.02 / 2 = 0.505.
  EXPECT_NEAR(m->highlight, (0.5f + frames) * dt() / 2.0f, 1e-5f) << "time 2: about 0.5 after one second";
}

// A finished unit the output refuses is held at exactly 1 and leaves in the first free frame; the
// recipe's output count of 3 still makes one unit.
TEST_F(ProductionTest, HeldUnitLeavesTheFirstFrameTheOutputTakesIt) {
  auto* m = MakeConstructor();
  StartWorld();
  TestSink* sink = SinkAfter(m, 0.3f);
  // The sink has to refuse from the start, or the ore would leave the conveyor and free the output
  // before the unit is finished.
  sink->accepting = false;
  fab::Conveyors::Conveyor* c = m->GetOutputConnector()->conveyor.get();
  c->PushFirst(Ore(1.0f));  // too close to the start on a 0.3 m conveyor
  ASSERT_TRUE(m->ReceiveItem(m->GetInputConnector(), Item("iron_ingot")));
  // 2.5 s is longer than the 2 s recipe, so progress would pass 1 if it were not held there.
  Step(static_cast<int>(2.5f / dt()));
  EXPECT_EQ(m->working_progress, 1.0f);
  EXPECT_EQ(m->highlight, 1.0f);
  EXPECT_EQ(m->GetProgressText(), ProgressPanel::ProgressText::WaitingForOutputSpace);
  sink->accepting = true;
  Step(2);
  EXPECT_FALSE(m->progress());
  // A count of 1 shows two things at once: the ore has gone to the sink, and a single plate has
  // followed it.
  ASSERT_EQ(c->Count(), 1);
  EXPECT_EQ(geometry->GetItemDescription(c->PeekFirst().type_index), Item("iron_plate"));
  EXPECT_TRUE(Playing(fab::ControllerSound::prefab()->constructorEffect.get()));
}

TEST_F(ProductionTest, ForgeTwoInOneOutWaitsForTheSecondUnit) {
  auto* f = MakeForge();
  StartWorld();
  SinkAfter(f, 3);
  EXPECT_FALSE(f->ReceiveItem(RecipeInput(f), Item("copper_ore"))) << "no fuel waits";
  Fuel(f);
  ASSERT_TRUE(f->ReceiveItem(RecipeInput(f), Item("copper_ore")));
  EXPECT_EQ(f->fuel_input()->conveyor->Count(), 0) << "one fuel unit per production";
  EXPECT_FALSE(f->ReceiveItem(f->fuel_input(), Item("coal")));
  // The second half takes at most 1.1 s, as the end of this test shows, so 1.5 s without a hold
  // would bring progress to about 0.68 or more. Exactly 0.5 means it stopped where the second of
  // the two inputs is due.
  Step(static_cast<int>(1.5f / dt()));
  EXPECT_TRUE(f->blocked_for_input);
  EXPECT_EQ(f->working_progress, 0.5f);
  ASSERT_TRUE(f->ReceiveItem(RecipeInput(f), Item("copper_ore")));
  EXPECT_EQ(f->n_got_inputs, 2);
  EXPECT_FALSE(f->ReceiveItem(RecipeInput(f), Item("copper_ore"))) << "all inputs are in";
  Step();
  EXPECT_FALSE(f->blocked_for_input);
  EXPECT_GT(f->working_progress, 0.5f);
  Step(static_cast<int>(1.1f / dt()));
  EXPECT_FALSE(f->progress());
  // The input counter returns to 0 with the finished unit, so the next production counts from the
  // start.
  EXPECT_EQ(f->n_got_inputs, 0);
  fab::Conveyors::Conveyor* out = f->GetOutputConnector()->conveyor.get();
  ASSERT_EQ(out->Count(), 1);
  EXPECT_EQ(geometry->GetItemDescription(out->PeekFirst().type_index), Item("copper_ingot"));
}

TEST_F(ProductionTest, ForgeOneInTwoOutOutputsAtHalfAndAtTheEnd) {
  auto* f = MakeForge();
  StartWorld();
  SinkAfter(f, 3);
  Fuel(f);
  ASSERT_TRUE(f->ReceiveItem(RecipeInput(f), Item("stone")));
  fab::Conveyors::Conveyor* out = f->GetOutputConnector()->conveyor.get();
  auto* sounds = fab::ControllerSound::prefab();
  while (f->working_progress < 0.5f && f->progress()) Step();
  // The loop above also ends if production stops early, so a failure shows up here as a wrong
  // count instead of a test that hangs.
  EXPECT_EQ(out->Count(), 1);
  // This counter names the unit being made, not the units delivered: one has left and it already
  // says 2.
  EXPECT_EQ(f->n_producing_output, 2);
  EXPECT_TRUE(Playing(sounds->forgeProgressEffect.get()));
  EXPECT_FALSE(Playing(sounds->forgeFinalEffect.get()));
  while (f->progress()) Step();
  // Both units are still on the 3 m conveyor, so its count is the total output.
  EXPECT_EQ(out->Count(), 2);
  EXPECT_TRUE(Playing(sounds->forgeFinalEffect.get()));
}

TEST_F(ProductionTest, ForgeBlockedForInputAbandonsForAnotherRecipe) {
  auto* f = MakeForge();
  StartWorld();
  SinkAfter(f, 3);
  Fuel(f);
  ASSERT_TRUE(f->ReceiveItem(RecipeInput(f), Item("copper_ore")));
  Step(static_cast<int>(1.5f / dt()));
  ASSERT_TRUE(f->blocked_for_input);
  EXPECT_FALSE(f->ReceiveItem(RecipeInput(f), Item("gear"))) << "no forge recipe: nothing abandoned";
  EXPECT_TRUE(f->progress());
  // The call that abandons the old production still returns false, so the ore that caused it is
  // not taken and has to be offered again.
  EXPECT_FALSE(f->ReceiveItem(RecipeInput(f), Item("iron_ore")));
  EXPECT_FALSE(f->progress()) << "abandoned";
  // The abandoned production had already used up its coal, and that coal does not come back.
  EXPECT_FALSE(f->ReceiveItem(RecipeInput(f), Item("iron_ore"))) << "no fuel for the new production";
  Fuel(f);
  EXPECT_TRUE(f->ReceiveItem(RecipeInput(f), Item("iron_ore")));
  EXPECT_EQ(f->GetOutputConnector()->conveyor->Count(), 0) << "the abandoned units are lost";
}

TEST_F(ProductionTest, WaitingFuelMakesAnIdleForgeGlowDownToMinusOne) {
  auto* f = MakeForge();
  StartWorld();
  Step(4);
  Fuel(f);
  Step(static_cast<int>(1.0f / dt()));
  EXPECT_FALSE(f->progress());
  EXPECT_NEAR(f->highlight, -1.0f, 1e-6f);
  const engine::Vector4 glow = f->ComputeHighlightProjExtra(nullptr);
  // Highlight lies between -1 and 0 here, so subtracting 0.001 keeps the divisor away from zero.
  // At -1 the result is 25 / -1.001, about -24.98.
  EXPECT_FLOAT_EQ(glow.w, 25.0f / (-1.0f - 0.001f));
  f->fuel_input()->conveyor->PopLast();
  // The glow needs no more than 1 s to build up. After 1.2 s of fading the value must be exactly
  // 0, which shows that it stops there.
  Step(static_cast<int>(1.2f / dt()));
  EXPECT_EQ(f->highlight, 0.0f) << "the glow fades, never above 0";
}

TEST_F(ProductionTest, SaveKeepsProgressAndRecipeUnknownRecipeLoadsIdle) {
  auto* f = MakeForge();
  StartWorld();
  SinkAfter(f, 3);
  Fuel(f);
  ASSERT_TRUE(f->ReceiveItem(RecipeInput(f), Item("copper_ore")));
  Step(10);
  fab::SFSave save;
  fab::SavedObjects saved(save, {f});
  const auto* s = saved.Get(0);
  EXPECT_EQ(s->type(), FabrikonSave::ObjType::Forge);
  EXPECT_EQ(s->working_on_recipe(), 902);
  // No frame runs between the save and this comparison, so the two values must be identical.
  EXPECT_EQ(s->progress(), f->working_progress);
  EXPECT_EQ(s->input_info(), 1);
  EXPECT_EQ(s->output_info(), 1);

  auto* g = MakeForge();
  Step(4);
  fab::SFLoad load;
  // Loading looks up the saved recipe among those set up here. The second SFLoad below skips this
  // call, which makes the same saved recipe unknown.
  load.SetupRecipes();
  g->SF_Load(load, s);
  EXPECT_TRUE(g->progress());
  EXPECT_EQ(g->working_progress, s->progress());
  EXPECT_EQ(g->n_got_inputs, 1);

  fab::SFLoad no_recipes;
  auto* h = MakeForge();
  h->SF_Load(no_recipes, s);
  EXPECT_FALSE(h->progress());
  EXPECT_EQ(h->highlight, s->highlight());
  EXPECT_EQ(h->n_got_inputs, 1) << "the counters come back even without a recipe";
}

}  // namespace
}  // namespace fabtest
