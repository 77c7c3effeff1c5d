#include "engine/ui/text_layout.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "engine/ui/utf8.h"

namespace engine {

namespace {

struct Item {
  char32_t c;
  int src;
  FontStyle style;
  Color color;
  int pixelSize;
  float scale;  // units per pixel
  float advance = 0;
  float kern = 0;  // kerning with the previous character (same size and style only)
  GlyphInfo glyph;
};

std::optional<Color> ParseColor(std::u32string_view v) {
  std::string s = utf8::Encode(v);
  if (!s.empty() && s.front() == '"' && s.back() == '"' && s.size() >= 2) s = s.substr(1, s.size() - 2);
  static const std::pair<const char*, Color> NAMED[] = {
      {"white", {1, 1, 1, 1}},         {"black", {0, 0, 0, 1}},         {"red", {1, 0, 0, 1}},
      {"green", {0, 0.5f, 0, 1}},      {"blue", {0, 0, 1, 1}},          {"yellow", {1, 0.92f, 0.016f, 1}},
      {"grey", {0.5f, 0.5f, 0.5f, 1}}, {"gray", {0.5f, 0.5f, 0.5f, 1}}, {"orange", {1, 0.65f, 0, 1}},
      {"cyan", {0, 1, 1, 1}},          {"magenta", {1, 0, 1, 1}},
  };
  for (auto& [name, c] : NAMED)
    if (s == name) return c;
  if (s.size() != 7 && s.size() != 9) return std::nullopt;
  if (s[0] != '#') return std::nullopt;
  Color c{0, 0, 0, 1};
  for (size_t i = 0; i + 1 < s.size(); i += 2) {
    int v2 = 0;
    for (int k = 1; k <= 2; ++k) {
      char ch = s[i + k];
      int d = ch >= '0' && ch <= '9'   ? ch - '0'
              : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10
              : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10
                                       : -1;
      if (d < 0) return std::nullopt;
      v2 = v2 * 16 + d;
    }
    c[static_cast<int>(i / 2)] = v2 / 255.0f;
  }
  return c;
}

struct StyleState {
  int bold = 0, italic = 0;
  std::vector<Color> colors;
  std::vector<float> sizes;
};

// Recognises a tag at text[i] ('<'); returns its length and updates the style, or 0 when it is not one.
size_t ParseTag(const std::u32string& t, size_t i, StyleState& st) {
  size_t close = t.find(U'>', i);
  if (close == std::u32string::npos) return 0;
  std::u32string_view tag(t.data() + i + 1, close - i - 1);
  size_t len = close - i + 1;
  if (tag == U"b") return ++st.bold, len;
  if (tag == U"i") return ++st.italic, len;
  if (tag == U"/b") return st.bold > 0 ? (--st.bold, len) : 0;
  if (tag == U"/i") return st.italic > 0 ? (--st.italic, len) : 0;
  if (tag == U"/color") return st.colors.empty() ? 0 : (st.colors.pop_back(), len);
  if (tag == U"/size") return st.sizes.empty() ? 0 : (st.sizes.pop_back(), len);
  if (tag.substr(0, 6) == U"color=") {
    auto c = ParseColor(tag.substr(6));
    if (!c) return 0;
    st.colors.push_back(*c);
    return len;
  }
  if (tag.substr(0, 5) == U"size=") {
    std::string num = utf8::Encode(tag.substr(5));
    char* end = nullptr;
    float v = std::strtof(num.c_str(), &end);
    if (num.empty() || end != num.c_str() + num.size() || !(v > 0) || v > 1000) return 0;
    st.sizes.push_back(v);
    return len;
  }
  return 0;
}

FontStyle Combine(FontStyle base, const StyleState& st) {
  int s = static_cast<int>(base);
  if (st.bold) s |= 1;
  if (st.italic) s |= 2;
  return static_cast<FontStyle>(s);
}

int PixelSize(float units, float ppu) {
  float px = units * (ppu > 0 ? ppu : 1);
  return std::clamp(static_cast<int>(std::lround(px)), 1, 512);
}

void BuildOnce(const std::u32string& text, const TextSettings& set, Font* font, TextLayout& out) {
  out = TextLayout{};
  out.font = font;
  out.generation = font->generation();

  std::vector<Item> items;
  StyleState st;
  const int n = static_cast<int>(text.size());
  for (size_t i = 0; i < text.size();) {
    if (set.richText && text[i] == U'<') {
      size_t len = ParseTag(text, i, st);
      if (len > 0) {
        i += len;
        continue;
      }
    }
    Item it;
    it.c = text[i];
    it.src = static_cast<int>(i);
    it.style = Combine(set.style, st);
    it.color = st.colors.empty() ? set.color : st.colors.back() * Color(1, 1, 1, set.color.w);
    float size = st.sizes.empty() ? set.fontSize : st.sizes.back();
    it.pixelSize = PixelSize(size, set.pixelsPerUnit);
    it.scale = size / it.pixelSize;
    if (it.c != U'\n') {
      it.glyph = font->Glyph(it.c == U'\t' ? U' ' : it.c, it.pixelSize, it.style);
      it.advance = it.glyph.advance * it.scale * (it.c == U'\t' ? 4 : 1);
      const Item* prev = items.empty() ? nullptr : &items.back();
      if (prev && prev->c != U'\n' && prev->pixelSize == it.pixelSize && prev->style == it.style)
        it.kern = font->Kerning(prev->c, it.c, it.pixelSize, it.style) * it.scale;
    }
    items.push_back(it);
    ++i;
  }

  // Line breaking over items: [begin, end) per line.
  struct Span {
    size_t begin, end;
    size_t next;  // first item of the next line
  };
  std::vector<Span> spans;
  const float max_w = set.rect.width;
  size_t line_start = 0;
  float w = 0;
  size_t last_space = SIZE_MAX;
  for (size_t k = 0; k < items.size(); ++k) {
    const Item& it = items[k];
    if (it.c == U'\n') {
      spans.push_back({line_start, k, k + 1});
      line_start = k + 1;
      w = 0;
      last_space = SIZE_MAX;
      continue;
    }
    float kern = k > line_start ? it.kern : 0;
    bool is_space = it.c == U' ' || it.c == U'\t';
    if (set.wrap && !is_space && k > line_start && w + kern + it.advance > max_w + 1e-3f) {
      if (last_space != SIZE_MAX && last_space >= line_start) {
        spans.push_back({line_start, last_space, last_space + 1});
        line_start = last_space + 1;
      } else {
        spans.push_back({line_start, k, k});
        line_start = k;
      }
      last_space = SIZE_MAX;
      w = 0;
      for (size_t j = line_start; j < k; ++j) w += items[j].advance;
      w += it.advance;
      continue;
    }
    if (is_space) last_space = k;
    w += kern + it.advance;
  }
  spans.push_back({line_start, items.size(), items.size()});

  // Vertical metrics per line (the largest size on the line).
  FontMetrics base = font->Metrics(PixelSize(set.fontSize, set.pixelsPerUnit), set.style);
  float base_scale = set.fontSize / PixelSize(set.fontSize, set.pixelsPerUnit);
  struct VLine {
    float asc, height;
  };
  std::vector<VLine> vl;
  float total = 0;
  for (auto& sp : spans) {
    float asc = base.ascender * base_scale, h = base.lineHeight * base_scale;
    for (size_t k = sp.begin; k < sp.end; ++k) {
      const Item& it = items[k];
      if (it.pixelSize == PixelSize(set.fontSize, set.pixelsPerUnit)) continue;
      FontMetrics m = font->Metrics(it.pixelSize, it.style);
      asc = std::max(asc, m.ascender * it.scale);
      h = std::max(h, m.lineHeight * it.scale);
    }
    h *= set.lineSpacing;
    vl.push_back({asc, h});
    total += h;
  }
  if (set.truncate) {
    float acc = 0;
    size_t keep = 0;
    for (; keep < vl.size(); ++keep) {
      if (acc + vl[keep].height > set.rect.height + 1e-3f) break;
      acc += vl[keep].height;
    }
    spans.resize(keep);
    vl.resize(keep);
    total = acc;
  }

  const Rect& r = set.rect;
  int va = static_cast<int>(set.alignment) / 3, ha = static_cast<int>(set.alignment) % 3;
  float top = va == 0 ? r.yMax() : va == 1 ? r.y + (r.height + total) * 0.5f : r.y + total;
  out.height = total;
  out.carets.assign(n + 1, TextCaret{});
  std::vector<bool> set_caret(n + 1, false);

  for (size_t li = 0; li < spans.size(); ++li) {
    const Span& sp = spans[li];
    TextLine line;
    line.top = top;
    line.height = vl[li].height;
    line.baseline = top - vl[li].asc - (vl[li].height - vl[li].height / set.lineSpacing) * 0.5f;
    // Width without trailing spaces.
    size_t last = sp.end;
    while (last > sp.begin && (items[last - 1].c == U' ' || items[last - 1].c == U'\t')) --last;
    float lw = 0;
    for (size_t k = sp.begin; k < last; ++k) lw += (k > sp.begin ? items[k].kern : 0) + items[k].advance;
    line.width = lw;
    line.x = ha == 0 ? r.x : ha == 1 ? r.x + (r.width - lw) * 0.5f : r.xMax() - lw;
    auto src_of = [&](size_t k) { return k < items.size() ? items[k].src : n; };
    line.firstChar = src_of(sp.begin);
    line.endChar = src_of(sp.end);

    float pen = line.x;
    for (size_t k = sp.begin; k < sp.end; ++k) {
      Item& it = items[k];
      if (k > sp.begin) pen += it.kern;
      out.carets[it.src] = {pen, static_cast<int>(li)};
      set_caret[it.src] = true;
      const GlyphInfo& g = it.glyph;
      if (g.width > 0 && g.height > 0) {
        GlyphQuad q;
        float x0 = pen + g.bitmapLeft * it.scale;
        float y1 = line.baseline + g.bitmapTop * it.scale;
        q.rect = Rect{x0, y1 - g.height * it.scale, g.width * it.scale, g.height * it.scale};
        q.uvMin = {g.u0, g.v0};
        q.uvMax = {g.u1, g.v1};
        q.color = it.color;
        q.charIndex = it.src;
        out.quads.push_back(q);
      }
      pen += it.advance;
    }
    // The break character this line consumed (a line feed or a space), or the end of the text, sits
    // at the end of this line.
    if (sp.next > sp.end || sp.end == items.size()) {
      int pos = src_of(sp.end);
      out.carets[pos] = {pen, static_cast<int>(li)};
      set_caret[pos] = true;
    }
    out.width = std::max(out.width, lw);
    out.lines.push_back(line);
    top -= vl[li].height;
  }
  // Tag characters take the caret of the next visible position.
  for (int i = n; i >= 0; --i)
    if (!set_caret[i]) {
      if (i < n) {
        out.carets[i] = out.carets[i + 1];
      } else if (!out.lines.empty()) {
        const TextLine& l = out.lines.back();
        out.carets[i] = {l.x + l.width, static_cast<int>(out.lines.size()) - 1};
      }
    }
}

}  // namespace

TextLayout LayoutText(std::string_view text, const TextSettings& settings) {
  Font* font = settings.font ? settings.font : Font::Default();
  std::u32string t = utf8::Decode(text);
  TextLayout out;
  // A glyph that restarts the atlas mid-layout invalidates the uvs found before it: lay out again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    BuildOnce(t, settings, font, out);
    if (out.generation == font->generation()) break;
  }
  return out;
}

int TextLayout::CaretAt(Vector2 p) const {
  if (carets.empty() || lines.empty()) return 0;
  int line = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    line = static_cast<int>(i);
    if (p.y >= lines[i].top - lines[i].height) break;
  }
  int best = 0;
  float best_d = INFINITY;
  for (size_t i = 0; i < carets.size(); ++i) {
    if (carets[i].line != line) continue;
    float d = std::fabs(carets[i].x - p.x);
    if (d < best_d) {
      best_d = d;
      best = static_cast<int>(i);
    }
  }
  return best;
}

std::vector<Rect> TextLayout::SelectionRects(int from, int to) const {
  std::vector<Rect> out;
  if (carets.empty() || lines.empty()) return out;
  int n = static_cast<int>(carets.size()) - 1;
  from = std::clamp(from, 0, n);
  to = std::clamp(to, 0, n);
  if (from > to) std::swap(from, to);
  if (from == to) return out;
  int l0 = carets[from].line, l1 = carets[to].line;
  for (int l = l0; l <= l1; ++l) {
    const TextLine& line = lines[l];
    float x0 = l == l0 ? carets[from].x : line.x;
    float x1 = l == l1 ? carets[to].x : line.x + line.width;
    if (x1 > x0) out.push_back(Rect{x0, line.top - line.height, x1 - x0, line.height});
  }
  return out;
}

Rect TextLayout::CaretRect(int position, float width) const {
  if (carets.empty() || lines.empty()) return Rect{0, 0, width, 0};
  position = std::clamp(position, 0, static_cast<int>(carets.size()) - 1);
  const TextCaret& c = carets[position];
  const TextLine& l = lines[c.line];
  return Rect{c.x - width * 0.5f, l.top - l.height, width, l.height};
}

}  // namespace engine
