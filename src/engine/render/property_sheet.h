// PropertySheet: a small list of typed shader values keyed by property id (Shader::PropertyToID); the
// storage of materials, property blocks, shader defaults and the globals.
#pragma once

#include <vector>

#include "engine/object.h"
#include "engine/render/render_types.h"

namespace engine {

class Texture;

enum class PropertyType : uint8_t { Float, Vector, Matrix, Texture };

struct PropertyValue {
  int id = 0;
  PropertyType type = PropertyType::Float;
  Vector4 vector{0, 0, 0, 0};  // x holds a float
  Matrix4x4 matrix{1.0f};
  Ref<Texture> texture;
};

class PropertySheet {
 public:
  void SetFloat(int id, float v);
  void SetVector(int id, const Vector4& v);
  void SetColor(int id, const Color& c) { SetVector(id, c); }
  void SetMatrix(int id, const Matrix4x4& m);
  void SetTexture(int id, Texture* t);

  bool Has(int id) const { return Find(id) != nullptr; }
  const PropertyValue* Find(int id) const;
  float GetFloat(int id, float fallback = 0) const;
  Vector4 GetVector(int id, const Vector4& fallback = {0, 0, 0, 0}) const;
  Matrix4x4 GetMatrix(int id, const Matrix4x4& fallback = Matrix4x4(1.0f)) const;
  Texture* GetTexture(int id) const;

  void Remove(int id);
  void Clear() { values_.clear(); }
  bool empty() const { return values_.empty(); }
  const std::vector<PropertyValue>& values() const { return values_; }

 private:
  PropertyValue& Slot(int id, PropertyType type);
  std::vector<PropertyValue> values_;  // few entries: linear search beats hashing
};

}  // namespace engine
