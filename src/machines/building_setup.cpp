/*
 * Registers the settings component and has it destroy itself on start.
 */
#include "machines/building_setup.h"

namespace fab {

void BuildingSetup::Start() { engine::Destroy(this); }

REGISTER_COMPONENT(BuildingSetup);

}  // namespace fab
