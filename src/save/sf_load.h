// SFLoad: the save reader. Rebuilds the world from the current slot's file once, at world start-up, or
// prepares a new game when there is none. The scene keeps what belongs to the level (objects that stay
// with the scene, matched to their records by id); everything else saved is removed and made again from
// the building templates, then conveyors with their items, floating items, the player, title and tutorial
// progress. Objects' load hooks see the tables of one load: templates by save type, recipes by id, item
// descriptions by file index, scene names. A file is verified and checked against the limits below before
// anything of the world changes; an inconsistency met while rebuilding ends the load with a log line and
// the game runs on. The "loaded" flag is World::loaded_ok.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/math.h"
#include "save/fabrikon_save_generated.h"

namespace fab {

class GeometryObject;
class ItemDescription;
class Recipe;

class SaveLoadError : public std::runtime_error {
 public:
  enum class Code {
    Unreadable,        // the file could not be read
    NotASave,          // fails verification
    TooLarge,          // beyond the limits of one save
    NonFinite,         // a position, velocity or progress that is not a finite number
    NoWorld,           // no World table
    NoTemplate,        // an object type without a building template
    MissingBuilding,   // a conveyor end naming an object that was not made
    BadConnector,      // a connector index outside the object's list
    UnknownItem,       // a conveyor item of file type 0 or of an id the content lacks
    DuplicateSceneId,  // two scene objects that stay with the scene share a type and id
  };
  SaveLoadError(Code code, const std::string& message) : std::runtime_error(message), code_(code) {}
  Code code() const { return code_; }

 private:
  Code code_;
};

// What one file may make the game create; a file beyond them is refused before the world changes.
struct SaveLimits {
  size_t max_file_bytes = 256u << 20;
  size_t max_objects = 100000;
  size_t max_conveyors = 200000;
  size_t max_conveyor_items = 4000000;  // over all conveyors
  size_t max_floating_items = 100000;
  size_t max_item_descriptions = 65535;
  size_t max_vector_per_object = 4096;  // pole segments, assembler inputs
  size_t max_tables = 5000000;          // verifier bound
};

class SFLoad {
 public:
  using Limits = SaveLimits;
  static inline Limits limits;

  enum class Outcome { NewGame, Loaded, Failed };

  // Set by the main menu's scenes: the names of the scene descriptions, and the switch to one with a
  // fade-in. Unset: no scene is known.
  static inline std::function<std::vector<std::string>()> scene_names;
  // Where the building templates come from.
  static inline std::string buildings_folder = "FabrikonBuildings";
  static inline std::function<void(const std::string&)> switch_to_scene;

  // Building templates (the object on each template's root) indexed by ObjType value; filled through
  // GeometryObject::SF_SetupPrefab.
  std::vector<GeometryObject*> prefabs_by_objtype;
  std::unordered_map<int32_t, Recipe*> recipes_by_id;
  std::vector<ItemDescription*> item_descriptions_by_file_index;
  // The scene's objects that stay with the scene, by save type and id (mines by mineId, goals by goalId).
  std::map<std::pair<FabrikonSave::ObjType, int32_t>, GeometryObject*> existing_kept;
  // The object made or matched for each GeomObj, in file order; null when none.
  std::vector<GeometryObject*> buildings;
  std::set<std::string> scene_descriptions;

  // A whole file read and verified; `save` points into `bytes`.
  struct SaveFile {
    std::vector<uint8_t> bytes;
    const FabrikonSave::Save* save = nullptr;
  };

  // Loads SFSave::CurrentSaveFileName (falling back to its previous generation when the file itself no
  // longer verifies) or starts a new game.
  static Outcome LoadSaveFileIfExists();
  // Reads and verifies; SaveLoadError (Unreadable, NotASave, TooLarge, NonFinite) otherwise.
  static SaveFile ReadFromDisk(const std::filesystem::path& filename);
  // Verification and the limits alone.
  static const FabrikonSave::Save* Verify(const uint8_t* data, size_t size);

  // Rebuilds the world from a verified save (the steps after reading). Errors end it where they happen.
  void Load(const FabrikonSave::Save* save);

  // Clears the world: keeps what stays with the scene (its conveyors re-created when the save does not
  // connect them), destroys other saved objects and every floating item.
  void RemoveAllGeometryContents();
  void SetupInternalDataStructures(const FabrikonSave::Save* save);

  // Every recipe of the recipe folder; a later recipe with the same id replaces an earlier one.
  void SetupRecipes();
  // None for 0 or an id it does not know.
  Recipe* GetRecipe(int32_t recipe_id) const;
  bool TryGetSceneDescription(const std::string& name) const { return scene_descriptions.count(name) > 0; }
  // None for 0 or an index beyond the file's list.
  ItemDescription* GetItemDescription(uint16_t s_typeindex) const;
  GeometryObject* GetBuilding(int32_t index) const;

  // Absent gives the zero vector.
  static engine::Vector3 Decode(const FabrikonSave::Vec3* stored);
  // Absent (or all zero) gives the identity.
  static engine::Quaternion Decode(const FabrikonSave::Rot* stored);

 private:
  void LoadBuildings(const FabrikonSave::World* world);
  void LoadConveyors(const FabrikonSave::World* world);
  void LoadFloatingItems(const FabrikonSave::World* world);
  void LoadPlayer(const FabrikonSave::Player* player);
  bool IsKeptType(FabrikonSave::ObjType type) const;
  std::set<FabrikonSave::ObjType> kept_types_;
};

}  // namespace fab
