// Content loaders of the render layer: shaders, materials, meshes and textures.
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "engine/content.h"
#include "engine/obj_mesh.h"
#include "engine/render/material.h"
#include "engine/render/procedural_mesh.h"
#include "engine/render/shader.h"
#include "engine/render/texture.h"

namespace engine {
namespace {

// Reads the whole file as one string, used here for the two shader sources. Throws ContentError
// when it cannot be opened; an empty file gives an empty string.
std::string ReadText(const std::filesystem::path& file) {
  // Binary mode stops the runtime from translating line endings, so the text matches the bytes on
  // disk.
  std::ifstream in(file, std::ios::binary);
  if (!in) throw ContentError("cannot read '" + file.string() + "'", ContentErrorCode::Unreadable);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Turns a JSON array into a colour. `where` starts each error message, so the caller must put both
// file and field in it.
Color ParseColor(const nlohmann::json& j, const std::string& where) {
  if (!j.is_array() || j.size() < 3 || j.size() > 4)
    throw ContentError(where + ": expected [r, g, b] or [r, g, b, a]", ContentErrorCode::WrongType);
  // Alpha starts at 1 and is overwritten only by a fourth number: [1, 0.5, 0] becomes (1, 0.5, 0,
  // 1).
  Color c(0, 0, 0, 1);
  for (size_t i = 0; i < j.size(); ++i) {
    if (!j[i].is_number()) throw ContentError(where + ": expected numbers", ContentErrorCode::WrongType);
    c[static_cast<int>(i)] = j[i].get<float>();
  }
  return c;
}

// Procedural textures: { "width": 64, "height": 64, "pattern": "solid|checker|gradient|radial",
//   "colors": [[r,g,b,a], [r,g,b,a]], "cells": 8, "mipmaps": true, "filter": "point|bilinear|trilinear",
//   "wrap": "repeat|clamp|mirror" }
Texture2D* ProceduralTexture(const nlohmann::json& j, const std::string& file) {
  // Throws on every call, so the code after a failed check may rely on the condition that was
  // checked.
  auto fail = [&](const std::string& field, const std::string& what,
                  ContentErrorCode code = ContentErrorCode::Invalid) -> void {
    throw ContentError(file + ": field '" + field + "': " + what, code, file);
  };
  if (!j.is_object()) fail("", "expected an object", ContentErrorCode::WrongType);
  // "type" is accepted but not read here. A field added to this format must be listed too, or the
  // loop below rejects it.
  static const char* known[] = {"width",   "height", "pattern", "colors", "cells",
                                "mipmaps", "filter", "wrap",    "type"};
  for (auto& item : j.items())
    if (std::find_if(std::begin(known), std::end(known), [&](const char* s) { return item.key() == s; }) ==
        std::end(known))
      fail(item.key(), "unknown field", ContentErrorCode::UnknownField);
  // Returns the default for a missing key. A present one must be a JSON integer, so 64.0 is
  // rejected just like 0 or 4097.
  auto integer = [&](const char* key, int def) {
    if (!j.contains(key)) return def;
    // The unsigned test comes first because a huge unsigned value would not fit the signed reads
    // that follow.
    if (!j[key].is_number_integer() || (j[key].is_number_unsigned() && j[key].get<uint64_t>() > 4096) ||
        j[key].get<int64_t>() < 1 || j[key].get<int64_t>() > 4096)
      fail(key, "expected an integer 1..4096", ContentErrorCode::OutOfRange);
    return j[key].get<int>();
  };
  // The 4096 cap also keeps the int products in the checker pattern small: 4095 * 4096 is about
  // 16.8 million.
  const int w = integer("width", 64), h = integer("height", 64), cells = integer("cells", 8);
  const std::string pattern = j.value("pattern", std::string("solid"));
  std::vector<Color> colors{COLOR_WHITE, COLOR_BLACK};
  if (j.contains("colors")) {
    if (!j["colors"].is_array() || j["colors"].empty()) fail("colors", "expected an array of colours");
    colors.clear();
    for (size_t i = 0; i < j["colors"].size(); ++i)
      colors.push_back(ParseColor(j["colors"][i], file + ": field 'colors[" + std::to_string(i) + "]'"));
    // The patterns below read colors[1], so a single colour is doubled to keep that index valid.
    // Colours after the second are parsed but not used.
    if (colors.size() == 1) colors.push_back(colors[0]);
  }
  const bool mips = j.value("mipmaps", true);
  auto* t = NewAsset<Texture2D>(w, h, mips, false);
  std::vector<Color32> px(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Samples at texel centres: with w = 64, u runs from 0.0078 at x = 0 to 0.9922 at x = 63,
      // symmetric about 0.5.
      float u = (x + 0.5f) / w, v = (y + 0.5f) / h;
      Color c;
      if (pattern == "solid") {
        c = colors[0];
      } else if (pattern == "checker") {
        // `cells` counts squares across the whole image, not texels. With w = h = 64 and 8 cells,
        // texel (8, 0) gives 1 + 0 and takes colors[1], while (8, 8) gives 2 and takes colors[0].
        // Multiplying before dividing spreads the squares over sizes that 8 does not divide.
        c = colors[((x * cells / w) + (y * cells / h)) % 2];
      } else if (pattern == "gradient") {
        c = glm::mix(colors[0], colors[1], v);
      } else if (pattern == "radial") {
        // Doubling the distance makes the middle of each edge reach 1. Corners come to about 1.41
        // and are clamped, so they get plain colors[1].
        float d = Clamp01(glm::length(Vector2(u - 0.5f, v - 0.5f)) * 2);
        c = glm::mix(colors[0], colors[1], d);
      } else {
        fail("pattern", "unknown pattern '" + pattern + "'");
      }
      // Texels are stored row by row, with y = 0 first.
      px[static_cast<size_t>(y) * w + x] = Color32::FromColor(c);
    }
  t->SetPixels32(px);
  const std::string filter = j.value("filter", std::string("trilinear"));
  if (filter == "point")
    t->filterMode = FilterMode::Point;
  else if (filter == "bilinear")
    t->filterMode = FilterMode::Bilinear;
  else if (filter == "trilinear")
    t->filterMode = FilterMode::Trilinear;
  else
    fail("filter", "unknown filter '" + filter + "'");
  const std::string wrap = j.value("wrap", std::string("repeat"));
  if (wrap == "repeat")
    t->wrapMode = WrapMode::Repeat;
  else if (wrap == "clamp")
    t->wrapMode = WrapMode::Clamp;
  else if (wrap == "mirror")
    t->wrapMode = WrapMode::Mirror;
  else
    fail("wrap", "unknown wrap mode '" + wrap + "'");
  return t;
}

// Serves both texture registrations below: a JSON request is generated, and any other is read as a
// PNG.
Object* LoadTexture2D(const Content::LoadRequest& req) {
  if (req.json) return ProceduralTexture(*req.json, req.ctx->file);
  auto* t = Texture2D::LoadPNG(req.file.string(), true, false);
  // Matches the default filter of the procedural textures.
  t->filterMode = FilterMode::Trilinear;
  return t;
}

// The initialiser runs the lambda during static initialisation, which registers the loaders
// without any explicit call. The bool exists only to trigger that.
const bool registered = [] {
  Content::RegisterLoader(typeid(Shader), "Shader",
                          [](const Content::LoadRequest& req) -> Object* {
                            // The request names the .vert file; the fragment shader must share its
                            // base name, so lit.vert needs lit.frag beside it.
                            std::filesystem::path frag = req.file;
                            frag.replace_extension(".frag");
                            // Checked before reading so that a missing partner is reported as
                            // NotFound under its own name, not as Unreadable.
                            if (!std::filesystem::exists(frag))
                              throw ContentError(req.path + ".frag: not found beside " + req.ctx->file,
                                                 ContentErrorCode::NotFound, req.path + ".frag");
                            auto slash = req.path.find_last_of('/');
                            // The shader is named by the last path segment: "shaders/lit" gives
                            // "lit".
                            std::string name =
                                slash == std::string::npos ? req.path : req.path.substr(slash + 1);
                            return NewAsset<Shader>(name, ReadText(req.file), ReadText(frag));
                          },
                          {".vert"});
  Content::RegisterLoader(typeid(Material), "Material", [](const Content::LoadRequest& req) -> Object* {
    return Material::FromJson(*req.json, req.ctx->file);
  });
  // An OBJ beside a JSON description wins: it is what the mesh editor exported.
  Content::RegisterLoader(
      typeid(Mesh), "Mesh",
      [](const Content::LoadRequest& req) -> Object* {
        // With JSON the mesh is composed of procedural parts; otherwise the request's file is
        // parsed as OBJ text and poured into a new mesh.
        if (req.json) return ProceduralMesh::FromJson(*req.json, req.ctx->file);
        const ObjMesh obj = ObjMesh::Parse(Content::ReadText(req.ctx->file), req.ctx->file);
        auto* mesh = NewAsset<Mesh>();
        obj.Fill(*mesh);
        return mesh;
      },
      {".obj", ".json"});
  Content::RegisterLoader(typeid(Texture2D), "Texture2D", &LoadTexture2D, {".png", ".json"});
  // Material::FromJson asks for typeid(Texture), not Texture2D, so its texture properties need
  // this second registration.
  Content::RegisterLoader(
      typeid(Texture), "Texture",
      // Texture fields load their own Texture2D (cached per type, so one file may be read twice).
      &LoadTexture2D, {".png", ".json"});
  return true;
}();

}  // namespace
}  // namespace engine
