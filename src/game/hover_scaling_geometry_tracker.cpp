/*
 * Gives a component's tracker a priority callback that measures distance in the physics frame and
 * returns it in global units, so that factory objects compare fairly with trackers measured
 * globally.
 */
#include "game/hover_scaling_geometry_tracker.h"

#include <memory>
#include <vector>

#include "core/geometry.h"
#include "core/world.h"
#include "engine/node.h"
#include "engine/physics/collider.h"
#include "vrui/controller.h"

namespace fab {

VelourUI::IControllerTrackerPtr HoverScalingGeometryTracker(engine::Component* component, float priority,
                                                            bool trigger, std::function<bool()> active) {
  VelourUI::ControllerTrackerPtr tracker = VelourUI::Controller::GetOrBuildTracker(component, true);
  if (!tracker) return nullptr;

  struct Kept {
    bool collected = false;
    std::vector<engine::Ref<engine::Collider>> colliders;
  };
  // Held by shared pointer so that copies of the callback use one collider list.
  auto kept = std::make_shared<Kept>();
  engine::Ref<engine::Component> owner(component);
  tracker->SetComputePriority([kept, owner, priority, trigger,
                               active = std::move(active)](VelourUI::Controller* ctrl) -> float {
    if (!kept->collected) {
      // Set before collecting, so an empty result is not retried and colliders added later are not
      // noticed.
      kept->collected = true;
      if (engine::Component* c = owner.get())
        for (engine::Collider* col : VelourUI::ControllerTrackers::CollidersOf(c))
          if (col->isTrigger == trigger && col->node()->layer() != Geometry::SCALING_PORTAL_STATIC_COLLISION)
            kept->colliders.emplace_back(col);
    }
    if (active && !active()) return VelourUI::NEG_INFINITY;
    engine::Vector3 pos = ctrl->position();
    if (World* world = World::instance) pos = world->GetControllerPhysicsPos(pos);
    // With priority 0, a distance of 2 at scale 0.05 gives -0.1, so nearer objects win among equal
    // priorities.
    return priority -
           VelourUI::ControllerTrackers::DistanceToColliderCore(pos, kept->colliders) * World::current_scale;
  });
  return tracker;
}

}  // namespace fab
