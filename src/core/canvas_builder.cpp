/*
 * Renders pictures of items with a private camera and keeps one per item. A request goes through
 * Get to GetItemImage, which on a miss calls ComputeItemImage to pose a temporary copy of the
 * item, draw it large and shrink it. Camera pose, background and render target are shared state,
 * so each is put back after the drawing.
 */
#include "core/canvas_builder.h"

#include "core/catalogue.h"
#include "core/geometry.h"
#include "engine/content.h"
#include "engine/log.h"
#include "engine/engine.h"
#include "engine/render/camera.h"
#include "engine/render/graphics.h"
#include "engine/render/material.h"
#include "engine/render/mesh_renderer.h"
#include "engine/render/texture.h"
#include "engine/scene.h"

namespace fab {

namespace {
void SetLayerRecursive(engine::Node* n, int layer) {
  n->SetLayer(layer);
  for (int i = 0; i < n->childCount(); ++i) SetLayerRecursive(n->GetChild(i), layer);
}
}  // namespace

void CanvasBuilder::Awake() {
  // The first instance to wake keeps the role; a later one doesn't replace it.
  if (!instance_) instance_ = this;
  if (!myCamera) myCamera = node()->GetComponentInChildren<engine::Camera>(true);
  if (myCamera) {
    // The camera draws only when ComputeItemImage calls Render on it, not as one of the frame's
    // cameras.
    myCamera->SetEnabled(false);
    myCamera->cullingMask = 1u << Geometry::CANVAS_BUILDER_LAYER;
  }
}

void CanvasBuilder::OnDestroy() {
  if (instance_ == this) instance_ = nullptr;
  // The pictures live as long as the scene's picture maker.
  for (auto& [descr, texture] : item_images) engine::Destroy(texture);
  item_images.clear();
}

CanvasBuilder* CanvasBuilder::Get() {
  if (instance_ && instance_->node()) return instance_;
  instance_ = engine::FindObjectOfType<CanvasBuilder>(true);
  if (!instance_) {
    engine::Node* n = engine::Instantiate(engine::Content::Load<engine::Template>(PREFAB_PATH));
    instance_ = n->GetComponent<CanvasBuilder>();
  }
  return instance_;
}

engine::RenderTexture* CanvasBuilder::GetItemImage(ItemDescription* descr) {
  // The key is the pointer itself, so a null item also gets one cached picture, with no item in
  // it.
  if (auto it = item_images.find(descr); it != item_images.end()) return it->second;
  engine::RenderTexture* t = ComputeItemImage(descr, ITEM_IMAGE_WIDTH, ITEM_IMAGE_HEIGHT, true);
  item_images.emplace(descr, t);
  return t;
}

engine::RenderTexture* CanvasBuilder::ComputeItemImage(ItemDescription* descr, int w, int h, bool alpha_background) {
  engine::RenderTexture* previous = engine::Graphics::GetRenderTarget();
  engine::Node* shown = nullptr;
  if (descr && descr->prefabRenderer) {
    shown = engine::Instantiate(descr->prefabRenderer, node());
    SetLayerRecursive(shown, Geometry::CANVAS_BUILDER_LAYER);
    const engine::Vector3 o = descr->imageOrientation;
    // The yaw is offset by a quarter turn: an imageOrientation.y of 90 leaves the copy unturned
    // about Y.
    shown->SetLocalRotation(engine::Euler(o.x, o.y - 90, o.z));
    shown->SetLocalPosition(descr->imageShift);
    if (auto* r = shown->GetComponentInChildren<engine::MeshRenderer>(true)) {
      engine::Material* m = r->sharedMaterial();
      if (m && m->HasProperty("_Color")) {
        engine::Color c = m->GetColor("_Color");
        // A see-through colour, say alpha 0.5, is drawn with alpha 1. The property block overrides
        // it on this renderer alone, leaving the shared material unchanged.
        if (c.w < 0.99f) {
          c.w = 1;
          engine::MaterialPropertyBlock block;
          block.SetColor("_Color", c);
          r->SetPropertyBlock(&block);
        }
      }
    }
  }
  engine::RenderTextureDescriptor desc;
  // A 240 x 192 picture is drawn at 480 x 384, so shrinking it smooths the edges.
  desc.width = 2 * w;
  desc.height = 2 * h;
  desc.depthBits = 16;
  engine::RenderTexture* big = engine::RenderTexture::GetTemporary(desc);
  if (engine::Camera* cam = myCamera.get()) {
    engine::Node* cn = cam->node();
    const engine::Vector3 pos = cn->localPosition();
    const engine::Quaternion rot = cn->localRotation();
    const engine::Color bg = cam->backgroundColor;
    if (!alpha_background) cam->backgroundColor = engine::COLOR_CLEAR;
    if (descr && descr->imageReverseLight) {
      // A camera at (0, 0, -3) moves to (0, 0, 3) and turns half round about its X axis, so it
      // faces the item from the opposite side.
      cn->SetLocalPosition(-pos);
      cn->SetLocalRotation(rot * engine::Euler(180, 0, 0));
    }
    cam->targetTexture = big;
    cam->Render();
    // The camera must let go of the temporary texture before it is released below.
    cam->targetTexture = nullptr;
    cn->SetLocalPositionAndRotation(pos, rot);
    cam->backgroundColor = bg;
  }
  // With mips: the pictures are mostly seen small, on machines and boards across the room.
  engine::RenderTextureDescriptor small_desc;
  small_desc.width = w;
  small_desc.height = h;
  small_desc.useMipMap = true;
  auto* small = engine::NewAsset<engine::RenderTexture>(small_desc);
  small->name = descr ? "ItemImage " + descr->name : "ItemImage";
  engine::Graphics::Blit(big, small);
  engine::RenderTexture::ReleaseTemporary(big);
  if (shown) {
    // Off at once: the frame's cameras must not see it before the deferred destruction.
    shown->SetActive(false);
    engine::Destroy(shown);
  }
  engine::Graphics::SetRenderTarget(previous);
  return small;
}

// Initialising this constant registers the hook at program start, so an engine reset can't leave
// instance_ pointing into the old scene.
static const bool kCanvasBuilderResetHook = [] {
  engine::Engine::hooks().reset.Add([] { CanvasBuilder::instance_ = nullptr; });
  return true;
}();

REGISTER_COMPONENT(CanvasBuilder);

}  // namespace fab
