// Event routing: handlers on a node or up its hierarchy, hover enter/exit lists, and a pointer that
// clicks buttons, drags sliders and scrollbars, with the colour transitions that follow.
#include <gtest/gtest.h>

#include <stdexcept>

#include "engine/ui/button.h"
#include "engine/ui/scrollbar.h"
#include "engine/ui/slider.h"
#include "engine_fixture.h"
#include "ui_test_util.h"

namespace {

using namespace engine;
using uitest::ImageAt;
using uitest::TestCanvas;

// Records every pointer event it gets as "<node>:<event>".
class Recorder : public Component,
                 public IPointerEnterHandler,
                 public IPointerExitHandler,
                 public IPointerDownHandler,
                 public IPointerClickHandler,
                 public IScrollHandler,
                 public IDropHandler {
 public:
  static inline std::vector<std::string>* log = nullptr;
  bool throwOnClick = false;
  void Note(const char* what) {
    if (log) log->push_back(node()->name + ":" + what);
  }
  void OnPointerEnter(PointerEventData&) override { Note("enter"); }
  void OnPointerExit(PointerEventData&) override { Note("exit"); }
  void OnPointerDown(PointerEventData&) override { Note("down"); }
  void OnPointerClick(PointerEventData&) override {
    Note("click");
    if (throwOnClick) throw std::runtime_error("handler failed");
  }
  void OnScroll(PointerEventData&) override { Note("scroll"); }
  void OnDrop(PointerEventData&) override { Note("drop"); }
};

class EventsTest : public fabtest::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    Recorder::log = &log_;
  }
  void TearDown() override {
    Recorder::log = nullptr;
    EngineTest::TearDown();
  }
  std::vector<std::string> log_;
};

TEST_F(EventsTest, ExecuteHierarchyFindsTheFirstHandlerUpwards) {
  Node* root = Node::Create("Root");
  Node* mid = Node::Create("Mid", root);
  Node* leaf = Node::Create("Leaf", mid);
  root->AddComponent<Recorder>();
  PointerEventData e;
  EXPECT_EQ(ExecuteEvents::ExecuteHierarchy(leaf, e, UIEventType::PointerClick), root);
  EXPECT_FALSE(ExecuteEvents::Execute(leaf, e, UIEventType::PointerClick));
  auto* midRec = mid->AddComponent<Recorder>();
  EXPECT_EQ(ExecuteEvents::ExecuteHierarchy(leaf, e, UIEventType::PointerClick), mid);
  // A disabled handler does not take events.
  midRec->SetEnabled(false);
  EXPECT_EQ(ExecuteEvents::GetEventHandler(leaf, UIEventType::PointerClick), root);
  // Nobody handles drags here.
  EXPECT_EQ(ExecuteEvents::ExecuteHierarchy(leaf, e, UIEventType::Drag), nullptr);
  EXPECT_EQ(log_, (std::vector<std::string>{"Root:click", "Mid:click"}));
}

TEST_F(EventsTest, ThrowingHandlerIsLoggedAndCountsAsHandled) {
  Node* n = Node::Create("N");
  n->AddComponent<Recorder>()->throwOnClick = true;
  PointerEventData e;
  EXPECT_TRUE(ExecuteEvents::Execute(n, e, UIEventType::PointerClick));
  EXPECT_TRUE(LoggedContaining("handler failed"));
}

TEST_F(EventsTest, HoverEntersAncestorsOutermostFirstAndExitsOnlyWhatIsLeft) {
  Node* panel = Node::Create("Panel");
  Node* a = Node::Create("A", panel);
  Node* a1 = Node::Create("A1", a);
  Node* b = Node::Create("B", panel);
  for (Node* n : {panel, a, a1, b}) n->AddComponent<Recorder>();
  PointerEventData e;
  UpdateHoveringTarget(e, a1, nullptr);
  EXPECT_EQ(log_, (std::vector<std::string>{"Panel:enter", "A:enter", "A1:enter"}));
  ASSERT_EQ(e.hovered.size(), 3u);
  log_.clear();
  UpdateHoveringTarget(e, b, nullptr);
  EXPECT_EQ(log_, (std::vector<std::string>{"A1:exit", "A:exit", "B:enter"}));
  EXPECT_EQ(e.pointerEnter.get(), b);
  log_.clear();
  UpdateHoveringTarget(e, b, nullptr);  // same target: nothing
  EXPECT_TRUE(log_.empty());
  UpdateHoveringTarget(e, nullptr, nullptr);
  EXPECT_EQ(log_, (std::vector<std::string>{"B:exit", "Panel:exit"}));
  EXPECT_TRUE(e.hovered.empty());
}

class PointerTest : public EventsTest {
 protected:
  void SetUp() override {
    EventsTest::SetUp();
    es_ = uitest::MakeEventSystem();
    c_ = TestCanvas::Make(400, 200, {0, 1, 2}, Euler(-15, 25, 0), 0.003f);
    driver_ = std::make_unique<PointerDriver>(es_);
  }
  EventSystem* es_ = nullptr;
  TestCanvas c_;
  std::unique_ptr<PointerDriver> driver_;
};

TEST_F(PointerTest, ClickReachesTheButtonThroughItsLabel) {
  Image* bg = ImageAt(c_.node, "Button", {-100, 0}, {120, 40});
  auto* button = bg->node()->AddComponent<Button>();
  button->targetGraphic = bg;
  Image* label = ImageAt(bg->node(), "Label", {0, 0}, {100, 20});  // a child covers the button
  int clicks = 0;
  button->onClick.AddListener([&] { ++clicks; });
  Vector2 at = c_.ScreenOf(label->node());

  driver_->Move(at);
  EXPECT_EQ(button->currentSelectionState(), SelectionState::Highlighted);
  EXPECT_EQ(bg->tint, button->colors.highlightedColor);
  driver_->Press(at);
  EXPECT_EQ(button->currentSelectionState(), SelectionState::Pressed);
  EXPECT_EQ(bg->tint, button->colors.pressedColor);
  EXPECT_EQ(driver_->data().pointerPress.get(), bg->node());
  EXPECT_EQ(driver_->data().rawPointerPress.get(), label->node());
  EXPECT_EQ(driver_->data().pointerPressRaycast.node.get(), label->node());
  driver_->Up(at);
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(es_->currentSelected(), bg->node());

  // Leaving returns to the selected colour; pressing elsewhere deselects it and returns to normal.
  driver_->Move(c_.Screen({150, 80}));
  EXPECT_EQ(button->currentSelectionState(), SelectionState::Selected);
  driver_->Press(c_.Screen({150, 80}));
  driver_->Up(c_.Screen({150, 80}));
  EXPECT_EQ(bg->tint, button->colors.normalColor);
  EXPECT_EQ(clicks, 1);

  // Pressing on the button and releasing away from it is no click; neither is a disabled button.
  driver_->Press(at);
  driver_->Up(c_.Screen({150, 80}));
  button->SetInteractable(false);
  driver_->Press(at);
  driver_->Up(at);
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(bg->tint, button->colors.disabledColor);
}

TEST_F(PointerTest, SliderFollowsThePointerDrag) {
  // Track 200 wide at the canvas centre, fill and handle inside a handle area that spans it.
  Image* track = ImageAt(c_.node, "Slider", {0, 0}, {200, 20});
  auto* slider = track->node()->AddComponent<Slider>();
  Node* area = Node::Create("Handle Area", track->node());
  uitest::AddRect(area, {0, 0}, {1, 1}, {0, 0}, {0, 0});
  Image* handle = ImageAt(area, "Handle", {0, 0}, {10, 30});
  Node* fill = Node::Create("Fill", track->node());
  uitest::AddRect(fill, {0, 0}, {1, 1}, {0, 0}, {0, 0});
  fill->AddComponent<Image>();
  slider->handleRect = RectOf(handle->node());
  slider->fillRect = RectOf(fill);
  slider->targetGraphic = handle;
  slider->minValue = 0;
  slider->maxValue = 10;
  slider->SetValue(5);
  std::vector<float> changes;
  slider->onValueChanged.AddListener([&](float v) { changes.push_back(v); });

  // Grab the handle off its centre: the grip point stays under the pointer, the value does not jump.
  driver_->Press(c_.Screen({3, 5}));
  EXPECT_FLOAT_EQ(slider->value, 5);
  driver_->Move(c_.Screen({53, 5}));  // +50 units of 200 = +2.5
  EXPECT_NEAR(slider->value, 7.5f, 1e-3f);
  driver_->Move(c_.Screen({500, 40}));  // far past the end (still on the canvas plane): clamped
  EXPECT_FLOAT_EQ(slider->value, 10);
  driver_->Up(c_.Screen({500, 40}));
  EXPECT_NEAR(slider->normalizedValue(), 1, 1e-6f);
  EXPECT_EQ(RectOf(fill)->anchorMax.x, 1);
  EXPECT_EQ(RectOf(handle->node())->anchorMin.x, 1);

  // Pressing on the track away from the handle jumps there.
  driver_->Press(c_.Screen({-50, 0}));  // a quarter of the way
  driver_->Up(c_.Screen({-50, 0}));
  EXPECT_NEAR(slider->value, 2.5f, 1e-3f);
  ASSERT_GE(changes.size(), 3u);
  EXPECT_NEAR(changes.back(), 2.5f, 1e-3f);

  // Whole numbers snap; SetValueWithoutNotify calls nobody.
  slider->wholeNumbers = true;
  size_t before = changes.size();
  slider->SetValueWithoutNotify(3.4f);
  EXPECT_EQ(slider->value, 3);
  EXPECT_EQ(changes.size(), before);
}

TEST_F(PointerTest, ScrollbarHandleDragsAlongTheTrack) {
  Image* track = ImageAt(c_.node, "Scrollbar", {0, 0}, {20, 100});
  auto* bar = track->node()->AddComponent<Scrollbar>();
  Node* area = Node::Create("Sliding Area", track->node());
  uitest::AddRect(area, {0, 0}, {1, 1}, {0, 0}, {0, 0});
  Image* handle = ImageAt(area, "Handle", {0, 0}, {0, 0});
  bar->handleRect = RectOf(handle->node());
  bar->direction = SliderDirection::BottomToTop;
  bar->SetSize(0.5f);
  bar->SetValue(0);
  EXPECT_FLOAT_EQ(bar->handleRect->anchorMin.y, 0);
  EXPECT_FLOAT_EQ(bar->handleRect->anchorMax.y, 0.5f);
  // The handle spans y -50..0; drag it up by 25 units of the 50 free: value 0.5.
  driver_->Press(c_.Screen({0, -25}));
  driver_->Move(c_.Screen({0, 0}));
  driver_->Up(c_.Screen({0, 0}));
  EXPECT_NEAR(bar->value, 0.5f, 1e-3f);
  EXPECT_NEAR(bar->handleRect->anchorMin.y, 0.25f, 1e-3f);
  bar->numberOfSteps = 3;
  bar->SetValue(0.3f);
  EXPECT_FLOAT_EQ(bar->value, 0.5f);
}

TEST_F(PointerTest, ScrollAndDropGoUpTheHierarchy) {
  Image* panel = ImageAt(c_.node, "Panel", {0, 0}, {300, 150});
  panel->node()->AddComponent<Recorder>();
  Image* inner = ImageAt(panel->node(), "Inner", {0, 0}, {50, 50});
  driver_->Process(c_.ScreenOf(inner->node()), false, {0, 3});
  EXPECT_EQ(log_, (std::vector<std::string>{"Panel:enter", "Panel:scroll"}));
  EXPECT_EQ(driver_->data().scrollDelta, Vector2(0, 3));
  ASSERT_EQ(driver_->data().hovered.size(), 3u);  // the canvas, the panel, the inner image
  EXPECT_EQ(driver_->data().hovered.back().get(), inner->node());
}

}  // namespace
