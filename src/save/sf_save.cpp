#include "save/sf_save.h"

#include "core/catalogue.h"
#include "save/save_format.h"

namespace fab {

FabrikonSave::Vec3 SFSave::CreateVec3(const engine::Vector3& v) const { return SaveFormat::EncodeVec3(v); }

FabrikonSave::Rot SFSave::CreateRot(const engine::Quaternion& q) const { return SaveFormat::EncodeRot(q); }

int32_t SFSave::ToInt(const Recipe* recipe) { return recipe ? recipe->recipeId : 0; }

}  // namespace fab
