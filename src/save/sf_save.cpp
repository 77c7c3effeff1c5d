/*
 * Turns the live world into one finished FlatBuffers buffer and hands it to the slot writer.
 * SerializeToBuffer first numbers the objects and sorts their connectors into the buildings map;
 * the objects then write their own tables, and the conveyors name their ends through that map.
 * Both walks over the objects must skip the same ones, because an object's number follows from its
 * place in the written list.
 */
#include "save/sf_save.h"

#include <system_error>

#include "core/catalogue.h"
#include "core/connector.h"
#include "core/conveyor.h"
#include "core/floating_item.h"
#include "core/geometry.h"
#include "core/geometry_object.h"
#include "core/world.h"
#include "engine/files.h"
#include "engine/log.h"
#include "save/save_format.h"
#include "save/save_files.h"

namespace fab {

namespace fs = std::filesystem;

fs::path SFSave::CurrentSaveFileName;

int SFSave::CompactConnectors::IndexOf(const Connector* c) const {
  if (single_) return single_ == c ? 0 : -1;
  for (size_t i = 0; i < list_.size(); ++i)
    if (list_[i] == c) return static_cast<int>(i);
  return -1;
}

fs::path SFSave::GetFileName(int index) { return engine::Files::InDataDir("f" + std::to_string(index) + ".save"); }

const std::vector<int32_t>& SFSave::GetFlatListOfItemIds() {
  static const std::vector<int32_t> none;
  Geometry* g = World::geometry;
  if (!g) return none;
  if (!g->flat_list_of_item_ids) {
    std::vector<int32_t> ids;
    ids.reserve(g->items_description.size());
    // A null entry still takes its place, with id 0, so the ids after it stay at their registry
    // positions.
    for (ItemDescription* d : g->items_description) ids.push_back(d ? d->itemId : 0);
    g->flat_list_of_item_ids = std::move(ids);
  }
  return *g->flat_list_of_item_ids;
}

void SFSave::Save() {
  if (CurrentSaveFileName.empty()) CurrentSaveFileName = GetFileName(0);
  // The destructor runs on a throw too, so a save that failed in a hook leaves no open table or
  // stale object pointers to the next one.
  struct ClearAfter {
    SFSave& s;
    ~ClearAfter() {
      s.geom_obj.reset();
      s.builder.Clear();
      s.buildings.clear();
    }
  } clear_after{*this};
  SerializeToBuffer();
  WriteToDisk(CurrentSaveFileName);
}

void SFSave::SerializeToBuffer() {
  using namespace FabrikonSave;
  builder.Clear();
  geom_obj.reset();
  buildings.clear();
  Geometry* g = World::geometry;

  std::vector<flatbuffers::Offset<GeomObj>> objs;
  if (g) {
    // Numbers start at 1, so number n is objs[n - 1]: of three objects with the second ignored,
    // the third gets number 2 and lands at objs[1].
    int32_t next_index = 1;
    std::vector<const Connector*> ins, outs;
    for (GeometryObject* obj : g->geom_objs) {
      if (obj->SF_Ignored() || obj->IsDestroyPending()) continue;
      // One walk of the object's tree for both lists, each in scene order.
      ins.clear();
      outs.clear();
      for (Connector* c : obj->GetAllConnectors()) {
        // Two separate tests, so a connector that is both input and output gets an index in each
        // list.
        if (c->isInput()) ins.push_back(c);
        if (c->isOutput()) outs.push_back(c);
      }
      buildings.emplace(obj, Building{next_index++, CompactConnectors(ins), CompactConnectors(outs)});
    }
    objs.reserve(buildings.size());
    // Starts only when the map is complete, so a hook can find the number of an object that comes
    // later in the list.
    for (GeometryObject* obj : g->geom_objs) {
      if (obj->SF_Ignored() || obj->IsDestroyPending()) continue;
      objs.push_back(obj->SF_SaveGeomObj(*this));
    }
  }
  auto objs_vec = builder.CreateVector(objs);

  std::vector<flatbuffers::Offset<Conveyor>> convs;
  if (g) SerializeConveyors(convs);
  auto convs_vec = builder.CreateVector(convs);

  std::vector<flatbuffers::Offset<FabrikonSave::FloatingItem>> floats;
  if (g) SerializeFloatingItems(floats);
  auto floats_vec = builder.CreateVector(floats);

  auto world = CreateWorld(builder, objs_vec, convs_vec, floats_vec);

  StartPoint start = nearest_start_point ? nearest_start_point() : StartPoint{};
  flatbuffers::Offset<flatbuffers::String> scene;
  if (!start.scene_name.empty()) scene = builder.CreateSharedString(start.scene_name);
  Vec3 player_pos = CreateVec3(start.position);
  auto player = CreatePlayer(builder, &player_pos, scene);

  // After everything else: every type index written above has its entry.
  auto ids = builder.CreateVector(GetFlatListOfItemIds());
  flatbuffers::Offset<flatbuffers::String> title;
  if (g && g->game_title) title = builder.CreateSharedString(*g->game_title);

  SaveBuilder sb(builder);
  sb.add_item_descriptions(ids);
  sb.add_world(world);
  sb.add_player(player);
  if (!title.IsNull()) sb.add_title(title);
  sb.add_tutorial_progress(g ? g->game_tutorial_progress : 0);
  FinishSaveBuffer(builder, sb.Finish());
}

void SFSave::SerializeConveyors(std::vector<flatbuffers::Offset<FabrikonSave::Conveyor>>& out) {
  using namespace FabrikonSave;
  held_scratch_.clear();
  if (held_conveyor_items) held_scratch_ = held_conveyor_items();
  for (Conveyors::Conveyor* c : World::geometry->conveyors) {
    const int n = c->Count();
    OutputConnector* source = c->source.get();
    InputConnector* target = c->target.get();
    // An empty conveyor with a loose end is dropped, while one that carries items is written even
    // if both ends are loose, which keeps its items.
    if (n == 0 && (!source || !target)) continue;

    flatbuffers::Offset<flatbuffers::Vector<const ConveyorItem*>> items;
    if (n > 0) {
      items_scratch_.clear();
      for (int i = c->StartIndex(); i < c->EndIndex(); ++i) {
        Conveyors::ConveyorItem it = c->GetItem(i);
        // The positions are compared exactly, so the holder must report the very float the
        // placeholder carries; without a match the placeholder keeps its empty type.
        if (it.type_index.IsEmpty())
          for (const HeldConveyorItem& h : held_scratch_)
            if (h.conv == c && h.position01 == it.position01) it.type_index = h.type;
        // Types are shifted up by one, so registry index 0 is written as 1 and index 41 as 42; the
        // reader takes 0 as no item.
        items_scratch_.emplace_back(static_cast<uint16_t>(it.type_index._index + 1),
                                    SaveFormat::EncodePosition01(it.position01));
      }
      items = builder.CreateVectorOfStructs(items_scratch_);
    }

    // Opens a table, and no vector may be created on the same builder until Finish, so the items
    // had to be written first.
    ConveyorBuilder cb(builder);
    if (source && source->geom_obj) {
      // An end whose object was skipped above has no number and is left out, as if nothing were
      // connected there.
      if (auto it = buildings.find(source->geom_obj); it != buildings.end()) {
        cb.add_source_gobj(it->second.save_index);
        cb.add_source_conn_index(it->second.output_conns.IndexOf(source));
      }
    }
    if (target && target->geom_obj) {
      if (auto it = buildings.find(target->geom_obj); it != buildings.end()) {
        cb.add_target_gobj(it->second.save_index);
        cb.add_target_conn_index(it->second.input_conns.IndexOf(target));
      }
    }
    if (n > 0) cb.add_items(items);
    out.push_back(cb.Finish());
  }
}

void SFSave::SerializeFloatingItems(std::vector<flatbuffers::Offset<FabrikonSave::FloatingItem>>& out) {
  using namespace FabrikonSave;
  Geometry* g = World::geometry;
  for (auto& [descr, list] : fab::FloatingItem::floating_items()) {
    for (const engine::Ref<fab::FloatingItem>& ref : list) {
      fab::FloatingItem* f = ref.get();
      if (!f || f->IsDestroyPending()) continue;
      Vec3 pos = CreateVec3(f->node()->position());
      const ItemTypeIndex t = f->item_rt_type ? f->item_rt_type->type_index : g->GetTypeIndex(descr);
      const uint16_t type = static_cast<uint16_t>(t._index + 1);
      engine::Vector3 v;
      Vec3 vel;
      // Without a velocity the field is left out, and SFLoad::Decode turns an absent vector into
      // zero.
      const bool awake = f->TryGetVelocity(v);
      if (awake) vel = CreateVec3(v);
      FloatingItemBuilder fb(builder);
      fb.add_pos(&pos);
      fb.add_type_index(type);
      if (awake) fb.add_velocity(&vel);
      out.push_back(fb.Finish());
    }
  }
}

void SFSave::WriteToDisk(const fs::path& filename) {
  // The span only views the builder's memory, so SerializeToBuffer must have finished the buffer
  // and nothing may clear it before WriteSlot returns.
  std::span<const uint8_t> bytes(builder.GetBufferPointer(), builder.GetSize());
  SaveFiles::WriteSlot(filename, bytes);
}

FabrikonSave::Vec3 SFSave::CreateVec3(const engine::Vector3& v) const { return SaveFormat::EncodeVec3(v); }

FabrikonSave::Rot SFSave::CreateRot(const engine::Quaternion& q) const { return SaveFormat::EncodeRot(q); }

int32_t SFSave::ToInt(const Recipe* recipe) { return recipe ? recipe->recipeId : 0; }

}  // namespace fab
