/*
 * Pins down when component callbacks run as nodes are created, activated, disabled, stepped and
 * destroyed, and also covers transforms, path lookup and component queries. Recorder components
 * append "label.callback" to one shared Journal, Step runs frames, and Take returns the entries
 * and empties the journal, so an assertion sees what happened since the last Take. Because whole
 * lists are compared, these tests fix the order of calls and the absence of others, not just their
 * presence.
 */
#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "test_components.h"

using engine::Node;
using fabtest::Journal;
using fabtest::Recorder;

namespace {

class LifecycleTest : public fabtest::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    Journal().clear();
    // Tests that expect exactly one FixedUpdate per Step rely on this value, so changing it can
    // alter their lists. PhysicsStepsFollowGameTime sets its own.
    engine::Time::fixedDeltaTime = 1.0f / 60.0f;
  }
  // Clearing drops the entries of every component, not just the new one, so Add belongs before the
  // actions a test wants to observe.
  Recorder* Add(Node* n, const std::string& label) {
    auto* r = n->AddComponent<Recorder>();
    r->label = label;
    Journal().clear();  // Awake/OnEnable ran before the label was set
    return r;
  }
  std::vector<std::string> Take() {
    auto j = Journal();
    Journal().clear();
    return j;
  }
};

using V = std::vector<std::string>;

// Awake and OnEnable run inside AddComponent, while Start waits for the next frame, where it comes
// before even FixedUpdate. The second frame shows that it runs once.
TEST_F(LifecycleTest, FirstFrameRunsStartBeforeFixedUpdateUpdateAndLateUpdate) {
  Node* n = Node::Create("a");
  n->AddComponent<Recorder>();
  EXPECT_EQ(Take(), (V{"r.Awake", "r.OnEnable"}));  // at once, on an active node
  Step();
  EXPECT_EQ(Take(), (V{"r.Start", "r.FixedUpdate", "r.Update", "r.LateUpdate"}));
  Step();
  EXPECT_EQ(Take(), (V{"r.FixedUpdate", "r.Update", "r.LateUpdate"}));
}

TEST_F(LifecycleTest, ComponentAddedDuringUpdateStartsNextFrame) {
  struct Spawner : engine::Component {
    bool done = false;
    void Update() override {
      if (done) return;
      done = true;
      auto* r = node()->AddComponent<Recorder>();
      // The label is set after AddComponent returns, so the wake entries still carry the default
      // "r" and later ones say "late".
      r->label = "late";
    }
  };
  Node* n = Node::Create("a");
  n->AddComponent<Spawner>();
  Step();
  EXPECT_EQ(Take(), (V{"r.Awake", "r.OnEnable"}));  // woke inside Update, no Update of its own yet
  Step();
  EXPECT_EQ(Take(), (V{"late.Start", "late.FixedUpdate", "late.Update", "late.LateUpdate"}));
}

TEST_F(LifecycleTest, DestroyTakesEffectAtEndOfFrame) {
  struct Killer : engine::Component {
    engine::Node* victim = nullptr;
    void Update() override {
      if (victim) engine::Destroy(victim);
      // The node is freed at the end of this frame, so the pointer must not be kept for the next
      // Update.
      victim = nullptr;
    }
  };
  Node* k = Node::Create("k");
  Node* v = Node::Create("v");
  Add(v, "v");
  Step();
  Take();
  k->AddComponent<Killer>()->victim = v;
  engine::Ref<Node> ref(v);
  Step();
  // Killer runs Update after v (created earlier); v is marked during the frame and freed at its end.
  EXPECT_EQ(Take(), (V{"v.FixedUpdate", "v.Update", "v.OnDisable", "v.OnDestroy"}));
  EXPECT_FALSE(ref);
}

TEST_F(LifecycleTest, MarkedObjectIsSkippedForTheRestOfTheFrameButStillReadable) {
  Node* n = Node::Create("n");
  auto* r = Add(n, "n");
  Step();
  Take();
  engine::Ref<Recorder> ref(r);
  engine::Destroy(n);
  EXPECT_TRUE(ref);  // still exists until the end of the frame
  EXPECT_TRUE(n->IsDestroyPending());
  EXPECT_TRUE(r->IsDestroyPending());
  // Queries already treat a marked component as gone, although the object behind the pointer can
  // still be read.
  EXPECT_EQ(n->GetComponent<Recorder>(), nullptr);
  // This frame makes no update calls on the marked node; it gets OnDisable and OnDestroy and is
  // then freed.
  Step();
  EXPECT_EQ(Take(), (V{"n.OnDisable", "n.OnDestroy"}));
  EXPECT_FALSE(ref);
}

TEST_F(LifecycleTest, DeactivatingParentDisablesSubtreeAndReactivatingEnablesWithoutSecondAwake) {
  Node* p = Node::Create("p");
  Node* c = Node::Create("c", p);
  Add(p, "p");
  Add(c, "c");
  Step();
  Take();
  p->SetActive(false);
  EXPECT_EQ(Take(), (V{"p.OnDisable", "c.OnDisable"}));
  EXPECT_FALSE(c->activeInHierarchy());
  // The child keeps its own flag while the parent switches it off, which is how it comes back when
  // the parent does.
  EXPECT_TRUE(c->activeSelf());
  Step();
  EXPECT_TRUE(Take().empty());
  p->SetActive(true);
  EXPECT_EQ(Take(), (V{"p.OnEnable", "c.OnEnable"}));
}

TEST_F(LifecycleTest, ComponentOnInactiveNodeWakesWhenNodeFirstActivates) {
  Node* n = Node::Create("n");
  // Deactivating the node first puts off Awake, so the label is set in time and the entries read
  // "x".
  n->SetActive(false);
  auto* r = n->AddComponent<Recorder>();
  r->label = "x";
  Step();
  EXPECT_TRUE(Take().empty());
  n->SetActive(true);
  EXPECT_EQ(Take(), (V{"x.Awake", "x.OnEnable"}));
  Step();
  EXPECT_EQ(Take().front(), "x.Start");
}

// Awake depends on the node being active, while OnEnable and Start also need the component to be
// enabled.
TEST_F(LifecycleTest, DisabledComponentAwakesButStartsOnlyWhenEnabled) {
  Node* n = Node::Create("n");
  n->SetActive(false);
  auto* r = n->AddComponent<Recorder>();
  r->label = "d";
  r->SetEnabled(false);
  n->SetActive(true);
  EXPECT_EQ(Take(), (V{"d.Awake"}));
  Step(2);
  EXPECT_TRUE(Take().empty());
  r->SetEnabled(true);
  EXPECT_EQ(Take(), (V{"d.OnEnable"}));
  Step();
  EXPECT_EQ(Take(), (V{"d.Start", "d.FixedUpdate", "d.Update", "d.LateUpdate"}));
}

TEST_F(LifecycleTest, ThrowingCallbackIsLoggedAndOthersStillRun) {
  struct Thrower : engine::Component {
    void Update() override { throw std::runtime_error("boom"); }
  };
  Node* n = Node::Create("n");
  // Thrower is added before the Recorder so that its Update comes first; the exception must not
  // stop the next component on the same node.
  n->AddComponent<Thrower>();
  Add(n, "after");
  Step();
  EXPECT_TRUE(LoggedContaining("boom"));
  auto j = Take();
  // The journal also holds the Recorder's other callbacks of this frame, so the entry is searched
  // for instead of comparing the list.
  EXPECT_NE(std::find(j.begin(), j.end(), "after.Update"), j.end());
}

TEST_F(LifecycleTest, PhysicsStepsFollowGameTime) {
  struct Counter : engine::Component {
    int fixed = 0;
    void FixedUpdate() override { ++fixed; }
  };
  // Time left over from a frame has to be carried into the next. Dropping the half step each time
  // would give 2 * 4 = 8 steps instead of 10.
  engine::Engine::SetFixedStep(0.05);  // 2.5 physics steps a frame at 0.02
  engine::Time::fixedDeltaTime = 0.02f;
  auto* c = Node::Create("n")->AddComponent<Counter>();
  Step(4);  // 0.2 s -> 10 steps (Start happens in frame 1 before its physics)
  EXPECT_EQ(c->fixed, 10);
  EXPECT_EQ(engine::Time::physicsStepCount, 10);
}

TEST_F(LifecycleTest, SetParentKeepsWorldPoseOrLocalPose) {
  Node* a = Node::Create("a");
  a->SetLocalPosition({10, 0, 0});
  a->SetLocalRotation(engine::Euler(0, 90, 0));
  a->SetLocalScale({2, 2, 2});
  Node* b = Node::Create("b");
  b->SetLocalPosition({1, 2, 3});

  // Keeping the world pose changes the local one: under a parent scaled by 2, the local scale has
  // to become 0.5 for lossyScale to stay 1.
  b->SetParent(a, true);
  EXPECT_NEAR(glm::distance(b->position(), engine::Vector3(1, 2, 3)), 0, 1e-5);
  EXPECT_NEAR(b->lossyScale().x, 1, 1e-5);

  Node* c = Node::Create("c");
  c->SetLocalPosition({1, 0, 0});
  c->SetParent(a, false);
  EXPECT_EQ(c->localPosition(), engine::Vector3(1, 0, 0));
  // +X of a child under a parent turned 90 degrees about Y points along -Z, scaled by 2.
  EXPECT_NEAR(glm::distance(c->position(), engine::Vector3(10, 0, -2)), 0, 1e-5);
}

TEST_F(LifecycleTest, CachedMatricesFollowParentChanges) {
  Node* a = Node::Create("a");
  Node* b = Node::Create("b", a);
  Node* c = Node::Create("c", b);
  c->SetLocalPosition({0, 0, 1});
  // This read fills the caches on purpose, so the changes below must invalidate c through one and
  // two levels of parents.
  EXPECT_EQ(c->position(), engine::Vector3(0, 0, 1));  // caches now clean
  a->SetLocalPosition({5, 0, 0});
  EXPECT_EQ(c->position(), engine::Vector3(5, 0, 1));
  b->SetLocalRotation(engine::Euler(0, 90, 0));
  // Turning 90 degrees about Y takes (0, 0, 1) to (1, 0, 0), and the parent at (5, 0, 0) adds the
  // rest. The line below checks that the inverse matrix was refreshed as well.
  EXPECT_NEAR(glm::distance(c->position(), engine::Vector3(6, 0, 0)), 0, 1e-5);
  EXPECT_NEAR(glm::distance(c->InverseTransformPoint({6, 0, 0}), engine::Vector3(0)), 0, 1e-5);
}

TEST_F(LifecycleTest, FindFollowsPathsAndSkipsEmptySegments) {
  Node* a = Node::Create("a");
  Node* b = Node::Create("b", a);
  Node* c = Node::Create("c", b);
  EXPECT_EQ(a->Find("b/c"), c);
  EXPECT_EQ(a->Find("b//c/"), c);
  EXPECT_EQ(a->Find(""), a);
  // A path starts at direct children and does not search deeper, so the grandchild c is not found
  // by name alone.
  EXPECT_EQ(a->Find("c"), nullptr);
  EXPECT_EQ(scene_->Find("a/b"), b);
}

TEST_F(LifecycleTest, ComponentQueriesRunInHierarchyOrder) {
  Node* a = Node::Create("a");
  Node* b = Node::Create("b", a);
  Node* c = Node::Create("c", a);
  Node* d = Node::Create("d", b);
  // Components are added in the order c, d, a, b, which differs from the tree's, so the results
  // show that queries walk depth first, a, b, d, c, whatever the order of creation.
  for (Node* n : {c, d, a, b}) n->AddComponent<Recorder>()->label = n->name;
  c->SetActive(false);
  auto names = [](std::vector<Recorder*> v) {
    std::string s;
    for (auto* r : v) s += r->label;
    return s;
  };
  EXPECT_EQ(names(a->GetComponentsInChildren<Recorder>(false)), "abd");
  EXPECT_EQ(names(a->GetComponentsInChildren<Recorder>(true)), "abdc");
  // The search begins at the node itself, so d finds its own Recorder before its parent's.
  EXPECT_EQ(d->GetComponentInParent<Recorder>()->label, "d");
  EXPECT_EQ(engine::FindObjectOfType<Recorder>()->label, "a");
}

TEST_F(LifecycleTest, DestroyingParentAfterChildFreesBothOnce) {
  Node* p = Node::Create("p");
  Node* c = Node::Create("c", p);
  Add(c, "c");
  Step();
  Take();
  // c is marked directly and again through p, and p is marked twice, yet OnDisable and OnDestroy
  // must each run once.
  engine::Destroy(c);
  engine::Destroy(p);
  engine::Destroy(p);
  Step();
  EXPECT_EQ(Take(), (V{"c.OnDisable", "c.OnDestroy"}));
  EXPECT_EQ(scene_->rootCount(), 0);
}

TEST_F(LifecycleTest, RefEmptiesWhenComponentAloneIsDestroyed) {
  Node* n = Node::Create("n");
  auto* r = Add(n, "r");
  engine::Ref<engine::Component> ref(r);
  engine::Destroy(r);
  EXPECT_TRUE(ref);
  Step();
  EXPECT_FALSE(ref);
  EXPECT_TRUE(n->components().empty());
  // Destroying a component leaves its node alive.
  EXPECT_FALSE(n->IsDestroyPending());
}

}  // namespace

namespace {

TEST_F(LifecycleTest, PauseAndQuitReachActiveComponentsOnly) {
  struct App : engine::Component {
    std::string* log = nullptr;
    void OnApplicationPause(bool p) override { *log += p ? name + ".pause " : name + ".resume "; }
    void OnApplicationQuit() override { *log += name + ".quit "; }
  };
  std::string log;
  auto* a = Node::Create("a")->AddComponent<App>();
  auto* b = Node::Create("b")->AddComponent<App>();
  // The callbacks write through log, which starts out null, so it must be set before any of the
  // calls below.
  a->log = b->log = &log;
  // A disabled component gets no pause or resume, but the quit call still reaches it, as the last
  // expectation shows.
  b->SetEnabled(false);
  engine::Engine::ApplicationPause(true);
  engine::Engine::ApplicationPause(false);
  EXPECT_EQ(log, "a.pause a.resume ");
  log.clear();
  engine::Engine::ApplicationQuit();
  EXPECT_EQ(log, "a.quit b.quit ");
}

}  // namespace
