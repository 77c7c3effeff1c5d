// The desktop runtime without a window: where it puts the simulated hands, the cue a haptic pulse shows
// on the controller model, the active hand's colour and the controls overlay.
#include <gtest/gtest.h>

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

TEST_F(DesktopTest, ActiveHandTipSitsOnTheViewRay) {
  EXPECT_EQ(rt_->activeHand(), XrHand::RIGHT);
  engine::XrPose head, hand;
  ASSERT_TRUE(rt_->HeadPose(head));
  ASSERT_TRUE(rt_->HandPose(XrHand::RIGHT, hand));
  const Vector3 tip = hand.position + hand.rotation * Vector3(0, -0.006f, 0.1f);
  const Vector3 on_ray = head.position + head.rotation * Vector3(0, 0, engine::DesktopRuntime::DEFAULT_REACH);
  EXPECT_NEAR(glm::distance(tip, on_ray), 0, 1e-4);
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
