/*
 * Adapts the toolkit's controller to a world whose objects collide in their own physics frame.
 * GetOverlappingColliders joins a query in global coordinates with one in physics coordinates;
 * their layer masks have no layer in common, so no collider is found by both.
 * UpdateControllerState and TweakHotspotPosition adjust the input and the hotspot.
 */
#include "game/fabrikon_controller.h"

#include "core/geometry.h"
#include "core/world.h"
#include "engine/physics/physics.h"
#include "game/hover_scaling_geometry_tracker.h"
#include "vrui/velour.h"
#include "vrui/vr_manager.h"

namespace fab {

REGISTER_COMPONENT(FabrikonController);

// The world installs the game's controller class when it is created.
static const bool INSTALL_HOOKED = [] {
  // Runs during static initialisation and only stores the callback; a hook that is already set is
  // kept.
  auto& hook = World::hooks().installControllerClass;
  if (!hook) hook = [] { VelourUI::Velour::SetControllerClass<FabrikonController>(); };
  return true;
}();

namespace {
constexpr uint32_t Layer(int l) { return 1u << l; }

// The world's extra colliders, once the world keeps such a list.
template <class W>
void AppendExtraColliders(W& world, std::vector<engine::Collider*>& out) {
  // Checked at compile time. W has to be a template parameter, as naming a missing member of a
  // concrete type would not compile.
  if constexpr (requires { world.extraFabrikonColliders; }) {
    for (auto& c : world.extraFabrikonColliders)
      if (c) out.push_back(c);
  }
}
}  // namespace

uint32_t FabrikonController::PhysicsProbeLayers() {
  return Layer(Geometry::SCALING_GEOMETRY_LAYER) | Layer(Geometry::SCALING_FLOATING_ITEM_LAYER) |
         Layer(Geometry::SCALING_GRAB_ONLY_LAYER);
}

uint32_t FabrikonController::GlobalProbeLayers() {
  // Wider than PhysicsProbeLayers: the static, magnet and portal layers are left out of both
  // probes. A new physics-frame layer must be added here, or the global probe would test its
  // colliders against global coordinates.
  const uint32_t physics_frame =
      Layer(Geometry::SCALING_STATIC_LAYER) | Layer(Geometry::SCALING_GEOMETRY_LAYER) |
      Layer(Geometry::SCALING_FLOATING_ITEM_LAYER) | Layer(Geometry::SCALING_MAGNET_COLLECTOR_INNER_LAYER) |
      Layer(Geometry::SCALING_MAGNET_INNER_LAYER) | Layer(Geometry::SCALING_PORTAL_STATIC_COLLISION) |
      Layer(Geometry::SCALING_GRAB_ONLY_LAYER);
  return ~physics_frame;
}

bool FabrikonController::UpdateControllerState() {
  if (!Controller::UpdateControllerState()) return false;
  if (!isEditMode && controllerState) {
    // Either button works as the trigger; the analogue travel still comes from the index trigger alone.
    controllerState->trigger_pressed = controllerState->grip_pressed || controllerState->trigger_pressed;
    // Cleared after the merge; the other way round a grip press would be lost.
    controllerState->grip_pressed = false;
  }
  return true;
}

void FabrikonController::TweakHotspotPosition() {
  engine::Node* hs = hotspot();
  if (!hs) return;
  // Moves along the hotspot's own forward direction and adds to the current position, so every
  // call shifts it by another 0.04.
  hs->SetLocalPosition(hs->localPosition() + hs->localRotation() * engine::Vector3(0, 0, HOTSPOT_FORWARD));
}

std::vector<engine::Collider*> FabrikonController::GetOverlappingColliders(
    const engine::Vector3& current_position) {
  World* world = World::instance;
  if (!world || world->IsDestroyPending() || !world->node())
    return Controller::GetOverlappingColliders(current_position);
  std::vector<engine::Collider*> out = engine::Physics::OverlapSphere(
      current_position, GLOBAL_PROBE_RADIUS, GlobalProbeLayers(), engine::QueryTriggers::Collide);
  engine::Node* world_node = world->node();
  const engine::Vector3 physics_pos = world_node->InverseTransformPoint(current_position);
  const float scale_y = world_node->lossyScale().y;
  if (engine::IsFinite(physics_pos) && scale_y != 0) {
    // Dividing by the scale turns the global radius into physics units, with y standing for all
    // axes: at scale 0.1 it is 0.005 / 0.1 * 5 = 0.25. Hence the test for a zero scale above.
    auto inner =
        engine::Physics::OverlapSphere(physics_pos, PHYSICS_PROBE_RADIUS / scale_y * PHYSICS_PROBE_FACTOR,
                                       PhysicsProbeLayers(), engine::QueryTriggers::Collide);
    out.insert(out.end(), inner.begin(), inner.end());
  }
  AppendExtraColliders(*world, out);
  return out;
}

std::vector<engine::Collider*> FabrikonController::GetGeometryLayerOverlappingColliders(
    const engine::Vector3& world_pos, float world_sphere_size) {
  // Position and size are used as given, without the conversion GetOverlappingColliders makes, so
  // callers pass physics-frame values.
  return engine::Physics::OverlapSphere(world_pos, world_sphere_size * PHYSICS_PROBE_FACTOR,
                                        PhysicsProbeLayers(), engine::QueryTriggers::Collide);
}

VelourUI::IControllerTrackerPtr FabrikonController::HoverScalingGeometryTracker(
    engine::Component* component, float priority, bool trigger, std::function<bool()> active) {
  // The fab:: prefix is required: the bare name would find this member and recurse without end.
  return fab::HoverScalingGeometryTracker(component, priority, trigger, std::move(active));
}

}  // namespace fab
