// Materials and property blocks. A PropertySheet is a small list of typed values keyed by property id
// (Shader::PropertyToID). A Material (an asset) is a shader, a sheet, and its render state: queue, blend,
// cull, depth write. A MaterialPropertyBlock (a plain value) overrides material values for one draw or one
// renderer slot; a draw copies the block, so the caller may change it right after.
//
// Material content ("materials/<name>.json"):
//   { "shader": "lit", "queue": 2000, "blend": "opaque|alpha|additive|premultiplied",
//     "cull": "back|front|off", "zWrite": true,
//     "properties": { "_Color": [1, 0.5, 0, 1], "_Glossiness": 0.3, "_MainTex": "textures/grid" } }
// A 4-number array is a vector (colours are vectors), a number a float, a string a texture path.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "engine/object.h"
#include "engine/render/render_types.h"
#include "engine/render/shader.h"

namespace engine {

class Texture;

// Setters by id and by name for anything holding a sheet.
template <class Self>
class PropertySetters {
 public:
  void SetFloat(int id, float v) { Sheet().SetFloat(id, v); }
  void SetVector(int id, const Vector4& v) { Sheet().SetVector(id, v); }
  void SetColor(int id, const Color& c) { Sheet().SetVector(id, c); }
  void SetMatrix(int id, const Matrix4x4& m) { Sheet().SetMatrix(id, m); }
  void SetTexture(int id, Texture* t) { Sheet().SetTexture(id, t); }
  void SetFloat(std::string_view n, float v) { SetFloat(Shader::PropertyToID(n), v); }
  void SetVector(std::string_view n, const Vector4& v) { SetVector(Shader::PropertyToID(n), v); }
  void SetColor(std::string_view n, const Color& c) { SetColor(Shader::PropertyToID(n), c); }
  void SetMatrix(std::string_view n, const Matrix4x4& m) { SetMatrix(Shader::PropertyToID(n), m); }
  void SetTexture(std::string_view n, Texture* t) { SetTexture(Shader::PropertyToID(n), t); }

  bool HasProperty(int id) const { return CSheet().Has(id); }
  bool HasProperty(std::string_view n) const { return HasProperty(Shader::PropertyToID(n)); }
  float GetFloat(int id) const { return CSheet().GetFloat(id); }
  Vector4 GetVector(int id) const { return CSheet().GetVector(id); }
  Color GetColor(int id) const { return CSheet().GetVector(id); }
  Matrix4x4 GetMatrix(int id) const { return CSheet().GetMatrix(id); }
  Texture* GetTexture(int id) const { return CSheet().GetTexture(id); }
  float GetFloat(std::string_view n) const { return GetFloat(Shader::PropertyToID(n)); }
  Vector4 GetVector(std::string_view n) const { return GetVector(Shader::PropertyToID(n)); }
  Color GetColor(std::string_view n) const { return GetColor(Shader::PropertyToID(n)); }
  Texture* GetTexture(std::string_view n) const { return GetTexture(Shader::PropertyToID(n)); }

 private:
  PropertySheet& Sheet() { return static_cast<Self*>(this)->properties; }
  const PropertySheet& CSheet() const { return static_cast<const Self*>(this)->properties; }
};

class MaterialPropertyBlock : public PropertySetters<MaterialPropertyBlock> {
 public:
  PropertySheet properties;
  void Clear() { properties.Clear(); }
  bool isEmpty() const { return properties.empty(); }
};

class Material final : public Object, public PropertySetters<Material> {
 public:
  explicit Material(Shader* shader);
  ~Material() override;

  // A new material asset with the same shader, properties and state.
  static Material* Copy(const Material* source);

  Ref<Shader> shader;
  PropertySheet properties;
  int renderQueue = RenderQueue::GEOMETRY;
  BlendMode blend = BlendMode::Opaque;
  CullMode cull = CullMode::Back;
  bool zWrite = true;
  bool zTest = true;

  // "_Color" and "_MainTex".
  Color color() const;
  void SetMainColor(const Color& c);
  Texture* mainTexture() const;
  void SetMainTexture(Texture* t);

  // Builds a material from its content JSON; errors name `file` and the field.
  static Material* FromJson(const nlohmann::json& j, const std::string& file);
};

}  // namespace engine
