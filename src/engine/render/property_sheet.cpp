// Property sheets: the named shader values of materials, property blocks and globals.
#include "engine/render/property_sheet.h"

#include "engine/render/texture.h"

namespace engine {

// ---- property sheet ----
PropertyValue& PropertySheet::Slot(int id, PropertyType type) {
  // Reuses the entry with this id, so an id occurs at most once. Only the type is reset: a matrix
  // or texture set earlier stays in the entry, which is why GetMatrix and GetTexture check the
  // type.
  for (auto& v : values_)
    if (v.id == id) {
      v.type = type;
      return v;
    }
  values_.push_back(PropertyValue{});
  values_.back().id = id;
  values_.back().type = type;
  return values_.back();
}

void PropertySheet::SetFloat(int id, float v) { Slot(id, PropertyType::Float).vector = Vector4(v, 0, 0, 0); }
void PropertySheet::SetVector(int id, const Vector4& v) { Slot(id, PropertyType::Vector).vector = v; }
void PropertySheet::SetMatrix(int id, const Matrix4x4& m) { Slot(id, PropertyType::Matrix).matrix = m; }
void PropertySheet::SetTexture(int id, Texture* t) { Slot(id, PropertyType::Texture).texture = t; }

// The pointer leads into values_, so adding or removing an entry can invalidate it.
const PropertyValue* PropertySheet::Find(int id) const {
  for (auto& v : values_)
    if (v.id == id) return &v;
  return nullptr;
}
// The type is not checked: a vector yields its x, and an entry that only ever held a matrix yields
// 0, not the fallback.
float PropertySheet::GetFloat(int id, float fallback) const {
  auto* v = Find(id);
  return v ? v->vector.x : fallback;
}
Vector4 PropertySheet::GetVector(int id, const Vector4& fallback) const {
  auto* v = Find(id);
  return v ? v->vector : fallback;
}
Matrix4x4 PropertySheet::GetMatrix(int id, const Matrix4x4& fallback) const {
  auto* v = Find(id);
  return v && v->type == PropertyType::Matrix ? v->matrix : fallback;
}
// Null means a missing id, an entry of another type or an empty reference alike.
Texture* PropertySheet::GetTexture(int id) const {
  auto* v = Find(id);
  return v && v->type == PropertyType::Texture ? v->texture.get() : nullptr;
}
void PropertySheet::Remove(int id) {
  std::erase_if(values_, [id](const PropertyValue& v) { return v.id == id; });
}

}  // namespace engine
