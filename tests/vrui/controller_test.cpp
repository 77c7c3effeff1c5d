// Controller state on the scripted runtime: the trigger's full-press hysteresis, which presses count as
// new, tracking loss, the pose freeze while squeezing, the hotspot table and the velocity estimates.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/content.h"
#include "engine/log.h"
#include "engine/physics/physics.h"
#include "engine/time.h"
#include "vr_fixture.h"

namespace fabtest {
namespace {

using engine::Quaternion;
using engine::Vector3;
using VelourUI::Controller;

// Drives a controller through a scripted VR runtime: a test sets travel, buttons, pose or tracking
// of a hand, runs a frame and reads what the controller reports. Inputs stay as set until changed
// and the press state carries over between frames, so the order of steps within a test matters.
// Most velocity cases bypass the runtime and write the sample history through a probe subclass,
// while the hotspot table is checked as a plain static lookup.
constexpr uint32_t T = Controller::BIT_TRIGGER;
constexpr uint32_t G = Controller::BIT_GRIP;
// Stands for the state of having reached full travel, not for a button of its own. It can outlast
// the trigger bit, which is why the tests look at the two together.
constexpr uint32_t FULL = Controller::FULL_PRESS_MARKER;

class ControllerTest : public VrTest {
 protected:
  void SetUp() override {
    VrTest::SetUp();
    StartControllers();
    c_ = ctrls_[1];
  }
  // Sets the right hand's trigger and grip travel and runs one frame.
  void Press(float trigger, float grip = 0) {
    // Both travels are written on each call, so leaving out the grip argument also releases the
    // grip.
    rt_->SetIndexTrigger(1, trigger);
    rt_->SetHandTrigger(1, grip);
    Step();
  }
  Controller* c_ = nullptr;
};

struct TriggerStep {
  float travel;
  uint32_t buttons;  // trigger and marker bits
  uint32_t down;
};

// The rows are consecutive frames and build on one another. Travel 0.9 lies above the 0.7 that
// pressed the trigger at first, yet it reads as released, because the marker set at 1.0 is still
// up. Only the drop to 0.5 clears it and lets 0.7 count as a press again.
TEST_F(ControllerTest, FullPressHysteresis) {
  const TriggerStep steps[] = {
      {0.7f, T, T},            // pressed past the runtime's threshold
      {1.0f, T | FULL, FULL},  // full travel adds the marker
      {0.9f, FULL, 0},         // backing off releases the trigger, the marker stays
      {0.95f, FULL, 0},        // and pressing again does not count while the marker is up
      {0.5f, 0, 0},            // below the threshold both clear
      {0.7f, T, T},            // and the trigger presses again
  };
  for (const auto& s : steps) {
    Press(s.travel);
    EXPECT_EQ(c_->buttons() & (T | FULL), s.buttons) << "travel " << s.travel;
    EXPECT_EQ(c_->buttonsDown() & (T | FULL), s.down) << "travel " << s.travel;
  }
}

struct DownCase {
  const char* name;
  std::vector<std::pair<float, float>> frames;  // trigger, grip; the last frame is checked
  uint32_t buttons;
  uint32_t down;
};

class ButtonDownTest : public ControllerTest, public ::testing::WithParamInterface<DownCase> {};

TEST_P(ButtonDownTest, PressesThatCountAsNew) {
  for (auto [trigger, grip] : GetParam().frames) Press(trigger, grip);
  EXPECT_EQ(c_->buttons() & (T | G), GetParam().buttons);
  // Compared without a mask, so a stray bit of another button would fail the case as well.
  EXPECT_EQ(c_->buttonsDown(), GetParam().down);
}

// A press of trigger or grip counts as new only while the other one is up. When both go down in
// one frame neither is reported in buttonsDown(), though both show in buttons(). In
// GripAfterTriggerReleased the frame with both up is what lets the grip count.
INSTANTIATE_TEST_SUITE_P(
    Suppression, ButtonDownTest,
    ::testing::Values(DownCase{"TriggerAlone", {{0.7f, 0}}, T, T}, DownCase{"GripAlone", {{0, 0.9f}}, G, G},
                      DownCase{"BothInOneFrame", {{0.7f, 0.9f}}, T | G, 0},
                      DownCase{"GripWhileTriggerHeld", {{0.7f, 0}, {0.7f, 0.9f}}, T | G, 0},
                      DownCase{"TriggerWhileGripHeld", {{0, 0.9f}, {0.7f, 0.9f}}, T | G, 0},
                      DownCase{"GripAfterTriggerReleased", {{0.7f, 0}, {0, 0}, {0, 0.9f}}, G, G},
                      DownCase{"HeldIsNotNew", {{0.7f, 0}, {0.7f, 0}}, T, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ControllerTest, FaceButtonsAndTouchBit) {
  rt_->SetButtons(1, engine::XrButton::FIRST);
  Step();
  EXPECT_TRUE(c_->touchpadPressed());
  EXPECT_TRUE(c_->touchpadTouched());
  EXPECT_FALSE(c_->menuPressed());
  EXPECT_TRUE(c_->GetButton(Controller::EControllerButton::Touchpad));
  EXPECT_TRUE(c_->IsClickingNow());
  rt_->SetButtons(1, engine::XrButton::SECOND);
  Step();
  EXPECT_TRUE(c_->menuPressed());
  EXPECT_FALSE(c_->touchpadPressed());
  EXPECT_FALSE(c_->touchpadTouched());
}

struct LossCase {
  const char* name;
  void (*set_lost)(engine::ScriptedRuntime* rt, Controller* c, bool lost);
};

class TrackingLossTest : public ControllerTest, public ::testing::WithParamInterface<LossCase> {};

// The runtime's trigger stays at 0.7 all through the loss. On return it shows in buttons() but not
// in buttonsDown(), and it counts as new only after a release. Without this rule, regaining
// tracking with a squeezed trigger would look like a click.
TEST_P(TrackingLossTest, FirstTrackedFrameReportsNoPresses) {
  Press(0.7f);
  ASSERT_TRUE(c_->triggerPressed());
  GetParam().set_lost(rt_, c_, true);
  Step();
  EXPECT_FALSE(c_->isTrackingActive());
  EXPECT_FALSE(c_->isReady());
  EXPECT_EQ(c_->buttons(), 0u);
  EXPECT_EQ(c_->buttonsDown(), 0u);
  GetParam().set_lost(rt_, c_, false);
  Press(0.7f);
  EXPECT_TRUE(c_->isTrackingActive());
  EXPECT_EQ(c_->buttons() & T, T);
  EXPECT_EQ(c_->buttonsDown(), 0u);
  Press(0);
  Press(0.7f);
  EXPECT_EQ(c_->buttonsDown(), T);
}

// Both ways must behave alike: the runtime loses the hand, or the component is switched off while
// the runtime goes on tracking.
INSTANTIATE_TEST_SUITE_P(
    Ways, TrackingLossTest,
    ::testing::Values(LossCase{"HandNotTracked", [](engine::ScriptedRuntime* rt, Controller*,
                                                    bool lost) { rt->SetHandTracked(1, !lost); }},
                      LossCase{"ComponentDisabled", [](engine::ScriptedRuntime*, Controller* c,
                                                       bool lost) { c->SetEnabled(!lost); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ControllerTest, LostHandKeepsItsPoseAndStops) {
  // A shift of 0.01 per frame at 60 frames per second is about 0.6 per second, so the zero
  // velocity after the loss is a real change.
  for (int i = 0; i < 8; ++i) {
    rt_->SetHandPose(1, engine::XrPose{Vector3(0.01f * i, 1, 0.3f), engine::QUATERNION_IDENTITY});
    Step();
  }
  EXPECT_GT(engine::Magnitude(c_->velocity()), 0.1f);
  const Vector3 last = c_->position();
  // The runtime goes on reporting a far pose and a full squeeze for the untracked hand, and the
  // controller has to ignore both.
  rt_->SetHandTracked(1, false);
  rt_->SetHandPose(1, engine::XrPose{Vector3(5, 5, 5), engine::QUATERNION_IDENTITY});
  rt_->SetIndexTrigger(1, 1);
  Step();
  EXPECT_EQ(c_->position(), last);
  EXPECT_EQ(c_->velocity(), Vector3(0, 0, 0));
  EXPECT_EQ(c_->angularVelocity(), Vector3(0, 0, 0));
  EXPECT_FALSE(c_->triggerPressed());
}

// The hand jumps in the same frame as the squeeze. Half the travel in 1/60 s is 30 per second, so
// the reported pose stays put, which keeps a pull of the trigger from shifting the aim.
TEST_F(ControllerTest, PoseHoldsStillWhileTheTriggerIsSqueezedFast) {
  const Vector3 start = c_->position();
  rt_->SetHandPose(1, engine::XrPose{Vector3(0.3f, 1.2f, 0.3f), engine::QUATERNION_IDENTITY});
  rt_->SetIndexTrigger(1, 0.5f);  // 0.5 in one frame: far faster than 1.2 per second
  Step();
  EXPECT_TRUE(c_->NowActivelyPressingDownTrigger());
  EXPECT_EQ(c_->position(), start);
  // The history still gets the pose the hand really had.
  EXPECT_NE(c_->history()[Controller::DAMP_VELOCITY].position, start);
  // The travel does not change in this frame, so its speed is 0, the freeze ends and the reported
  // pose catches up with the hand.
  Step();
  EXPECT_FALSE(c_->NowActivelyPressingDownTrigger());
  EXPECT_NE(c_->position(), start);
}

TEST_F(ControllerTest, SlowSqueezeDoesNotFreeze) {
  rt_->SetIndexTrigger(1, 0.01f);  // below 1.2 x 1/60 per frame
  rt_->SetHandPose(1, engine::XrPose{Vector3(0.3f, 1.2f, 0.3f), engine::QUATERNION_IDENTITY});
  const Vector3 start = c_->position();
  Step();
  EXPECT_FALSE(c_->NowActivelyPressingDownTrigger());
  EXPECT_NE(c_->position(), start);
}

TEST_F(ControllerTest, RepressReleasesForExactlyOneFrame) {
  Press(0.7f);
  Press(0.7f);
  EXPECT_TRUE(c_->triggerPressed());
  // The trigger has been held for two frames, so its press is no longer new. After this call the
  // next frame reports it as up although the travel stays at 0.7, and the frame after that reports
  // a fresh press.
  c_->RepressButton(Controller::EControllerButton::Trigger);
  Press(0.7f);
  EXPECT_FALSE(c_->triggerPressed());
  Press(0.7f);
  EXPECT_TRUE(c_->triggerPressed());
  EXPECT_EQ(c_->buttonsDown() & T, T);
  EXPECT_TRUE(c_->IsClickingNow());
  Press(0.7f);
  EXPECT_FALSE(c_->IsClickingNow());
}

// The Touch manager with the model reported by the test.
class ModelManager : public VelourUI::Velour_OculusVRManager {
 public:
  ModelManager() : Velour_OculusVRManager(VelourUI::Velour::CAMERA_RIG_TEMPLATE) {}
  Controller::Model GetControllerModel(Controller*) override { return model; }
  Controller::Model model = Controller::Model::OculusTouch;
};

TEST_F(VrTest, ModelChangePlacesTheHotspotAndSaysSo) {
  auto mgr = std::make_shared<ModelManager>();
  // Set before the controllers start, so that their first hotspot placement already uses the model
  // of this manager.
  VelourUI::Velour::SetVelourVRManager(mgr);
  StartControllers();
  Controller* c = ctrls_[1];
  engine::Node* hs = c->hotspot();
  EXPECT_NEAR(glm::distance(hs->localPosition(), Vector3(0, -0.006f, 0.062f)), 0, 1e-6);
  EXPECT_EQ(hs->localRotation(), engine::QUATERNION_IDENTITY);

  std::vector<std::string> lines;
  const int id =
      engine::Log::AddListener([&](engine::LogLevel, std::string_view l) { lines.emplace_back(l); });
  // A scale that is plainly wrong, so the check below shows that a model change resets scale along
  // with position and rotation.
  hs->SetLocalScale(Vector3(3, 3, 3));
  mgr->model = Controller::Model::Knuckles;
  Step();
  Step();
  // The listener holds a reference to a local vector, so it has to be removed before the test
  // returns.
  engine::Log::RemoveListener(id);
  EXPECT_EQ(c->controllerModel(), Controller::Model::Knuckles);
  EXPECT_NEAR(glm::distance(hs->localPosition(), Vector3(-0.0139f, -0.025f, -0.0011f)), 0, 1e-6);
  EXPECT_LT(engine::Angle(hs->localRotation(), engine::Euler(49.072f, -14.316f, -7.233f)), 0.1f);
  EXPECT_EQ(hs->localScale(), Vector3(1, 1, 1));
  // One line per hand, and only when the model changes.
  int said = 0;
  for (const auto& l : lines) said += l.find("1: using controller model Knuckles") != std::string::npos;
  EXPECT_EQ(said, 1);
}

struct HotspotCase {
  Controller::Model model;
  int index;
  Vector3 position;
  Vector3 euler;
};

class HotspotTableTest : public ::testing::TestWithParam<HotspotCase> {};

TEST_P(HotspotTableTest, PlacementByModel) {
  Vector3 p, e;
  Controller::HotspotPlacement(GetParam().model, GetParam().index, &p, &e);
  EXPECT_EQ(p, GetParam().position);
  EXPECT_EQ(e, GetParam().euler);
}

using M = Controller::Model;
// The two Knuckles rows mirror each other: x of the position and y and z of the rotation change
// sign between the hands. Other and NoVRFound share one fallback placement.
INSTANTIATE_TEST_SUITE_P(
    Models, HotspotTableTest,
    ::testing::Values(HotspotCase{M::HTCVive, 0, {0, -0.0358f, 0.011f}, {58.5f, 0, 0}},
                      HotspotCase{M::OculusTouch, 1, {0, -0.006f, 0.062f}, {0, 0, 0}},
                      HotspotCase{M::VRInk, 0, {0, 0, 0}, {0, 0, 0}},
                      HotspotCase{M::Knuckles, 0, {0.0139f, -0.025f, -0.0011f}, {49.072f, 14.316f, 7.233f}},
                      HotspotCase{
                          M::Knuckles, 1, {-0.0139f, -0.025f, -0.0011f}, {49.072f, -14.316f, -7.233f}},
                      HotspotCase{M::Other, 0, {0, -0.006f, 0.036f}, {0, 0, 0}},
                      HotspotCase{M::NoVRFound, 1, {0, -0.006f, 0.036f}, {0, 0, 0}}));

TEST_F(ControllerTest, AdditionalDataGrowsToTheIndex) {
  std::vector<int> plain;
  c_->GetAdditionalData(plain) = 7;
  EXPECT_EQ(plain.size(), 2u);
  EXPECT_EQ(plain[1], 7);
  // The strings live outside the vector, so the address in right stays valid whatever happens to
  // the vector's storage. An element without a string gets one on first access, since a reference
  // needs something to refer to.
  std::vector<std::shared_ptr<std::string>> shared;
  std::string* right = &c_->GetAdditionalData(shared);
  ctrls_[0]->GetAdditionalData(shared) = "left";
  EXPECT_EQ(&c_->GetAdditionalData(shared), right);
  EXPECT_EQ(*shared[0], "left");
}

// --- velocity estimates ---

class ProbeController : public Controller {
 public:
  // Index 0 is the oldest sample and index 4 the newest, the one the others are measured against.
  void SetHistory(const std::array<PrevLocation, DAMP_VELOCITY + 1>& h) { damped = h; }
};

struct VelocityCase {
  const char* name;
  std::array<double, 5> t;
  std::array<Vector3, 5> p;
  Vector3 expected;
};

class VelocityTest : public EngineTest, public ::testing::WithParamInterface<VelocityCase> {};

// The time of a sample that has not been taken. A finite displacement over an infinite time is 0,
// so such a sample pulls the estimate to 0 instead of to a wild value.
constexpr double NEG_INF = -std::numeric_limits<double>::infinity();
constexpr float NAN_F = std::numeric_limits<float>::quiet_NaN();

// A baseline runs from an older sample to the newest, and its velocity is the displacement divided
// by the time between. The shortest of these vectors is the estimate, which damps a single bad
// sample.
TEST_P(VelocityTest, SmallestBaselineWins) {
  auto* c = engine::Node::Create("probe")->AddComponent<ProbeController>();
  std::array<Controller::PrevLocation, 5> h;
  for (int i = 0; i < 5; ++i) h[i] = {GetParam().t[i], GetParam().p[i], engine::QUATERNION_IDENTITY};
  c->SetHistory(h);
  const Vector3 v = c->velocity();
  EXPECT_NEAR(v.x, GetParam().expected.x, 1e-4);
  EXPECT_NEAR(v.y, GetParam().expected.y, 1e-4);
  EXPECT_NEAR(v.z, GetParam().expected.z, 1e-4);
}

INSTANTIATE_TEST_SUITE_P(
    Histories, VelocityTest,
    ::testing::Values(VelocityCase{"Steady",
                                   {0, 0.1, 0.2, 0.3, 0.4},
                                   {{{0, 0, 0}, {0.1f, 0, 0}, {0.2f, 0, 0}, {0.3f, 0, 0}, {0.4f, 0, 0}}},
                                   {1, 0, 0}},
                      // Only the newest sample jumped: the longest baseline is the smallest, not the 10 m/s
                      // of the last frame.
                      VelocityCase{"NewestJumped",
                                   {0, 0.1, 0.2, 0.3, 0.4},
                                   {{{0, 0, 0}, {0.1f, 0, 0}, {0.2f, 0, 0}, {0.3f, 0, 0}, {1.3f, 0, 0}}},
                                   {3.25f, 0, 0}},
                      VelocityCase{"JustReset", {NEG_INF, NEG_INF, NEG_INF, NEG_INF, NEG_INF}, {}, {0, 0, 0}},
                      VelocityCase{"TwoSamples",
                                   {NEG_INF, NEG_INF, NEG_INF, 0.1, 0.2},
                                   {{{}, {}, {}, {0, 0, 0}, {1, 0, 0}}},
                                   {0, 0, 0}},
                      VelocityCase{"NaNNeverWins",
                                   {0, 0.1, 0.2, 0.3, 0.4},
                                   {{{NAN_F, 0, 0}, {0.1f, 0, 0}, {0.2f, 0, 0}, {0.3f, 0, 0}, {0.4f, 0, 0}}},
                                   {1, 0, 0}},
                      // Equal lengths: the oldest baseline wins.
                      VelocityCase{"TieGoesToTheOldest",
                                   {0, 0.1, 0.2, 0.3, 0.4},
                                   {{{-0.4f, 0, 0}, {0, -0.3f, 0}, {-0.4f, 0, 0}, {-0.4f, 0, 0}, {0, 0, 0}}},
                                   {1, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

struct AngularCase {
  const char* name;
  std::array<Quaternion, 5> r;  // samples 0.1 s apart
  Vector3 expected;             // radians per second
};

class AngularVelocityTest : public EngineTest, public ::testing::WithParamInterface<AngularCase> {};

TEST_P(AngularVelocityTest, SmallestBaselineTurn) {
  auto* c = engine::Node::Create("probe")->AddComponent<ProbeController>();
  std::array<Controller::PrevLocation, 5> h;
  for (int i = 0; i < 5; ++i) h[i] = {0.1 * i, Vector3(0, 0, 0), GetParam().r[i]};
  c->SetHistory(h);
  const Vector3 w = c->angularVelocity();
  EXPECT_NEAR(w.x, GetParam().expected.x, 1e-3);
  EXPECT_NEAR(w.y, GetParam().expected.y, 1e-3);
  EXPECT_NEAR(w.z, GetParam().expected.z, 1e-3);
  // A reset must bring both estimates to 0 at once, without waiting for new samples.
  c->ResetVelocityEstimates();
  EXPECT_EQ(c->angularVelocity(), Vector3(0, 0, 0));
  EXPECT_EQ(c->velocity(), Vector3(0, 0, 0));
}

Quaternion Yaw(float deg) { return engine::AngleAxis(deg, engine::UP); }
// The same rotation with every component negated, as a runtime may hand it out.
Quaternion Flipped(const Quaternion& q) { return Quaternion(-q.w, -q.x, -q.y, -q.z); }

// Turning 9 degrees per 0.1 s is 90 degrees per second, about 1.571 radians. A quaternion and its
// negation are the same rotation, so a flipped sign must not change the result: taken literally,
// the last 9 degree step would read as 351 degrees the other way, and StillButFlipped as a full
// turn.
INSTANTIATE_TEST_SUITE_P(Histories, AngularVelocityTest,
                         ::testing::Values(AngularCase{"TurnAboutUp",
                                                       {Yaw(0), Yaw(9), Yaw(18), Yaw(27), Yaw(36)},
                                                       {0, 90.0f * engine::DEG2RAD, 0}},
                                           AngularCase{"NewestSignFlipped",
                                                       {Yaw(0), Yaw(9), Yaw(18), Yaw(27), Flipped(Yaw(36))},
                                                       {0, 90.0f * engine::DEG2RAD, 0}},
                                           AngularCase{"StillButFlipped",
                                                       {Yaw(0), Yaw(0), Yaw(0), Yaw(0), Flipped(Yaw(0))},
                                                       {0, 0, 0}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ControllerTest, SteadyMotionGivesItsSpeed) {
  const float dt = 1.0f / 60.0f;
  // Ten frames are more than the five samples kept, so a jump from the starting pose to the first
  // one has left the history before the check.
  for (int i = 0; i < 10; ++i) {
    rt_->SetHandPose(1, engine::XrPose{Vector3(0.5f * dt * i, 1, 0.3f), engine::QUATERNION_IDENTITY});
    Step();
  }
  EXPECT_NEAR(c_->velocity().x, 0.5f, 1e-3);
  EXPECT_NEAR(c_->velocity().y, 0, 1e-4);
}

}  // namespace
}  // namespace fabtest
