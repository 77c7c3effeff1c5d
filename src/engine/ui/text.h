// Text: a graphic that draws a string in its rectangle with a font of the fontconfig family `font`
// (default "DejaVu Sans"), at `fontSize` canvas units, aligned, wrapped, with <b>/<i>/<color>/<size>
// rich text. Glyphs are rasterised at fontSize × the canvas scaler's dynamic pixels per unit. The
// layout is cached until the text, the settings, the rectangle or the font atlas change; an edit lays
// out again only the paragraph it touched (TextLayouter).
// `renderQueue` (when not −1) draws this text with its own material copy at that queue.
#pragma once

#include <string>

#include "engine/ui/graphic.h"
#include "engine/ui/text_layout.h"

namespace engine {

class Text : public Graphic {
 public:
  enum class HorizontalOverflow { Wrap = 0, Overflow = 1 };
  enum class VerticalOverflow { Truncate = 0, Overflow = 1 };

  std::string text;
  std::string font = Font::DEFAULT_FAMILY;
  float fontSize = 14;
  FontStyle fontStyle = FontStyle::Normal;
  TextAnchor alignment = TextAnchor::UpperLeft;
  bool supportRichText = true;
  HorizontalOverflow horizontalOverflow = HorizontalOverflow::Wrap;
  VerticalOverflow verticalOverflow = VerticalOverflow::Overflow;
  float lineSpacing = 1;
  int renderQueue = -1;

  template <class F>
  static void Fields(F& f) {
    Graphic::Fields(f);
    f.Add(FAB_FIELD(Text, text))
        .Add(FAB_FIELD(Text, font))
        .Add(FAB_FIELD(Text, fontSize))
        .Add(FAB_FIELD(Text, fontStyle))
        .Add(FAB_FIELD(Text, alignment))
        .Add(FAB_FIELD(Text, supportRichText))
        .Add(FAB_FIELD(Text, horizontalOverflow))
        .Add(FAB_FIELD(Text, verticalOverflow))
        .Add(FAB_FIELD(Text, lineSpacing))
        .Add(FAB_FIELD(Text, renderQueue));
  }

  void SetText(std::string s) { text = std::move(s); }
  // The font in use (falls back to the default family when `font` is not found).
  Font* GetFont();
  // Pixels per canvas unit glyphs are rasterised at.
  float pixelsPerUnit() const;

  // The layout in the current rectangle.
  const TextLayout& GetLayout();
  // Width and height the text needs without wrapping (width) and wrapped in its rectangle (height).
  float preferredWidth();
  float preferredHeight();
  TextSettings Settings() const;

  void PopulateMesh(std::vector<UIMeshBatch>& out) override;

 private:
  TextLayouter layouter_;
  TextSettings cached_settings_;
  std::string cached_text_;
  uint64_t cached_generation_ = 0;
  bool has_layout_ = false;
  Font* font_ = nullptr;
  std::string font_family_;
};

}  // namespace engine
