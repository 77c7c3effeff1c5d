/*
 * Implements several independent scene components that the engine drives through its lifecycle
 * calls. BlackAndWhite and Wireframe each keep a handle to what they set up, an image step on a
 * camera and a new mesh, and give it back in the matching teardown call. RenderTexSphere is driven
 * by hover events that change a count of pointing controllers, and the count decides the
 * background colour.
 */
#include "game/presentation.h"

#include <fmt/format.h>

#include "engine/node.h"
#include "engine/render/camera.h"
#include "engine/render/graphics.h"
#include "engine/render/mesh.h"
#include "engine/render/mesh_renderer.h"
#include "engine/time.h"
#include "engine/ui/image.h"
#include "engine/ui/text.h"
#include "vrui/controller.h"

namespace fab {

REGISTER_COMPONENT(KeepVertical);
REGISTER_COMPONENT(BlackAndWhite);
REGISTER_COMPONENT(RenderTexSphere);
REGISTER_COMPONENT(TestingTwoBalls);
REGISTER_COMPONENT(Wireframe);
REGISTER_COMPONENT(StrangeDots);
REGISTER_COMPONENT(EditorMisc);

void KeepVertical::Update() { node()->SetRotation(engine::QUATERNION_IDENTITY); }

void BlackAndWhite::OnEnable() {
  engine::Camera* cam = GetComponent<engine::Camera>();
  if (!cam) cam = engine::Camera::main();
  if (!cam) return;
  camera_ = cam;
  engine::Material* m = mat;
  // The lambda copies the material pointer, so a later change of mat shows only after the
  // component is disabled and enabled again.
  step_ = cam->AddImageStep([m](engine::RenderTexture* source, engine::RenderTexture* destination) {
    engine::Graphics::BlitToView(source, destination, m);
  });
}

void BlackAndWhite::OnDisable() {
  // The handle is empty when OnEnable found no camera; then there is no step to remove.
  if (engine::Camera* cam = camera_.get()) cam->RemoveImageStep(step_);
  camera_.reset();
}

void RenderTexSphere::Start() {
  // Read before the handlers are added, so the red hover colour cannot be stored as the panel's
  // own.
  if (engine::Image* bg = background.get()) own_color_ = bg->color;
  auto tracker = VelourUI::Controller::HoverTracker(this);
  if (!tracker) return;
  tracker->onEnter().Add(this, &RenderTexSphere::Ht_onEnter);
  tracker->onLeave().Add(this, &RenderTexSphere::Ht_onLeave);
}

void RenderTexSphere::Ht_onEnter(VelourUI::Controller*) {
  ++hovering_;
  if (engine::Image* bg = background.get()) bg->color = HOVER_COLOR;
}

void RenderTexSphere::Ht_onLeave(VelourUI::Controller*) {
  // Two hands may point at it; the colour comes back when the last one leaves.
  if (hovering_ > 0) --hovering_;
  if (hovering_ == 0)
    if (engine::Image* bg = background.get()) bg->color = own_color_;
}

void RenderTexSphere::FixedUpdate() {
  if (engine::Text* t = text.get()) t->SetText(fmt::format("{:.1f}", engine::Time::time));
}

void TestingTwoBalls::Update() {
  if (!mesh || !material) return;
  const engine::Matrix4x4 m = node()->localToWorldMatrix();
  // The offset is applied in the node's local axes: at node scale 2, an offset of 0.3 puts the
  // second copy 0.6 away.
  const engine::Matrix4x4 both[2] = {m, glm::translate(m, offset)};
  engine::Graphics::DrawMeshInstanced(mesh, 0, material, both, nullptr, node()->layer());
}

void Wireframe::Awake() {
  auto* filter = GetComponent<engine::MeshFilter>();
  if (!filter) filter = node()->AddComponent<engine::MeshFilter>();
  auto* mesh = engine::NewAsset<engine::Mesh>("wireframe quad");
  mesh->SetVertices({{-1, -1, 0}, {1, -1, 0}, {-1, 1, 0}, {1, 1, 0}});
  mesh->SetColors(std::vector<engine::Color>{{0, 1, 1, 1}, {0, 0, 1, 1}, {0, 0, 1, 1}, {1, 0, 1, 1}});
  // Both triangles share the edge 1-2 and run the same way round, so the quad faces one side as a
  // whole.
  mesh->SetTriangles({0, 2, 1, 2, 3, 1});
  filter->mesh = mesh;
  mesh_ = mesh;
}

void Wireframe::OnDestroy() {
  if (engine::Mesh* m = mesh_.get()) engine::Destroy(m);
}

}  // namespace fab
