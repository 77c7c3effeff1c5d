// Widgets driven from code and by the pointer: input field caret and selection edits, end of edit,
// toggles, and dropdowns whose options are replaced.
#include <gtest/gtest.h>

#include "engine/ui/button.h"
#include "engine/ui/dropdown.h"
#include "engine/ui/input_field.h"
#include "engine/ui/text.h"
#include "engine/ui/toggle.h"
#include "engine_fixture.h"
#include "ui_test_util.h"

namespace {

using namespace engine;
using uitest::ImageAt;
using uitest::TestCanvas;
using Key = InputField::EditKey;

// Drives input fields, toggles and dropdowns on a fresh 400 x 300 canvas and checks text,
// selection, focus and events after each action. Some tests call the widget directly; others send
// presses and releases through a PointerDriver bound to es_, at pixels that c_ works out from
// canvas or element positions. Listeners are added after the setup whose events a test does not
// want to count.
class WidgetsTest : public fabtest::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    es_ = uitest::MakeEventSystem();
    c_ = TestCanvas::Make(400, 300);
  }

  // The background takes y 80 to 120 of the canvas and the label leaves 10 units free at each
  // side. Every call uses the same spot, so two fields made in one test overlap and can be told
  // apart by direct calls only, not by the pointer.
  InputField* MakeField(InputField::LineType type = InputField::LineType::SingleLine) {
    Image* bg = ImageAt(c_.node, "Field", {0, 100}, {300, 40});
    auto* field = bg->node()->AddComponent<InputField>();
    Node* label = uitest::Element(bg->node(), "Text", {0, 0}, {280, 30});
    auto* text = label->AddComponent<Text>();
    text->fontSize = 20;
    text->color = {0, 0, 0, 1};
    field->textComponent = text;
    field->targetGraphic = bg;
    field->lineType = type;
    return field;
  }

  EventSystem* es_ = nullptr;
  TestCanvas c_;
};

TEST_F(WidgetsTest, InputFieldCaretAndSelectionEdits) {
  InputField* f = MakeField();
  f->SetText("hello world");
  f->ActivateInputField();
  EXPECT_TRUE(f->isFocused());
  // Activation selects everything; typing replaces the selection.
  EXPECT_EQ(f->selectionAnchorPosition(), 0);
  EXPECT_EQ(f->selectionFocusPosition(), 11);
  // The accented letter takes two bytes in UTF-8, so the text is 6 bytes long while the caret
  // stands at 5.
  f->Insert("héllo");
  EXPECT_EQ(f->text(), "héllo");
  EXPECT_EQ(f->caretPosition(), 5);  // code points, not bytes

  // One key press and the state expected after it. Steps build on each other, so a row cannot be
  // moved or removed alone; equal anchor and focus mean there is no selection.
  struct Step {
    Key key;
    bool shift;
    const char* text;
    int anchor, focus;
  };
  // From caret 5, Left gives 4, and two shifted Lefts select positions 2 to 4, the "ll" that
  // Backspace then removes. Right without shift collapses a selection to its end, and at the end
  // of the text it does nothing. The last Backspace runs on empty text and must change nothing.
  const Step steps[] = {
      {Key::Left, false, "héllo", 4, 4},  {Key::Left, true, "héllo", 4, 3},
      {Key::Left, true, "héllo", 4, 2},   {Key::Backspace, false, "héo", 2, 2},
      {Key::Home, true, "héo", 2, 0},     {Key::Delete, false, "o", 0, 0},
      {Key::End, false, "o", 1, 1},       {Key::Left, true, "o", 1, 0},
      {Key::SelectAll, false, "o", 0, 1}, {Key::Right, false, "o", 1, 1},
      {Key::Right, false, "o", 1, 1},     {Key::Backspace, false, "", 0, 0},
      {Key::Backspace, false, "", 0, 0},
  };
  for (const auto& s : steps) {
    f->ProcessKey(s.key, s.shift);
    SCOPED_TRACE(testing::Message() << "after key " << static_cast<int>(s.key));
    EXPECT_EQ(f->text(), s.text);
    EXPECT_EQ(f->selectionAnchorPosition(), s.anchor);
    EXPECT_EQ(f->selectionFocusPosition(), s.focus);
  }
  f->Insert("ok");
  EXPECT_EQ(f->textComponent->text, "ok");  // the label shows the text
}

TEST_F(WidgetsTest, InputFieldLimitsLinesAndEndsEdits) {
  InputField* f = MakeField();
  f->characterLimit = 5;
  std::vector<std::string> ended, changed;
  f->onEndEdit.AddListener([&](const std::string& s) { ended.push_back(s); });
  f->onValueChanged.AddListener([&](const std::string& s) { changed.push_back(s); });
  f->ActivateInputField();
  // The line feed must go before the limit is applied: "abcdefgh" cut to 5 gives "abcde", while
  // cutting first would keep "ab\ncd" and leave only "abcd".
  f->Insert("ab\ncdefgh");
  EXPECT_EQ(f->text(), "abcde");  // no line feed in a single-line field, and the limit holds
  f->ProcessKey(Key::Enter);
  EXPECT_FALSE(f->isFocused());
  EXPECT_EQ(ended, (std::vector<std::string>{"abcde"}));
  // The whole insert counts as one change, and neither activating the field nor ending the edit
  // adds another.
  EXPECT_EQ(changed.size(), 1u);

  InputField* m = MakeField(InputField::LineType::MultiLineNewline);
  m->ActivateInputField();
  m->Insert("one");
  // In this line type Enter inserts a line feed and the field keeps its focus, unlike the
  // single-line field above.
  m->ProcessKey(Key::Enter);
  m->Insert("two three");
  EXPECT_EQ(m->text(), "one\ntwo three");
  EXPECT_TRUE(m->isFocused());
  // The caret is at 13 here, 4 for "one" and its line feed plus 9 for "two three", so the line
  // above has no place as far right.
  m->ProcessKey(Key::Up);
  EXPECT_EQ(m->caretPosition(), 3);  // the end of the shorter first line
  m->SetSelectionAnchorPosition(1);
  // The line feed takes position 3, so 1 to 6 covers "ne", the line feed and "tw".
  m->SetSelectionFocusPosition(6);
  EXPECT_EQ(m->selectedText(), "ne\ntw");
}

TEST_F(WidgetsTest, InputFieldPointerSelectsAndPlacesCaret) {
  InputField* f = MakeField();
  f->SetText("abcdef");
  PointerDriver pointer(es_);
  Vector2 centre = c_.ScreenOf(f->node());
  pointer.Press(centre);
  pointer.Up(centre);
  EXPECT_TRUE(f->isFocused());
  EXPECT_EQ(es_->currentSelected(), f->node());
  // A click leaves a bare caret, where ActivateInputField called from code selects the whole text.
  EXPECT_FALSE(f->hasSelection());
  EXPECT_EQ(f->caretPosition(), 6);  // pressed right of the text: the caret goes to its end
  // A press at the far left of the label places the caret at 0; dragging right selects.
  Rect r = f->textComponent->rectTransform()->rect();
  Node* label = f->textComponent->node();
  // Goes from the label's local x, at local height 0, through world space to a pixel, so that
  // caret positions from the layout can be aimed at directly.
  auto screen_of_label = [&](float x) {
    Vector3 w = label->TransformPoint(Vector3(x, 0, 0));
    Vector3 s = WorldToScreenPoint(c_.camera, w);
    return Vector2(s.x, s.y);
  };
  pointer.Press(screen_of_label(r.x + 1));
  EXPECT_EQ(f->caretPosition(), 0);
  EXPECT_FALSE(f->hasSelection());
  // Stop 6 lies after the last of the six letters; the drag ends 30 units beyond it and must still
  // give 6.
  float end_x = f->textComponent->GetLayout().carets[6].x;
  pointer.Move(screen_of_label(end_x + 30));
  pointer.Up(screen_of_label(end_x + 30));
  EXPECT_EQ(f->selectionAnchorPosition(), 0);
  EXPECT_EQ(f->selectionFocusPosition(), 6);
  // Pressing outside deselects the field and ends the edit.
  int ended = 0;
  // Added only now, so the count covers just the press outside and not the earlier clicks.
  f->onEndEdit.AddListener([&](const std::string&) { ++ended; });
  // The canvas reaches down to y -150, so this point is on the canvas but far below the field.
  pointer.Press(c_.Screen({0, -140}));
  EXPECT_FALSE(f->isFocused());
  EXPECT_EQ(ended, 1);
}

TEST_F(WidgetsTest, ToggleFlipsOnClickAndHidesItsCheck) {
  Image* box = ImageAt(c_.node, "Toggle", {0, 0}, {30, 30});
  auto* toggle = box->node()->AddComponent<Toggle>();
  Image* check = ImageAt(box->node(), "Checkmark", {0, 0}, {20, 20});
  toggle->graphic = check;
  // Sets the start state after the graphic is assigned, so the check is already culled before the
  // first click.
  toggle->SetIsOnWithoutNotify(false);
  std::vector<bool> values;
  toggle->onValueChanged.AddListener([&](bool v) { values.push_back(v); });
  PointerDriver pointer(es_);
  Vector2 at = c_.ScreenOf(box->node());
  EXPECT_TRUE(check->cull);
  pointer.Press(at);
  pointer.Up(at);
  EXPECT_TRUE(toggle->isOn);
  EXPECT_FALSE(check->cull);
  pointer.Press(at);
  pointer.Up(at);
  EXPECT_EQ(values, (std::vector<bool>{true, false}));
}

class DropdownTest : public WidgetsTest {
 protected:
  // Builds the tree the dropdown needs: a caption, and a template list holding one item with a
  // toggle and a label. The template is made inactive before it is handed over, so it is not
  // itself on show or in the way of clicks.
  Dropdown* MakeDropdown() {
    Image* bg = ImageAt(c_.node, "Dropdown", {0, 100}, {200, 30});
    auto* dd = bg->node()->AddComponent<Dropdown>();
    Node* caption = uitest::Element(bg->node(), "Label", {0, 0}, {180, 30});
    dd->captionText = caption->AddComponent<Text>();
    Node* list = Node::Create("Template", bg->node());
    // Anchored to the dropdown's bottom edge with the pivot at its own top, the list hangs 100
    // units down at the dropdown's width. Three items of 25 units would fit in it.
    uitest::AddRect(list, {0, 0}, {1, 0}, {0, 0}, {0, 100}, {0.5f, 1});
    list->AddComponent<Image>();
    Node* item = Node::Create("Item", list);
    uitest::AddRect(item, {0, 1}, {1, 1}, {0, 0}, {0, 25}, {0.5f, 1});
    item->AddComponent<Image>();
    auto* t = item->AddComponent<Toggle>();
    Node* itemLabel = Node::Create("Item Label", item);
    uitest::AddRect(itemLabel, {0, 0}, {1, 1}, {0, 0}, {0, 0});
    itemLabel->AddComponent<Text>();
    t->graphic = nullptr;
    list->SetActive(false);
    dd->listTemplate = list;
    dd->targetGraphic = bg;
    return dd;
  }
};

TEST_F(DropdownTest, OptionsReplacedAndShownValueFollows) {
  Dropdown* dd = MakeDropdown();
  dd->AddOptions({"iron", "copper", "gold"});
  dd->SetValue(2);
  EXPECT_EQ(dd->captionText->text, "gold");
  std::vector<int> changes;
  dd->onValueChanged.AddListener([&](int v) { changes.push_back(v); });
  dd->ClearOptions();
  EXPECT_EQ(dd->value, 0);
  EXPECT_EQ(dd->captionText->text, "");
  dd->AddOptions({"north", "south"});
  EXPECT_EQ(dd->options.size(), 2u);
  EXPECT_EQ(dd->captionText->text, "north");
  dd->SetValue(7);  // clamped to the last option
  EXPECT_EQ(dd->value, 1);
  // Only the clamped SetValue is reported: clearing and refilling the options changed value and
  // caption without an event.
  EXPECT_EQ(changes, (std::vector<int>{1}));
}

TEST_F(DropdownTest, ClickOpensListAndItemChoosesValue) {
  Dropdown* dd = MakeDropdown();
  dd->AddOptions({"one", "two", "three"});
  PointerDriver pointer(es_);
  Vector2 at = c_.ScreenOf(dd->node());
  pointer.Press(at);
  pointer.Up(at);
  ASSERT_TRUE(dd->isShown());
  auto items = dd->Items();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[1]->GetComponentInChildren<Text>(true)->text, "two");
  EXPECT_TRUE(items[0]->GetComponent<Toggle>()->isOn);
  // Items go downwards from the list's top.
  EXPECT_GT(RectOf(items[0])->GetWorldCorners()[0].y, RectOf(items[2])->GetWorldCorners()[0].y);
  // No option has index -1, so a listener that never ran cannot pass for a choice.
  int chosen = -1;
  dd->onValueChanged.AddListener([&](int v) { chosen = v; });
  // The item's position is taken while the list is still open, since choosing closes it.
  Vector2 third = c_.ScreenOf(items[2]);
  pointer.Press(third);
  pointer.Up(third);
  EXPECT_EQ(chosen, 2);
  EXPECT_EQ(dd->captionText->text, "three");
  EXPECT_FALSE(dd->isShown());
}

}  // namespace
