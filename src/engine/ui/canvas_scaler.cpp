/*
 * Registers the CanvasScaler component, which holds settings and has no behaviour.
 */
#include "engine/ui/canvas_scaler.h"

namespace engine {

REGISTER_COMPONENT(CanvasScaler);

}  // namespace engine
