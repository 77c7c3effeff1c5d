// Hints, pointers and the scroll-wheel cue of the controllers, on the scripted runtime with a manager
// whose controller model the test chooses.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "engine/content.h"
#include "engine/render/mesh_renderer.h"
#include "engine/time.h"
#include "engine/ui/text.h"
#include "vr_fixture.h"

namespace fabtest {
namespace {

using VelourUI::Controller;
using Model = Controller::Model;

class ModelManager : public VelourUI::Velour_OculusVRManager {
 public:
  using Velour_OculusVRManager::Velour_OculusVRManager;
  // Ignores which controller asks, so both hands report the same model. Tests change the field in
  // mid-run and rely on the new value being picked up in later frames.
  Model GetControllerModel(Controller*) override { return model; }
  Model model = Model::OculusTouch;
};

class HintsTest : public VrTest {
 protected:
  // The manager, its model and the hand poses are all in place before the controllers start.
  // manager_ is a plain pointer that owns nothing; it stays usable through the shared pointer
  // handed to Velour, so it must not be used after that manager has been replaced.
  void Start(Model model = Model::OculusTouch) {
    auto m = std::make_shared<ModelManager>(VelourUI::Velour::CAMERA_RIG_TEMPLATE);
    m->model = model;
    manager_ = m.get();
    VelourUI::Velour::SetVelourVRManager(m);
    for (int h = 0; h < 2; ++h) rt_->SetHandPose(h, engine::XrPose{Park(h), engine::QUATERNION_IDENTITY});
    StartControllers();
  }
  // Hand 0 is the left one. The hands rest 0.6 m apart.
  static engine::Vector3 Park(int h) { return {h == 0 ? -0.3f : 0.3f, 1, 0.3f}; }
  Controller* C(int h) { return ctrls_[h]; }
  // Frames until the trigger hint of hand h has an object, or -1 within `limit` frames.
  int FramesUntilTriggerHint(int h, int limit) {
    // Steps before it looks, so the result is the number of frames run, and a hint that is already
    // showing gives 1 rather than 0.
    for (int i = 1; i <= limit; ++i) {
      Step();
      if (C(h)->triggerHint.gobj) return i;
    }
    return -1;
  }
  // Counts log lines that contain the text; a line counts once however often the text occurs in
  // it.
  int Logged(const std::string& needle) const {
    return static_cast<int>(std::count_if(logged().begin(), logged().end(), [&](const std::string& l) {
      return l.find(needle) != std::string::npos;
    }));
  }
  // At 60 frames a second, 45 frames are 0.75 seconds.
  static constexpr int DELAY_FRAMES = 45;  // HINT_DELAY at the fixture's 60 frames a second
  ModelManager* manager_ = nullptr;
};

TEST_F(HintsTest, HintAppearsAfterTheDelayWithItsTextBesideTheController) {
  Start();
  C(1)->SetControllerHints("Grab", "", "", "", "");
  const int frames = FramesUntilTriggerHint(1, 120);
  // One frame of slack on either side, since the delay is measured in time and the test in whole
  // frames.
  EXPECT_GE(frames, DELAY_FRAMES - 1);
  EXPECT_LE(frames, DELAY_FRAMES + 1);
  engine::Node* g = C(1)->triggerHint.gobj.get();
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->parent(), C(1)->node());
  // The name is the last part of the template path: the right-hand base "HintRight" followed by
  // "Trigger".
  EXPECT_EQ(g->name, "HintRightTrigger");
  ASSERT_NE(C(1)->triggerHint.tobj.get(), nullptr);
  EXPECT_EQ(C(1)->triggerHint.tobj->text, "Grab");
  // Buttons without text get no hint object; the other hand none at all.
  EXPECT_FALSE(C(1)->gripHint.gobj);
  EXPECT_FALSE(C(0)->triggerHint.gobj);
}

TEST_F(HintsTest, SameTextAgainKeepsTheDelayNewTextRestartsItAndClearingRemoves) {
  Start();
  C(1)->SetControllerHints("Grab", "", "", "", "");
  // hintsShowAt is a point in unscaled time, not a remaining duration, so an unchanged value means
  // the delay was not restarted.
  const double first = C(1)->hintsShowAt;
  Step(20);
  C(1)->SetControllerHints("Grab", "", "", "", "");
  EXPECT_EQ(C(1)->hintsShowAt, first);
  // Twenty frames of the delay have already passed, so the hint is due after about 25 more, well
  // inside this limit.
  EXPECT_GT(FramesUntilTriggerHint(1, DELAY_FRAMES), 0);

  engine::Node* shown = C(1)->triggerHint.gobj.get();
  C(1)->SetControllerHints("Throw", "", "", "", "");
  // The restarted delay ends 0.75 s from now; comparing with 0.7 leaves room for rounding.
  EXPECT_GT(C(1)->hintsShowAt, engine::Time::unscaledTime + 0.7);
  Step();
  // The shown object keeps serving and takes the new text at once.
  EXPECT_EQ(C(1)->triggerHint.gobj.get(), shown);
  EXPECT_EQ(C(1)->triggerHint.tobj->text, "Throw");

  C(1)->SetControllerHints("", "", "", "", "");
  // Checked without a Step in between: clearing the text empties the reference and marks the
  // object for destruction inside the call.
  EXPECT_FALSE(C(1)->triggerHint.gobj);
  EXPECT_TRUE(shown->IsDestroyPending());
}

TEST_F(HintsTest, FastHandHidesHintsUntilItHasCalmedForTheDelay) {
  Start();
  C(1)->SetControllerHints("Grab", "", "", "", "");
  ASSERT_GT(FramesUntilTriggerHint(1, 60), 0);
  // 2 cm a frame at 60 frames a second is 1.2 m/s.
  engine::Vector3 p = Park(1);
  for (int i = 0; i < 30; ++i) {
    p.x += 0.02f;
    rt_->SetHandPose(1, engine::XrPose{p, engine::QUATERNION_IDENTITY});
    Step();
    // The first six frames are not checked, because the velocity estimate needs some time to rise
    // above the limit.
    if (i > 5) {
      ASSERT_FALSE(C(1)->triggerHint.gobj) << "frame " << i;
    }
  }
  // The hand now rests at its last position, so the count starts with the stop. The upper bound
  // allows eight frames for the estimate to fall.
  const int frames = FramesUntilTriggerHint(1, 120);
  // The velocity estimate settles within a few frames; the delay then runs in full.
  EXPECT_GE(frames, DELAY_FRAMES);
  EXPECT_LE(frames, DELAY_FRAMES + 8);
}

TEST_F(HintsTest, LostHandHidesHintsAndTheyReturnAfterTheDelay) {
  Start();
  C(0)->SetControllerHints("", "Drag", "", "", "");
  Step(DELAY_FRAMES + 2);
  ASSERT_TRUE(C(0)->gripHint.gobj);
  rt_->SetHandTracked(0, false);
  Step(2);
  EXPECT_FALSE(C(0)->gripHint.gobj);
  rt_->SetHandTracked(0, true);
  // Together the two waits bracket the delay: hidden after 40 frames of regained tracking, shown
  // after 50. A hint that came back with the tracking would fail the first check.
  Step(DELAY_FRAMES - 5);
  EXPECT_FALSE(C(0)->gripHint.gobj);
  Step(10);
  EXPECT_TRUE(C(0)->gripHint.gobj);
}

TEST_F(HintsTest, ResourceBaseByModelAndHand) {
  struct Case {
    Model model;
    const char* left;
    // The Vive row has the same base for both hands, while Touch and Knuckles have one base per
    // hand.
    const char* right;
  };
  const Case cases[] = {
      {Model::OculusTouch, "VelourUI/ControllerOculusTouch/HintLeft", "VelourUI/ControllerOculusTouch/HintRight"},
      {Model::Knuckles, "VelourUI/ControllerKnuckles/HintLeft", "VelourUI/ControllerKnuckles/HintRight"},
      {Model::HTCVive, "VelourUI/ControllerHTCVive/Hint", "VelourUI/ControllerHTCVive/Hint"},
      {Model::VRInk, "", ""},
      {Model::Other, "", ""},
  };
  Start();
  for (const Case& c : cases) {
    manager_->model = c.model;
    // The base is checked after a frame has run with the new model, on controllers that started
    // with another one.
    Step();
    EXPECT_EQ(C(0)->GetHintResourceBase(), c.left) << Controller::ModelName(c.model);
    EXPECT_EQ(C(1)->GetHintResourceBase(), c.right) << Controller::ModelName(c.model);
  }
}

TEST_F(HintsTest, EveryTouchHintTemplateHasATextElement) {
  for (const char* side : {"Left", "Right"})
    for (const char* button : {"Trigger", "Grip", "TouchpadTouched", "TouchpadPressed", "Menu"}) {
      // Two sides and five buttons give ten paths, for example
      // "VelourUI/ControllerOculusTouch/HintLeftGrip".
      const std::string path = std::string("VelourUI/ControllerOculusTouch/Hint") + side + button;
      auto* tpl = engine::Content::Load<engine::Template>(path);
      // Stops the test at a missing template, because the next line goes through the pointer.
      ASSERT_NE(tpl, nullptr) << path;
      EXPECT_NE(tpl->root()->GetComponentInChildren<engine::Text>(true), nullptr) << path;
    }
}

TEST_F(HintsTest, MissingTemplateIsLoggedOncePerPathAndRetriedSilently) {
  Start(Model::Knuckles);
  C(1)->SetControllerHints("Grab", "Drag", "", "", "");
  // Runs 60 frames past the delay, so the lookup has many chances to repeat its message.
  Step(DELAY_FRAMES + 60);
  EXPECT_FALSE(C(1)->triggerHint.gobj);
  EXPECT_EQ(Logged("missing resource: VelourUI/ControllerKnuckles/HintRightTrigger"), 1);
  EXPECT_EQ(Logged("missing resource: VelourUI/ControllerKnuckles/HintRightGrip"), 1);
  // The total matches the two paths above, so the buttons with empty text caused no lookup that
  // was logged.
  EXPECT_EQ(Logged("missing resource"), 2);
  // A model without hint templates re-arms the delay instead of looking anything up.
  manager_->model = Model::Other;
  Step(DELAY_FRAMES + 5);
  EXPECT_EQ(Logged("missing resource"), 2);
}

TEST_F(HintsTest, CustomHintComesFromTheFactoryAndChangeCustomHintDropsIt) {
  Start();
  int made = 0;
  // The factory holds a reference to the local counter, so it must not be called after this test
  // body ends.
  C(0)->SetControllerHints("", "", "", "", "", [&made](Controller* c) {
    ++made;
    return engine::Node::Create("Custom", c->node());
  });
  EXPECT_EQ(C(0)->customHint.text, "!");
  Step(DELAY_FRAMES + 2);
  ASSERT_TRUE(C(0)->customHint.gobj);
  EXPECT_EQ(C(0)->customHint.gobj->name, "Custom");
  Step(10);
  // The factory is called once when the hint appears, not in each frame while it shows.
  EXPECT_EQ(made, 1);

  engine::Node* custom = C(0)->customHint.gobj.get();
  C(0)->ChangeCustomHint();
  EXPECT_TRUE(custom->IsDestroyPending());
  // Waits for a full delay again; a factory that was still registered would have made a second
  // object by then.
  Step(DELAY_FRAMES + 2);
  EXPECT_FALSE(C(0)->customHint.gobj);
  EXPECT_EQ(made, 1);
}

TEST_F(HintsTest, PointerByName) {
  Start();
  Controller* c = C(1);
  // Removing when there is none does nothing.
  EXPECT_EQ(c->SetPointer(""), nullptr);
  engine::Node* ball = c->SetPointer("Red Ball");
  ASSERT_NE(ball, nullptr);
  EXPECT_EQ(ball->parent(), c->hotspot());
  EXPECT_EQ(ball->localPosition(), engine::ZERO3);
  // Asking for the current name again returns the existing node, so calling this repeatedly does
  // not rebuild the pointer.
  EXPECT_EQ(c->SetPointer("Red Ball"), ball);
  EXPECT_FALSE(ball->IsDestroyPending());

  engine::Node* cursor = c->SetPointer("Cursor");
  ASSERT_NE(cursor, nullptr);
  EXPECT_TRUE(ball->IsDestroyPending());
  // An unknown name removes the pointer quietly and is remembered.
  EXPECT_EQ(c->SetPointer("No Such Pointer"), nullptr);
  EXPECT_TRUE(cursor->IsDestroyPending());
  EXPECT_EQ(c->SetPointer("No Such Pointer"), nullptr);
  // Unlike a missing hint template, an unknown pointer name leaves no message in the log.
  EXPECT_EQ(Logged("No Such Pointer"), 0);
  EXPECT_EQ(c->SetPointer(""), nullptr);
}

TEST_F(HintsTest, PointerByTemplate) {
  Start();
  auto* tpl = engine::Content::Load<engine::Template>("Pointers/Red Ball");
  engine::Node* a = C(0)->SetPointer(tpl);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(C(0)->SetPointer(tpl), a);
  // The cast selects the template overload explicitly; a null template removes the current
  // pointer.
  EXPECT_EQ(C(0)->SetPointer(static_cast<engine::Template*>(nullptr)), nullptr);
  EXPECT_TRUE(a->IsDestroyPending());
}

TEST_F(HintsTest, ScrollWheelChildrenFollowVisibilityPerModel) {
  struct Case {
    Model model;
    std::vector<const char*> shown_while_visible;
    std::vector<const char*> hidden_while_visible;
  };
  const Case cases[] = {
      {Model::Knuckles, {"trackpad_scroll_wheel"}, {}},
      {Model::HTCVive, {"scroll_wheel", "trackpad_scroll_cut"}, {"trackpad"}},
      {Model::OculusTouch, {}, {}},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(Controller::ModelName(cs.model));
    // The rebuilt fixture has no ModelManager yet, so Start has to run again for each row, this
    // time with the row's model.
    TearDown();
    SetUp();
    Start(cs.model);
    Controller* c = C(0);
    // The wheel parts are looked up by name under the controller's child called "Model", so the
    // test supplies that node and the parts itself.
    engine::Node* model = engine::Node::Create("Model", c->node());
    std::vector<engine::Node*> on, off;
    for (const char* n : cs.shown_while_visible) on.push_back(engine::Node::Create(n, model));
    for (const char* n : cs.hidden_while_visible) off.push_back(engine::Node::Create(n, model));
    // A child of the same name elsewhere is not the model's.
    engine::Node* stray = engine::Node::Create("trackpad_scroll_wheel", c->node());
    // Shows first and hides afterwards, so both directions are covered. Parts in the second list
    // do the opposite of the wheel: the Vive's "trackpad" is off while its "scroll_wheel" is on.
    // The Touch row has no parts and checks the stray node alone.
    for (bool visible : {true, false}) {
      c->SetScrollWheel(visible);
      for (auto* n : on) EXPECT_EQ(n->activeSelf(), visible) << n->name;
      for (auto* n : off) EXPECT_EQ(n->activeSelf(), !visible) << n->name;
      EXPECT_TRUE(stray->activeSelf());
    }
  }
}

TEST_F(HintsTest, TouchStickLightsWhileEitherBitIsSet) {
  Start();
  Controller* c = C(1);
  // Reads the manager's colour table afresh at each call. The channels are widened to int so that
  // whole colours can be compared at once.
  auto stick = [&] {
    const auto& col = manager_->GetComponentColors(c).cols[static_cast<int>(Controller::EColorizableComponent::Joystick)];
    return std::array<int, 3>{col.r, col.g, col.b};
  };
  const auto lit = engine::Color32::FromColor(Controller::joystick_scrollwheel_color);
  const std::array<int, 3> red{lit.r, lit.g, lit.b}, black{0, 0, 0};

  c->SetScrollWheel(true);
  EXPECT_EQ(stick(), red);
  // The model's stick part shows the table entry.
  engine::MaterialPropertyBlock block;
  c->node()->Find("ControllerModel/Joystick")->GetComponent<engine::MeshRenderer>()->GetPropertyBlock(block);
  EXPECT_NEAR(block.GetColor("_Color").x, Controller::joystick_scrollwheel_color.x, 1e-6f);
  // SetScrollWheel(false) takes back its own bit and leaves this one, so the stick must stay lit.
  c->scrollWheelVisible |= Controller::SWV_SCROLLING;
  c->SetScrollWheel(false);
  EXPECT_EQ(stick(), red);
  // Setting the bits directly does not redraw; the per-frame step does.
  c->scrollWheelVisible = 0;
  EXPECT_EQ(stick(), red);
  // With both bits gone, this call redraws the stick, which returns to black.
  c->UpdateScrollWheel();
  EXPECT_EQ(stick(), black);

  // A colour of the component's own choice stays while the wheel shows.
  c->SetComponentColor(Controller::EColorizableComponent::Joystick, engine::Color(0, 1, 0, 1));
  // The wheel colour replaces a black stick only. With green set this is false, so the
  // SetScrollWheel call below leaves the table entry at (0, 255, 0).
  EXPECT_FALSE(c->joystickColorIsBlack());
  c->SetScrollWheel(true);
  EXPECT_EQ(stick(), (std::array<int, 3>{0, 255, 0}));
}

}  // namespace
}  // namespace fabtest
