// Controller trackers: handler lists, event-set bits, registries and their purge, priorities, delivery with
// error catching and distances to collider cores.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <stdexcept>

#include "vrui/hands_fixture.h"

namespace fabtest {
namespace {

using engine::Vector3;
using VelourUI::Controller;
using VelourUI::ControllerEventList;
using VelourUI::ControllerTracker;
namespace ControllerTrackers = VelourUI::ControllerTrackers;
using VelourUI::EEventSet;

// Exercises controller trackers from their handler lists up to the distances behind their
// priorities. Controller keeps one hover and one global tracker per component, and each tracker
// owns event lists whose contents decide its event_sets bits. PickIfBetter compares priorities,
// which by default come from the distance between the controller and the cores of the component's
// colliders. The registries and their purge countdown are static, so a test that counts entries
// has to reset them first. The last group of tests measures the collider cores directly, without a
// controller.
class TrackerTest : public HandsTest {
 protected:
  engine::Component* NewComponent(const std::string& name = "C") {
    return engine::Node::Create(name)->AddComponent<Target>();
  }
  // Passing true asks for the hover kind. The result is dereferenced at once, so this is only for
  // live components: for a null or destroyed one the lookup gives null.
  ControllerTracker& Hover(engine::Component* c) { return *Controller::GetOrBuildTracker(c, true); }
};

struct Recorder {
  std::vector<int> calls;
  void One(Controller*) { calls.push_back(1); }
  void Two(Controller*) { calls.push_back(2); }
};

TEST_F(TrackerTest, HandlerListRemovesLastEqualEntry) {
  ControllerEventList list;
  Recorder r;
  list.Add(&r, &Recorder::One);
  list.Add(&r, &Recorder::Two);
  list.Add(&r, &Recorder::One);
  // The list is One, Two, One. Removing the last match leaves One, Two and thus calls 1, 2;
  // removing the first would have given 2, 1.
  EXPECT_TRUE(list.Remove(&r, &Recorder::One));
  list.Invoke(nullptr);
  EXPECT_EQ(r.calls, (std::vector<int>{1, 2}));
  Recorder other;
  // An entry matches only if both object and method are equal, so the same method on another
  // Recorder removes nothing.
  EXPECT_FALSE(list.Remove(&other, &Recorder::One));
  EXPECT_TRUE(list.Remove(&r, &Recorder::One));
  EXPECT_FALSE(list.Remove(&r, &Recorder::One));
  EXPECT_EQ(list.size(), 1u);
}

TEST_F(TrackerTest, HandlerListSnapshotAndIds) {
  ControllerEventList list;
  std::vector<std::string> calls;
  // Zero stands for "not added yet", which relies on Add() returning non-zero ids. It keeps the
  // first handler from adding another late one on each call.
  int late_id = 0;
  const int first = list.Add([&](Controller*) {
    calls.push_back("first");
    // Added while being called: runs from the next invocation on.
    if (!late_id) late_id = list.Add([&](Controller*) { calls.push_back("late"); });
  });
  list.Add([&](Controller*) { calls.push_back("second"); });
  list.Invoke(nullptr);
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "second"}));
  EXPECT_TRUE(list.Remove(first));
  EXPECT_FALSE(list.Remove(first));
  calls.clear();
  list.Invoke(nullptr);
  EXPECT_EQ(calls, (std::vector<std::string>{"second", "late"}));
}

TEST_F(TrackerTest, HandlerListSnapshotOfAnyLength) {
  // n handlers after one that, on its first call, takes out the last and adds another: that invocation
  // still calls the old list. Whole lists of 2, 8, 9 and 31 entries.
  for (int n : {1, 7, 8, 30}) {
    SCOPED_TRACE(n);
    ControllerEventList list;
    std::vector<int> calls;
    std::vector<int> ids;
    bool changed = false;
    list.Add([&](Controller*) {
      if (changed) return;
      changed = true;
      // ids is captured by reference and filled after this handler is added, but before the first
      // Invoke, so back() is the last of the n handlers.
      list.Remove(ids.back());
      list.Add([&calls](Controller*) { calls.push_back(-1); });
    });
    for (int i = 0; i < n; ++i) ids.push_back(list.Add([&calls, i](Controller*) { calls.push_back(i); }));
    std::vector<int> expected;
    for (int i = 0; i < n; ++i) expected.push_back(i);
    list.Invoke(nullptr);
    // The removed handler still runs and the new one does not, because the call works on the list
    // as it was when Invoke began.
    EXPECT_EQ(calls, expected);
    calls.clear();
    // From the second call on, both changes show. For n = 1 only the added handler remains, so the
    // expectation is just -1.
    expected.pop_back();
    expected.push_back(-1);
    list.Invoke(nullptr);
    EXPECT_EQ(calls, expected);
  }
}

// A group of events that share one bit in event_sets. The events are given as accessors because
// each case runs on a tracker of its own.
struct FamilyCase {
  const char* name;
  uint32_t bit;
  std::vector<std::function<ControllerEventList&(ControllerTracker&)>> events;
};

TEST_F(TrackerTest, EventSetBitsFollowHandlers) {
  const std::vector<FamilyCase> cases = {
      {"trigger",
       EEventSet::Trigger,
       {[](ControllerTracker& t) -> ControllerEventList& { return t.onTriggerDown(); },
        [](ControllerTracker& t) -> ControllerEventList& { return t.onTriggerDrag(); },
        [](ControllerTracker& t) -> ControllerEventList& { return t.onTriggerUp(); }}},
      {"grip",
       EEventSet::Grip,
       {[](ControllerTracker& t) -> ControllerEventList& { return t.onGripDown(); },
        [](ControllerTracker& t) -> ControllerEventList& { return t.onGripDrag(); },
        [](ControllerTracker& t) -> ControllerEventList& { return t.onGripUp(); }}},
      {"menu", EEventSet::Menu, {[](ControllerTracker& t) -> ControllerEventList& {
         return t.onMenuClick();
       }}},
      {"press",
       EEventSet::TouchpadAction1,
       {[](ControllerTracker& t) -> ControllerEventList& { return t.onTouchPressDown(); },
        [](ControllerTracker& t) -> ControllerEventList& { return t.onTouchPressDrag(); },
        [](ControllerTracker& t) -> ControllerEventList& { return t.onTouchPressUp(); }}},
      {"touch",
       EEventSet::TouchpadAction3,
       {[](ControllerTracker& t) -> ControllerEventList& { return t.onTouchDown(); },
        [](ControllerTracker& t) -> ControllerEventList& { return t.onTouchDrag(); },
        [](ControllerTracker& t) -> ControllerEventList& { return t.onTouchUp(); }}},
  };
  for (const FamilyCase& fc : cases) {
    SCOPED_TRACE(fc.name);
    ControllerTracker& t = Hover(NewComponent());
    EXPECT_EQ(t.event_sets, uint32_t(EEventSet::Hover));
    std::vector<int> ids;
    for (auto& ev : fc.events) {
      ids.push_back(ev(t).Add([](Controller*) {}));
      // The first handler in any list of the family sets the shared bit, and handlers in the other
      // lists leave it unchanged.
      EXPECT_EQ(t.event_sets, EEventSet::Hover | fc.bit);
    }
    // Removing all but the last keeps the bit; removing the last clears it.
    for (size_t i = 0; i + 1 < ids.size(); ++i) {
      fc.events[i](t).Remove(ids[i]);
      EXPECT_EQ(t.event_sets, EEventSet::Hover | fc.bit);
    }
    // The bit may go only when all lists of the family are empty. If it cleared with the first
    // removal, the tracker would stop announcing events it still has handlers for.
    fc.events.back()(t).Remove(ids.back());
    EXPECT_EQ(t.event_sets, uint32_t(EEventSet::Hover));
  }
}

TEST_F(TrackerTest, ScrollAndNonFamilyEvents) {
  ControllerTracker& t = Hover(NewComponent());
  const int id = t.onTouchScroll().Add([](Controller*, engine::Vector2) {});
  EXPECT_EQ(t.event_sets, EEventSet::Hover | EEventSet::TouchpadAction2);
  t.onTouchScroll().Remove(id);
  // Enter, move, leave and the controllers update belong to no family, so their handlers add no
  // bits. Only Hover is left once the scroll handler is gone.
  t.onEnter().Add([](Controller*) {});
  t.onMoveOver().Add([](Controller*) {});
  t.onLeave().Add([](Controller*) {});
  t.onControllersUpdate().Add([](const std::vector<Controller*>&) {});
  EXPECT_EQ(t.event_sets, uint32_t(EEventSet::Hover));

  t.SetConcurrent(true);
  t.SetHapticScrollEnabled(false);
  EXPECT_TRUE(t.isConcurrent());
  EXPECT_FALSE(t.isHapticScrollEnabled());
  // The haptic flag is stored inverted: TouchScrollSilent is set when haptic scrolling is off.
  // That way a new tracker has it enabled with no extra bit.
  EXPECT_EQ(t.event_sets, EEventSet::Hover | EEventSet::IsConcurrent | EEventSet::TouchScrollSilent);
  t.SetConcurrent(false);
  t.SetHapticScrollEnabled(true);
  EXPECT_EQ(t.event_sets, uint32_t(EEventSet::Hover));
}

TEST_F(TrackerTest, RegistryGivesOneTrackerPerComponentAndKind) {
  engine::Component* c = NewComponent();
  auto h1 = Controller::HoverTracker(c);
  auto h2 = Controller::HoverTracker(c);
  auto g = Controller::GlobalTracker(c);
  EXPECT_EQ(h1, h2);
  // The two kinds have different pointer types, so the hover tracker is converted to the global
  // interface before comparing. The same component has two distinct trackers.
  EXPECT_NE(static_cast<VelourUI::IGlobalControllerTracker*>(h1.get()), g.get());
  EXPECT_TRUE(h1->isHover());
  EXPECT_FALSE(g->isHover());
  EXPECT_EQ(g->computePriority()(ctrls_[0]), 0.0f);
  auto& later = Hover(NewComponent());
  // Creation order rises with each new tracker, which gives equal priorities a fixed winner.
  EXPECT_GT(later.creation_order, static_cast<ControllerTracker*>(h1.get())->creation_order);
}

TEST_F(TrackerTest, AbsentOrDestroyedComponentIsAnError) {
  const std::string message =
      "Cannot call HoverTracker() or GlobalTracker() with a monobehaviour object that is null or was "
      "destroyed";
  EXPECT_EQ(Controller::HoverTracker(nullptr), nullptr);
  EXPECT_TRUE(LoggedContaining(message));
  engine::Component* c = NewComponent();
  engine::Destroy(c);
  // No frame has run since Destroy(), so a component that is merely marked for destruction is
  // already refused.
  EXPECT_EQ(Controller::GlobalTracker(c), nullptr);
}

TEST_F(TrackerTest, PurgeCountdownDropsDeadTrackers) {
  Controller::_ResetTrackers();
  EXPECT_EQ(Controller::auto_free_trackers, 16);
  std::vector<engine::Component*> comps;
  for (int i = 0; i < 10; ++i) {
    comps.push_back(NewComponent("C" + std::to_string(i)));
    Controller::HoverTracker(comps.back());
  }
  for (int i = 0; i < 4; ++i) engine::Destroy(comps[i]->node());
  Step();
  // Destroying a component does not touch the registry. Its tracker stays listed until a purge, so
  // the size is still 10 with four of them dead.
  EXPECT_EQ(Controller::hover_trackers.size(), 10u);
  // Every request counts down, including those that find an existing tracker. Ten hover requests
  // take the counter from 16 to 6 and these five take it to 1, although they create just one
  // global tracker.
  for (int i = 0; i < 5; ++i) Controller::GlobalTracker(comps[9]);
  EXPECT_EQ(Controller::auto_free_trackers, 1);
  EXPECT_EQ(Controller::hover_trackers.size(), 10u);
  // The 16th request purges: 6 live hover trackers and both global trackers remain.
  Controller::GlobalTracker(comps[8]);
  EXPECT_EQ(Controller::hover_trackers.size(), 6u);
  EXPECT_EQ(Controller::global_trackers.size(), 2u);
  // The next countdown grows with the number of survivors: (6 + 2) / 2 + 16 = 20 requests. More
  // live trackers thus mean fewer purges.
  EXPECT_EQ(Controller::auto_free_trackers, (6 + 2) / 2 + 16);
}

TEST_F(TrackerTest, PickIfBetterLaterTrackerWinsTies) {
  ControllerTracker& a = Hover(NewComponent());
  ControllerTracker& b = Hover(NewComponent());
  struct Case {
    float pa, pb;
    ControllerTracker* expected;
  };
  for (const Case& c : {Case{1, 1, &b}, Case{2, 1, &a}, Case{1, 2, &b}}) {
    // Both offering orders must give the same winner. In a tie that is b, which was created later,
    // even when a is offered last.
    for (bool a_first : {true, false}) {
      ControllerTracker* best = nullptr;
      float best_priority = VelourUI::NEG_INFINITY;
      if (a_first) {
        a.PickIfBetter(c.pa, best, best_priority);
        b.PickIfBetter(c.pb, best, best_priority);
      } else {
        b.PickIfBetter(c.pb, best, best_priority);
        a.PickIfBetter(c.pa, best, best_priority);
      }
      EXPECT_EQ(best, c.expected) << c.pa << " " << c.pb << " " << a_first;
      EXPECT_EQ(best_priority, std::max(c.pa, c.pb));
    }
  }
}

TEST_F(TrackerTest, DefaultPriorityWithoutCollidersIsTheMaximum) {
  ControllerTracker& t = Hover(NewComponent());
  // With no colliders the distance counts as zero, so the priority equals its maximum: 0 by
  // default, then the 0.25 set below.
  EXPECT_EQ(t.computePriority()(ctrls_[1]), 0.0f);
  t.SetPriorityFromDistance(0.25f);
  EXPECT_EQ(t.computePriority()(ctrls_[1]), 0.25f);
  t.SetPriority(-3);
  EXPECT_EQ(t.computePriority()(ctrls_[0]), -3.0f);
}

TEST_F(TrackerTest, PriorityFromDistanceTakesActiveCollidersNow) {
  engine::Node* n = engine::Node::Create("N");
  n->SetPosition(Vector3(0, 1, 0));
  n->AddComponent<engine::SphereCollider>()->SetRadius(0.05f);
  engine::Node* off = engine::Node::Create("Off", n);
  off->SetPosition(Vector3(0.2f, 1, 0));
  off->AddComponent<engine::SphereCollider>();
  // This collider sits exactly where the hand will be. If inactive colliders were counted, the
  // distance would be 0 and the priority 0 instead of -0.2.
  off->SetActive(false);
  Target* t = n->AddComponent<Target>();
  ControllerTracker& tr = Hover(t);
  // Added after the tracker was made: not seen.
  engine::Node* late = engine::Node::Create("Late", n);
  late->SetPosition(Vector3(0.2f, 1, 0));
  late->AddComponent<engine::SphereCollider>();
  Hand(1, Vector3(0.2f, 1, 0));
  Step();
  // The hand is 0.2 from the sphere's centre, and the radius of 0.05 is not subtracted because
  // distances run to the core.
  EXPECT_NEAR(tr.computePriority()(ctrls_[1]), -0.2f, 1e-4);
  // Setting the priority collects the colliders anew. "Late" is now included at distance 0, so the
  // result is the full maximum of 1.
  tr.SetPriorityFromDistance(1);
  EXPECT_NEAR(tr.computePriority()(ctrls_[1]), 1.0f, 1e-4);
}

TEST_F(TrackerTest, DeliverySkipsInactiveComponentsAndReportsErrors) {
  Target* c = static_cast<Target*>(NewComponent());
  ControllerTracker& t = Hover(c);
  std::vector<int> calls;
  t.onEnter().Add([&](Controller*) { calls.push_back(1); });
  t.onEnter().Add([](Controller*) { throw std::runtime_error("handler failed here"); });
  t.onEnter().Add([&](Controller*) { calls.push_back(3); });
  t._Call(t._i_onEnter, ctrls_[0]);
  // An exception ends this delivery: the third handler is skipped, and the error is logged without
  // reaching the caller.
  EXPECT_EQ(calls, (std::vector<int>{1}));
  EXPECT_TRUE(LoggedContaining("handler failed here"));
  calls.clear();
  c->SetEnabled(false);
  EXPECT_FALSE(t.isActiveAndEnabled());
  t._Call(t._i_onEnter, ctrls_[0]);
  EXPECT_TRUE(calls.empty());
  // Enabled again first, so that the final false can come only from the destruction.
  c->SetEnabled(true);
  engine::Destroy(c);
  EXPECT_FALSE(t.isActiveAndEnabled());
}

// --- distances to collider cores ---

class CoreDistanceTest : public TrackerTest {
 protected:
  engine::Node* At(const Vector3& p, const Vector3& euler = {0, 0, 0}, const Vector3& scale = {1, 1, 1}) {
    engine::Node* n = engine::Node::Create("Shape");
    n->SetPosition(p);
    n->SetRotation(engine::Euler(euler.x, euler.y, euler.z));
    n->SetLocalScale(scale);
    return n;
  }
  static float D(const Vector3& p, const engine::Collider* c) {
    return ControllerTrackers::DistanceToColliderCore(p, c);
  }
};

TEST_F(CoreDistanceTest, CubeCoreIsItsCentre) {
  engine::Node* n = At({1, 2, 3}, {10, 20, 30});
  auto* box = n->AddComponent<engine::BoxCollider>();
  box->SetSize(Vector3(0.4f));
  box->SetCenter(Vector3(0.1f, 0, 0));
  // The offset centre has to pass through the node's rotation. All sides are equal, so shrinking
  // by the smallest size leaves a single point.
  const Vector3 centre = n->TransformPoint(Vector3(0.1f, 0, 0));
  for (const Vector3& p : {Vector3(1, 2, 3), Vector3(1.5f, 2.1f, 2.7f), Vector3(-3, 0, 9)})
    EXPECT_NEAR(D(p, box), glm::length(p - centre), 1e-4) << p.x;
}

TEST_F(CoreDistanceTest, FlatBoxHasSquareCore) {
  auto* box = At({0, 0, 0})->AddComponent<engine::BoxCollider>();
  box->SetSize(Vector3(0.5f, 0.5f, 0.01f));
  struct Case {
    Vector3 p;
    float expected;
  };
  // The core is the square of 0.49 x 0.49 at z = 0.
  for (const Case& c : {Case{{0.1f, -0.2f, 0.3f}, 0.3f}, Case{{0.245f, 0.245f, 0}, 0},
                        Case{{0.345f, 0, 0}, 0.1f}, Case{{0.345f, 0.345f, 0}, std::sqrt(0.02f)}})
    EXPECT_NEAR(D(c.p, box), c.expected, 1e-4) << c.p.x << "," << c.p.y << "," << c.p.z;
}

TEST_F(CoreDistanceTest, ScaledBoxCoreFollowsTheNode) {
  // The core shrinks the box by its smallest local size: a 2 x 1 x 1 box has a segment core from x = -0.5
  // to 0.5 in its own coordinates, whatever the node's scale across it.
  auto* box = At({0, 0, 0}, {0, 0, 0}, {1, 3, 1})->AddComponent<engine::BoxCollider>();
  box->SetSize(Vector3(2, 1, 1));
  // The node's scale of 3 must not enter the shrinking. Taken from the scaled sizes 2 x 3 x 1, the
  // core would reach y = 1 and this distance would be 0.
  EXPECT_NEAR(D({0.4f, 1, 0}, box), 1.0f, 1e-4);
  EXPECT_NEAR(D({1.5f, 0, 0}, box), 1.0f, 1e-4);
}

TEST_F(CoreDistanceTest, SphereCoreIsItsCentre) {
  auto* s = At({0, 1, 0})->AddComponent<engine::SphereCollider>();
  s->SetCenter(Vector3(0, 0.5f, 0));
  EXPECT_NEAR(D({0, 1.5f, 2}, s), 2.0f, 1e-5);
}

TEST_F(CoreDistanceTest, ShortCapsuleIsASphere) {
  for (int dir : {0, 1, 2}) {
    auto* cap = At({0, 1, 0})->AddComponent<engine::CapsuleCollider>();
    cap->SetDirection(dir);
    cap->SetRadius(0.5f);
    // A height of twice the radius leaves nothing between the round ends, so the core is a point
    // and the direction makes no difference.
    cap->SetHeight(1.0f);
    for (const Vector3& p : {Vector3(0.7f, 1, 0), Vector3(0, 1.7f, 0), Vector3(0.3f, 0.2f, 0.4f)})
      EXPECT_NEAR(D(p, cap), glm::length(p - Vector3(0, 1, 0)), 1e-5) << dir;
  }
}

TEST_F(CoreDistanceTest, LongCapsuleCoreIsItsSegment) {
  // Height 3, radius 0.5 along y: the core runs from y = -1 to y = 1 around the centre.
  auto* cap = At({0, 0, 0})->AddComponent<engine::CapsuleCollider>();
  cap->SetDirection(1);
  cap->SetRadius(0.5f);
  cap->SetHeight(3);
  // Beside the segment only the sideways distance counts. Beyond its ends the distance runs to the
  // end point: 1.5 - 1 = 0.5 above and 3 - 1 = 2 below.
  EXPECT_NEAR(D({0.3f, 0.5f, 0}, cap), 0.3f, 1e-5);
  EXPECT_NEAR(D({0, 1.5f, 0}, cap), 0.5f, 1e-5);
  EXPECT_NEAR(D({0, -3, 0}, cap), 2.0f, 1e-5);
  // Along x on a node scaled 2 across: the radius grows with the larger cross axis, the core shrinks.
  auto* capx = At({0, 0, 0}, {0, 0, 0}, {1, 2, 1})->AddComponent<engine::CapsuleCollider>();
  capx->SetDirection(0);
  capx->SetRadius(0.5f);
  capx->SetHeight(3);
  // The radius becomes 0.5 * 2 = 1, so the core reaches only 1.5 - 1 = 0.5 along x and the
  // distance is 2 - 0.5 = 1.5. With the unscaled radius it would be 1.
  EXPECT_NEAR(D({2, 0, 0}, capx), 1.5f, 1e-5);
}

TEST_F(CoreDistanceTest, ListTakesTheNearestAndEmptyIsZero) {
  auto* a = At({0, 0, 0})->AddComponent<engine::SphereCollider>();
  auto* b = At({1, 0, 0})->AddComponent<engine::SphereCollider>();
  EXPECT_NEAR(ControllerTrackers::DistanceToColliderCore({0.8f, 0, 0}, std::vector<engine::Collider*>{a, b}),
              0.2f, 1e-5);
  // Zero for an empty list is what gives a tracker without colliders its maximum priority.
  EXPECT_EQ(ControllerTrackers::DistanceToColliderCore({5, 5, 5}, std::vector<engine::Collider*>{}), 0.0f);
}

}  // namespace
}  // namespace fabtest
