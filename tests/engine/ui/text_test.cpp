// Text through fontconfig and FreeType: measurement, alignment, line breaks and rich text.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/ui/text.h"
#include "engine/ui/text_layout.h"
#include "engine_fixture.h"
#include "ui_test_util.h"

namespace {

using namespace engine;

class TextTest : public fabtest::EngineTest {
 protected:
  TextSettings Box(float w, float h, TextAnchor a = TextAnchor::UpperLeft) {
    TextSettings s;
    s.fontSize = 20;
    s.alignment = a;
    s.rect = Rect{-w / 2, -h / 2, w, h};
    return s;
  }
};

TEST_F(TextTest, DefaultFontIsDejaVuSansFromFontconfig) {
  Font* f = Font::Default();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(std::filesystem::path(f->file()).filename(), "DejaVuSans.ttf");
  GlyphInfo g = f->Glyph(U'A', 32, FontStyle::Normal);
  EXPECT_GT(g.width, 10);
  EXPECT_GT(g.advance, 15);
  EXPECT_EQ(Font::Find("DejaVu Sans"), f);
}

TEST_F(TextTest, WidthGrowsWithTheString) {
  auto s = Box(2000, 100);
  float last = 0;
  for (const char* str : {"", "i", "il", "ilW", "ilW ilW", "ilW ilW and more"}) {
    SCOPED_TRACE(str);
    float w = LayoutText(str, s).width;
    if (*str) {
      EXPECT_GT(w, last);
    }
    last = w;
  }
  // Twice the size, about twice the width (hinted advances are whole pixels at each size).
  float w20 = LayoutText("Fabrikon", s).width;
  s.fontSize = 40;
  EXPECT_NEAR(LayoutText("Fabrikon", s).width, 2 * w20, 0.05f * 2 * w20);
}

TEST_F(TextTest, AlignmentPlacesLines) {
  const float W = 300;
  auto lastGlyphRight = [](const TextLayout& l) {
    float r = -1e9f;
    for (auto& q : l.quads) r = std::max(r, q.rect.xMax());
    return r;
  };
  auto firstGlyphLeft = [](const TextLayout& l) {
    float x = 1e9f;
    for (auto& q : l.quads) x = std::min(x, q.rect.x);
    return x;
  };
  auto right = LayoutText("Total: 42", Box(W, 100, TextAnchor::UpperRight));
  EXPECT_NEAR(lastGlyphRight(right), W / 2, 2.5f);  // within the last glyph's side bearing
  EXPECT_LE(lastGlyphRight(right), W / 2 + 0.01f);
  auto left = LayoutText("Total: 42", Box(W, 100, TextAnchor::UpperLeft));
  EXPECT_NEAR(firstGlyphLeft(left), -W / 2, 2.5f);
  auto centre = LayoutText("Total: 42", Box(W, 100, TextAnchor::MiddleCenter));
  EXPECT_NEAR(firstGlyphLeft(centre) + lastGlyphRight(centre), 0, 3.0f);
  ASSERT_EQ(centre.lines.size(), 1u);
  // Vertically: upper touches the top, middle is centred, lower sits on the bottom.
  EXPECT_FLOAT_EQ(left.lines[0].top, 50);
  auto lower = LayoutText("Total: 42", Box(W, 100, TextAnchor::LowerLeft));
  EXPECT_NEAR(lower.lines[0].top - lower.lines[0].height, -50, 1e-3f);
  EXPECT_NEAR(centre.lines[0].top - centre.lines[0].height / 2, 0, 1e-3f);
}

TEST_F(TextTest, LineBreaksAndWrapping) {
  auto s = Box(120, 200);
  auto l = LayoutText("one\ntwo\n\nfour", s);
  ASSERT_EQ(l.lines.size(), 4u);
  EXPECT_EQ(l.lines[2].width, 0);
  EXPECT_LT(l.lines[1].top, l.lines[0].top);
  // Wrapping breaks at spaces; a word longer than the line breaks inside it.
  auto w = LayoutText("the quick brown fox jumps", s);
  EXPECT_GE(w.lines.size(), 2u);
  for (auto& line : w.lines) EXPECT_LE(line.width, 120.01f);
  auto longWord = LayoutText("Supercalifragilistic", s);
  EXPECT_GE(longWord.lines.size(), 2u);
  s.wrap = false;
  EXPECT_EQ(LayoutText("the quick brown fox jumps", s).lines.size(), 1u);
  // Truncation drops lines that do not fit.
  s.wrap = true;
  s.rect.height = 30;
  s.truncate = true;
  EXPECT_EQ(LayoutText("a\nb\nc", s).lines.size(), 1u);
}

// The faces the UI draws from, each from a Debian package that scripts/install-deps.sh installs.
TEST_F(TextTest, StylesUseTheirOwnFaces) {
  struct Case {
    FontStyle style;
    const char* file;
    const char* package;
  };
  const Case cases[] = {{FontStyle::Normal, "DejaVuSans.ttf", "fonts-dejavu-core"},
                        {FontStyle::Bold, "DejaVuSans-Bold.ttf", "fonts-dejavu-core"},
                        {FontStyle::Italic, "DejaVuSans-Oblique.ttf", "fonts-dejavu-extra"},
                        {FontStyle::BoldAndItalic, "DejaVuSans-BoldOblique.ttf", "fonts-dejavu-extra"}};
  for (const Case& c : cases) {
    EXPECT_EQ(std::filesystem::path(Font::Default()->FileOf(c.style)).filename(), c.file)
        << "the face " << c.file << " is missing: install the package " << c.package;
  }
}

// A family without an oblique face still leans: fontconfig claims a slant it only synthesises, so the
// face's own flags decide. DejaVu Math TeX Gyre (fonts-dejavu-extra) has one face only.
TEST_F(TextTest, ItalicIsSynthesisedWhenTheFamilyHasNoObliqueFace) {
  Font* math = Font::Find("DejaVu Math TeX Gyre");
  ASSERT_EQ(std::filesystem::path(math->file()).filename(), "DejaVuMathTeXGyre.ttf")
      << "the face DejaVuMathTeXGyre.ttf is missing: install the package fonts-dejavu-extra";
  ASSERT_EQ(math->FileOf(FontStyle::Italic), math->file());
  EXPECT_GT(math->Glyph(U'l', 40, FontStyle::Italic).width, math->Glyph(U'l', 40, FontStyle::Normal).width);
  ASSERT_EQ(math->FileOf(FontStyle::Bold), math->file());
  EXPECT_GT(math->Glyph(U'l', 40, FontStyle::Bold).width, math->Glyph(U'l', 40, FontStyle::Normal).width);
}

TEST_F(TextTest, RichTextStylesAndLiteralUnknownTags) {
  auto s = Box(2000, 100);
  float plain = LayoutText("Bold words", s).width;
  auto bold = LayoutText("<b>Bold words</b>", s);
  EXPECT_GT(bold.width, plain);
  EXPECT_EQ(bold.carets.size(), std::string("<b>Bold words</b>").size() + 1);
  // Italic keeps the advances of the regular face, but its glyphs lean right.
  auto italic = LayoutText("<i>l</i>", s);
  auto upright = LayoutText("l", s);
  ASSERT_EQ(italic.quads.size(), 1u);
  EXPECT_GT(italic.quads[0].rect.width, upright.quads[0].rect.width);
  // Colour tags colour their glyphs only.
  auto coloured = LayoutText("a<color=#ff0000>b</color>c", s);
  ASSERT_EQ(coloured.quads.size(), 3u);
  EXPECT_EQ(coloured.quads[1].color, Color(1, 0, 0, 1));
  EXPECT_EQ(coloured.quads[2].color, Color(1, 1, 1, 1));
  // Not tags: shown as they are.
  EXPECT_EQ(LayoutText("<x>", s).quads.size(), 3u);
  EXPECT_EQ(LayoutText("a < b", s).quads.size(), 3u);
  s.richText = false;
  EXPECT_EQ(LayoutText("<b>", s).quads.size(), 3u);
}

TEST_F(TextTest, CaretsMapPointsToPositions) {
  auto s = Box(400, 100);
  auto l = LayoutText("abc\ndef", s);
  ASSERT_EQ(l.carets.size(), 8u);
  EXPECT_EQ(l.carets[3].line, 0);  // the line feed sits at the end of the first line
  EXPECT_EQ(l.carets[4].line, 1);
  EXPECT_EQ(l.CaretAt({l.carets[2].x + 1, l.lines[0].top - 5}), 2);
  EXPECT_EQ(l.CaretAt({1000, l.lines[1].top - 5}), 7);
  auto sel = l.SelectionRects(1, 6);
  ASSERT_EQ(sel.size(), 2u);
  EXPECT_NEAR(sel[0].x, l.carets[1].x, 1e-4f);
}

TEST_F(TextTest, TextComponentMeasuresAndMeshes) {
  auto c = uitest::TestCanvas::Make(400, 100);
  Node* n = uitest::Element(c.node, "Label", {0, 0}, {200, 50});
  auto* t = n->AddComponent<Text>();
  t->fontSize = 24;
  t->text = "Hello";
  float w1 = t->preferredWidth();
  t->text = "Hello, world";
  EXPECT_GT(t->preferredWidth(), w1);
  EXPECT_GT(t->preferredHeight(), 24);
  std::vector<UIMeshBatch> batches;
  t->PopulateMesh(batches);
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_TRUE(batches[0].alphaTexture);
  EXPECT_EQ(batches[0].vertices.size(), 4u * 11);  // eleven visible glyphs, the space has none
  t->font = "No Such Family Anywhere";
  EXPECT_NE(t->GetFont(), nullptr);  // fontconfig always answers with some face
}

}  // namespace
