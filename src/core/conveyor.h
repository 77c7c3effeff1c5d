// Conveyors::Conveyor and its item queue: the items on one conveyor from its source (an output connector)
// to its target (an input connector), each with a position from 0 at the source to 1 at the target.
// The queue is two lists: `reverse_items` holds the source-end part in reverse, `forward_items` the
// target-end part in order, so pushing at the source and popping at the target are both cheap.
// Logical index i runs from StartIndex (-reverse_items.size()) up to EndIndex (forward_items.size()):
// i < 0 is reverse_items[-i - 1], i >= 0 is forward_items[i]; upward means from source to target.
//
// Conveyors is the component (one per scene, on the registry node) whose late step, hooked into the
// controller toolkit's after-all-controllers notification, runs every object's late step, moves the
// items of every conveyor towards its target, hands arrivals to the target, drops squeezed items and
// items touching scenery as floating items, and queues every item for instanced drawing. Connecting
// conveyors to connectors is in connector.h.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/batch_list.h"
#include "core/intrusive_list.h"
#include "core/type_index.h"
#include "engine/component.h"
#include "engine/math.h"
#include "engine/object.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"

namespace engine {
class SpringJoint;
}  // namespace engine
namespace VelourUI {
class Controller;
}

namespace fab {

class Connector;
class OutputConnector;
class InputConnector;
class FloatingItem;
class ItemDescription;
class GrabItem;

class Conveyors : public engine::Component {
 public:
  static constexpr float BASE_SPEED = 0.4f;      // m/s on an ordinary conveyor
  static constexpr float SEPARATION = 0.4f;      // m kept from the item ahead
  static constexpr float CRUNCHED_LINE = -0.15f; // m pushed into the separation before an item drops
  static constexpr float ITEM_SCALE = 0.4f;
  static constexpr float FLOATING_ITEM_SCALE = 0.6f;
  static constexpr float DESTROY_TIME = 1.0f;
  static constexpr float DESTROY_TIME_EX = 1.25f;
  static constexpr float ITEM_RADIUS = 0.192f;  // of the overlap tests
  static constexpr float DOUBLE_SPEED_FACTOR = 1.7f;
  static constexpr float MOVING_RADIUS_FACTOR = 0.6f;
  static constexpr float DANGLING_RADIUS_FACTOR = 0.8f;
  static constexpr uint32_t STATIC_MASK = 1u << 8;                          // scenery
  static constexpr uint32_t STATIC_AND_MAGNET_MASK = (1u << 8) | (1u << 13);  // and magnets' inner zones

  // Line width factor at world scale 1.
  float initialLaserScale = 1.0f;
  // The glowing band of every conveyor; unset: the shipped "materials/line".
  engine::Material* lineMaterial = nullptr;
  template <class F>
  static void Fields(F& f) {
    f.Add(FAB_FIELD(Conveyors, initialLaserScale)).Add(FAB_FIELD(Conveyors, lineMaterial));
  }

  // Segments collected over a frame and pushed into one dynamic mesh. Each segment is four vertices
  // whose uv channel 0 holds (direction, corner code) for the line shader, which widens them into a
  // band by "_LaserScale". The mesh is made on first use and remade if the engine freed it.
  class LineMesh {
   public:
    std::vector<engine::Vector3> vertices;
    std::vector<engine::Vector4> uvs;
    std::vector<engine::Color32> colors;

    LineMesh() = default;
    LineMesh(const LineMesh&) = delete;
    LineMesh& operator=(const LineMesh&) = delete;
    ~LineMesh();

    engine::Mesh* mesh();
    void AddLineSegment(const engine::Vector3& p1, const engine::Vector3& p2, engine::Color32 c1,
                        engine::Color32 c2);
    // Uploads the collected segments (the index list only when the count changed) and clears the lists.
    void UpdateMesh();
    // (k, k+1, k+3), (k, k+3, k+2) for every k = 0, 4, 8, ... below vertex_count.
    static std::vector<uint32_t> PrepareTriangles(int vertex_count);

   private:
    engine::Ref<engine::Mesh> mesh_;
  };
  static constexpr engine::Color32 LINE_COLOR{255, 0, 0, 0};
  static constexpr engine::Color32 DOUBLE_SPEED_LINE_COLOR{255, 95, 17, 178};
  LineMesh line_mesh;
  // "_LaserScale" of this frame's line draw.
  engine::MaterialPropertyBlock line_block;

  // 8 bytes: conveyors hold these by the thousand.
  struct ConveyorItem {
    ItemTypeIndex type_index;
    float position01 = 0;
  };

  class Conveyor : public std::enable_shared_from_this<Conveyor> {
   public:
    engine::Ref<OutputConnector> source;
    engine::Ref<InputConnector> target;
    engine::Ref<engine::SpringJoint> joint;
    float linear_length = 0;
    float prev_linear_length = 0;
    float angle = 0;
    IntrusiveListNode<Conveyor> conveyors_node;
    ItemTypeIndex left_type_index;
    double left_time = 0;
    std::vector<ConveyorItem> reverse_items;
    std::vector<ConveyorItem> forward_items;

    int Count() const { return static_cast<int>(reverse_items.size() + forward_items.size()); }
    int StartIndex() const { return -static_cast<int>(reverse_items.size()); }
    int EndIndex() const { return static_cast<int>(forward_items.size()); }
    const ConveyorItem& GetItem(int i) const { return i < 0 ? reverse_items[-i - 1] : forward_items[i]; }
    void SetItem(int i, const ConveyorItem& item) {
      (i < 0 ? reverse_items[-i - 1] : forward_items[i]) = item;
    }

    // Registered in the registry's conveyor list.
    bool IsValid() const { return conveyors_node.IsLinked(); }
    // Both ends present and on the same object.
    bool DoubleSpeed() const;

    void PushFirst(const ConveyorItem& item) { reverse_items.push_back(item); }
    // Peeking or popping an empty queue is a caller error (callers check Count first); it throws
    // std::out_of_range rather than reading past the lists.
    const ConveyorItem& PeekFirst() const {
      RequireItems("PeekFirst");
      return reverse_items.empty() ? forward_items[0] : reverse_items.back();
    }
    const ConveyorItem& PeekLast() const {
      RequireItems("PeekLast");
      return forward_items.empty() ? reverse_items[0] : forward_items.back();
    }
    ConveyorItem PopFirst();
    // When the target-end list is empty the whole queue moves over to it first.
    ConveyorItem PopLast();
    // Remembers the type and game time of the last real item that left and made the conveyor empty.
    void RecordHasLeft(ItemTypeIndex type);
    void KeepItemsWhere(const std::function<bool(const ConveyorItem&)>& keep);
    // Puts `item` in at its position, pushed out of `mindelta` metres of its real neighbours (it may
    // overlap one adjacent empty item on each side). False, with nothing changed, when the gap is too
    // small or, on a conveyor with a missing end, when the queue is not empty. The caller's item gets the
    // clamped position even when `really_insert` is false (a preview).
    bool InsertItem(ConveyorItem& item, float mindelta, bool really_insert);
    // Gives the first item at exactly the given position the given item's type.
    bool ChangeItemInPlace(const ConveyorItem& item);

    // Calls fn(item) in logical order, source end first.
    template <class Fn>
    void ForEachItem(Fn&& fn) const {
      for (auto it = reverse_items.rbegin(); it != reverse_items.rend(); ++it) fn(*it);
      for (const auto& item : forward_items) fn(item);
    }

    // --- simulation ---

    // Places and tests the items of one conveyor for one step; made fresh, never stored.
    class ItemRenderer {
     public:
      engine::Vector3 source_pos;
      engine::Vector3 target_pos;
      engine::Matrix4x4 mat;  // rotation and item scale; translation set per item
      bool nondetachable = false;

      ItemRenderer(const engine::Vector3& start, const engine::Vector3& end, float angle, bool nondetachable);

      engine::Vector3 GetPoint(float position01) const {
        return source_pos + (target_pos - source_pos) * position01;
      }
      engine::Matrix4x4 GetMatrix(float position01) const;
      // Queues the item in its type's batch, in the global frame.
      void Add(const ConveyorItem& item) const {
        const size_t type = static_cast<size_t>(item.type_index._index);
        if (type >= batch_count_) return AddLookingUp(item);
        engine::Matrix4x4 m = global_;
        m[3] = engine::Vector4(global_start_ + global_dir_ * item.position01, 1.0f);
        batches_[type]->Add(m);
      }
      // Advances by `step` unless scenery is in the way; then as StayPut(0.6).
      bool MoveForwardStep(ConveyorItem& item, float step) const {
        if (!Free(item.position01 + step) && Blocked(item.position01 + step, ITEM_RADIUS, STATIC_MASK))
          return StayPut(item, MOVING_RADIUS_FACTOR);
        item.position01 += step;
        return true;
      }
      // False when the item touches scenery or a magnet's inner zone and dropped off as a floating item.
      bool StayPut(const ConveyorItem& item, float radius_factor) const {
        if (nondetachable || Free(item.position01)) return true;
        return StayPutQuerying(item, radius_factor);
      }
      FloatingItem* CreateDetachedItem(const ConveyorItem& item) const;
      FloatingItem* CreateDetachedItem(const ConveyorItem& item, const engine::Vector3& velocity) const;

      // Set when no collider of either mask comes near the segment, for fractions free_lo..free_hi:
      // queries there are known to find nothing.
      bool scenery_free = false;
      float free_lo = 0, free_hi = 0;

     private:
      bool Free(float position01) const {
        return scenery_free && position01 >= free_lo && position01 <= free_hi;
      }
      bool Blocked(float position01, float radius, uint32_t mask) const;
      bool StayPutQuerying(const ConveyorItem& item, float radius_factor) const;
      void AddLookingUp(const ConveyorItem& item) const;
      engine::Matrix4x4 global_;  // physics-to-global times mat, translation zero
      engine::Vector3 global_start_{0, 0, 0}, global_dir_{0, 0, 0};
      // The batches of the registry's types, by type index, during the step (none outside it).
      MatrixBatchList* const* batches_ = nullptr;
      size_t batch_count_ = 0;
    };

    // One step of this conveyor; false for a conveyor with a missing end. p1, p2: its end points.
    bool ProcessConveyor(engine::Vector3& p1, engine::Vector3& p2);
    // p2: the target's position, else the source's; p1: the source's, else p2.
    void GetPhysicsBounds(engine::Vector3& p1, engine::Vector3& p2) const;
    ItemRenderer MakeItemRenderer() const;
    engine::Matrix4x4 GetItemMatrix(float position01) const;
    // Every item, empty ones included, becomes a floating item moving with v0 + position01 (v1 - v0).
    void DetachAllItems(const engine::Vector3& v0, const engine::Vector3& v1);
    // The item nearest to where `p` projects onto the conveyor (found by bisection over the ordered
    // queue; the lower one on a tie) and its centre point. False, with a zero centre, when empty.
    bool TryFindClosestItem(const engine::Vector3& p, ConveyorItem& item, engine::Vector3& center) const;
    // With exactly one end: that end, and whether its conveyor is this one.
    bool TryFindDetachedConnector(Connector*& connector) const;
    // No collider of `layer_mask` (triggers included) within ITEM_RADIUS times the factor.
    static bool SpaceForItem(const engine::Vector3& position, float radius_factor, uint32_t layer_mask);
    // The global matrix of each item, in logical order, that passes `condition`.
    void AddMatricesOfSomeItems(const std::function<bool(const ConveyorItem&)>& condition,
                                const std::function<void(const engine::Matrix4x4&)>& consumer) const;

    // Set by the registry while registered, so the conveyor lives as long as it is in the list.
    std::shared_ptr<Conveyor> registry_keepalive_;
    // Its place in the nearest-conveyor grid as last built (registry order), or none.
    uint32_t grid_slot_ = UINT32_MAX;

    // Whether the scenery near the segment was empty, as last measured, and for what.
    struct SceneryCache {
      engine::Vector3 p1{0, 0, 0}, p2{0, 0, 0};
      float reach = -1;
      uint64_t stamp = 0;
      bool free = false;
    };
    SceneryCache scenery_cache_;

   private:
    void RequireItems(const char* op) const {
      if (reverse_items.empty() && forward_items.empty())
        throw std::out_of_range(std::string(op) + " of an empty conveyor");
    }
    bool TargetAccepts(const ConveyorItem& item) const;
    bool SceneryFree(const engine::Vector3& p1, const engine::Vector3& p2, float reach);
  };

  // The detector's drawing: every item of `descr` on every registered conveyor, in registry order.
  static void AddMatricesOfItemsOfType(ItemDescription* descr,
                                       const std::function<void(const engine::Matrix4x4&)>& consumer);

  // Joins an output and an input connector (either order), keeping the items waiting at both. Two of a
  // kind, or a connector without a conveyor, log an error and change nothing. Returns the new conveyor.
  static std::shared_ptr<Conveyor> MakeNewConveyor(Connector* conn1, Connector* conn2);
  // Breaks a conveyor: the items waiting at its ends stay on new stubs, the others fly off. Null logs an
  // error and changes nothing.
  static void RemoveConveyor(Conveyor* conveyor, const engine::Vector3& velocity0,
                             const engine::Vector3& velocity1);

  // The nearest registered conveyor to a physics point, within the selection radius.
  struct ConveyorAtPosition {
    Conveyor* conv = nullptr;
    float dist2 = 0;         // the squared radius when there is no conveyor
    float fraction = 0.5f;   // where along the conveyor the point projects, 0..1
  };
  // The larger of 0.38 and 0.04 x the world's inverse scale, in physics units.
  static float ConveyorSelectionRadius();
  // Registry order breaks ties: the first of equally near conveyors wins. `accept`, when given, filters.
  static ConveyorAtPosition ComputeConveyorAtPosition(const engine::Vector3& p,
                                                      const std::function<bool(const Conveyor&)>& accept = nullptr);

  // --- pointing at items on conveyors ---

  // One per controller: what it points at and the grab it started.
  struct CtrlOnConveyor {
    std::weak_ptr<Conveyor> conv;
    ConveyorItem conv_item;
    bool entered = false;
    bool locked = false;
    bool changed_selected_item = false;
    engine::Ref<GrabItem> gi;
    // The selected conveyor while it is still registered.
    Conveyor* Selected() const;
  };
  static constexpr float HIGHLIGHT_SCALE = 1.02f;
  // Items closer than this along the conveyor count as the same selection, metres.
  static constexpr float SAME_ITEM_DISTANCE = 0.1875f;
  std::vector<CtrlOnConveyor> ctrls_on_conveyor;

  // Infinite while the trigger holds an item; 0.1 minus the distance to the nearest non-empty item
  // within the selection radius (scaled to the global frame); else not hovering.
  float ComputeCtrlPriority(VelourUI::Controller* ctrl);
  void Ht_onEnter(VelourUI::Controller* ctrl);
  void Ht_onLeave(VelourUI::Controller* ctrl);
  void Ht_onMoveOver(VelourUI::Controller* ctrl);
  void Ht_onTriggerDown(VelourUI::Controller* ctrl);
  void Ht_onTriggerDrag(VelourUI::Controller* ctrl);
  void Ht_onTriggerUp(VelourUI::Controller* ctrl);

  // Subscribes the late step to the toolkit's after-all-controllers notification and the hands to the
  // component's concurrent hover tracker.
  void Start() override;
  void OnDestroy() override;
  // Nothing before the world is loaded; then objects' late steps, conveyors, connectors, mips.
  void LateControllersUpdate();
  void UpdateAndDrawConveyors();
  // Uploads this frame's segments and draws them in the global frame.
  void DrawLines();
  // A bubble over the item each hovering controller points at.
  void DrawHighlights();
  // Refreshes the assembler's texture mips after the conveyors; empty until assemblers exist.
  std::function<void()> updateMips;

  // Bumped whenever a conveyor joins or leaves the registry: the nearest-conveyor grid built before then
  // is not used.
  static inline uint64_t registry_changes = 0;
  // On: ComputeConveyorAtPosition walks every conveyor (the benchmark's baseline) instead of the grid.
  static inline bool walk_all_conveyors = false;

  // The step skips overlap queries on conveyors that no collider comes near; off runs one query per
  // moving or held item (the benchmark's baseline).
  static inline bool skip_clear_conveyors = true;
  // Unregisters without freeing while the step walks the conveyors.
  static void Unregister(Conveyor& conveyor);

 private:
  static inline Conveyors* subscribed_ = nullptr;
};

}  // namespace fab
