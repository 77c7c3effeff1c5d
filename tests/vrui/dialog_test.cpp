// Dialogs driven by scripted hands through the real dispatch: hidden dialogs shown later, priority, the
// texture point and hover slab, pointer emulation on widgets, popups and closing them with a click
// outside, named widget access and the layers no camera of the world sees.
#include <gtest/gtest.h>

#include <string>

#include "engine/physics/collider.h"
#include "engine/render/camera.h"
#include "engine/render/renderer.h"
#include "engine/ui/button.h"
#include "engine/ui/canvas_scaler.h"
#include "engine/ui/dropdown.h"
#include "engine/ui/input_field.h"
#include "engine/ui/slider.h"
#include "engine/ui/text.h"
#include "engine/ui/toggle.h"
#include "engine/ui/ui_test_util.h"
#include "hands_fixture.h"
#include "vrui/background_renderer.h"
#include "vrui/dialog.h"
#include "vrui/keyboard_clicker.h"
#include "vrui/keyboard_vr_input.h"

namespace fabtest {
namespace {

using engine::Node;
using engine::Vector2;
using engine::Vector3;
using VelourUI::Dialog;
using VelourUI::DialogError;
using VelourUI::KeyboardClicker;

// Fixture that builds complete dialogs and works them as a player would. A test places a hand with
// Hand() at a point from At(), pulls the trigger with Trigger(), and runs frames so that the
// dispatch carries the input to the widgets. Results are read from clicks, the widget values and
// the dialog's own state.
class DialogTest : public HandsTest {
 protected:
  void SetUp() override {
    HandsTest::SetUp();
    ASSERT_TRUE(engine::Renderer::Init(engine::RenderBackendKind::Recording));
    uitest::MakeEventSystem();
    // The popup state is static and outlives a test, so a popup left by an earlier one could
    // otherwise affect how MakePopup toggles or replaces.
    Dialog::popupShown.reset();
    Dialog::popupRequester.reset();
    Dialog::popupCloseTriggerOutside = 0;
  }

  // A dialog 400 x 200 canvas units (1 m x 0.5 m) at `at`, facing +Z, with a button, a slider, a text, an
  // input field, a toggle, a dropdown and a plain node. Built inactive, then activated.
  Dialog* MakeDialog(const std::string& name, Vector3 at, bool positioned = true, Vector2 pivot = {0.5f, 0.5f}) {
    Node* root = Node::Create(name);
    // The root stays inactive until the end, so the dialog starts with its fields set and all its
    // widgets in place.
    root->SetActive(false);
    root->SetPosition(at);
    // One canvas unit becomes 2.5 mm, which turns 400 x 200 units into 1 m x 0.5 m.
    root->SetLocalScale(Vector3(1.0f / 400));
    Dialog* d = root->AddComponent<Dialog>();
    // With false, the dialog hides itself when it is activated and waits for DisplayDialog() or
    // MakePopup().
    d->alreadyPositioned = positioned;
    Node* cn = Node::Create("Canvas", root);
    // The pivot moves the canvas-local origin: with (0.5, 0.5) x runs from -200 to 200, with (0,
    // 0) from 0 to 400.
    uitest::AddRect(cn, {0.5f, 0.5f}, {0.5f, 0.5f}, {0, 0}, {400, 200}, pivot);
    cn->AddComponent<engine::Canvas>();
    cn->AddComponent<engine::GraphicRaycaster>();
    // Two pixels per unit give the 800 x 400 texture that the screen point test expects.
    cn->AddComponent<engine::CanvasScaler>()->dynamicPixelsPerUnit = 2;
    uitest::ImageAt(cn, "Background", {0, 0}, {400, 200});
    auto* ok = uitest::ImageAt(cn, "OK", {-150, -50}, {80, 40})->node();
    // Adds to the fixture's counter, which all dialogs of a test share.
    ok->AddComponent<engine::Button>()->onClick.AddListener([this] { ++clicks; });
    Node* sl = uitest::Element(cn, "Slider", {100, 50}, {160, 20});
    sl->AddComponent<engine::Image>();
    sl->AddComponent<engine::Slider>();
    Node* label = uitest::Element(cn, "Label", {-100, 50}, {100, 30});
    label->AddComponent<engine::Text>()->text = "hello";
    Node* field = uitest::Element(cn, "Name", {0, 0}, {200, 30});
    field->AddComponent<engine::Image>();
    field->AddComponent<engine::InputField>();
    Node* tg = uitest::Element(cn, "Check", {150, -50}, {30, 30});
    tg->AddComponent<engine::Image>();
    tg->AddComponent<engine::Toggle>();
    Node* dd = uitest::Element(cn, "Choice", {50, -50}, {100, 30});
    dd->AddComponent<engine::Image>();
    dd->AddComponent<engine::Dropdown>();
    // Has no widget component, so FindWidget has a node to find but no kind to give it.
    uitest::Element(cn, "Plain", {0, 80}, {10, 10});
    root->SetActive(true);
    return d;
  }
  // World point of canvas-local (x, y), `front` metres towards the player.
  static Vector3 At(Dialog* d, Vector2 local, float front = 0.03f) {
    Node* cn = d->node()->Find("Canvas");
    // Forward points away from the player, so subtracting it moves the point closer. For a dialog
    // at (0, 1, 1), canvas point (-150, -50) with the default 0.03 becomes (-0.375, 0.875, 0.97).
    return cn->TransformPoint(Vector3(local.x, local.y, 0)) - d->node()->forward() * front;
  }
  void Frames(int n) {
    for (int i = 0; i < n; ++i) Step();
  }
  int clicks = 0;
};

TEST_F(DialogTest, HiddenDialogIsSetUpWhenFirstDisplayed) {
  Dialog* d = MakeDialog("Hidden", {0, 1, 1}, false);
  EXPECT_FALSE(d->node()->activeSelf());
  EXPECT_FALSE(d->set_up());
  d->DisplayDialog();
  EXPECT_TRUE(d->node()->activeInHierarchy());
  EXPECT_TRUE(d->set_up());
  // Showing the dialog must leave the scale given by MakeDialog as it was.
  EXPECT_NEAR(d->node()->localScale().x, 1.0f / 400, 1e-7f);
  EXPECT_EQ(d->node()->Find("Canvas")->layer(), Dialog::UI_layer);
  // Shown later, it renders and takes clicks like one shown at start.
  Frames(3);
  ASSERT_NE(d->node()->Find("Canvas/Dialog Quad"), nullptr);
  // This is the centre of the OK button.
  Hand(1, At(d, {-150, -50}));
  Frames(2);
  Trigger(1, 1);
  // Press and release each get frames of their own, so that the dispatch sees the trigger change
  // both ways.
  Frames(2);
  Trigger(1, 0);
  Frames(2);
  EXPECT_EQ(clicks, 1);
}

TEST_F(DialogTest, PriorityGrowsWithDistanceInFront) {
  Dialog* d = MakeDialog("D", {0, 1, 1});
  struct Case {
    float z;
    // The priority is 100 plus the metres in front of the dialog plane at z = 1: a hand at z 0.9
    // gives 100.1. At the plane or behind it the value stays 100. The sideways offset of the hand
    // does not count.
    float expected;
  } cases[] = {{0.9f, 100.1f}, {0.5f, 100.5f}, {1.0f, 100}, {1.2f, 100}};
  for (const Case& c : cases) {
    Hand(1, {0.1f, 1.1f, c.z});
    Step();
    EXPECT_NEAR(d->GetPriority(ctrls_[1]), c.expected, 1e-4f) << c.z;
  }
}

TEST_F(DialogTest, ScreenPointCountsPixelsFromLowerLeftCorner) {
  for (Vector2 pivot : {Vector2(0.5f, 0.5f), Vector2(0, 0), Vector2(1, 0.25f)}) {
    Dialog* d = MakeDialog("P", {0, 1, 1}, true, pivot);
    // Creates the renderer and its texture at once, without waiting for a frame.
    d->UpdateRenderingOnce();
    auto* r = d->node()->Find("Canvas")->GetComponent<Dialog::DialogRenderer>();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->render_texture->width(), 800);
    EXPECT_EQ(r->render_texture->height(), 400);
    // The lower left corner in canvas coordinates, which depends on the pivot: (1, 0.25) puts it
    // at (-400, -50).
    const Vector2 lower_left(-400 * pivot.x, -200 * pivot.y);
    struct Case {
      Vector2 corner;
      Vector2 pixels;
    } cases[] = {{{0, 0}, {0, 0}}, {{400, 0}, {800, 0}}, {{0, 200}, {0, 400}}, {{400, 200}, {800, 400}}};
    for (const Case& c : cases) {
      // The point lies 2 cm in front of the canvas, yet must give the pixel straight behind it.
      // For pivot (1, 0.25), corner (400, 200) is canvas point (0, 150) and pixel (800, 400).
      Vector2 s = r->ScreenPoint(At(d, lower_left + c.corner, 0.02f));
      EXPECT_NEAR(s.x, c.pixels.x, 1e-2f);
      EXPECT_NEAR(s.y, c.pixels.y, 1e-2f);
    }
    // The next pivot builds a dialog in the same place, so this one has to be gone first.
    engine::Destroy(d->node());
    Step();
  }
}

TEST_F(DialogTest, HoverSlabReachesFurtherInFrontThanBehind) {
  Dialog* d = MakeDialog("S", {0, 1, 1});
  d->UpdateRenderingOnce();
  Node* cn = d->node()->Find("Canvas");
  auto* box = cn->GetComponent<engine::BoxCollider>();
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(box->isTrigger);
  // The collider is measured in canvas units, so both faces are taken to world space and compared
  // with the dialog plane at z = 1. Smaller z is the player's side.
  const float front = cn->TransformPoint(box->center - Vector3(0, 0, box->size.z / 2)).z;
  const float back = cn->TransformPoint(box->center + Vector3(0, 0, box->size.z / 2)).z;
  // Together the two distances make a slab 0.108 m deep, which is 43.2 canvas units, with its
  // centre 13.5 units in front of the canvas.
  EXPECT_NEAR(1.0f - front, 0.08775f, 1e-5f);
  EXPECT_NEAR(back - 1.0f, 0.02025f, 1e-5f);
}

TEST_F(DialogTest, PointerHoversPressesAndClicksWidgets) {
  Dialog* d = MakeDialog("D", {0, 1, 1});
  Frames(2);
  Hand(1, At(d, {-150, -50}));
  Frames(2);
  // The pointer event exists only while a hand points at the dialog; it is null again at the end
  // of this test.
  ASSERT_NE(d->pevent, nullptr);
  EXPECT_EQ(d->pevent->pointerEnter.get(), d->node()->Find("Canvas/OK"));
  EXPECT_TRUE(d->background_renderer->inForeground());
  Trigger(1, 1);
  Frames(1);
  EXPECT_EQ(d->current_pressed.get(), d->node()->Find("Canvas/OK"));
  // Released off the dialog: no click.
  Hand(1, At(d, {-250, -50}));
  // The canvas ends at x = -200, so the hand is now 50 units, or 0.125 m, past its left edge with
  // the trigger still held.
  Frames(1);
  Trigger(1, 0);
  Frames(1);
  EXPECT_EQ(clicks, 0);
  // Half a metre in front is well outside the hover slab, so the hover ends and the dialog leaves
  // the foreground queue.
  Hand(1, {0, 1, 0.5f});
  Frames(2);
  EXPECT_EQ(d->pevent, nullptr);
  EXPECT_FALSE(d->background_renderer->inForeground());
}

TEST_F(DialogTest, SliderFollowsDragOnlyOverTheDialog) {
  Dialog* d = MakeDialog("D", {0, 1, 1});
  auto* slider = d->node()->Find("Canvas/Slider")->GetComponent<engine::Slider>();
  Frames(2);
  Hand(1, At(d, {100, 50}));
  Frames(2);
  Trigger(1, 1);
  Frames(1);
  // The press alone moves the handle: the hand is at the centre of the slider, hence 0.5.
  EXPECT_NEAR(slider->value, 0.5f, 0.05f);
  // Off the slider but over the dialog: still dragging.
  Hand(1, At(d, {160, 80}));
  // The slider spans x 20 to 180, so x = 160 gives (160 - 20) / 160 = 0.875. At y = 80 the hand is
  // above the slider, which ends at y = 60, but still below the canvas edge at 100.
  Frames(1);
  EXPECT_NEAR(slider->value, 0.875f, 0.05f);
  // Off the dialog the handle stops following.
  Hand(1, At(d, {-250, 50}));
  Frames(1);
  // Had the handle followed to x = -250, the value would have dropped to 0.
  EXPECT_NEAR(slider->value, 0.875f, 0.05f);
  Trigger(1, 0);
  Frames(1);
}

TEST_F(DialogTest, DialogWithGivenTextureTakesNoInputAndDrawsNoQuad) {
  Node* root = Node::Create("T");
  root->SetActive(false);
  Dialog* d = root->AddComponent<Dialog>();
  d->alreadyPositioned = true;
  // The caller supplies the texture, and the checks below expect the renderer to draw into this
  // very object instead of one it makes itself.
  d->renderTexture = engine::NewAsset<engine::RenderTexture>(64, 64, 24);
  Node* cn = Node::Create("Canvas", root);
  uitest::AddRect(cn, {0.5f, 0.5f}, {0.5f, 0.5f}, {0, 0}, {64, 64});
  cn->AddComponent<engine::Canvas>();
  root->SetActive(true);
  d->UpdateRenderingOnce();
  EXPECT_EQ(cn->Find("Dialog Quad"), nullptr);
  auto* r = cn->GetComponent<Dialog::DialogRenderer>();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->render_texture.get(), d->renderTexture);
  auto* t = Controller::FindHoverTracker(d);
  // Either no tracker was registered or it has no trigger handler; both mean that the dialog takes
  // no clicks.
  EXPECT_TRUE(t == nullptr || t->onTriggerDown().empty());
}

TEST_F(DialogTest, LayersOfDialogsAreHiddenFromWorldCameras) {
  Dialog::CreateLayer();
  struct Case {
    // The two dialog layers are bits 29 and 30, together 0x60000000. They are removed from a mask
    // that also contains other layers, so 0x60000001 becomes 0x1. A mask made up of dialog layers
    // alone is kept, so a camera meant for dialogs still sees them.
    uint32_t mask, expected;
  } cases[] = {{0xFFFFFFFFu, 0x9FFFFFFFu}, {0x1u, 0x1u}, {0x40000000u, 0x40000000u}, {0x60000000u, 0x60000000u},
               {0x60000001u, 0x1u}};
  for (const Case& c : cases) {
    Node* n = Node::Create("Cam");
    auto* cam = n->AddComponent<engine::Camera>();
    cam->cullingMask = c.mask;
    // The hook is called directly, so no frame has to be rendered to see its effect on the mask.
    Dialog::Camera_OnPreCull(cam);
    EXPECT_EQ(cam->cullingMask, c.expected) << std::hex << c.mask;
  }
}

TEST_F(DialogTest, WidgetsAreFoundByNameWithTheirKind) {
  Dialog* d = MakeDialog("W", {0, 1, 1});
  d->Set<float>("Canvas/Slider", 0.25f);
  EXPECT_FLOAT_EQ(d->Get<float>("Canvas/Slider"), 0.25f);
  d->Set<std::string>("Canvas/Label", "bye");
  EXPECT_EQ(d->Get<std::string>("Canvas/Label"), "bye");
  // A character outside ASCII must come back unchanged.
  d->Set<std::string>("Canvas/Name", "Café");
  EXPECT_EQ(d->Get<std::string>("Canvas/Name"), "Café");
  d->Set<bool>("Canvas/Check", true);
  EXPECT_TRUE(d->Get<bool>("Canvas/Check"));
  d->SetChoices("Canvas/Choice", {"a", "b", "c"});
  d->Set<int>("Canvas/Choice", 2);
  EXPECT_EQ(d->Get<int>("Canvas/Choice"), 2);
  // A button is a known kind of widget but holds no value, so it is found and has no getter.
  EXPECT_FALSE(d->FindWidget("Canvas/OK").getter().has_value());

  // Each row is a call that must throw, with the expected error code and the widget path that the
  // error has to carry.
  struct Failure {
    const char* what;
    std::function<void()> call;
    DialogError::Code code;
    const char* widget;
  } failures[] = {
      {"missing", [&] { d->FindWidget("Canvas/Nope"); }, DialogError::Code::MissingWidget, "Canvas/Nope"},
      {"no kind", [&] { d->FindWidget("Canvas/Plain"); }, DialogError::Code::NotImplemented, "Canvas/Plain"},
      {"wrong get", [&] { d->Get<int>("Canvas/Slider"); }, DialogError::Code::WrongValueType, "Canvas/Slider"},
      {"wrong set", [&] { d->Set<bool>("Canvas/Label", true); }, DialogError::Code::WrongValueType, "Canvas/Label"},
      {"text handler", [&] { d->Set<std::string>("Canvas/Label", "x", [](std::string) {}); },
       DialogError::Code::NotSupported, "Canvas/Label"},
      {"choices", [&] { d->SetChoices("Canvas/Slider", {"a"}); }, DialogError::Code::NotSupported, "Canvas/Slider"},
  };
  for (const Failure& f : failures) {
    try {
      f.call();
      // Reached only when the call returned without throwing.
      ADD_FAILURE() << f.what << ": no error";
    } catch (const DialogError& e) {
      EXPECT_EQ(e.code, f.code) << f.what;
      EXPECT_EQ(e.widget, f.widget) << f.what;
      // The message itself must name the widget, so that a log line is enough to find it.
      EXPECT_NE(std::string(e.what()).find(f.widget), std::string::npos) << f.what;
    }
  }
  // The failed calls changed nothing.
  EXPECT_EQ(d->Get<std::string>("Canvas/Label"), "bye");
}

TEST_F(DialogTest, KeysGoToTheSelectedFieldOfThisDialogOnly) {
  Dialog* d = MakeDialog("K", {0, 1, 1});
  Dialog* other = MakeDialog("Other", {0, 3, 1});
  Node* field = d->node()->Find("Canvas/Name");
  // MakeDialog adds only the InputField, so this component must have been put there by the
  // dialog's own set up.
  ASSERT_NE(field->GetComponent<VelourUI::KeyboardVRInput>(), nullptr);
  engine::EventSystem::current()->SetSelected(field);
  d->KeyboardTyping(VelourUI::KeyboardClicker::EKeyState::Preview, "é");
  // Confirming replaces the preview of the same key, so the field ends up with one "é" and not
  // two.
  d->KeyboardTyping(VelourUI::KeyboardClicker::EKeyState::Confirm, "é");
  EXPECT_EQ(d->Get<std::string>("Canvas/Name"), "é");
  // Selected elsewhere: the other dialog selects its first widget (a button) and types nothing.
  other->KeyboardTyping(VelourUI::KeyboardClicker::EKeyState::Preview, "x");
  EXPECT_EQ(other->Get<std::string>("Canvas/Name"), "");
  // The key was spent on moving the selection into this dialog, which is why its text field is
  // still empty.
  EXPECT_EQ(engine::EventSystem::current()->currentSelected(), other->node()->Find("Canvas/OK"));
  EXPECT_EQ(d->Get<std::string>("Canvas/Name"), "é");
}

TEST_F(DialogTest, AutomaticKeyboardOpensBelowTheDialogAndGoesWithIt) {
  Dialog* d = MakeDialog("K", {0, 1, 1});
  Step();
  KeyboardClicker* kb = d->auto_keyboard.get();
  ASSERT_NE(kb, nullptr);
  EXPECT_TRUE(kb->enableEscKey);
  EXPECT_FALSE(kb->enableTabKey);
  EXPECT_NE(kb->node()->Find("S1"), nullptr);
  // A destroyed node can still be found until its destruction takes effect, so both states are
  // accepted.
  EXPECT_TRUE(kb->node()->Find("S15") == nullptr || kb->node()->Find("S15")->IsDestroyPending());
  // 0.09 m below the dialog's lower edge (0.25 m below its centre), 0.08 m towards the player.
  EXPECT_NEAR(kb->node()->position().y, 1 - 0.25f - 0.09f, 1e-4f);
  // For this dialog at (0, 1, 1) the keyboard therefore sits at y 0.66 and z 0.92.
  EXPECT_NEAR(kb->node()->position().z, 1 - 0.08f, 1e-4f);
  // An upright keyboard would have an up vector with y = 1; below 0.8 it leans by more than about
  // 37 degrees.
  EXPECT_LT(kb->node()->up().y, 0.8f);
  EXPECT_LT(kb->node()->Find("S57")->position().y, kb->node()->position().y);
  // The reference turns false when the keyboard is destroyed, which a plain pointer could not
  // show. Only the dialog is destroyed below, and its keyboard has to go with it.
  engine::Ref<KeyboardClicker> ref(kb);
  engine::Destroy(d->node());
  Step();
  EXPECT_FALSE(ref);
  // A dialog without input fields gets none.
  Node* root = Node::Create("Plain");
  root->SetActive(false);
  Dialog* plain = root->AddComponent<Dialog>();
  plain->alreadyPositioned = true;
  root->SetActive(true);
  Step();
  EXPECT_EQ(plain->auto_keyboard.get(), nullptr);
}

TEST_F(DialogTest, HandOverItsKeyboardKeepsTheDialogInTheForegroundQueue) {
  Dialog* d = MakeDialog("K", {0, 1, 1});
  Dialog* other = MakeDialog("Other", {0, 3, 1});
  Frames(2);
  KeyboardClicker* kb = d->auto_keyboard.get();
  ASSERT_NE(kb, nullptr);
  // From the dialog straight onto a key of its keyboard, 15 mm in front of it.
  Hand(1, At(d, {0, 0}));
  Frames(2);
  ASSERT_TRUE(d->background_renderer->inForeground());
  Node* key = kb->node()->Find("S20");
  Hand(1, key->position() - kb->node()->forward() * 0.015f);
  Frames(2);
  // Confirms that the hand really is on the keyboard, since the checks that follow mean nothing
  // otherwise.
  ASSERT_EQ(kb->locals.size(), 1u);
  // The dialog has lost its own pointer, so it is the hand on its keyboard that keeps it in the
  // foreground. The other dialog, with no hand near it, must not be raised.
  EXPECT_EQ(d->pevent, nullptr);
  EXPECT_TRUE(d->background_renderer->inForeground());
  EXPECT_FALSE(other->background_renderer->inForeground());
  Hand(1, {0, 1, 0.3f});
  Frames(2);
  // Once the hand leaves the keyboard too, nothing holds the dialog in the foreground any longer.
  EXPECT_TRUE(kb->locals.empty());
  EXPECT_FALSE(d->background_renderer->inForeground());
}

TEST_F(DialogTest, TypedKeyShowsInItsOwnFrameWhileTheQueueIsInDebt) {
  Dialog* d = MakeDialog("K", {0, 1, 1});
  Frames(2);
  Node* field = d->node()->Find("Canvas/Name");
  engine::EventSystem::current()->SetSelected(field);
  // Deep in debt: the queue renders nothing for a long while.
  VelourUI::BackgroundRenderer::time_budget = -1;
  // A frame passes before the idle value is read, so a render from before the budget change is not
  // mistaken for a new one.
  Frames(1);
  const int64_t idle = d->renderedFrame();
  Frames(1);
  EXPECT_EQ(d->renderedFrame(), idle);
  d->KeyboardTyping(KeyboardClicker::EKeyState::Preview, "x");
  Frames(1);
  // The typed key gets its render in the current frame although the queue has no time left.
  EXPECT_EQ(d->renderedFrame(), engine::Time::frameCount);
  Frames(1);
  EXPECT_EQ(d->renderedFrame(), engine::Time::frameCount - 1);  // no key, no render
}

TEST_F(DialogTest, NewChangeHandlerDoesNotSeeTheValueSetWithIt) {
  Dialog* d = MakeDialog("W", {0, 1, 1});
  auto* slider = d->node()->Find("Canvas/Slider")->GetComponent<engine::Slider>();
  int old_calls = 0;
  std::vector<float> seen;
  slider->onValueChanged.AddListener([&](float) { ++old_calls; });
  d->Set<float>("Canvas/Slider", 0.5f, [&](float v) { seen.push_back(v); });
  // Setting the value calls neither handler: the old listener has been replaced, and the new one
  // is told only of later changes.
  EXPECT_EQ(old_calls, 0);
  EXPECT_TRUE(seen.empty());
  slider->SetValue(0.75f);
  // One entry shows that the new handler ran exactly once, for the change made after it was
  // installed.
  EXPECT_EQ(seen, std::vector<float>{0.75f});
  EXPECT_EQ(old_calls, 0);
  int clicked = 0;
  d->SetClick("Canvas/OK", [&] { ++clicked; });
  d->node()->Find("Canvas/OK")->GetComponent<engine::Button>()->Press();
  EXPECT_EQ(clicked, 1);
  // SetClick also replaces what was there: the listener from MakeDialog no longer counts.
  EXPECT_EQ(clicks, 0);
}

TEST_F(DialogTest, SameRequesterTogglesPopupAndAnotherReplacesIt) {
  // The model is hidden and far below the scene; the popups made from it are separate dialogs.
  Dialog* model = MakeDialog("Model", {0, -5, 0}, false);
  Node* a = Node::Create("A");
  Node* b = Node::Create("B");
  Dialog* p1 = model->MakePopup(ctrls_[1], a);
  ASSERT_NE(p1, nullptr);
  EXPECT_NE(p1, model);
  EXPECT_EQ(Dialog::popupShown.get(), p1);
  EXPECT_TRUE(p1->node()->activeInHierarchy());
  Step();
  // Asking again with the same requester while its popup is open closes that popup and returns
  // null.
  Dialog* again = model->MakePopup(ctrls_[1], a);
  EXPECT_EQ(again, nullptr);
  Step();
  EXPECT_EQ(Dialog::popupShown.get(), nullptr);
  Dialog* p2 = model->MakePopup(ctrls_[1], a);
  ASSERT_NE(p2, nullptr);
  // Tracks the popup that is about to be replaced; p2 itself must not be used after the
  // replacement.
  engine::Ref<Dialog> replaced(p2);
  Step();
  // A different requester gets its popup at once, and the previous one is gone after the next
  // frame.
  Dialog* p3 = model->MakePopup(ctrls_[1], b);
  ASSERT_NE(p3, nullptr);
  Step();
  EXPECT_FALSE(replaced);
  EXPECT_EQ(Dialog::popupShown.get(), p3);
}

TEST_F(DialogTest, PopupOpensAtTheHandFacingAwayFromTheHead) {
  Dialog* model = MakeDialog("Model", {0, -5, 0}, false);
  Hand(1, {0.3f, 1.2f, 0.4f});
  Step();
  Dialog* p = model->MakePopup(ctrls_[1], nullptr);
  ASSERT_NE(p, nullptr);
  const Vector3 fwd = p->node()->forward();
  // The popup stays upright whatever the height of the hand, since its forward vector has no
  // vertical part.
  EXPECT_NEAR(fwd.y, 0, 1e-5f);
  EXPECT_GT(fwd.z, 0);
  const Vector3 off = p->node()->position() - ctrls_[1]->position();
  // Only the distance from the hand, 15 cm, is checked here, not its direction.
  EXPECT_NEAR(engine::Magnitude(off), 0.15f, 1e-4f);
}

TEST_F(DialogTest, ClickOutsideClosesPopupButMovingOntoItKeepsIt) {
  Dialog* model = MakeDialog("Model", {0, -5, 0}, false);
  Hand(1, {0, 1, 0.6f});
  Step();
  // The trigger held while the popup opens must be released first.
  Trigger(0, 1);
  Step();
  // If the controller did not yet see the press, the popup would open with the trigger free and
  // the case would not be tested.
  ASSERT_TRUE(ctrls_[0]->triggerPressed());
  Dialog* p = model->MakePopup(ctrls_[1], nullptr);
  engine::Ref<Dialog> popup(p);
  // The trigger of the other hand is held all this time, and that older press must not count as a
  // click outside.
  Frames(3);
  EXPECT_TRUE(popup);
  Trigger(0, 0);
  Frames(2);
  // Pressed outside, moved onto the popup, released there: kept.
  Trigger(0, 1);
  Frames(2);
  // Canvas point (0, 90) is just inside the upper edge at 100 and clear of the widgets, so the
  // release lands on the popup without working any of them.
  Hand(0, At(p, {0, 90}));
  Frames(3);
  Trigger(0, 0);
  Frames(2);
  EXPECT_TRUE(popup);
  // Pressed and released outside: closed.
  Park(0);
  // Takes the hand off the popup, so that the next press and release both happen outside.
  Frames(2);
  Trigger(0, 1);
  Frames(2);
  Trigger(0, 0);
  Frames(2);
  // The popup is really destroyed, not just hidden, and popupShown no longer refers to it.
  EXPECT_FALSE(popup);
  EXPECT_EQ(Dialog::popupShown.get(), nullptr);
}

}  // namespace
}  // namespace fabtest
