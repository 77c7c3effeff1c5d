// The physics world: created on first use after each Engine::Reset, dropped by the reset, stepped once per
// fixed step.
#include <BulletCollision/CollisionDispatch/btCompoundCollisionAlgorithm.h>
#include <BulletCollision/CollisionDispatch/btCompoundCompoundCollisionAlgorithm.h>

#include "engine/engine.h"
#include "engine/physics/physics.h"
#include "engine/physics/world_internal.h"
#include "engine/time.h"

namespace engine::physics_detail {

namespace {

// Seconds a body must stay below its sleep threshold before it sleeps.
constexpr float SLEEP_DELAY = 0.5f;

}  // namespace

World::World() {
  for (auto& m : layer_masks) m = ALL_LAYERS;
  filter.w = this;
  world.getPairCache()->setOverlapFilterCallback(&filter);
  world.setForceUpdateAllAabbs(false);
  world.setGravity(Bt(Physics::gravity));
  gDeactivationTime = SLEEP_DELAY;
  gCompoundChildShapePairCallback = &ChildPairAllowed;
  gCompoundCompoundChildShapePairCallback = &ChildPairAllowed;
  Node::onPoseChanged = &PoseChanged;
  LoadLayerMatrix();
}

World::~World() {
  for (auto& r : colliders) {
    Unplace(r.get());
    Access::SetRec(r->c, nullptr);
  }
  for (auto& b : bodies) {
    if (b->in_world) world.removeRigidBody(b->body.get());
    Access::SetRec(b->rb, nullptr);
  }
  gCompoundChildShapePairCallback = nullptr;
  gCompoundCompoundChildShapePairCallback = nullptr;
  Node::onPoseChanged = nullptr;
}

void World::Step(float dt) {
  Sync();
  const btVector3 g = Bt(Physics::gravity);
  if (world.getGravity() != g) {
    world.setGravity(g);
    for (auto& b : bodies)
      if (b->in_world) ApplyGravity(b.get());
  }
  ApplyDrag(dt);
  ApplySprings(dt);
  for (auto& b : bodies) b->awake_before_step = b->in_world && b->body->isActive();
  world.stepSimulation(dt, 0);
  world.updateAabbs();  // queries until the next step see the new poses
  WriteBack();
  ReportTriggers();
}

World& W() {
  if (!g_world) g_world = new World();
  return *g_world;
}

void DropWorld() {
  delete g_world;
  g_world = nullptr;
}

[[maybe_unused]] const bool hooks_installed = [] {
  Engine::hooks().physicsStep.Add([] {
    if (g_world) g_world->Step(Time::fixedDeltaTime);
  });
  Engine::hooks().reset.Add(&DropWorld);
  return true;
}();

}  // namespace engine::physics_detail

namespace engine {

size_t Physics::ColliderCount() {
  return physics_detail::g_world ? physics_detail::g_world->colliders.size() : 0;
}
size_t Physics::BodyCount() { return physics_detail::g_world ? physics_detail::g_world->bodies.size() : 0; }

}  // namespace engine
