// Content registration of the render components.
#include "engine/node.h"
#include "engine/render/camera.h"
#include "engine/render/light.h"
#include "engine/render/mesh_renderer.h"
#include "engine/render/particles.h"

namespace engine {
REGISTER_COMPONENT(Camera);
REGISTER_COMPONENT(MeshFilter);
REGISTER_COMPONENT(MeshRenderer);
REGISTER_COMPONENT(Light);
REGISTER_COMPONENT(ParticleSystem);
}  // namespace engine
