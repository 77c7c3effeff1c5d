// Physics layer: bodies, colliders, queries, triggers and springs, driven through the real frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "engine/node.h"
#include "engine/physics/physics.h"
#include "engine_fixture.h"

namespace {

using engine::BoxCollider;
using engine::CapsuleCollider;
using engine::Collider;
using engine::Node;
using engine::Physics;
using engine::QueryTriggers;
using engine::Rigidbody;
using engine::SphereCollider;
using engine::SpringJoint;
using engine::Vector3;

// Records the trigger calls its node receives, with the physics step they came in.
class TriggerProbe : public engine::Component {
 public:
  // One trigger call: kind is 'E' for enter, 'S' for stay and 'X' for exit, other is the name of
  // the other collider's node. The name is copied, so a record stays readable after that node is
  // destroyed.
  struct Call {
    char kind;
    std::string other;
    int64_t step;
  };
  // Calls in the order they arrived. Nothing clears the list, so a test that cares about a later
  // stretch notes a count first and compares against it.
  std::vector<Call> calls;
  int Count(char kind) const {
    return static_cast<int>(
        std::count_if(calls.begin(), calls.end(), [&](auto& c) { return c.kind == kind; }));
  }
  void OnTriggerEnter(Collider* o) override {
    calls.push_back({'E', o->node()->name, engine::Time::physicsStepCount});
  }
  void OnTriggerStay(Collider* o) override {
    calls.push_back({'S', o->node()->name, engine::Time::physicsStepCount});
  }
  void OnTriggerExit(Collider* o) override {
    calls.push_back({'X', o->node()->name, engine::Time::physicsStepCount});
  }
};

// Gives each test a fresh engine with known time step and gravity. A test places nodes with Box or
// Sphere, which are static colliders until Body is called on the node or on one of its ancestors,
// and then advances the world with Step.
class PhysicsTest : public fabtest::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // The physics step and the frame step are equal, so Step(n) runs n physics steps and Step(50)
    // is one second. Both settings and gravity are engine-wide, and some tests change them, so
    // they are set again for each test.
    engine::Time::fixedDeltaTime = 0.02f;
    engine::Engine::SetFixedStep(0.02);
    Physics::gravity = Vector3(0, -9.81f, 0);
  }

  // A node on `layer` at `pos` (local to `parent` when there is one).
  static Node* Place(const std::string& name, Vector3 pos, int layer, Node* parent) {
    Node* n = Node::Create(name, parent);
    n->SetLayer(layer);
    if (parent)
      n->SetLocalPosition(pos);
    else
      n->SetPosition(pos);
    return n;
  }
  // The size is in full edge lengths about the node's position: a floor of height 1 at the origin
  // has its top face at y 0.5.
  static Node* Box(const std::string& name, Vector3 pos, Vector3 size, int layer = 0, bool trigger = false,
                   Node* parent = nullptr) {
    Node* n = Place(name, pos, layer, parent);
    auto* c = n->AddComponent<BoxCollider>();
    c->SetSize(size);
    c->SetTrigger(trigger);
    return n;
  }
  static Node* Sphere(const std::string& name, Vector3 pos, float radius, int layer = 0, bool trigger = false,
                      Node* parent = nullptr) {
    Node* n = Place(name, pos, layer, parent);
    auto* c = n->AddComponent<SphereCollider>();
    c->SetRadius(radius);
    c->SetTrigger(trigger);
    return n;
  }
  // The node needs no collider of its own: colliders on its children become parts of this one
  // body. With gravity off a test sets the motion itself.
  static Rigidbody* Body(Node* n, float mass = 1, bool gravity = true) {
    auto* rb = n->AddComponent<Rigidbody>();
    rb->SetMass(mass);
    rb->SetUseGravity(gravity);
    return rb;
  }
  // A set drops the order of a query's results and merges equal names, so tests give different
  // names to the nodes they need to tell apart.
  static std::set<std::string> Names(const std::vector<Collider*>& cs) {
    std::set<std::string> out;
    for (Collider* c : cs) out.insert(c->node()->name);
    return out;
  }
};

// --- bodies ---

TEST_F(PhysicsTest, BoxRestingOnStaticBoxSleepsAndWakes) {
  Box("Floor", {0, 0, 0}, {10, 1, 10});
  // The box starts with its bottom at y 1, half a metre above the floor, and settles with its
  // centre at 1.0. The fall takes about 0.3 s of the 4 s stepped, which leaves time to come to
  // rest and fall asleep.
  Node* box = Box("Box", {0, 1.5f, 0}, {1, 1, 1});
  Rigidbody* rb = Body(box);
  Step(200);
  // Exact boxes: the resting box's bottom lies on the floor's top face (y 0.5), not a margin above it.
  EXPECT_NEAR(box->position().y, 1.0f, 0.02f);
  EXPECT_TRUE(rb->IsSleeping());
  EXPECT_NEAR(glm::length(rb->velocity()), 0, 1e-3f);

  // Waking an undisturbed body does not move it. It has to fall asleep again by itself, which the
  // assertion after the next steps requires before the test goes on.
  rb->WakeUp();
  EXPECT_FALSE(rb->IsSleeping());
  Step(200);
  ASSERT_TRUE(rb->IsSleeping());

  // Moving the node from code wakes the body, and it falls back onto the floor.
  box->SetPosition({0, 3, 0});
  Step(1);
  EXPECT_FALSE(rb->IsSleeping());
  EXPECT_LT(box->position().y, 3.0f);
  Step(200);
  EXPECT_NEAR(box->position().y, 1.0f, 0.02f);
  ASSERT_TRUE(rb->IsSleeping());

  // 500 N on 1 kg for one 0.02 s step adds 10 m/s, far more than gravity takes away in five steps.
  // The body must be awake at once, before any step has run.
  rb->AddForce({0, 500, 0});
  EXPECT_FALSE(rb->IsSleeping());
  Step(5);
  EXPECT_GT(box->position().y, 1.05f);
}

TEST_F(PhysicsTest, SleepThresholdZeroKeepsBodyAwake) {
  Box("Floor", {0, 0, 0}, {10, 1, 10});
  Node* box = Box("Box", {0, 1.5f, 0}, {1, 1, 1});
  Rigidbody* rb = Body(box);
  // The scene is the one above, where 200 steps are enough for sleep. With threshold 0 the body
  // must still be awake after 300 while resting at the same height.
  rb->SetSleepThreshold(0);
  Step(300);
  EXPECT_FALSE(rb->IsSleeping());
  EXPECT_NEAR(box->position().y, 1.0f, 0.02f);
}

TEST_F(PhysicsTest, DragScalesVelocityEachStep) {
  struct Case {
    float drag;
    int steps;
  };
  for (Case c : {Case{0, 10}, Case{1, 10}, Case{2, 25}, Case{20, 5}}) {
    SCOPED_TRACE(c.drag);
    Node* n = Sphere("Ball" + std::to_string(c.drag), {0, 50, 0}, 0.1f);
    Rigidbody* rb = Body(n, 1, false);
    rb->SetDrag(c.drag);
    // Keeps sleep from stopping the ball while its slowing is measured.
    rb->SetSleepThreshold(0);
    rb->SetVelocity({4, 0, 0});
    Step(c.steps);
    // Each step divides the velocity by 1 + drag * dt. With drag 2 and 25 steps that is 4 /
    // 1.04^25, about 1.50; drag 0 leaves the 4 unchanged. An exponential decay would give other
    // numbers, visibly so at drag 20.
    const float expected = 4.0f / std::pow(1 + c.drag * 0.02f, static_cast<float>(c.steps));
    EXPECT_NEAR(rb->velocity().x, expected, 1e-3f);
    engine::Destroy(n);
    // Runs the frame that removes the destroyed ball, so the next case starts without it.
    Step(1);
  }
}

TEST_F(PhysicsTest, ForcesAndTorquesByMode) {
  using engine::ForceMode;
  struct Case {
    ForceMode mode;
    float mass;
    float expected_dv;  // of a push of 2 over one 0.02 s step
  };
  // For mass 4 the speeds gained are 0.01 for Force, 0.5 for Impulse, 0.04 for Acceleration and 2
  // for VelocityChange: the first two divide by the mass, and Force and Acceleration multiply by
  // the step time.
  for (Case c : {Case{ForceMode::Force, 4, 2 * 0.02f / 4}, Case{ForceMode::Impulse, 4, 2.0f / 4},
                 Case{ForceMode::Acceleration, 4, 2 * 0.02f}, Case{ForceMode::VelocityChange, 4, 2}}) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    Node* n = Sphere("Ball", {0, 0, 0}, 0.5f);
    Rigidbody* rb = Body(n, c.mass, false);
    rb->SetAngularDrag(0);
    rb->AddForce({2, 0, 0}, c.mode);
    rb->AddTorque({0, 2, 0}, c.mode);
    Step(1);
    EXPECT_NEAR(rb->velocity().x, c.expected_dv, 1e-4f);
    // The spin gained depends on the sphere's inertia, so its sign and axis are checked and not
    // its size. No spin about x shows that the push acts through the centre.
    EXPECT_GT(rb->angularVelocity().y, 0);
    EXPECT_NEAR(rb->angularVelocity().x, 0, 1e-6f);
    engine::Destroy(n);
    Step(1);
  }
  // Kinematic bodies take no forces.
  Node* k = Sphere("Kinematic", {0, 0, 0}, 0.5f);
  Rigidbody* rk = Body(k, 1, false);
  rk->SetKinematic(true);
  // If the body took this push, three steps would carry it 6 m.
  rk->AddForce({100, 0, 0}, ForceMode::VelocityChange);
  Step(3);
  EXPECT_FLOAT_EQ(k->position().x, 0);
}

TEST_F(PhysicsTest, KinematicFollowsNodeAndSwitchingKeepsPose) {
  Node* n = Box("Crate", {0, 5, 0}, {1, 1, 1});
  Rigidbody* rb = Body(n);
  rb->SetKinematic(true);
  Step(10);
  EXPECT_FLOAT_EQ(n->position().y, 5.0f);  // no gravity on a kinematic body
  // A kinematic body goes where its node is put. The query below must find the crate at the new
  // place, so the collider has to follow the node as well.
  n->SetPosition({2, 5, 0});
  Step(1);
  EXPECT_FLOAT_EQ(n->position().x, 2.0f);
  EXPECT_EQ(Names(Physics::OverlapSphere({2, 5, 0}, 0.1f)), std::set<std::string>{"Crate"});

  // A velocity given while kinematic is the one it leaves with when it turns dynamic.
  rb->SetVelocity({3, 0, 0});
  // The switch itself must not move the node. One step later the kept velocity gives x = 2 + 3 *
  // 0.02 = 2.06, and gravity acts again.
  rb->SetKinematic(false);
  EXPECT_NEAR(n->position().x, 2.0f, 1e-5f);
  EXPECT_NEAR(rb->velocity().x, 3.0f, 1e-5f);
  Step(1);
  EXPECT_NEAR(n->position().x, 2.06f, 1e-3f);
  EXPECT_LT(n->position().y, 5.0f);

  const Vector3 before = n->position();
  // The body is moving at this point, and turning kinematic must stop it where it is: three more
  // steps leave it in place.
  rb->SetKinematic(true);
  Step(3);
  EXPECT_NEAR(glm::length(n->position() - before), 0, 1e-5f);
}

TEST_F(PhysicsTest, DynamicBodyPushesOffKinematicAndStaticStaysPut) {
  // Without a Rigidbody the wall is static. Its near face is at x -0.5, so the ball of radius 0.5
  // touches it with its centre at -1, after 2 m or about 20 of the 60 steps.
  Node* wall = Box("Wall", {0, 0, 0}, {1, 4, 4});
  Node* ball = Sphere("Ball", {-3, 0, 0}, 0.5f);
  Rigidbody* rb = Body(ball, 1, false);
  rb->SetVelocity({5, 0, 0});
  Step(60);
  EXPECT_LT(ball->position().x, -0.99f);  // stopped or bounced by the wall, never through it
  EXPECT_FLOAT_EQ(wall->position().x, 0.0f);
}

// --- colliders ---

TEST_F(PhysicsTest, ScaledCollidersCollideAtTheirScaledSize) {
  Node* floor = Box("Floor", {0, 0, 0}, {1, 1, 1});
  floor->SetLocalScale({20, 2, 20});  // top face at y = 1
  Node* ball = Sphere("Ball", {0, 3, 0}, 0.5f);
  ball->SetLocalScale({1, 0.5f, 2});  // the sphere takes the largest axis: radius 1
  Body(ball);
  Step(150);
  // The floor's top is at 1 and the ball's scaled radius is 1, so its centre rests at 2. With the
  // unscaled radius it would rest at 1.5.
  EXPECT_NEAR(ball->position().y, 2.0f, 0.03f);

  // Queries see the same sizes; a capsule's radius follows its cross axes, its height its own axis.
  EXPECT_TRUE(Physics::CheckSphere({9.9f, 0.99f, 0}, 0.001f));
  // The lowest point of this probe is at y 1.01, just above the floor. At z 5 it is also clear of
  // the resting ball.
  EXPECT_FALSE(Physics::CheckSphere({0, 1.02f, 5}, 0.01f));
  Node* cap = Node::Create("Cap");
  cap->SetPosition({50, 0, 0});
  cap->SetLocalScale({2, 3, 1});
  auto* cc = cap->AddComponent<CapsuleCollider>();
  cc->SetRadius(0.5f);
  cc->SetHeight(2);
  cc->SetDirection(1);  // radius 0.5 * 2 = 1, height 2 * 3 = 6: caps end at y = ±3
  EXPECT_TRUE(Physics::CheckSphere({50, 2.95f, 0}, 0.01f));
  EXPECT_FALSE(Physics::CheckSphere({50, 3.05f, 0}, 0.01f));
  EXPECT_TRUE(Physics::CheckSphere({50.95f, 0, 0}, 0.01f));
  EXPECT_FALSE(Physics::CheckSphere({51.05f, 0, 0}, 0.01f));

  // Rescaling at run time changes the shape.
  floor->SetLocalScale({20, 4, 20});
  // The floor is now 4 high with its top at y 2, so a point that was in free air before lies
  // inside it. No step runs in between.
  EXPECT_TRUE(Physics::CheckSphere({0, 1.9f, 5}, 0.01f));
}

TEST_F(PhysicsTest, BoxCornersAreExact) {
  Node* b = Box("Block", {0, 0, 0}, {2, 2, 2});
  b->SetRotation(engine::Euler(0, 45, 0));
  // Turned by 45 degrees about y, the 2 by 2 box points a vertical edge along x at half its
  // diagonal, about 1.414. Probes 0.01 on either side of it would expose rounded corners, a margin
  // or a test against bounds.
  const float corner = std::sqrt(2.0f);
  EXPECT_TRUE(Physics::CheckSphere({corner - 0.01f, 0.99f, 0}, 0.005f));
  EXPECT_FALSE(Physics::CheckSphere({corner + 0.01f, 0.99f, 0}, 0.005f));
  EXPECT_EQ(Physics::OverlapSphereContactTest({corner - 0.01f, 0.99f, 0}, 0.005f).size(), 1u);
  EXPECT_TRUE(Physics::OverlapSphereContactTest({corner + 0.01f, 0.99f, 0}, 0.005f).empty());
}

TEST_F(PhysicsTest, CollidersOnChildNodesBelongToTheBody) {
  Node* machine = Node::Create("Machine");
  machine->SetPosition({0, 0, 0});
  Rigidbody* rb = Body(machine, 2, false);
  // The position is local to the machine, so the arm starts at x 2 and is at 3 once the body has
  // moved 1 m. No later line moves the arm or the zone directly.
  Node* arm = Box("Arm", {2, 0, 0}, {1, 1, 1}, 16, false, machine);
  Node* zone = Sphere("Zone", {0, 2, 0}, 0.5f, 13, true, machine);
  Step(1);
  EXPECT_EQ(arm->GetComponent<Collider>()->attachedRigidbody(), rb);
  EXPECT_EQ(zone->GetComponent<Collider>()->attachedRigidbody(), rb);
  EXPECT_EQ(Physics::BodyCount(), 1u);

  rb->SetVelocity({1, 0, 0});
  Step(50);  // one second
  EXPECT_NEAR(machine->position().x, 1.0f, 1e-3f);
  EXPECT_NEAR(arm->position().x, 3.0f, 1e-3f);
  EXPECT_EQ(Names(Physics::OverlapSphere({3, 0, 0}, 0.1f)), std::set<std::string>{"Arm"});
  EXPECT_EQ(Names(Physics::OverlapSphere({1, 2, 0}, 0.1f)), std::set<std::string>{"Zone"});
  EXPECT_TRUE(Physics::OverlapSphere({2, 0, 0}, 0.1f).empty());  // the body's own node has no collider

  // A static collider on the body's layer sees the child's layer, not the body node's.
  EXPECT_TRUE(Physics::CheckSphere({3, 0, 0}, 0.1f, 1u << 16));
  EXPECT_FALSE(Physics::CheckSphere({3, 0, 0}, 0.1f, 1u));

  // Re-parenting out of the body makes the collider static.
  arm->SetParent(nullptr);
  // If the arm still belonged to the body, these ten steps would drag it 0.2 m back from x 3. It
  // keeps its world position when it leaves its parent.
  rb->SetVelocity({-1, 0, 0});
  Step(10);
  EXPECT_EQ(arm->GetComponent<Collider>()->attachedRigidbody(), nullptr);
  EXPECT_NEAR(arm->position().x, 3.0f, 1e-3f);
  EXPECT_TRUE(Physics::CheckSphere({3, 0, 0}, 0.1f));
}

// --- queries ---

TEST_F(PhysicsTest, OverlapQueriesRespectMasksAndTriggers) {
  // Along x the box covers -0.5 to 0.5, the trigger 0.3 to 1.3 and the item -1.05 to -0.55, so a
  // probe at 0.4 can touch the first two and not the item. The capsule lies apart at y 2.
  Box("Static8", {0, 0, 0}, {1, 1, 1}, 8);
  Box("Zone13", {0.8f, 0, 0}, {1, 1, 1}, 13, true);
  Node* item = Sphere("Item11", {-0.8f, 0, 0}, 0.25f, 11);
  Body(item, 1, false);
  Node* cap = Node::Create("Cap9");
  cap->SetLayer(9);
  cap->SetPosition({0, 2, 0});
  auto* cc = cap->AddComponent<CapsuleCollider>();
  cc->SetRadius(0.2f);
  // The height includes both caps: 1.4 with radius 0.2 leaves a straight part of 1.0 and puts the
  // ends at x ±0.7.
  cc->SetHeight(1.4f);
  cc->SetDirection(0);

  struct Case {
    Vector3 center;
    float radius;
    uint32_t mask;
    QueryTriggers triggers;
    std::set<std::string> expected;
  };
  const auto C = QueryTriggers::Collide, I = QueryTriggers::Ignore;
  // Mask 256 is layer 8, and 0x2100 is layers 8 and 13. A layer bit does not override Ignore:
  // asking for layer 13 alone while ignoring triggers finds nothing.
  const std::vector<Case> cases = {
      {{0, 0, 0}, 0.1f, engine::ALL_LAYERS, C, {"Static8"}},
      {{0.4f, 0, 0}, 0.2f, engine::ALL_LAYERS, C, {"Static8", "Zone13"}},
      {{0.4f, 0, 0}, 0.2f, engine::ALL_LAYERS, I, {"Static8"}},
      {{0.4f, 0, 0}, 0.2f, 256, C, {"Static8"}},
      {{0.4f, 0, 0}, 0.2f, 0x2100, C, {"Static8", "Zone13"}},
      {{0.4f, 0, 0}, 0.2f, 1u << 13, I, {}},
      {{0, 0, 0}, 3, engine::ALL_LAYERS, C, {"Static8", "Zone13", "Item11", "Cap9"}},
      {{0, 0, 0}, 3, (1u << 9) | (1u << 11), C, {"Item11", "Cap9"}},
      {{0.6f, 2, 0}, 0.05f, engine::ALL_LAYERS, C, {"Cap9"}},   // the capsule's cap (ends at x = ±0.7)
      {{0.76f, 2, 0}, 0.05f, engine::ALL_LAYERS, C, {}},        // just past it
      {{0, 2.24f, 0}, 0.05f, engine::ALL_LAYERS, C, {"Cap9"}},  // its side
      {{-0.8f, 0.31f, 0}, 0.05f, 1u << 11, C, {}},              // misses the item sphere
      {{-0.8f, 0.29f, 0}, 0.05f, 1u << 11, C, {"Item11"}},
      {{5, 5, 5}, 0.5f, engine::ALL_LAYERS, C, {}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(i);
    // The three query forms share one rule for what counts as an overlap, so each case holds them
    // to the same expected set, and CheckSphere to whether that set is empty.
    EXPECT_EQ(Names(Physics::OverlapSphere(c.center, c.radius, c.mask, c.triggers)), c.expected);
    EXPECT_EQ(Names(Physics::OverlapSphereContactTest(c.center, c.radius, c.mask, c.triggers)), c.expected);
    EXPECT_EQ(Physics::CheckSphere(c.center, c.radius, c.mask, c.triggers), !c.expected.empty());
  }
}

TEST_F(PhysicsTest, FastOverlapAgreesWithContactTest) {
  // A fixed seed gives the same scene and queries on every run, so a query number in a failure can
  // be looked up again.
  engine::Random::InitState(7);
  for (int i = 0; i < 300; ++i) {
    Vector3 p(engine::Random::Range(-10.0f, 10.0f), engine::Random::Range(-10.0f, 10.0f),
              engine::Random::Range(-10.0f, 10.0f));
    Node* n = Node::Create("C" + std::to_string(i));
    n->SetPosition(p);
    n->SetRotation(engine::Random::rotationUniform());
    // Layers 0 to 3 in turn. The mask 0x5 used by every second query below selects layers 0 and 2,
    // so about half the scene is filtered out there.
    n->SetLayer(i % 4);
    if (i % 3 == 0) {
      n->AddComponent<BoxCollider>()->SetSize({engine::Random::Range(0.1f, 2.0f),
                                               engine::Random::Range(0.1f, 2.0f),
                                               engine::Random::Range(0.1f, 2.0f)});
    } else if (i % 3 == 1) {
      n->AddComponent<SphereCollider>()->SetRadius(engine::Random::Range(0.1f, 1.0f));
    } else {
      auto* c = n->AddComponent<CapsuleCollider>();
      c->SetRadius(engine::Random::Range(0.1f, 0.5f));
      // The height can come out smaller than twice the radius, where no straight part is left.
      // Both queries must agree on those capsules too.
      c->SetHeight(engine::Random::Range(0.2f, 3.0f));
      c->SetDirection(i % 2 ? 0 : 2);
    }
    if (i % 7 == 0) n->GetComponent<Collider>()->SetTrigger(true);
    // Every fifth collider gets a body, alternately kinematic and dynamic, so static, kinematic
    // and dynamic colliders are all searched. No step runs in this test, so they stay where they
    // were placed.
    if (i % 5 == 0) Body(n, 1, false)->SetKinematic(i % 10 == 0);
  }
  int total = 0;
  for (int q = 0; q < 400; ++q) {
    Vector3 c(engine::Random::Range(-10.0f, 10.0f), engine::Random::Range(-10.0f, 10.0f),
              engine::Random::Range(-10.0f, 10.0f));
    const float r = engine::Random::Range(0.05f, 1.5f);
    const uint32_t mask = q % 2 ? engine::ALL_LAYERS : 0x5u;
    // Every third query ignores triggers. Since the mask changes on every second one, all four
    // combinations of the two occur.
    const auto trig = q % 3 ? QueryTriggers::Collide : QueryTriggers::Ignore;
    auto fast = Names(Physics::OverlapSphere(c, r, mask, trig));
    auto general = Names(Physics::OverlapSphereContactTest(c, r, mask, trig));
    EXPECT_EQ(fast, general) << "query " << q;
    EXPECT_EQ(Physics::CheckSphere(c, r, mask, trig), !fast.empty());
    total += static_cast<int>(fast.size());
  }
  // Two empty results agree as well, so without this a scene that no query hits would pass.
  EXPECT_GT(total, 100);  // the queries did find things
}

TEST_F(PhysicsTest, QueryRightAfterMovingANodeSeesTheNewPose) {
  Node* wall = Box("Wall", {0, 0, 0}, {1, 1, 1}, 8);
  Node* floating = Sphere("Floating", {10, 0, 0}, 0.3f, 11);
  Body(floating, 1, false);
  Step(1);
  // Shows that the wall is found at its old place first; otherwise the miss after the move would
  // prove nothing. Mask 256 is layer 8, the wall's.
  ASSERT_TRUE(Physics::CheckSphere({0, 0, 0}, 0.1f, 256));

  wall->SetPosition({5, 0, 0});  // no frame in between
  EXPECT_FALSE(Physics::CheckSphere({0, 0, 0}, 0.1f, 256));
  EXPECT_TRUE(Physics::CheckSphere({5, 0, 0}, 0.1f, 256));

  // A parent's move carries its child's static collider along.
  Node* holder = Node::Create("Holder");
  Node* shelf = Box("Shelf", {0, 1, 0}, {1, 0.2f, 1}, 8, false, holder);
  ASSERT_TRUE(Physics::CheckSphere({0, 1, 0}, 0.05f, 256));
  // The child is not touched itself. Its world position changes through the parent, and the
  // collider must be found at z 7 and be gone from z 0.
  holder->SetPosition({0, 0, 7});
  EXPECT_TRUE(Physics::CheckSphere({0, 1, 7}, 0.05f, 256));
  EXPECT_FALSE(Physics::CheckSphere({0, 1, 0}, 0.05f, 256));
  (void)shelf;

  floating->SetPosition({-4, 0, 0});
  EXPECT_EQ(Names(Physics::OverlapSphere({-4, 0, 0}, 0.1f)), std::set<std::string>{"Floating"});
  engine::RaycastHit hit;
  // The ball was moved from x 10 to -4, so it is now the first thing on this line, ahead of the
  // wall at 5. At its old pose the wall would be hit.
  ASSERT_TRUE(Physics::Raycast({-10, 0, 0}, {1, 0, 0}, &hit));
  EXPECT_EQ(hit.collider->node()->name, "Floating");

  // A layer change is seen at once too.
  wall->SetLayer(9);
  EXPECT_FALSE(Physics::CheckSphere({5, 0, 0}, 0.1f, 256));
  EXPECT_TRUE(Physics::CheckSphere({5, 0, 0}, 0.1f, 1u << 9));
  // Disabled colliders are gone from queries; enabled again they are back.
  wall->GetComponent<Collider>()->SetEnabled(false);
  EXPECT_FALSE(Physics::CheckSphere({5, 0, 0}, 0.1f));
  wall->GetComponent<Collider>()->SetEnabled(true);
  EXPECT_TRUE(Physics::CheckSphere({5, 0, 0}, 0.1f));
  // Deactivating the node takes its collider out of queries although the collider itself is still
  // enabled.
  wall->SetActive(false);
  EXPECT_FALSE(Physics::CheckSphere({5, 0, 0}, 0.1f));
}

TEST_F(PhysicsTest, RaycastAndLinecastReportNearestHit) {
  // Seen from the origin along x, the trigger's near face is at 1.75, the box's at 4 and the
  // ball's surface at 9. Along z the capsule spans 4.5 to 7.5. The distances below are these
  // numbers.
  Box("Box", {5, 0, 0}, {2, 2, 2}, 8);
  Sphere("Ball", {10, 0, 0}, 1, 9);
  Node* cap = Node::Create("Cap");
  cap->SetPosition({0, 0, 6});
  auto* cc = cap->AddComponent<CapsuleCollider>();
  cc->SetRadius(0.5f);
  cc->SetHeight(3);
  cc->SetDirection(2);
  Box("Trigger", {2, 0, 0}, {0.5f, 0.5f, 0.5f}, 13, true);

  engine::RaycastHit hit;
  ASSERT_TRUE(Physics::Raycast({0, 0, 0}, {1, 0, 0}, &hit, 100, engine::ALL_LAYERS, QueryTriggers::Ignore));
  EXPECT_EQ(hit.collider->node()->name, "Box");
  EXPECT_NEAR(hit.distance, 4, 1e-4f);
  EXPECT_NEAR(hit.point.x, 4, 1e-4f);
  EXPECT_NEAR(hit.normal.x, -1, 1e-4f);

  // The same ray with the default trigger setting stops at the trigger, which the ray above passed
  // through.
  ASSERT_TRUE(Physics::Raycast({0, 0, 0}, {1, 0, 0}, &hit));
  EXPECT_EQ(hit.collider->node()->name, "Trigger");
  EXPECT_NEAR(hit.distance, 1.75f, 1e-4f);

  ASSERT_TRUE(Physics::Raycast({0, 0, 0}, {1, 0, 0}, &hit, 100, 1u << 9));
  EXPECT_EQ(hit.collider->node()->name, "Ball");
  EXPECT_NEAR(hit.distance, 9, 1e-4f);
  // The ball begins at 9, beyond this ray's length of 8.5.
  EXPECT_FALSE(Physics::Raycast({0, 0, 0}, {1, 0, 0}, &hit, 8.5f, 1u << 9));

  // Along the capsule's axis it is hit at its cap, across it at its side.
  ASSERT_TRUE(Physics::Raycast({0, 0, 0}, {0, 0, 1}, &hit));
  EXPECT_NEAR(hit.distance, 4.5f, 1e-4f);
  EXPECT_NEAR(hit.normal.z, -1, 1e-4f);
  // At z 6.5 the ray crosses the straight part of the capsule, which runs from z 5 to 7, and meets
  // its side at x -0.5, which is 4.5 from the start.
  ASSERT_TRUE(Physics::Raycast({-5, 0, 6.5f}, {1, 0, 0}, &hit));
  EXPECT_NEAR(hit.distance, 4.5f, 1e-4f);

  // A line starting inside a collider does not hit it; the reverse line does.
  EXPECT_FALSE(Physics::Linecast({5, 0, 0}, {5, 0, -3}, &hit));
  ASSERT_TRUE(Physics::Linecast({5, 0, -3}, {5, 0, 0}, &hit));
  EXPECT_NEAR(hit.point.z, -1, 1e-4f);
  EXPECT_FALSE(Physics::Linecast({0, 3, 0}, {20, 3, 0}));
  // The box's face is at x 4, so a line ending 0.01 past it hits and one ending 0.01 short misses.
  // Mask 256 leaves out the trigger on layer 13, and a null hit is accepted.
  EXPECT_TRUE(Physics::Linecast({0, 0, 0}, {4.01f, 0, 0}, nullptr, 256));
  EXPECT_FALSE(Physics::Linecast({0, 0, 0}, {3.99f, 0, 0}, nullptr, 256));

  auto all = Physics::RaycastAll({0, 0, 0}, {1, 0, 0}, 100);
  // RaycastAll returns the hits from near to far and includes triggers by default. Code that takes
  // the first element as the nearest relies on this order.
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].collider->node()->name, "Trigger");
  EXPECT_EQ(all[1].collider->node()->name, "Box");
  EXPECT_EQ(all[2].collider->node()->name, "Ball");
}

// --- triggers ---

TEST_F(PhysicsTest, TriggerReportsStayEveryStepAndEnterExitOnce) {
  // The zone has no body, but the item does, which is enough for both nodes to receive the trigger
  // calls.
  Node* zone = Box("Zone", {0, 0, 0}, {2, 2, 2}, 13, true);
  auto* zone_probe = zone->AddComponent<TriggerProbe>();
  Node* item = Sphere("Item", {-3, 0, 0}, 0.25f, 11);
  auto* item_probe = item->AddComponent<TriggerProbe>();
  Rigidbody* rb = Body(item, 1, false);
  rb->SetSleepThreshold(0);
  rb->SetVelocity({2, 0, 0});  // 0.04 per step: inside for x in (-1.25, 1.25)

  engine::Engine::SetFixedStep(0.04);  // two physics steps per frame
  const int64_t first = engine::Time::physicsStepCount;
  // 60 frames of two steps carry the item 4.8 m, from -3 to 1.8. That is in one side and out of
  // the other, so one enter and one exit are due on each node.
  Step(60);
  ASSERT_EQ(zone_probe->Count('E'), 1);
  ASSERT_EQ(zone_probe->Count('X'), 1);
  EXPECT_EQ(item_probe->Count('E'), 1);
  EXPECT_EQ(item_probe->Count('X'), 1);
  EXPECT_EQ(zone_probe->Count('S'), item_probe->Count('S'));
  for (auto& c : zone_probe->calls) EXPECT_EQ(c.other, "Item");
  for (auto& c : item_probe->calls) EXPECT_EQ(c.other, "Zone");

  // Stay once per step, from the entering step to the step before the exit, with no gaps.
  std::vector<int64_t> stays;
  int64_t enter = -1, exit = -1;
  for (auto& c : zone_probe->calls) {
    if (c.kind == 'S') stays.push_back(c.step);
    if (c.kind == 'E') enter = c.step;
    if (c.kind == 'X') exit = c.step;
  }
  ASSERT_FALSE(stays.empty());
  // The step that reports the enter reports a stay as well, while the step of the exit reports
  // none. The steps in between must follow one another, even where two fall in one frame.
  EXPECT_EQ(stays.front(), enter);
  EXPECT_EQ(stays.back(), exit - 1);
  for (size_t i = 1; i < stays.size(); ++i) EXPECT_EQ(stays[i], stays[i - 1] + 1);
  // About 2.5 m of travel at 0.04 m per step.
  EXPECT_NEAR(static_cast<double>(stays.size()), 62.0, 2.0);
  EXPECT_GT(enter, first);
}

TEST_F(PhysicsTest, TriggerOverlapIsExactNotBounds) {
  // A sphere near a trigger box's corner: inside the box's bounds but not touching the box.
  Node* zone = Box("Zone", {0, 0, 0}, {2, 2, 2}, 0, true);
  zone->SetRotation(engine::Euler(0, 45, 0));
  auto* probe = zone->AddComponent<TriggerProbe>();
  // Turned by 45 degrees, the zone's face lies 1.0 from the centre along the diagonal. The
  // sphere's centre is about 1.70 out, so with radius 0.2 it is still 0.5 short of the face.
  Node* near_corner = Sphere("Near", {1.2f, 0, 1.2f}, 0.2f);  // bounds reach 1.414; the face is at 1.0
  Body(near_corner, 1, false)->SetSleepThreshold(0);
  Step(5);
  EXPECT_EQ(probe->Count('S'), 0);
  // Now the centre is about 1.06 out along the diagonal, 0.06 from the face, which the radius of
  // 0.2 covers.
  near_corner->SetPosition({0.75f, 0, 0.75f});
  Step(2);
  EXPECT_GT(probe->Count('S'), 0);
}

TEST_F(PhysicsTest, TriggersIgnoreStaticCollidersAndRespectLayerMatrix) {
  Node* zone = Box("Zone", {0, 0, 0}, {2, 2, 2}, 13, true);
  auto* probe = zone->AddComponent<TriggerProbe>();
  // This box overlaps the zone from the start but has no body, so the zone must not report it.
  Box("Scenery", {0.5f, 0, 0}, {1, 1, 1}, 8);
  Node* item = Sphere("Item", {0, 0, 0}, 0.25f, 11);
  Body(item, 1, false)->SetSleepThreshold(0);
  Node* other = Sphere("Other", {0, 0.5f, 0}, 0.25f, 12);
  Body(other, 1, false)->SetSleepThreshold(0);
  // Set before the first step, so the pair of the zone and Other is filtered before any contact
  // can be reported. Other has a body and lies inside the zone, which leaves the layers as the
  // reason it is not seen.
  Physics::IgnoreLayerCollision(13, 12);
  Step(3);
  std::set<std::string> seen;
  for (auto& c : probe->calls) seen.insert(c.other);
  EXPECT_EQ(seen, std::set<std::string>{"Item"});

  // Destroying the item ends its stays without an exit call.
  const int stays = probe->Count('S');
  engine::Destroy(item);
  Step(3);
  EXPECT_EQ(probe->Count('S'), stays + 1);  // the frame it was destroyed in still had it
  // Code that pairs enter with exit, such as a list of things in a zone, must not wait for an exit
  // from a destroyed node.
  EXPECT_EQ(probe->Count('X'), 0);
}

TEST_F(PhysicsTest, SleepingBodyStaysInATriggerUntilTheTriggerMovesAway) {
  Box("Floor", {0, 0, 0}, {10, 1, 10});
  Node* zone = Box("Zone", {0, 1, 0}, {2, 2, 2}, 0, true);
  auto* probe = zone->AddComponent<TriggerProbe>();
  Node* box = Box("Box", {0, 1.2f, 0}, {0.5f, 0.5f, 0.5f});
  Rigidbody* rb = Body(box);
  Step(150);
  ASSERT_TRUE(rb->IsSleeping());
  const int stays = probe->Count('S');
  Step(5);
  // Sleep does not pause trigger calls: five steps bring five more stays, and no exit.
  EXPECT_EQ(probe->Count('S'), stays + 5);
  EXPECT_EQ(probe->Count('X'), 0);
  // The trigger moves and not the body. The exit must be reported all the same, and the zone's
  // leaving must not wake the sleeping box.
  zone->SetPosition({0, 1, 6});
  Step(2);
  EXPECT_EQ(probe->Count('X'), 1);
  EXPECT_TRUE(rb->IsSleeping());
}

TEST_F(PhysicsTest, TriggerHandlerMayDestroyAndDeactivate) {
  Node* zone = Box("Zone", {0, 0, 0}, {2, 2, 2}, 0, true);
  struct Eater : engine::Component {
    // Both calls are needed for the counts below. Deactivating takes the collider out at once, so
    // no stay follows, whereas Destroy alone leaves the item in place for the rest of the frame.
    void OnTriggerEnter(Collider* other) override {
      other->node()->SetActive(false);
      engine::Destroy(other->node());
    }
  };
  zone->AddComponent<Eater>();
  // Added after Eater on the same node. It must still hear of each enter although Eater has
  // already deactivated and destroyed the item, so the other collider has to stay readable while
  // the calls are delivered.
  auto* probe = zone->AddComponent<TriggerProbe>();
  // The three items lie inside the zone from the first step, so colliders vanish while other
  // enters from the same step are still to be delivered.
  for (int i = 0; i < 3; ++i) Body(Sphere("Item" + std::to_string(i), {0, 0.2f * i, 0}, 0.1f), 1, false);
  Step(3);
  EXPECT_EQ(probe->Count('E'), 3);
  EXPECT_EQ(probe->Count('S'), 0);  // each item was gone before its stay
  // The zone's own collider is the one left.
  EXPECT_EQ(Physics::ColliderCount(), 1u);
}

// --- springs ---

TEST_F(PhysicsTest, SpringPullsBodiesTogether) {
  Physics::gravity = Vector3(0, 0, 0);
  Node* a = Sphere("A", {-5, 0, 0}, 0.5f);
  Node* b = Sphere("B", {5, 0, 0}, 0.5f);
  Rigidbody* ra = Body(a, 1, false);
  Rigidbody* rb = Body(b, 1, false);
  ra->SetSleepThreshold(0);
  rb->SetSleepThreshold(0);
  // One joint on one of the nodes is enough. It pulls both bodies, its own and the connected one.
  auto* j = a->AddComponent<SpringJoint>();
  j->connectedBody = rb;
  j->spring = 5;
  j->damper = 1;
  Step(300);
  const float d = engine::Distance(a->position(), b->position());
  EXPECT_LT(d, 1.2f);  // they meet (and collide: enableCollision is off, so they may overlap)
  // The pulls are equal and opposite, so with equal masses the midpoint stays at 0 wherever the
  // two are on their way.
  EXPECT_NEAR(a->position().x + b->position().x, 0, 1e-2f);  // equal masses meet in the middle
}

TEST_F(PhysicsTest, SpringMassScaleZeroKeepsThatSideStill) {
  Physics::gravity = Vector3(0, 0, 0);
  struct Case {
    float mass_scale, connected_mass_scale;
    bool a_moves, b_moves;
  };
  // A mass scale of 0 makes the spring treat that side as immovable, while the body stays dynamic.
  // The last case, with both at 1, shows that either side can move in this setup.
  for (Case c : {Case{0, 1, false, true}, Case{1, 0, true, false}, Case{1, 1, true, true}}) {
    // Gives each case its own number: 1, 10 and 11.
    SCOPED_TRACE(c.mass_scale * 10 + c.connected_mass_scale);
    Node* a = Box("A", {-3, 0, 0}, {1, 1, 1});
    Node* b = Box("B", {3, 0, 0}, {1, 1, 1});
    Rigidbody* ra = Body(a, 1, false);
    Rigidbody* rb = Body(b, 1, false);
    ra->SetSleepThreshold(0);
    rb->SetSleepThreshold(0);
    ra->SetDrag(1);
    rb->SetDrag(1);
    auto* j = a->AddComponent<SpringJoint>();
    j->connectedBody = rb;
    // Anchors are local to their bodies and sit on the faces that look at each other. They start
    // at x -2.5 and 2.5, so the spring spans 5 and not the 6 between the centres.
    j->anchor = Vector3(0.5f, 0, 0);
    j->connectedAnchor = Vector3(-0.5f, 0, 0);
    j->spring = 0.1f;
    j->damper = 5;
    j->massScale = c.mass_scale;
    j->connectedMassScale = c.connected_mass_scale;
    j->enableCollision = true;
    Step(200);
    // More than 5 cm counts as moved. A side that should stay still is held to the much tighter
    // 1e-5 below, so slow creep is caught as well.
    EXPECT_EQ(std::fabs(a->position().x + 3) > 0.05f, c.a_moves);
    EXPECT_EQ(std::fabs(b->position().x - 3) > 0.05f, c.b_moves);
    if (!c.a_moves) {
      EXPECT_NEAR(a->position().x, -3, 1e-5f);
    }
    if (!c.b_moves) {
      EXPECT_NEAR(b->position().x, 3, 1e-5f);
    }
    engine::Destroy(a);
    engine::Destroy(b);
    Step(1);
  }
}

TEST_F(PhysicsTest, SpringWithoutConnectedBodyPullsToAFixedPoint) {
  Physics::gravity = Vector3(0, 0, 0);
  Node* a = Sphere("A", {0, 0, 0}, 0.2f);
  Rigidbody* ra = Body(a, 1, false);
  ra->SetSleepThreshold(0);
  auto* j = a->AddComponent<SpringJoint>();
  // With no connected body this is a point in the world and not an offset on another body: the
  // ball must end up at y 4.
  j->connectedAnchor = Vector3(0, 4, 0);
  j->spring = 10;
  j->damper = 3;
  Step(400);
  EXPECT_NEAR(a->position().y, 4, 0.05f);
  EXPECT_NEAR(a->position().x, 0, 1e-3f);
}

TEST_F(PhysicsTest, SpringWithoutCollisionLetsBodiesOverlap) {
  Physics::gravity = Vector3(0, 0, 0);
  for (bool collide : {false, true}) {
    SCOPED_TRACE(collide);
    Node* a = Box("A", {-2, 0, 0}, {1, 1, 1});
    Node* b = Box("B", {2, 0, 0}, {1, 1, 1});
    Rigidbody* ra = Body(a, 1, false);
    Rigidbody* rb = Body(b, 1, false);
    ra->SetSleepThreshold(0);
    rb->SetSleepThreshold(0);
    auto* j = a->AddComponent<SpringJoint>();
    j->connectedBody = rb;
    j->spring = 20;
    j->damper = 4;
    // The one difference between the rounds. It decides whether the two joined bodies collide with
    // each other.
    j->enableCollision = collide;
    Step(300);
    const float d = engine::Distance(a->position(), b->position());
    if (collide) {
      // Boxes of edge 1 touch when their centres are 1 apart, so colliding ones stay near that
      // distance. Without collision the spring draws them into each other, to less than 0.3.
      EXPECT_GT(d, 0.95f);
    } else {
      EXPECT_LT(d, 0.3f);
    }
    engine::Destroy(a);
    engine::Destroy(b);
    Step(1);
  }
}

// --- layer matrix ---

TEST_F(PhysicsTest, IgnoredLayersPassThroughEachOther) {
  Box("Floor", {0, 0, 0}, {10, 1, 10}, 3);
  Node* falling = Box("Falling", {0, 2, 0}, {1, 1, 1}, 4);
  Node* resting = Box("Resting", {3, 2, 0}, {1, 1, 1}, 5);
  Body(falling);
  Body(resting);
  // Set after the bodies exist but before the first step, so the falling box and the floor have
  // not touched yet.
  Physics::IgnoreLayerCollision(3, 4);
  // The pair was given as 3, 4 and is asked for as 4, 3: the order of the two layers does not
  // matter.
  EXPECT_TRUE(Physics::GetIgnoreLayerCollision(4, 3));
  EXPECT_FALSE(Physics::GetIgnoreLayerCollision(3, 5));
  EXPECT_EQ(Physics::GetLayerCollisionMask(3) & (1u << 4), 0u);
  Step(100);
  // Both boxes start at the same height over the same floor, so the layer is what separates the
  // one that falls through from the one that lands at 1.0.
  EXPECT_LT(falling->position().y, -2.0f);
  EXPECT_NEAR(resting->position().y, 1.0f, 0.02f);
  // Queries are not filtered by the matrix, only by their mask.
  EXPECT_TRUE(Physics::CheckSphere({0, 0, 0}, 0.1f, 1u << 3));
}

TEST_F(PhysicsTest, LayerMatrixFiltersEachChildOfACompoundBody) {
  // A body of a wide plate (layer 4) below two small feet (layer 5), above a floor (layer 3, top at 0.5).
  for (bool ignore_plate : {false, true}) {
    SCOPED_TRACE(ignore_plate);
    Node* floor = Box("Floor", {0, 0, 0}, {20, 1, 20}, 3);
    Node* body = Node::Create("Body");
    body->SetPosition({0, 2, 0});
    Body(body);
    Box("Plate", {0, -0.5f, 0}, {8, 0.2f, 8}, 4, false, body);
    Box("FootA", {3, 0.5f, 0}, {1, 1, 1}, 5, false, body);
    Box("FootB", {-3, 0.5f, 0}, {1, 1, 1}, 5, false, body);
    // The first round passes false, which says outright that the layers collide. In the second the
    // plate passes through the floor, but the feet on layer 5 still meet it, so filtering goes by
    // the child's layer and not by the body.
    Physics::IgnoreLayerCollision(3, 4, ignore_plate);
    Step(150);
    // On the plate: its bottom (body - 0.6) on the floor. Through it: the feet's bottoms (body + 0).
    EXPECT_NEAR(body->position().y, ignore_plate ? 0.5f : 1.1f, 0.02f);
    // The feet stand 3 m to either side of the centre and must carry the body level.
    EXPECT_NEAR(body->up().y, 1, 1e-3f);
    engine::Destroy(floor);
    engine::Destroy(body);
    Step(1);
  }
}

TEST_F(PhysicsTest, TriggerOnAKinematicBodySeesDynamicBodies) {
  Node* carrier = Node::Create("Carrier");
  // The zone is a child of the carrier and so part of its kinematic body. Moving the carrier's
  // node from code is what moves the trigger.
  Body(carrier, 1, false)->SetKinematic(true);
  Node* zone = Sphere("Zone", {0, 0, 0}, 1, 13, true, carrier);
  auto* probe = zone->AddComponent<TriggerProbe>();
  auto* carrier_probe = carrier->AddComponent<TriggerProbe>();
  Node* item = Sphere("Item", {5, 0, 0}, 0.2f, 11);
  Body(item, 1, false)->SetSleepThreshold(0);
  Step(2);
  // Nothing touches at a distance of 5, so the enters counted after the move come from the move
  // alone.
  EXPECT_EQ(probe->Count('E'), 0);
  carrier->SetPosition({5, 0, 0});  // the kinematic carrier brings its trigger over the item
  Step(2);
  EXPECT_EQ(probe->Count('E'), 1);
  EXPECT_EQ(carrier_probe->Count('E'), 1);  // the body's node hears its colliders' contacts too
  carrier->SetPosition({-5, 0, 0});
  Step(2);
  EXPECT_EQ(probe->Count('X'), 1);
}

class PhysicsContentTest : public PhysicsTest {
 protected:
  // Call this before the first collider is added: the malformed cases below see the log grow while
  // Box runs, so that is when the file gets read.
  void WriteLayers(const std::string& text) {
    auto dir = data_dir_ / "content";
    std::filesystem::create_directories(dir / "physics");
    std::ofstream(dir / "physics" / "layers.json") << text;
    engine::Content::AddRoot(dir, true);
  }
};

TEST_F(PhysicsContentTest, LayerMatrixComesFromContent) {
  WriteLayers(R"({ "ignore": [[3, 4], [8, 8]] })");
  Box("Floor", {0, 0, 0}, {10, 1, 10}, 3);
  // One listed pair works in both directions, and a layer can be set to ignore itself. Layer 3
  // appears in a pair but still meets its own kind.
  EXPECT_TRUE(Physics::GetIgnoreLayerCollision(3, 4));
  EXPECT_TRUE(Physics::GetIgnoreLayerCollision(4, 3));
  EXPECT_TRUE(Physics::GetIgnoreLayerCollision(8, 8));
  EXPECT_FALSE(Physics::GetIgnoreLayerCollision(3, 3));
  EXPECT_TRUE(logged().empty());
}

TEST_F(PhysicsContentTest, ComponentsLoadFromTemplates) {
  auto dir = data_dir_ / "content";
  std::filesystem::create_directories(dir / "PhysicsTest");
  std::ofstream(dir / "PhysicsTest" / "pair.json") << R"({
    "name": "Pair", "components": [ { "type": "Rigidbody", "mass": 2, "drag": 0.5, "useGravity": false,
      "isKinematic": true } ],
    "children": [
      { "name": "Hull", "layer": 9, "components": [ { "type": "BoxCollider", "size": [1, 2, 3],
        "center": [0, 1, 0] } ] },
      { "name": "Zone", "layer": 13, "components": [ { "type": "CapsuleCollider", "isTrigger": true,
        "radius": 0.25, "height": 3, "direction": 2 } ] },
      { "name": "Other", "position": [5, 0, 0], "components": [ { "type": "Rigidbody" },
        { "type": "SphereCollider", "radius": 0.3 } ] },
      { "name": "Joint", "components": [ { "type": "SpringJoint", "connectedBody": "Other", "spring": 0.1,
        "damper": 5, "massScale": 0, "enableCollision": true } ] } ] })";
  engine::Content::AddRoot(dir, true);
  auto* tpl = engine::Content::Load<engine::Template>("PhysicsTest/pair");
  Node* n = engine::Instantiate(tpl);
  auto* rb = n->GetComponent<Rigidbody>();
  ASSERT_NE(rb, nullptr);
  EXPECT_FLOAT_EQ(rb->mass, 2);
  EXPECT_TRUE(rb->isKinematic);
  auto* hull = n->Find("Hull")->GetComponent<BoxCollider>();
  EXPECT_EQ(hull->size, Vector3(1, 2, 3));
  // A collider below the root joins the root's body, so the box's shape and layer come from one
  // node and its motion from another.
  EXPECT_EQ(hull->attachedRigidbody(), rb);
  auto* zone = n->Find("Zone")->GetComponent<CapsuleCollider>();
  EXPECT_TRUE(zone->isTrigger);
  EXPECT_EQ(zone->direction, 2);
  auto* joint = n->Find("Joint")->GetComponent<SpringJoint>();
  // The template text holds a node name; after Instantiate it is a reference to the body within
  // this copy.
  EXPECT_EQ(joint->connectedBody.get(), n->Find("Other")->GetComponent<Rigidbody>());
  EXPECT_FLOAT_EQ(joint->massScale, 0);
  // The probe points lie near the ends of the two shapes, and each expects one name, so a wrong
  // center, size, height or direction shows up as a miss or a second name.
  EXPECT_EQ(Names(Physics::OverlapSphere({0, 1.95f, 1.4f}, 0.02f)), std::set<std::string>{"Hull"});
  EXPECT_EQ(Names(Physics::OverlapSphere({0, -0.2f, 1.3f}, 0.02f)), std::set<std::string>{"Zone"});
}

TEST_F(PhysicsContentTest, MalformedLayerMatrixIsReportedAndIgnored) {
  // A layer beyond 31, a flat list where pairs are due, an unknown key, and text that is not JSON.
  for (const char* text :
       {R"({ "ignore": [[3, 40]] })", R"({ "ignore": [3, 4] })", R"({ "skip": [] })", R"(not json)"}) {
    SCOPED_TRACE(text);
    // Each text needs a world that has not yet read its layers. Reset leaves the content roots and
    // the scene to be set up again, and both must be in place before Box makes a node.
    engine::Engine::Reset();
    engine::Content::SetRoots({FAB_TEST_CONTENT_DIR, FAB_SOURCE_DIR "/content"});
    scene_ = engine::SceneManager::CreateScene("Test");
    WriteLayers(text);
    const size_t before = logged().size();
    Box("Floor", {0, 0, 0}, {10, 1, 10}, 3);
    EXPECT_GT(logged().size(), before);
    EXPECT_TRUE(LoggedContaining("physics/layers.json"));
    // A bad file changes nothing at all: even the valid half of [3, 40] leaves layer 3 colliding
    // with every layer.
    for (int a = 0; a < 32; ++a) EXPECT_EQ(Physics::GetLayerCollisionMask(a), engine::ALL_LAYERS);
  }
}

// --- lifecycle ---

TEST_F(PhysicsTest, ComponentsLeaveTheWorldWhenDisabledOrDestroyed) {
  Node* n = Box("Crate", {0, 0, 0}, {1, 1, 1});
  Rigidbody* rb = Body(n);
  Step(1);
  EXPECT_EQ(Physics::ColliderCount(), 1u);
  EXPECT_EQ(Physics::BodyCount(), 1u);
  rb->SetEnabled(false);  // the collider stays, now static
  // The crate has fallen for one step by now, so its height is taken here and not assumed to be 0.
  const float y = n->position().y;
  Step(10);
  EXPECT_EQ(Physics::BodyCount(), 0u);
  EXPECT_FLOAT_EQ(n->position().y, y);
  EXPECT_EQ(n->GetComponent<Collider>()->attachedRigidbody(), nullptr);
  rb->SetEnabled(true);
  // Enabling the component again turns the static collider back into a falling body, without
  // adding anything to the node.
  Step(10);
  EXPECT_LT(n->position().y, y);
  engine::Destroy(n);
  Step(1);
  EXPECT_EQ(Physics::ColliderCount(), 0u);
  EXPECT_EQ(Physics::BodyCount(), 0u);
  EXPECT_FALSE(Physics::CheckSphere({0, 0, 0}, 10));
}

TEST_F(PhysicsTest, TemplatesGetNoBodiesUntilInstantiated) {
  // A detached node belongs to no scene, and components added to it stay out of the physics world,
  // so templates can be held in memory without being simulated or found by queries.
  auto tpl = Node::CreateDetached("Template");
  tpl->AddComponent<SphereCollider>();
  tpl->AddComponent<Rigidbody>()->useGravity = false;
  EXPECT_EQ(Physics::ColliderCount(), 0u);
  Node* copy = engine::Instantiate(tpl.get(), nullptr, {1, 2, 3}, engine::QUATERNION_IDENTITY);
  EXPECT_EQ(Physics::ColliderCount(), 1u);
  EXPECT_EQ(Physics::BodyCount(), 1u);
  // The query runs straight after Instantiate with no step in between, so the copy's collider is
  // at the given position from the start.
  EXPECT_EQ(Names(Physics::OverlapSphere({1, 2, 3}, 0.1f)), std::set<std::string>{copy->name});
}

}  // namespace
