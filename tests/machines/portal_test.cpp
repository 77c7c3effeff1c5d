// Portals built from the shipped template in a world at scale 0.5: pairing, turning, the teleport of
// the player with what the hands carry, floating items through "PT Body", the sink, auto-activation, the
// beam and saving.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "engine/audio/audio.h"
#include "engine/content.h"
#include "engine/log.h"
#include "engine/scene.h"
#include "engine/time.h"
#include "game/controller_sound.h"
#include "game/scaler_rotater.h"
#include "game/scene_description.h"
#include "machine_fixture.h"
#include "machines/portal.h"
#include "save/sf_load.h"
#include "save/sf_save.h"

namespace fabtest {
namespace {

using engine::Vector3;
using fab::Portal;
using fab::SceneDescription;

// Runs portals in a world scaled to one half, so a length in the registry is twice its global
// length. Tests set pair ids and scenes on instances of the template, step the world and then read
// the rig, the items and the fades collected by the hook.
class PortalTest : public MachineTest {
 protected:
  // The base setup comes first, since it provides the world node that is scaled here. The scale is
  // deliberately not 1, so mixing local and global positions shows up in the results.
  void SetUp() override {
    MachineTest::SetUp();
    SceneDescription::folder = "SceneTest";
    // Each fade is kept as "alpha seconds" in whole numbers, so "1 0" is full black at once.
    // Fractions are cut off.
    fab::World::hooks().fadeScreen = [this](float alpha, float duration) {
      fades.push_back(std::to_string(static_cast<int>(alpha)) + " " +
                      std::to_string(static_cast<int>(duration)));
    };
    world_node->SetLocalScale(Vector3(0.5f));
    scaler = world_node->AddComponent<fab::ScalerRotater>();
  }
  // The scene folder and the physics step are static and outlive a test, so they are put back
  // before the base tears down.
  void TearDown() override {
    SceneDescription::folder = "FabrikonScenes";
    engine::Time::fixedDeltaTime = 0.02f;
    MachineTest::TearDown();
  }

  // Id and scene are set right after the instance is made, before a frame runs, because pairing
  // reads the id when the portal becomes ready.
  Portal* MakePortal(const char* name, const Vector3& p, int pair, SceneDescription* scene = nullptr,
                     const engine::Quaternion& rot = engine::QUATERNION_IDENTITY) {
    engine::Node* n = engine::Instantiate(engine::Content::Load<engine::Template>("FabrikonBuildings/portal"),
                                          registry_node);
    n->name = name;
    n->SetPosition(p);
    n->SetRotation(rot);
    auto* portal = n->GetComponent<Portal>();
    portal->pairId = pair;
    portal->inScene = scene;
    return portal;
  }
  fab::FloatingItem* Floater(const Vector3& p, const Vector3& v) {
    engine::Node* n = engine::Instantiate(world->floatingItemPrefab, registry_node);
    n->SetPosition(p);
    auto* f = n->GetComponent<fab::FloatingItem>();
    f->itemDescription = Item("iron_plate");
    f->SetInitialVelocity(v);
    return f;
  }
  SceneDescription* Description(const std::string& file) {
    return engine::Content::Load<SceneDescription>("SceneTest/" + file);
  }
  // Takes a global pose, so callers convert registry positions with GetGlobalPos first.
  void Head(const Vector3& global) { rt_->SetHeadPose({global, engine::QUATERNION_IDENTITY}); }

  // Two physics steps in every rendered frame.
  void TwoStepsPerFrame() { engine::Time::fixedDeltaTime = DT / 2.0f; }

  // Length of one rendered frame in seconds, from which the expected times are worked out.
  static constexpr float DT = 1.0f / 60.0f;
  std::vector<std::string> fades;
  fab::ScalerRotater* scaler = nullptr;
};

TEST_F(PortalTest, PairingTakesTheLastOtherPortalOfTheSameId) {
  struct Case {
    const char* what;
    std::vector<int> ids;
    std::vector<int> partner;  // index of each portal's partner, -1 none
  };
  // With three portals on one id, portal 0 meets 1 and then 2 and keeps 2, portal 1 also ends on
  // 2, and portal 2 ends on 1. A link need not be mutual: 0 leads to 2, but 2 leads to 1.
  const Case cases[] = {
      {"two mutual", {1, 1}, {1, 0}},
      {"three on one id: the last other found wins", {1, 1, 1}, {2, 2, 1}},
      {"different ids stay alone", {1, 2}, {-1, -1}},
      {"one alone", {5}, {-1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Portal*> ps;
    for (size_t i = 0; i < c.ids.size(); ++i)
      ps.push_back(MakePortal("P", Vector3(static_cast<float>(i) * 5, 1, 0), c.ids[i]));
    StartWorld();
    for (size_t i = 0; i < ps.size(); ++i)
      EXPECT_EQ(ps[i]->linked.get(), c.partner[i] < 0 ? nullptr : ps[c.partner[i]]) << "portal " << i;
    // The portals of one case must be gone before the next, or they would be found as partners for
    // the same ids.
    for (Portal* p : ps) engine::Destroy(p->node());
    Step();
  }
}

TEST_F(PortalTest, APortalReadyLaterLinksWithTheUnpairedOneBothWays) {
  Portal* a = MakePortal("A", {0, 1, 0}, 3);
  StartWorld();
  EXPECT_FALSE(a->linked);
  Portal* b = MakePortal("B", {0, 1, 20}, 3);
  Step(3);
  EXPECT_EQ(b->linked.get(), a);
  EXPECT_EQ(a->linked.get(), b) << "the unpaired portal takes the newcomer";
}

TEST_F(PortalTest, WithoutPartnerNoBeamTorqueOrTeleport) {
  // The 40 degree tilt makes an unwanted turn visible: an upright portal might hide it.
  Portal* a = MakePortal("A", {0, 1, 2}, 7, nullptr, engine::Euler(0, 0, 40));
  StartWorld();
  const engine::Quaternion r0 = a->node()->rotation();
  const Vector3 rig0 = VelourUI::Velour::GetCameraRigTransform()->position();
  // Starting the world may already have caused fades and draws; only those from the twenty frames
  // below count.
  fades.clear();
  ClearDraws();
  Step(20);
  EXPECT_TRUE(DrawsOf(world->portalBeamMesh).empty());
  EXPECT_LT(glm::length(a->rb->angularVelocity()), 1e-6f);
  EXPECT_NEAR(glm::dot(a->node()->rotation(), r0), 1.0f, 1e-5f);
  // Called directly, without a trigger, to show that the portal itself refuses when it has no
  // partner.
  a->Teleport(ctrls_[0]);
  Step();
  EXPECT_EQ(VelourUI::Velour::GetCameraRigTransform()->position(), rig0);
  EXPECT_TRUE(fades.empty());
  engine::Matrix4x4 m;
  EXPECT_FALSE(a->ComputeBeamMatrix(Vector3(0), m));
}

TEST_F(PortalTest, TorqueTurnsTheUpAxisTowardsThePartner) {
  Portal* a = MakePortal("A", {0, 1, 0}, 1);
  // Turned -90 degrees about x, its up axis is (0, 0, -1) and points straight at the partner. The
  // other portal starts upright, at a right angle to the line between them, so its dot product
  // starts near 0 and has to grow.
  Portal* b = MakePortal("B", {0, 1, 30}, 1, nullptr, engine::Euler(-90, 0, 0));
  StartWorld();
  const float before = glm::dot(a->node()->up(), Vector3(0, 0, 1));
  Step(200);
  EXPECT_GT(glm::dot(a->node()->up(), Vector3(0, 0, 1)), before + 0.3f);
  EXPECT_GT(glm::dot(b->node()->up(), Vector3(0, 0, -1)), 0.99f) << "already facing: no turn";
}

TEST_F(PortalTest, TeleportMovesTheRigAndCarriedMachineLosesOnlyLinesToOthers) {
  SceneDescription::EnsureAllScenesLoaded();
  SceneDescription* la = Description("2_a");
  SceneDescription* lb = Description("1_b");
  Portal* near = MakePortal("Near", {0, 1, 0}, 1, la, engine::Euler(90, 0, 0));
  Portal* far = MakePortal("Far", {0, 1, 40}, 1, lb, engine::Euler(-90, 0, 0));
  // The machine the left hand carries: a line to another machine and one to itself.
  auto* carried = MakeMachine<DragMachine>(
      "Carried", {-3, 1, 0}, {{true, {0.5f, 0, 0}}, {false, {-0.5f, 0, 0}}, {true, {0, 0, 0.5f}}});
  auto* other = MakeMachine<DragMachine>("Other", {-1, 1, 0}, {{false, {-0.5f, 0, 0}}});
  StartWorld();
  Step(4);
  auto outs = carried->GetOutputConnectors();
  // Both ends are marked by hand as a self connection before the line is made, so the teleport can
  // tell this line from the one to the other machine.
  carried->GetInputConnector()->isSelfConnected = outs[1]->isSelfConnected = true;
  fab::Conveyors::MakeNewConveyor(outs[0], other->GetInputConnector());
  fab::Conveyors::MakeNewConveyor(outs[1], carried->GetInputConnector());
  Step(4);
  ASSERT_EQ(FullConveyors(), 2);
  // Looks up the line to the other machine and puts an ore on it, so that tearing it leaves
  // something to drop.
  for (Conveyor* c : geometry->conveyors)
    if (c->target.get() == other->GetInputConnector()) {
      CItem ore = Ore(0.5f);
      ASSERT_TRUE(c->InsertItem(ore, 0.01f, true));
    }
  Grab(carried);
  const size_t floating_before = Floating().size();

  // The right hand on the near portal's body, trigger down.
  Hand(1, near->controller->node()->position());
  Step(2);
  // Read after the hand is in place and just before the trigger, so the difference is the teleport
  // alone.
  const Vector3 rig0 = VelourUI::Velour::GetCameraRigTransform()->position();
  fades.clear();
  Trigger(1, 1);
  Step();
  const Vector3 moved = VelourUI::Velour::GetCameraRigTransform()->position() - rig0;
  // The portals are 40 apart in the registry, which at scale 0.5 is 20 in the global frame, where
  // the rig lives.
  EXPECT_LT(glm::length(moved - Vector3(0, 0, 40 * 0.5f)), 1e-3f) << "the distance, in the global frame";
  EXPECT_EQ(scaler->disable_joystick, Portal::DISABLE_JOYSTICK_FRAMES - 1) << "set to 10, this frame counted";
  ASSERT_FALSE(fades.empty());
  EXPECT_EQ(fades.front(), "1 0") << "black at once";
  EXPECT_TRUE(carried->grab) << "the machine travels in hand";
  EXPECT_EQ(FullConveyors(), 1) << "the line to the other machine is torn";
  EXPECT_GT(Floating().size(), floating_before) << "its item drops as a floating item";
  // Both ends of this line travel with the machine, so there is nothing to tear.
  EXPECT_TRUE(carried->GetInputConnector()->IsConnectedToOther()) << "the self line stays";
  auto* snd = fab::ControllerSound::Get(*ctrls_[1]);
  ASSERT_TRUE(snd && snd->portalActivationSound);
  EXPECT_TRUE(snd->portalActivationSound->isPlaying());
  // Playback begins partway into the clip, so the position is already at the start mark in the
  // first frame.
  EXPECT_GE(snd->portalActivationSound->time(), Portal::ACTIVATION_SOUND_START);
  Step(2);
  EXPECT_TRUE(lb->IsActiveScene());
  EXPECT_EQ(fades.back(), "0 5") << "then the fade in over 5 s";
  (void)far;
}

TEST_F(PortalTest, ACarriedPortalIsDroppedBeforeTheTeleport) {
  Portal* near = MakePortal("Near", {0, 1, 0}, 1);
  MakePortal("Far", {0, 1, 40}, 1);
  // An id of its own leaves this portal without a partner, so it plays no part in the teleport
  // except as cargo.
  Portal* carried = MakePortal("Carried", {-3, 1, 0}, 9);
  StartWorld();
  // By its handle on the rim: at the centre the hand would be on "PT Body".
  Hand(0, carried->node()->TransformPoint({0.62f, 0, 0}));
  Step(2);
  Trigger(0, 1);
  Step();
  ASSERT_TRUE(carried->grab);
  Hand(1, near->controller->node()->position());
  Step(2);
  Trigger(1, 1);
  Step(2);
  EXPECT_FALSE(carried->grab) << "the hand lets the portal go";
  // Letting go must also free the hand, or it would stay bound to the portal left behind.
  EXPECT_EQ(ctrls_[0]->GetActiveTriggerMonoBehaviour(), nullptr);
}

TEST_F(PortalTest, PartnerWithoutSceneMovesTheRigWithAWarningAndNoFade) {
  // Only the partner's scene is missing; the near portal has one, so the warning must concern the
  // destination.
  Portal* near = MakePortal("Near", {0, 1, 0}, 1, Description("2_a"));
  MakePortal("Far", {0, 1, 40}, 1, nullptr);
  StartWorld();
  std::vector<std::string> warnings;
  const int token = engine::Log::AddListener([&](engine::LogLevel level, std::string_view line) {
    if (level == engine::LogLevel::Warning) warnings.emplace_back(line);
  });
  const Vector3 rig0 = VelourUI::Velour::GetCameraRigTransform()->position();
  fades.clear();
  near->Teleport(ctrls_[1]);
  Step(2);
  // Removed before the asserts: the listener writes to a local vector, and a failing ASSERT
  // returns from the function at once.
  engine::Log::RemoveListener(token);
  // The full trip is 20 global units, so more than 10 is enough to show that the rig moved.
  EXPECT_GT(glm::length(VelourUI::Velour::GetCameraRigTransform()->position() - rig0), 10.0f);
  EXPECT_TRUE(fades.empty());
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("no scene"), std::string::npos);
}

TEST_F(PortalTest, ItemsComeOutOfThePartnerAlongTheirMotion) {
  const Vector3 portal(0, 1, 0), partner(0, 1, 40);
  struct Case {
    const char* what;
    Vector3 item, velocity;
    Vector3 expected_dir;  // zero: any direction at rest
  };
  // The part of the offset that lies behind the motion is turned to the front and the sideways
  // part stays. So (0.3, 0, -0.3) moving along z leaves along (0.3, 0, 0.3), scaled to the exit
  // distance, and an item already in front keeps its side.
  const Case cases[] = {
      {"from behind, moving on", {0, 0, -0.3f}, {0, 0, 2}, {0, 0, 1}},
      {"from the front, moving on", {0, 0, 0.3f}, {0, 0, 2}, {0, 0, 1}},
      {"sideways and back, the offset reflected",
       {0.3f, 0, -0.3f},
       {0, 0, 3},
       glm::normalize(Vector3(0.3f, 0, 0.3f))},
      {"at the centre", {0, 0, 0}, {1, 0, 0}, {1, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Vector3 out = Portal::ExitPosition(portal, partner, portal + c.item, c.velocity);
    EXPECT_NEAR(glm::length(out - partner), Portal::EXIT_DISTANCE, 1e-5f);
    EXPECT_GT(glm::dot(glm::normalize(out - partner), c.expected_dir), 0.999f);
  }
  // A zero velocity has no direction to normalize, yet the item must still come out at the full
  // distance; a NaN would fail this check too.
  const Vector3 at_rest = Portal::ExitPosition(portal, partner, portal + Vector3(0, 0.2f, 0), Vector3(0));
  EXPECT_NEAR(glm::length(at_rest - partner), Portal::EXIT_DISTANCE, 1e-5f);
}

TEST_F(PortalTest, AThrownItemIsTeleportedOnceKeepingItsVelocity) {
  Portal* near = MakePortal("Near", {0, 1, 0}, 1, nullptr, engine::Euler(90, 0, 0));
  Portal* far = MakePortal("Far", {0, 1, 40}, 1, nullptr, engine::Euler(-90, 0, 0));
  StartWorld();
  // The item is in "PT Body" at both steps of a frame before its routine runs.
  TwoStepsPerFrame();
  // Across the line to the partner: a second trip from the far side would send it along that line.
  fab::FloatingItem* item = Floater({-0.3f, 1, 0}, {0.5f, 0, 0});
  // Enough frames for one trip and for a second one, if the partner took the item again on
  // arrival.
  Step(6);
  // Measured from the partner: an item still at the near portal would be some 40 units away.
  const Vector3 out = item->node()->position() - far->node()->position();
  EXPECT_NEAR(glm::length(out), Portal::EXIT_DISTANCE, 0.05f);
  EXPECT_GT(out.x, 1.3f) << "on the far side, along its motion";
  EXPECT_NEAR(item->rb->velocity().x, 0.5f, 0.1f) << "velocity kept";
  EXPECT_GT(item->entered, 0) << "told it was teleported";
  (void)near;
}

// Items taken in one frame travel together the next: each comes out once, by the partner.
TEST_F(PortalTest, ItemsTakenInOneFrameEachComeOutOnce) {
  MakePortal("Near", {0, 1, 0}, 1, nullptr, engine::Euler(90, 0, 0));
  Portal* far = MakePortal("Far", {0, 1, 40}, 1, nullptr, engine::Euler(-90, 0, 0));
  StartWorld();
  TwoStepsPerFrame();
  // Apart, so that they do not push one another.
  std::vector<fab::FloatingItem*> items;
  // The three heights are 0.65 apart, and all of them lie within reach of the portal's body.
  for (const Vector3& at : {Vector3(-0.3f, 1, 0), Vector3(-0.3f, 1.65f, 0), Vector3(-0.3f, 0.35f, 0)})
    items.push_back(Floater(at, {0.5f, 0, 0}));
  Step(6);
  for (fab::FloatingItem* item : items) {
    const Vector3 out = item->node()->position() - far->node()->position();
    EXPECT_NEAR(glm::length(out), Portal::EXIT_DISTANCE, 0.05f);
    EXPECT_GT(out.x, 0.0f) << "on the far side: a second trip would have sent it back";
    EXPECT_NEAR(item->rb->velocity().x, 0.5f, 0.1f) << "velocity kept";
    // The flag must be cleared after the trip, or the item would count as already taken the next
    // time it meets a portal.
    EXPECT_FALSE(item->trip_pending);
  }
}

// A portal switched off with items waiting to travel keeps them where they are, free to travel later.
TEST_F(PortalTest, ItemsWaitingWhenThePortalGoesOffStayAndTravelLater) {
  Portal* near = MakePortal("Near", {0, 1, 0}, 1, nullptr, engine::Euler(90, 0, 0));
  Portal* far = MakePortal("Far", {0, 1, 40}, 1, nullptr, engine::Euler(-90, 0, 0));
  StartWorld();
  fab::FloatingItem* item = Floater({0, 1, 0}, {0, 0, 0});
  // Stops at the very frame in which the item is taken. One more step would send it off, and there
  // would be no waiting item to test.
  for (int i = 0; i < 5 && !item->trip_pending; ++i) Step();
  ASSERT_TRUE(item->trip_pending) << "taken by the portal";
  near->controller->SetEnabled(false);
  // Checked without a step in between: switching off releases the waiting items at once.
  EXPECT_FALSE(item->trip_pending);
  Step(3);
  EXPECT_LT(glm::length(item->node()->position() - near->node()->position()), 0.5f) << "stayed";
  // The item never left the body, so it must be taken again without a new entry from outside.
  near->controller->SetEnabled(true);
  Step(4);
  EXPECT_NEAR(glm::length(item->node()->position() - far->node()->position()), Portal::EXIT_DISTANCE, 0.05f);
}

TEST_F(PortalTest, TheSinkSwallowsAnItemAFrameAfterContactAndIsNeverSaved) {
  engine::Node* n = engine::Instantiate(
      engine::Content::Load<engine::Template>("FabrikonBuildings/portal_sink"), registry_node);
  n->SetPosition({0, 1, 0});
  auto* sink = n->GetComponent<fab::PortalSink>();
  StartWorld();
  // The save asks this to decide whether to skip an object, and the sink always answers yes.
  EXPECT_TRUE(sink->SF_Ignored());
  fab::FloatingItem* item = Floater(sink->controller->node()->position(), Vector3(0));
  // The reference turns false when the item is destroyed, while the raw pointer would be left
  // dangling and could not be tested.
  engine::Ref<fab::FloatingItem> ref(item);
  Step();  // the contact
  EXPECT_TRUE(ref) << "not at the contact itself";
  Step(2);
  EXPECT_FALSE(ref);
}

TEST_F(PortalTest, StayingNearThePartnerSwitchesTheSceneOnceAfterThreeSeconds) {
  SceneDescription::EnsureAllScenesLoaded();
  SceneDescription* la = Description("2_a");
  SceneDescription* lb = Description("1_b");
  Portal* near = MakePortal("Near", {0, 1, 0}, 1, la);
  MakePortal("Far", {0, 1, 40}, 1, lb);
  StartWorld();
  // Starts in the near portal's scene, so finding the far one active at the end proves that a
  // switch took place.
  engine::SceneManager::SetActiveScene(engine::SceneManager::GetSceneByName(la->sceneName));
  TwoStepsPerFrame();
  // Two units from the far portal and 38 from the near one, so the head counts as staying by the
  // partner.
  Head(world->GetGlobalPos({0, 1.6f, 38}));
  Step(200);
  // Of 200 frames the first does not count. Each of the rest adds one physics step of DT / 2,
  // about 1.66 s in all. Counting both steps would give 3.3 s, and the scene would already have
  // switched.
  EXPECT_NEAR(near->auto_activate, (200 - 1) * DT / 2, DT) << "the two steps of a frame count once";
  Head(world->GetGlobalPos({0, 1.6f, 2}));
  Step(2);  // the head is read after the physics steps of its frame
  EXPECT_EQ(near->auto_activate, 0) << "closer again restarts";
  Head(world->GetGlobalPos({0, 1.6f, 38}));
  fades.clear();
  // 400 frames add up to about 3.3 s, just past the three seconds, so the switch must come once
  // and not repeat while the head stays.
  Step(400);
  EXPECT_EQ(std::count(fades.begin(), fades.end(), "1 0"), 1);
  EXPECT_TRUE(lb->IsActiveScene());
}

TEST_F(PortalTest, BeamStartsAtTheNearerPortalAndStretchesToThePartner) {
  // Tilted up towards the partner so the beam rises along the axis.
  Portal* a = MakePortal("A", {0, 1, 0}, 1, nullptr, engine::Euler(60, 0, 0));
  Portal* b = MakePortal("B", {0, 1, 40}, 1, nullptr, engine::Euler(-60, 0, 0));
  StartWorld();
  // A kinematic body ignores torque, so the pull towards the partner cannot change the tilt the
  // beam is measured from.
  a->rb->SetKinematic(true);
  b->rb->SetKinematic(true);
  const Vector3 head = world->GetGlobalPos({0, 1.6f, -1});
  engine::Matrix4x4 m;
  ASSERT_TRUE(a->ComputeBeamMatrix(head, m));
  EXPECT_FALSE(b->ComputeBeamMatrix(head, m)) << "only from the portal nearer the head";
  // Filled again, since the call on the other portal was given the same matrix.
  ASSERT_TRUE(a->ComputeBeamMatrix(head, m));
  const Vector3 A = world->GetGlobalPos(a->node()->TransformPoint({0, Portal::BEAM_START_HEIGHT, 0}));
  const Vector3 B = world->GetGlobalPos(b->node()->position());
  // The last column is the origin of the beam, on the portal's axis at the start height above its
  // centre.
  EXPECT_LT(glm::length(Vector3(m[3]) - A), 1e-4f);
  EXPECT_EQ(Vector3(m[1]), Vector3(1, 1, 1));
  // The first column holds the sideways part and the third the rise along the axis, so the beam
  // mesh spans from one portal to the other when both are applied.
  EXPECT_LT(glm::length(Vector3(m[0]) + Vector3(m[2]) - (B - A)), 1e-3f) << "sideways plus up reach B";
  EXPECT_LT(std::abs(glm::dot(glm::normalize(Vector3(m[2])), Vector3(m[0]))), 1e-3f);
  // Now the head is one unit from the far portal, and the two portals swap roles.
  const Vector3 far_head = world->GetGlobalPos({0, 1.6f, 41});
  EXPECT_TRUE(b->ComputeBeamMatrix(far_head, m));
  EXPECT_FALSE(a->ComputeBeamMatrix(far_head, m));
  // An upright portal sees the partner level with it: no rise, no beam.
  a->node()->SetRotation(engine::QUATERNION_IDENTITY);
  EXPECT_FALSE(a->ComputeBeamMatrix(head, m));
}

TEST_F(PortalTest, HoverBeyondTheRadiusGivesNothingNearerGivesPacedBursts) {
  Portal* a = MakePortal("A", {0, 1, 0}, 1);
  MakePortal("B", {0, 1, 40}, 1);
  StartWorld();
  const Vector3 body = a->controller->node()->position();
  // Counts the pulses of the right hand only, after dropping those of earlier phases.
  auto bursts = [&](const Vector3& at, int frames) {
    rt_->ClearPulses();
    Hand(1, at);
    Step(frames);
    int n = 0;
    for (const auto& p : rt_->pulses()) n += p.hand == 1;
    return n;
  };
  // Still on the trigger collider but beyond ACTIVE_RADIUS (physics units).
  EXPECT_EQ(bursts(body + Vector3(0.85f, 0, 0), 20), 0);
  // Sixty frames are one second, so a pulse in every frame would give about sixty instead of ten.
  const int n = bursts(body + Vector3(0.2f, 0, 0), 60);
  EXPECT_GE(n, 8);
  EXPECT_LE(n, 12) << "at most about ten bursts a second (and the enter pulse)";
}

TEST_F(PortalTest, SaveKeepsPairIdAndSceneAndAnUnknownSceneKeepsTheTemplatesValue) {
  SceneDescription* la = Description("2_a");
  Portal* a = MakePortal("A", {0, 1, 0}, 42, la);
  StartWorld();
  fab::SFSave save;
  flatbuffers::Offset<FabrikonSave::GeomObj> off = a->SF_SaveGeomObj(save);
  // The buffer can only be read as a record once the builder has been finished with its root.
  save.builder.Finish(off);
  auto* rec = flatbuffers::GetRoot<FabrikonSave::GeomObj>(save.builder.GetBufferPointer());
  EXPECT_EQ(rec->type(), FabrikonSave::ObjType::Portal);
  EXPECT_EQ(rec->selected_recipe_or_id(), 42);
  ASSERT_NE(rec->text(), nullptr);
  // The record keeps the scene's own name, not the name of the description file it was loaded
  // from.
  EXPECT_EQ(rec->text()->str(), la->sceneName);

  struct Case {
    const char* what;
    const char* text;  // null: none
    SceneDescription* expected;
  };
  SceneDescription* lb = Description("1_b");
  const Case cases[] = {
      {"a known scene", "LevelA", la},
      {"an unknown scene keeps the scene's value", "Atlantis", lb},
      {"no text keeps the scene's value", nullptr, lb},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    flatbuffers::FlatBufferBuilder b;
    // FlatBuffers does not allow a string to be created while a table is being built, so it is
    // made before the table builder.
    auto text = c.text ? b.CreateString(c.text) : flatbuffers::Offset<flatbuffers::String>();
    FabrikonSave::GeomObjBuilder gb(b);
    gb.add_type(FabrikonSave::ObjType::Portal);
    gb.add_selected_recipe_or_id(7);
    // Without this call the field is absent and reads back as null, which is different from an
    // empty text.
    if (c.text) gb.add_text(text);
    b.Finish(gb.Finish());
    // Starts with id 0 and a scene already set, so the checks show that the id is replaced while
    // the scene is only replaced by a known name.
    Portal* p = MakePortal("Loaded", {3, 1, 0}, 0, lb);
    fab::SFLoad load;
    p->SF_Load(load, flatbuffers::GetRoot<FabrikonSave::GeomObj>(b.GetBufferPointer()));
    EXPECT_EQ(p->pairId, 7);
    EXPECT_EQ(p->inScene, c.expected);
  }
  nlohmann::json state;
  a->DumpState(state);
  EXPECT_EQ(state["pairId"], 42);
  EXPECT_EQ(state["scene"], "LevelA");
  // Nothing else has id 42, so the dump shows the missing partner as null.
  EXPECT_TRUE(state["linked"].is_null());
}

}  // namespace
}  // namespace fabtest
