// Typing events applied to an input field: previews replaced and confirmed, Backspace taking only an
// unconfirmed preview, Enter on single- and multi-line fields, Escape restoring the text from selection.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/ui/event_system.h"
#include "engine/ui/input_field.h"
#include "engine/ui/text.h"
#include "engine/ui/ui_test_util.h"
#include "engine/keyboard_layout.h"
#include "engine/ui/button.h"
#include "engine_fixture.h"
#include "hands_fixture.h"
#include "vrui/keyboard_clicker.h"
#include "vrui/keyboard_vr_input.h"

namespace fabtest {
namespace {

using S = VelourUI::KeyboardClicker::EKeyState;
using VelourUI::KeyboardVRInput;

// Tests a virtual keyboard from both ends without joining them. KeyboardInputTest hands key states
// straight to a KeyboardVRInput on an input field and compares the resulting text, bounds and
// callbacks. KeyboardClickerTest builds a row of keys, works them by direct calls or through a
// simulated hand, and compares the messages that come out. Both sides speak EKeyState: a Preview
// replaces the preview before it until a Confirm fixes the text. The selected keyboard layout is
// shared global state, so it has to be chosen before a keyboard is built and is put back after
// each clicker test.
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
    // Both callbacks write to one log, so a test can check their order relative to each other as
    // well as the text that Enter passes.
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

// All cases run on the same field and input component, so each one first sets line type, text and
// caret. The first case ends with its preview still unconfirmed, which also checks that a leftover
// preview does not leak into the next case.
TEST_F(KeyboardInputTest, EventsEditTheField) {
  struct Case {
    const char* what;
    std::string initial;
    bool multi;
    std::vector<Key> keys;
    std::string text;
    // Expected result of GetBounds: the range of the pending preview, or two equal values at the
    // caret when nothing is pending. Positions count characters and not bytes: "Café" takes five
    // bytes in UTF-8 but ends at 4.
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
      {"backspace takes a letter with its mark", "Cafe\xCC\x81", false, {{S::Special_Backspace, ""}}, "Caf", 3, 3},
      {"backspace takes a whole flag", "ok\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA", false, {{S::Special_Backspace, ""}},
       "ok", 2, 2},
      {"previewed mark keeps its base", "x", false, {{S::Preview, "\xCC\x81"}, {S::Preview, "y"}}, "xy", 1, 2},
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
  // Selecting the field is what takes the copy that Escape later restores, so the text has to be
  // set before the selection.
  EXPECT_EQ(input_->original_text, "old");
  field_->SetCaretPosition(3);
  // The "x" is already confirmed when Escape arrives, so the text is "oldx" by then. Escape goes
  // back to the copy taken at selection and does not merely drop a pending preview.
  Type({{S::Preview, "x"}, {S::Confirm, "x"}, {S::Special_Esc, ""}});
  EXPECT_EQ(field_->text(), "old");
  EXPECT_EQ(field_->selectedText(), "old");
  // Escape left the whole text selected. Moving the caret to 3 puts it after "old", so that "!" is
  // appended and gives "old!".
  field_->SetCaretPosition(3);
  Type({{S::Preview, "!"}, {S::Confirm, "!"}, {S::Special_Enter, "\n"}});
  EXPECT_EQ(field_->text(), "old!");
  // Enter makes the entered text the new text to restore, so the "old" taken at selection no
  // longer applies.
  EXPECT_EQ(input_->original_text, "old!");
  EXPECT_EQ(field_->selectedText(), "old!");
  EXPECT_EQ(log_, (std::vector<std::string>{"esc", "enter:old!"}));
}

}  // namespace
}  // namespace fabtest

namespace fabtest {
namespace {

using VelourUI::KeyboardClicker;

class KeyboardClickerTest : public HandsTest {
 protected:
  // Make() selects a layout for the whole process. Without this reset, a test that ran on "de"
  // would pass that layout on to whatever runs next.
  void TearDown() override {
    engine::KeyboardLayout::Select("us");
    HandsTest::TearDown();
  }
  // A keyboard of the named keys (60 x 60 canvas units each, in a row) on `layout`.
  KeyboardClicker* Make(const std::string& layout, const std::vector<std::string>& keys) {
    engine::KeyboardLayout::Select(layout);
    engine::Node* root = engine::Node::Create("Keyboard");
    // The root stays inactive until every key and label exists, so the clicker, added last, starts
    // up with the complete set of keys.
    root->SetActive(false);
    root->SetPosition({0, 1, 1});
    // One canvas unit becomes one millimetre: keys are 60 mm wide and, at a pitch of 70 units, 10
    // mm apart.
    root->SetLocalScale(engine::Vector3(0.001f));
    uitest::AddRect(root, {0.5f, 0.5f}, {0.5f, 0.5f}, {0, 0}, {600, 100});
    float x = 0;
    for (const std::string& k : keys) {
      engine::Node* b = uitest::Element(root, k, {x, 0}, {60, 60});
      x += 70;
      b->AddComponent<engine::Image>();
      b->AddComponent<engine::Button>();
      engine::Node* t = uitest::Element(b, "Text", {0, 0}, {60, 60});
      t->AddComponent<engine::Text>()->text = k == "S14" ? "⌫" : k == "S56" ? "AltGr" : "";
    }
    auto* kb = root->AddComponent<KeyboardClicker>();
    // Messages are stored as the state's number, a colon and the text. In the expectations below 0
    // is a preview, 1 a confirmation and 2 a backspace, so "0:q" previews q.
    kb->onKeyboardTyping.AddListener([this](KeyboardClicker::EKeyState s, const std::string& t) {
      typed_.push_back(std::to_string(static_cast<int>(s)) + ":" + t);
    });
    root->SetActive(true);
    Step();
    return kb;
  }
  engine::Button* Key(KeyboardClicker* kb, const std::string& name) {
    engine::Node* n = kb->node()->Find(name);
    // A key that the keyboard dropped may still be found until its destruction completes, so a
    // pending destroy counts as absent too.
    return n && !n->IsDestroyPending() ? n->GetComponent<engine::Button>() : nullptr;
  }
  std::vector<std::string> typed_;
};

TEST_F(KeyboardClickerTest, KeysTakeTheirTextsFromTheLayout) {
  KeyboardClicker* de = Make("de", {"S16", "S41", "S56", "S14", "K-.:", "S200"});
  const auto& q = de->key_infos.at(Key(de, "S16"));
  // The texts are indexed by modifier: 0 plain, 1 with Shift, 2 with AltGr.
  EXPECT_EQ(q.texts[0], "q");
  EXPECT_EQ(q.texts[1], "Q");
  EXPECT_EQ(q.texts[2], "@");
  EXPECT_EQ(de->key_infos.at(Key(de, "S41")).texts[0], "[DEAD_KEY]^");
  EXPECT_EQ(de->key_infos.at(Key(de, "S14")).texts[1], "⌫");
  const auto& fixed = de->key_infos.at(Key(de, "K-.:"));
  // A "K-" name carries its own characters, here "." and ":" for plain and shifted. Such a key
  // does not depend on the layout and has -1 as its scan code.
  EXPECT_EQ(fixed.texts[0], ".");
  EXPECT_EQ(fixed.texts[1], ":");
  EXPECT_EQ(fixed.scan_code, -1);
  EXPECT_NE(Key(de, "S56"), nullptr);
  EXPECT_EQ(Key(de, "S200"), nullptr);  // no character on this layout: removed
  // The label shows a dead key without its prefix.
  EXPECT_EQ(Key(de, "S41")->node()->Find("Text")->GetComponent<engine::Text>()->text, "^");
  // On us Right Alt is no AltGr: the key goes.
  KeyboardClicker* us = Make("us", {"S16", "S56"});
  EXPECT_EQ(Key(us, "S56"), nullptr);
  EXPECT_EQ(us->altgr_key, nullptr);
}

// The steps form one continuous session: each depends on the preview or dead key left by the one
// before, so they cannot be reordered or run singly.
TEST_F(KeyboardClickerTest, TouchPreviewsPressReplacesAndDeadKeysCompose) {
  KeyboardClicker* kb = Make("de", {"S16", "S41", "S18", "S14", "S13"});
  struct Step {
    const char* key;
    bool press;  // a shifting press on the touched key, else a touch
    // Messages this step alone must send, in order. An empty preview followed by an empty confirm
    // ("0:", "1:") takes back a pending character, while "2:" asks the field to delete one that is
    // already confirmed.
    std::vector<std::string> sent;
  } steps[] = {
      {"S16", false, {"0:q"}},
      {"S16", true, {"0:Q"}},             // replaces the preview
      {"S18", false, {"1:Q", "0:e"}},     // a new key confirms the last
      {"S14", false, {"0:", "1:"}},       // backspace takes only the unconfirmed preview
      {"S14", false, {"2:"}},             // then the character before the caret
      {"S41", false, {"0:^"}},            // dead key pending
      {"S18", false, {"0:ê"}},            // composition previewed
      {"S16", false, {"1:ê", "0:q"}},
      {"S14", false, {"0:", "1:"}},
      {"S13", false, {"0:´"}},
      {"S13", false, {"0:´"}},            // a second dead-key touch cancels the first
      {"S18", false, {"1:´", "0:e"}},
  };
  for (const Step& s : steps) {
    typed_.clear();
    if (s.press)
      kb->KeyShiftingPress(Key(kb, s.key));
    else
      kb->KeyTouch(Key(kb, s.key), false);
    EXPECT_EQ(typed_, s.sent) << s.key;
  }
}

TEST_F(KeyboardClickerTest, PendingDeadKeyShowsCompositionsOnTheKeys) {
  KeyboardClicker* kb = Make("de", {"S41", "S18", "S45"});
  kb->KeyTouch(Key(kb, "S41"), false);
  // Refreshes what the keys show for the current state. With ^ pending, e turns into ê, while x
  // has no composed form and stays as it is.
  kb->UpdateAltGr();
  EXPECT_EQ(kb->key_infos.at(Key(kb, "S18")).current_text, "ê");
  EXPECT_EQ(kb->key_infos.at(Key(kb, "S45")).current_text, "x");  // ^ + x does not compose
  // Confirming and then sending a special key ends the pending dead key, so the next refresh shows
  // the plain e again.
  kb->ConfirmKey();
  kb->SpecialKey(KeyboardClicker::EKeyState::Special_Tab, "\t");
  kb->UpdateAltGr();
  EXPECT_EQ(kb->key_infos.at(Key(kb, "S18")).current_text, "e");
}

TEST_F(KeyboardClickerTest, HandTouchesPressesAndReleasesKeys) {
  KeyboardClicker* kb = Make("us", {"S16", "S17"});
  // Over "S16" (its centre is the keyboard's origin), 15 mm in front.
  Hand(1, {0, 1, 0.985f});
  for (int i = 0; i < 2; ++i) Step();
  ASSERT_EQ(kb->locals.size(), 1u);
  // Each phase replaces the whole button mask and runs one frame. FIRST touches and SECOND
  // presses. A press confirms in the same frame, so its release has nothing left to send, while a
  // plain touch is confirmed only on release.
  struct Phase {
    const char* what;
    uint32_t buttons;
    std::vector<std::string> sent;
  } phases[] = {
      {"touch", engine::XrButton::FIRST, {"0:q"}},
      {"press on the same key replaces and confirms", engine::XrButton::SECOND, {"0:Q", "1:Q"}},
      {"release", 0, {}},
      {"touch again", engine::XrButton::FIRST, {"0:q"}},
      {"release confirms", 0, {"1:q"}},
  };
  for (const Phase& p : phases) {
    typed_.clear();
    rt_->SetButtons(1, p.buttons);
    Step();
    EXPECT_EQ(typed_, p.sent) << p.what;
  }
  // A touch far from every key shows the shifted labels until it ends.
  Hand(1, {0.25f, 1, 0.985f});
  // At x = 0.25 the hand is 150 mm past the right edge of "S17", which spans 40 to 100 mm, so the
  // touch that follows hits no key.
  Step();
  rt_->SetButtons(1, engine::XrButton::FIRST);
  Step();
  EXPECT_EQ(kb->keys_displayed, 1);
  EXPECT_EQ(kb->key_infos.at(Key(kb, "S17")).current_text, "W");
  rt_->SetButtons(1, 0);
  Step();
  EXPECT_EQ(kb->keys_displayed, 0);
  EXPECT_EQ(kb->key_infos.at(Key(kb, "S17")).current_text, "w");
}

TEST_F(KeyboardClickerTest, DisablingReleasesTheAltGrLockOfEveryHand) {
  KeyboardClicker* kb = Make("de", {"S16", "S56"});
  // The state of a held AltGr key is written in by hand for both controllers, because the release
  // has to go through every entry and not just the first.
  for (int h = 0; h < 2; ++h) {
    KeyboardClicker::Local l;
    l.ctrl = ctrls_[h];
    l.altgr_touched = kb->altgr_key;
    ctrls_[h]->tracker_hover_lock |= Controller::MANUAL_LOCK;
    kb->locals.push_back(l);
  }
  kb->SetEnabled(false);
  EXPECT_TRUE(kb->locals.empty());
  // Only the manual bit is tested, since the mask can hold other locks as well. If the bit stayed
  // set, the hand would remain locked after the keyboard is gone.
  for (int h = 0; h < 2; ++h) EXPECT_EQ(ctrls_[h]->tracker_hover_lock & Controller::MANUAL_LOCK, 0u) << h;
}

}  // namespace
}  // namespace fabtest
