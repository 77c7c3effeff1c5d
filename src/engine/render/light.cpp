// Light: registration, and the active light the lit shaders use.
#include "engine/render/light.h"

#include "engine/render/render_internal.h"

namespace engine {

Light* Light::Active() {
  for (Light* l : render::RegisteredLights())
    if (l->isActiveAndEnabled()) return l;
  return nullptr;
}
Light::~Light() { render::Register(this, false); }
void Light::OnEnable() { render::Register(this, true); }
void Light::OnDisable() { render::Register(this, false); }

}  // namespace engine
