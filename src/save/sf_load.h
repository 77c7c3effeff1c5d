// SFLoad: the save reader as the objects' load hooks see it: the building templates by save type, the
// recipes by id, and the decoding of stored vectors and rotations. Reading a file and rebuilding the
// world build on it; the "loaded" flag is World::loaded_ok.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "engine/math.h"
#include "save/fabrikon_save_generated.h"

namespace fab {

class GeometryObject;
class Recipe;

class SFLoad {
 public:
  // Building templates (the object on each template's root) indexed by ObjType value; filled through
  // GeometryObject::SF_SetupPrefab.
  std::vector<GeometryObject*> prefabs_by_objtype;
  std::unordered_map<int32_t, Recipe*> recipes_by_id;

  // Every recipe of the recipe folder; a later recipe with the same id replaces an earlier one.
  void SetupRecipes();
  // None for 0 or an id it does not know.
  Recipe* GetRecipe(int32_t recipe_id) const;

  // Absent gives the zero vector.
  static engine::Vector3 Decode(const FabrikonSave::Vec3* stored);
  // Absent (or all zero) gives the identity.
  static engine::Quaternion Decode(const FabrikonSave::Rot* stored);
};

}  // namespace fab
