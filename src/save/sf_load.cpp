#include "save/sf_load.h"

#include "core/catalogue.h"
#include "engine/content.h"
#include "save/save_format.h"

namespace fab {

void SFLoad::SetupRecipes() {
  recipes_by_id.clear();
  for (Recipe* r : engine::Content::LoadAll<Recipe>(CatalogueFolders::recipes))
    recipes_by_id[r->recipeId] = r;
}

Recipe* SFLoad::GetRecipe(int32_t recipe_id) const {
  if (recipe_id == 0) return nullptr;
  auto it = recipes_by_id.find(recipe_id);
  return it == recipes_by_id.end() ? nullptr : it->second;
}

engine::Vector3 SFLoad::Decode(const FabrikonSave::Vec3* stored) { return SaveFormat::DecodeVec3(stored); }

engine::Quaternion SFLoad::Decode(const FabrikonSave::Rot* stored) { return SaveFormat::DecodeRot(stored); }

}  // namespace fab
