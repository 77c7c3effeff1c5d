// Material assets: copies, main colour and texture, and loading from JSON.
#include <algorithm>
#include <nlohmann/json.hpp>

#include "engine/content.h"
#include "engine/render/material.h"
#include "engine/render/render_internal.h"
#include "engine/render/shader.h"
#include "engine/render/texture.h"

namespace engine {

// ---- material ----
Material::Material(Shader* s) : shader(s) {
  // Takes the shader's name and render state as starting values. With a null shader the defaults
  // from the class declaration stay.
  if (s) {
    name = s->name;
    renderQueue = s->renderQueue;
    blend = s->blend;
    cull = s->cull;
    // Blended materials do not write depth by default, so that surfaces drawn behind them later
    // are not hidden.
    zWrite = s->blend == BlendMode::Opaque;
  }
}
Material::~Material() = default;

// The constructor first applies the shader's defaults; the assignments after it replace them with
// the source's current state, which may have been changed since. A new state field must be added
// here as well, or copies lose it.
Material* Material::Copy(const Material* source) {
  if (!source) throw std::invalid_argument("Material::Copy of a null material");
  auto* m = NewAsset<Material>(source->shader.get());
  m->name = source->name;
  m->properties = source->properties;
  m->renderQueue = source->renderQueue;
  m->blend = source->blend;
  m->cull = source->cull;
  m->zWrite = source->zWrite;
  m->zTest = source->zTest;
  return m;
}

// White is the fallback, the neutral value when the colour is multiplied in.
Color Material::color() const { return properties.GetVector(Shader::PropertyToID("_Color"), COLOR_WHITE); }
void Material::SetMainColor(const Color& c) { SetColor("_Color", c); }
Texture* Material::mainTexture() const { return GetTexture("_MainTex"); }
void Material::SetMainTexture(Texture* t) { SetTexture("_MainTex", t); }

Material* Material::FromJson(const nlohmann::json& j, const std::string& file) {
  using Code = ContentErrorCode;
  // Throws on every call, so each check below ends the load when it fails.
  auto fail = [&](Code code, const std::string& field, const std::string& what) -> void {
    throw ContentError(file + ": field '" + field + "': " + what, code, file);
  };
  if (!j.is_object()) fail(Code::WrongType, "", "expected an object");
  if (!j.contains("shader") || !j["shader"].is_string())
    fail(Code::WrongType, "shader", "missing or not a string");
  Shader* sh = Shader::Find(j["shader"].get<std::string>());
  auto* m = NewAsset<Material>(sh);
  // Replaces the name the constructor took from the shader, so the material is identified by its
  // file.
  m->name = file;
  for (auto& [key, value] : j.items()) {
    // "shader" was handled above, and "type" is allowed but ignored.
    if (key == "shader" || key == "type") continue;
    if (key == "queue") {
      if (!value.is_number_integer()) fail(Code::WrongType, key, "expected an integer");
      // Unsigned values are compared as unsigned first: 18446744073709551615 read as int64_t would
      // become -1 and pass the range test.
      if (value.is_number_unsigned() ? value.get<uint64_t>() > 100000
                                     : value.get<int64_t>() < -100000 || value.get<int64_t>() > 100000)
        fail(Code::OutOfRange, key, "expected an integer -100000..100000");
      m->renderQueue = value.get<int>();
    } else if (key == "blend" || key == "cull") {
      if (!value.is_string()) fail(Code::WrongType, key, "expected a string");
      bool ok = false;
      if (key == "blend") {
        m->blend = render::ParseBlend(value.get<std::string>(), &ok);
        // Changing the blend mode re-derives depth writing, so "alpha" alone turns it off. An
        // explicit "zWrite" is left to its own branch, which makes the result independent of the
        // order in which the keys are visited.
        if (ok && !j.contains("zWrite")) m->zWrite = m->blend == BlendMode::Opaque;
      } else {
        m->cull = render::ParseCull(value.get<std::string>(), &ok);
      }
      // The parsers report an unknown word through `ok`; the value assigned just before does not
      // matter because the load ends here.
      if (!ok) fail(Code::UnknownType, key, "unknown value '" + value.get<std::string>() + "'");
    } else if (key == "zWrite" || key == "zTest") {
      if (!value.is_boolean()) fail(Code::WrongType, key, "expected true or false");
      (key == "zWrite" ? m->zWrite : m->zTest) = value.get<bool>();
    } else if (key == "properties") {
      if (!value.is_object()) fail(Code::WrongType, key, "expected an object");
      for (auto& [pname, pv] : value.items()) {
        // Names become ids here, the same ids that the by-name setters and getters of
        // PropertySetters use.
        int id = Shader::PropertyToID(pname);
        if (pv.is_number()) {
          m->properties.SetFloat(id, pv.get<float>());
        } else if (pv.is_array() && pv.size() >= 2 && pv.size() <= 4 &&
                   std::all_of(pv.begin(), pv.end(), [](const nlohmann::json& x) { return x.is_number(); })) {
          // Missing components are filled with 0, except w, which is 1: [1, 0.5] becomes (1, 0.5,
          // 0, 1), and a three-number colour is opaque. Four numbers overwrite everything.
          Vector4 v(0, 0, 0, pv.size() == 4 ? 0.0f : 1.0f);
          for (size_t i = 0; i < pv.size(); ++i) v[static_cast<int>(i)] = pv[i].get<float>();
          m->properties.SetVector(id, v);
        } else if (pv.is_string()) {
          // The cast from Object relies on the loader registered for typeid(Texture) returning a
          // texture. The string is a content path, not a file name.
          auto* tex = static_cast<Texture*>(Content::LoadAny(pv.get<std::string>(), typeid(Texture)));
          m->properties.SetTexture(id, tex);
        } else {
          fail(Code::WrongType, "properties." + pname,
               "expected a number, an array of 2 to 4 numbers or a texture path");
        }
      }
    } else {
      // Unknown keys are errors, so a misspelt field does not silently leave a default in place.
      fail(Code::UnknownField, key, "unknown field");
    }
  }
  return m;
}

}  // namespace engine
