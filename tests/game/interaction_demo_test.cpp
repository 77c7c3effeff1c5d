// The interaction demo scene as shipped, played with scripted hands: hints, outline, throw, dial, console
// and screenshot.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/files.h"
#include "engine/physics/rigidbody.h"
#include "engine/render/mesh_renderer.h"
#include "engine/render/renderer.h"
#include "engine/scene.h"
#include "engine/ui/text.h"
#include "engine/xr/scripted_runtime.h"
#include "engine/xr/xr_runtime.h"
#include "engine_fixture.h"
#include "engine/keyboard_layout.h"
#include "engine/log.h"
#include "engine/ui/button.h"
#include "game/interaction_extras.h"
#include "vrui/dialog.h"
#include "vrui/keyboard_clicker.h"
#include "vrui/background_renderer.h"
#include "vrui/console_viewer.h"
#include "vrui/oculus_vr_manager.h"
#include "vrui/velour.h"

namespace fabtest {
namespace {

using engine::Vector3;
using VelourUI::Controller;

// Loads the demo scene once per test on a recording renderer and a scripted runtime. Tests steer
// the right hand through MoveRight and the trigger, button and stick setters, then read the result
// back from scene nodes, controller hints and console lines.
class InteractionDemoTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    engine::Renderer::Init(engine::RenderBackendKind::Recording);
    // The runtime is handed over to Xr, so rt_ is fetched back as a plain pointer that this
    // fixture doesn't own.
    engine::Xr::SetRuntime(std::make_unique<engine::ScriptedRuntime>());
    rt_ = engine::Xr::Scripted();
    engine::SceneManager::LoadSceneNow("InteractionDemo");
    // Both hands get a pose before the Step below, because offset_ is measured against PARK[1]
    // right after it.
    for (int h = 0; h < 2; ++h) rt_->SetHandPose(h, engine::XrPose{PARK[h], engine::QUATERNION_IDENTITY});
    ctrls_ = VelourUI::Velour::GetControllers();
    ASSERT_EQ(ctrls_.size(), 2u);
    Step();
    // Distance from the hand pose to the controller's reported position. It stays valid for later
    // moves because the hand keeps the identity rotation in every pose set here.
    offset_ = ctrls_[1]->position() - PARK[1];
  }
  engine::Node* Find(const char* name) {
    // Looks at root nodes only and returns the first match, so a nested object gives null.
    for (engine::Node* r : engine::SceneManager::GetActiveScene()->GetRootNodes())
      if (r->name == name) return r;
    return nullptr;
  }
  // Moves the right hand's hotspot to `p` over `frames` frames.
  void MoveRight(const Vector3& p, int frames = 1) {
    // The start is read once, so the steps are even: with 20 frames each covers a twentieth of the
    // way, and the last has factor 1 and lands on p. The float cast keeps i / frames from being 0
    // until then.
    const Vector3 from = ctrls_[1]->position();
    for (int i = 1; i <= frames; ++i) {
      rt_->SetHandPose(1, engine::XrPose{from + (p - from) * (float(i) / frames) - offset_, engine::QUATERNION_IDENTITY});
      Step();
    }
  }
  std::vector<std::string> ConsoleTexts() {
    std::vector<std::string> out;
    auto* console = engine::FindObjectOfType<VelourUI::ConsoleViewer>();
    // Without a console the list is empty, so ConsoleHas answers false.
    if (!console) return out;
    for (auto& n : console->items()) out.push_back(n->Find("Text")->GetComponent<engine::Text>()->text);
    return out;
  }
  bool ConsoleHas(const std::string& s) {
    auto t = ConsoleTexts();
    // A substring is enough; the console line may carry other text around s.
    return std::any_of(t.begin(), t.end(), [&](const std::string& l) { return l.find(s) != std::string::npos; });
  }

  static inline const Vector3 PARK[2] = {{-0.3f, 1.0f, 0.1f}, {0.3f, 1.0f, 0.1f}};
  engine::ScriptedRuntime* rt_ = nullptr;
  std::vector<Controller*> ctrls_;
  Vector3 offset_;
};

TEST_F(InteractionDemoTest, HoverOutlinesAndShowsGrabAfterTheDelay) {
  engine::Node* block = Find("Grab Outline");
  ASSERT_NE(block, nullptr);
  auto* g = block->GetComponent<fab::DemoGrabbable>();
  MoveRight(block->position(), 20);
  // Two frames are enough for the outline and the pointer but must stay short of the hint's delay,
  // since the hint is expected to be absent below.
  Step(2);
  EXPECT_NE(g->OutlineOf(block->GetComponent<engine::MeshRenderer>()), nullptr);
  ASSERT_NE(ctrls_[1]->pointerTransform(), nullptr);
  EXPECT_EQ(ctrls_[1]->pointerTransform()->name, "Red Ball");
  EXPECT_FALSE(ctrls_[1]->triggerHint.gobj);
  Step(50);
  ASSERT_TRUE(ctrls_[1]->triggerHint.gobj);
  EXPECT_EQ(ctrls_[1]->triggerHint.tobj->text, "Grab");
  // A line runs from the hand to the hovered block.
  EXPECT_GT(VelourUI::Velour::LineCount(), 0u);
}

TEST_F(InteractionDemoTest, ThrownTintedBlockLandsOnTheFloorAndTheConsoleSaysSo) {
  engine::Node* block = Find("Grab Tinted");
  ASSERT_NE(block, nullptr);
  MoveRight(block->position(), 20);
  rt_->SetIndexTrigger(1, 0.8f);
  Step(3);
  // The body is kinematic while held and must be dynamic again after the release.
  EXPECT_TRUE(block->GetComponent<engine::Rigidbody>()->isKinematic);
  EXPECT_EQ(ctrls_[1]->triggerHint.text, "Throw");
  // Swing out past the pedestal and let go while moving.
  MoveRight(block->position() + Vector3(-0.1f, 0.2f, -0.3f), 15);
  // The new trigger value is first seen in the Step inside the next one-frame MoveRight, so the
  // release falls in a frame where the hand is moving.
  rt_->SetIndexTrigger(1, 0);
  MoveRight(ctrls_[1]->position() + Vector3(-0.02f, 0.01f, -0.02f), 1);
  MoveRight(PARK[1], 5);
  // Leaves the block 240 frames to fall and come to rest; its centre must then be between 0.03 and
  // 0.09 high.
  Step(240);
  EXPECT_FALSE(block->GetComponent<engine::Rigidbody>()->isKinematic);
  EXPECT_NEAR(block->position().y, 0.06f, 0.03f) << "on the floor";
  EXPECT_TRUE(ConsoleHas("Grab Tinted released"));
}

TEST_F(InteractionDemoTest, ScrollingTheDialTurnsItAndLightsTheStick) {
  engine::Node* dial = Find("Dial");
  ASSERT_NE(dial, nullptr);
  MoveRight(dial->position(), 20);
  auto* mgr = dynamic_cast<VelourUI::Velour_OculusVRManager*>(VelourUI::Velour::GetVelourVRManager());
  ASSERT_NE(mgr, nullptr);
  const int joy = static_cast<int>(Controller::EColorizableComponent::Joystick);
  // Latched over the loop, so one frame with a red value above 150 is enough.
  bool lit = false;
  // Touch-style: pressing the stick stands for touching the surface, its position for the touch.
  for (int i = 0; i <= 10; ++i) {
    rt_->SetButtons(1, engine::XrButton::FIRST);
    // The stick goes from 0 to 0.9 in steps of 0.09, with the button held throughout; the first
    // frame is a touch at the centre without travel.
    rt_->SetThumbstick(1, engine::Vector2(0, 0.09f * i));
    Step();
    lit = lit || mgr->GetComponentColors(ctrls_[1]).cols[joy].r > 150;
  }
  EXPECT_TRUE(lit);
  EXPECT_NE(dial->GetComponent<fab::DemoDial>()->turned, 0.0f);
}

TEST_F(InteractionDemoTest, ScreenshotBlockWritesTheFirstFreeShotAndTheConsoleShowsIt) {
  engine::Node* block = Find("Screenshot Block");
  ASSERT_NE(block, nullptr);
  MoveRight(block->position(), 20);
  rt_->SetIndexTrigger(1, 0.8f);
  Step(2);
  VelourUI::Velour::_FinishScreenshots();
  Step(2);
  // Expects number 1, so the data directory must not hold a ScreenShot1.png when the test begins.
  const std::string want = (engine::Files::DataDir() / "ScreenShot1.png").string();
  EXPECT_TRUE(engine::Files::Exists(want));
  EXPECT_TRUE(ConsoleHas("Wrote " + want));
}

TEST_F(InteractionDemoTest, PreviewPanelIsRenderedInTheBackground) {
  auto* panel = engine::FindObjectOfType<fab::DemoPreviewPanel>();
  ASSERT_NE(panel, nullptr);
  // A clock that stands still: the budget never runs out, so the entry is served once every frame.
  // The overrun of the set-up frames (the first render) is forgiven.
  VelourUI::BackgroundRenderer::clock = [] { return 1.0; };
  VelourUI::BackgroundRenderer::time_budget = 0;
  // The set-up frames may already have rendered the panel, so only the difference over the ten
  // steps counts.
  const int before = panel->renders;
  Step(10);
  EXPECT_EQ(panel->renders - before, 10);
}

}  // namespace
}  // namespace fabtest

namespace fabtest {
namespace {

TEST_F(InteractionDemoTest, MenuOpensTheSaveDialogWhoseKeyboardTypesAName) {
  engine::KeyboardLayout::Select("de");
  rt_->SetButtons(1, engine::XrButton::SECOND);
  // Press and release each get their own frame, so the menu button is seen going down and up.
  Step();
  rt_->SetButtons(1, 0);
  Step();
  VelourUI::Dialog* menu = VelourUI::Dialog::popupShown.get();
  ASSERT_NE(menu, nullptr);
  ASSERT_GE(menu->node()->childCount(), 3);
  menu->node()->GetChild(0)->GetComponent<engine::Button>()->Press();  // "Save as…"
  Step();
  Step();
  // The search also returns inactive nodes, hence the separate check that the dialog is really
  // showing.
  engine::Node* dialog = VelourUI::Velour::FindPossiblyInactive("Save name");
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->activeInHierarchy());
  auto* d = dialog->GetComponent<VelourUI::Dialog>();
  VelourUI::KeyboardClicker* kb = d->auto_keyboard.get();
  ASSERT_NE(kb, nullptr);
  auto key = [&](const char* name) { return kb->node()->Find(name)->GetComponent<engine::Button>(); };
  std::vector<std::string> lines;
  // The listener writes to the local list by reference, so it is removed before the test ends.
  // Each line is copied, as a string_view doesn't own its text.
  const int id = engine::Log::AddListener([&](engine::LogLevel, std::string_view l) { lines.emplace_back(l); });
  // The text grows to "Caf", the accent waits for the next key and yields "Café", then "Cafés" is
  // cut back to "Café". The key names stand for positions, so the result depends on the "de"
  // layout chosen above.
  kb->KeyTouch(key("S46"), true);  // C
  kb->KeyTouch(key("S30"), false);
  kb->KeyTouch(key("S33"), false);
  kb->KeyTouch(key("S13"), false);  // dead ´
  kb->KeyTouch(key("S18"), false);  // é
  kb->KeyTouch(key("S31"), false);
  kb->KeyTouch(key("S14"), false);  // takes the "s"
  kb->KeyTouch(key("S28"), false);
  engine::Log::RemoveListener(id);
  EXPECT_EQ(d->Get<std::string>("Name"), "Café");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "save name: \"Café\""), lines.end());
  EXPECT_EQ(d->Get<std::string>("Shown"), "save name: \"Café\"");
  // The layout is global state, so it is set to "us" for whatever runs next.
  engine::KeyboardLayout::Select("us");
}

}  // namespace
}  // namespace fabtest
