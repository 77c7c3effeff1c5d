/*
 * Collects the running world into one JSON object and lets scripts write it to disk. DumpWorld
 * fills the scene-level entries first, then numbers the registry's objects, and then describes the
 * conveyors, whose ends refer to those numbers. A static initializer registers the script command,
 * which checks its file name up front and calls DumpWorld only when run. Nothing in the world is
 * changed by the dump's own code, and a world without a registry still gives a usable result.
 */
#include "game/world_dump.h"

#include <string>
#include <unordered_map>

#include "core/connector.h"
#include "core/floating_item.h"
#include "core/geometry.h"
#include "core/geometry_object.h"
#include "core/world.h"
#include "engine/files.h"
#include "engine/log.h"
#include "engine/scene.h"
#include "engine/xr/xr_script.h"
#include "game/scenes.h"
#include "machines/goal.h"

namespace fab {

namespace {

nlohmann::json Vec(const engine::Vector3& v) { return {v.x, v.y, v.z}; }
std::string ItemName(const ItemDescription* d) { return d ? d->name : std::string(); }

}  // namespace

nlohmann::json DumpWorld() {
  nlohmann::json out;
  // The player's place as a save records it; without a start point of a level, the active scene.
  engine::Vector3 place;
  SceneDescription* level = nullptr;
  StartPoint::FindClosest(place, level);
  engine::Scene* scene = engine::SceneManager::GetActiveScene();
  out["scene"] = level ? level->sceneName : scene ? scene->name() : std::string();
  out["loaded"] = World::loaded_ok;
  Geometry* g = World::geometry;
  out["title"] = g && g->game_title ? nlohmann::json(*g->game_title) : nlohmann::json(nullptr);
  out["tutorial_progress"] = g ? g->game_tutorial_progress : 0;
  // The lists are created before the early return below, so a reader finds them as empty arrays
  // even when there is no registry.
  out["objects"] = nlohmann::json::array();
  out["conveyors"] = nlohmann::json::array();
  out["floating_items"] = nlohmann::json::array();
  out["goals"] = nlohmann::json::array();
  // Where the player has dragged and scaled the displayed world.
  if (World* w = World::instance)
    out["world"] = {{"position", Vec(w->node()->position())}, {"scale", w->node()->localScale().y}};
  if (!g) return out;

  std::unordered_map<const GeometryObject*, int> ids;
  for (GeometryObject* o : g->geom_objs) {
    if (o->SF_Ignored()) continue;
    // The size is read before the object is inserted, so the first one gets 1 and a skipped object
    // uses up no number: of three objects with the second ignored, the others get 1 and 2.
    const int id = static_cast<int>(ids.size()) + 1;
    ids[o] = id;
    nlohmann::json state = nlohmann::json::object();
    o->DumpState(state);
    out["objects"].push_back({{"id", id},
                              {"kind", FabrikonSave::EnumNameObjType(o->SF_ObjType())},
                              {"position", Vec(o->node()->position())},
                              {"state", state}});
    if (auto* goal = dynamic_cast<Goal*>(o))
      out["goals"].push_back({{"id", id},
                              {"item", ItemName(goal->goal.item)},
                              {"delivered", goal->achieved_so_far},
                              {"required", goal->goal.count}});
  }
  // Gives 0 for an end that is unconnected, has no object or belongs to an object left out above.
  // Real ids start at 1, so 0 cannot be mistaken for one.
  auto end_id = [&](const Connector* c) -> int {
    if (!c || !c->geom_obj) return 0;
    auto it = ids.find(c->geom_obj);
    return it == ids.end() ? 0 : it->second;
  };
  for (Conveyors::Conveyor* c : g->conveyors) {
    nlohmann::json items = nlohmann::json::array();
    c->ForEachItem([&](const Conveyors::ConveyorItem& it) {
      items.push_back({{"item", ItemName(g->GetItemDescription(it.type_index))}, {"at", it.position01}});
    });
    out["conveyors"].push_back(
        {{"source", end_id(c->source.get())}, {"target", end_id(c->target.get())}, {"items", items}});
  }
  for (auto& [descr, list] : FloatingItem::floating_items())
    for (const auto& ref : list)
      if (FloatingItem* f = ref.get())
        out["floating_items"].push_back({{"item", ItemName(descr)}, {"position", Vec(f->node()->position())}});
  return out;
}

namespace {

const bool REGISTERED = [] {
  engine::XrScript::CommandType dump;
  dump.fields = {"file"};
  // The type is tested before the string is read, and InDataDir is called just for its exception,
  // which is rethrown as a script error naming the field.
  dump.validate = [](const nlohmann::json& c) {
    if (!c.contains("file") || !c["file"].is_string()) throw engine::XrScriptError("'file' must be a file name");
    try {
      engine::Files::InDataDir(c["file"].get<std::string>());
    } catch (const std::exception& e) {
      throw engine::XrScriptError(std::string("'file': ") + e.what());
    }
  };
  dump.run = [](const nlohmann::json& c) {
    // InDataDir refuses names that could leave the data folder.
    const auto path = engine::Files::InDataDir(c["file"].get<std::string>());
    engine::Files::AtomicReplace(path, DumpWorld().dump(2));
    engine::Log::Info("world dump written to {}", path.string());
  };
  engine::XrScript::RegisterCommand("dump", std::move(dump));
  return true;
}();

}  // namespace

}  // namespace fab
