// FloatingItem: an item that is not on a conveyor, a small physics body under the registry node (made
// from the world's floatingItemPrefab: a rigid body and a sphere collider on the floating-item layer).
// Conveyors drop items as floating items and machines eject them. This file holds the component, its
// per-description registry and the deferred initial velocity; drawing, the population limit and the
// hand events build on it.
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

namespace fab {

class FloatingItem : public engine::Component {
 public:
  static constexpr int MAX_FLOATING_ITEMS_PER_TYPE = 120;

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

  // Every started floating item by description, in creation order; destroyed ones are dropped by the
  // drawing pass.
  using Registry = std::map<ItemDescription*, std::vector<engine::Ref<FloatingItem>>>;
  static Registry& floating_items();

  // Takes effect at the end of the frame, once the engine has set the new body up.
  void SetInitialVelocity(const engine::Vector3& velocity);
  // False and zero while the body sleeps.
  bool TryGetVelocity(engine::Vector3& velocity) const;

  // Registration: description and drawing data completed, body taken, entered in floating_items, node
  // under the registry node.
  void Start() override;
};

}  // namespace fab
