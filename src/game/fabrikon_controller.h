// FabrikonController: the game's controller class, installed into the toolkit with
// Velour::SetControllerClass<FabrikonController>() when the world or the main menu starts. Outside edit
// mode the grip counts as the trigger; the hotspot sits 4 cm further forward; the probe looks into the
// physics frame of the factory world for what the hand touches (the base query when there is no world).
#pragma once

#include <functional>
#include <vector>

#include "vrui/controller.h"
#include "vrui/controller_tracker.h"

namespace fab {

class FabrikonController : public VelourUI::Controller {
 public:
  // Haptic pulse lengths in microseconds the game's handlers give.
  static constexpr int HAPTIC_HOVER = 400;
  static constexpr int HAPTIC_DRAG = 900;
  static constexpr int HAPTIC_REPEATED = 150;
  static constexpr float HOTSPOT_FORWARD = 0.04f;
  static constexpr float GLOBAL_PROBE_RADIUS = 0.01f;
  static constexpr float PHYSICS_PROBE_RADIUS = 0.005f;
  static constexpr float PHYSICS_PROBE_FACTOR = 5.0f;

  // Set by the level-editing tools: grip and trigger stay apart.
  static inline bool isEditMode = false;

  bool UpdateControllerState() override;
  void TweakHotspotPosition() override;
  std::vector<engine::Collider*> GetOverlappingColliders(const engine::Vector3& current_position) override;

  // Colliders of the physics-frame object layers within world_sphere_size x 5 of world_pos.
  static std::vector<engine::Collider*> GetGeometryLayerOverlappingColliders(const engine::Vector3& world_pos,
                                                                             float world_sphere_size);
  // Layers the global probe skips (the physics-frame layers) and the ones the physics probe sees.
  static uint32_t GlobalProbeLayers();
  static uint32_t PhysicsProbeLayers();

  static VelourUI::IControllerTrackerPtr HoverScalingGeometryTracker(engine::Component* component,
                                                                     float priority, bool trigger = false,
                                                                     std::function<bool()> active = nullptr);
};

}  // namespace fab
