// The item and recipe catalogue: ItemDescription (one content asset per item kind) and Recipe (one per
// recipe), loaded from the content folders "FabrikonItems" and "FabrikonRecipes". The program never
// changes them at run time except for the caches inside ItemDescription. Also the per-kind simple-recipe
// tables (constructor and forge: first input item -> recipe) built when a world is created.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/type_index.h"
#include "engine/fields.h"
#include "engine/math.h"
#include "engine/object.h"

namespace engine {
class Template;
class MeshRenderer;
class MeshFilter;
class Mesh;
class Texture;
class AudioClip;
}  // namespace engine

namespace fab {

class ItemDescription;

// Where the catalogue is read from; tests point these at their own folders.
// Ids saves can name (recipe id 0 stands for no recipe), and the largest count of one recipe stack.
constexpr int32_t MAX_CATALOGUE_ID = 999999;
constexpr int32_t MAX_RECIPE_COUNT = 1000;

struct CatalogueFolders {
  static inline std::string items = "FabrikonItems";
  static inline std::string recipes = "FabrikonRecipes";
};

class Recipe final : public engine::Object {
 public:
  enum class Kind : int32_t { Constructor = 0, Assembler = 1, Forge = 2, Mine = 3 };
  static const char* KindName(Kind k);
  // Accepts the names above; false for anything else.
  static bool ParseKind(const std::string& name, Kind& out);

  struct Stack {
    int32_t count = 1;
    ItemDescription* item = nullptr;
    template <class F>
    static void Fields(F& f) {
      f.Add(FAB_FIELD(Stack, count)).Add(FAB_FIELD(Stack, item));
    }
  };

  int32_t recipeId = 0;
  std::string recipe_name;
  Kind machine = Kind::Constructor;
  float time = 1.0f;
  std::vector<Stack> inputs;
  std::vector<Stack> outputs;
  bool ignoreRecipe = false;
  int32_t ordering = 0;

  template <class F>
  static void Fields(F& f) {
    f.Add(FAB_FIELD(Recipe, recipeId))
        .Add("recipeName", &Recipe::recipe_name)
        .Add(FAB_FIELD(Recipe, machine))
        .Add(FAB_FIELD(Recipe, time))
        .Add(FAB_FIELD(Recipe, inputs))
        .Add(FAB_FIELD(Recipe, outputs))
        .Add(FAB_FIELD(Recipe, ignoreRecipe))
        .Add(FAB_FIELD(Recipe, ordering));
  }
  // Content errors at load time: an id or a count out of range; a time not above 0, or a constructor or
  // forge recipe without an input or output item (machines divide by time and counts and read the first
  // input and output).
  void OnLoaded(engine::LoadContext& ctx);
  // Every recipe of the recipe folder that is not ignored, in folder order.
  static std::vector<Recipe*> LoadAllRecipes();
  // recipe_name, or the public name of the first output's item when the name is empty.
  std::string GetRecipeName() const;
  // No recipe has an alternative.
  Recipe* altRecipe() const { return nullptr; }
};

// First input item -> recipe, for the machines that choose their recipe from the first item they get.
using SimpleRecipeTable = std::unordered_map<const ItemDescription*, Recipe*>;
struct SimpleRecipes {
  // Created on first use and kept for the whole process; entries are overwritten, never removed.
  static SimpleRecipeTable& ByItem(Recipe::Kind kind);
  // Adds every recipe of `kind` in order; a later recipe with the same first input replaces an earlier one.
  static void AddAll(Recipe::Kind kind, const std::vector<Recipe*>& recipes);
  // Engine reset only: the recipes the tables point at are gone.
  static void ClearAll();
};

class ItemDescription final : public engine::Object {
 public:
  int32_t itemId = 0;
  std::string publicName;
  // A template whose first mesh renderer (with its mesh filter) draws the item; absent for the empty item.
  engine::Template* prefabRenderer = nullptr;
  // The machine template this item unfolds into; absent for ordinary items.
  engine::Template* expandedMachine = nullptr;
  engine::Vector3 imageOrientation{0, 0, 0};
  engine::Vector3 imageShift{0, 0, 0};
  bool imageReverseLight = false;
  bool textureWithAlpha = false;
  bool noCullWithTransparentC = false;
  // Filled from the material on the first ghost drawing when its alpha is 0.
  engine::Color transparentCColor{0, 0, 0, 0};
  bool isFuel = false;
  // Its layer in the conveyors' ambient sound; optional.
  engine::AudioClip* sound = nullptr;
  std::vector<Recipe::Kind> machineKind;

  // Run-time caches, not content.
  ItemTypeIndex _type_index_cache{-1};
  engine::Mesh* _cached_mesh = nullptr;

  template <class F>
  static void Fields(F& f) {
    f.Add(FAB_FIELD(ItemDescription, itemId))
        .Add(FAB_FIELD(ItemDescription, publicName))
        .Add(FAB_FIELD(ItemDescription, prefabRenderer))
        .Add(FAB_FIELD(ItemDescription, expandedMachine))
        .Add(FAB_FIELD(ItemDescription, imageOrientation))
        .Add(FAB_FIELD(ItemDescription, imageShift))
        .Add(FAB_FIELD(ItemDescription, imageReverseLight))
        .Add(FAB_FIELD(ItemDescription, textureWithAlpha))
        .Add(FAB_FIELD(ItemDescription, noCullWithTransparentC))
        .Add(FAB_FIELD(ItemDescription, transparentCColor))
        .Add(FAB_FIELD(ItemDescription, isFuel))
        .Add(FAB_FIELD(ItemDescription, sound))
        .Add(FAB_FIELD(ItemDescription, machineKind));
  }
  // Rejects an id out of range and a template without a mesh renderer at load time.
  void OnLoaded(engine::LoadContext& ctx);

  static std::vector<ItemDescription*> LoadAllItemDescriptions();
  // The first description of the item folder without a template renderer; throws
  // engine::ContentError("empty item_descr not found!") when there is none.
  static ItemDescription* FindEmptyItemDescription();

  bool _IsEmpty() const { return prefabRenderer == nullptr; }
  // The template's mesh renderer, or null for the empty item.
  engine::MeshRenderer* GetPrefabRenderer() const;
  std::optional<Recipe::Kind> GetMachineKind() const;
  // The template renderer's shared mesh, looked up once.
  engine::Mesh* GetMesh();
  // The main texture of the template renderer's first shared material, looked up on every call.
  engine::Texture* GetTexture() const;
};

}  // namespace fab

// Recipe kinds in content are written by name ("Forge") or by number.
template <>
struct engine::FieldTraits<fab::Recipe::Kind> {
  static void Load(fab::Recipe::Kind& v, const Json& j, LoadContext& ctx);
  static void Copy(fab::Recipe::Kind& dst, const fab::Recipe::Kind& src, const CloneMap&) { dst = src; }
};
