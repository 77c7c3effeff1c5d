// The headset backend through the real OpenXR loader, against the test runtime (test_runtime/): session
// states and the frame clock, poses converted from OpenXR's frame, controller input of every suggested
// profile, haptics, focus loss, session loss and exit, the submitted images, the core-validation layer's
// verdict on our calls, and the executable's choice and fallbacks. Needs a display (run under xvfb-run).
#include <gtest/gtest.h>
#include <openxr/openxr.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/render/renderer.h"
#include "engine/render/window.h"
#include "engine/xr/camera_rig.h"
#include "engine/xr/openxr_runtime.h"
#include "engine_fixture.h"
#include "shell_run.h"
#include "vrui/controller.h"
#include "vrui/oculus_vr_manager.h"
#include "vrui/velour.h"
#include "vrui/vr_manager.h"

namespace fabtest {
namespace {

namespace fs = std::filesystem;
using engine::Vector2;
using engine::Vector3;
using nlohmann::json;
namespace XrButton = engine::XrButton;
namespace XrHand = engine::XrHand;

// The loader reads this name from XR_ENABLE_API_LAYERS when an instance is created, so the layer
// is in play only for a test that sets that variable before Start.
constexpr const char* VALIDATION_LAYER = "XR_APILAYER_LUNARG_core_validation";

// Keeps the argument of every pause call in order, so a test can compare the whole list: {true,
// false} means one pause and one resume, and a doubled call shows up as an extra element.
class PauseProbe : public engine::Component {
 public:
  std::vector<bool> calls;
  void OnApplicationPause(bool paused) override { calls.push_back(paused); }
};

// Builds a pose for the runtime's config, in OpenXR's frame. The orientation is in x, y, z, w
// order, so the default is the identity rotation.
json Pose(std::vector<float> position, std::vector<float> orientation = {0, 0, 0, 1}) {
  return {{"position", position}, {"orientation", orientation}};
}

// A test writes a config through Start, steps frames, checks the live backend through rt_ and
// ctrls_, and last calls Record for what the runtime saw. Record ends the session, so checks on
// rt_ have to come before it.
class OpenXrTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    const char* display = std::getenv("DISPLAY");
    // A skip here leaves out the test body, but gtest still runs TearDown, which therefore has to
    // work with nothing started and no variable set.
    if (!display || !*display) GTEST_SKIP() << "no display";
    if (!engine::Renderer::Init(engine::RenderBackendKind::GLWindow)) GTEST_SKIP() << "no GL window";
    config_ = data_dir_ / "xr_config.json";
    record_ = data_dir_ / "xr_record.json";
    // These must be in the environment before Start creates an instance, since that is when the
    // loader looks for its runtime. setenv copies the strings, so the paths need not outlive the
    // call.
    setenv("XR_RUNTIME_JSON", FAB_TEST_XR_MANIFEST, 1);
    setenv("FAB_TEST_XR_CONFIG", config_.c_str(), 1);
    setenv("FAB_TEST_XR_RECORD", record_.c_str(), 1);
  }

  void TearDown() override {
    // The runtime goes first, while the window's renderer is still up. The renderer then returns
    // to headless for the tests that follow, and the window closes last, when nothing is set to
    // draw into it.
    engine::Xr::SetRuntime(nullptr);
    // The environment belongs to the whole process, so a leftover would reach later tests. The
    // layer variables are set by a single test but cleared here, which also covers a failed ASSERT
    // leaving that test early.
    for (const char* v :
         {"XR_RUNTIME_JSON", "FAB_TEST_XR_CONFIG", "FAB_TEST_XR_RECORD", "XR_ENABLE_API_LAYERS",
          "XR_CORE_VALIDATION_FILE_NAME", "XR_CORE_VALIDATION_EXPORT_TYPE"})
      unsetenv(v);
    EngineTest::TearDown();
    engine::Renderer::Init(engine::RenderBackendKind::GLHeadless);
    engine::Window::Close();
  }

  // Starts the backend against `config` (the runtime's wait off unless asked for) and makes the rig and
  // both controllers.
  engine::OpenXrRuntime* Start(json config) {
    // Without the wait the tests run as fast as they can. Game time is not affected, because it
    // follows the display period and not the real clock.
    if (!config.contains("wait")) config["wait"] = false;
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the runtime is started.
    std::ofstream(config_) << config.dump();
    auto rt = std::make_unique<engine::OpenXrRuntime>();
    if (!rt->Start()) {
      // ASSERT macros need a void function, so the failure is recorded by hand and null is
      // returned. Callers wrap Start in ASSERT_TRUE to stop there.
      ADD_FAILURE() << "start failed: " << rt->failure();
      return nullptr;
    }
    // The plain pointer is taken before the move, because engine::Xr owns the runtime from the
    // next line on. It is valid only until the next SetRuntime call.
    rt_ = rt.get();
    engine::Xr::SetRuntime(std::move(rt));
    // Asked for after the runtime is in place. Index 0 is the left hand and index 1 the right, the
    // same order the tests use for State and ctrls_.
    ctrls_ = VelourUI::Velour::GetControllers();
    EXPECT_EQ(ctrls_.size(), 2u);
    return rt_;
  }

  // Runs frames until the session is focused (at most `limit`).
  void StepUntilFocused(int limit = 10) {
    // The limit keeps a session that never gets focus from looping forever. The ASSERT after it
    // leaves only this helper, so the calling test goes on with a failure recorded.
    for (int i = 0; i < limit && rt_->SessionState() != "focused"; ++i) Step();
    ASSERT_EQ(rt_->SessionState(), "focused");
  }

  // Ends the session; the runtime writes its record when its instance goes.
  json Record() {
    engine::Xr::SetRuntime(nullptr);
    // Cleared because the object it pointed to went with the line above. Another Start is needed
    // before rt_ can be used again.
    rt_ = nullptr;
    std::ifstream f(record_);
    return json::parse(f);
  }

  // Needs a successful Start, which fills ctrls_; the index is not checked.
  VelourUI::ControllerState& State(int hand) { return *ctrls_[hand]->state(); }
  // The cast gives null if the current manager is of another type, so callers need a running
  // headset session.
  VelourUI::Velour_OculusVRManager* Manager() {
    return dynamic_cast<VelourUI::Velour_OculusVRManager*>(VelourUI::Velour::GetVelourVRManager());
  }

  fs::path config_, record_;
  // Borrowed from engine::Xr, set by Start and reset by Record.
  engine::OpenXrRuntime* rt_ = nullptr;
  std::vector<VelourUI::Controller*> ctrls_;
};

TEST_F(OpenXrTest, ReachesFocusAndTheDisplayPeriodDrivesTheClock) {
  ASSERT_TRUE(Start(json::object()));
  // Until the session is visible the runtime wants no images: no camera of the rig renders.
  Step();
  ASSERT_EQ(rt_->SessionState(), "ready");
  engine::XrCameraRig* rig = engine::XrCameraRig::Current();
  ASSERT_NE(rig, nullptr);
  EXPECT_FALSE(rig->headCamera->enabled());
  EXPECT_EQ(rig->eyeCamera(0), nullptr);
  EXPECT_EQ(rt_->ViewTarget(0), nullptr);
  StepUntilFocused();
  EXPECT_NE(rig->eyeCamera(0), nullptr);
  EXPECT_NE(rig->eyeCamera(1), nullptr);
  Step(3);
  // The runtime's period is 1/72 s, about 0.01389 s, and the game's delta must match it although
  // the frames really run without waiting.
  EXPECT_NEAR(engine::Time::deltaTime, 1.0 / 72.0, 1e-6);
  EXPECT_EQ(rt_->ViewCount(), 2);
  EXPECT_FALSE(rt_->WantsQuit());
  // The full list is compared, so a skipped, repeated or additional state fails as well.
  const json rec = Record();
  EXPECT_EQ(rec["states"], json({"idle", "ready", "synchronized", "visible", "focused"}));
}

TEST_F(OpenXrTest, TimelinePosesArriveInTheEngineFrame) {
  // OpenXR poses (right-handed, -Z forward) and what the engine sees (left-handed, +Z forward).
  const float s45 = std::sqrt(0.5f), s15 = std::sin(glm::radians(15.0f)), c15 = std::cos(glm::radians(15.0f));
  // Forward and up together fix a rotation completely. Comparing turned vectors also avoids the
  // sign question of quaternions, where q and -q are the same rotation. The change of frame flips
  // z: the offset case goes in at z = -0.5 and is expected at z = +0.5.
  struct Case {
    const char* name;
    json pose;
    Vector3 position, forward, up;
  } cases[] = {
      {"identity", Pose({0, 1.6f, 0}), {0, 1.6f, 0}, {0, 0, 1}, {0, 1, 0}},
      {"yaw 90 to the left", Pose({0, 1.6f, 0}, {0, s45, 0, s45}), {0, 1.6f, 0}, {-1, 0, 0}, {0, 1, 0}},
      {"pitch 30 up",
       Pose({0, 1.6f, 0}, {s15, 0, 0, c15}),
       {0, 1.6f, 0},
       {0, 0.5f, 0.866f},
       {0, 0.866f, -0.5f}},
      {"offset", Pose({0.3f, 1.2f, -0.5f}), {0.3f, 1.2f, 0.5f}, {0, 0, 1}, {0, 1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Head, grip and aim get the same pose, so one row of expected values serves all three. The
    // pitch row uses the sine and cosine of 15 degrees because a quaternion holds half the angle,
    // here half of 30.
    ASSERT_TRUE(
        Start({{"timeline",
                {{{"frame", 0}, {"head", c.pose}, {"right", {{"grip/pose", c.pose}, {"aim/pose", c.pose}}}}}},
               {"fov", {{"left", -0.8}, {"right", 0.7}, {"up", 0.75}, {"down", -0.85}}},
               {"ipd", 0.064}}));
    StepUntilFocused();
    // One more frame, so that the poses read below come from a frame that began with focus.
    Step();
    engine::XrPose head, hand, aim;
    ASSERT_TRUE(rt_->HeadPose(head));
    ASSERT_TRUE(rt_->HandPose(XrHand::RIGHT, hand));
    ASSERT_TRUE(rt_->AimPose(XrHand::RIGHT, aim));
    for (const engine::XrPose& p : {head, hand, aim}) {
      EXPECT_NEAR(glm::distance(p.position, c.position), 0, 1e-4);
      // Looser than the position check because the table holds rounded values such as 0.866 for
      // cos 30.
      EXPECT_NEAR(glm::distance(p.rotation * Vector3(0, 0, 1), c.forward), 0, 1e-3);
      EXPECT_NEAR(glm::distance(p.rotation * Vector3(0, 1, 0), c.up), 0, 1e-3);
    }
    // The eyes sit half the eye distance to either side of the head, with the runtime's field of view.
    const engine::XrView left = rt_->View(0), right = rt_->View(1);
    // Half of 0.064 is 0.032, and the offset turns with the head. For the yaw case, facing -X, the
    // left eye is expected at z = -0.032 from the head and not at x = -0.032.
    EXPECT_NEAR(glm::distance(left.pose.position, c.position + head.rotation * Vector3(-0.032f, 0, 0)), 0,
                1e-4);
    EXPECT_NEAR(glm::distance(right.pose.position, c.position + head.rotation * Vector3(0.032f, 0, 0)), 0,
                1e-4);
    // The config gives angles in radians while the engine's view holds their tangents, so 0.7
    // becomes about 0.842.
    EXPECT_NEAR(left.fov.left, std::tan(-0.8f), 1e-5);
    EXPECT_NEAR(left.fov.right, std::tan(0.7f), 1e-5);
    EXPECT_NEAR(left.fov.up, std::tan(0.75f), 1e-5);
    EXPECT_NEAR(left.fov.down, std::tan(-0.85f), 1e-5);
    // The configured angles are those of the left eye and the right eye mirrors them: its left
    // edge is the left eye's right edge negated, tan(-0.7).
    EXPECT_NEAR(right.fov.left, std::tan(-0.7f), 1e-5);
    // The rig's anchors follow.
    engine::XrCameraRig* rig = engine::XrCameraRig::Current();
    ASSERT_NE(rig, nullptr);
    EXPECT_NEAR(glm::distance(rig->centerEyeAnchor->localPosition(), c.position), 0, 1e-4);
    // The controller's forward is in world space, so the expected direction is taken through the
    // tracking space first. The eye anchor above is compared in local space and needs no such
    // step.
    EXPECT_NEAR(glm::distance(ctrls_[1]->forward(), rig->trackingSpace->TransformDirection(c.forward)), 0,
                1e-3);
    // Start builds the new backend before it replaces the old one, so without this two sessions
    // would be alive at once in the next case.
    engine::Xr::SetRuntime(nullptr);
  }
}

// The rows bracket the thresholds: the trigger must switch somewhere between 0.5 and 0.61, the
// grip between 0.79 and 0.81. The order matters too, since the grip falls from 0.9 to 0.79 and
// must let go there.
TEST_F(OpenXrTest, TriggerAndGripPressAtTheirThresholds) {
  struct Case {
    float trigger, squeeze;
    bool trigger_pressed, grip_pressed;
  } cases[] = {{0.5f, 0.7f, false, false},
               {0.7f, 0.9f, true, true},
               {0.61f, 0.79f, true, false},
               {0, 0.81f, false, true}};
  json timeline = json::array();
  int frame = 0;
  for (const Case& c : cases) {
    // Keys lie ten frames apart, at 0, 10, 20 and 30, which leaves room to read the inputs between
    // two changes.
    timeline.push_back(
        {{"frame", frame}, {"right", {{"trigger/value", c.trigger}, {"squeeze/value", c.squeeze}}}});
    frame += 10;
  }
  // The hands keep the rest poses of the runtime; only their inputs change.
  for (auto& key : timeline) key["right"]["grip/pose"] = Pose({0.2f, 1, -0.3f});
  ASSERT_TRUE(Start({{"timeline", timeline}}));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    // Frame i*10 + 5 of the runtime is well inside the key.
    while (engine::Time::frameCount < static_cast<int64_t>(i * 10 + 6)) Step();
    // The analog value must come through unchanged, whichever side of the threshold it is on.
    EXPECT_NEAR(State(1).trigger_variable_pressure, cases[i].trigger, 1e-6);
    EXPECT_EQ(State(1).trigger_pressed, cases[i].trigger_pressed);
    EXPECT_EQ(State(1).grip_pressed, cases[i].grip_pressed);
  }
}

// The expected column shows the mapping. A Vive trackpad stands in for the thumbstick, and its
// squeeze click becomes a full grip of 1.0. The simple controller's select click becomes a full
// trigger of 1.0, and the menu click on both lands on SECOND. Buttons are compared as a whole
// mask, so a trigger at 0.9 must not set a bit of its own.
TEST_F(OpenXrTest, EveryProfileMapsOntoTheTouchLayout) {
  struct Case {
    const char* profile;
    json right;  // inputs below /user/hand/right/input/
    engine::XrHandInput expect;
  } cases[] = {
      {"oculus/touch_controller",
       {{"trigger/value", 0.9},
        {"squeeze/value", 0.85},
        {"a/click", true},
        {"thumbstick", {0.3, -0.4}},
        {"thumbstick/click", true}},
       {XrButton::FIRST | XrButton::THUMBSTICK, {0.3f, -0.4f}, 0.9f, 0.85f}},
      {"oculus/touch_controller", {{"b/click", true}}, {XrButton::SECOND, {0, 0}, 0, 0}},
      {"valve/index_controller",
       {{"trigger/value", 0.4}, {"squeeze/value", 0.6}, {"b/click", true}, {"thumbstick", {-1, 0}}},
       {XrButton::SECOND, {-1, 0}, 0.4f, 0.6f}},
      {"htc/vive_controller",
       {{"trigger/value", 0.9},
        {"squeeze/click", true},
        {"trackpad", {0.5, 0.5}},
        {"trackpad/click", true},
        {"menu/click", true}},
       {XrButton::THUMBSTICK | XrButton::SECOND, {0.5f, 0.5f}, 0.9f, 1.0f}},
      {"microsoft/motion_controller",
       {{"trigger/value", 0.2}, {"squeeze/click", true}, {"thumbstick", {0, 1}}, {"trackpad/click", true}},
       {XrButton::FIRST, {0, 1}, 0.2f, 1.0f}},
      {"khr/simple_controller",
       {{"select/click", true}, {"menu/click", true}},
       {XrButton::SECOND, {0, 0}, 1.0f, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.profile);
    json right = c.right;
    // A hand without a tracked pose reads as released, so the inputs need a grip pose beside them
    // to count.
    right["grip/pose"] = Pose({0.2f, 1, -0.3f});
    ASSERT_TRUE(Start({{"profile", std::string("/interaction_profiles/") + c.profile},
                       {"timeline", {{{"frame", 0}, {"right", right}}}}}));
    StepUntilFocused();
    Step();
    const engine::XrHandInput in = rt_->HandInput(XrHand::RIGHT);
    EXPECT_EQ(in.buttons, c.expect.buttons);
    EXPECT_NEAR(in.indexTrigger, c.expect.indexTrigger, 1e-6);
    EXPECT_NEAR(in.handTrigger, c.expect.handTrigger, 1e-6);
    EXPECT_NEAR(glm::distance(in.thumbstick, c.expect.thumbstick), 0, 1e-6);
    // The config speaks only of the right hand, so nothing may show up on the left.
    EXPECT_EQ(rt_->HandInput(XrHand::LEFT).buttons, 0u);
    engine::Xr::SetRuntime(nullptr);
  }
}

TEST_F(OpenXrTest, MenuButtonIsOnTheLeftTouchController) {
  ASSERT_TRUE(Start(
      {{"timeline",
        {{{"frame", 0},
          {"left", {{"grip/pose", Pose({-0.2f, 1, -0.3f})}, {"menu/click", true}, {"x/click", true}}}}}}}));
  StepUntilFocused();
  Step();
  // x/click lands on FIRST here, as a/click does on the right hand. Equality also rules out
  // further bits.
  EXPECT_EQ(rt_->HandInput(XrHand::LEFT).buttons, XrButton::MENU | XrButton::FIRST);
  EXPECT_TRUE(State(0).touchpad_pressed);
}

TEST_F(OpenXrTest, UntrackedHandReadsAsReleased) {
  // The later key takes away only the pose and never sets the trigger or button back, so the zeros
  // checked after frame 8 must come from the loss of tracking.
  json held = {{"grip/pose", Pose({0.2f, 1, -0.3f})}, {"trigger/value", 1.0}, {"b/click", true}};
  ASSERT_TRUE(
      Start({{"timeline",
              {{{"frame", 0}, {"right", held}}, {{"frame", 8}, {"right", {{"grip/pose", nullptr}}}}}}}));
  while (engine::Time::frameCount < 6) Step();
  EXPECT_TRUE(ctrls_[1]->GetButton(VelourUI::Controller::EControllerButton::Trigger));
  while (engine::Time::frameCount < 12) Step();
  engine::XrPose p;
  EXPECT_FALSE(rt_->HandPose(XrHand::RIGHT, p));
  EXPECT_EQ(rt_->HandInput(XrHand::RIGHT).buttons, 0u);
  EXPECT_EQ(rt_->HandInput(XrHand::RIGHT).indexTrigger, 0.0f);
  // Losing one hand must leave the other tracked.
  EXPECT_TRUE(rt_->HandPose(XrHand::LEFT, p));
}

TEST_F(OpenXrTest, HapticPulseIsOneVibrationOfItsSamples) {
  ASSERT_TRUE(Start(json::object()));
  StepUntilFocused();
  ctrls_[1]->HapticPulse(400);
  Step();
  const json haptics = Record()["haptics"];
  // The samples have to reach the runtime joined; one request per sample would give six entries
  // here.
  ASSERT_EQ(haptics.size(), 1u);
  EXPECT_EQ(haptics[0]["hand"], "/user/hand/right");
  EXPECT_EQ(haptics[0]["duration_ns"], 18750000);  // 6 samples of 1/320 s
  EXPECT_NEAR(haptics[0]["amplitude"].get<float>(), 0.5f, 1e-6);
  // This constant leaves the choice of frequency to the runtime.
  EXPECT_EQ(haptics[0]["frequency"].get<float>(), XR_FREQUENCY_UNSPECIFIED);
}

TEST_F(OpenXrTest, FocusLossReleasesTheHandsAndPauses) {
  json right = {{"grip/pose", Pose({0.2f, 1, -0.3f})}, {"trigger/value", 1.0}, {"a/click", true}};
  // Focus goes at frame 10 and returns at 20. The checks at 8, 16 and 26 stand a few frames off
  // these cues, so the state change has time to arrive.
  ASSERT_TRUE(Start({{"timeline",
                      {{{"frame", 0}, {"right", right}},
                       {{"frame", 10}, {"focus", false}},
                       {{"frame", 20}, {"focus", true}}}}}));
  // Added before the first step, so the empty list at frame 8 also shows that gaining focus at
  // start-up sends no resume call.
  auto* probe = scene_->CreateRoot("probe")->AddComponent<PauseProbe>();
  while (engine::Time::frameCount < 8) Step();
  EXPECT_TRUE(ctrls_[1]->GetButton(VelourUI::Controller::EControllerButton::Trigger));
  EXPECT_TRUE(probe->calls.empty());

  while (engine::Time::frameCount < 16) Step();
  EXPECT_EQ(rt_->SessionState(), "visible");
  engine::XrPose p;
  EXPECT_FALSE(rt_->HandPose(XrHand::RIGHT, p));
  EXPECT_EQ(rt_->HandInput(XrHand::RIGHT).buttons, 0u);
  EXPECT_EQ(rt_->HandInput(XrHand::RIGHT).indexTrigger, 0.0f);
  EXPECT_FALSE(ctrls_[1]->GetButton(VelourUI::Controller::EControllerButton::Trigger));
  // Exactly one call, although several frames have passed without focus: the pause is sent on the
  // change and not per frame.
  EXPECT_EQ(probe->calls, std::vector<bool>{true});
  // Frames go on while the game is not focused.
  const int64_t frames_before = engine::Time::frameCount;
  Step(2);
  EXPECT_EQ(engine::Time::frameCount, frames_before + 2);

  while (engine::Time::frameCount < 26) Step();
  EXPECT_EQ(rt_->SessionState(), "focused");
  // No key pressed the trigger again; the values held since frame 0 count once more as soon as
  // focus is back.
  EXPECT_TRUE(ctrls_[1]->GetButton(VelourUI::Controller::EControllerButton::Trigger));
  EXPECT_EQ(probe->calls, (std::vector<bool>{true, false}));
  const json states = Record()["states"];
  EXPECT_EQ(states, json({"idle", "ready", "synchronized", "visible", "focused", "visible", "focused"}));
}

// Both cues come at frame 10. The loop is capped at 40 so that a missing quit ends as a failed
// check, and the bound of 20 requires the quit to follow soon after the cue.
TEST_F(OpenXrTest, LostOrExitingSessionEndsTheGame) {
  struct Case {
    const char* cue;
    json last_states;
  } cases[] = {{"loss_pending", {"focused", "loss_pending"}}, {"exit", {"stopping", "idle", "exiting"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cue);
    // The loop below stops on the engine's quit request, so the second case must not begin with
    // the one left by the first.
    engine::Engine::Reset();
    ASSERT_TRUE(Start({{"timeline", {{{"frame", 10}, {c.cue, true}}}}}));
    int ran = 0;
    for (; ran < 40 && !engine::Engine::quitRequested(); ++ran) Step();
    // Read before Record, which destroys the runtime behind rt_.
    EXPECT_TRUE(rt_->WantsQuit());
    EXPECT_LT(ran, 20);
    const json states = Record()["states"];
    // Guards the iterator arithmetic below, which would step in front of the list if it were
    // shorter than the expected tail.
    ASSERT_GE(states.size(), c.last_states.size());
    EXPECT_EQ(json(std::vector<json>(states.end() - c.last_states.size(), states.end())), c.last_states);
  }
}

TEST_F(OpenXrTest, EyesShowTheSceneAndTheFadeCoversBoth) {
  engine::Content::LoadBuildList();
  engine::SceneManager::LoadSceneNow("SampleScene");
  // The eye size is given explicitly so that the width and height checks below prove the images
  // follow the runtime's size.
  ASSERT_TRUE(Start({{"eye", {256, 288}}}));
  StepUntilFocused();
  Step(2);
  Manager()->FadeToColor(engine::Color(0, 0, 0, 1), 0.1f);
  // A fade of 0.1 s takes about 7.2 frames at 1/72 s, so 20 frames leave it finished well before
  // the last image.
  Step(20);
  const json frames = Record()["frames"];
  // Returns the views of one submitted frame. The lambda returns a value, so it can't use ASSERT;
  // the empty check keeps a frame without layers from being indexed.
  auto views_of = [&](size_t i) {
    const json& layers = frames.at(i)["layers"];
    EXPECT_EQ(layers.size(), 1u);
    return layers.empty() ? json::array() : layers[0]["views"];
  };
  // Before the fade: both eyes see the scene; after it: both are black.
  size_t before = 0;
  while (before < frames.size() && frames[before]["state"] != "focused") ++before;
  ASSERT_LT(before + 1, frames.size());
  for (const json& v : views_of(before + 1)) {
    EXPECT_FALSE(v["blank"].get<bool>());
    EXPECT_EQ(v["width"], 256);
    EXPECT_EQ(v["height"], 288);
  }
  const json after = views_of(frames.size() - 1);
  // Without a fixed count, the loop after it would pass on an empty list.
  ASSERT_EQ(after.size(), 2u);
  for (const json& v : after) EXPECT_TRUE(v["blank"].get<bool>());
}

TEST_F(OpenXrTest, EyeImagesAreSrgbWhenOffered) {
  constexpr int64_t SRGB8_ALPHA8 = 0x8C43, RGBA8 = 0x8058;
  struct Case {
    json offered;
    // The last case offers sRGB second and still expects it, so the choice goes by the engine's
    // preference and not by the runtime's order. A null offer leaves the key out of the config,
    // and the runtime uses its own list.
    int64_t chosen;
  } cases[] = {{json(), SRGB8_ALPHA8}, {{RGBA8}, RGBA8}, {{RGBA8, SRGB8_ALPHA8}, SRGB8_ALPHA8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offered.dump());
    json config = {{"eye", {200, 220}}};
    if (!c.offered.is_null()) config["formats"] = c.offered;
    ASSERT_TRUE(Start(config));
    // No frame runs between Start and Record, so the swapchains must already be made during
    // start-up. There are two, one for each eye.
    const json swapchains = Record()["swapchains"];
    ASSERT_EQ(swapchains.size(), 2u);
    for (const json& sc : swapchains) {
      EXPECT_EQ(sc["format"], c.chosen);
      EXPECT_EQ(sc["width"], 200);
      EXPECT_EQ(sc["height"], 220);
    }
  }
  // Nothing the engine can render into: the headset does not start, and says why.
  std::ofstream(config_) << R"({"wait": false, "formats": [33190]})";
  // Made directly and not through Start, which would record the expected refusal as a test
  // failure.
  engine::OpenXrRuntime rt;
  EXPECT_FALSE(rt.Start());
  EXPECT_FALSE(rt.IsAvailable());
  EXPECT_EQ(rt.failure(), "the runtime offers no RGBA8 swapchain format");
  EXPECT_TRUE(LoggedContaining("openxr: not available: the runtime offers no RGBA8 swapchain format"));
}

TEST_F(OpenXrTest, PlayAreaComesFromTheStageBounds) {
  // A null stage stands for a runtime without bounds: the play area is then zero in both
  // directions, while the session itself must still work.
  struct Case {
    json stage;
    Vector2 size;
  } cases[] = {{{3.0, 2.5}, {3.0f, 2.5f}}, {nullptr, {0, 0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stage.dump());
    ASSERT_TRUE(Start({{"stage", c.stage}}));
    StepUntilFocused();
    EXPECT_NEAR(glm::distance(Manager()->GetPlayAreaSize(), c.size), 0, 1e-6);
    // Without a stage the local space still places the head.
    engine::XrPose head;
    EXPECT_TRUE(rt_->HeadPose(head));
    engine::Xr::SetRuntime(nullptr);
  }
}

TEST_F(OpenXrTest, CoreValidationFindsNothingInOurCalls) {
  const fs::path report = data_dir_ / "validation.txt";
  // Set before the first instance is created, because the loader and the layer pick these up at
  // that point.
  setenv("XR_ENABLE_API_LAYERS", VALIDATION_LAYER, 1);
  setenv("XR_CORE_VALIDATION_EXPORT_TYPE", "text", 1);
  setenv("XR_CORE_VALIDATION_FILE_NAME", report.c_str(), 1);
  // The layer is there and writes what it finds: a call with a wrong structure type is reported.
  std::ofstream(config_) << "{}";
  {
    // This deliberate mistake is the control for the rest of the test. A layer that was never
    // loaded would also leave no report, and the final check would then pass without meaning
    // anything.
    XrInstanceCreateInfo ci{};
    ci.type = XR_TYPE_INSTANCE_CREATE_INFO;
    std::snprintf(ci.applicationInfo.applicationName, XR_MAX_APPLICATION_NAME_SIZE, "probe");
    ci.applicationInfo.apiVersion = XR_MAKE_VERSION(1, 0, 0);
    XrInstance instance = XR_NULL_HANDLE;
    ASSERT_EQ(xrCreateInstance(&ci, &instance), XR_SUCCESS);
    XrSystemGetInfo bad{};
    // The one wrong field: xrGetSystem expects a structure of type XR_TYPE_SYSTEM_GET_INFO. The
    // form factor is valid, so the type is what gets refused.
    bad.type = XR_TYPE_SESSION_CREATE_INFO;
    bad.formFactor = XR_FORM_FACTOR_HEAD_MOUNTED_DISPLAY;
    XrSystemId system = XR_NULL_SYSTEM_ID;
    EXPECT_NE(xrGetSystem(instance, &bad, &system), XR_SUCCESS);
    xrDestroyInstance(instance);
    ASSERT_TRUE(fs::exists(report) && fs::file_size(report) > 0) << "the validation layer did not report";
    // Takes the control's own message away; otherwise it would be found by the comparison with an
    // empty text at the end.
    fs::remove(report);
  }
  // A whole session of ours: states, frames, input, haptics, focus loss and exit.
  json right = {{"grip/pose", Pose({0.2f, 1, -0.3f})}, {"trigger/value", 1.0}};
  ASSERT_TRUE(Start({{"timeline",
                      {{{"frame", 0}, {"right", right}},
                       {{"frame", 8}, {"focus", false}},
                       {{"frame", 12}, {"focus", true}},
                       {{"frame", 20}, {"exit", true}}}}}));
  for (int i = 0; i < 30 && !engine::Engine::quitRequested(); ++i) {
    // Sent at the seventh step, ahead of the focus cue at frame 8, so haptics are among the calls
    // the layer checks.
    if (i == 6) ctrls_[0]->HapticPulse(2000);
    Step();
  }
  EXPECT_TRUE(rt_->WantsQuit());
  // Called for its effect, the returned record is not needed: it destroys the session and
  // instance, so the shutdown calls are checked too before the report is read.
  Record();
  std::string text;
  // The layer may leave no file when it has nothing to say, which counts as an empty report.
  // Comparing the text and not the size prints the findings when the test fails.
  if (fs::exists(report)) {
    std::ifstream f(report);
    text.assign(std::istreambuf_iterator<char>(f), {});
  }
  EXPECT_EQ(text, "");
}

// The executable picks the headset, or falls back with one line saying why.
using RunResult = ShellRun;

// `env` holds assignments, or an `env -u ...` command, before the executable.
RunResult RunFabrikon(const std::string& env, const std::string& args) {
  // The parts are joined unquoted into one shell command, so the environment prefix applies to
  // this run alone and paths inside it must not contain spaces.
  return RunShell(env + " " + FABRIKON + " " + args);
}

// Runs the built program as a separate process and judges it by exit status and output, so it
// needs none of the fixture's engine state, only its own display check.
TEST(OpenXrApp, ChoosesTheHeadsetOrFallsBack) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) GTEST_SKIP() << "no display";
  // The process id in the name keeps test processes that run side by side out of each other's
  // folders.
  const fs::path dir = fs::temp_directory_path() / ("fabrikon-openxr-app-" + std::to_string(::getpid()));
  fs::create_directories(dir / "config");
  std::ofstream(dir / "no_headset.json") << R"({"system": false})";
  std::ofstream(dir / "headset.json") << R"({"wait": false})";
  std::ofstream(dir / "paced.json") << R"({})";  // the runtime waits for each 72 Hz frame
  std::ofstream(dir / "lost.json") << R"({"wait": false, "timeline": [{"frame": 30, "loss_pending": true}]})";
  const std::string manifest = std::string("XR_RUNTIME_JSON=") + FAB_TEST_XR_MANIFEST;
  // No runtime at all: nothing in the environment or the (emptied) config folders.
  const std::string none = "env -u XR_RUNTIME_JSON XDG_CONFIG_HOME=" + (dir / "config").string() +
                           " XDG_CONFIG_DIRS=" + (dir / "config").string();
  // An active runtime in the user's config folder, as runtime installers leave it.
  fs::create_directories(dir / "user" / "openxr" / "1");
  fs::copy_file(FAB_TEST_XR_MANIFEST, dir / "user" / "openxr" / "1" / "active_runtime.json",
                fs::copy_options::overwrite_existing);
  // XR_RUNTIME_JSON is removed so that it can't take precedence; the runtime has to be found
  // through active_runtime.json in the user's folder.
  const std::string active = "env -u XR_RUNTIME_JSON XDG_CONFIG_HOME=" + (dir / "user").string();
  // The leading space lets the result be appended to either kind of prefix, plain assignments or
  // an env command.
  auto cfg = [&](const char* name) { return " FAB_TEST_XR_CONFIG=" + (dir / name).string(); };
  const std::string common = "--data-dir " + (dir / "data").string() + " --frames 20";
  // 144 frames at 72 Hz are exactly 2 s, which the first case expects as "2.000 s game time".
  const std::string two_seconds = "--data-dir " + (dir / "data").string() + " --frames 144";
  struct Case {
    const char* name;
    std::string env, args;
    std::vector<std::string> expect;  // in the output
    // Text that must not appear. By default that is the headless mode, so a fallback has to end on
    // the desktop. The lost session overrides it with "144 frames", since a loss at frame 30 must
    // stop the run before its full count.
    const char* reject = "fabrikon: headless";
  } cases[] = {
      {"headset at 72 Hz",
       manifest + cfg("paced.json"),
       "--vr openxr " + two_seconds,
       {"fabrikon: openxr, scene 'MainMenu', 144 frames, 2.000 s game time"}},
      {"chosen automatically", manifest + cfg("headset.json"), common, {"fabrikon: openxr, scene"}},
      {"active runtime chosen automatically",
       active + cfg("headset.json"),
       common,
       {"fabrikon: openxr, scene"}},
      {"no headset",
       manifest + cfg("no_headset.json"),
       "--vr openxr " + common,
       {"openxr: not available: no headset is connected", "fabrikon: desktop, scene"}},
      {"no runtime",
       none,
       "--vr openxr " + common,
       {"openxr: not available: no OpenXR runtime is installed or active", "fabrikon: desktop, scene"}},
      {"session lost",
       manifest + cfg("lost.json"),
       "--vr openxr " + two_seconds,
       {"openxr: session loss pending: leaving", "fabrikon: openxr"},
       "144 frames"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = RunFabrikon(c.env, c.args);
    // Falling back and losing the session are both orderly ends, so the status is zero in all
    // cases.
    EXPECT_EQ(r.status, 0) << r.output;
    for (const std::string& e : c.expect)
      EXPECT_NE(r.output.find(e), std::string::npos) << e << "\n" << r.output;
    EXPECT_EQ(r.output.find(c.reject), std::string::npos) << r.output;
  }
  // The automatic choice stays quiet without a runtime: the loader is not asked.
  const RunResult quiet = RunFabrikon(none, common);
  // The environment is that of the "no runtime" case, without "--vr openxr". Only the explicit
  // request earns a line on why the headset is missing.
  EXPECT_NE(quiet.output.find("fabrikon: desktop, scene"), std::string::npos) << quiet.output;
  // "openxr:" is the backend's log prefix (the data folder's path holds "openxr" too).
  EXPECT_EQ(quiet.output.find("openxr:"), std::string::npos) << quiet.output;
  // With an error code, a failed cleanup is ignored instead of throwing and failing the test.
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace fabtest
