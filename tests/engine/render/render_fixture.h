// Fixture for render tests on the recording backend: a fresh engine, the recording renderer, and helpers
// that build cameras and mesh renderers in the live test scene.
#pragma once

#include "engine/node.h"
#include "engine/render/camera.h"
#include "engine/render/graphics.h"
#include "engine/render/mesh_renderer.h"
#include "engine/render/procedural_mesh.h"
#include "engine/render/recording.h"
#include "engine/render/renderer.h"
#include "engine_fixture.h"

namespace fabtest {

// Each test starts on the recording backend with an empty record. The helpers add nodes to the
// live scene, the next Step draws them, and the test then looks at what was recorded.
class RenderTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    ASSERT_TRUE(engine::Renderer::Init(engine::RenderBackendKind::Recording));
    engine::RenderRecording::Clear();
  }

  // The camera stands at z = -10 and looks along +Z, so objects at the origin are in view. The
  // default mask has all 32 layer bits set.
  engine::Camera* MakeCamera(const std::string& name, uint32_t mask = 0xFFFFFFFFu, float depth = 0) {
    auto* n = engine::Node::Create(name);
    n->SetPosition({0, 0, -10});
    auto* c = n->AddComponent<engine::Camera>();
    c->cullingMask = mask;
    c->depth = depth;
    return c;
  }

  engine::Mesh* Cube() {
    auto* m = engine::NewAsset<engine::Mesh>("cube");
    engine::ProceduralMesh::Box(*m, {1, 1, 1});
    return m;
  }

  engine::Material* Lit() { return engine::NewAsset<engine::Material>(engine::Shader::Find("lit")); }

  // The mesh sits in a MeshFilter on the same node, and the renderer holds just the materials.
  engine::MeshRenderer* MakeRenderer(const std::string& name, int layer, engine::Mesh* mesh,
                                     std::vector<engine::Material*> materials) {
    auto* n = engine::Node::Create(name);
    n->SetLayer(layer);
    n->AddComponent<engine::MeshFilter>()->mesh = mesh;
    auto* r = n->AddComponent<engine::MeshRenderer>();
    r->materials = std::move(materials);
    return r;
  }

  // Gives one name per recorded draw, in drawing order. A batch of three instances therefore
  // appears once, and a draw without a mesh as "?".
  static std::vector<std::string> MeshNamesOf(const engine::Camera* cam) {
    std::vector<std::string> out;
    for (auto* d : engine::RenderRecording::DrawsOf(cam)) out.push_back(d->mesh ? d->mesh->name : "?");
    return out;
  }
};

}  // namespace fabtest
