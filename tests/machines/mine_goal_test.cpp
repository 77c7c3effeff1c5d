// Mines and goals: the automatic mine's timing with its overshoot, blocked resets, dependent cycles
// through goals, the manual mine's press rules; goal counting and titles, dependent readiness, the
// automation test and the info-sheet notifications.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <string>
#include <vector>

#include "core/connector.h"
#include "core/geometry.h"
#include "engine/engine.h"
#include "engine/time.h"
#include "game/controller_sound.h"
#include "machine_fixture.h"
#include "machines/goal.h"
#include "machines/mine.h"
#include "machines/producer_machine.h"
#include "core/saved_objects.h"
#include "save/sf_load.h"

namespace fabtest {
namespace {

using engine::Vector3;

// Builds mines and goals with one connector each: a mine's output sits half a unit ahead on z, a
// goal's input half a unit behind. A test sets the fields, starts the world, steps until the
// connectors have stubs, joins them and then reads progress, item counts and the title.
class MineGoalTest : public MachineTest {
 protected:
  fab::Mine* MakeMine(const Vector3& at, const char* item, float time, bool manual = false) {
    auto* m = MakeMachine<fab::Mine>("Mine", at, {{true, {0, 0, 0.5f}}});
    m->itemDescription = Item(item);
    m->time.value = time;
    m->isManual = manual;
    return m;
  }
  fab::Goal* MakeGoal(const Vector3& at, const char* item, int count) {
    auto* g = MakeMachine<fab::Goal>("Goal", at, {{false, {0, 0, -0.5f}}});
    g->goal.item = Item(item);
    g->goal.count = count;
    return g;
  }
  // Joins `from`'s output to `to`'s input once both have their stubs; the world must have started.
  fab::Conveyors::Conveyor* Join(fab::GeometryObject* from, fab::Connector* to) {
    // The stubs only appear as frames run, so the loop steps until both ends have one. Four frames
    // is the limit, so a missing stub shows up as a failed join instead of an endless loop.
    for (int i = 0; i < 4 && !(to->conveyor && from->GetOutputConnector()->conveyor); ++i) Step();
    auto c = fab::Conveyors::MakeNewConveyor(from->GetOutputConnector(), to);
    EXPECT_TRUE(c);
    // The local handle ends here and the raw pointer does not own the conveyor, so callers may use
    // it only while the connectors still hold it.
    return c.get();
  }
  const std::string& Title() const { return *geometry->game_title; }
  // An effect counts as playing when one of its copies plays; empty slots among the copies are
  // skipped.
  static bool Playing(fab::SoundEffect* e) {
    for (auto& c : e->copies)
      if (c && c->isPlaying()) return true;
    return false;
  }
};

// The overshoot of each cycle carries into the next, so pushes keep an average period of `time`.
TEST_F(MineGoalTest, AutomaticMineKeepsItsPeriodWhateverTheFrameTime) {
  struct Case {
    double dt;
    int first_push_frame;  // 1-based
    int frames;
    int items;
  };
  // With dt 0.3 the first push comes at frame 7, at 2.1 s, and the extra 0.1 s goes to the next
  // cycle. So 62 frames, 18.6 s, give 9 items; restarting from zero would take 7 frames a cycle
  // and give only 8. With dt 0.25 the 2 s are met exactly at frame 8, and 40 frames give 5.
  for (const Case& c : {Case{0.25, 8, 40, 5}, Case{0.3, 7, 62, 9}}) {
    SCOPED_TRACE(c.dt);
    // Each case needs a fresh world. The pair keeps the calls balanced: gtest has already run the
    // first SetUp and will run the last TearDown.
    TearDown();
    SetUp();
    auto* mine = MakeMine({0, 1, 0}, "iron_ore", 2.0f);
    StartWorld();
    Step(4);
    auto* sink = Object<TestSink>("Sink", {0, 1, 12});
    fab::Conveyors::Conveyor* conv = Join(mine, In(sink));
    // The stub may already carry something from the setup frames. Emptying the line and setting
    // progress to 0 makes frame 1 the true start of the count.
    conv->KeepItemsWhere([](const CItem&) { return false; });
    engine::Engine::SetFixedStep(c.dt);
    mine->progress = 0;
    int first = 0;
    for (int f = 1; f <= c.frames; ++f) {
      Step();
      // Frames count from 1, so 0 can mean that no push has been seen yet.
      if (!first && conv->Count() > 0) first = f;
    }
    EXPECT_EQ(first, c.first_push_frame);
    // Items may have left the line for the sink by now, so both places are added up.
    EXPECT_EQ(conv->Count() + static_cast<int>(sink->received.size()), c.items);
  }
}

TEST_F(MineGoalTest, BlockedOutputRestartsTheCycle) {
  auto* mine = MakeMine({0, 1, 0}, "iron_ore", 2.0f);
  StartWorld();
  Step(4);
  // The free output's stub holds the item the mine pushed: blocked.
  Step(static_cast<int>(2.5f / engine::Time::deltaTime));
  ASSERT_TRUE(mine->GetOutputConnector()->Blocked());
  // Some half a second has passed since the 2 s cycle ended. A mine that kept counting would stand
  // near 0.5; zero shows that a blocked output holds the cycle at its start.
  EXPECT_EQ(mine->progress, 0.0f);
  EXPECT_EQ(mine->highlight, 0.0f);
  // Taking the item off the stub unblocks the output, and the next ten frames must count from
  // zero.
  mine->GetOutputConnector()->conveyor->PopFirst();
  Step(10);
  EXPECT_NEAR(mine->progress, 10 * engine::Time::deltaTime, 1e-5f) << "from zero, not from the lost cycle";
}

TEST_F(MineGoalTest, DependentMineProducesOncePerSetOfGoalItems) {
  auto* goal = MakeGoal({0, 1, -2}, "stone", 0);
  auto* mine = MakeMine({0, 1, 0}, "iron_ore", 1.0f);
  // With a goal in this list the mine no longer runs on time alone: a matching item has to wait at
  // the goal before a cycle starts.
  mine->dependentGoals = {goal};
  StartWorld();
  Step(4);
  auto* sink = Object<TestSink>("Sink", {0, 1, 10});
  fab::Conveyors::Conveyor* out = Join(mine, In(sink));
  out->KeepItemsWhere([](const CItem&) { return false; });
  fab::Conveyors::Conveyor* in = goal->GetInputConnector()->conveyor.get();

  in->PushFirst(CItem{Type("gear"), 1.0f});
  Step(100);
  EXPECT_EQ(out->Count(), 0) << "the wrong item does not start the mine";
  EXPECT_EQ(in->Count(), 1) << "and is not taken";
  // The gear has to go, or it would still occupy the goal's line when the stone arrives.
  in->PopLast();

  in->PushFirst(CItem{Type("stone"), 1.0f});
  // Called by hand before a frame runs, so the mine has had no chance to act. The goal answers
  // false, which leaves the stone on the line for the mine, but it already marks itself ready with
  // -1 and sets the title.
  ASSERT_FALSE(goal->ReceiveItem(goal->GetInputConnector(), Item("stone"))) << "never taken by the goal itself";
  EXPECT_EQ(goal->achieved_so_far, -1);
  EXPECT_EQ(Title(), "Stone ready");
  Step();
  // The mark is replaced, not added to: -1 + 1 would give 0 and lose the first delivery.
  EXPECT_EQ(goal->achieved_so_far, 1) << "-1 becomes 1";
  EXPECT_EQ(in->Count(), 0);
  // Long enough for further 1 s cycles, so a mine that ran on without a new stone would show a
  // second item.
  Step(200);
  EXPECT_EQ(out->Count(), 1) << "one item per set of deliveries";
  EXPECT_EQ(mine->progress, 0.0f);
  in->PushFirst(CItem{Type("stone"), 1.0f});
  Step(80);
  EXPECT_EQ(out->Count(), 2);
  EXPECT_EQ(goal->achieved_so_far, 2);
}

TEST_F(MineGoalTest, ManualMineGivesOneItemPerPress) {
  auto* mine = MakeMine({0, 1, 0}, "iron_ore", 0.5f, true);
  StartWorld();
  Step(4);
  EXPECT_EQ(mine->GetOutputConnector(), nullptr) << "a manual mine has no output";
  Hand(0, mine->node()->position());
  Step(2);
  EXPECT_EQ(mine->highlight, 0.1f);
  Trigger(0, 1);
  // One full cycle of this mine in frames; the few frames added below are slack for the press to
  // be noticed.
  const int half_second = static_cast<int>(0.5f / engine::Time::deltaTime);
  Step(half_second + 4);
  EXPECT_EQ(FloatingCount(), 1u);
  Step(3 * half_second);
  EXPECT_EQ(FloatingCount(), 1u) << "holding on gives nothing more";
  // The trigger must be seen released for a frame or two, or the next pull would count as the same
  // long press.
  Trigger(0, 0);
  Step(2);
  Trigger(0, 1);
  Step(half_second + 4);
  EXPECT_EQ(FloatingCount(), 2u);
}

TEST_F(MineGoalTest, StandaloneGoalCountsAndTitlesTheProgress) {
  auto* goal = MakeGoal({0, 1, 0}, "iron_ore", 3);
  std::vector<fab::ItemDescription*> sheet_updates;
  // Records the argument of each call. Null asks for all images at once, which only the third
  // delivery does here.
  fab::World::hooks().updateInfoSheetImages = [&](fab::ItemDescription* f) { sheet_updates.push_back(f); };
  StartWorld();
  Step(4);
  fab::InputConnector* in = goal->GetInputConnector();
  auto* sounds = fab::ControllerSound::prefab();
  // The refused gear must leave no trace: the list checked at the end has exactly four entries,
  // one for each accepted ore.
  EXPECT_FALSE(goal->ReceiveItem(in, Item("gear")));
  // The percentage is cut, not rounded: 2 of 3 is 66.7 and shows as 66. The fourth item goes past
  // the target of 3, yet the title stays at 100.
  const char* titles[] = {"Iron ore 33%", "Iron ore 66%", "Iron ore 100%", "Iron ore 100%"};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(goal->ReceiveItem(in, Item("iron_ore")));
    EXPECT_EQ(Title(), titles[i]);
    EXPECT_EQ(Playing(sounds->goalCompleteEffect.get()), i == 2);
    // The completion sound from the third delivery would otherwise still be playing in the fourth
    // round, where it must not be heard.
    for (auto& c : sounds->goalCompleteEffect->copies)
      if (c) c->Stop();
  }
  EXPECT_TRUE(Playing(sounds->goalEffect.get()));
  EXPECT_EQ(goal->achieved_so_far, 4);
  EXPECT_TRUE(goal->GoalIsAchieved());
  const std::vector<fab::ItemDescription*> expected = {Item("iron_ore"), Item("iron_ore"), nullptr, Item("iron_ore")};
  EXPECT_EQ(sheet_updates, expected) << "every image when the target is reached";
}

TEST_F(MineGoalTest, DependentGoalWaitsAtHighlightLevelAndTitlesOnce) {
  auto* goal = MakeGoal({0, 1, 0}, "stone", 0);
  StartWorld();
  Step(4);
  // No mine depends on this goal, so nothing fetches the stone and the goal stays in its waiting
  // state.
  goal->GetInputConnector()->conveyor->PushFirst(CItem{Type("stone"), 1.0f});
  Step(60);
  EXPECT_EQ(goal->GetInputConnector()->conveyor->Count(), 1);
  EXPECT_FLOAT_EQ(goal->highlight, fab::Goal::H_WAIT);
  EXPECT_EQ(goal->achieved_so_far, -1);
  // The stone is still being offered while the goal is already at -1, so a title set on each offer
  // would overwrite this text.
  geometry->game_title = "changed";
  Step(5);
  EXPECT_EQ(Title(), "changed") << "the ready title only comes the first time";
}

TEST_F(MineGoalTest, AutomationNeedsAChainFromAMine) {
  auto* mine = MakeMine({0, 1, 0}, "iron_ore", 1.0f);
  // Two inputs and one output; the mine is joined to the second input, so the search for a source
  // has to look beyond the first.
  auto* forge = MakeMachine<fab::Forge>("Forge", {0, 1, 3},
                                        {{false, {-0.3f, 0, -0.5f}}, {false, {0.3f, 0, -0.5f}}, {true, {0, 0, 0.5f}}});
  auto* goal = MakeGoal({0, 1, 6}, "iron_ingot", 3);
  auto* by_hand = MakeGoal({5, 1, 0}, "iron_ingot", 3);
  StartWorld();
  Step(4);
  EXPECT_FALSE(goal->AutomationWasAchievedSimple(false));
  Join(forge, goal->GetInputConnector());
  EXPECT_FALSE(goal->AutomationWasAchievedSimple(false)) << "the forge has no source yet";
  Join(mine, forge->GetInputConnectors()[1]);
  EXPECT_TRUE(goal->AutomationWasAchievedSimple(false));
  EXPECT_FALSE(goal->AutomationWasAchievedSimple(true)) << "no pole on the chain";
  // An item lying on the stub is no proof of automation: there is no machine behind it.
  by_hand->GetInputConnector()->conveyor->PushFirst(CItem{Type("iron_ingot"), 1.0f});
  EXPECT_FALSE(by_hand->AutomationWasAchievedSimple(false));
}

// Mines and goals keep their scene pose on load; their own values come back.
TEST_F(MineGoalTest, SaveHooksKeepThePoseAndRestoreProgress) {
  auto* mine = MakeMine({0, 1, 0}, "iron_ore", 2.0f);
  auto* goal = MakeGoal({0, 1, 3}, "stone", 0);
  mine->mineId = 7;
  goal->goalId = 9;
  StartWorld();
  Step(4);
  mine->progress = 1.25f;
  goal->achieved_so_far = -1;
  fab::SFSave save;
  // Records come out in the order of this list: index 0 is the mine, 1 the goal. Both keep their
  // id in the same field, and the goal's count travels as progress, so the -1 mark must survive as
  // a float.
  fab::SavedObjects saved(save, {mine, goal});
  EXPECT_EQ(saved.Get(0)->selected_recipe_or_id(), 7);
  EXPECT_EQ(saved.Get(1)->selected_recipe_or_id(), 9);
  EXPECT_EQ(saved.Get(1)->progress(), -1.0f);

  // A second pair in other places, so a load that also applied the saved pose would move it and
  // fail below.
  auto* mine2 = MakeMine({5, 1, 5}, "iron_ore", 2.0f);
  auto* goal2 = MakeGoal({6, 1, 6}, "stone", 0);
  Step(4);
  fab::SFLoad load;
  mine2->SF_Load(load, saved.Get(0));
  goal2->SF_Load(load, saved.Get(1));
  EXPECT_EQ(mine2->progress, 1.25f);
  EXPECT_EQ(goal2->achieved_so_far, -1);
  EXPECT_EQ(mine2->node()->position(), Vector3(5, 1, 5));
  EXPECT_EQ(goal2->node()->position(), Vector3(6, 1, 6));
}

// The mine divides by its time: a time that is not above 0 is refused when the template loads.
TEST_F(MineGoalTest, MineTimeNotAboveZeroIsAContentError) {
  const auto dir = data_dir_ / "content" / "BadMines";
  std::filesystem::create_directories(dir);
  engine::Content::AddRoot(data_dir_ / "content", true);
  for (const char* time : {"0", "-1", "0.0"}) {
    SCOPED_TRACE(time);
    // Gives each case its own file: "0" becomes mine_zero, "-1" mine_neg_f and "0.0" mine_zero_f.
    const std::string file = std::string("mine_") + (time[0] == '-' ? "neg" : "zero") + (time[1] ? "_f" : "");
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before it is loaded.
    std::ofstream(dir / (file + ".json")) << R"({"name": "M", "components": [{"type": "Mine", "time": )" << time
                                          << "}]}";
    try {
      engine::Content::Load<engine::Template>("BadMines/" + file);
      ADD_FAILURE() << "loaded";
    } catch (const engine::ContentError& e) {
      const std::string msg = e.what();
      // The error must name both the file and the field, so an author can find the bad value.
      EXPECT_NE(msg.find(file), std::string::npos) << msg;
      EXPECT_NE(msg.find("time"), std::string::npos) << msg;
    }
  }
  // The counterpart: a small time above zero still loads, so the refusals come from the value and
  // not from the way the files are written.
  std::ofstream(dir / "mine_ok.json") << R"({"name": "M", "components": [{"type": "Mine", "time": 0.5}]})";
  auto* tpl = engine::Content::Load<engine::Template>("BadMines/mine_ok");
  EXPECT_EQ(tpl->root()->GetComponent<fab::Mine>()->time, 0.5f);
}

}  // namespace
}  // namespace fabtest
