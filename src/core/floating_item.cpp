#include "core/floating_item.h"

#include "core/world.h"
#include "engine/engine.h"
#include "engine/node.h"
#include "engine/physics/rigidbody.h"

namespace fab {

FloatingItem::Registry& FloatingItem::floating_items() {
  static Registry r;
  return r;
}

void FloatingItem::SetInitialVelocity(const engine::Vector3& velocity) {
  engine::Ref<FloatingItem> self(this);
  World::OneShotEvent([self, velocity] {
    if (!self) return;
    engine::Rigidbody* body = self->rb.get();
    if (!body) body = self->node()->GetComponent<engine::Rigidbody>();
    if (body) body->SetVelocity(velocity);
  });
}

bool FloatingItem::TryGetVelocity(engine::Vector3& velocity) const {
  engine::Rigidbody* body = rb.get();
  if (!body || body->IsSleeping()) {
    velocity = engine::Vector3(0, 0, 0);
    return false;
  }
  velocity = body->velocity();
  return true;
}

void FloatingItem::Start() {
  Geometry* g = World::geometry;
  if (!item_rt_type && itemDescription && g) item_rt_type = g->GetItemRtType(itemDescription);
  if (!itemDescription && item_rt_type) itemDescription = item_rt_type->item_descr;
  rb = node()->GetComponent<engine::Rigidbody>();
  if (itemDescription) floating_items()[itemDescription].push_back(engine::Ref<FloatingItem>(this));
  if (g && node()->parent() != g->node()) node()->SetParent(g->node(), true);
}

static const bool kFloatingItemResetHook = [] {
  engine::Engine::hooks().reset.Add([] { FloatingItem::floating_items().clear(); });
  return true;
}();

REGISTER_COMPONENT(FloatingItem);

}  // namespace fab
