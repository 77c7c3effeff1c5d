// The VR facade and the runtime managers on the scripted runtime: controller creation on the rig's hand
// anchors, the input mapping thresholds, haptic sample buffers, screen fades, the play-area rule, the
// manager without a headset, reloading, and FindPossiblyInactive.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/audio/audio.h"
#include "engine/render/material.h"
#include "engine/render/texture.h"
#include "engine/scene.h"
#include "engine/time.h"
#include "vr_fixture.h"
#include "vrui/missing_manager.h"

namespace fabtest {
namespace {

using engine::Color;
using engine::Vector2;
using engine::Vector3;
using VelourUI::ControllerState;
using VelourUI::Velour;

// Most tests call StartControllers() first, which fills ctrls_ with the left controller at 0 and
// the right one at 1. Tests that need a different runtime put it in place before they ask for a
// manager.
class FacadeTest : public VrTest {};

TEST_F(FacadeTest, ControllersSitOnTheRigHandAnchors) {
  StartControllers();
  auto* mgr = Manager();
  ASSERT_NE(mgr, nullptr);
  engine::XrCameraRig* rig = mgr->cameraRig();
  ASSERT_NE(rig, nullptr);
  // The controllers are components on the anchor nodes themselves, so they move with the rig
  // without any copying of poses.
  EXPECT_EQ(ctrls_[0]->node(), rig->leftHandAnchor.get());
  EXPECT_EQ(ctrls_[1]->node(), rig->rightHandAnchor.get());
  EXPECT_EQ(ctrls_[0]->index(), 0);
  EXPECT_EQ(ctrls_[1]->index(), 1);
  // The hotspot is a child of the controller's node. It is the point the controller reports as its
  // position, as the next test shows.
  ASSERT_NE(ctrls_[1]->hotspot(), nullptr);
  EXPECT_EQ(ctrls_[1]->hotspot()->name, "HotSpot");
  EXPECT_EQ(ctrls_[1]->hotspot()->parent(), ctrls_[1]->node());
  EXPECT_EQ(Velour::GetHeadTransform(), rig->centerEyeAnchor.get());
  EXPECT_EQ(Velour::GetCameraRigTransform(), rig->node());
  // The rig survives scene loads.
  EXPECT_EQ(rig->node()->scene(), engine::SceneManager::PersistentScene());
  EXPECT_TRUE(Velour::controllersReady());
  EXPECT_TRUE(Velour::globallyReady());
  EXPECT_EQ(ctrls_[0]->controllerModel(), Controller::Model::OculusTouch);
  EXPECT_TRUE(ctrls_[0]->isReady());
}

TEST_F(FacadeTest, AnchorsFollowTheRuntime) {
  StartControllers();
  const engine::XrPose head{Vector3(0.1f, 1.7f, -0.2f), engine::Euler(0, 30, 0)};
  const engine::XrPose right{Vector3(0.3f, 1.2f, 0.4f), engine::Euler(20, 0, 0)};
  rt_->SetHeadPose(head);
  rt_->SetHandPose(engine::XrHand::RIGHT, right);
  // The poses are given to the runtime alone; this frame is what carries them over to the anchors.
  Step();
  engine::XrCameraRig* rig = Manager()->cameraRig();
  EXPECT_NEAR(glm::distance(rig->centerEyeAnchor->position(), head.position), 0, 1e-5);
  EXPECT_NEAR(glm::distance(rig->rightHandAnchor->position(), right.position), 0, 1e-5);
  // The controller reports its hotspot: the model offset rotated with the hand.
  const Vector3 expected = right.position + right.rotation * Vector3(0, -0.006f, 0.062f);
  // The offset turns with the hand: at 20 degrees about x, (0, -0.006, 0.062) becomes roughly (0,
  // -0.027, 0.056), so the controller is expected near (0.3, 1.173, 0.456). Adding the offset
  // unrotated would miss by far more than the tolerance.
  EXPECT_NEAR(glm::distance(ctrls_[1]->position(), expected), 0, 1e-5);
}

TEST_F(FacadeTest, RigDestroyedThisFrameIsNotReused) {
  StartControllers();
  auto* first = Manager();
  // Destroy only marks the node, which stays around until later in the frame. No Step() follows,
  // so the next Manager() call can still come across the dying rig and has to build or find
  // another.
  engine::Destroy(first->cameraRig()->node());
  auto* second = Manager();
  ASSERT_NE(second, nullptr);
  ASSERT_NE(second->cameraRig(), nullptr);
  EXPECT_FALSE(second->cameraRig()->IsDestroyPending());
  EXPECT_FALSE(second->NeedsReloading());
}

// Raw input of the right hand, followed by the four pressed flags it should turn into.
struct ThresholdCase {
  float trigger, grip;
  uint32_t buttons;
  bool trigger_pressed, grip_pressed, touchpad_pressed, menu_pressed;
};

class InputMappingTest : public VrTest, public ::testing::WithParamInterface<ThresholdCase> {};

TEST_P(InputMappingTest, TouchControllerMapsToControllerState) {
  const ThresholdCase& c = GetParam();
  StartControllers();
  rt_->SetIndexTrigger(1, c.trigger);
  rt_->SetHandTrigger(1, c.grip);
  rt_->SetButtons(1, c.buttons);
  // The stick is pushed in every case, so the expected flags also show that its deflection presses
  // nothing.
  rt_->SetThumbstick(1, Vector2(0.25f, -0.5f));
  Step();
  const ControllerState* s = ctrls_[1]->state();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->trigger_pressed, c.trigger_pressed);
  EXPECT_EQ(s->grip_pressed, c.grip_pressed);
  EXPECT_EQ(s->touchpad_pressed, c.touchpad_pressed);
  EXPECT_EQ(s->menu_pressed, c.menu_pressed);
  // Neither the pushed stick nor a pressed button counts as a touch in the raw state.
  EXPECT_FALSE(s->touchpad_touched);
  // The analogue value is passed on as it is, below the threshold too; the threshold affects only
  // the pressed flag.
  EXPECT_FLOAT_EQ(s->trigger_variable_pressure, c.trigger);
  EXPECT_EQ(s->touchpad_or_joystick_position, Vector2(0.25f, -0.5f));
  EXPECT_EQ(ctrls_[1]->touchpadPosition(), Vector2(0.25f, -0.5f));
}

// The limits themselves do not count as pressed: 0.6 on the trigger and 0.8 on the grip are still
// off, and 0.0001 more turns them on. FIRST becomes the touchpad press and SECOND the menu press,
// while the runtime's own MENU button sets neither.
INSTANTIATE_TEST_SUITE_P(
    Thresholds, InputMappingTest,
    ::testing::Values(ThresholdCase{0.6f, 0, 0, false, false, false, false},
                      ThresholdCase{0.6001f, 0, 0, true, false, false, false},
                      ThresholdCase{0, 0.8f, 0, false, false, false, false},
                      ThresholdCase{0, 0.8001f, 0, false, true, false, false},
                      ThresholdCase{0, 0, engine::XrButton::FIRST, false, false, true, false},
                      ThresholdCase{0, 0, engine::XrButton::SECOND, false, false, false, true},
                      ThresholdCase{1, 1, engine::XrButton::FIRST | engine::XrButton::SECOND, true, true,
                                    true, true},
                      // Buttons the game does not use are not read as any of the four.
                      ThresholdCase{0, 0, engine::XrButton::THUMBSTICK | engine::XrButton::MENU, false, false,
                                    false, false}));

TEST_F(FacadeTest, LostHandReadsAsNotTracked) {
  StartControllers();
  // Losing one hand leaves its controller in place but not ready, and the other hand is not
  // affected.
  rt_->SetHandTracked(0, false);
  Step();
  EXPECT_FALSE(ctrls_[0]->isTrackingActive());
  EXPECT_FALSE(ctrls_[0]->isReady());
  EXPECT_TRUE(ctrls_[1]->isTrackingActive());
}

// A pulse length in microseconds and the number of haptic samples it should produce.
struct HapticCase {
  int micro_sec;
  int samples;
};

class HapticSamplesTest : public VrTest, public ::testing::WithParamInterface<HapticCase> {};

TEST_P(HapticSamplesTest, PulseLengthGivesSampleCount) {
  StartControllers();
  ctrls_[1]->HapticPulse(GetParam().micro_sec);
  ASSERT_EQ(rt_->pulses().size(), 1u);
  const auto& p = rt_->pulses()[0];
  EXPECT_EQ(p.samples, GetParam().samples);
  EXPECT_EQ(p.hand, engine::XrHand::RIGHT);
  // The samples alternate between 127 and 128, starting with 127.
  for (int k = 0; k < p.samples; ++k) EXPECT_EQ(p.bytes[k], 127 + k % 2) << k;
}

// The counts fit one sample plus one more for every full 80 microseconds, with a limit of 15: 79
// gives 1, 80 gives 2, and 400 gives 5 + 1 = 6. 1199 gives 14 + 1 = 15, and 1200 would give 16 but
// is cut to 15. A length of 0 still sends one sample.
INSTANTIATE_TEST_SUITE_P(Durations, HapticSamplesTest,
                         ::testing::Values(HapticCase{0, 1}, HapticCase{79, 1}, HapticCase{80, 2},
                                           HapticCase{100, 2}, HapticCase{400, 6}, HapticCase{900, 12},
                                           HapticCase{1199, 15}, HapticCase{1200, 15},
                                           HapticCase{50000, 15}));

TEST_F(FacadeTest, LeftControllerPulsesTheLeftHand) {
  StartControllers();
  ctrls_[0]->HapticPulse(400);
  ASSERT_EQ(rt_->pulses().size(), 1u);
  EXPECT_EQ(rt_->pulses()[0].hand, engine::XrHand::LEFT);
}

TEST_F(FacadeTest, WrongHapticSampleSizeSendsNothing) {
  StartControllers();
  // Samples are written as single bytes, so a runtime that wants 2 bytes for each gets nothing,
  // and the reason is logged. The size is 2 both before and after the reload, so reading it again
  // does not help.
  rt_->SetHapticsSampleSize(2, 2);
  ctrls_[1]->HapticPulse(400);
  EXPECT_TRUE(rt_->pulses().empty());
  EXPECT_TRUE(LoggedContaining("haptics sample size is 2 bytes"));

  // Size 0 is skipped silently.
  const size_t logged_before = logged().size();
  rt_->SetHapticsSampleSize(0, 0);
  ctrls_[1]->HapticPulse(400);
  EXPECT_TRUE(rt_->pulses().empty());
  EXPECT_EQ(logged().size(), logged_before);

  // A reload that fixes the size lets the pulse through.
  rt_->SetHapticsSampleSize(2, 1);
  ctrls_[1]->HapticPulse(400);
  EXPECT_EQ(rt_->pulses().size(), 1u);
}

// What the runtime offers, then the expected return value and the size the caller should receive.
struct PlayAreaCase {
  bool available;
  Vector2 size;
  bool ok;
  Vector2 reported;
};

class PlayAreaTest : public VrTest, public ::testing::WithParamInterface<PlayAreaCase> {};

TEST_P(PlayAreaTest, TrueOnlyWhenBothDimensionsArePositive) {
  const PlayAreaCase& c = GetParam();
  rt_->SetPlayArea(c.available, c.size);
  // A value no case reports, so a size left unwritten on failure would be noticed.
  Vector2 size(-7, -7);
  EXPECT_EQ(Velour::TryGetPlayAreaSize(size), c.ok);
  EXPECT_EQ(size, c.reported);
}

// A zero or negative dimension makes the call fail but is still handed back as it is. When the
// play area is not available the runtime's 3 by 3 is ignored and the size becomes zero.
INSTANTIATE_TEST_SUITE_P(Sizes, PlayAreaTest,
                         ::testing::Values(PlayAreaCase{true, {2.5f, 2}, true, {2.5f, 2}},
                                           PlayAreaCase{true, {0, 2}, false, {0, 2}},
                                           PlayAreaCase{true, {2, 0}, false, {2, 0}},
                                           PlayAreaCase{true, {2, -1}, false, {2, -1}},
                                           PlayAreaCase{false, {3, 3}, false, {0, 0}}));

// --- screen fades ---

class FadeTest : public VrTest {
 protected:
  // A failed ASSERT in SetUp keeps the test body from running, so the tests can use mgr_ and its
  // material without checking them again.
  void SetUp() override {
    VrTest::SetUp();
    StartControllers();
    mgr_ = Manager();
    ASSERT_NE(mgr_, nullptr);
    ASSERT_NE(mgr_->screenFadeMaterial(), nullptr);
  }
  // The fade colour is a four-part vector whose w is the alpha.
  float Alpha() { return mgr_->screenFadeMaterial()->color().w; }
  VelourUI::Velour_OculusVRManager* mgr_ = nullptr;
  // The length of one frame. It also serves as the tolerance, since a fade may be one frame ahead
  // or behind when it is sampled.
  static constexpr float DT = 1.0f / 60.0f;
};

TEST_F(FadeTest, QuadSitsInFrontOfTheCentreEye) {
  Velour::FadeToColor(engine::COLOR_BLACK, 1);
  engine::Node* quad = mgr_->screenFade();
  ASSERT_NE(quad, nullptr);
  EXPECT_EQ(quad->name, "screen fade quad");
  EXPECT_EQ(quad->parent(), mgr_->cameraRig()->centerEyeAnchor.get());
  // One unit in front of the eye and scaled to 10, the quad follows the head because it is a child
  // of the eye anchor.
  EXPECT_EQ(quad->localPosition(), Vector3(0, 0, 1));
  EXPECT_EQ(quad->localScale(), Vector3(10, 10, 10));
  EXPECT_TRUE(quad->activeSelf());
}

TEST_F(FadeTest, HalfTimeGivesHalfAlpha) {
  Velour::FadeToColor(engine::COLOR_BLACK, 1);
  // 30 frames are half of the one-second fade. The 40 after them make 70, past the end at 60, so
  // alpha has to stop at exactly 1.
  Step(30);
  EXPECT_NEAR(Alpha(), 0.5f, DT + 1e-4f);
  Step(40);
  EXPECT_FLOAT_EQ(Alpha(), 1.0f);
  // A fade towards a visible colour leaves the quad on.
  EXPECT_TRUE(mgr_->screenFade()->activeSelf());
}

TEST_F(FadeTest, FadeToTransparentTurnsTheQuadOff) {
  Velour::FadeToColor(engine::COLOR_BLACK, 0.5f);
  // Half a second is 30 frames, so 40 frames let each fade finish with some to spare.
  Step(40);
  Velour::FadeToColor(Color(0, 0, 0, 0), 0.5f);
  Step(40);
  EXPECT_FLOAT_EQ(Alpha(), 0.0f);
  // A finished fade to zero alpha switches the quad off, so nothing invisible is left to draw over
  // the view.
  EXPECT_FALSE(mgr_->screenFade()->activeSelf());
}

TEST_F(FadeTest, SecondFadeStartsFromTheCurrentColour) {
  Velour::FadeToColor(engine::COLOR_BLACK, 1);
  Step(30);
  const float mid = Alpha();
  Velour::FadeToColor(Color(0, 0, 0, 0), 1);
  Step(15);
  // After 15 of 60 frames a quarter of the way is done: from about 0.5 alpha falls to about 0.375.
  // A fade that started again from full black would be near 0.75.
  EXPECT_NEAR(Alpha(), mid * 0.75f, DT + 1e-4f);
  // The first fade no longer pulls towards black.
  Step(100);
  EXPECT_FLOAT_EQ(Alpha(), 0.0f);
}

TEST_F(FadeTest, ZeroTimeSetsTheColourAtOnce) {
  Velour::FadeToColor(Color(1, 0, 0, 1), 0);
  // There is no Step() in between: with a time of zero the colour is set inside the call, and no
  // division by the duration can get in the way.
  EXPECT_EQ(mgr_->screenFadeMaterial()->color(), Color(1, 0, 0, 1));
}

// --- the manager without a headset ---

class UnavailableRuntime final : public engine::XrRuntime {
 public:
  std::string Name() const override { return "unavailable"; }
  // This answer is what leads to the manager for a missing headset. The other overrides just
  // return empty or failed results, so that the interface is complete.
  bool IsAvailable() const override { return false; }
  bool HeadPose(engine::XrPose&) const override { return false; }
  int ViewCount() const override { return 0; }
  engine::XrView View(int) const override { return {}; }
  bool HandPose(int, engine::XrPose&) const override { return false; }
  engine::XrHandInput HandInput(int) const override { return {}; }
  void SubmitHaptics(int, std::span<const uint8_t>) override {}
  bool PlayAreaSize(Vector2& out) const override {
    out = Vector2(0, 0);
    return false;
  }
};

TEST_F(FacadeTest, NoHeadsetMeansNoControllersAndAMessage) {
  // Put in place before a manager is first asked for, and without StartControllers(), because the
  // choice of manager depends on the runtime found at that moment.
  engine::Xr::SetRuntime(std::make_unique<UnavailableRuntime>());
  auto* mgr = Velour::GetVelourVRManager();
  ASSERT_NE(dynamic_cast<VelourUI::Velour_MissingManager*>(mgr), nullptr);
  EXPECT_TRUE(Velour::GetControllers().empty());
  // The message is optional; comparing it with a string also fails if there is none, so no
  // separate check for a value is needed.
  EXPECT_EQ(
      Velour::GetStartupErrorMessage(),
      std::string(
          "No compatible VR headset detected.\n\nConnect it now and restart this program to try again."));
  ASSERT_NE(Velour::GetHeadTransform(), nullptr);
  EXPECT_EQ(Velour::GetHeadTransform()->name, "MissingVR");
  // One stand-alone node serves as both head and rig, so callers get a usable transform from
  // either. It carries an audio listener as well.
  EXPECT_EQ(Velour::GetHeadTransform(), Velour::GetCameraRigTransform());
  EXPECT_NE(Velour::GetHeadTransform()->GetComponent<engine::AudioListener>(), nullptr);
  Vector2 size;
  EXPECT_FALSE(Velour::TryGetPlayAreaSize(size));
  EXPECT_EQ(mgr->GetControllerModel(nullptr), Controller::Model::NoVRFound);
  // A missing headset is a settled state: the manager does not ask to be replaced, which fits the
  // message telling the user to restart.
  EXPECT_FALSE(mgr->NeedsReloading());
  ControllerState state;
  // There are no controllers, so a call to update one is a mistake in the caller and is reported
  // with an exception, not passed over.
  EXPECT_THROW(mgr->UpdateControllerState(nullptr, &state), std::logic_error);
  // The per-frame update still runs, with no controllers.
  int late = 0;
  // The hook refers to a local counter, so it is cleared again before the test returns.
  Controller::onLateUpdateAllControllers = [&] { ++late; };
  Step(2);
  Controller::onLateUpdateAllControllers = nullptr;
  EXPECT_EQ(late, 2);
}

TEST_F(FacadeTest, TouchManagerHasNoStartupMessage) {
  StartControllers();
  EXPECT_FALSE(Velour::GetStartupErrorMessage().has_value());
}

// --- component colours ---

TEST_F(FacadeTest, ComponentColoursIgnoreAlphaOnlyChanges) {
  StartControllers();
  auto* mgr = Manager();
  // A reference to the record kept for this controller, so the changes made through
  // SetComponentColor below show up in rec.
  auto& rec = mgr->GetComponentColors(ctrls_[0]);
  ASSERT_NE(rec.tex.get(), nullptr);
  // The texture is a small colour table with one pixel per component. Point filtering and clamping
  // keep neighbouring entries from blending into each other.
  EXPECT_EQ(rec.tex->width(), 4);
  EXPECT_EQ(rec.tex->filterMode, engine::FilterMode::Point);
  EXPECT_EQ(rec.tex->wrapMode, engine::WrapMode::Clamp);
  // A new table counts as modified, so the first Apply() writes its starting colours; Apply() then
  // clears the flag.
  EXPECT_TRUE(rec.modified);
  rec.Apply();
  EXPECT_FALSE(rec.modified);

  using C = Controller::EColorizableComponent;
  // The colour differs from the current one in alpha alone, since the joystick entry starts out
  // black. That is not worth an upload, so the flag stays off.
  mgr->SetComponentColor(ctrls_[0], C::Joystick, Color(0, 0, 0, 0.5f));
  EXPECT_FALSE(rec.modified);
  mgr->SetComponentColor(ctrls_[0], C::Joystick, Color(1, 0, 0, 1));
  EXPECT_TRUE(rec.modified);
  engine::Texture2D* tex = rec.Apply();
  // The value of the enum is the index of the pixel, so changing the order of the components would
  // change where their colours land.
  EXPECT_EQ(tex->GetPixels32()[static_cast<int>(C::Joystick)], engine::Color32(255, 0, 0, 255));
  // The other hand has a table of its own.
  EXPECT_NE(mgr->GetComponentColors(ctrls_[1]).tex.get(), tex);
}

// --- FindPossiblyInactive ---

class FindTest : public EngineTest {
 protected:
  // Builds Level/Arm/Hand with Arm switched off, so Hand is hidden by its parent although its own
  // flag is still on, and a second root that is inactive itself.
  void SetUp() override {
    EngineTest::SetUp();
    root_ = engine::Node::Create("Level");
    engine::Node* a = engine::Node::Create("Arm", root_);
    hand_ = engine::Node::Create("Hand", a);
    a->SetActive(false);
    hidden_ = engine::Node::Create("Hidden");
    hidden_->SetActive(false);
  }
  engine::Node* root_ = nullptr;
  engine::Node* hand_ = nullptr;
  engine::Node* hidden_ = nullptr;
};

TEST_F(FindTest, OddSlashesFindTheSameNode) {
  for (const char* path :
       {"Level/Arm/Hand", "/Level/Arm/Hand", "Level//Arm/Hand", "Level/Arm/Hand/", "//Level///Arm//Hand//"})
    EXPECT_EQ(Velour::FindPossiblyInactive(path), hand_) << path;
  // A single name finds a root, and for "/Hidden/" that root is inactive, which a search limited
  // to active nodes would miss.
  EXPECT_EQ(Velour::FindPossiblyInactive("Level"), root_);
  EXPECT_EQ(Velour::FindPossiblyInactive("/Hidden/"), hidden_);
}

TEST_F(FindTest, MissingPartsFailWithThePath) {
  // The ways to fail: a missing child, a missing root, a path that goes on below a leaf, paths
  // with no name in them, and "Arm/Hand", which exists but does not start at a root.
  for (const char* path : {"Level/Leg", "Nope", "Level/Arm/Hand/Finger", "", "///", "Arm/Hand"}) {
    try {
      Velour::FindPossiblyInactive(path);
      // Reached only when nothing was thrown. It records the failure without stopping, so the
      // remaining paths are still tried.
      ADD_FAILURE() << "found " << path;
    } catch (const std::runtime_error& e) {
      // The message quotes the path just as it was passed in, stray slashes included.
      EXPECT_EQ(std::string(e.what()), std::string("gameobject not found: '") + path + "'");
    }
  }
}

TEST_F(FindTest, NamesMatchExactly) {
  // Upper and lower case matter, and a trailing space is part of the name; only slashes are
  // treated loosely.
  EXPECT_THROW(Velour::FindPossiblyInactive("level/Arm"), std::runtime_error);
  EXPECT_THROW(Velour::FindPossiblyInactive("Level/Arm "), std::runtime_error);
}

}  // namespace
}  // namespace fabtest
