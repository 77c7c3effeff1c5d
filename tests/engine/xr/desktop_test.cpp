// The desktop runtime without a window: where it puts the simulated hands, the cue a haptic pulse shows
// on the controller model, the active hand's colour and the controls overlay.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/content.h"
#include "engine/render/mesh_renderer.h"
#include "engine/render/shader.h"
#include "engine/ui/text.h"
#include "engine/xr/camera_rig.h"
#include "engine/xr/desktop_runtime.h"
#include "engine_fixture.h"

namespace fabtest {
namespace {

using engine::Vector3;
namespace XrHand = engine::XrHand;

class DesktopTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    auto rt = std::make_unique<engine::DesktopRuntime>();
    rt_ = rt.get();
    engine::Xr::SetRuntime(std::move(rt));
    rig_ = engine::Instantiate(engine::Content::Load<engine::Template>("CameraRigs/CameraRig"))
               ->GetComponent<engine::XrCameraRig>();
    ASSERT_NE(rig_, nullptr);
    Step();
  }
  engine::MeshRenderer* Model(int hand) {
    return rig_->handAnchor(hand)->Find("ControllerModel")->GetComponent<engine::MeshRenderer>();
  }
  static bool HasEmission(const engine::MeshRenderer* mr, int slot) {
    const auto* b = mr->PropertyBlockFor(slot);
    return b && b->HasProperty("_EmissionColor");
  }
  engine::DesktopRuntime* rt_ = nullptr;
  engine::XrCameraRig* rig_ = nullptr;
};

TEST_F(DesktopTest, ActiveHandPointsWhereTheViewCentreIs) {
  EXPECT_EQ(rt_->activeHand(), XrHand::RIGHT);
  engine::XrPose head, hand;
  ASSERT_TRUE(rt_->HeadPose(head));
  ASSERT_TRUE(rt_->HandPose(XrHand::RIGHT, hand));
  const Vector3 tip = hand.position + hand.rotation * Vector3(0, -0.006f, 0.1f);
  const Vector3 beam = hand.rotation * Vector3(0, 0, 1);
  const Vector3 view = head.rotation * Vector3(0, 0, 1);
  // The tip is at the reach distance, just below and right of the view centre, so it never hides it.
  const Vector3 local_tip = engine::Inverse(head.rotation) * (tip - head.position);
  EXPECT_NEAR(local_tip.z, engine::DesktopRuntime::DEFAULT_REACH, 1e-4);
  EXPECT_GT(local_tip.x, 0.01f);
  EXPECT_LT(local_tip.y, -0.01f);
  EXPECT_LT(glm::length(Vector3(local_tip.x, local_tip.y, 0)), 0.08f);
  // Its beam crosses the view ray at 1.6 m and, seen from the eye, stays within 2 degrees of the view
  // centre from 1 m to 3 m, where menus and machines are pointed at.
  for (float d : {1.0f, 1.6f, 3.0f}) {
    const Vector3 on_view = head.position + view * d;
    const Vector3 to = on_view - tip;
    const float off_beam = glm::length(to - beam * glm::dot(to, beam));
    EXPECT_LT(off_beam / d, std::tan(glm::radians(2.0f))) << d;
    if (d == 1.6f) {
      EXPECT_LT(off_beam, 1e-3f);
    }
  }
  // The idle hand rests in front of the head, lower down and to its side.
  ASSERT_TRUE(rt_->HandPose(XrHand::LEFT, hand));
  const Vector3 local = engine::Inverse(head.rotation) * (hand.position - head.position);
  EXPECT_LT(local.x, 0);
  EXPECT_LT(local.y, 0);
  EXPECT_GT(local.z, 0);
}

TEST_F(DesktopTest, HapticPulseLightsTheControllerBriefly) {
  EXPECT_FALSE(HasEmission(Model(XrHand::LEFT), 0));
  const std::vector<uint8_t> samples(6, 127);
  rt_->SubmitHaptics(XrHand::LEFT, samples);
  Step();
  EXPECT_TRUE(HasEmission(Model(XrHand::LEFT), 0));
  EXPECT_TRUE(HasEmission(Model(XrHand::LEFT), 1));
  EXPECT_FALSE(HasEmission(Model(XrHand::RIGHT), 0));
  Step(20);  // a third of a second later
  EXPECT_FALSE(HasEmission(Model(XrHand::LEFT), 0));
  EXPECT_FALSE(HasEmission(Model(XrHand::LEFT), 1));
}

TEST_F(DesktopTest, ActiveHandShowsInItsAccent) {
  const auto* right = Model(XrHand::RIGHT)->PropertyBlockFor(1);
  const auto* left = Model(XrHand::LEFT)->PropertyBlockFor(1);
  ASSERT_NE(right, nullptr);
  ASSERT_NE(left, nullptr);
  EXPECT_NE(right->GetColor("_Color"), left->GetColor("_Color"));
}

TEST_F(DesktopTest, OverlayListsTheControls) {
  engine::Node* overlay = rig_->centerEyeAnchor->Find("Desktop Controls Overlay");
  ASSERT_NE(overlay, nullptr);
  auto* text = overlay->Find("Text")->GetComponent<engine::Text>();
  ASSERT_NE(text, nullptr);
  EXPECT_NE(text->text.find("Desktop controls"), std::string::npos);
  EXPECT_NE(text->text.find("right hand active"), std::string::npos);
  for (const char* key : {"Left button: trigger", "Right button: grip", "Tab: switch", "1 / 2", "Arrow keys"})
    EXPECT_NE(engine::DesktopRuntime::ControlsText().find(key), std::string::npos) << key;
}

using Input = engine::DesktopRuntime::InputFrame;

Input Keys(std::initializer_list<int> held, std::initializer_list<int> pressed = {}) {
  Input in;
  for (int k : held) in.keys[k] = true;
  for (int k : pressed) in.keys[k] = in.keysPressed[k] = true;
  return in;
}

float HeadYaw(const engine::DesktopRuntime& rt) {
  engine::XrPose head;
  rt.HeadPose(head);
  const Vector3 f = head.rotation * Vector3(0, 0, 1);
  return std::atan2(f.x, f.z) * engine::RAD2DEG;
}

TEST_F(DesktopTest, ClickCapturesTheMouseWithoutAJumpOrATriggerPull) {
  ASSERT_FALSE(rt_->cursorCaptured());  // no window here
  Input click;
  click.buttons = click.buttonsPressed = 1u << engine::MouseButton::LEFT;
  click.cursorDelta = {300, 0};
  rt_->ApplyInput(click, 0.016f);
  EXPECT_TRUE(rt_->cursorCaptured());
  EXPECT_EQ(rt_->HandInput(XrHand::RIGHT).indexTrigger, 0);
  // The warp of the capture comes back as motion: dropped, however large.
  Input held;
  held.buttons = click.buttons;
  held.cursorDelta = {400, -250};
  for (int i = 0; i < engine::DesktopRuntime::CAPTURE_SETTLE_FRAMES; ++i) rt_->ApplyInput(held, 0.016f);
  EXPECT_NEAR(HeadYaw(*rt_), 0, 1e-3);
  EXPECT_EQ(rt_->HandInput(XrHand::RIGHT).indexTrigger, 0);  // still the capturing click
  // From then on the mouse looks, and a new click is the trigger.
  Input look;
  look.cursorDelta = {10, 0};
  rt_->ApplyInput(look, 0.016f);
  EXPECT_NEAR(HeadYaw(*rt_), 10 * engine::DesktopRuntime::MOUSE_DEGREES_PER_PIXEL, 1e-3);
  Input press;
  press.buttons = press.buttonsPressed = click.buttons;
  rt_->ApplyInput(press, 0.016f);
  EXPECT_EQ(rt_->HandInput(XrHand::RIGHT).indexTrigger, 1);
  // Esc frees the mouse: motion no longer looks; the next capture settles again.
  rt_->ApplyInput(Keys({}, {engine::Key::ESCAPE}), 0.016f);
  EXPECT_FALSE(rt_->cursorCaptured());
  rt_->ApplyInput(look, 0.016f);
  EXPECT_NEAR(HeadYaw(*rt_), 10 * engine::DesktopRuntime::MOUSE_DEGREES_PER_PIXEL, 1e-3);
  rt_->ApplyInput(click, 0.016f);
  rt_->ApplyInput(Input{}, 0.016f);  // button up
  rt_->ApplyInput(look, 0.016f);
  EXPECT_NEAR(HeadYaw(*rt_), 10 * engine::DesktopRuntime::MOUSE_DEGREES_PER_PIXEL, 1e-3);
}

TEST_F(DesktopTest, PressedInputLightsTheControllerAndIsNamed) {
  engine::Node* line = rig_->centerEyeAnchor->Find("Desktop Input Line");
  ASSERT_NE(line, nullptr);
  auto* text = line->GetComponentInChildren<engine::Text>();
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->text, "");
  EXPECT_FALSE(HasEmission(Model(XrHand::RIGHT), 1));
  // 1 on the active (right) hand, Z on the other.
  rt_->ApplyInput(Keys({'1', 'Z'}), 0.016f);
  Step();
  EXPECT_TRUE(HasEmission(Model(XrHand::RIGHT), 1));
  EXPECT_TRUE(HasEmission(Model(XrHand::LEFT), 1));
  EXPECT_NE(text->text.find("right: A"), std::string::npos) << text->text;
  EXPECT_NE(text->text.find("left: trigger"), std::string::npos) << text->text;
  rt_->ApplyInput(Keys({}), 0.016f);
  Step();
  EXPECT_FALSE(HasEmission(Model(XrHand::RIGHT), 1));
  EXPECT_EQ(text->text, "");
}

TEST_F(DesktopTest, PressedTextNamesEachInputByHand) {
  struct Case {
    int hand;
    engine::XrHandInput input;
    std::string text;
  };
  const Case cases[] = {
      {XrHand::RIGHT, {}, ""},
      {XrHand::RIGHT, {engine::XrButton::FIRST | engine::XrButton::SECOND, {0, 0}, 0, 0}, "right: A, B"},
      {XrHand::LEFT, {engine::XrButton::FIRST | engine::XrButton::SECOND, {0, 0}, 0, 0}, "left: X, Y"},
      {XrHand::LEFT, {engine::XrButton::MENU, {0, 0}, 0, 1}, "left: grip, menu"},
      {XrHand::RIGHT,
       {engine::XrButton::THUMBSTICK, {1, -1}, 1, 0},
       "right: trigger, stick click, stick 1 -1"},
  };
  for (const Case& c : cases) EXPECT_EQ(engine::DesktopRuntime::PressedText(c.hand, c.input), c.text);
}

TEST_F(DesktopTest, CtrlQQuits) {
  rt_->ApplyInput(Keys({}, {'Q'}), 0.016f);
  EXPECT_FALSE(rt_->WantsQuit());
  rt_->ApplyInput(Keys({engine::Key::LEFT_CONTROL}, {'Q'}), 0.016f);
  EXPECT_TRUE(rt_->WantsQuit());
  EXPECT_NE(engine::DesktopRuntime::ControlsText().find("Ctrl + Q: quit"), std::string::npos);
}

TEST_F(DesktopTest, OverlayShowsDrawStatisticsOnRequest) {
  auto* text = rig_->centerEyeAnchor->Find("Desktop Controls Overlay/Text")->GetComponent<engine::Text>();
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->text.find("Draw statistics"), std::string::npos);
  rt_->SetStatsVisible(true);
  Step(40);
  EXPECT_NE(text->text.find("Draw statistics"), std::string::npos);
  EXPECT_NE(text->text.find("draw calls"), std::string::npos);
  EXPECT_NE(text->text.find("Desktop controls"), std::string::npos);
}

}  // namespace
}  // namespace fabtest
