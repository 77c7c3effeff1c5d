// The world scaler with scripted hands: dragging the world with one or two hands and its drift, scaling
// about the pushed controller within its range, the claws and their aim, edit mode on the grip, and the
// exit: the bar that fills while the menu button is held, the save it waits for and the scene it loads.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "core/test_world.h"
#include "engine/audio/audio.h"
#include "engine/content.h"
#include "engine/physics/collider.h"
#include "engine/render/material.h"
#include "engine/render/mesh_renderer.h"
#include "engine/scene.h"
#include "engine/time.h"
#include "engine/ui/scrollbar.h"
#include "game/controller_sound.h"
#include "game/edit_world_static.h"
#include "game/fabrikon_controller.h"
#include "game/scaler_rotater.h"
#include "save/save_manager.h"
#include "save/sf_save.h"
#include "vrui/oculus_vr_manager.h"

namespace fabtest {

namespace {

using engine::Quaternion;
using engine::Vector3;
using engine::Vector4;
using fab::ScalerRotater;

// A hover target of its own so that a hand can point at something other than the world.
class Box : public engine::Component {
 public:
  // The handler does nothing. Asking for the tracker and registering on it is what makes a hand
  // hover over this component.
  void Start() override {
    VelourUI::Controller::HoverTracker(this)->onEnter().Add([](VelourUI::Controller*) {});
  }
};

// Shared by the tests below: a world node that carries the scaler and two scripted hands, whose
// controllers are placed by where they end up and not by the raw hand pose.
class ScalerTest : public TestWorld {
 protected:
  // The edit mode flag and the test clock are static, so a value set by one test would reach the
  // next. Both are put back before the base fixture takes the world down.
  void TearDown() override {
    fab::FabrikonController::isEditMode = false;
    engine::Time::SetRealtimeForTests(-1);
    TestWorld::TearDown();
  }

  // Edit mode and the world's scale are set before the scaler is added and the world starts, so
  // the scaler sees them from its first frame. A test that passes 0.3 starts inside the scale
  // range, while the default of 1 lies above it.
  void StartScaler(bool edit_mode = false, float world_scale = 1.0f) {
    if (edit_mode) {
      world_node->AddComponent<fab::EditWorldStatic>();
      fab::FabrikonController::isEditMode = true;
    }
    world_node->SetLocalScale(Vector3(world_scale));
    scaler = world_node->AddComponent<ScalerRotater>();
    StartWorld();
    rt = engine::Xr::Scripted();
    ctrls = VelourUI::Velour::GetControllers();
    // Everything below indexes hands and controllers with 0 and 1, so the count has to be exactly
    // two.
    ASSERT_EQ(ctrls.size(), 2u);
    for (int h = 0; h < 2; ++h) rt->SetHandPose(h, engine::XrPose{PARK[h], engine::QUATERNION_IDENTITY});
    Step();
    // A controller does not sit exactly at the hand pose it was given. The difference is measured
    // once with an unrotated hand and stays valid because Hand() keeps the rotation at identity.
    for (int h = 0; h < 2; ++h) offset[h] = ctrls[h]->position() - PARK[h];
    for (int h = 0; h < 2; ++h) Hand(h, PARK[h]);
    // Applying the offsets moves the hands a little, so some frames pass with them at rest before
    // a test begins.
    Step(8);
  }

  // Here p is the wanted position of the controller. If the controller sits 0.05 in front of its
  // pose, the pose goes 0.05 behind p.
  void Hand(int h, const Vector3& p) {
    rt->SetHandPose(h, engine::XrPose{p - offset[h], engine::QUATERNION_IDENTITY});
  }
  void Stick(int h, float y) { rt->SetThumbstick(h, {0, y}); }
  void Menu(int h, bool pressed) { rt->SetButtons(h, pressed ? engine::XrButton::SECOND : 0); }
  ScalerRotater::ClawOnController& Claw(int h) { return ScalerRotater::GetClaw(*ctrls[h]); }
  // A claw that is already queued for destruction counts as none, so a claw being replaced is not
  // reported as the current one.
  std::string ClawName(int h) {
    engine::Node* c = Claw(h).clawtr.get();
    return c && !c->IsDestroyPending() ? c->name : std::string("none");
  }
  // One axis is enough because the world is given the same scale on all three.
  float Scale() const { return world_node->localScale().y; }

  // Moves the dragging hands along +x at `speed` for `frames` frames, lets go and waits for the drift to
  // die out; returns how far the world went.
  Vector3 DragAlongX(std::vector<int> hands, float speed, int frames) {
    const Vector3 start = world_node->position();
    const float dt = engine::Time::deltaTime;
    for (int h : hands) rt->SetIndexTrigger(h, 1);
    // The drag has to be under way before the hand moves, otherwise the first part of the travel
    // would be lost.
    Step(2);
    for (int i = 1; i <= frames; ++i) {
      // Each position is computed from the start and not added up, so the hand ends exactly speed
      // * dt * frames from its parking place.
      for (int h : hands) Hand(h, PARK[h] + Vector3(speed * dt * i, 0, 0));
      Step();
    }
    for (int h : hands) rt->SetIndexTrigger(h, 0);
    // Four seconds of decay at 5 per second leave e^-20 of the speed, about two billionths, so the
    // world has come to rest when it is measured.
    Step(static_cast<int>(4.0f / dt));
    for (int h : hands) Hand(h, PARK[h]);
    const Vector3 moved = world_node->position() - start;
    // Back at rest where it went: hands return without dragging.
    Step(static_cast<int>(4.0f / dt));
    return moved;
  }

  // Both hands are 0.4 off the centre line. Pointing straight ahead, they pass on either side of a
  // target placed at x = 0.
  static inline const Vector3 PARK[2] = {{-0.4f, 1.2f, 0.3f}, {0.4f, 1.2f, 0.3f}};
  ScalerRotater* scaler = nullptr;
  engine::ScriptedRuntime* rt = nullptr;
  std::vector<VelourUI::Controller*> ctrls;
  Vector3 offset[2];
};

TEST_F(ScalerTest, PointingAtNothingShowsTheOpenClawAndEitherButtonDragsWithTheClosedOne) {
  StartScaler();
  engine::Node* box = engine::Node::Create("Box");
  box->SetPosition(Vector3(0, 1.2f, 1.5f));
  box->AddComponent<engine::BoxCollider>()->SetSize(Vector3(0.2f));
  box->AddComponent<Box>();
  Step();
  EXPECT_EQ(ClawName(0), "ClawOpen");
  EXPECT_EQ(ClawName(1), "ClawOpen");

  struct Case {
    const char* button;
    bool grip;
  };
  for (const Case& c : {Case{"trigger", false}, Case{"grip", true}}) {
    SCOPED_TRACE(c.button);
    // A target is set before the drag so that the check for NO_TARGET after the release proves it
    // was cleared and had not just been empty all along.
    ScalerRotater::SetTargetPoint(*ctrls[0], Vector4(0, 5, 0, 1));
    if (c.grip)
      rt->SetHandTrigger(0, 1);
    else
      rt->SetIndexTrigger(0, 1);
    Step(2);
    EXPECT_TRUE(scaler->IsDragging(*ctrls[0]));
    EXPECT_FALSE(scaler->IsDragging(*ctrls[1]));
    EXPECT_EQ(ClawName(0), "ClawDragWorld");
    EXPECT_EQ(ClawName(1), "ClawOpen");
    if (c.grip)
      rt->SetHandTrigger(0, 0);
    else
      rt->SetIndexTrigger(0, 0);
    Step(2);
    EXPECT_FALSE(scaler->IsDragging(*ctrls[0]));
    EXPECT_EQ(ClawName(0), "ClawOpen");
    EXPECT_EQ(Claw(0).target_point, ScalerRotater::NO_TARGET);
  }

  // Coming back from another target: the claw opens again and the background sound stops.
  engine::Node* hum_node = engine::Node::Create("Hum", ctrls[0]->node());
  auto* hum = hum_node->AddComponent<engine::AudioSource>();
  hum->loop = true;
  hum->clip = engine::Content::Load<engine::AudioClip>("sounds/machine_hum");
  // With the hand inside the box, the box is hovered and no longer the world, so moving back to
  // the parking place counts as a fresh arrival at the world.
  Hand(0, box->position());
  Step(2);
  // These two calls leave the hand as another target might: without a claw and with a looping
  // sound running. Both have to be undone on the way back.
  ScalerRotater::SetClaw(*ctrls[0], nullptr);
  ScalerRotater::SetBackgroundSoundEffect(*ctrls[0], hum);
  ASSERT_TRUE(hum->isPlaying());
  Hand(0, PARK[0]);
  Step(2);
  EXPECT_EQ(ClawName(0), "ClawOpen");
  EXPECT_EQ(Claw(0).background_sound.get(), nullptr);
  EXPECT_FALSE(hum->isPlaying());
}

TEST_F(ScalerTest, TwoHandsDragTheWorldTwiceAsFastAsOne) {
  StartScaler();
  const float speed = 0.5f;
  const int frames = 36;
  const float travel = speed * engine::Time::deltaTime * frames;
  const Vector3 one = DragAlongX({0}, speed, frames);
  // The world stays where the first drag left it. That does no harm, since the helper returns the
  // distance from its own starting position.
  const Vector3 two = DragAlongX({0, 1}, speed, frames);
  // The world follows the hand and drifts on a little after it lets go.
  EXPECT_GT(one.x, 0.9f * travel);
  // A drift that begins at speed v and decays at 5 per second adds about v / 5, which is 0.1 for a
  // hand at 0.5. With frames of 1/60 s the travel is 0.3, so the total would be near 1.33 times
  // the travel, inside the bounds.
  EXPECT_LT(one.x, 1.6f * travel);
  EXPECT_NEAR(one.y, 0, 1e-4f);
  EXPECT_NEAR(one.z, 0, 1e-4f);
  EXPECT_NEAR(two.x, 2 * one.x, 2e-3f * one.x);
  // Only the displayed frame moved.
  EXPECT_NEAR(fab::World::current_physics_to_global_matrix[3][0], world_node->position().x, 1e-5f);
}

TEST_F(ScalerTest, DriftAfterReleaseDecaysAtFivePerSecond) {
  StartScaler();
  const float dt = engine::Time::deltaTime;
  rt->SetIndexTrigger(0, 1);
  Step(2);
  for (int i = 1; i <= 20; ++i) {
    Hand(0, PARK[0] + Vector3(0, 0, 0.01f * i));
    Step();
  }
  rt->SetIndexTrigger(0, 0);
  Step();
  // Read one frame after the release, when the hand no longer drives the world. The expected steps
  // below are all derived from this value.
  const float v0 = scaler->residual_velocity.z;
  ASSERT_GT(v0, 0.2f);
  Step();
  for (int i = 1; i <= 10; ++i) {
    const float z = world_node->position().z;
    Step();
    const float step = world_node->position().z - z;
    // The velocity decays before it moves the world. For i = 1 it has decayed twice since v0 was
    // read, once in the extra step above the loop and once in this frame, hence the exponent i +
    // 1.
    EXPECT_NEAR(step, v0 * std::exp(-5.0f * dt * (i + 1)) * dt, 1e-5f) << "frame " << i;
  }
}

TEST_F(ScalerTest, StickScalesWithinTheRangeAboutThePushedController) {
  struct Case {
    const char* name;
    float start, stick, end;
  };
  for (const Case& c : {Case{"up", 0.3f, 1.0f, 0.75f}, Case{"down", 0.3f, -1.0f, 0.07f}}) {
    SCOPED_TRACE(c.name);
    // The fixture is set up once per test, so each case rebuilds it by hand to start with a fresh
    // world and a stick at rest.
    TearDown();
    SetUp();
    StartScaler(false, c.start);
    Hand(1, PARK[1] + Vector3(0.1f, 0.2f, 0.3f));
    Step(2);
    const Vector3 hand = ctrls[1]->position();
    // The spot of the world under the hand, in the world's own coordinates. If scaling pivots on
    // the controller, this spot must still be under the hand at the end.
    const Vector3 local = world_node->InverseTransformPoint(hand);
    Stick(1, c.stick);
    Step();
    // One frame of smoothing: the factor is e^(0.066 y (1 - e^(-5 dt))) per frame.
    const float damp = c.stick * (1 - std::exp(-5.0f * engine::Time::deltaTime));
    // With frames of 1/60 s the smoothed stick is 0.080 after one frame, the factor e^0.00528, and
    // the scale goes from 0.3 to about 0.3016.
    EXPECT_NEAR(Scale(), c.start * std::exp(damp * 0.066f), 1e-5f);
    float last = Scale();
    // At full stick, going from 0.3 to 0.75 takes ln(2.5) / 0.066, about 14 frames, and going down
    // to 0.07 about 22. The rest covers the smoothing and shows that the scale stays at the limit.
    for (int i = 0; i < 400; ++i) {
      Step();
      EXPECT_TRUE(c.stick > 0 ? Scale() >= last : Scale() <= last);
      last = Scale();
    }
    EXPECT_FLOAT_EQ(Scale(), c.end);
    EXPECT_NEAR(fab::World::current_scale, c.end, 1e-5f);
    const Vector3 again = world_node->TransformPoint(local);
    EXPECT_NEAR(again.x, hand.x, 1e-4f);
    EXPECT_NEAR(again.y, hand.y, 1e-4f);
    EXPECT_NEAR(again.z, hand.z, 1e-4f);
  }
}

// A world set up larger than the range never jumps into it: pushing up leaves it, pushing down shrinks
// it step by step.
TEST_F(ScalerTest, WorldAboveTheRangeShrinksSmoothlyAndNeverGrows) {
  StartScaler(false, 1.0f);
  Stick(0, 1);
  Step(30);
  EXPECT_FLOAT_EQ(Scale(), 1.0f);
  Stick(0, -1);
  // The smoothed stick is still positive from the push up and must first cross zero, about eight
  // frames with frames of 1/60 s. Only after that does every frame shrink the world.
  Step(30);
  float last = Scale();
  for (int i = 0; i < 20; ++i) {
    Step();
    EXPECT_LT(Scale(), last);
    // One frame at full stick multiplies the scale by e^-0.066, about 0.936. A larger drop would
    // mean that the world had jumped towards the range.
    EXPECT_GT(Scale(), last * std::exp(-0.066f) - 1e-6f);
    last = Scale();
  }
}

TEST_F(ScalerTest, SmoothedStickAtOrBelowTheThresholdChangesNothing) {
  struct Case {
    float stick;
    bool scales;
  };
  for (const Case& c :
       {Case{0.0009f, false}, Case{-0.0009f, false}, Case{0.002f, true}, Case{-0.002f, true}}) {
    SCOPED_TRACE(c.stick);
    TearDown();
    SetUp();
    StartScaler(false, 0.3f);
    Stick(0, c.stick);
    // Long enough for the smoothed value to come close to the stick itself. It approaches from the
    // side of zero, so 0.0009 is never exceeded on the way, while 0.002 ends up clearly above the
    // threshold.
    Step(120);
    // An exact comparison works here because a scale that is left alone keeps its very bits.
    EXPECT_EQ(Scale() != 0.3f, c.scales) << Scale();
  }
}

TEST_F(ScalerTest, APortalSuspendsScalingForTenFrames) {
  StartScaler(false, 0.3f);
  Stick(0, 1);
  // Scaling is already running when it is suspended, so the unchanged scale below comes from the
  // counter and not from a stick still building up.
  Step(3);
  scaler->disable_joystick = 10;
  const float before = Scale();
  for (int i = 0; i < 10; ++i) {
    Step();
    EXPECT_EQ(Scale(), before) << "frame " << i;
  }
  // The counter drops by one per frame and the frame that brings it to 0 is still suspended, so
  // ten means ten whole frames.
  EXPECT_EQ(scaler->disable_joystick, 0);
  Step();
  EXPECT_GT(Scale(), before);
}

TEST_F(ScalerTest, ClawAimsAtAPointADirectionOrThePointersOwnRotation) {
  const Vector3 pos(1, 2, 3);
  const Quaternion rot = engine::Euler(0, 90, 0);  // forward is +x
  struct Case {
    const char* name;
    Vector4 target;
    Vector3 up;  // where the claw's up axis turns
  };
  for (const Case& c : {Case{"point above", Vector4(1, 5, 3, 1), Vector3(0, 1, 0)},
                        Case{"point ahead and to the side", Vector4(4, 2, 1, 1), Vector3(0, 0, -1)},
                        Case{"direction", Vector4(0, 0, 1, 0), Vector3(0, 0, 1)},
                        Case{"direction along the pointer", Vector4(2, 0, 0, 0), rot * Vector3(0, 1, 0)},
                        Case{"no target", ScalerRotater::NO_TARGET, rot * Vector3(0, 1, 0)}}) {
    SCOPED_TRACE(c.name);
    // Only the part of the target across the pointer's forward axis counts. The point (4, 2, 1)
    // lies (3, 0, -2) from pos; without the x part that leaves (0, 0, -2), so up is -z. A
    // direction along the pointer leaves nothing, and the pointer's own up is kept.
    const Quaternion aim = ScalerRotater::ClawAim(c.target, pos, rot);
    const Vector3 f = aim * Vector3(0, 0, 1), u = aim * Vector3(0, 1, 0);
    // The forward axis stays on the pointer in every case: the claw only rolls about it.
    EXPECT_NEAR(f.x, 1, 1e-5f);
    EXPECT_NEAR(u.x, c.up.x, 1e-5f);
    EXPECT_NEAR(u.y, c.up.y, 1e-5f);
    EXPECT_NEAR(u.z, c.up.z, 1e-5f);
  }
}

TEST_F(ScalerTest, ClawTurnsTowardsItsTargetOverFrames) {
  StartScaler();
  ScalerRotater::SetTargetPoint(*ctrls[0], Vector4(-1, 0, 0, 0));
  Step();
  engine::Node* claw = Claw(0).clawtr.get();
  ASSERT_NE(claw, nullptr);
  // The hand rests from here on, so this aim, computed once, is still the right one after the 150
  // frames.
  const Quaternion aim = ScalerRotater::ClawAim(Claw(0).target_point, ctrls[0]->hotspot()->position(),
                                                ctrls[0]->hotspot()->rotation());
  const float first = engine::Angle(claw->rotation(), aim);
  EXPECT_GT(first, 10.0f) << "not there at once";
  Step(150);
  EXPECT_LT(engine::Angle(claw->rotation(), aim), 0.5f);
  EXPECT_EQ(claw->parent(), ctrls[0]->hotspot());
}

TEST_F(ScalerTest, EditModeDragsWithTheGripOnly) {
  StartScaler(true);
  EXPECT_TRUE(scaler->editMode());
  rt->SetIndexTrigger(0, 1);
  Step(2);
  EXPECT_FALSE(scaler->IsDragging(*ctrls[0]));
  rt->SetIndexTrigger(0, 0);
  // The trigger is let go for a frame first, so that the drag that follows can only come from the
  // grip.
  Step();
  rt->SetHandTrigger(0, 1);
  Step(2);
  EXPECT_TRUE(scaler->IsDragging(*ctrls[0]));
  EXPECT_EQ(ClawName(0), "ClawDragWorld");
  const Vector3 start = world_node->position();
  for (int i = 1; i <= 10; ++i) {
    Hand(0, PARK[0] + Vector3(0, 0.01f * i, 0));
    Step();
  }
  EXPECT_GT(world_node->position().y, start.y + 0.05f);
  rt->SetHandTrigger(0, 0);
  Step(2);
  EXPECT_FALSE(scaler->IsDragging(*ctrls[0]));
}

class ScalerExitTest : public ScalerTest {
 protected:
  // The build list is static as well and goes back to what StartWithSaves() found.
  void TearDown() override {
    engine::SceneManager::SetBuildList(build_list_);
    ScalerTest::TearDown();
  }
  void StartWithSaves() {
    world_node->AddComponent<fab::SaveManager>()->delay = 1000;
    fab::SFSave::CurrentSaveFileName = fab::SFSave::GetFileName(0);
    build_list_ = engine::SceneManager::BuildList();
    // The exit loads the first scene of this list, so a test recognises it by the name "Empty".
    engine::SceneManager::SetBuildList({"Empty", "TestScene"});
    StartScaler();
  }
  // A missing manager, quad or material gives 0, which reads as not faded and fails the check for
  // black without a crash.
  float FadeAlpha() const {
    auto* m = dynamic_cast<VelourUI::Velour_OculusVRManager*>(VelourUI::Velour::GetVelourVRManager());
    engine::Node* quad = m ? m->screenFade() : nullptr;
    auto* r = quad ? quad->GetComponent<engine::MeshRenderer>() : nullptr;
    return r && r->sharedMaterial() ? r->sharedMaterial()->color().w : 0.0f;
  }
  std::vector<std::string> build_list_;
  engine::Scrollbar* Bar(int h) { return Claw(h).progress_sb.get(); }
  bool Saved() const { return std::filesystem::exists(fab::SFSave::CurrentSaveFileName); }
};

TEST_F(ScalerExitTest, ReleasingEarlyThrowsTheBarAwayAndTheNextPressStartsEmpty) {
  StartWithSaves();
  Menu(1, true);
  Step(2);
  ASSERT_NE(Bar(1), nullptr);
  EXPECT_EQ(Claw(1).progress_tr->parent(), ctrls[1]->hotspot());
  const float start = Bar(1)->size;
  Step();
  // At 1.2 per second an empty bar is full after about 0.83 s.
  EXPECT_NEAR(Bar(1)->size, start + 1.2f * engine::Time::deltaTime, 1e-6f);
  Step(20);
  // This reference turns false once its node is destroyed, which shows that the old bar is really
  // gone and not merely detached from the claw.
  const engine::Ref<engine::Node> first = Claw(1).progress_tr;
  Menu(1, false);
  Step(2);
  EXPECT_FALSE(first);
  EXPECT_EQ(Bar(1), nullptr);
  Menu(1, true);
  Step(2);
  ASSERT_NE(Bar(1), nullptr);
  // The same two frames after the press as in the first round, so anything kept from the earlier
  // bar would show as a larger size.
  EXPECT_NEAR(Bar(1)->size, start, 1e-6f);
  EXPECT_FALSE(Saved());
}

// The button still held from the scene that was left (the game scene reloads itself) starts nothing.
TEST_F(ScalerExitTest, MenuHeldSinceBeforeTheWorldStartedWaitsForARelease) {
  rt = engine::Xr::Scripted();
  // The button has to be down before the world starts, which is why the runtime is fetched here
  // and not left to StartScaler().
  rt->SetButtons(0, engine::XrButton::SECOND);
  StartWithSaves();
  Menu(0, true);
  Step(120);
  EXPECT_EQ(Bar(0), nullptr);
  EXPECT_FALSE(Saved());
  Menu(0, false);
  Step();
  Menu(0, true);
  Step(2);
  EXPECT_NE(Bar(0), nullptr);
}

TEST_F(ScalerExitTest, FullBarRetriesWhileTheSaveIsLockedThenSavesFadesAndLoadsTheFirstScene) {
  StartWithSaves();
  fab::SaveManager* saves = fab::SaveManager::instance();
  ASSERT_NE(saves, nullptr);
  // The real clock stands still from here, so the wait before the scene load cannot end until the
  // test moves it on.
  engine::Time::SetRealtimeForTests(100);
  Menu(0, true);
  // An item held: the frame lock is renewed every frame.
  for (int i = 0; i < 100; ++i) {
    saves->LockCurrentFrame();
    Step();
  }
  ASSERT_NE(Bar(0), nullptr);
  EXPECT_FLOAT_EQ(Bar(0)->size, 1.0f);
  EXPECT_FALSE(Saved());
  EXPECT_FALSE(engine::SceneManager::HasPendingLoads());

  // The lock runs out after a few frames and the exit starts at once.
  int frames = 0;
  while (!Saved() && frames < 10) {
    Step();
    ++frames;
  }
  EXPECT_TRUE(Saved());
  // The lock outlives its last renewal by some frames. An earlier save would mean that it had been
  // ignored.
  EXPECT_GE(frames, 4);
  Step();
  EXPECT_EQ(Bar(0), nullptr) << "the bar goes once the exit starts";
  // Still held: ignored, no second bar.
  Step(30);
  EXPECT_EQ(Bar(0), nullptr);
  EXPECT_NEAR(FadeAlpha(), 1.0f, 1e-3f) << "faded to black over 0.3 s";
  EXPECT_FALSE(engine::SceneManager::HasPendingLoads()) << "waits for 0.3 s of real time";

  // Just past the 0.3 s wait that began at 100.
  engine::Time::SetRealtimeForTests(100.31);
  Step(3);
  ASSERT_NE(engine::SceneManager::GetActiveScene(), nullptr);
  EXPECT_EQ(engine::SceneManager::GetActiveScene()->name(), "Empty");
}

// A save that cannot be written keeps the player in the game: one logged error, the full bar stays, and
// the exit goes ahead once the save works again.
TEST_F(ScalerExitTest, FailedSaveKeepsThePlayerInTheGameAndIsRetried) {
  StartWithSaves();
  const std::filesystem::path good = fab::SFSave::CurrentSaveFileName;
  // The folder "missing" is not there, so the file cannot be created.
  fab::SFSave::CurrentSaveFileName = data_dir_ / "missing" / "f0.save";
  engine::Time::SetRealtimeForTests(10);
  Menu(0, true);
  Step(120);
  EXPECT_FLOAT_EQ(Bar(0)->size, 1.0f);
  EXPECT_FALSE(engine::SceneManager::HasPendingLoads());
  int errors = 0;
  for (const std::string& line : logged())
    if (line.find("saving before leaving") != std::string::npos) ++errors;
  EXPECT_EQ(errors, 1) << "logged once, not every frame";

  // The button is still held and the bar still full, so the next frame tries again without a new
  // press.
  fab::SFSave::CurrentSaveFileName = good;
  Step();
  EXPECT_TRUE(Saved());
  engine::Time::SetRealtimeForTests(11);
  Step(3);
  EXPECT_EQ(engine::SceneManager::GetActiveScene()->name(), "Empty");
}

// Taking hold of the world and starting a thumbstick push each play the grip sound once.
TEST_F(ScalerTest, GripSoundStartsADragAndAPush) {
  StartScaler(false, 0.3f);
  engine::AudioSource* grip = fab::ControllerSound::Get(*ctrls[0])->gripSound.get();
  ASSERT_NE(grip, nullptr);
  Step();
  EXPECT_FALSE(grip->isPlaying());
  rt->SetIndexTrigger(0, 1);
  Step(2);
  EXPECT_TRUE(grip->isPlaying());
  rt->SetIndexTrigger(0, 0);
  // Stopped by hand so that a sound heard later must have been started by the push and is not left
  // over from the drag.
  grip->Stop();
  Step(2);
  Stick(0, 0.8f);
  Step();
  EXPECT_TRUE(grip->isPlaying());
  grip->Stop();
  Step(5);
  EXPECT_FALSE(grip->isPlaying()) << "a push held on plays once";
}

}  // namespace
}  // namespace fabtest
