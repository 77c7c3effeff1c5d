// The per-frame controller dispatch driven through the scripted runtime: event order, hover choice and
// locks, conflicts between the hands, global trackers, the touch-surface states, the controllers update
// and the forced endings.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "engine/content.h"
#include "vrui/hands_fixture.h"

namespace fabtest {
namespace {

using engine::Vector2;
using engine::Vector3;
using VelourUI::Controller;

// The two spots are half a unit apart, so a hand at one of them hovers the target placed there and
// not the one at the other.
const Vector3 A_POS{0, 1, 0};
const Vector3 B_POS{0.5f, 1, 0};
// Offsets of 0.01 and 0.03 from A_POS: both still hover a target at A_POS, and with the default
// priority the hand at NEAR_A wins over the one at FAR_A.
const Vector3 NEAR_A{0.01f, 1, 0};
const Vector3 FAR_A{0.03f, 1, 0};

// Tests set the input first (Hand, Trigger, Touch) and then call Frame(), which runs one frame and
// gives the events of that frame alone; log_ still holds them afterwards. An entry reads tag,
// event, hand index, with 0 for the left hand and 1 for the right, so "A.enter1" is the right hand
// entering A. Updates list the overlapping hands in brackets instead.
class DispatchTest : public HandsTest {};

// --- event order ---

TEST_F(DispatchTest, OneControllerFrameOrder) {
  MakeTarget("A", A_POS, TRIGGER | MOVES | UPDATES);
  MakeTarget("B", B_POS, TRIGGER | MOVES | UPDATES);
  MakeGlobal("G", UPDATES);
  // The hook is static and captures this fixture, so the test clears it at the end; left in place
  // it would write into the log of a fixture that is gone.
  Controller::onLateUpdateAllControllers = [this] { log_.push_back("late"); };

  Hand(1, A_POS);
  // The phases of a frame: hover changes, then the controllers update, then move-overs, then the
  // late hook. G is listed with both hands although the left one hovers nothing, because a global
  // tracker does not depend on overlap.
  EXPECT_EQ(Frame(), (Events{"A.enter1", "A.update[1]", "G.update[01]", "A.move1", "late"}));
  // Just below the press threshold, slowly enough that the pose does not freeze in the next frame.
  Trigger(1, 0.59f);
  EXPECT_EQ(Frame(), (Events{"A.update[1]", "G.update[01]", "A.move1", "late"}));
  Hand(1, B_POS);
  // 0.605 is just over the 0.6 threshold and only 0.015 above the previous frame. The pose
  // therefore stays live, and the press lands on B, where the hand has just arrived, instead of on
  // A.
  Trigger(1, 0.605f);
  // A was updated in the previous frame and is no longer overlapped, so it gets a closing update
  // with an empty hand list, after the hovered B. The drag takes the place of the move-over while
  // the trigger is held.
  EXPECT_EQ(Frame(), (Events{"A.leave1", "B.enter1", "B.down1", "B.update[1]", "A.update[]", "G.update[01]",
                             "B.drag1", "late"}));
  // Release comes first, with the old pose; the hover is free again in the same frame.
  Hand(1, A_POS);
  Trigger(1, 0);
  EXPECT_EQ(Frame(), (Events{"B.up1", "B.leave1", "A.enter1", "A.update[1]", "B.update[]", "G.update[01]",
                             "A.move1", "late"}));
  Controller::onLateUpdateAllControllers = nullptr;
}

TEST_F(DispatchTest, TwoControllersFrameOrder) {
  MakeTarget("A", A_POS, TRIGGER | MOVES);
  MakeTarget("B", B_POS, TRIGGER | MOVES);
  MakeGlobal("G", UPDATES);
  Controller::onLateUpdateAllControllers = [this] { log_.push_back("late"); };

  // Within each phase the left hand (0) is served before the right (1), but a phase is finished
  // for both hands before the next begins.
  Hand(0, A_POS);
  Hand(1, B_POS);
  EXPECT_EQ(Frame(), (Events{"A.enter0", "B.enter1", "G.update[01]", "A.move0", "B.move1", "late"}));
  Trigger(0, 0.59f);
  Trigger(1, 0.59f);
  // The events do not matter here. This frame only brings both triggers up to 0.59, so that the
  // coming step to 0.605 is small enough for the swapped poses to count.
  Frame();
  // Swap targets and press: every leave before any enter, presses before the update, drags after it.
  Hand(0, B_POS);
  Hand(1, A_POS);
  Trigger(0, 0.605f);
  Trigger(1, 0.605f);
  EXPECT_EQ(Frame(), (Events{"A.leave0", "B.leave1", "B.enter0", "A.enter1", "B.down0", "A.down1",
                             "G.update[01]", "B.drag0", "A.drag1", "late"}));
  Hand(0, A_POS);
  Hand(1, B_POS);
  Trigger(0, 0);
  Trigger(1, 0);
  // Both up events go to the targets that were pressed, B for the left hand and A for the right,
  // before either hover is given up. Only then do the hands enter the targets they have moved to.
  EXPECT_EQ(Frame(), (Events{"B.up0", "A.up1", "B.leave0", "A.leave1", "A.enter0", "B.enter1", "G.update[01]",
                             "A.move0", "B.move1", "late"}));
  Controller::onLateUpdateAllControllers = nullptr;
}

// --- hover choice ---

TEST_F(DispatchTest, EqualPrioritiesGoToTheTrackerMadeLater) {
  // Both targets share one spot and have fixed priorities, so distance cannot decide. In the first
  // pass they tie at 0.5 and the second one made wins; in the other pass 1.0 against 0.5 lets the
  // first one win in spite of its age.
  for (bool first_wins_priority : {false, true}) {
    SCOPED_TRACE(first_wins_priority);
    Target* first = MakeTarget(first_wins_priority ? "P" : "X", A_POS, 0);
    Target* second = MakeTarget(first_wins_priority ? "Q" : "Y", A_POS, 0);
    Controller::HoverTracker(first)->SetPriority(first_wins_priority ? 1.0f : 0.5f);
    Controller::HoverTracker(second)->SetPriority(0.5f);
    Hand(1, A_POS);
    Frame();
    EXPECT_EQ(ctrls_[1]->CurrentHoverTracker(), first_wins_priority ? first : second);
    Park(1);
    Frame();
    // Switched off so that the next pass, which builds its pair at the same spot, chooses between
    // its own two targets.
    first->node()->SetActive(false);
    second->node()->SetActive(false);
  }
}

TEST_F(DispatchTest, HoverOnParentComponentFromChildCollider) {
  engine::Node* parent = engine::Node::Create("Parent");
  Target* t = parent->AddComponent<Target>();
  // The component sits on the parent while the collider is on the child, so the target is put
  // together by hand and its log and tag are filled in here.
  t->log = &log_;
  t->tag = "P";
  engine::Node* child = engine::Node::Create("Child", parent);
  child->SetPosition(A_POS);
  child->AddComponent<engine::BoxCollider>()->SetSize(Vector3(0.1f));
  // With no flags the target still reports enter and leave, which is enough to show that the hover
  // climbed from the child's collider to the component above it.
  Subscribe(t, Controller::HoverTracker(t).get(), 0);
  Hand(1, A_POS);
  EXPECT_EQ(Frame(), (Events{"P.enter1"}));
}

TEST_F(DispatchTest, HoverKeptWhileTriggerHeldThenReleaseGivesUp) {
  Target* a = MakeTarget("A", A_POS, TRIGGER | MOVES);
  MakeTarget("B", B_POS, TRIGGER | MOVES);
  Hand(1, A_POS);
  Frame();
  // The hand rests while the trigger goes down, so the press is settled on A before the move to B
  // puts the hover lock to the test.
  Trigger(1, 0.7f);
  EXPECT_EQ(Frame(), (Events{"A.down1", "A.drag1"}));
  EXPECT_EQ(ctrls_[1]->GetActiveTriggerMonoBehaviour(), a);
  Hand(1, B_POS);
  EXPECT_EQ(Frame(), (Events{"A.drag1"}));
  // A second frame at B shows that the held trigger keeps the hover for as long as it is down, and
  // that the first frame was not just a frozen pose.
  EXPECT_EQ(Frame(), (Events{"A.drag1"}));
  EXPECT_EQ(ctrls_[1]->CurrentHoverTracker(), a);
  Trigger(1, 0);
  EXPECT_EQ(Frame(), (Events{"A.up1", "A.leave1", "B.enter1", "B.move1"}));
  EXPECT_EQ(ctrls_[1]->GetActiveTriggerMonoBehaviour(), nullptr);
}

TEST_F(DispatchTest, GrabHoverKeepsHoverAndMoveOvers) {
  Target* a = MakeTarget("A", A_POS, MOVES);
  Hand(1, A_POS);
  Frame();
  // A has no trigger handler, so no running action could hold the hover; GrabHover is the only
  // thing that keeps it once the hand is parked elsewhere.
  ctrls_[1]->GrabHover(true);
  Park(1);
  EXPECT_EQ(Frame(), (Events{"A.move1"}));
  EXPECT_EQ(ctrls_[1]->CurrentHoverTracker(), a);
  // Letting go changes no input, yet the next frame notices that the hand is away from A and sends
  // the leave.
  ctrls_[1]->GrabHover(false);
  EXPECT_EQ(Frame(), (Events{"A.leave1"}));
}

TEST_F(DispatchTest, DisabledControllerEndsActionsAndHover) {
  MakeTarget("A", A_POS, TRIGGER);
  Hand(1, A_POS);
  Frame();
  Trigger(1, 0.7f);
  Frame();
  // The trigger is still held at 0.7, so the up event comes from the disabling and not from a
  // release. It precedes the leave, so the handler sees its action end while the hover still
  // exists.
  ctrls_[1]->SetEnabled(false);
  EXPECT_EQ(Frame(), (Events{"A.up1", "A.leave1"}));
}

// --- conflicts between the two controllers ---

struct PriorityCase {
  // Positions of the left and the right hand; keeper is the index of the hand expected to get the
  // tracker.
  Vector3 p0, p1;
  int keeper;
};

TEST_F(DispatchTest, ConflictHigherPriorityKeeps) {
  MakeTarget("T", A_POS, MOVES);
  for (const PriorityCase& c : {PriorityCase{NEAR_A, FAR_A, 0}, PriorityCase{FAR_A, NEAR_A, 1}}) {
    SCOPED_TRACE(c.keeper);
    Hand(0, c.p0);
    Hand(1, c.p1);
    const std::string k = std::to_string(c.keeper);
    // The losing hand gets no events at all, not even an enter followed by a leave: the conflict
    // is settled before hover events go out.
    EXPECT_EQ(Frame(), (Events{"T.enter" + k, "T.move" + k}));
    // Both hands leave T between the cases, so the second case is decided by priority and not by a
    // hover left over from the first.
    Park(0);
    Park(1);
    Frame();
  }
}

TEST_F(DispatchTest, ConflictEqualPrioritiesTouchedLeftHandKeeps) {
  Target* t = MakeTarget("T", A_POS, MOVES);
  // A fixed priority makes the two hands tie whatever their distance. The right hand then wins
  // from FAR_A, which it would lose by nearness.
  Controller::HoverTracker(t)->SetPriority(0.5f);
  Hand(0, NEAR_A);
  Hand(1, FAR_A);
  EXPECT_EQ(Frame(), (Events{"T.enter1", "T.move1"}));
  Park(0);
  Park(1);
  Frame();
  // Touching (held since an earlier frame, so it is no click now) gives the left hand the tie.
  Touch(0, true);
  Frame();
  // The positions are swapped as well: the left hand now wins from farther away, so the touch must
  // be what decides.
  Hand(0, FAR_A);
  Hand(1, NEAR_A);
  EXPECT_EQ(Frame(), (Events{"T.enter0", "T.move0"}));
}

TEST_F(DispatchTest, ConflictLockedControllerKeeps) {
  for (int locked : {0, 1}) {
    SCOPED_TRACE(locked);
    Target* t = MakeTarget("T" + std::to_string(locked), A_POS, TRIGGER | MOVES);
    const int other = 1 - locked;
    Hand(locked, FAR_A);
    // The hand to be locked hovers alone first and presses in a later frame, so its claim is an
    // old lock and not a fresh click.
    Frame();
    Trigger(locked, 0.7f);
    Frame();
    // The other hand comes closer, but the held trigger keeps the tracker.
    Hand(other, NEAR_A);
    EXPECT_EQ(Frame(), (Events{t->tag + ".drag" + std::to_string(locked)}));
    // The trigger is released as well as the hand parked. A trigger still held would keep the
    // hover, and with it the lock, going into the next pass.
    Trigger(locked, 0);
    Park(locked);
    Park(other);
    Frame();
    t->node()->SetActive(false);
    Frame();
  }
}

TEST_F(DispatchTest, ConflictClickingControllerTakesOver) {
  for (int clicker : {0, 1}) {
    SCOPED_TRACE(clicker);
    const int other = 1 - clicker;
    Target* t = MakeTarget("T" + std::to_string(clicker), A_POS, TRIGGER);
    const std::string c = std::to_string(clicker), o = std::to_string(other);
    // The hand that will not click starts closer and so owns the tracker. The takeover thus goes
    // against priority and rests on the click alone.
    Hand(other, NEAR_A);
    Hand(clicker, FAR_A);
    EXPECT_EQ(Frame(), (Events{t->tag + ".enter" + o}));
    Trigger(clicker, 0.7f);
    // The old owner leaves before the clicking hand enters, so a tracker that is not concurrent is
    // not hovered by both hands at once. The click itself is not lost: down and drag follow in the
    // same frame.
    EXPECT_EQ(Frame(), (Events{t->tag + ".leave" + o, t->tag + ".enter" + c, t->tag + ".down" + c,
                               t->tag + ".drag" + c}));
    Trigger(clicker, 0);
    Park(0);
    Park(1);
    Frame();
    t->node()->SetActive(false);
    Frame();
  }
}

TEST_F(DispatchTest, ConflictManualLockOfRightHandBeatsLeftHandLock) {
  Target* t = MakeTarget("T", A_POS, TRIGGER | MOVES);
  // Concurrent mode is used to let both hands get hold of the tracker. Switching it off later
  // creates a conflict in which each hand already has a lock.
  Controller::HoverTracker(t)->SetConcurrent(true);
  Hand(0, NEAR_A);
  Hand(1, FAR_A);
  Frame();
  Trigger(0, 0.7f);
  EXPECT_EQ(Frame(), (Events{"T.down0", "T.drag0", "T.move1"}));
  // The right hand is locked by GrabHover and the left by its held trigger. The manual lock is
  // weighed first, so the left hand loses even though it is closer and in the middle of a drag.
  ctrls_[1]->GrabHover(true);
  Controller::HoverTracker(t)->SetConcurrent(false);
  // The left hand loses the tracker: its up event and its leave; the right hand keeps hovering.
  EXPECT_EQ(Frame(), (Events{"T.up0", "T.leave0", "T.move1"}));
  EXPECT_EQ(ctrls_[0]->CurrentHoverTracker(), nullptr);
  EXPECT_EQ(ctrls_[1]->CurrentHoverTracker(), t);
}

TEST_F(DispatchTest, ConflictRuleOrderWhenBothHandsQualify) {
  // Both hands locked: the left hand keeps. Both hands clicking: the right hand keeps.
  Target* t = MakeTarget("T", A_POS, TRIGGER);
  auto tracker = Controller::HoverTracker(t);
  // As in the test above, both hands can press only while the tracker is concurrent; after that
  // the conflict is forced between two held triggers.
  tracker->SetConcurrent(true);
  Hand(0, NEAR_A);
  Hand(1, FAR_A);
  Frame();
  Trigger(0, 0.7f);
  Trigger(1, 0.7f);
  Frame();
  tracker->SetConcurrent(false);
  // The hand that loses has its drag ended with an up before its leave, while the left hand's drag
  // runs on without a break.
  EXPECT_EQ(Frame(), (Events{"T.up1", "T.leave1", "T.drag0"}));
  Trigger(0, 0);
  Trigger(1, 0);
  Park(1);
  // Only the left hand reports an up. The right hand got its own when it lost the tracker, so
  // releasing its trigger now has nothing to end.
  EXPECT_EQ(Frame(), (Events{"T.up0"}));
  Hand(1, FAR_A);
  EXPECT_EQ(Frame(), Events{});
  // Both triggers go down in the same frame, so both hands count as clicking and the right one
  // takes over. The left hand gets a leave but no up, since its press never reached T.
  Trigger(0, 0.7f);
  Trigger(1, 0.7f);
  EXPECT_EQ(Frame(), (Events{"T.leave0", "T.enter1", "T.down1", "T.drag1"}));
}

TEST_F(DispatchTest, ConcurrentTrackerServesBothHands) {
  Target* t = MakeTarget("T", A_POS, TRIGGER | MOVES);
  Controller::HoverTracker(t)->SetConcurrent(true);
  Hand(0, NEAR_A);
  Hand(1, FAR_A);
  EXPECT_EQ(Frame(), (Events{"T.enter0", "T.enter1", "T.move0", "T.move1"}));
  Trigger(0, 0.7f);
  Trigger(1, 0.7f);
  EXPECT_EQ(Frame(), (Events{"T.down0", "T.down1", "T.drag0", "T.drag1"}));
  // Two controllers can have an action on one tracker at the same time; the state is kept per
  // controller, so neither press replaces the other.
  EXPECT_TRUE(ctrls_[0]->ActiveWith(Controller::HoverTracker(t).get()));
  EXPECT_TRUE(ctrls_[1]->ActiveWith(Controller::HoverTracker(t).get()));
}

// --- global trackers ---

TEST_F(DispatchTest, GlobalTrackerTakesUnhandledTriggerUnlessOtherHandUsesIt) {
  // A is hovered but has no trigger handler, which is what lets the press pass on to the global
  // tracker.
  MakeTarget("A", A_POS, 0);
  MakeGlobal("G", TRIGGER);
  Hand(1, A_POS);
  Frame();
  Trigger(1, 0.7f);
  EXPECT_EQ(Frame(), (Events{"G.down1", "G.drag1"}));
  // The left hand, hovering nothing, finds G in use by the right hand: nobody gets its press.
  Trigger(0, 0.7f);
  EXPECT_EQ(Frame(), (Events{"G.drag1"}));
  Trigger(0, 0);
  Trigger(1, 0);
  // Both triggers are released together, but just the right hand gets an up: the left hand's press
  // was dropped, so there is no down to match.
  EXPECT_EQ(Frame(), (Events{"G.up1"}));
}

TEST_F(DispatchTest, ConcurrentGlobalTrackerTakesBothHands) {
  Target* g = MakeGlobal("G", TRIGGER);
  Controller::GlobalTracker(g)->SetConcurrent(true);
  Trigger(1, 0.7f);
  EXPECT_EQ(Frame(), (Events{"G.down1", "G.drag1"}));
  Trigger(0, 0.7f);
  // The left hand's down and first drag come before the right hand's running drag, because hands
  // are served by index and not by who pressed first.
  EXPECT_EQ(Frame(), (Events{"G.down0", "G.drag0", "G.drag1"}));
}

TEST_F(DispatchTest, GlobalTrackerChoiceSkipsInactiveAndUsesPriority) {
  Target* high = MakeGlobal("H", TRIGGER, 2);
  MakeGlobal("M", TRIGGER, 1);
  MakeGlobal("L", TRIGGER, 0);
  Target* unavailable = MakeGlobal("N", TRIGGER);
  // A computed priority of NEG_INFINITY must not win against M or L, although N handles the
  // trigger and is enabled.
  Controller::GlobalTracker(unavailable)->SetComputePriority([](Controller*) {
    return VelourUI::NEG_INFINITY;
  });
  // H has the best priority, 2, but a disabled component is passed over. That leaves M with 1
  // ahead of L with 0.
  high->SetEnabled(false);
  Trigger(1, 0.7f);
  EXPECT_EQ(Frame(), (Events{"M.down1", "M.drag1"}));
}

TEST_F(DispatchTest, TrackerRegisteredByAPriorityFunctionWaitsForTheNextPress) {
  Target* g = MakeGlobal("G", TRIGGER, 1);
  MakeGlobal("H", TRIGGER, 2);
  Target* late = nullptr;
  // This runs in the middle of the search for a tracker to take the press, and on its first call
  // it registers N with priority 10. The search must finish with the trackers it began with: G at
  // 1 loses to H at 2, and N has no part in it.
  Controller::GlobalTracker(g)->SetComputePriority([&](Controller*) {
    if (!late) {
      // The registration purges the registries, which rebuilds them under the search.
      Controller::auto_free_trackers = 1;
      late = MakeGlobal("N", TRIGGER, 10);
    }
    return 1.0f;
  });
  Trigger(1, 0.7f);
  EXPECT_EQ(Frame(), (Events{"H.down1", "H.drag1"}));
  ASSERT_NE(late, nullptr);
  // The press belongs to H until it is released; only a new press starts a new search, and there N
  // wins with 10.
  Trigger(1, 0);
  EXPECT_EQ(Frame(), (Events{"H.up1"}));
  Trigger(1, 0.7f);
  EXPECT_EQ(Frame(), (Events{"N.down1", "N.drag1"}));
}

TEST_F(DispatchTest, HoveredTrackerWithTriggerBeatsGlobal) {
  MakeTarget("A", A_POS, TRIGGER);
  MakeGlobal("G", TRIGGER | MENU);
  Hand(1, A_POS);
  Frame();
  Trigger(1, 0.7f);
  EXPECT_EQ(Frame(), (Events{"A.down1", "A.drag1"}));
  // The menu button goes to the global tracker: the hovered one has no menu handler.
  Menu(1, true);
  // Each button looks for its own tracker. The menu press goes to G as a single event while the
  // trigger drag on A continues undisturbed.
  EXPECT_EQ(Frame(), (Events{"G.menu1", "A.drag1"}));
}

// --- touch surface ---

TEST_F(DispatchTest, TouchPressAction) {
  MakeTarget("A", A_POS, PRESS | MOVES);
  Hand(1, A_POS);
  Frame();
  // The touch surface is touched and pressed by the same input here, so Touch() is enough to start
  // a press action.
  Touch(1, true);
  EXPECT_EQ(Frame(), (Events{"A.pressdown1", "A.pressdrag1"}));
  EXPECT_EQ(Frame(), (Events{"A.pressdrag1"}));
  Touch(1, false);
  // Move-overs are held back during the press and come back in the very frame that ends it.
  EXPECT_EQ(Frame(), (Events{"A.pressup1", "A.move1"}));
}

TEST_F(DispatchTest, TouchDragOnlyStartsAtOnce) {
  MakeTarget("A", A_POS, TOUCH);
  Hand(1, A_POS);
  Frame();
  // With no scroll handler there is nothing to decide between, so the touch begins in its first
  // frame instead of waiting for the delay.
  Touch(1, true);
  EXPECT_EQ(Frame(), (Events{"A.touchdown1", "A.touchdrag1"}));
  EXPECT_EQ(Frame(), (Events{"A.touchdrag1"}));
  Touch(1, false);
  EXPECT_EQ(Frame(), (Events{"A.touchup1"}));
}

TEST_F(DispatchTest, TouchDragAndScrollWaitsForTheDelay) {
  MakeTarget("A", A_POS, TOUCH | SCROLL | MOVES);
  Hand(1, A_POS);
  Frame();
  Touch(1, true);
  // Deciding: move-overs keep coming while nothing has started.
  EXPECT_EQ(Frame(), (Events{"A.move1"}));
  // The frame checked above is the first one counted. The loop goes on until a frame brings
  // something other than a move-over, and the cap of 100 stops it if the touch never starts. log_
  // then holds the frame that ended the loop.
  int frames = 1;
  while (Frame() == Events{"A.move1"} && frames < 100) ++frames;
  EXPECT_EQ(log_, (Events{"A.touchdown1", "A.touchdrag1"}));
  // 0.25 s at 60 frames per second.
  EXPECT_GE(frames, 14);
  // 0.25 s times 60 is 15 frames; one frame either way allows for rounding when the times are
  // added up.
  EXPECT_LE(frames, 16);
}

TEST_F(DispatchTest, TouchDragAndScrollScrollsWhenTheTouchMovesFirst) {
  MakeTarget("A", A_POS, TOUCH | SCROLL | MOVES);
  Hand(1, A_POS);
  Frame();
  Touch(1, true, {0, 0});
  EXPECT_EQ(Frame(), (Events{"A.move1"}));
  Touch(1, true, {0.3f, 0});
  EXPECT_EQ(Frame(), (Events{"A.scroll1"}));
  // scrollWheelVisible is a set of bits, so the scrolling state is tested with a mask and the
  // other bits are left out of the check.
  EXPECT_NE(ctrls_[1]->scrollWheelVisible & Controller::SWV_SCROLLING, 0);
  // Past the delay it keeps scrolling: no touch-and-drag.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(Frame(), (Events{"A.scroll1"}));
  Touch(1, false);
  // A scroll has no closing event. Its end shows in the return of the move-over and in the cleared
  // bit.
  EXPECT_EQ(Frame(), (Events{"A.move1"}));
  EXPECT_EQ(ctrls_[1]->scrollWheelVisible & Controller::SWV_SCROLLING, 0);
}

TEST_F(DispatchTest, TouchDragStartsOnMotionAtTheStartPosition) {
  // The larger size, 0.4, keeps the hand inside the target after it moves by 0.1, so the motion
  // starts the touch without ending the hover.
  Target* a = MakeTarget("A", A_POS, TOUCH | SCROLL, 0.4f);
  Vector3 seen{0, 0, 0};
  // Records where the controller claims to be while the down event is being delivered, which can
  // differ from its position after the frame.
  Controller::HoverTracker(a)->onTouchDown().Add([&seen](Controller* c) { seen = c->position(); });
  Hand(1, A_POS);
  Frame();
  const Vector3 start = ctrls_[1]->position();
  Touch(1, true);
  EXPECT_EQ(Frame(), Events{});
  Hand(1, A_POS + Vector3(0, 0.1f, 0));
  EXPECT_EQ(Frame(), (Events{"A.touchdown1", "A.touchdrag1"}));
  EXPECT_NEAR(glm::length(seen - start), 0, 1e-5);
  // The hand really did move by 0.1. The start position was put back for the down event and the
  // current one restored by the end of the frame.
  EXPECT_GT(glm::length(ctrls_[1]->position() - start), 0.09f);
}

TEST_F(DispatchTest, ShortTapIsReportedAsWholeTouch) {
  MakeTarget("A", A_POS, TOUCH | SCROLL);
  Hand(1, A_POS);
  Frame();
  Touch(1, true);
  EXPECT_EQ(Frame(), Events{});
  Touch(1, false);
  // The touch ended before it was decided whether to drag or to scroll. Its down, one drag and its
  // up are delivered together, so handlers still see a complete sequence.
  EXPECT_EQ(Frame(), (Events{"A.touchdown1", "A.touchdrag1", "A.touchup1"}));
}

TEST_F(DispatchTest, ScrollStartsPastThresholdAndTicks) {
  Target* a = MakeTarget("A", A_POS, SCROLL);
  std::vector<Vector2> deltas;
  Controller::HoverTracker(a)->onTouchScroll().Add(
      [&deltas](Controller*, Vector2 d) { deltas.push_back(d); });
  Hand(1, A_POS);
  Frame();
  // Counts the haptic pulses sent to the right hand, which is the one that scrolls here.
  auto pulses = [this] {
    int n = 0;
    for (auto& p : rt_->pulses()) n += p.hand == 1;
    return n;
  };
  // Earlier steps such as the hover may have pulsed too; clearing the list leaves the scroll ticks
  // alone to be counted.
  rt_->ClearPulses();
  Touch(1, true, {0, 0});
  EXPECT_EQ(Frame(), Events{});
  Touch(1, true, {0, 0.2f});
  EXPECT_EQ(Frame(), Events{});
  EXPECT_EQ(ctrls_[1]->scrollWheelVisible & Controller::SWV_SCROLLING, 0);
  // A distance of 0.2 from the first touch was still taken for rest; 0.35 is past the threshold
  // and starts the scroll.
  Touch(1, true, {0, 0.35f});
  EXPECT_EQ(Frame(), (Events{"A.scroll1"}));
  EXPECT_NE(ctrls_[1]->scrollWheelVisible & Controller::SWV_SCROLLING, 0);
  ASSERT_EQ(deltas.size(), 1u);
  // The first delta covers the whole way from the touch point, 0.35, and not just the 0.15 since
  // the previous frame, so the motion spent reaching the threshold is not lost.
  EXPECT_NEAR(deltas[0].y, 0.35f, 1e-5);
  EXPECT_EQ(pulses(), 1);
  // The budget restarts at 0.1: 0.05 more gives no tick, 0.06 after it gives one.
  Touch(1, true, {0, 0.40f});
  Frame();
  EXPECT_EQ(pulses(), 1);
  // Going from 0.35 to 0.40 used half of the 0.1 budget. The next 0.06 is more than the 0.05 left,
  // so the second tick comes.
  Touch(1, true, {0, 0.46f});
  Frame();
  EXPECT_EQ(pulses(), 2);
  Touch(1, false);
  EXPECT_EQ(Frame(), Events{});
  EXPECT_EQ(ctrls_[1]->scrollWheelVisible & Controller::SWV_SCROLLING, 0);
}

TEST_F(DispatchTest, SilentScrollGivesNoTicks) {
  Target* a = MakeTarget("A", A_POS, SCROLL);
  Controller::HoverTracker(a)->SetHapticScrollEnabled(false);
  Hand(1, A_POS);
  Frame();
  rt_->ClearPulses();
  Touch(1, true, {0, 0});
  Frame();
  // A travel of 0.5 is more than the 0.35 that gives a tick in the test above, so the silence here
  // comes from the setting.
  Touch(1, true, {0, 0.5f});
  EXPECT_EQ(Frame(), (Events{"A.scroll1"}));
  EXPECT_TRUE(rt_->pulses().empty());
}

TEST_F(DispatchTest, PressingEndsTouchDragAndStartsPress) {
  MakeTarget("A", A_POS, TOUCH | PRESS);
  Hand(1, A_POS);
  Frame();
  // Touch and press come together on these controllers: the press wins over touch-and-drag.
  Touch(1, true);
  // There is no touch event at all, not even a down closed by an up, although a tracker with only
  // touch handlers would start in this frame.
  EXPECT_EQ(Frame(), (Events{"A.pressdown1", "A.pressdrag1"}));
  Touch(1, false);
  EXPECT_EQ(Frame(), (Events{"A.pressup1"}));
}

// --- controllers update ---

TEST_F(DispatchTest, TrackerNoLongerOverlappedGetsOneEmptyUpdate) {
  MakeTarget("A", A_POS, UPDATES);
  Hand(1, A_POS);
  EXPECT_EQ(Frame(), (Events{"A.enter1", "A.update[1]"}));
  // The left hand overlaps too but loses the tracker to the closer right hand.
  Hand(0, FAR_A);
  // The left hand gets no enter, because the right hand holds the hover, but the update lists the
  // hands that overlap and not just the one that hovers.
  EXPECT_EQ(Frame(), (Events{"A.update[01]"}));
  Park(0);
  Park(1);
  // The empty list is how a tracker learns that the last hand is gone. It comes once, and the
  // frame after it is silent.
  EXPECT_EQ(Frame(), (Events{"A.leave1", "A.update[]"}));
  EXPECT_EQ(Frame(), Events{});
}

TEST_F(DispatchTest, UpdatesGoByBestPriorityOverBothHandsWithTheHandsOverlapping) {
  const Vector3 left{0, 1, 0}, right{0.2f, 1, 0}, between{0.1f, 1, 0};
  // One target of the table: where it is, how large, and the priority it gives to each hand. The
  // best priorities over both hands are A 4, B 3, C 5, D 2 and E 2.
  struct Placed {
    const char* tag;
    Vector3 center;
    float size;
    float left_priority, right_priority;
  };
  // D and E tie: D comes first, found by the right hand, whose trackers are listed first.
  const Placed placed[] = {
      {"A", between, 0.5f, 1, 4},
      {"B", left, 0.1f, 3, 3},
      {"C", between + Vector3(0, 0, 0.01f), 0.5f, 5, 0},
      {"D", right, 0.1f, 2, 2},
      {"E", left + Vector3(0, 0, 0.01f), 0.1f, 2, 2},
  };
  for (const Placed& p : placed) {
    Target* t = MakeTarget(p.tag, p.center, UPDATES, p.size);
    // The row is captured by value, since the tracker keeps the function after the loop has moved
    // on.
    Controller::HoverTracker(t)->SetComputePriority(
        [p](Controller* c) { return c->index() == 0 ? p.left_priority : p.right_priority; });
  }
  Hand(0, left);
  Hand(1, right);
  // The order follows the best priorities 5, 4, 3, 2, 2. A and C are 0.5 wide and centred between
  // the hands, so both hands overlap them; B and E reach the left hand alone, and D the right. The
  // left hand hovers C with its 5, the right hand A with its 4.
  EXPECT_EQ(Frame(), (Events{"C.enter0", "A.enter1", "C.update[01]", "A.update[01]", "B.update[0]",
                             "D.update[1]", "E.update[0]"}));
  Park(1);
  // With the right hand gone only the left priorities count: C 5, B 3, E 2, A 1. A therefore drops
  // from second place to fourth, and D, which nobody overlaps now, closes the list with its empty
  // update.
  EXPECT_EQ(Frame(),
            (Events{"A.leave1", "C.update[0]", "B.update[0]", "E.update[0]", "A.update[0]", "D.update[]"}));
}

TEST_F(DispatchTest, AfterControllersUpdateRunsOnce) {
  int calls = 0;
  size_t tracked = 0;
  // The hook is used up by the first frame that runs it, so the second Frame() below leaves the
  // count at 1.
  Controller::after_controllers_update = [&](const std::vector<Controller*>& cs) {
    ++calls;
    tracked = cs.size();
  };
  Frame();
  Frame();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(tracked, 2u);
  // Making the controllers again (after a scene change) keeps a pending one-shot.
  Controller::after_controllers_update = [&](const std::vector<Controller*>&) { ++calls; };
  // Called before the hook has had a frame to run in; the Frame() after it must still find the
  // hook and raise the count to 2.
  Controller::_InitControllers(VelourUI::Velour::GetVelourVRManagerShared());
  Frame();
  EXPECT_EQ(calls, 2);
}

// --- failures and forced endings ---

TEST_F(DispatchTest, ThrowingHandlerDoesNotStopOtherTrackers) {
  Target* a = MakeTarget("A", A_POS, MOVES);
  MakeTarget("B", B_POS, MOVES);
  auto ta = Controller::HoverTracker(a);
  // Handlers after the failing one in the same list are skipped; other deliveries go on.
  ta->onEnter().Add([](Controller*) { throw std::runtime_error("boom in enter"); });
  ta->onEnter().Add([this](Controller*) { log_.push_back("A.after-throw"); });
  Hand(0, A_POS);
  Hand(1, B_POS);
  EXPECT_EQ(Frame(), (Events{"A.enter0", "B.enter1", "A.move0", "B.move1"}));
  // The exception does not reach the caller of Frame(); its text ends up in the log.
  EXPECT_TRUE(LoggedContaining("boom in enter"));
}

TEST_F(DispatchTest, ForceLeaveGivesEnterAgainNextFrame) {
  Target* a = MakeTarget("A", A_POS, TRIGGER | MOVES);
  Hand(1, A_POS);
  Frame();
  Trigger(1, 0.7f);
  Frame();
  log_.clear();
  // A tracker that is not this controller's leaves it alone.
  Target* other = MakeTarget("O", B_POS, 0);
  // This overload belongs to one controller and acts only if the given tracker is its own, unlike
  // the static one below, which takes no argument and ends everything on the controllers.
  ctrls_[1]->ForceLeave(Controller::HoverTracker(other).get());
  EXPECT_EQ(log_, Events{});
  Controller::ForceLeave();
  // The events go out inside the call, without waiting for a frame, and the action is ended before
  // the hover.
  EXPECT_EQ(log_, (Events{"A.up1", "A.leave1"}));
  EXPECT_EQ(ctrls_[1]->CurrentHoverTracker(), nullptr);
  // The trigger is still held but was not pressed again: enter and move-over, no new press.
  EXPECT_EQ(Frame(), (Events{"A.enter1", "A.move1"}));
  EXPECT_EQ(ctrls_[1]->CurrentHoverTracker(), a);
}

// Touch serves both the touch and the press case, because one input sets off either of them and
// the handlers on the target decide which.
enum class Button { Trigger, Grip, Touch };

// One kind of action: the handler flag, how to reach its up list, the input that drives it, and
// the events expected on press and on release. The events are written without a tag, which is put
// in front later.
struct ReentrantEndCase {
  const char* name;
  uint32_t what;
  std::function<VelourUI::ControllerEventList&(VelourUI::IControllerTracker&)> up;
  Button button;
  Events start, end;
};

// The up handler calls back into the code that is just ending its action. The action must already
// count as finished by then, or ForceLeave would send a second up and run the same handler again.
TEST_F(DispatchTest, ForceLeaveInsideAnUpHandlerEndsOnce) {
  using List = VelourUI::ControllerEventList;
  using T = VelourUI::IControllerTracker;
  const std::vector<ReentrantEndCase> cases = {
      {"trigger",
       TRIGGER,
       [](T& t) -> List& { return t.onTriggerUp(); },
       Button::Trigger,
       {"down1", "drag1"},
       {"up1", "leave1", "enter1"}},
      {"grip",
       GRIP,
       [](T& t) -> List& { return t.onGripUp(); },
       Button::Grip,
       {"gripdown1", "gripdrag1"},
       {"gripup1", "leave1", "enter1"}},
      {"touch",
       TOUCH,
       [](T& t) -> List& { return t.onTouchUp(); },
       Button::Touch,
       {"touchdown1", "touchdrag1"},
       {"touchup1", "leave1", "enter1"}},
      {"press",
       PRESS,
       [](T& t) -> List& { return t.onTouchPressUp(); },
       Button::Touch,
       {"pressdown1", "pressdrag1"},
       {"pressup1", "leave1", "enter1"}},
  };
  // The pressed values lie above the thresholds, 0.7 over 0.6 for the trigger and 0.9 over 0.8 for
  // the grip; zero releases.
  auto press = [this](Button b, bool on) {
    if (b == Button::Trigger) Trigger(1, on ? 0.7f : 0);
    if (b == Button::Grip) Grip(1, on ? 0.9f : 0);
    if (b == Button::Touch) Touch(1, on);
  };
  for (const ReentrantEndCase& c : cases) {
    SCOPED_TRACE(c.name);
    Target* a = MakeTarget(c.name, A_POS, c.what);
    // Dropping everything from an up handler ends the other actions and the hover, not this one again.
    c.up(*Controller::HoverTracker(a)).Add([](Controller*) { Controller::ForceLeave(); });
    auto tagged = [&c](const Events& evs) {
      Events out;
      for (auto& e : evs) out.push_back(std::string(c.name) + "." + e);
      return out;
    };
    Hand(1, A_POS);
    EXPECT_EQ(Frame(), tagged({"enter1"}));
    press(c.button, true);
    EXPECT_EQ(Frame(), tagged(c.start));
    press(c.button, false);
    // One up, then the leave made by ForceLeave. Releases are handled before the hover search, and
    // the hand is still on the target, so the enter follows in the same frame.
    EXPECT_EQ(Frame(), tagged(c.end));
    Park(1);
    Frame();
    a->node()->SetActive(false);
  }
}

TEST_F(DispatchTest, DestroyedComponentGetsNoEventsAndIsDropped) {
  Target* a = MakeTarget("A", A_POS, TRIGGER | MOVES);
  MakeTarget("B", B_POS, MOVES);
  Hand(1, A_POS);
  Frame();
  Trigger(1, 0.7f);
  Frame();
  // The node goes away in the middle of a drag. The tracker is dropped without an up or a leave,
  // since there is no component left to receive them.
  engine::Destroy(a->node());
  EXPECT_EQ(Frame(), Events{});
  Hand(1, B_POS);
  // This release has no action to end, so B is entered without a stray up before it.
  Trigger(1, 0);
  EXPECT_EQ(Frame(), (Events{"B.enter1", "B.move1"}));
  EXPECT_EQ(ctrls_[1]->GetActiveTriggerMonoBehaviour(), nullptr);
}

TEST_F(DispatchTest, LeaveRemovesThePointer) {
  Target* a = MakeTarget("A", A_POS, 0);
  auto* tpl = engine::NewAsset<engine::Template>(engine::Node::CreateDetached("TestPointer"));
  // A Ref turns empty when its node is destroyed, so the check after the leave can see that the
  // pointer is gone; a raw pointer would just dangle.
  engine::Ref<engine::Node> pointer;
  Controller::HoverTracker(a)->onEnter().Add([&](Controller* c) { pointer = c->SetPointer(tpl); });
  Hand(1, A_POS);
  Frame();
  ASSERT_TRUE(pointer);
  EXPECT_EQ(pointer->parent(), ctrls_[1]->hotspot());
  Park(1);
  Frame();
  EXPECT_FALSE(pointer);
  EXPECT_EQ(ctrls_[1]->pointerTransform(), nullptr);
}

TEST_F(DispatchTest, MissingPointerNameIsRemembered) {
  // An unknown name gives null instead of an exception, the second time as well as the first, and
  // so does an empty name.
  EXPECT_EQ(ctrls_[1]->SetPointer(std::string_view("NoSuchPointer")), nullptr);
  EXPECT_EQ(ctrls_[1]->SetPointer(std::string_view("NoSuchPointer")), nullptr);
  EXPECT_EQ(ctrls_[1]->SetPointer(std::string_view()), nullptr);
}

}  // namespace
}  // namespace fabtest
