// SavedObjects: finishes a save holding the given objects' records and reads them back as the save
// reader sees them (the buffer verified first).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/geometry_object.h"
#include "save/sf_save.h"

namespace fab {

class SavedObjects {
 public:
  SavedObjects(SFSave& save, const std::vector<GeometryObject*>& objs) {
    std::vector<flatbuffers::Offset<FabrikonSave::GeomObj>> offsets;
    for (GeometryObject* o : objs) offsets.push_back(o->SF_SaveGeomObj(save));
    auto world = FabrikonSave::CreateWorldDirect(save.builder, &offsets);
    FabrikonSave::FinishSaveBuffer(save.builder, FabrikonSave::CreateSave(save.builder, 0, world));
    bytes_.assign(save.builder.GetBufferPointer(), save.builder.GetBufferPointer() + save.builder.GetSize());
    flatbuffers::Verifier verifier(bytes_.data(), bytes_.size());
    EXPECT_TRUE(FabrikonSave::VerifySaveBuffer(verifier));
    save.builder.Clear();
  }
  const FabrikonSave::GeomObj* Get(int i) const {
    return FabrikonSave::GetSave(bytes_.data())->world()->geometry_objects()->Get(i);
  }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace fab
