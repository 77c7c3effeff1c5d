#include "core/geometry_object.h"

#include "core/floating_item.h"
#include "core/geometry.h"
#include "core/world.h"
#include "engine/content.h"
#include "engine/log.h"
#include "engine/random.h"
#include "engine/scene.h"

namespace fab {

void GeometryObject::Start() {
  // Objects of the scene may start before the world does.
  if (!World::geometry) World::geometry = engine::FindObjectOfType<Geometry>(true);
  if (Geometry* g = World::geometry) g->geom_objs.AddLast(geom_objs_node, this);
  if (World::loaded_ok) {
    engine::Ref<GeometryObject> self(this);
    World::OneShotEvent([self] {
      if (self) self->StartWhenWorldReady();
    });
  }
}

void GeometryObject::OnDestroy() { geom_objs_node.Unlink(); }

void GeometryObject::StartWhenWorldReady() {
  Geometry* g = World::geometry;
  if (g && !node()->IsChildOf(g->node())) node()->SetParent(g->node(), true);
  if (World* w = World::instance) w->MoveRenderers(node());
}

void GeometryObject::KeepExistingObjectForNewGame() {
  engine::Ref<GeometryObject> self(this);
  World::OneShotEvent([self] {
    if (self) self->StartWhenWorldReady();
  });
}

void GeometryObject::EjectItem(ItemDescription* item, const std::optional<engine::Vector3>& direction,
                               const std::optional<engine::Vector3>& position) {
  Geometry* g = World::geometry;
  World* w = World::instance;
  if (!g || !w || !w->floatingItemPrefab || !item) {
    engine::Log::Warning("EjectItem: no world or floating-item template; the item is lost");
    return;
  }
  Geometry::ItemRtType* rt = g->GetItemRtType(item);
  engine::Quaternion r = engine::Random::rotationUniform();
  if (direction && glm::dot(r * engine::Vector3(0, 0, 1), *direction) < 0)
    r = r * engine::LookRotation(engine::Vector3(0, 0, -1));
  const engine::Vector3 forward = r * engine::Vector3(0, 0, 1);
  const engine::Vector3 at = (position ? *position : node()->position()) + forward * engine::Random::Range(0.02f, 0.05f);
  engine::Node* n = engine::Instantiate(w->floatingItemPrefab, g->node());
  n->SetPositionAndRotation(at, r);
  FloatingItem* fi = n->GetComponent<FloatingItem>();
  if (!fi) fi = n->AddComponent<FloatingItem>();
  fi->item_rt_type = rt;
  fi->SetInitialVelocity(forward * 1.8f);
}

}  // namespace fab
