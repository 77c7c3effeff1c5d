// SFSave: the save writer as the objects' save hooks see it: the builder of the save under way, the
// builder of the GeomObj table a hook is filling, and the small conversions the hooks use. Serialising
// the whole world and writing the file build on it.
#pragma once

#include <cstdint>
#include <optional>

#include "engine/math.h"
#include "save/fabrikon_save_generated.h"

namespace fab {

class Recipe;

class SFSave {
 public:
  static constexpr int N_FILES = 5;
  static constexpr size_t INITIAL_BUILDER_CAPACITY = 4096;

  // Kept for the life of the writer and cleared after every save.
  flatbuffers::FlatBufferBuilder builder{INITIAL_BUILDER_CAPACITY};
  // The GeomObj table being filled: started by GeometryObject::SF_Emit, ended by SF_SaveGeomObj.
  std::optional<FabrikonSave::GeomObjBuilder> geom_obj;

  FabrikonSave::Vec3 CreateVec3(const engine::Vector3& v) const;
  FabrikonSave::Rot CreateRot(const engine::Quaternion& q) const;
  // The recipe's recipeId, 0 for none.
  static int32_t ToInt(const Recipe* recipe);
};

}  // namespace fab
