// Geometry: the registry component on the registry node (the scene origin, unscaled, parent of every
// simulated object). It holds the live objects, conveyors and visible connectors as intrusive lists, the
// world's item-type table (Geometry::TypeIndex -> ItemDescription), the per-type drawing data
// (Geometry::ItemRtType with its instanced batches), the saved world values and the physics layers.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/batch_list.h"
#include "core/catalogue.h"
#include "core/conveyor.h"
#include "core/intrusive_list.h"
#include "core/type_index.h"
#include "engine/component.h"
#include "engine/math.h"

namespace engine {
class Mesh;
class Material;
class MaterialPropertyBlock;
}  // namespace engine

namespace fab {

class GeometryObject;
class Connector;

class Geometry : public engine::Component {
 public:
  using TypeIndex = ItemTypeIndex;

  static constexpr int SCALING_STATIC_LAYER = 8;
  static constexpr int SCALING_GEOMETRY_LAYER = 9;
  static constexpr int CANVAS_BUILDER_LAYER = 10;
  static constexpr int SCALING_FLOATING_ITEM_LAYER = 11;
  static constexpr int SCALING_MAGNET_COLLECTOR_INNER_LAYER = 12;
  static constexpr int SCALING_MAGNET_INNER_LAYER = 13;
  static constexpr int LIGHTMAP_ONLY_LAYER = 14;
  static constexpr int SCALING_PORTAL_STATIC_COLLISION = 15;
  static constexpr int SCALING_GRAB_ONLY_LAYER = 16;
  // Layers 8-13, 15 and 16: never drawn by the head camera.
  static constexpr uint32_t HEAD_CAMERA_HIDDEN_LAYERS = 0x1BF00;

  // Drawing data of one item type: its mesh and materials and the batch of this frame's matrices.
  class ItemRtType {
   public:
    ItemRtType(Geometry* owner, TypeIndex index, ItemDescription* descr);

    TypeIndex type_index;
    ItemDescription* item_descr = nullptr;
    engine::Mesh* mesh = nullptr;              // null for the empty item
    std::vector<engine::Material*> materials;  // one per sub-mesh of mesh
    MatrixBatchList batch;

    // Queues one item; `m` is in the physics frame.
    void AddMatrix(const engine::Matrix4x4& m);
    void Flush() { batch.Flush(); }
    // Every type's batch in index order, then the shared bubble batch, of the current registry.
    static void FlushAll();
    void DrawSingleHighlightedItem(const engine::Matrix4x4& m, const engine::Color& color);
    void DrawSingleItemWithTeleportHighlight(const engine::Matrix4x4& m, float t);
    // Cleared for fully transparent black; else "_Color" = colour, "_BgColor" = colour with alpha x 0.67.
    static engine::MaterialPropertyBlock* GetHighlightPropertyBlock(const engine::Color& color);

   private:
    void DrawBatch(const std::vector<engine::Matrix4x4>& ms);
    Geometry* owner_;
  };

  IntrusiveList<GeometryObject> geom_objs;
  IntrusiveList<Conveyors::Conveyor> conveyors;
  IntrusiveList<Connector> visible_connectors;
  std::vector<ItemDescription*> items_description;
  std::vector<std::unique_ptr<ItemRtType>> items_rt_types;
  // Item ids of items_description in order, built by the save writer; reset by every registration.
  std::optional<std::vector<int32_t>> flat_list_of_item_ids;
  std::optional<std::string> game_title;
  int game_tutorial_progress = 0;
  // Bubbles around every non-empty item, shared by all types; made with the first ItemRtType.
  std::unique_ptr<MatrixBatchList> batch_bubble;

  // The index of `descr` in this world, registering it (and the empty item first) on first use. Null
  // throws std::invalid_argument.
  TypeIndex GetTypeIndex(ItemDescription* descr);
  // An index this world did not issue throws std::out_of_range.
  ItemDescription* GetItemDescription(TypeIndex t) const { return items_description.at(t._index); }
  ItemRtType* GetItemRtType(TypeIndex t) const { return items_rt_types.at(t._index).get(); }
  ItemRtType* GetItemRtType(ItemDescription* descr) { return GetItemRtType(GetTypeIndex(descr)); }

  // The registry keeps a registered conveyor alive until it is unregistered.
  void RegisterConveyor(const std::shared_ptr<Conveyors::Conveyor>& conveyor);
  void UnregisterConveyor(Conveyors::Conveyor& conveyor);

  void OnDestroy() override;
};

}  // namespace fab
