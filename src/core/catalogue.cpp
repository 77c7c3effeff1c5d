/*
 * Reads items and recipes from their content folders, checks them and answers lookups on them. The
 * loaders return plain pointers to content objects, and the OnLoaded checks hold the limits that
 * later code divides by or indexes with. Simple recipes go from LoadAllRecipes through AddAll into
 * one table per machine kind, which lives in a process-wide map and must be emptied with ClearAll
 * before its recipes go. Item lookups walk from the template to its mesh renderer and yield null
 * where a link is absent.
 */
#include "core/catalogue.h"

#include <cmath>
#include <stdexcept>
#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <unordered_map>

#include "engine/audio/audio_clip.h"
#include "engine/content.h"
#include "engine/render/material.h"
#include "engine/render/mesh_renderer.h"

namespace fab {

namespace {
// Indexed by the numeric value of Recipe::Kind, so the order must match the enum; a new kind also
// needs the literal bounds in KindName, ParseKind and the FieldTraits loader raised.
constexpr const char* KIND_NAMES[] = {"Constructor", "Assembler", "Forge", "Mine"};
}

const char* Recipe::KindName(Kind k) {
  int i = static_cast<int>(k);
  return i >= 0 && i < 4 ? KIND_NAMES[i] : "Unknown";
}

// Leaves out untouched when no name matches; the comparison is case-sensitive.
bool Recipe::ParseKind(const std::string& name, Kind& out) {
  for (int i = 0; i < 4; ++i)
    if (name == KIND_NAMES[i]) {
      out = static_cast<Kind>(i);
      return true;
    }
  return false;
}

std::vector<Recipe*> Recipe::LoadAllRecipes() {
  std::vector<Recipe*> out;
  for (Recipe* r : engine::Content::LoadAll<Recipe>(CatalogueFolders::recipes))
    if (!r->ignoreRecipe) out.push_back(r);
  return out;
}

std::string Recipe::GetRecipeName() const {
  if (!recipe_name.empty()) return recipe_name;
  // Assembler and Mine recipes can get here without an output, because OnLoaded demands items for
  // Constructor and Forge only.
  if (outputs.empty() || !outputs[0].item)
    throw engine::ContentError("recipe " + std::to_string(recipeId) + " (" + name +
                               "): no name and no output to name it after");
  return outputs[0].item->publicName;
}

namespace {
std::unordered_map<int, SimpleRecipeTable>& Tables() {
  static std::unordered_map<int, SimpleRecipeTable> tables;
  return tables;
}
}  // namespace

// Asking for a kind that has no table yet creates an empty one. References stay valid when other
// kinds are added, as unordered_map does not move its elements.
SimpleRecipeTable& SimpleRecipes::ByItem(Recipe::Kind kind) { return Tables()[static_cast<int>(kind)]; }

// Empties the tables but keeps them in the map, so references obtained from ByItem still hold.
void SimpleRecipes::ClearAll() {
  for (auto& [kind, table] : Tables()) table.clear();
}

// Recipes of another kind, or without a first input item, are skipped, so a mixed list may be
// passed.
void SimpleRecipes::AddAll(Recipe::Kind kind, const std::vector<Recipe*>& recipes) {
  SimpleRecipeTable& table = ByItem(kind);
  for (Recipe* r : recipes)
    if (r->machine == kind && !r->inputs.empty() && r->inputs[0].item) table[r->inputs[0].item] = r;
}

namespace {
// Both bounds are inclusive.
void CheckRange(engine::LoadContext& ctx, const char* field, int64_t value, int64_t lo, int64_t hi) {
  if (value >= lo && value <= hi) return;
  ctx.field_path = {field};
  ctx.Fail(engine::ContentErrorCode::OutOfRange, fmt::format("{} is outside {}..{}", value, lo, hi));
}
}  // namespace

void Recipe::OnLoaded(engine::LoadContext& ctx) {
  CheckRange(ctx, "recipeId", recipeId, 1, MAX_CATALOGUE_ID);
  // Production divides by the time and by counts and reads the first input and output.
  if (!(time > 0.0f) || !std::isfinite(time)) {
    // NaN ends up here too, since NaN > 0 is false and the test is negated.
    ctx.field_path = {"time"};
    ctx.Fail(engine::ContentErrorCode::OutOfRange, fmt::format("must be above 0, got {}", time));
  }
  // A second input with count 0 is reported as "inputs[1].count" with "0 is outside 1..1000".
  for (auto* list : {&inputs, &outputs})
    for (size_t i = 0; i < list->size(); ++i)
      CheckRange(ctx, fmt::format("{}[{}].count", list == &inputs ? "inputs" : "outputs", i).c_str(),
                 (*list)[i].count, 1, MAX_RECIPE_COUNT);
  if (machine == Kind::Constructor || machine == Kind::Forge) {
    for (auto* list : {&outputs, &inputs})
      if (list->empty() || !(*list)[0].item) {
        ctx.field_path = {list == &inputs ? "inputs" : "outputs"};
        ctx.Fail(engine::ContentErrorCode::Invalid,
                 fmt::format("a {} recipe needs an {} item", KindName(machine), list == &inputs ? "input" : "output"));
      }
  }
}

void ItemDescription::OnLoaded(engine::LoadContext& ctx) {
  CheckRange(ctx, "itemId", itemId, 0, MAX_CATALOGUE_ID);
  // Having no template is valid and marks the empty item; only a template without a renderer is an
  // error.
  if (prefabRenderer && !GetPrefabRenderer()) {
    ctx.field_path = {"prefabRenderer"};
    ctx.Fail(engine::ContentErrorCode::MissingNode, "the template has no MeshRenderer");
  }
}

std::vector<ItemDescription*> ItemDescription::LoadAllItemDescriptions() {
  auto items = engine::Content::LoadAll<ItemDescription>(CatalogueFolders::items);
  // Saves name item kinds by id: two kinds with one id would load as each other.
  std::unordered_map<int32_t, const ItemDescription*> by_id;
  // emplace keeps the first holder of an id, so on a clash the iterator gives the other item for
  // the message.
  for (const ItemDescription* d : items)
    if (auto [it, added] = by_id.emplace(d->itemId, d); !added)
      throw engine::ContentError(
          fmt::format("{}/{}.json: field 'itemId': {} is also the id of {}/{}", CatalogueFolders::items,
                      d->name, d->itemId, CatalogueFolders::items, it->second->name),
          engine::ContentErrorCode::Duplicate, CatalogueFolders::items + "/" + d->name + ".json");
  return items;
}

// Loads through LoadAllItemDescriptions, so a duplicate id throws here as well, before the search.
ItemDescription* ItemDescription::FindEmptyItemDescription() {
  for (ItemDescription* d : LoadAllItemDescriptions())
    if (d->_IsEmpty()) return d;
  throw engine::ContentError("empty item_descr not found!", engine::ContentErrorCode::NotFound,
                             CatalogueFolders::items);
}

engine::MeshRenderer* ItemDescription::GetPrefabRenderer() const {
  if (!prefabRenderer || !prefabRenderer->root()) return nullptr;
  return prefabRenderer->root()->GetComponentInChildren<engine::MeshRenderer>(true);
}

std::optional<Recipe::Kind> ItemDescription::GetMachineKind() const {
  // Only the first listed kind counts; further entries are ignored.
  if (machineKind.empty()) return std::nullopt;
  return machineKind[0];
}

engine::Mesh* ItemDescription::GetMesh() {
  // Null doubles as "not looked up yet", so an item without a mesh repeats the search on each
  // call.
  if (!_cached_mesh) {
    engine::MeshRenderer* r = GetPrefabRenderer();
    engine::MeshFilter* f = r ? r->GetComponent<engine::MeshFilter>() : nullptr;
    _cached_mesh = f ? f->mesh : nullptr;
  }
  return _cached_mesh;
}

engine::Texture* ItemDescription::GetTexture() const {
  engine::MeshRenderer* r = GetPrefabRenderer();
  engine::Material* m = r ? r->sharedMaterial() : nullptr;
  return m ? m->mainTexture() : nullptr;
}

REGISTER_ASSET(ItemDescription);
REGISTER_ASSET(Recipe);

}  // namespace fab

void engine::FieldTraits<fab::Recipe::Kind>::Load(fab::Recipe::Kind& v, const Json& j, LoadContext& ctx) {
  if (j.is_string()) {
    if (!fab::Recipe::ParseKind(j.get<std::string>(), v))
      ctx.Fail("unknown machine kind '" + j.get<std::string>() + "' (Constructor, Assembler, Forge or Mine)");
    return;
  }
  // Read as 64 bits and checked before the cast, so a large number cannot wrap into 0..3. The
  // number 2 gives the same kind as the string "Forge".
  int64_t i = -1;
  fieldio::Load(i, j, ctx);
  if (i < 0 || i > 3) ctx.Fail("machine kind out of range 0..3");
  v = static_cast<fab::Recipe::Kind>(i);
}
