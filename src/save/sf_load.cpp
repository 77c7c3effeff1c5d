/*
 * Reads a save file, checks it and rebuilds the world from it. LoadSaveFileIfExists picks the
 * file, and ReadFromDisk and Verify check the buffer before the world is touched. Load then clears
 * the geometry, fills the lookup tables for prefabs, items and recipes, and creates buildings
 * before conveyors, because conveyors refer to buildings by number. Bad data is reported by
 * throwing SaveLoadError, which LoadSaveFileIfExists answers with the previous generation or with
 * Outcome::Failed.
 */
#include "save/sf_load.h"

#include <cmath>

#include "core/catalogue.h"
#include "core/connector.h"
#include "core/conveyor.h"
#include "core/floating_item.h"
#include "core/geometry.h"
#include "core/geometry_object.h"
#include "core/world.h"
#include "engine/content.h"
#include "engine/files.h"
#include "engine/log.h"
#include "engine/random.h"
#include "engine/scene.h"
#include "machines/pole.h"
#include "save/save_files.h"
#include "save/save_format.h"
#include "save/sf_save.h"
#include "vrui/velour.h"

namespace fab {

namespace fs = std::filesystem;
using Code = SaveLoadError::Code;
using FabrikonSave::ObjType;

namespace {

bool Finite(const FabrikonSave::Vec3* v) {
  return !v || (std::isfinite(v->x()) && std::isfinite(v->y()) && std::isfinite(v->z()));
}

template <class V>
size_t SizeOf(const V* v) {
  return v ? v->size() : 0;
}

void Require(bool ok, Code code, const std::string& what) {
  if (!ok) throw SaveLoadError(code, what);
}

// Counts, sizes and numbers a rebuild would trust, checked before the world changes.
void CheckContents(const FabrikonSave::Save* save) {
  const SFLoad::Limits& lim = SFLoad::limits;
  Require(SizeOf(save->item_descriptions()) <= lim.max_item_descriptions, Code::TooLarge, "too many item types");
  if (const FabrikonSave::Player* p = save->player())
    Require(Finite(p->position()), Code::NonFinite, "player position is not finite");
  const FabrikonSave::World* w = save->world();
  // A save without a world passes here, so the menu can still list its title; Load rejects it with
  // NoWorld.
  if (!w) return;
  Require(SizeOf(w->geometry_objects()) <= lim.max_objects, Code::TooLarge, "too many objects");
  Require(SizeOf(w->conveyors()) <= lim.max_conveyors, Code::TooLarge, "too many conveyors");
  Require(SizeOf(w->floating_items()) <= lim.max_floating_items, Code::TooLarge, "too many floating items");
  if (auto* objs = w->geometry_objects()) {
    for (const FabrikonSave::GeomObj* o : *objs) {
      Require(Finite(o->pos()) && std::isfinite(o->progress()), Code::NonFinite, "object pose or progress is not finite");
      // No highlight is stored as negative infinity; anything else must be a number.
      Require(!std::isnan(o->highlight()) && o->highlight() != INFINITY, Code::NonFinite, "object highlight is not finite");
      Require(SizeOf(o->pole_segments()) <= lim.max_vector_per_object &&
                  SizeOf(o->current_inputs()) <= lim.max_vector_per_object,
              Code::TooLarge, "object lists too long");
      if (o->type() == ObjType::Pole && SizeOf(o->pole_segments()) > static_cast<size_t>(Pole::MAX_POLE_SEGMENTS))
        throw SaveLoadError(Code::TooLarge, "pole longer than " + std::to_string(Pole::MAX_POLE_SEGMENTS) + " segments");
    }
  }
  // Counted over all conveyors together, so many short lists cannot add up past the limit.
  size_t items = 0;
  if (auto* convs = w->conveyors())
    for (const FabrikonSave::Conveyor* c : *convs) items += SizeOf(c->items());
  Require(items <= lim.max_conveyor_items, Code::TooLarge, "too many conveyor items");
  if (auto* floats = w->floating_items())
    for (const FabrikonSave::FloatingItem* f : *floats)
      Require(Finite(f->pos()) && Finite(f->velocity()), Code::NonFinite, "floating item is not finite");
}

}  // namespace

const FabrikonSave::Save* SFLoad::Verify(const uint8_t* data, size_t size) {
  // The size is tested first, before anything is read from the buffer. The limits of 64 nested
  // levels and max_tables bound the work the verifier does. The returned pointer points into data
  // and is valid as long as that buffer.
  Require(size <= limits.max_file_bytes, Code::TooLarge, "file too large");
  flatbuffers::Verifier verifier(data, size, 64, static_cast<flatbuffers::uoffset_t>(limits.max_tables));
  // The identifier is not checked: a buffer with another one that verifies is read like any other.
  Require(size >= 8 && verifier.VerifyBuffer<FabrikonSave::Save>(nullptr), Code::NotASave,
          "not a valid save buffer");
  const FabrikonSave::Save* save = FabrikonSave::GetSave(data);
  CheckContents(save);
  return save;
}

// SaveFile carries the bytes together with the pointer into them, so save must not be used once
// bytes is gone.
SFLoad::SaveFile SFLoad::ReadFromDisk(const fs::path& filename) {
  SaveFile f;
  try {
    f.bytes = engine::Files::ReadAllBytes(filename);
  } catch (const std::exception& e) {
    // Rethrown as SaveLoadError because the fallback in LoadSaveFileIfExists catches that type
    // alone.
    throw SaveLoadError(Code::Unreadable, e.what());
  }
  f.save = Verify(f.bytes.data(), f.bytes.size());
  return f;
}

SFLoad::Outcome SFLoad::LoadSaveFileIfExists() {
  if (SFSave::CurrentSaveFileName.empty()) SFSave::CurrentSaveFileName = SFSave::GetFileName(0);
  const fs::path path = SFSave::CurrentSaveFileName;
  // The mark belongs to the most recent load; a stale one could make the next save move a good
  // file aside.
  SaveFiles::failed_file.reset();
  if (!engine::Files::Exists(path)) {
    engine::Log::Info("SFLoad: {} does not exist, starting new game", path.string());
    if (engine::Node* rig = VelourUI::Velour::GetCameraRigTransform()) rig->SetPosition(engine::ZERO3);
    World::StartNewGame();
    return Outcome::NewGame;
  }
  engine::Log::Info("SFLoad.ReadFromDisk: {}", path.string());
  SaveFile file;
  try {
    file = ReadFromDisk(path);
  } catch (const SaveLoadError& e) {
    engine::Log::Error("SFLoad: {} cannot be loaded: {}", path.string(), e.what());
    // Whatever happens next, the next save must not overwrite this file.
    SaveFiles::failed_file = path;
    // If the previous generation loads, the outcome is Loaded but failed_file stays set, so the
    // next WriteSlot moves the unreadable file aside instead of making it the new previous
    // generation.
    const fs::path prev = SaveFiles::PreviousGeneration(path);
    if (!engine::Files::Exists(prev)) return Outcome::Failed;
    try {
      file = ReadFromDisk(prev);
      engine::Log::Warning("SFLoad: loading the previous save {} instead", prev.string());
    } catch (const SaveLoadError& e2) {
      engine::Log::Error("SFLoad: the previous save {} cannot be loaded either: {}", prev.string(), e2.what());
      return Outcome::Failed;
    }
  }
  SFLoad load;
  // There is no fallback from here on, as Load starts by clearing the world. The slot is still
  // marked on failure, so the next save keeps its file.
  try {
    load.Load(file.save);
  } catch (const std::exception& e) {
    engine::Log::Error("SFLoad: loading {} stopped: {}", path.string(), e.what());
    SaveFiles::failed_file = path;
    return Outcome::Failed;
  }
  return Outcome::Loaded;
}

void SFLoad::Load(const FabrikonSave::Save* save) {
  // The order matters: kept scene objects are gathered first for LoadBuildings to match, and the
  // tables must be filled before an object's SF_Load asks for a recipe or an item.
  RemoveAllGeometryContents();
  SetupInternalDataStructures(save);
  World::loaded_ok = true;
  const FabrikonSave::World* w = save->world();
  Require(w != nullptr, Code::NoWorld, "the save has no world");
  LoadBuildings(w);
  LoadConveyors(w);
  LoadFloatingItems(w);
  if (save->player()) LoadPlayer(save->player());
  if (Geometry* g = World::geometry) {
    if (save->title()) {
      g->game_title = save->title()->str();
    } else {
      g->game_title.reset();
    }
    g->game_tutorial_progress = save->tutorial_progress();
  }
}

// Sorts the present objects into three groups: those that stay with the scene are remembered by
// type and id and freed of conveyors, ignored ones are kept without being remembered, and the rest
// are destroyed.
void SFLoad::RemoveAllGeometryContents() {
  existing_kept.clear();
  kept_types_.clear();
  Geometry* g = World::geometry;
  if (!g) return;
  // A copy, so that the loop below does not walk geom_objs while its objects are being destroyed.
  std::vector<GeometryObject*> objs;
  for (GeometryObject* obj : g->geom_objs) objs.push_back(obj);
  for (GeometryObject* obj : objs) {
    if (obj->IsDestroyPending()) continue;
    if (obj->SF_StaysWithScene()) {
      auto key = std::make_pair(obj->SF_ObjType(), obj->SF_SceneId());
      // Saved records find a kept object by type and id, so two with the same pair would be
      // ambiguous; emplace reports the second one by returning false.
      Require(existing_kept.emplace(key, obj).second, Code::DuplicateSceneId,
              "two scene objects of type " + std::string(FabrikonSave::EnumNameObjType(key.first)) +
                  " have id " + std::to_string(key.second));
      kept_types_.insert(key.first);
      for (Connector* conn : obj->GetAllConnectors()) {
        if (!conn->conveyor) continue;
        // Leaves the connector free, which LoadConveyors relies on when it rejects a second
        // conveyor on one connector.
        Connector::DisconnectConveyor(conn->conveyor.get());
        engine::Ref<Connector> ref(conn);
        // A kept object the save does not reconnect gets back the dangling conveyor it had.
        World::OneShotEvent([ref] {
          if (Connector* c = ref.get(); c && !c->conveyor) Connector::ConnectEmptyConveyor(c);
        });
      }
      obj->KeepExistingObjectForNewGame();
    } else if (!obj->SF_Ignored()) {
      engine::Destroy(obj->node());
    } else {
      obj->KeepExistingObjectForNewGame();
    }
  }
  for (fab::FloatingItem* f : engine::FindObjectsOfType<fab::FloatingItem>(true)) engine::Destroy(f->node());
}

void SFLoad::SetupInternalDataStructures(const FabrikonSave::Save* save) {
  prefabs_by_objtype.clear();
  for (GeometryObject* prefab : GeometryObject::LoadAllBuildingPrefabs(buildings_folder)) prefab->SF_SetupPrefab(prefabs_by_objtype);

  item_descriptions_by_file_index.clear();
  std::unordered_map<int32_t, ItemDescription*> by_id;
  for (ItemDescription* d : engine::Content::LoadAll<ItemDescription>(CatalogueFolders::items))
    by_id.emplace(d->itemId, d);
  if (auto* ids = save->item_descriptions()) {
    item_descriptions_by_file_index.reserve(ids->size());
    for (int32_t id : *ids) {
      // Unknown ids are stored as null to keep the positions. If the file lists 7, 99, 12 and 99
      // is unknown, file index 3 still gives item 12.
      auto it = by_id.find(id);
      item_descriptions_by_file_index.push_back(it == by_id.end() ? nullptr : it->second);
    }
  }

  scene_descriptions.clear();
  if (scene_names)
    for (std::string& n : scene_names()) scene_descriptions.insert(std::move(n));

  SetupRecipes();
}

void SFLoad::SetupRecipes() {
  recipes_by_id.clear();
  for (Recipe* r : engine::Content::LoadAll<Recipe>(CatalogueFolders::recipes))
    recipes_by_id[r->recipeId] = r;
}

Recipe* SFLoad::GetRecipe(int32_t recipe_id) const {
  // Both 0, meaning no recipe, and an id missing from the catalogue give null; a ProducerMachine
  // then loads as idle.
  if (recipe_id == 0) return nullptr;
  auto it = recipes_by_id.find(recipe_id);
  return it == recipes_by_id.end() ? nullptr : it->second;
}

ItemDescription* SFLoad::GetItemDescription(uint16_t s_typeindex) const {
  // File indices start at 1 and 0 means none, so index 1 is entry 0 and an index equal to the size
  // is still valid.
  if (s_typeindex == 0 || s_typeindex > item_descriptions_by_file_index.size()) return nullptr;
  return item_descriptions_by_file_index[s_typeindex - 1];
}

GeometryObject* SFLoad::GetBuilding(int32_t index) const {
  // Building numbers also start at 1. A null result can also mean a record whose scene object was
  // not found.
  if (index <= 0 || static_cast<size_t>(index) > buildings.size()) return nullptr;
  return buildings[static_cast<size_t>(index) - 1];
}

bool SFLoad::IsKeptType(ObjType type) const {
  // Records of a kept type are matched with objects already in the scene and never instantiated.
  // The prefab is asked as well, so the answer holds even if the scene has no object of that type.
  if (type == ObjType::Mine || type == ObjType::Goal || kept_types_.count(type)) return true;
  const size_t t = static_cast<size_t>(type);
  return t < prefabs_by_objtype.size() && prefabs_by_objtype[t] && prefabs_by_objtype[t]->SF_StaysWithScene();
}

// Works in two passes: first the records get their entries in buildings, then SF_Load runs, so
// that it can look up other objects through GetBuilding, including later ones.
void SFLoad::LoadBuildings(const FabrikonSave::World* w) {
  buildings.clear();
  auto* objs = w->geometry_objects();
  if (!objs) return;
  buildings.reserve(objs->size());
  engine::Node* parent = World::geometry ? World::geometry->node() : nullptr;
  for (const FabrikonSave::GeomObj* o : *objs) {
    const ObjType type = o->type();
    if (IsKeptType(type)) {
      // Matched once: a second record of the same id gets no object.
      auto it = existing_kept.find({type, o->selected_recipe_or_id()});
      if (it == existing_kept.end()) {
        // The null entry keeps later numbers aligned with the file; a conveyor that names it fails
        // with MissingBuilding.
        buildings.push_back(nullptr);
      } else {
        buildings.push_back(it->second);
        existing_kept.erase(it);
      }
      continue;
    }
    const size_t t = static_cast<size_t>(type);
    Require(t < prefabs_by_objtype.size() && prefabs_by_objtype[t], Code::NoTemplate,
            "no building template for object type " + std::to_string(t));
    engine::Node* made = engine::Instantiate(prefabs_by_objtype[t]->node(), parent);
    buildings.push_back(made->GetComponent<GeometryObject>());
  }
  for (size_t i = 0; i < buildings.size(); ++i)
    if (buildings[i]) buildings[i]->SF_Load(*this, objs->Get(static_cast<flatbuffers::uoffset_t>(i)));
}

namespace {

template <class C>
C* ConnectorAt(const std::vector<C*>& conns, int32_t index, const char* end) {
  Require(index >= 0 && static_cast<size_t>(index) < conns.size(), Code::BadConnector,
          std::string("conveyor ") + end + " connector index " + std::to_string(index) + " out of range");
  return conns[static_cast<size_t>(index)];
}

}  // namespace

void SFLoad::LoadConveyors(const FabrikonSave::World* w) {
  auto* convs = w->conveyors();
  if (!convs) return;
  Geometry* g = World::geometry;
  for (const FabrikonSave::Conveyor* c : *convs) {
    OutputConnector* source = nullptr;
    InputConnector* target = nullptr;
    // Number 0 marks a free end. One free end gives an empty conveyor on the other connector, and
    // a record with two free ends is skipped together with its items.
    if (c->source_gobj() != 0) {
      GeometryObject* obj = GetBuilding(c->source_gobj());
      Require(obj != nullptr, Code::MissingBuilding, "conveyor source names a missing object");
      source = ConnectorAt(obj->GetOutputConnectors(), c->source_conn_index(), "source");
      if (!source->geom_obj) source->geom_obj = obj;
    }
    if (c->target_gobj() != 0) {
      GeometryObject* obj = GetBuilding(c->target_gobj());
      Require(obj != nullptr, Code::MissingBuilding, "conveyor target names a missing object");
      target = ConnectorAt(obj->GetInputConnectors(), c->target_conn_index(), "target");
      if (!target->geom_obj) target->geom_obj = obj;
    }
    // Every connector starts this step without a conveyor (kept ones were disconnected); a second record
    // on one would leave two conveyors claiming it.
    Require(!(source && source->conveyor) && !(target && target->conveyor), Code::BadConnector,
            "two conveyors on one connector");
    std::shared_ptr<Conveyors::Conveyor> conv;
    if (source && target) {
      conv = Connector::ConnectConveyor(source, target);
    } else if (target) {
      conv = Connector::ConnectEmptyConveyor(target);
    } else if (source) {
      conv = Connector::ConnectEmptyConveyor(source);
    } else {
      continue;
    }
    auto* items = c->items();
    if (!items) continue;
    // Runs from the last item to the first, to go with PushFirst. The test comes before the
    // decrement, so 3 items are visited as 2, 1, 0 and the unsigned counter never indexes below 0.
    for (flatbuffers::uoffset_t k = items->size(); k-- > 0;) {
      const FabrikonSave::ConveyorItem* it = items->Get(k);
      ItemDescription* d = GetItemDescription(it->type_index());
      // An unknown item stops the whole load here, whereas LoadFloatingItems accepts a null
      // description.
      Require(d != nullptr, Code::UnknownItem,
              "conveyor item of file type " + std::to_string(it->type_index()) + " is unknown");
      // The file's type index is translated twice: to a description, then to the index this
      // geometry uses for it.
      conv->PushFirst(Conveyors::ConveyorItem{g->GetTypeIndex(d), SaveFormat::DecodePosition01(it->position01())});
    }
  }
}

void SFLoad::LoadFloatingItems(const FabrikonSave::World* w) {
  auto* floats = w->floating_items();
  World* world = World::instance;
  if (!floats || floats->size() == 0 || !world || !world->floatingItemPrefab) return;
  engine::Node* parent = World::geometry ? World::geometry->node() : nullptr;
  for (const FabrikonSave::FloatingItem* f : *floats) {
    engine::Node* n = engine::Instantiate(world->floatingItemPrefab, parent);
    auto* item = n->GetComponent<fab::FloatingItem>();
    if (!item) item = n->AddComponent<fab::FloatingItem>();
    item->itemDescription = GetItemDescription(f->type_index());
    // The position is restored from the record, but the orientation is picked at random.
    n->SetPositionAndRotation(Decode(f->pos()), engine::Random::rotationUniform());
    if (f->velocity()) item->SetInitialVelocity(Decode(f->velocity()));
  }
}

void SFLoad::LoadPlayer(const FabrikonSave::Player* player) {
  if (engine::Node* rig = VelourUI::Velour::GetCameraRigTransform()) {
    const engine::Vector3 p = Decode(player->position());
    // The stored position is relative to the world, so GetGlobalPos converts it; without a world
    // it is used as it is.
    rig->SetPosition(World::instance ? World::instance->GetGlobalPos(p) : p);
  }
  if (player->scene() && player->scene()->size() > 0) {
    const std::string name = player->scene()->str();
    // A name that TryGetSceneDescription does not accept, or an unset switch_to_scene, leaves the
    // player in the current scene.
    if (TryGetSceneDescription(name) && switch_to_scene) switch_to_scene(name);
  }
}

engine::Vector3 SFLoad::Decode(const FabrikonSave::Vec3* stored) { return SaveFormat::DecodeVec3(stored); }

engine::Quaternion SFLoad::Decode(const FabrikonSave::Rot* stored) { return SaveFormat::DecodeRot(stored); }

}  // namespace fab
