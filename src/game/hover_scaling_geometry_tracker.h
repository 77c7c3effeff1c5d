// The game's hover-tracker factory for objects of the factory world: priority minus the distance from the
// controller (taken into the physics frame) to the cores of the object's colliders, scaled back to the
// global frame. Machines and floating items register with priority 0, portal controllers with 0.01 on
// their trigger colliders, assembler panels with 1 and a head-facing test.
#pragma once

#include <functional>

#include "vrui/controller_tracker.h"

namespace engine {
class Component;
}

namespace fab {

// `trigger` picks the trigger colliders (true) or the solid ones (false); `active`, when given, makes the
// tracker unavailable while it returns false. The colliders are collected on the first priority request.
VelourUI::IControllerTrackerPtr HoverScalingGeometryTracker(engine::Component* component, float priority,
                                                            bool trigger = false,
                                                            std::function<bool()> active = nullptr);

}  // namespace fab
