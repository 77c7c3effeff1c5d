// Text layout: turns a UTF-8 string into glyph quads inside a rectangle. Each run of one style and size
// is shaped by HarfBuzz (kerning, ligatures, marks on their base). Lines break at "\n" and, when
// wrapping, at the last space that fits (a word longer than the line breaks between graphemes).
// Each line is aligned left, centre or right; the block top, middle or bottom. Rich text tags <b>, <i>,
// <color=#rrggbb[aa]> and <size=N> (with their closing tags) change style; other tags stay literal.
// Positions (carets) are counted in code points of the source string, tags included, so an input field
// can map clicks and selections to its text; carets stop only at grapheme boundaries. Units are the caller's
// (canvas units); glyphs are rasterised at fontSize × pixelsPerUnit pixels.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "engine/math.h"
#include "engine/render/render_types.h"
#include "engine/ui/font.h"

namespace engine {

enum class TextAnchor {
  UpperLeft = 0,
  UpperCenter = 1,
  UpperRight = 2,
  MiddleLeft = 3,
  MiddleCenter = 4,
  MiddleRight = 5,
  LowerLeft = 6,
  LowerCenter = 7,
  LowerRight = 8,
};

struct TextSettings {
  Font* font = nullptr;  // null: the default font
  float fontSize = 14;
  FontStyle style = FontStyle::Normal;
  TextAnchor alignment = TextAnchor::UpperLeft;
  bool richText = true;
  bool wrap = true;       // false: lines run past the rectangle
  bool truncate = false;  // true: lines that do not fit vertically are dropped
  float lineSpacing = 1;
  float pixelsPerUnit = 1;
  Color color{1, 1, 1, 1};
  Rect rect{0, 0, 100, 100};
};

struct GlyphQuad {
  Rect rect;
  Vector2 uvMin, uvMax;
  Color color;
  int charIndex = 0;
};

struct TextLine {
  int firstChar = 0;  // source position of the line's first character
  int endChar = 0;    // one past its last character (the break itself excluded)
  float top = 0, height = 0, baseline = 0;
  float x = 0;      // left edge of the line after alignment
  float width = 0;  // advance width without trailing spaces
};

struct TextCaret {
  float x = 0;
  int line = 0;
};

struct TextLayout {
  std::vector<GlyphQuad> quads;
  std::vector<TextLine> lines;
  std::vector<TextCaret> carets;    // one per source position, 0..length
  std::vector<uint8_t> boundaries;  // per source position: nonzero where a caret may stop
  float width = 0;                // widest line
  float height = 0;               // all lines
  Font* font = nullptr;
  uint64_t generation = 0;  // the font atlas generation the uvs belong to

  // The caret stop (a grapheme boundary) nearest to a local point.
  int CaretAt(Vector2 local) const;
  // Rectangles covering the characters of [from, to), one per line touched.
  std::vector<Rect> SelectionRects(int from, int to) const;
  // The caret rectangle at a position (its x, the line's top and height).
  Rect CaretRect(int position, float width) const;
};

TextLayout LayoutText(std::string_view text, const TextSettings& settings);

// Lays out one text again as it is edited. Paragraphs (between line feeds) whose source and starting
// style are unchanged keep their shaping and line breaks; an edited paragraph is shaped again and keeps
// the breaks of its lines ending before the line above the edit. A change of settings other than the
// rectangle's position, height, alignment or truncation, or of the font atlas, starts over.
class TextLayouter {
 public:
  TextLayouter();
  ~TextLayouter();
  TextLayouter(const TextLayouter&) = delete;
  TextLayouter& operator=(const TextLayouter&) = delete;

  const TextLayout& Layout(std::string_view text, const TextSettings& settings);
  const TextLayout& layout() const;
  // Paragraphs the last Layout shaped, and lines it broke (kept ones not counted).
  int shapedParagraphs() const;
  int wrappedLines() const;
  void Clear();
  // Hands over the last layout, leaving this one empty.
  TextLayout Take();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace engine
