#include "core/geometry_object.h"

#include "core/geometry.h"
#include "core/world.h"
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

}  // namespace fab
