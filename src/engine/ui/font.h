// Font: a typeface found through fontconfig and rasterised by FreeType into one glyph atlas per font
// (an RGBA texture: white, alpha = coverage), shared by every text of that font. Runs of text are shaped
// by HarfBuzz on the same face files (kerning, ligatures, marks placed on their base); glyphs are keyed
// by glyph id, pixel size and style; bold and italic use the family's own faces when fontconfig has them
// and are synthesised (emboldened outline, sheared outline) when it does not. When the atlas is full it
// grows, then starts over; `generation()` changes whenever glyph places are invalidated so texts lay out
// again. Fonts live for the whole process (Engine::Reset keeps them and their atlases).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/object.h"

namespace engine {

class Texture2D;

enum class FontStyle { Normal = 0, Bold = 1, Italic = 2, BoldAndItalic = 3 };

// One rasterised glyph: metrics in pixels at its raster size, and its place in the atlas (uv, 0..1).
struct GlyphInfo {
  float advance = 0;
  int bitmapLeft = 0, bitmapTop = 0;  // offset of the bitmap from the pen (y up)
  int width = 0, height = 0;
  float u0 = 0, v0 = 0, u1 = 0, v1 = 0;
};

// Vertical metrics of a face at a pixel size.
struct FontMetrics {
  float ascender = 0;   // above the baseline, positive
  float descender = 0;  // below the baseline, negative
  float lineHeight = 0;
};

// One glyph of a shaped run, in pixels at the run's size. `cluster` is the index in the run of the first
// code point it was made from; a ligature or a base with its marks shares one cluster.
struct ShapedGlyph {
  uint32_t glyph = 0;
  uint32_t cluster = 0;
  float advance = 0;
  float xOffset = 0, yOffset = 0;
};

class Font final : public Object {
 public:
  // The font of a fontconfig family ("DejaVu Sans"); cached per family. Throws std::runtime_error when
  // fontconfig finds no file for it.
  static Font* Find(const std::string& family);
  // "DejaVu Sans".
  static Font* Default();
  static constexpr const char* DEFAULT_FAMILY = "DejaVu Sans";

  explicit Font(const std::string& family);
  ~Font() override;

  const std::string& family() const { return family_; }
  // The file fontconfig chose for the regular face.
  const std::string& file() const;
  // The file a style is drawn from: its own face, or the regular one when the style is synthesised.
  const std::string& FileOf(FontStyle style);

  // Rasterises the glyph on first use. Missing characters give the face's replacement glyph.
  GlyphInfo Glyph(char32_t c, int pixelSize, FontStyle style);
  GlyphInfo GlyphById(uint32_t glyph, int pixelSize, FontStyle style);
  FontMetrics Metrics(int pixelSize, FontStyle style);
  // Shapes one left-to-right run of a single size and style; `out` is replaced, in visual order.
  void Shape(std::u32string_view run, int pixelSize, FontStyle style, std::vector<ShapedGlyph>& out);

  Texture2D* atlas();
  uint64_t generation() const;
  // Uploads pending glyphs (called before drawing).
  void ApplyAtlas();

  struct Impl;

 private:
  std::string family_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace engine
