// SFSave: the save writer. Turns the live world into one save buffer and writes it over the current slot's
// file so that a crash mid-write never leaves a half-written save. The objects' save hooks see the
// builder of the save under way, the builder of the GeomObj table a hook is filling, and the small
// conversions. One writer is kept by the save manager and reused; main thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/type_index.h"
#include "engine/math.h"
#include "save/fabrikon_save_generated.h"

namespace fab {

class Recipe;
class Connector;
class GeometryObject;

class SFSave {
 public:
  static constexpr int N_FILES = 5;
  static constexpr size_t INITIAL_BUILDER_CAPACITY = 4096;

  // The object's connectors in the form that skips a list for the usual zero or one connector.
  class CompactConnectors {
   public:
    CompactConnectors() = default;
    template <class C>
    explicit CompactConnectors(const std::vector<C*>& conns) {
      if (conns.size() == 1) {
        single_ = conns[0];
      } else if (conns.size() > 1) {
        list_.assign(conns.begin(), conns.end());
      }
    }
    // 0 when this is that very connector, its index in the list, -1 when not found.
    int IndexOf(const Connector* c) const;

   private:
    const Connector* single_ = nullptr;
    std::vector<const Connector*> list_;
  };

  struct Building {
    int32_t save_index = 0;
    CompactConnectors input_conns;
    CompactConnectors output_conns;
  };

  // Where the player resumes: the start point nearest the head, in the physics frame, and the scene
  // name of its description (empty: none).
  struct StartPoint {
    engine::Vector3 position{0.0f};
    std::string scene_name;
  };
  // Set by the main menu's start points; unset: the zero vector and no scene.
  static inline std::function<StartPoint()> nearest_start_point;

  // An item a hand took off a conveyor and still holds: its placeholder is written as this item, so a
  // save taken mid-hold (pause, quit) neither loses it nor blocks the conveyor with an empty item.
  struct HeldConveyorItem {
    const void* conv = nullptr;  // the Conveyors::Conveyor
    float position01 = 0;
    ItemTypeIndex type;
  };
  // Set by the item grab; unset: placeholders are written as they stand.
  static inline std::function<std::vector<HeldConveyorItem>()> held_conveyor_items;

  // Kept for the life of the writer and cleared after every save.
  flatbuffers::FlatBufferBuilder builder{INITIAL_BUILDER_CAPACITY};
  // The GeomObj table being filled: started by GeometryObject::SF_Emit, ended by SF_SaveGeomObj.
  std::optional<FabrikonSave::GeomObjBuilder> geom_obj;
  std::unordered_map<const GeometryObject*, Building> buildings;

  // Full path of the slot in use; the main menu replaces it when the player picks a slot.
  static std::filesystem::path CurrentSaveFileName;

  // Serialises and writes to CurrentSaveFileName; the builder is cleared whether or not that worked.
  // Errors (a hook failing, engine::FileError) reach the caller and leave the slot's file as it was.
  void Save();
  // Builds the finished buffer in `builder`.
  void SerializeToBuffer();
  // The finished bytes, written through a fsynced temporary renamed over `filename`. Before replacing a
  // file that the last load could not read, that file is kept aside (SFLoad::failed_file).
  void WriteToDisk(const std::filesystem::path& filename);

  // The data folder's "f<index>.save".
  static std::filesystem::path GetFileName(int index);
  // The registry's item ids in registry order, cached in the registry until it registers a new type.
  static const std::vector<int32_t>& GetFlatListOfItemIds();

  FabrikonSave::Vec3 CreateVec3(const engine::Vector3& v) const;
  FabrikonSave::Rot CreateRot(const engine::Quaternion& q) const;
  // The recipe's recipeId, 0 for none.
  static int32_t ToInt(const Recipe* recipe);

 private:
  void SerializeConveyors(std::vector<flatbuffers::Offset<FabrikonSave::Conveyor>>& out);
  void SerializeFloatingItems(std::vector<flatbuffers::Offset<FabrikonSave::FloatingItem>>& out);
  std::vector<FabrikonSave::ConveyorItem> items_scratch_;
  std::vector<HeldConveyorItem> held_scratch_;
};

}  // namespace fab
