// FloatingItem: an item that is not on a conveyor, a small physics body under the registry node (made
// from the world's floatingItemPrefab: a rigid body and a sphere collider on the floating-item layer).
// Conveyors drop items as floating items, machines eject them, magnets blow them (AddWind), portals
// teleport them. This file holds the component, its per-description registry, the per-frame drawing with
// the population limit (AddAllFloatingItems, called by the conveyor drawing pass) and the hand events
// that start an item grab (machines/grab_item.h).
#pragma once

#include <map>
#include <vector>

#include "core/catalogue.h"
#include "core/geometry.h"
#include "engine/component.h"
#include "engine/math.h"
#include "engine/object.h"

namespace engine {
class Rigidbody;
}
namespace VelourUI {
class Controller;
}

namespace fab {

class GrabItem;

class FloatingItem : public engine::Component {
 public:
  static constexpr int MAX_FLOATING_ITEMS_PER_TYPE = 120;
  // Items farther than this from the head (physics frame) are not drawn.
  static constexpr float DRAW_DISTANCE2 = 90000.0f;
  static constexpr float TELEPORT_HIGHLIGHT_TIME = 0.1f;
  static constexpr float TELEPORT_FADE_RATE = 1.8f;

  ItemDescription* itemDescription = nullptr;
  template <class F>
  static void Fields(F& f) {
    f.Add(FAB_FIELD(FloatingItem, itemDescription));
  }

  // Set by the creator or filled in at start from itemDescription.
  Geometry::ItemRtType* item_rt_type = nullptr;
  engine::Ref<engine::Rigidbody> rb;
  // 0 none, -1 pointed at, > 0 the time a teleport highlight fades from.
  float entered = 0;
  // The grab in progress while a hand holds this item; the item is then neither drawn nor shown.
  engine::Ref<GrabItem> grab;
  bool held() const;
  // A portal or sink has taken the item and its trip runs next frame: contacts come every physics step,
  // and one item must not start a second trip before the first has run.
  bool trip_pending = false;

  // Every started floating item by description, in creation order; destroyed ones are dropped by the
  // drawing pass.
  using Registry = std::map<ItemDescription*, std::vector<engine::Ref<FloatingItem>>>;
  static Registry& floating_items();

  // Takes effect at the end of the frame, once the engine has set the new body up.
  void SetInitialVelocity(const engine::Vector3& velocity);
  // False and zero while the body sleeps.
  bool TryGetVelocity(engine::Vector3& velocity) const;
  // Once per physics step inside a magnet's zone: the velocity relaxes towards `target` with a time
  // constant of 1/12 s.
  void AddWind(const engine::Vector3& target);
  // Starts the teleport highlight: full for 0.1 s, then fading back to the plain bubble.
  void Teleported();
  // The bubble-pop effect at the item, and the item is gone.
  void PopOldBubble();

  // Draws every floating item near the head (hovered and teleported ones singly, the rest batched) and
  // pops at most one item per type per frame above MAX_FLOATING_ITEMS_PER_TYPE, never one pointed at.
  static void AddAllFloatingItems();
  // The global matrix of every live floating item of `descr` that no hand holds (the detector's drawing).
  template <class Fn>
  static void AddMatricesOfFloatingItemsOfType(ItemDescription* descr, Fn&& consumer);
  static engine::Matrix4x4 GlobalMatrix(const FloatingItem& item);

  void Ht_onEnter(VelourUI::Controller* ctrl);
  void Ht_onLeave(VelourUI::Controller* ctrl);
  void Ht_onMoveOver(VelourUI::Controller* ctrl);
  void Ht_onTriggerDown(VelourUI::Controller* ctrl);
  void Ht_onTriggerDrag(VelourUI::Controller* ctrl);
  void Ht_onTriggerUp(VelourUI::Controller* ctrl);

  // Registration: description and drawing data completed, body taken, entered in floating_items, node
  // under the registry node.
  void Start() override;
  void OnDestroy() override;
};

template <class Fn>
void FloatingItem::AddMatricesOfFloatingItemsOfType(ItemDescription* descr, Fn&& consumer) {
  auto it = floating_items().find(descr);
  if (it == floating_items().end()) return;
  for (const engine::Ref<FloatingItem>& ref : it->second) {
    const FloatingItem* f = ref.get();
    if (!f || f->IsDestroyPending() || f->held()) continue;
    consumer(GlobalMatrix(*f));
  }
}

}  // namespace fab
