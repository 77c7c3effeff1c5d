/*
 * Turns a controller's hover and trigger events into carrying and colouring a node. Awake runs
 * RegisterTracker, which subscribes the handlers; trigger down stores the node's pose relative to
 * the hand, drag rebuilds the world pose from it, and up hands the body back to physics. The
 * handlers other than drag also call ChangeColor, whose state (materials put aside, outline nodes,
 * the outline material) lasts until RemoveColoring undoes it on leave or destruction.
 */
#include "vrui/grabbable_object.h"

#include "engine/content.h"
#include "engine/node.h"
#include "engine/physics/rigidbody.h"
#include "engine/render/material.h"
#include "engine/render/mesh_renderer.h"
#include "vrui/controller.h"

namespace VelourUI {

using engine::Color;
using engine::Material;
using engine::MeshRenderer;

REGISTER_COMPONENT(GrabbableObject);

namespace {
// Doubles as a command: ChangeColor compares its argument with this value and removes the
// colouring instead of applying a colour.
const Color CLEAR(0, 0, 0, 0);
}

void GrabbableObject::RegisterTracker() {
  IControllerTrackerPtr t = Controller::HoverTracker(this);
  if (!t) return;
  // Member pointers to virtuals dispatch to the subclass's override.
  t->onEnter().Add(this, &GrabbableObject::OnEnter);
  t->onLeave().Add(this, &GrabbableObject::OnLeave);
  t->onTriggerDown().Add(this, &GrabbableObject::OnTriggerDown);
  t->onTriggerDrag().Add(this, &GrabbableObject::OnTriggerDrag);
  t->onTriggerUp().Add(this, &GrabbableObject::OnTriggerUp);
}

void GrabbableObject::OnEnter(Controller*) { ChangeColor(highlightColor); }
void GrabbableObject::OnLeave(Controller*) { ChangeColor(CLEAR); }

void GrabbableObject::OnTriggerDown(Controller* controller) {
  engine::Node* n = node();
  // The grab pose: the rotation relative to the hand, and the hand-to-object offset in the
  // object's own axes. OnTriggerDrag turns the offset by the new object rotation, so a hand that
  // has not moved reproduces the starting pose.
  origin_rotation = engine::Inverse(controller->rotation()) * n->rotation();
  origin_position = engine::Inverse(n->rotation()) * (n->position() - controller->position());
  ChangeColor(dragColor);
  original_nonkinematic.reset();
  // A body that was already kinematic is not remembered, so OnTriggerUp leaves it kinematic and
  // gives it no velocity.
  if (auto* rb = GetComponent<engine::Rigidbody>(); rb && !rb->isKinematic) {
    rb->SetKinematic(true);
    original_nonkinematic = rb;
  }
}

void GrabbableObject::OnTriggerDrag(Controller* controller) {
  engine::Node* n = node();
  // Built from the stored grab pose, not from the previous frame, so rounding errors don't pile up
  // during a long carry.
  const engine::Quaternion rot = controller->rotation() * origin_rotation;
  n->SetPositionAndRotation(controller->position() + rot * origin_position, rot);
}

void GrabbableObject::OnTriggerUp(Controller* controller) {
  ChangeColor(highlightColor);
  if (engine::Rigidbody* rb = original_nonkinematic.get()) {
    rb->SetVelocity(controller->velocity());
    rb->SetAngularVelocity(controller->angularVelocity());
    rb->SetKinematic(false);
  }
  original_nonkinematic.reset();
}

Color GrabbableObject::ColorCombine(const Color& base_col, const Color& mask_col) {
  // With base x 0.2, mask x 1 and mask alpha 0.667, x becomes 0.2 + 0.8 * 0.667 = 0.734.
  const float t = mask_col.w;
  return Color(base_col.x + (mask_col.x - base_col.x) * t, base_col.y + (mask_col.y - base_col.y) * t,
               base_col.z + (mask_col.z - base_col.z) * t, base_col.w);
}

engine::Rigidbody* GrabbableObject::carriedBody() const { return original_nonkinematic.get(); }

MeshRenderer* GrabbableObject::OutlineOf(const MeshRenderer* renderer) const {
  if (!extra_renderers || !renderer) return nullptr;
  auto it = extra_renderers->find(renderer->GetInstanceID());
  return it == extra_renderers->end() ? nullptr : it->second.get();
}

void GrabbableObject::RemoveColoring() {
  if (original_materials) {
    for (auto& [id, t] : *original_materials) {
      // The originals go back before the copies are destroyed, so a live renderer isn't left
      // holding a destroyed material.
      if (MeshRenderer* r = t.renderer.get()) r->materials = t.originals;
      for (auto& c : t.copies) engine::Destroy(c.get());
    }
    original_materials.reset();
  }
  if (extra_renderers) {
    for (auto& [id, outline] : *extra_renderers)
      if (MeshRenderer* o = outline.get()) engine::Destroy(o->node());
    extra_renderers.reset();
  }
  engine::Destroy(outline_material_.get());
  outline_material_.reset();
}

void GrabbableObject::OnDestroy() { RemoveColoring(); }

void GrabbableObject::ChangeColor(const Color& color) {
  if (color == CLEAR) {
    RemoveColoring();
    return;
  }
  if (showOutline) {
    if (!extra_renderers) extra_renderers.emplace();
    // Loaded once and shared by all instances through the static reference; colours are set on a
    // copy, so the loaded material stays unchanged.
    if (!silhouette_mat) silhouette_mat = engine::Content::Load<Material>(SILHOUETTE_MATERIAL);
    Material* mat = Material::Copy(silhouette_mat.get());
    mat->SetColor("g_vOutlineColor", color);
    // The default highlightColor (1, 0, 0, 0.667) becomes (0.8, 0, 0, 0.734) here.
    mat->SetColor("g_vMaskedOutlineColor", color * 0.8f + Color(0, 0, 0, 0.2f));
    for (MeshRenderer* r : node()->GetComponentsInChildren<MeshRenderer>()) {
      const uint64_t id = r->GetInstanceID();
      // Skips renderers outlined by an earlier call and also the outline renderers, which are
      // children too and have null entries. Without those entries a second colour change would
      // outline the outlines.
      if (extra_renderers->count(id)) continue;
      auto* filter = r->node()->GetComponent<engine::MeshFilter>();
      if (!filter) continue;
      engine::Node* o = engine::Node::Create("Outline", r->node());
      o->SetLocalPositionAndRotation(engine::ZERO3, engine::QUATERNION_IDENTITY);
      o->SetLocalScale(engine::Vector3(1, 1, 1));
      o->AddComponent<engine::MeshFilter>()->mesh = filter->mesh;
      MeshRenderer* outline = o->AddComponent<MeshRenderer>();
      (*extra_renderers)[id] = outline;
      (*extra_renderers)[outline->GetInstanceID()] = nullptr;
    }
    // A separate pass, so outlines from earlier calls receive the new copy as well. It must finish
    // before the old copy is destroyed below. Each outline gets as many entries as its source has
    // material slots.
    for (MeshRenderer* r : node()->GetComponentsInChildren<MeshRenderer>(true)) {
      MeshRenderer* outline = OutlineOf(r);
      if (outline) outline->materials.assign(r->materials.size(), mat);
    }
    // The previous colour's copy is no longer drawn by anything.
    engine::Destroy(outline_material_.get());
    outline_material_ = mat;
    return;
  }
  if (!original_materials) original_materials.emplace();
  for (MeshRenderer* r : node()->GetComponentsInChildren<MeshRenderer>()) {
    if (extra_renderers && extra_renderers->count(r->GetInstanceID()) &&
        !(*extra_renderers)[r->GetInstanceID()])
      continue;
    // Copies are made on the first tint only. Later calls recolour the same copies from the
    // originals' colours, so going from highlight to drag colour doesn't blend one tint into the
    // next.
    auto [it, fresh] = original_materials->try_emplace(r->GetInstanceID());
    Tinted& t = it->second;
    if (fresh) {
      t.renderer = r;
      t.originals = r->materials;
      for (Material*& m : r->materials) {
        if (!m) continue;
        Material* copy = Material::Copy(m);
        t.copies.emplace_back(copy);
        m = copy;
      }
    }
    // Bounded by both lists, since the renderer's materials may have changed in number after the
    // originals were stored.
    for (size_t i = 0; i < r->materials.size() && i < t.originals.size(); ++i)
      if (r->materials[i] && t.originals[i])
        r->materials[i]->SetMainColor(ColorCombine(t.originals[i]->color(), color));
  }
}

}  // namespace VelourUI
