// Splitters and mergers: which output takes each item, what waits, the inputs' turns, the flash and the
// save of a splitter's order.
#include <gtest/gtest.h>

#include "core/saved_objects.h"
#include "engine/render/mesh_renderer.h"
#include "engine/render/shader.h"
#include "engine/time.h"
#include "game/controller_sound.h"
#include "game/scaler_rotater.h"
#include "logistics_fixture.h"
#include "machines/splitter_merger.h"
#include "save/sf_load.h"

namespace fabtest {
namespace {

using engine::Vector3;

// GetOutputConnectors keeps its order, whereas the splitter's own outputs array changes places on
// a swap. The tests number outputs by the first, so 0 and 1 mean the same connectors throughout a
// test.
class SplitterMergerTest : public LogisticsTest {
 protected:
  // Which output conveyor holds an item right at its start: 0, 1, or -1 for neither. The item is taken
  // off again so the output is free for the next step.
  int TookIt(fab::Splitter* s) {
    const auto outs = s->GetOutputConnectors();
    for (int k = 0; k < 2; ++k) {
      auto& c = outs[k]->conveyor;
      // A blocking gear also lies at position 0, so the type has to be checked as well. TookIt
      // must be called before the next Step, because an item that has moved on is no longer at
      // exactly 0.
      if (c->Count() > 0 && c->PeekFirst().position01 == 0.0f && c->PeekFirst().type_index == Type("iron_ore")) {
        c->PopFirst();
        return k;
      }
    }
    return -1;
  }
  // A gear is used because the tests send iron ore, which keeps the blocker distinct from a passed
  // item.
  void Block(fab::OutputConnector* out) { out->conveyor->PushFirst(CItem{Type("gear"), 0.0f}); }
};

TEST_F(SplitterMergerTest, SplitterHandsItemsOutInTurnAndFallsBackToTheFreeOutput) {
  struct Push {
    bool full0, full1;
    int expected;  // output that takes the item, -1 refused
    bool swapped_after;
  };
  struct Case {
    const char* name;
    std::vector<Push> steps;
  };
  // The order changes when the output whose turn it is takes the item, and stays when the other
  // one steps in. In the second case two items go to output 1 with swapped still false; once
  // output 0 is free it takes the third item, and swapped becomes true.
  const std::vector<Case> cases = {
      {"both free: first, second, first, second",
       {{false, false, 0, true}, {false, false, 1, false}, {false, false, 0, true}, {false, false, 1, false}}},
      {"first full: all to the second, order kept; freed, the first again",
       {{true, false, 1, false}, {true, false, 1, false}, {false, false, 0, true}}},
      {"second full after a swap: the first takes it, order kept",
       {{false, false, 0, true}, {false, true, 0, true}}},
      {"both full: refused, order kept", {{true, true, -1, false}, {false, false, 0, true}}},
  };
  // Each case starts with a new splitter, since the order left by one case would change the
  // expected outputs of the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* s = Build<fab::Splitter>("splitter", {0, 1, 0});
    StartWorld();
    Step(4);
    const auto outs = s->GetOutputConnectors();
    // Both outputs are indexed below, so a wrong count has to end the test here.
    ASSERT_EQ(outs.size(), 2u);
    SinkAfter(outs[0]);
    SinkAfter(outs[1]);
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const auto& st = c.steps[i];
      SCOPED_TRACE("item " + std::to_string(i));
      if (st.full0) Block(outs[0]);
      if (st.full1) Block(outs[1]);
      const bool taken = s->ReceiveItem(s->GetInputConnector(), Item("iron_ore"));
      EXPECT_EQ(taken, st.expected >= 0);
      // For a refused item TookIt finds no ore and returns -1, the same value the table uses, so
      // one comparison covers both results.
      EXPECT_EQ(TookIt(s), st.expected);
      EXPECT_EQ(s->Swapped(), st.swapped_after);
      // Removing the blockers lets each step's full0 and full1 describe the outputs completely,
      // with nothing carried over from the step before.
      for (auto* o : outs)
        if (o->conveyor->Count() > 0) o->conveyor->PopFirst();
    }
    engine::Destroy(s->node());
    // The next case builds at the same place, so a frame runs after Destroy before the new
    // splitter is made.
    Step();
  }
}

TEST_F(SplitterMergerTest, SplitterWithBothOutputsFullLeavesTheItemOnItsInput) {
  auto* s = Build<fab::Splitter>("splitter", {0, 1, 0});
  StartWorld();
  Step(4);
  SourceBefore(s->GetInputConnector());
  const auto outs = s->GetOutputConnectors();
  Block(outs[0]);
  Block(outs[1]);
  Waiting(s->GetInputConnector(), "iron_ore");
  Step(5);
  EXPECT_EQ(s->GetInputConnector()->conveyor->Count(), 1);
  // Position 1 is the end of the input. The item has neither been taken nor pushed back, so it is
  // ready as soon as an output is free.
  EXPECT_EQ(s->GetInputConnector()->conveyor->PeekLast().position01, 1.0f);
}

TEST_F(SplitterMergerTest, MergerServesItsInputsInTurn) {
  auto* m = Build<fab::Merger>("merger", {0, 1, 0});
  StartWorld();
  Step(4);
  const auto ins = m->GetInputConnectors();
  ASSERT_EQ(ins.size(), 2u);
  SourceBefore(ins[0]);
  SourceBefore(ins[1]);
  SinkAfter(m->GetOutputConnector());
  // Both inputs always have an item waiting; the output takes one a frame because it is emptied.
  std::vector<int> order;
  for (int frame = 0; frame < 6; ++frame) {
    for (auto* in : ins)
      if (in->conveyor->Count() == 0) Waiting(in, in == ins[0] ? "iron_ore" : "coal");
    // The counts are read after the refill and before the frame, so a lower count afterwards means
    // that the merger took an item from that input.
    const int before0 = ins[0]->conveyor->Count(), before1 = ins[1]->conveyor->Count();
    Step();
    auto& out = m->GetOutputConnector()->conveyor;
    if (ins[0]->conveyor->Count() < before0) order.push_back(0);
    if (ins[1]->conveyor->Count() < before1) order.push_back(1);
    while (out->Count() > 0) out->PopFirst();
  }
  // Without this minimum the loop below would pass on an empty list. Four passes in six frames
  // leave room for frames in which nothing passes.
  ASSERT_GE(order.size(), 4u);
  // Just the alternation is required; which input is served first is left open.
  for (size_t i = 1; i < order.size(); ++i) EXPECT_NE(order[i], order[i - 1]) << "at " << i;
}

TEST_F(SplitterMergerTest, MergerRefusesWhenItsOutputIsFull) {
  auto* m = Build<fab::Merger>("merger", {0, 1, 0});
  StartWorld();
  Step(4);
  // The block comes before the offer, so the recipe-free merger has a single reason to refuse:
  // there is no room at its output.
  Block(m->GetOutputConnector());
  EXPECT_FALSE(m->ReceiveItem(m->GetInputConnectors()[0], Item("iron_ore")));
  EXPECT_EQ(m->highlight, fab::GeometryObject::NO_HIGHLIGHT) << "no flash without a pass";
}

TEST_F(SplitterMergerTest, FlashIsSentOncePerPassWithTheShaderTime) {
  auto* s = Build<fab::Splitter>("splitter", {0, 1, 0});
  StartWorld();
  Step(4);
  SinkAfter(s->GetOutputConnectors()[0]);
  ASSERT_TRUE(s->ReceiveItem(s->GetInputConnector(), Item("iron_ore")));
  // ReceiveItem sets the highlight to 1 as a request. The next frame sends the flash and resets
  // the field, so one pass sends it once.
  EXPECT_EQ(s->highlight, 1.0f);
  ClearDraws();
  Step();
  EXPECT_EQ(s->highlight, fab::GeometryObject::NO_HIGHLIGHT);
  engine::MeshRenderer* r = s->GetFirstRenderer();
  ASSERT_NE(r, nullptr);
  engine::MaterialPropertyBlock block;
  r->GetPropertyBlock(block);
  const int extra = engine::Shader::PropertyToID("ProjectionExtra");
  // The x component holds the shader time at which the flash was sent, not a brightness, so it can
  // stay unchanged in later frames.
  const float flash = block.properties.GetVector(extra).x;
  EXPECT_GT(flash, 0.0f);
  // The tolerance of 0.1 allows for a small difference between the time stored with the flash and
  // the time read here.
  EXPECT_NEAR(flash, engine::Shader::GetGlobalVector(engine::Shader::PropertyToID("_Time")).y, 0.1f);
  // Later frames keep the vector; a hover refresh ends the flash with the null vector.
  Step(3);
  r->GetPropertyBlock(block);
  EXPECT_EQ(block.properties.GetVector(extra).x, flash);
  // This call makes the next frame write the vector again. As no new item has passed, the null
  // vector replaces the old time.
  s->InvalidateProjColor();
  Step();
  r->GetPropertyBlock(block);
  EXPECT_EQ(block.properties.GetVector(extra), s->NullProjExtra());
}

TEST_F(SplitterMergerTest, HoverPlaysTheLastHoverSoundForBoth) {
  auto* s = Build<fab::Splitter>("splitter", {0, 1, 0});
  // The merger stands 3 m from the splitter, so a hand at one machine is not at the other.
  auto* m = Build<fab::Merger>("merger", {0, 1, 3});
  StartWorld();
  Step(4);
  fab::ControllerSound* snd = fab::ControllerSound::Get(*ctrls_[0]);
  ASSERT_NE(snd, nullptr);
  // back() on an empty vector is undefined, so the list is checked before the loop uses it.
  ASSERT_FALSE(snd->machineHoverSound.empty());
  for (fab::Machine* machine : {static_cast<fab::Machine*>(s), static_cast<fab::Machine*>(m)}) {
    // Neither machine has a kind, yet a hover sound is still expected from both.
    EXPECT_FALSE(machine->GetMachineKind());
    Hand(0, machine->node()->position());
    Step(3);
    EXPECT_EQ(fab::ScalerRotater::GetClaw(*ctrls_[0]).background_sound.get(), snd->machineHoverSound.back().get());
    // Parking the hand ends this hover, so the second machine's sound has to come from a new one.
    Park(0);
    Step(3);
  }
}

TEST_F(SplitterMergerTest, SwappedSplitterLoadsWithTheSameOutputFirst) {
  auto* s = Build<fab::Splitter>("splitter", {0, 1, 0});
  auto* plain = Build<fab::Splitter>("splitter", {0, 1, 2});
  auto* m = Build<fab::Merger>("merger", {0, 1, 4});
  StartWorld();
  Step(4);
  SinkAfter(s->GetOutputConnectors()[0]);
  // One accepted item is enough to change the order, as output 0 has its turn first and is free.
  ASSERT_TRUE(s->ReceiveItem(s->GetInputConnector(), Item("iron_ore")));
  ASSERT_TRUE(s->Swapped());
  fab::SFSave save;
  fab::SavedObjects saved(save, {s, plain, m});
  EXPECT_EQ(saved.Get(0)->type(), FabrikonSave::ObjType::Splitter);
  // The order is saved as flags: 1 when swapped, 0 for the splitter that has passed nothing.
  EXPECT_EQ(saved.Get(0)->flags(), 1);
  EXPECT_EQ(saved.Get(1)->flags(), 0);
  EXPECT_EQ(saved.Get(2)->type(), FabrikonSave::ObjType::Merger);

  auto* loaded = Build<fab::Splitter>("splitter", {5, 1, 0});
  auto* loaded_plain = Build<fab::Splitter>("splitter", {5, 1, 2});
  Step(4);
  fab::SFLoad load;
  loaded->SF_Load(load, saved.Get(0));
  loaded_plain->SF_Load(load, saved.Get(1));
  EXPECT_TRUE(loaded->Swapped());
  // The loaded splitter's first choice is the connector listed second, so the next item goes where
  // it would have gone before the save. Checking the array as well as Swapped() shows that the
  // order itself was restored.
  EXPECT_EQ(loaded->outputs[0], loaded->GetOutputConnectors()[1]);
  EXPECT_FALSE(loaded_plain->Swapped());
}

}  // namespace
}  // namespace fabtest
