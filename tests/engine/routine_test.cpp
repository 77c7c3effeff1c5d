/*
 * Checks when a suspended coroutine goes on relative to the component callbacks of a frame, and
 * what ends it early. The Host callbacks and the test coroutines append to one shared journal, so
 * the order of its entries is the order of execution. A test starts a routine, drains the journal
 * with Take, advances frames with Step and compares what was written since.
 */
#include <gtest/gtest.h>

#include "engine/routine.h"
#include "engine_fixture.h"
#include "test_components.h"

using engine::Node;
using fabtest::Journal;

namespace {

class RoutineTest : public fabtest::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    Journal().clear();
    // The expected journals hold exactly one FixedUpdate per frame, so the frame step and the
    // physics step are set to the same 0.02 s.
    engine::Engine::SetFixedStep(0.02);
    engine::Time::fixedDeltaTime = 0.02f;
    host_ = Node::Create("host")->AddComponent<Host>();
    // Runs the host's first frame here, so that its entries are cleared below and no test sees
    // them.
    Step();
    Journal().clear();
  }
  struct Host : engine::Component {
    void Update() override { Journal().push_back("Update"); }
    void LateUpdate() override { Journal().push_back("LateUpdate"); }
    void FixedUpdate() override { Journal().push_back("FixedUpdate"); }
  };
  // The auto drops the reference, so j is a copy that survives the clear; auto& would alias the
  // journal and return it empty.
  std::vector<std::string> Take() {
    auto j = Journal();
    Journal().clear();
    return j;
  }
  Host* host_ = nullptr;
};

using V = std::vector<std::string>;

// The tag is taken by value because it is read again after the wait, when the temporary string
// built by the caller is gone.
engine::Routine Mark(std::string tag, engine::WaitAwaiter wait) {
  Journal().push_back(tag + ".begin");
  co_await wait;
  Journal().push_back(tag + ".resumed");
}

TEST_F(RoutineTest, ResumptionPointsWithinTheFrame) {
  struct Case {
    const char* name;
    engine::WaitAwaiter wait;
    V frame;  // journal of the next frame
  };
  // Each case ends within its own Step, so no routine is left to write into the next case's
  // journal. The "until" predicate is true from the start, yet the routine still waits for the
  // next frame's pass.
  const Case cases[] = {
      {"next", engine::NextFrame(), {"FixedUpdate", "Update", "next.resumed", "LateUpdate"}},
      {"physics", engine::NextPhysicsStep(), {"FixedUpdate", "physics.resumed", "Update", "LateUpdate"}},
      {"eof", engine::EndOfFrame(), {"FixedUpdate", "Update", "LateUpdate", "eof.resumed"}},
      {"until", engine::Until([] { return true; }), {"FixedUpdate", "Update", "until.resumed", "LateUpdate"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    host_->StartRoutine(Mark(c.name, c.wait));
    EXPECT_EQ(Take(), (V{std::string(c.name) + ".begin"}));  // runs at once to its first wait
    Step();
    EXPECT_EQ(Take(), c.frame);
  }
}

TEST_F(RoutineTest, EndOfFrameStartedOutsideTheFrameResumesAtThisFramesEnd) {
  // Started between frames: the next end of frame is the one of the next frame run.
  host_->StartRoutine(Mark("e", engine::EndOfFrame()));
  // Discards "e.begin", which was written when the routine started.
  Take();
  Step();
  EXPECT_EQ(Take().back(), "e.resumed");
}

TEST_F(RoutineTest, SecondsAndFramesCountGameTime) {
  engine::Engine::SetFixedStep(0.1);
  // 0.35 lies between two multiples of the 0.1 s frame, so rounding in the summed time cannot move
  // the result: 0.3 s after frame 3 is too short, frame 4 is enough.
  host_->StartRoutine(Mark("s", engine::Seconds(0.35)));
  host_->StartRoutine(Mark("f", engine::Frames(3)));
  Take();
  std::vector<int> resumed_s, resumed_f;
  for (int frame = 1; frame <= 5; ++frame) {
    Step();
    for (auto& e : Take()) {
      if (e == "s.resumed") resumed_s.push_back(frame);
      if (e == "f.resumed") resumed_f.push_back(frame);
    }
  }
  EXPECT_EQ(resumed_s, (std::vector<int>{4}));  // 0.4 s >= 0.35 s
  EXPECT_EQ(resumed_f, (std::vector<int>{3}));
}

// Real seconds follow the wall clock (pinned here) unless a run passes its own clock, as headless runs
// pass the frame clock: then the wait ends after that much frame time however long the frames took.
TEST_F(RoutineTest, RealSecondsFollowTheWallClockOrTheClockARunPasses) {
  engine::Engine::SetFixedStep(0.1);
  engine::Time::SetRealtimeForTests(50);
  // Each call empties the journal, so a resumption is reported once, and the host's own entries
  // are dropped.
  auto resumed_now = [&] {
    V out;
    for (auto& e : Take())
      if (e.ends_with(".resumed")) out.push_back(e);
    return out;
  };
  host_->StartRoutine(Mark("wall", engine::RealSeconds(0.25)));
  Take();
  // Five frames make 0.5 s of game time, twice the wait, so a routine that followed game time
  // would have resumed by now.
  Step(5);
  EXPECT_EQ(resumed_now(), V{}) << "the wall clock stood still";
  // The pinned clock moves from 50 to 50.3, which is 0.3 s and covers the 0.25 s wait.
  engine::Time::SetRealtimeForTests(50.3);
  Step();
  EXPECT_EQ(resumed_now(), V{"wall.resumed"});

  engine::Routines::SetRealClock([] { return engine::Time::unscaledTime; });
  host_->StartRoutine(Mark("frames", engine::RealSeconds(0.25)));
  Take();
  std::vector<int> resumed;
  for (int frame = 1; frame <= 4; ++frame) {
    Step();
    if (!resumed_now().empty()) resumed.push_back(frame);
  }
  // The clock and the pinned time are set through static functions and would outlast the fixture,
  // so both are put back before the test ends.
  engine::Routines::SetRealClock(nullptr);
  engine::Time::SetRealtimeForTests(-1);
  EXPECT_EQ(resumed, (std::vector<int>{3}));  // 0.3 s of frames >= 0.25 s, the wall clock still pinned
}

engine::Routine Inner() {
  Journal().push_back("inner.begin");
  co_await engine::NextFrame();
  Journal().push_back("inner.end");
}

engine::Routine Outer() {
  Journal().push_back("outer.begin");
  // Inner starts at once and runs to its own wait, so both begin entries appear before any Step.
  // When it ends, Outer goes on in the same pass instead of a frame later.
  co_await Inner();
  Journal().push_back("outer.after");
  co_await engine::NextFrame();
  Journal().push_back("outer.end");
}

TEST_F(RoutineTest, NestedRoutineRunsToItsEndBeforeTheOuterGoesOn) {
  host_->StartRoutine(Outer());
  EXPECT_EQ(Take(), (V{"outer.begin", "inner.begin"}));
  Step();
  EXPECT_EQ(Take(), (V{"FixedUpdate", "Update", "inner.end", "outer.after", "LateUpdate"}));
  Step();
  EXPECT_EQ(Take(), (V{"FixedUpdate", "Update", "outer.end", "LateUpdate"}));
  EXPECT_EQ(engine::Routines::Count(), 0u);
}

// The first tick comes at the start, before any frame, so after n resumptions the count is n + 1.
// The pointer must stay valid for as long as the routine can be resumed.
engine::Routine Forever(int* ticks) {
  for (;;) {
    ++*ticks;
    co_await engine::NextFrame();
  }
}

TEST_F(RoutineTest, StopsWhenOwnerIsDeactivatedDestroyedOrStopped) {
  int a = 0, b = 0, c = 0;
  auto* other = Node::Create("other")->AddComponent<Host>();
  auto* third = Node::Create("third")->AddComponent<Host>();
  host_->StartRoutine(Forever(&a));
  other->StartRoutine(Forever(&b));
  auto h = third->StartRoutine(Forever(&c));
  Step(2);
  EXPECT_EQ(a, 3);
  // Three ways to end a routine, one per owner: deactivating the node, destroying it, and stopping
  // by handle.
  host_->node()->SetActive(false);
  engine::Destroy(other->node());
  third->StopRoutine(h);
  Step(3);
  EXPECT_EQ(a, 3);
  EXPECT_EQ(b, 3);  // marked for destruction: no longer resumed
  EXPECT_EQ(c, 3);
  // Zero shows the routines were removed, not merely paused, including the one whose node is only
  // inactive.
  EXPECT_EQ(engine::Routines::Count(), 0u);
}

engine::Routine Throws() {
  // Waiting first makes the exception surface inside a frame's pass and not in the StartRoutine
  // call.
  co_await engine::NextFrame();
  throw std::runtime_error("routine broke");
}

TEST_F(RoutineTest, ErrorInRoutineIsLoggedAndEndsOnlyThatRoutine) {
  int ticks = 0;
  host_->StartRoutine(Throws());
  host_->StartRoutine(Forever(&ticks));
  Step(2);
  EXPECT_TRUE(LoggedContaining("routine broke"));
  EXPECT_EQ(ticks, 3);
  // The one left is Forever, which ticked at its start and in both frames although its neighbour
  // threw.
  EXPECT_EQ(engine::Routines::Count(), 1u);
}

TEST_F(RoutineTest, RoutineStartedInsideAPassWaitsForTheNextPass) {
  struct Starter : engine::Component {
    int* ticks = nullptr;
    bool started = false;
    void Update() override {
      if (started) return;
      // Limits Starter to a single routine; a new one on each Update would add its own first tick
      // and spoil the count.
      started = true;
      StartRoutine(Forever(ticks));
    }
  };
  int ticks = 0;
  auto* s = Node::Create("s")->AddComponent<Starter>();
  s->ticks = &ticks;
  Step();
  EXPECT_EQ(ticks, 1);  // ran to its first wait inside Update, not resumed again this frame
  Step();
  EXPECT_EQ(ticks, 2);
}

}  // namespace
