// Shaped text and grapheme stops: ligatures, marks on their base and kerning from HarfBuzz, carets and
// edits that never split what a reader sees as one character, and the edit-by-edit layout of a field
// matching a fresh layout of the same text.
#include <gtest/gtest.h>

#include <string>

#include "engine/random.h"
#include "engine/ui/graphemes.h"
#include "engine/ui/input_field.h"
#include "engine/ui/text.h"
#include "engine/ui/text_layout.h"
#include "engine/ui/utf8.h"
#include "engine_fixture.h"
#include "ui_test_util.h"

namespace {

using namespace engine;
using Key = InputField::EditKey;

// "e" with a combining acute, the German flag, a family joined by zero-width joiners.
const std::string E_ACUTE = "e\xCC\x81";
const std::string FLAG = "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";
const std::string FAMILY = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";

class ShapingTest : public fabtest::EngineTest {
 protected:
  TextSettings Box(float w, float h = 400) {
    TextSettings s;
    s.fontSize = 20;
    s.richText = false;
    s.rect = Rect{0, 0, w, h};
    return s;
  }
};

TEST_F(ShapingTest, EditKeysStepOverWholeGraphemes) {
  auto c = uitest::TestCanvas::Make(400, 100);
  Node* n = uitest::Element(c.node, "Field", {0, 0}, {300, 40});
  auto* f = n->AddComponent<InputField>();
  auto* label = uitest::Element(n, "Text", {0, 0}, {280, 30})->AddComponent<Text>();
  f->textComponent = label;

  // Each text is "a" + cluster + "b"; the caret starts after the cluster for Left and Backspace, before
  // it for Right and Delete. "fi" is two graphemes even where the font draws one ligature.
  struct Case {
    const char* what;
    std::string cluster;
    int end;  // code point position after the cluster
    int left, right;
    std::string backspaced, deleted;
    int caret_after_backspace;
  } cases[] = {
      {"e + combining acute", E_ACUTE, 3, 1, 3, "ab", "ab", 1},
      {"flag", FLAG, 3, 1, 3, "ab", "ab", 1},
      {"family emoji", FAMILY, 6, 1, 6, "ab", "ab", 1},
      {"fi", "fi", 3, 2, 2, "afb", "aib", 2},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const std::string text = "a" + k.cluster + "b";
    f->SetText(text);
    f->SetCaretPosition(k.end);
    f->ProcessKey(Key::Left);
    EXPECT_EQ(f->caretPosition(), k.left);
    f->SetCaretPosition(1);
    f->ProcessKey(Key::Right);
    EXPECT_EQ(f->caretPosition(), k.right);
    f->SetCaretPosition(k.end);
    f->ProcessKey(Key::Right, true);  // shift extends over "b" only
    EXPECT_EQ(f->selectedText(), "b");

    f->SetCaretPosition(k.end);
    f->ProcessKey(Key::Backspace);
    EXPECT_EQ(f->text(), k.backspaced);
    EXPECT_EQ(f->caretPosition(), k.caret_after_backspace);
    f->SetText(text);
    f->SetCaretPosition(1);
    f->ProcessKey(Key::Delete);
    EXPECT_EQ(f->text(), k.deleted);
    EXPECT_EQ(f->caretPosition(), 1);

    // Clicks land on stops only: every point along the line gives a grapheme boundary.
    f->SetText(text);
    const TextLayout& l = label->GetLayout();
    const std::u32string t = utf8::Decode(text);
    for (float x = l.lines[0].x - 5; x < l.lines[0].x + l.lines[0].width + 5; x += 0.5f) {
      int p = l.CaretAt({x, l.lines[0].top - 5});
      EXPECT_EQ(graphemes::Floor(t, p), p) << "x " << x;
    }
  }
}

TEST_F(ShapingTest, BoundariesStopAtLineFeedsAndEnds) {
  const std::u32string t = utf8::Decode("x" + E_ACUTE + "\n" + FLAG);
  // x, e+acute, line feed, flag: stops 0 1 3 4 6.
  std::vector<uint8_t> b;
  graphemes::Boundaries(t, b);
  EXPECT_EQ(b, (std::vector<uint8_t>{1, 1, 0, 1, 1, 0, 1}));
  const int prev[] = {0, 0, 1, 1, 3, 4, 4}, next[] = {1, 3, 3, 4, 6, 6, 6}, floor[] = {0, 1, 1, 3, 4, 4, 6};
  for (int p = 0; p <= 6; ++p) {
    EXPECT_EQ(graphemes::Previous(t, p), prev[p]) << p;
    EXPECT_EQ(graphemes::Next(t, p), next[p]) << p;
    EXPECT_EQ(graphemes::Floor(t, p), floor[p]) << p;
  }
  // CR LF is one grapheme, in plain text as beside a mark.
  graphemes::Boundaries(U"a\r\nb", b);
  EXPECT_EQ(b, (std::vector<uint8_t>{1, 1, 0, 1, 1}));
  graphemes::Boundaries(U"a\u0301\r\nb", b);
  EXPECT_EQ(b, (std::vector<uint8_t>{1, 0, 1, 0, 1, 1}));
  EXPECT_EQ(graphemes::Next(t, 99), 6);
  EXPECT_EQ(graphemes::Previous(t, -3), 0);
}

TEST_F(ShapingTest, LigatureMarksAndKerningComeFromTheShaper) {
  const TextSettings s = Box(1000);
  Font* font = Font::Default();

  // "fi" is one glyph (the atlas keeps it by glyph id, apart from "f" and "i"); its caret stops split it.
  TextLayout fi = LayoutText("fi", s);
  ASSERT_EQ(fi.quads.size(), 1u);
  EXPECT_EQ(fi.quads[0].charIndex, 0);
  GlyphInfo f_alone = font->Glyph(U'f', 20, FontStyle::Normal);
  EXPECT_NE(fi.quads[0].uvMin, Vector2(f_alone.u0, f_alone.v0));
  EXPECT_GT(fi.carets[1].x, fi.carets[0].x);
  EXPECT_LT(fi.carets[1].x, fi.carets[2].x);

  // "e" + acute becomes the font's "é"; "x" has no such letter, so the acute is drawn over it, not
  // after it, and the caret cannot stop between them.
  EXPECT_EQ(LayoutText(E_ACUTE, s).quads.size(), 1u);
  TextLayout e = LayoutText("x\xCC\x81", s);
  ASSERT_EQ(e.quads.size(), 2u);
  const Rect base = e.quads[0].rect, mark = e.quads[1].rect;
  EXPECT_LT(mark.x, base.xMax());
  EXPECT_GT(mark.xMax(), base.x);
  EXPECT_GT(mark.y, base.y);
  EXPECT_EQ(e.boundaries, (std::vector<uint8_t>{1, 0, 1}));
  EXPECT_NEAR(e.carets[2].x - e.carets[0].x, LayoutText("x", s).width, 1e-3f);

  // Kerning pulls "A" and "V" together.
  EXPECT_LT(LayoutText("AV", s).width, LayoutText("A", s).width + LayoutText("V", s).width - 0.5f);
}

// What a reader and the field see of a layout: glyphs, lines, carets and stops.
void ExpectSameLayout(const TextLayout& a, const TextLayout& b) {
  ASSERT_EQ(a.quads.size(), b.quads.size());
  for (size_t i = 0; i < a.quads.size(); ++i) {
    EXPECT_EQ(a.quads[i].charIndex, b.quads[i].charIndex) << "quad " << i;
    EXPECT_NEAR(a.quads[i].rect.x, b.quads[i].rect.x, 1e-3f) << "quad " << i;
    EXPECT_NEAR(a.quads[i].rect.y, b.quads[i].rect.y, 1e-3f) << "quad " << i;
    EXPECT_EQ(a.quads[i].uvMin, b.quads[i].uvMin) << "quad " << i;
  }
  ASSERT_EQ(a.lines.size(), b.lines.size());
  for (size_t i = 0; i < a.lines.size(); ++i) {
    EXPECT_EQ(a.lines[i].firstChar, b.lines[i].firstChar) << "line " << i;
    EXPECT_EQ(a.lines[i].endChar, b.lines[i].endChar) << "line " << i;
    EXPECT_NEAR(a.lines[i].top, b.lines[i].top, 1e-3f) << "line " << i;
    EXPECT_NEAR(a.lines[i].width, b.lines[i].width, 1e-3f) << "line " << i;
  }
  ASSERT_EQ(a.carets.size(), b.carets.size());
  for (size_t i = 0; i < a.carets.size(); ++i) {
    EXPECT_NEAR(a.carets[i].x, b.carets[i].x, 1e-3f) << "caret " << i;
    EXPECT_EQ(a.carets[i].line, b.carets[i].line) << "caret " << i;
  }
  EXPECT_EQ(a.boundaries, b.boundaries);
  EXPECT_NEAR(a.width, b.width, 1e-3f);
  EXPECT_NEAR(a.height, b.height, 1e-3f);
}

TEST_F(ShapingTest, EditedLayoutMatchesAFreshOne) {
  const std::string start =
      "first line\nthe second paragraph wraps over several lines of the narrow field\n\nlast";
  struct Edit {
    const char* what;
    int at, erase;
    std::string insert;
    bool rich;
    int shaped;  // paragraphs shaped again
  } edits[] = {
      {"type in the middle paragraph", 20, 0, "x", false, 1},
      {"type near the end of a wrapped paragraph", 70, 0, "yz", false, 1},
      {"split a paragraph", 5, 0, "\n", false, 2},
      {"join two paragraphs", 10, 1, "", false, 1},
      {"mark on a letter", 3, 0, "\xCC\x81", false, 1},
      {"erase at the start", 0, 2, "", false, 1},
      {"bold opened early reaches every paragraph after it", 0, 0, "<b>", true, 4},
      {"colour inside the last paragraph", 80, 0, "<color=red>", true, 1},
  };
  for (const Edit& e : edits) {
    SCOPED_TRACE(e.what);
    TextSettings s = Box(180);
    s.richText = e.rich;
    TextLayouter layouter;
    layouter.Layout(start, s);
    std::u32string t = utf8::Decode(start);
    t.replace(e.at, e.erase, utf8::Decode(e.insert));
    const std::string edited = utf8::Encode(t);
    const TextLayout& l = layouter.Layout(edited, s);
    EXPECT_EQ(layouter.shapedParagraphs(), e.shaped);
    ExpectSameLayout(l, LayoutText(edited, s));
  }
}

TEST_F(ShapingTest, TypingIntoALongParagraphKeepsTheLinesAboveTheEdit) {
  TextSettings s = Box(120);
  std::string text;
  for (int i = 0; i < 40; ++i) text += "word" + std::to_string(i) + " ";
  TextLayouter layouter;
  const size_t lines = layouter.Layout(text, s).lines.size();
  ASSERT_GT(lines, 8u);
  text += "z";
  const TextLayout& l = layouter.Layout(text, s);
  EXPECT_LT(layouter.wrappedLines(), 4);  // from the line above the edit on
  ExpectSameLayout(l, LayoutText(text, s));

  // Seeded random edits anywhere, each checked against a fresh layout.
  Random::InitState(7);
  std::u32string t = utf8::Decode(text);
  const std::u32string alphabet = U"ab fi\n\u0301e";
  for (int step = 0; step < 60; ++step) {
    const int at = Random::Range(0, static_cast<int>(t.size()) + 1);
    if (Random::value() < 0.3f && at < static_cast<int>(t.size())) {
      t.erase(at, 1);
    } else {
      t.insert(t.begin() + at, alphabet[Random::Range(0, static_cast<int>(alphabet.size()))]);
    }
    const std::string now = utf8::Encode(t);
    SCOPED_TRACE(testing::Message() << "step " << step << ": " << now);
    ExpectSameLayout(layouter.Layout(now, s), LayoutText(now, s));
    if (HasFailure()) break;
  }
}

}  // namespace
