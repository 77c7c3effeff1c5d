/*
 * Turns text into glyph images and positions: fontconfig picks a file for a family and style,
 * FreeType measures and rasterises it, HarfBuzz shapes runs from the same file, and the bitmaps
 * are packed into one atlas. Faces, shaping fonts, metrics and glyphs are made on first use and
 * cached. When the atlas fills up, the glyph cache is emptied and the generation number rises,
 * which tells callers that texture coordinates they hold are stale. New pixels stay in memory
 * until ApplyAtlas uploads them.
 */
#include "engine/ui/font.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include <hb-ot.h>
#include <hb.h>

#include <mutex>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "engine/log.h"
#include "engine/render/texture.h"

namespace engine {

namespace {

constexpr int ATLAS_START = 512;
constexpr int ATLAS_MAX = 2048;
// Empty pixels left between glyphs, so bilinear filtering does not pick up a neighbour's edge.
constexpr int PAD = 1;
// Shear of synthesised italics (x += 0.2 y).
constexpr FT_Fixed ITALIC_SHEAR = 0x3333;

FT_Library Library() {
  static FT_Library lib = [] {
    FT_Library l = nullptr;
    if (FT_Init_FreeType(&l) != 0) throw std::runtime_error("FreeType could not be initialised");
    return l;
  }();
  return lib;
}

struct FaceFile {
  std::string file;
  int index = 0;
  // What the face file itself is, from FreeType: fontconfig's match claims a slant or weight it only
  // synthesises (its 90-synthetic rules) when the family has no such face.
  bool bold = false;
  bool italic = false;
};

FaceFile MatchFace(const std::string& family, bool bold, bool italic) {
  static std::once_flag once;
  std::call_once(once, [] { FcInit(); });
  FcPattern* pat = FcPatternCreate();
  FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  FcPatternAddInteger(pat, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  FcPatternAddInteger(pat, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  FcPatternAddBool(pat, FC_SCALABLE, FcTrue);
  // FcFontMatch expects a pattern that has been through both substitutions: the configuration's
  // rules, then the defaults.
  FcConfigSubstitute(nullptr, pat, FcMatchPattern);
  FcDefaultSubstitute(pat);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pat, &result);
  FcPatternDestroy(pat);
  FaceFile out;
  if (!match) return out;
  FcChar8* file = nullptr;
  // The string belongs to match, so it is copied before match is destroyed. If this fails, the
  // file name stays empty, which callers read as no font.
  if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) out.file = reinterpret_cast<char*>(file);
  FcPatternGetInteger(match, FC_INDEX, 0, &out.index);
  FcPatternDestroy(match);
  return out;
}

// Glyph id (16 bits in OpenType), pixel size (1..512) and style in one key.
uint64_t GlyphKey(uint32_t glyph, int size, int style) {
  // Style takes bits 0 and 1, size bits 2 to 15, and the glyph starts at bit 16: glyph 5 at size
  // 16 in style 1 gives 327680 + 64 + 1 = 327745.
  return (static_cast<uint64_t>(glyph) << 16) | (static_cast<uint64_t>(size & 0x3FFF) << 2) |
         static_cast<uint64_t>(style & 3);
}

}  // namespace

// The four-element arrays are indexed by the style as an integer, where bit 0 is bold and bit 1
// italic, so slot 3 is bold italic and slot 0 the regular face the others fall back on.
struct Font::Impl {
  std::string family;
  FaceFile files[4];
  FT_Face faces[4] = {nullptr, nullptr, nullptr, nullptr};
  bool synth_bold[4] = {false, false, false, false};
  bool synth_italic[4] = {false, false, false, false};
  // The size last set on each face, 0 before the first; it lets Face() skip setting the same size
  // again.
  int face_size[4] = {0, 0, 0, 0};

  std::unordered_map<uint64_t, GlyphInfo> glyphs;
  hb_face_t* hb_faces[4] = {nullptr, nullptr, nullptr, nullptr};
  std::unordered_map<uint64_t, hb_font_t*> hb_fonts;  // by (size, style)
  // By (size, style): setting a face's size runs its hinting program, too slow for every layout.
  std::unordered_map<uint64_t, FontMetrics> metrics;
  hb_buffer_t* buffer = nullptr;
  std::unique_ptr<Texture2D> texture;
  std::vector<Color32> pixels;
  int atlas_size = ATLAS_START;
  // The next free spot on the current shelf, and the height of the tallest glyph on it.
  int shelf_x = PAD, shelf_y = PAD, shelf_h = 0;
  bool dirty = true;
  uint64_t generation = 1;

  ~Impl() {
    for (auto& [key, f] : hb_fonts) hb_font_destroy(f);
    for (hb_face_t* f : hb_faces)
      if (f) hb_face_destroy(f);
    if (buffer) hb_buffer_destroy(buffer);
    for (FT_Face f : faces)
      if (f) FT_Done_Face(f);
  }

  // The shaping font of a style at a pixel size, on the same file FreeType rasterises from. Positions
  // come out in 26.6 pixels.
  hb_font_t* HbFont(FontStyle style, int pixelSize) {
    const int s = static_cast<int>(style);
    const uint64_t key = (static_cast<uint64_t>(pixelSize) << 2) | static_cast<uint64_t>(s);
    auto it = hb_fonts.find(key);
    if (it != hb_fonts.end()) return it->second;
    // Called for its side effect: it opens the style's face and so settles files[s], which is read
    // below.
    Face(style, pixelSize);
    if (!hb_faces[s]) {
      hb_blob_t* blob = hb_blob_create_from_file_or_fail(files[s].file.c_str());
      if (!blob) throw std::runtime_error("cannot open font file " + files[s].file);
      hb_faces[s] = hb_face_create(blob, static_cast<unsigned>(files[s].index));
      // The HarfBuzz face holds its own reference to the blob, so this one can go.
      hb_blob_destroy(blob);
    }
    hb_font_t* font = hb_font_create(hb_faces[s]);
    // With 64 units to the pixel, size 16 gives a scale of 1024, and an advance of 640 then means
    // 10 pixels.
    hb_font_set_scale(font, pixelSize * 64, pixelSize * 64);
    hb_fonts.emplace(key, font);
    return font;
  }

  // Extra advance of a synthesised bold at a size, in pixels.
  float EmboldenStrength(FT_Face face, FT_Pos& strength) {
    // One 24th of the em in 26.6 pixels, but at least half a pixel: size 48 gives 3072 / 24 = 128,
    // or 2 pixels, while size 12 and below give 32. It reads the size now set on the face, so
    // Face() must have been called with the wanted size.
    strength = std::max<FT_Pos>(FT_MulFix(face->units_per_EM, face->size->metrics.y_scale) / 24, 32);
    return strength / 64.0f;
  }

  // Opens the style's face on first use and sets its size. The face is shared by all sizes of the
  // style, so the size holds only until the next call with a different one.
  FT_Face Face(FontStyle style, int pixelSize) {
    int s = static_cast<int>(style);
    if (!faces[s]) {
      bool bold = s & 1, italic = s & 2;
      FaceFile ff = MatchFace(family, bold, italic);
      if (ff.file.empty()) ff = files[0];
      FT_Face face = nullptr;
      if (FT_New_Face(Library(), ff.file.c_str(), ff.index, &face) != 0) {
        if (s == 0) throw std::runtime_error("cannot open font file " + ff.file);
        // The style's own file is unreadable: synthesise it from the regular face.
        ff = files[0];
        if (FT_New_Face(Library(), ff.file.c_str(), ff.index, &face) != 0)
          throw std::runtime_error("cannot open font file " + ff.file);
      }
      // Read from the opened file, so a bold request that ended up with a regular file leaves
      // ff.bold false and turns on synth_bold below.
      ff.bold = (face->style_flags & FT_STYLE_FLAG_BOLD) != 0;
      ff.italic = (face->style_flags & FT_STYLE_FLAG_ITALIC) != 0;
      // Stored only once a face is open, so a throw above leaves the slot empty and the next call
      // tries again.
      files[s] = ff;
      faces[s] = face;
      synth_bold[s] = bold && !ff.bold;
      synth_italic[s] = italic && !ff.italic;
    }
    if (face_size[s] != pixelSize) {
      FT_Set_Pixel_Sizes(faces[s], 0, static_cast<FT_UInt>(pixelSize));
      face_size[s] = pixelSize;
    }
    return faces[s];
  }

  // Starts an empty atlas of white pixels with alpha 0. The cached glyphs must go with the old
  // pixels, as their coordinates point into them.
  void Reset(int size) {
    atlas_size = size;
    pixels.assign(static_cast<size_t>(size) * size, Color32(255, 255, 255, 0));
    glyphs.clear();
    shelf_x = shelf_y = PAD;
    shelf_h = 0;
    dirty = true;
    ++generation;
  }

  // A place for a w x h bitmap, growing or restarting the atlas when it is full.
  bool Place(int w, int h, int& x, int& y) {
    if (w + 2 * PAD > ATLAS_MAX || h + 2 * PAD > ATLAS_MAX) return false;
    // Three attempts give one try at each size as the atlas grows from 512 through 1024 to 2048.
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (shelf_x + w + PAD > atlas_size) {
        shelf_x = PAD;
        // A shelf at y = 1 whose tallest glyph is 20 high puts the next shelf at y = 22.
        shelf_y += shelf_h + PAD;
        shelf_h = 0;
      }
      if (shelf_y + h + PAD <= atlas_size) {
        x = shelf_x;
        y = shelf_y;
        shelf_x += w + PAD;
        shelf_h = std::max(shelf_h, h);
        return true;
      }
      // Full: a bigger atlas, or the same size emptied (texts lay out again on the new generation).
      Reset(std::min(atlas_size * 2, ATLAS_MAX));
    }
    return false;
  }

  GlyphInfo Rasterise(FT_UInt index, int size, FontStyle style) {
    GlyphInfo g;
    FT_Face face = Face(style, size);
    int s = static_cast<int>(style);
    if (synth_italic[s]) {
      FT_Matrix m{0x10000, ITALIC_SHEAR, 0, 0x10000};
      // The transform stays on the shared face, so it is cleared right after loading, before the
      // error check can return.
      FT_Set_Transform(face, &m, nullptr);
    }
    // Embedded bitmaps are refused because the shear and the emboldening work on outlines.
    FT_Error err = FT_Load_Glyph(face, index, FT_LOAD_DEFAULT | FT_LOAD_NO_BITMAP);
    if (synth_italic[s]) FT_Set_Transform(face, nullptr, nullptr);
    if (err != 0) return g;
    FT_GlyphSlot slot = face->glyph;
    float extra = 0;
    if (synth_bold[s] && slot->format == FT_GLYPH_FORMAT_OUTLINE) {
      FT_Pos strength = 0;
      extra = EmboldenStrength(face, strength);
      // Has to come before rendering, which turns the outline in the slot into a bitmap.
      FT_Outline_Embolden(&slot->outline, strength);
    }
    if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) return g;
    const FT_Bitmap& bm = slot->bitmap;
    g.advance = slot->advance.x / 64.0f + extra;
    g.bitmapLeft = slot->bitmap_left;
    g.bitmapTop = slot->bitmap_top;
    g.width = static_cast<int>(bm.width);
    g.height = static_cast<int>(bm.rows);
    // A space has an advance but no pixels, so it returns here without taking room in the atlas.
    if (g.width == 0 || g.height == 0) return g;
    int x = 0, y = 0;
    // May reset the atlas, replacing pixels and atlas_size, so both are read only after this call.
    if (!Place(g.width, g.height, x, y)) {
      g.width = g.height = 0;
      return g;
    }
    // Atlas rows go bottom to top (texture convention); bitmap rows top to bottom.
    for (int row = 0; row < g.height; ++row) {
      const unsigned char* src = bm.buffer + row * bm.pitch;
      // A glyph 10 rows high placed at y = 1 has its top bitmap row written to atlas row 10.
      int ty = y + (g.height - 1 - row);
      Color32* dst = &pixels[static_cast<size_t>(ty) * atlas_size + x];
      for (int col = 0; col < g.width; ++col) dst[col] = Color32(255, 255, 255, src[col]);
    }
    float inv = 1.0f / atlas_size;
    g.u0 = x * inv;
    g.u1 = (x + g.width) * inv;
    g.v0 = y * inv;
    g.v1 = (y + g.height) * inv;
    dirty = true;
    return g;
  }
};

namespace {
// Never freed: fonts outlive every scene, and freeing them at exit would race the object registry's
// own static teardown.
std::unordered_map<std::string, std::unique_ptr<Font>>& Fonts() {
  static auto* fonts = new std::unordered_map<std::string, std::unique_ptr<Font>>();
  return *fonts;
}
}  // namespace

// Gives one shared Font per family name. If the constructor throws, nothing has been added to the
// map, so a later call tries again.
Font* Font::Find(const std::string& family) {
  auto& fonts = Fonts();
  auto it = fonts.find(family);
  if (it != fonts.end()) return it->second.get();
  auto f = std::make_unique<Font>(family);
  Font* raw = f.get();
  fonts.emplace(family, std::move(f));
  return raw;
}

Font* Font::Default() {
  static Font* f = Find(DEFAULT_FAMILY);
  return f;
}

Font::Font(const std::string& family) : Object(family), family_(family), impl_(std::make_unique<Impl>()) {
  impl_->family = family;
  impl_->files[0] = MatchFace(family, false, false);
  if (impl_->files[0].file.empty()) throw std::runtime_error("fontconfig found no font for '" + family + "'");
  // Opens the regular face right away, so an unreadable file fails here and not at the first
  // glyph.
  impl_->Face(FontStyle::Normal, 16);
  impl_->Reset(ATLAS_START);
}

Font::~Font() = default;

const std::string& Font::file() const { return impl_->files[0].file; }

const std::string& Font::FileOf(FontStyle style) {
  const int s = static_cast<int>(style);
  impl_->Face(style, impl_->face_size[s] > 0 ? impl_->face_size[s] : 16);  // opens it, keeping its size
  return impl_->files[s].file;
}

GlyphInfo Font::Glyph(char32_t c, int pixelSize, FontStyle style) {
  // FreeType returns index 0 for a character the face does not map, which is the font's
  // missing-glyph shape.
  return GlyphById(FT_Get_Char_Index(impl_->Face(style, pixelSize), c), pixelSize, style);
}

GlyphInfo Font::GlyphById(uint32_t glyph, int pixelSize, FontStyle style) {
  const uint64_t key = GlyphKey(glyph, pixelSize, static_cast<int>(style));
  auto it = impl_->glyphs.find(key);
  if (it != impl_->glyphs.end()) return it->second;
  GlyphInfo g = impl_->Rasterise(glyph, pixelSize, style);
  // Stored after Rasterise, which may clear this map when the atlas restarts; an entry made
  // earlier would be lost. Failed glyphs are stored too and are not tried again.
  impl_->glyphs[key] = g;
  return g;
}

void Font::Shape(std::u32string_view run, int pixelSize, FontStyle style, std::vector<ShapedGlyph>& out) {
  out.clear();
  if (run.empty()) return;
  hb_font_t* font = impl_->HbFont(style, pixelSize);
  if (!impl_->buffer) impl_->buffer = hb_buffer_create();
  hb_buffer_t* buf = impl_->buffer;
  hb_buffer_clear_contents(buf);
  hb_buffer_add_utf32(buf, reinterpret_cast<const uint32_t*>(run.data()), static_cast<int>(run.size()), 0,
                      static_cast<int>(run.size()));
  // Set before the guess below, which fills in only the properties still unset, so runs are always
  // shaped left to right.
  hb_buffer_set_direction(buf, HB_DIRECTION_LTR);
  // Cluster values then never decrease along the run, and the characters of one grapheme share a
  // value.
  hb_buffer_set_cluster_level(buf, HB_BUFFER_CLUSTER_LEVEL_MONOTONE_GRAPHEMES);
  hb_buffer_guess_segment_properties(buf);
  hb_shape(font, buf, nullptr, 0);
  unsigned count = 0;
  const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &count);
  const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, &count);
  float extra = 0;
  if (impl_->synth_bold[static_cast<int>(style)]) {
    FT_Pos strength = 0;
    // Face() is called again because a cached shaping font leaves the FreeType face at whatever
    // size was used last.
    extra = impl_->EmboldenStrength(impl_->Face(style, pixelSize), strength);
  }
  out.resize(count);
  for (unsigned i = 0; i < count; ++i) {
    ShapedGlyph& g = out[i];
    // After shaping, this field holds a glyph index and no longer a character.
    g.glyph = info[i].codepoint;
    g.cluster = info[i].cluster;
    // Glyphs with no advance, such as combining marks, get no bold widening, so they stay on their
    // base.
    g.advance = pos[i].x_advance / 64.0f + (pos[i].x_advance != 0 ? extra : 0);
    g.xOffset = pos[i].x_offset / 64.0f;
    g.yOffset = pos[i].y_offset / 64.0f;
  }
}

FontMetrics Font::Metrics(int pixelSize, FontStyle style) {
  // Size 16 in style 2 gives 16 * 4 + 2 = 66.
  const uint64_t key = (static_cast<uint64_t>(pixelSize) << 2) | static_cast<uint64_t>(style);
  if (auto it = impl_->metrics.find(key); it != impl_->metrics.end()) return it->second;
  FT_Face face = impl_->Face(style, pixelSize);
  FontMetrics m;
  m.ascender = face->size->metrics.ascender / 64.0f;
  m.descender = face->size->metrics.descender / 64.0f;
  m.lineHeight = face->size->metrics.height / 64.0f;
  impl_->metrics.emplace(key, m);
  return m;
}

uint64_t Font::generation() const { return impl_->generation; }

Texture2D* Font::atlas() {
  if (!impl_->texture || impl_->texture->width() != impl_->atlas_size) {
    // Destroys the previous texture when the atlas has grown, so a pointer from an earlier call
    // must not be kept. The new one has no glyphs yet, hence the dirty flag.
    impl_->texture = std::make_unique<Texture2D>(impl_->atlas_size, impl_->atlas_size, false, true);
    impl_->texture->name = "glyph atlas " + family_;
    impl_->texture->wrapMode = WrapMode::Clamp;
    impl_->texture->filterMode = FilterMode::Bilinear;
    impl_->dirty = true;
  }
  return impl_->texture.get();
}

void Font::ApplyAtlas() {
  // Comes before the dirty test because creating the texture sets that flag.
  Texture2D* t = atlas();
  if (!impl_->dirty) return;
  t->SetPixels32(impl_->pixels);
  t->Apply();
  impl_->dirty = false;
}

}  // namespace engine
