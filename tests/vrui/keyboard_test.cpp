// Typing events applied to an input field: previews replaced and confirmed, Backspace taking only an
// unconfirmed preview, Enter on single- and multi-line fields, Escape restoring the text from selection.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/ui/event_system.h"
#include "engine/ui/input_field.h"
#include "engine/ui/text.h"
#include "engine/ui/ui_test_util.h"
#include "engine_fixture.h"
#include "vrui/keyboard_vr_input.h"

namespace fabtest {
namespace {

using S = VelourUI::KeyboardClicker::EKeyState;
using VelourUI::KeyboardVRInput;

class KeyboardInputTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    es_ = uitest::MakeEventSystem();
    auto c = uitest::TestCanvas::Make(300, 100);
    engine::Node* n = uitest::Element(c.node, "Field", {0, 0}, {200, 30});
    n->AddComponent<engine::Image>();
    field_ = n->AddComponent<engine::InputField>();
    input_ = n->AddComponent<KeyboardVRInput>();
    input_->onEnter.AddListener([this](const std::string& t) { log_.push_back("enter:" + t); });
    input_->onEsc.AddListener([this] { log_.push_back("esc"); });
  }
  struct Key {
    S state;
    std::string text;
  };
  void Type(const std::vector<Key>& keys) {
    for (const Key& k : keys) input_->KeyboardTyping(k.state, k.text);
  }
  engine::EventSystem* es_ = nullptr;
  engine::InputField* field_ = nullptr;
  KeyboardVRInput* input_ = nullptr;
  std::vector<std::string> log_;
};

TEST_F(KeyboardInputTest, EventsEditTheField) {
  struct Case {
    const char* what;
    std::string initial;
    bool multi;
    std::vector<Key> keys;
    std::string text;
    int start, stop;
  } cases[] = {
      {"preview selects", "", false, {{S::Preview, "q"}}, "q", 0, 1},
      {"preview replaced", "", false, {{S::Preview, "q"}, {S::Preview, "Q"}}, "Q", 0, 1},
      {"confirm collapses", "", false, {{S::Preview, "q"}, {S::Confirm, "q"}}, "q", 1, 1},
      {"empty preview removes", "", false, {{S::Preview, "^"}, {S::Preview, ""}}, "", 0, 0},
      {"composition", "Caf", false, {{S::Preview, "´"}, {S::Preview, "é"}, {S::Confirm, "é"}}, "Café", 4, 4},
      {"backspace takes preview only", "ab", false, {{S::Preview, "c"}, {S::Special_Backspace, ""}}, "ab", 2, 2},
      {"backspace before caret", "abc", false, {{S::Special_Backspace, ""}}, "ab", 2, 2},
      {"backspace multi-byte", "Café", false, {{S::Special_Backspace, ""}}, "Caf", 3, 3},
      {"backspace at start", "", false, {{S::Special_Backspace, ""}}, "", 0, 0},
      {"tab does nothing", "ab", false, {{S::Special_Tab, "\t"}}, "ab", 2, 2},
      {"enter in multi-line", "ab", true, {{S::Special_Enter, "\n"}, {S::Preview, "c"}, {S::Confirm, "c"}},
       "ab\nc", 4, 4},
  };
  for (const Case& c : cases) {
    field_->lineType = c.multi ? engine::InputField::LineType::MultiLineNewline
                               : engine::InputField::LineType::SingleLine;
    field_->SetText(c.initial);
    field_->SetCaretPosition(field_->length());
    Type(c.keys);
    EXPECT_EQ(field_->text(), c.text) << c.what;
    int start = -1, stop = -1;
    input_->GetBounds(start, stop);
    EXPECT_EQ(start, c.start) << c.what;
    EXPECT_EQ(stop, c.stop) << c.what;
  }
}

TEST_F(KeyboardInputTest, EnterEndsSingleLineEditAndEscapeRestoresTheSelectedText) {
  field_->SetText("old");
  es_->SetSelected(field_->node());
  EXPECT_EQ(input_->original_text, "old");
  field_->SetCaretPosition(3);
  Type({{S::Preview, "x"}, {S::Confirm, "x"}, {S::Special_Esc, ""}});
  EXPECT_EQ(field_->text(), "old");
  EXPECT_EQ(field_->selectedText(), "old");
  field_->SetCaretPosition(3);
  Type({{S::Preview, "!"}, {S::Confirm, "!"}, {S::Special_Enter, "\n"}});
  EXPECT_EQ(field_->text(), "old!");
  EXPECT_EQ(input_->original_text, "old!");
  EXPECT_EQ(field_->selectedText(), "old!");
  EXPECT_EQ(log_, (std::vector<std::string>{"esc", "enter:old!"}));
}

}  // namespace
}  // namespace fabtest
