// Popup menus: the dialog built from the template for a list of items, clicking an item, toggling by
// requester, and the hidden template dialog being set up when shown.
#include <gtest/gtest.h>

#include <string>

#include "engine/render/camera.h"
#include "engine/render/mesh_renderer.h"
#include "engine/render/recording.h"
#include "engine/render/renderer.h"
#include "engine/ui/button.h"
#include "engine/ui/event_system.h"
#include "engine/ui/rect_transform.h"
#include "engine/ui/text.h"
#include "hands_fixture.h"
#include "vrui/background_renderer.h"
#include "vrui/dialog.h"
#include "vrui/menu.h"

namespace fabtest {
namespace {

using engine::Node;
using engine::RectTransform;
using VelourUI::Dialog;
using PopupMenu = VelourUI::Menu;

// Builds popup menus from item lists and checks their layout, their clicks and their life cycle. A
// menu turns its items into a Dialog through CreateDialog, or through MakePopup, which also shows
// it for a controller. The dialog on show and its requester are static state in Dialog, which is
// how a second request from the same menu is recognised as a toggle. Destruction is deferred, so
// tests run a Step() before they expect a dialog to be gone. The recording renderer lets the last
// test inspect what was drawn.
class MenuTest : public HandsTest {
 protected:
  void SetUp() override {
    HandsTest::SetUp();
    ASSERT_TRUE(engine::Renderer::Init(engine::RenderBackendKind::Recording));
    Node::Create("EventSystem")->AddComponent<engine::EventSystem>();
    // These statics outlive a test. A popup left over from an earlier one could otherwise make the
    // first request here count as a toggle.
    Dialog::popupShown.reset();
    Dialog::popupRequester.reset();
  }
  static std::string Label(Node* button) { return button->Find("Text")->GetComponent<engine::Text>()->text; }
};

TEST_F(MenuTest, ItemsAreStackedOverlappingByTwoUnits) {
  struct Case {
    std::vector<std::string> items;
    // The first item takes 40 units and each further one adds 38, because neighbours overlap by 2:
    // three items give 40 + 2 * 38 = 116.
    float height;
    std::vector<float> insets;
    std::vector<std::string> labels;
  } cases[] = {
      {{}, 40, {0}, {"Item"}},  // no items: the template as it is
      {{"One"}, 40, {0}, {"One"}},
      {{"Save as…", "Reset blocks", "Screenshot"}, 116, {0, 38, 76}, {"Save as…", "Reset blocks", "Screenshot"}},
  };
  for (const Case& c : cases) {
    PopupMenu menu;
    for (const auto& t : c.items) menu.Add(t, [] {});
    Dialog* d = menu.CreateDialog();
    ASSERT_NE(d, nullptr);
    Node* root = d->node();
    auto* rrt = root->GetComponent<RectTransform>();
    EXPECT_FLOAT_EQ(rrt->sizeDelta.y, c.height);
    if (!c.items.empty()) {
      // The pivot is a fraction of the height, so -35 / height puts it 35 units below the bottom
      // edge however many items there are. For 116 units that is about -0.302.
      EXPECT_FLOAT_EQ(rrt->pivot.y, -35 / c.height);
    }
    ASSERT_EQ(root->childCount(), static_cast<int>(c.insets.size()));
    for (int i = 0; i < root->childCount(); ++i) {
      Node* b = root->GetChild(i);
      auto* rt = b->GetComponent<RectTransform>();
      // Items hang from the top edge (anchor y of 1), so the insets count downwards and appear
      // negated: 0, -38, -76.
      EXPECT_FLOAT_EQ(rt->anchoredPosition.y, -c.insets[i]) << i;
      EXPECT_FLOAT_EQ(rt->sizeDelta.y, 40) << i;
      EXPECT_FLOAT_EQ(rt->anchorMin.y, 1) << i;
      EXPECT_EQ(Label(b), c.labels[i]) << i;
    }
    engine::Destroy(root);
    Step();
  }
}

TEST_F(MenuTest, ClickingAnItemDestroysTheMenuBeforeItsAction) {
  PopupMenu menu;
  std::vector<std::string> ran;
  Dialog* d = nullptr;
  menu.Add("A", [&] { ran.push_back("A"); });
  // The action captures d by reference because the dialog does not exist yet. It is read only when
  // the button is pressed, after MakePopup has assigned it.
  menu.Add("B", [&] {
    ran.push_back(d->node()->IsDestroyPending() ? "B after destroy" : "B before destroy");
  });
  d = menu.MakePopup(ctrls_[1]);
  ASSERT_NE(d, nullptr);
  d->node()->GetChild(1)->GetComponent<engine::Button>()->Press();
  EXPECT_EQ(ran, std::vector<std::string>{"B after destroy"});
  // The node is only marked for destruction during the press. The reference turns empty once the
  // frame has run.
  engine::Ref<Dialog> gone(d);
  Step();
  EXPECT_FALSE(gone);
}

TEST_F(MenuTest, SameMenuAskingAgainClosesItsPopup) {
  PopupMenu menu;
  menu.Add("A", [] {});
  Dialog* d = menu.MakePopup(ctrls_[1]);
  ASSERT_NE(d, nullptr);
  engine::Ref<Dialog> first(d);
  Step();
  // Asking again while the popup is open closes it and returns null. After that nothing is shown,
  // so the third request opens a new one.
  EXPECT_EQ(menu.MakePopup(ctrls_[1]), nullptr);
  Step();
  EXPECT_FALSE(first);
  EXPECT_NE(menu.MakePopup(ctrls_[1]), nullptr);
}

TEST_F(MenuTest, HiddenTemplateDialogIsSetUpAndDrawnWhenShown) {
  PopupMenu menu;
  menu.Add("A", [] {});
  Dialog* d = menu.CreateDialog();
  EXPECT_FALSE(d->node()->activeSelf());
  // CreateDialog leaves the dialog hidden and not set up. DoShowPopup does the setup, so code that
  // shows a dialog must go through it.
  EXPECT_FALSE(d->set_up());
  ASSERT_TRUE(Dialog::ShouldShowPopup(&menu, nullptr));
  d->DoShowPopup(ctrls_[1]);
  EXPECT_TRUE(d->set_up());
  for (int i = 0; i < 3; ++i) Step();
  EXPECT_NE(d->node()->Find("Dialog Quad"), nullptr);
  EXPECT_EQ(d->node()->layer(), Dialog::UI_layer);
}

// A slow render elsewhere leaves the background queue in debt for many frames; a popup must not wait
// for it to show, or the player presses the menu button and sees nothing.
TEST_F(MenuTest, PopupIsDrawnInTheFrameAfterItOpensWhileTheBackgroundQueueIsInDebt) {
  PopupMenu menu;
  menu.Add("A", [] {});
  menu.Add("B", [] {});
  // With a clock that stands still and a negative budget, the queue cannot work off its debt by
  // waiting, however many frames pass.
  VelourUI::BackgroundRenderer::clock = [] { return 1.0; };
  VelourUI::BackgroundRenderer::time_budget = -1;
  Dialog* d = menu.MakePopup(ctrls_[1]);
  ASSERT_NE(d, nullptr);
  // An eye half a metre behind the popup, looking through it.
  Node* eye = Node::Create("Eye");
  eye->SetPositionAndRotation(d->node()->position() - 0.5f * d->node()->forward(), d->node()->rotation());
  eye->AddComponent<engine::Camera>();
  // Drops everything recorded so far, so the loop below sees only the draws of the single frame
  // that follows.
  engine::RenderRecording::Clear();
  Step();
  auto* r = d->node()->GetComponent<Dialog::DialogRenderer>();
  ASSERT_NE(r, nullptr);
  ASSERT_NE(r->render_texture.get(), nullptr);
  Node* quad = d->node()->Find("Dialog Quad");
  ASSERT_NE(quad, nullptr);
  EXPECT_EQ(quad->layer(), 0);
  bool filled = false, quad_drawn = false;
  for (const engine::RecordedDraw& draw : engine::RenderRecording::draws()) {
    // Two separate draws are needed: the menu's content into its own texture, then the quad with
    // that dialog's material, drawn by a camera without a target texture. Either one alone would
    // leave the player seeing nothing.
    if (draw.target.get() == r->render_texture.get() && draw.layer == Dialog::RENDER_LAYER) filled = true;
    if (!draw.target && draw.material.get() == quad->GetComponent<engine::MeshRenderer>()->materials[0])
      quad_drawn = true;
  }
  EXPECT_TRUE(filled) << "the menu's texture was never rendered";
  EXPECT_TRUE(quad_drawn) << "no camera drew the menu's quad";
}

}  // namespace
}  // namespace fabtest
