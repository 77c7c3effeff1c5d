/*
 * Turns a string and its style into one batch of textured glyph quads. GetLayout resolves the
 * font, gathers the settings and runs the layouter when something it depends on has changed, then
 * PopulateMesh copies the quads out. The preferred sizes measure through a separate LayoutText
 * call, so they leave the cached layout alone.
 */
#include "engine/ui/text.h"

#include "engine/log.h"
#include "engine/node.h"
#include "engine/render/texture.h"
#include "engine/ui/canvas.h"
#include "engine/ui/canvas_scaler.h"
#include "engine/ui/rect_transform.h"

namespace engine {

REGISTER_COMPONENT(Text);

namespace {
bool SameSettings(const TextSettings& a, const TextSettings& b) {
  return a.font == b.font && a.fontSize == b.fontSize && a.style == b.style && a.alignment == b.alignment &&
         a.richText == b.richText && a.wrap == b.wrap && a.truncate == b.truncate &&
         a.lineSpacing == b.lineSpacing && a.pixelsPerUnit == b.pixelsPerUnit && a.color == b.color &&
         a.rect == b.rect;
}
}  // namespace

Font* Text::GetFont() {
  if (!font_ || font_family_ != font) {
    // The name is stored before the lookup, so a family that fails is looked up and logged once
    // rather than on later calls, until the name changes.
    font_family_ = font;
    try {
      font_ = font.empty() ? Font::Default() : Font::Find(font);
    } catch (const std::exception& e) {
      Log::Warning("text '{}': {}; using {}", node() ? node()->name : "", e.what(), Font::DEFAULT_FAMILY);
      font_ = Font::Default();
    }
  }
  return font_;
}

float Text::pixelsPerUnit() const {
  Canvas* c = canvas();
  if (!c && node()) c = node()->GetComponentInParent<Canvas>();
  if (c)
    if (auto* s = c->GetComponent<CanvasScaler>())
      return s->dynamicPixelsPerUnit > 0 ? s->dynamicPixelsPerUnit : 1;
  return 1;
}

TextSettings Text::Settings() const {
  TextSettings s;
  // Null until GetFont has run, which is why GetLayout calls it first and the preferred sizes
  // overwrite this field.
  s.font = font_;
  s.fontSize = fontSize;
  s.style = fontStyle;
  s.alignment = alignment;
  s.richText = supportRichText;
  s.wrap = horizontalOverflow == HorizontalOverflow::Wrap;
  s.truncate = verticalOverflow == VerticalOverflow::Truncate;
  s.lineSpacing = lineSpacing;
  s.pixelsPerUnit = pixelsPerUnit();
  s.color = DrawColor();
  if (auto* rt = rectTransform()) s.rect = rt->rect();
  return s;
}

const TextLayout& Text::GetLayout() {
  Font* f = GetFont();
  TextSettings s = Settings();
  if (!has_layout_ || cached_text_ != text || cached_generation_ != f->generation() ||
      !SameSettings(s, cached_settings_)) {
    layouter_.Layout(text, s);
    cached_settings_ = s;
    cached_text_ = text;
    // Read after Layout, since rasterising can restart the atlas; the earlier generation would
    // force another layout on the next call.
    cached_generation_ = f->generation();
    has_layout_ = true;
  }
  return layouter_.layout();
}

float Text::preferredWidth() {
  TextSettings s = Settings();
  s.font = GetFont();
  s.wrap = false;
  // Truncated lines would not count towards the width.
  s.truncate = false;
  return LayoutText(text, s).width;
}

float Text::preferredHeight() {
  TextSettings s = Settings();
  s.font = GetFont();
  s.truncate = false;
  return LayoutText(text, s).height;
}

void Text::PopulateMesh(std::vector<UIMeshBatch>& out) {
  const TextLayout& l = GetLayout();
  if (l.quads.empty()) return;
  UIMeshBatch b;
  b.texture = l.font->atlas();
  b.alphaTexture = true;
  b.vertices.reserve(l.quads.size() * 4);
  b.indices.reserve(l.quads.size() * 6);
  for (const GlyphQuad& q : l.quads) b.AddRect(q.rect, q.color, q.uvMin, q.uvMax);
  out.push_back(std::move(b));
}

}  // namespace engine
