/*
 * Lays out text as shaped, wrapped paragraphs and answers caret and selection queries on the
 * result. Layout decodes the UTF-8, splits it at line feeds and calls Build, which reuses
 * paragraphs whose source and starting style still match and sends the rest through Shape and
 * Wrap. Assemble then places the lines in the rectangle and writes quads, lines and carets.
 * Paragraph coordinates are relative to the paragraph's own start, so a paragraph can move without
 * being shaped again. Positions in the output index code points, tags and line feeds included.
 */
#include "engine/ui/text_layout.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "engine/ui/graphemes.h"
#include "engine/ui/utf8.h"

namespace engine {

namespace {

// Takes a lower-case name or # with six or eight hex digits, with or without double quotes; other
// input gives nullopt, which makes ParseTag leave the tag as visible text. For #ff8000 the pairs
// ff, 80 and 00 give 1, 128/255 and 0, and alpha stays 1.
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
  bool operator==(const StyleState& o) const {
    return bold == o.bold && italic == o.italic && colors == o.colors && sizes == o.sizes;
  }
};

// Recognises a tag at text[i] ('<'); returns its length and updates the style, or 0 when it is not one.
size_t ParseTag(std::u32string_view t, size_t i, StyleState& st) {
  size_t close = t.find(U'>', i);
  if (close == std::u32string_view::npos) return 0;
  std::u32string_view tag(t.data() + i + 1, close - i - 1);
  size_t len = close - i + 1;
  if (tag == U"b") return ++st.bold, len;
  if (tag == U"i") return ++st.italic, len;
  // A closing tag with nothing open returns 0, so it is drawn as ordinary characters and st stays
  // unchanged.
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
    // The number must use up the whole string; !(v > 0) also turns away NaN, which v <= 0 would
    // let through.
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

// At least 1, because Shape divides by the result to get the item's scale.
int PixelSize(float units, float ppu) {
  float px = units * (ppu > 0 ? ppu : 1);
  return std::clamp(static_cast<int>(std::lround(px)), 1, 512);
}

// One visible code point of a paragraph (tags taken out). x and advance are in the caller's units from
// the paragraph's start; a ligature's advance is shared by the graphemes it covers.
struct Item {
  char32_t c;
  int src;  // source position in the paragraph
  FontStyle style;
  Color color;
  int pixelSize;
  float scale;  // units per pixel
  float x = 0;
  float advance = 0;
  bool boundary = true;  // a grapheme starts here
};

struct PGlyph {
  GlyphInfo glyph;
  int item;    // the first item of its cluster
  float x, y;  // pen plus offset, units from the paragraph's start and the baseline
  float scale;
};

struct PLine {
  int begin, end, next;  // items; next is the first item of the following line
  int glyphBegin, glyphEnd;
  float asc, height;  // spacing applied
  float width;        // without trailing spaces
};

struct Paragraph {
  // An owned copy, because the next Layout overwrites Impl::text and Build then compares against
  // the old string.
  std::u32string source;  // without its line feed
  // The style state before the first character and after the last. Build chains them, so an open
  // tag carries over line feeds.
  StyleState start, end;
  std::vector<Item> items;
  std::vector<PGlyph> glyphs;
  std::vector<PLine> lines;
  std::vector<uint8_t> boundary;  // per source position, 0..source.size()
};

bool IsSpace(char32_t c) { return c == U' ' || c == U'\t'; }

// Items, shaping and grapheme stops of one paragraph.
void Shape(std::u32string_view src, const TextSettings& set, Font* font, Paragraph& p) {
  p.source.assign(src.begin(), src.end());
  p.items.clear();
  p.glyphs.clear();
  StyleState st = p.start;
  for (size_t i = 0; i < src.size();) {
    if (set.richText && src[i] == U'<') {
      size_t len = ParseTag(src, i, st);
      if (len > 0) {
        i += len;
        continue;
      }
    }
    Item it;
    it.c = src[i];
    it.src = static_cast<int>(i);
    it.style = Combine(set.style, st);
    // A colour tag keeps the base alpha as a factor, so fading the whole text fades tagged parts
    // too: 0.5 in the tag and 0.5 in the base give 0.25.
    it.color = st.colors.empty() ? set.color : st.colors.back() * Color(1, 1, 1, set.color.w);
    float size = st.sizes.empty() ? set.fontSize : st.sizes.back();
    it.pixelSize = PixelSize(size, set.pixelsPerUnit);
    // Rounding the pixel size must not change the layout size. Size 13 at 1.5 pixels per unit is
    // 19.5, rasterised at 20, and the scale 0.65 brings it back to 13 units.
    it.scale = size / it.pixelSize;
    p.items.push_back(it);
    ++i;
  }
  p.end = st;

  // Grapheme stops over the visible text; a tag's positions stop where the next visible one does.
  thread_local std::u32string visible;
  thread_local std::vector<uint8_t> vb;
  visible.clear();
  for (const Item& it : p.items) visible.push_back(it.c);
  graphemes::Boundaries(visible, vb);
  for (size_t k = 0; k < p.items.size(); ++k) p.items[k].boundary = vb[k] != 0;
  p.boundary.assign(src.size() + 1, 1);
  {
    // Walks backwards so that tag positions pick up the flag of the visible character after them.
    // With a tag between a letter and its combining accent, the accent's 0 spreads over the tag
    // and no caret stops there.
    size_t k = p.items.size();
    uint8_t next = 1;
    for (size_t i = src.size(); i-- > 0;) {
      if (k > 0 && p.items[k - 1].src == static_cast<int>(i)) next = p.items[--k].boundary;
      p.boundary[i] = next;
    }
  }

  // Runs of one style and size, shaped; cluster advances go to the items that start graphemes.
  thread_local std::u32string run;
  thread_local std::vector<ShapedGlyph> shaped;
  thread_local std::vector<float> cluster_adv;
  thread_local std::vector<uint8_t> cluster_start;
  float pen = 0;
  for (size_t b = 0; b < p.items.size();) {
    size_t e = b + 1;
    // Colour does not end a run, so a ligature can span a colour change; its glyph then takes the
    // colour of its first item.
    while (e < p.items.size() && p.items[e].style == p.items[b].style &&
           p.items[e].pixelSize == p.items[b].pixelSize)
      ++e;
    const Item& first = p.items[b];
    const float scale = first.scale;
    run.clear();
    // A tab is shaped as a space and its advance multiplied by 4 below, so a space of 4 units
    // makes a tab of 16.
    for (size_t k = b; k < e; ++k) run.push_back(p.items[k].c == U'\t' ? U' ' : p.items[k].c);
    font->Shape(run, first.pixelSize, first.style, shaped);
    const size_t n = e - b;
    cluster_adv.assign(n, 0);
    cluster_start.assign(n, 0);
    float gpen = pen;
    for (const ShapedGlyph& g : shaped) {
      const size_t k = std::min<size_t>(g.cluster, n - 1);
      const float adv = g.advance * scale * (p.items[b + k].c == U'\t' ? 4 : 1);
      cluster_adv[k] += adv;
      cluster_start[k] = 1;
      PGlyph pg;
      pg.glyph = font->GlyphById(g.glyph, first.pixelSize, first.style);
      pg.item = static_cast<int>(b + k);
      pg.x = gpen + g.xOffset * scale;
      pg.y = g.yOffset * scale;
      pg.scale = scale;
      p.glyphs.push_back(pg);
      gpen += adv;
    }
    // Shares out a cluster's advance over the items up to the next cluster start. A ligature 10
    // units wide over two graphemes gives 5 to both, so a caret can stand inside it, while a
    // combining mark gets 0 and stays with its base.
    for (size_t k = 0; k < n;) {
      size_t k1 = k + 1;
      while (k1 < n && !cluster_start[k1]) ++k1;
      int stops = 0;
      for (size_t j = k; j < k1; ++j) stops += p.items[b + j].boundary;
      const float share = stops > 1 ? cluster_adv[k] / stops : cluster_adv[k];
      for (size_t j = k; j < k1; ++j) {
        Item& it = p.items[b + j];
        it.x = pen;
        it.advance = stops > 1 ? (it.boundary ? share : 0) : (j == k ? share : 0);
        pen += it.advance;
      }
      k = k1;
    }
    b = e;
  }
}

// Greedy line breaking from line `from` on (the lines before it are kept).
void Wrap(Paragraph& p, size_t from, const TextSettings& set, Font* font) {
  p.lines.resize(std::min(from, p.lines.size()));
  const auto& items = p.items;
  const int count = static_cast<int>(items.size());
  const float max_w = set.rect.width;
  auto end_x = [&](int k) { return items[k].x + items[k].advance; };
  auto push = [&](int begin, int end, int next) { p.lines.push_back({begin, end, next, 0, 0, 0, 0, 0}); };
  int line_start = p.lines.empty() ? 0 : p.lines.back().next;
  int last_space = -1;
  for (int k = line_start; k < count; ++k) {
    const Item& it = items[k];
    const bool space = IsSpace(it.c);
    // Spaces do not trigger a break, so trailing ones may hang past the edge, and k > line_start
    // keeps at least one item on a line. With width 50 and 10-unit characters, "aaaa bbbb"
    // overflows at the first b (60): the line holds items 0 to 3, the space is consumed and the
    // next line starts at 5.
    if (set.wrap && !space && k > line_start && end_x(k) - items[line_start].x > max_w + 1e-3f) {
      if (last_space >= line_start) {
        push(line_start, last_space, last_space + 1);
        line_start = last_space + 1;
      } else {
        // With no space to break at, the word itself is split, backing up to a grapheme start to
        // keep marks with their letter. end and next are equal here, which Build and Assemble read
        // as a break that consumed nothing.
        int brk = k;
        while (brk > line_start && !items[brk].boundary) --brk;
        if (brk == line_start) continue;  // one grapheme wider than the line
        push(line_start, brk, brk);
        line_start = brk;
      }
      last_space = -1;
      if (space) last_space = k;
      continue;
    }
    if (space) last_space = k;
  }
  // Runs for an empty paragraph too, giving it one empty line of the base height.
  push(line_start, count, count);

  // Glyph ranges, widths and vertical metrics of the new lines.
  const int base_px = PixelSize(set.fontSize, set.pixelsPerUnit);
  const FontMetrics base = font->Metrics(base_px, set.style);
  const float base_scale = set.fontSize / base_px;
  int g = 0;
  const int gcount = static_cast<int>(p.glyphs.size());
  for (size_t li = 0; li < p.lines.size(); ++li) {
    PLine& l = p.lines[li];
    while (g < gcount && p.glyphs[g].item < l.begin) ++g;
    l.glyphBegin = g;
    while (g < gcount && p.glyphs[g].item < l.end) ++g;
    l.glyphEnd = g;
    // Kept lines needed new glyph ranges, since Shape rebuilt the glyph list, but their width and
    // height stand.
    if (li < from) continue;
    int last = l.end;
    while (last > l.begin && IsSpace(items[last - 1].c)) --last;
    l.width = last > l.begin ? end_x(last - 1) - items[l.begin].x : 0;
    float asc = base.ascender * base_scale, h = base.lineHeight * base_scale;
    for (int k = l.begin; k < l.end; ++k) {
      const Item& it = items[k];
      if (it.pixelSize == base_px) continue;
      FontMetrics m = font->Metrics(it.pixelSize, it.style);
      asc = std::max(asc, m.ascender * it.scale);
      h = std::max(h, m.lineHeight * it.scale);
    }
    l.asc = asc;
    l.height = h * set.lineSpacing;
  }
}

// Settings that change shaping or line breaks.
bool SameShaping(const TextSettings& a, const TextSettings& b) {
  // Width matters just when wrapping. Colour is here because items store their resolved colour;
  // height, alignment and truncation are left out as Assemble applies them afresh.
  return a.font == b.font && a.fontSize == b.fontSize && a.style == b.style && a.richText == b.richText &&
         a.wrap == b.wrap && (!a.wrap || a.rect.width == b.rect.width) && a.lineSpacing == b.lineSpacing &&
         a.pixelsPerUnit == b.pixelsPerUnit && a.color == b.color;
}

}  // namespace

struct TextLayouter::Impl {
  std::vector<Paragraph> paragraphs;
  TextSettings settings;
  Font* font = nullptr;
  uint64_t generation = 0;
  bool valid = false;
  TextLayout out;
  int shaped = 0, wrapped = 0;
  std::u32string text;
  std::vector<std::u32string_view> sources;
  std::vector<uint8_t> caret_set;
  size_t changed_from = 0;  // the first paragraph the last Build laid out again
  // What the output held at the start of each paragraph, for an edit that keeps the ones before it.
  struct Placed {
    size_t quads, lines;
    int offset;
    float width;  // widest line before it
  };
  std::vector<Placed> placed;
  bool placed_valid = false;
  TextSettings placed_settings;

  void Build(const TextSettings& set);
  void Assemble(const TextSettings& set);
};

TextLayouter::TextLayouter() : impl_(std::make_unique<Impl>()) {}
TextLayouter::~TextLayouter() = default;
const TextLayout& TextLayouter::layout() const { return impl_->out; }
int TextLayouter::shapedParagraphs() const { return impl_->shaped; }
int TextLayouter::wrappedLines() const { return impl_->wrapped; }
TextLayout TextLayouter::Take() {
  impl_->valid = false;
  impl_->paragraphs.clear();
  return std::move(impl_->out);
}
void TextLayouter::Clear() {
  impl_->paragraphs.clear();
  impl_->valid = false;
}

const TextLayout& TextLayouter::Layout(std::string_view utf8text, const TextSettings& settings) {
  Impl& m = *impl_;
  Font* font = settings.font ? settings.font : Font::Default();
  TextSettings set = settings;
  set.font = font;
  utf8::DecodeInto(utf8text, m.text);
  m.sources.clear();
  // N line feeds give N + 1 paragraphs, so empty text has one paragraph and a trailing line feed
  // adds an empty one.
  for (size_t b = 0;;) {
    size_t e = m.text.find(U'\n', b);
    if (e == std::u32string::npos) {
      m.sources.emplace_back(m.text.data() + b, m.text.size() - b);
      break;
    }
    m.sources.emplace_back(m.text.data() + b, e - b);
    b = e + 1;
  }
  m.shaped = m.wrapped = 0;
  // A glyph that restarts the atlas mid-layout invalidates the uvs found before it: lay out again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (!m.valid || m.font != font || m.generation != font->generation() || !SameShaping(set, m.settings))
      m.paragraphs.clear();
    m.font = font;
    // Recorded before Build, so that comparing afterwards shows whether Build itself restarted the
    // atlas. If it did, valid goes false and the next attempt, or the next call after the third,
    // drops the paragraphs.
    m.generation = font->generation();
    m.settings = set;
    m.valid = true;
    m.Build(set);
    if (m.generation == font->generation()) break;
    m.valid = false;
  }
  m.Assemble(set);
  return m.out;
}

// Treats a change as one edited stretch between an unchanged front and back. Going from A B C to A
// X C gives pre 1 and suf 1, and X alone is shaped, provided C still starts in the same style.
void TextLayouter::Impl::Build(const TextSettings& set) {
  const size_t nn = sources.size(), no = paragraphs.size();
  changed_from = 0;
  // Unchanged paragraphs at the front, then at the back (each starting in the same style).
  size_t pre = 0;
  StyleState st;
  while (pre < nn && pre < no && paragraphs[pre].start == st && paragraphs[pre].source == sources[pre])
    st = paragraphs[pre++].end;
  changed_from = pre;
  // Matched by source alone; the loop over tail checks the starting style. Stopping at nn - pre
  // and no - pre keeps the two ends from sharing a paragraph, as when one of two equal lines is
  // deleted.
  size_t suf = 0;
  while (suf < nn - pre && suf < no - pre && paragraphs[no - 1 - suf].source == sources[nn - 1 - suf]) ++suf;
  std::vector<Paragraph> middle_old;
  middle_old.reserve(no - pre - suf);
  for (size_t i = pre; i < no - suf; ++i) middle_old.push_back(std::move(paragraphs[i]));
  std::vector<Paragraph> tail;
  tail.reserve(suf);
  for (size_t i = no - suf; i < no; ++i) tail.push_back(std::move(paragraphs[i]));
  paragraphs.resize(pre);
  for (size_t i = pre; i < nn - suf; ++i) {
    Paragraph p;
    p.start = st;
    // The first edited paragraph keeps its old lines up to the line above the edit.
    size_t keep = 0;
    if (i == pre && !middle_old.empty() && middle_old[0].start == st) {
      Paragraph& old = middle_old[0];
      const std::u32string_view now = sources[i];
      size_t common = 0;
      while (common < now.size() && common < old.source.size() && now[common] == old.source[common]) ++common;
      // An edit behind an open < can complete or break a tag, changing characters that compare
      // equal, so the comparison point moves back to the last one.
      if (set.richText) {
        size_t lt = now.substr(0, common).rfind(U'<');
        if (lt != std::u32string_view::npos) common = lt;
      }
      size_t edit_line = 0;
      while (edit_line + 1 < old.lines.size() &&
             old.lines[edit_line + 1].begin < static_cast<int>(old.items.size()) &&
             old.items[old.lines[edit_line + 1].begin].src <= static_cast<int>(common))
        ++edit_line;
      keep = edit_line > 0 ? edit_line - 1 : 0;
      // A line that starts inside a word can move with the word: go back to one that starts after a break.
      while (keep > 0 && old.lines[keep - 1].next == old.lines[keep - 1].end) --keep;
      p.lines = std::move(old.lines);
    }
    Shape(sources[i], set, font, p);
    if (keep > 0) {
      // Kept breaks stand only when the text before them kept its advances.
      const int upto = p.lines[keep].begin;
      const Paragraph& old = middle_old[0];
      bool same = upto <= static_cast<int>(old.items.size()) && upto <= static_cast<int>(p.items.size());
      // An edit can reach backwards through shaping, for example when a new letter forms a
      // ligature, so positions must match exactly or the paragraph is wrapped from its first line.
      for (int k = 0; same && k < upto; ++k)
        same = old.items[k].src == p.items[k].src && old.items[k].x == p.items[k].x &&
               old.items[k].advance == p.items[k].advance;
      if (!same) keep = 0;
    }
    Wrap(p, keep, set, font);
    ++shaped;
    wrapped += static_cast<int>(p.lines.size() - keep);
    st = p.end;
    paragraphs.push_back(std::move(p));
  }
  for (size_t i = 0; i < suf; ++i) {
    Paragraph& p = tail[i];
    // Happens when an earlier edit opens or closes a tag. The new state passes on through st, and
    // once a paragraph ends as it used to, the following ones are reused.
    if (!(p.start == st)) {
      // Same source, different starting style (rich text): shape it again.
      p.start = st;
      Shape(sources[nn - suf + i], set, font, p);
      Wrap(p, 0, set, font);
      ++shaped;
      wrapped += static_cast<int>(p.lines.size());
    }
    st = p.end;
    paragraphs.push_back(std::move(p));
  }
}

void TextLayouter::Impl::Assemble(const TextSettings& set) {
  out.font = font;
  out.generation = generation;
  const int n = static_cast<int>(text.size());
  // Alignment runs in rows of three: the quotient picks top, middle or bottom, the remainder left,
  // centre or right. Value 5 gives 1 and 2, middle right.
  const int va = static_cast<int>(set.alignment) / 3, ha = static_cast<int>(set.alignment) % 3;
  // Top-aligned plain text keeps what the unchanged paragraphs before the edit put out; other
  // alignments move every line when the height changes, and tags fill carets across paragraphs.
  size_t from = 0;
  // Font and shaping changes need no test, as Layout has then cleared the paragraphs and
  // changed_from is 0. When no paragraph changed, changed_from equals their number, the test fails
  // and the whole output is placed again.
  if (placed_valid && va == 0 && !set.truncate && !set.richText && !placed_settings.truncate &&
      !placed_settings.richText && set.rect == placed_settings.rect &&
      set.alignment == placed_settings.alignment && changed_from < placed.size() &&
      changed_from < paragraphs.size())
    from = changed_from;
  placed_valid = false;
  placed.resize(from);
  const size_t first_line = from > 0 ? placed[from - 1].lines + paragraphs[from - 1].lines.size() : 0;
  if (from == 0) {
    out.quads.clear();
    out.lines.clear();
    out.width = 0;
  } else {
    const Placed& last = placed[from - 1];
    // placed holds the count before the last kept paragraph, so its own quads are added here. The
    // size test has to match the one that emits quads, or the resize would cut at the wrong place.
    size_t quads = last.quads;
    const Paragraph& lp = paragraphs[from - 1];
    for (const PLine& l : lp.lines)
      for (int g = l.glyphBegin; g < l.glyphEnd; ++g)
        if (lp.glyphs[g].glyph.width > 0 && lp.glyphs[g].glyph.height > 0) ++quads;
    out.quads.resize(quads);
    out.lines.resize(first_line);
    out.width = last.width;
    for (const PLine& l : lp.lines) out.width = std::max(out.width, l.width);
  }
  const int first_offset =
      from > 0 ? placed[from - 1].offset + static_cast<int>(paragraphs[from - 1].source.size()) + 1 : 0;
  out.carets.resize(n + 1);
  out.boundaries.resize(n + 1);
  caret_set.assign(n + 1, 0);
  // Carets before the first placed paragraph still hold, so they are marked as set and the fill at
  // the end leaves them.
  std::fill(caret_set.begin(), caret_set.begin() + std::min(first_offset, n + 1), 1);

  // Lines kept after truncation, and their total height.
  float total = 0;
  size_t kept_lines = 0;
  bool full = false;
  for (const Paragraph& p : paragraphs) {
    for (const PLine& l : p.lines) {
      // The first line that does not fit ends the text, even if a later one is lower. Height 50
      // with lines of 20 keeps two, since the third would reach 60.
      if (set.truncate && total + l.height > set.rect.height + 1e-3f) {
        full = true;
        break;
      }
      total += l.height;
      ++kept_lines;
    }
    if (full) break;
  }
  const Rect& r = set.rect;
  // y grows upwards, so lines are laid from top down. Middle alignment with height 100 and total
  // 40 starts at r.y + 70, leaving 30 above and below.
  float top = va == 0 ? r.yMax() : va == 1 ? r.y + (r.height + total) * 0.5f : r.y + total;
  if (first_line > 0) top = out.lines.back().top - out.lines.back().height;
  out.height = total;

  int offset = first_offset;  // source position of the paragraph
  size_t line_index = first_line;
  for (size_t pi = from; pi < paragraphs.size(); ++pi) {
    const Paragraph& p = paragraphs[pi];
    placed.push_back({out.quads.size(), out.lines.size(), offset, out.width});
    std::copy(p.boundary.begin(), p.boundary.end(), out.boundaries.begin() + offset);
    const int plen = static_cast<int>(p.source.size());
    const int nitems = static_cast<int>(p.items.size());
    for (const PLine& pl : p.lines) {
      if (line_index >= kept_lines) break;
      const int li = static_cast<int>(line_index++);
      TextLine line;
      line.top = top;
      line.height = pl.height;
      // Extra line spacing is split evenly above and below. With height 30 at spacing 1.5 the
      // natural height is 20, so the baseline drops by 5 more than the ascent.
      line.baseline = top - pl.asc - (pl.height - pl.height / set.lineSpacing) * 0.5f;
      line.width = pl.width;
      line.x = ha == 0 ? r.x : ha == 1 ? r.x + (r.width - pl.width) * 0.5f : r.xMax() - pl.width;
      auto src_of = [&](int k) { return offset + (k < nitems ? p.items[k].src : plen); };
      line.firstChar = src_of(pl.begin);
      line.endChar = src_of(pl.end);
      const float origin = pl.begin < nitems ? p.items[pl.begin].x : 0;
      const float dx = line.x - origin;
      for (int k = pl.begin; k < pl.end; ++k) {
        const int s = offset + p.items[k].src;
        out.carets[s] = {p.items[k].x + dx, li};
        caret_set[s] = 1;
      }
      for (int gi = pl.glyphBegin; gi < pl.glyphEnd; ++gi) {
        const PGlyph& pg = p.glyphs[gi];
        const GlyphInfo& g = pg.glyph;
        if (g.width <= 0 || g.height <= 0) continue;
        GlyphQuad q;
        const float x0 = pg.x + dx + g.bitmapLeft * pg.scale;
        const float y1 = line.baseline + pg.y + g.bitmapTop * pg.scale;
        q.rect = Rect{x0, y1 - g.height * pg.scale, g.width * pg.scale, g.height * pg.scale};
        q.uvMin = {g.u0, g.v0};
        q.uvMax = {g.u1, g.v1};
        q.color = p.items[pg.item].color;
        q.charIndex = offset + p.items[pg.item].src;
        out.quads.push_back(q);
      }
      // The break this line consumed (a space, or the paragraph's line feed) sits at its end.
      if (pl.next > pl.end || pl.end == nitems) {
        // A break inside a word does not get here, because its position is the first item of the
        // next line and gets its caret there.
        const int s = src_of(pl.end);
        const float x = pl.end > pl.begin ? p.items[pl.end - 1].x + p.items[pl.end - 1].advance + dx : line.x;
        out.carets[s] = {x, li};
        caret_set[s] = 1;
      }
      out.width = std::max(out.width, pl.width);
      out.lines.push_back(line);
      top -= pl.height;
    }
    offset += plen + 1;
  }
  placed_valid = placed.size() == paragraphs.size() && line_index == out.lines.size();
  placed_settings = set;
  // Tag characters take the caret of the next visible position.
  for (int i = n; i >= first_offset; --i)
    if (!caret_set[i]) {
      // Going backwards lets a row of tag characters copy the same caret one after another.
      // Position n lacks one when truncation dropped the last line; it then takes the end of the
      // last line shown, and the dropped positions before it follow.
      if (i < n) {
        out.carets[i] = out.carets[i + 1];
      } else if (!out.lines.empty()) {
        const TextLine& l = out.lines.back();
        out.carets[i] = {l.x + l.width, static_cast<int>(out.lines.size()) - 1};
      }
    }
}

TextLayout LayoutText(std::string_view text, const TextSettings& settings) {
  TextLayouter layouter;
  layouter.Layout(text, settings);
  return layouter.Take();
}

int TextLayout::CaretAt(Vector2 p) const {
  if (carets.empty() || lines.empty()) return 0;
  // A point above the text falls on the first line and one below it on the last, as the loop then
  // ends without a break.
  int line = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    line = static_cast<int>(i);
    if (p.y >= lines[i].top - lines[i].height) break;
  }
  int best = 0;
  float best_d = INFINITY;
  for (size_t i = 0; i < carets.size(); ++i) {
    // Positions inside a grapheme are passed over. With the strict comparison below, positions
    // sharing an x, such as a tag and the character after it, resolve to the first.
    if (carets[i].line != line || (i < boundaries.size() && !boundaries[i])) continue;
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
    // The first line starts at the from caret and the last ends at the to caret; lines between run
    // their whole width. An empty line gives no rectangle.
    float x0 = l == l0 ? carets[from].x : line.x;
    float x1 = l == l1 ? carets[to].x : line.x + line.width;
    if (x1 > x0) out.push_back(Rect{x0, line.top - line.height, x1 - x0, line.height});
  }
  return out;
}

// Centred on the caret position; with nothing laid out the result has zero height but keeps the
// width.
Rect TextLayout::CaretRect(int position, float width) const {
  if (carets.empty() || lines.empty()) return Rect{0, 0, width, 0};
  position = std::clamp(position, 0, static_cast<int>(carets.size()) - 1);
  const TextCaret& c = carets[position];
  const TextLine& l = lines[c.line];
  return Rect{c.x - width * 0.5f, l.top - l.height, width, l.height};
}

}  // namespace engine
