// Small builders for UI tests: a canvas with a raycaster and an event system, elements placed by
// anchors, and an orthographic camera that frames the canvas into a texture of known size.
#pragma once

#include "engine/node.h"
#include "engine/render/camera.h"
#include "engine/render/texture.h"
#include "engine/ui/canvas.h"
#include "engine/ui/canvas_rendering.h"
#include "engine/ui/event_system.h"
#include "engine/ui/graphic_raycaster.h"
#include "engine/ui/image.h"
#include "engine/ui/pointer_driver.h"
#include "engine/ui/rect_transform.h"

namespace uitest {

using namespace engine;

inline RectTransform* AddRect(Node* n, Vector2 anchorMin, Vector2 anchorMax, Vector2 pos, Vector2 size,
                              Vector2 pivot = {0.5f, 0.5f}) {
  auto* rt = n->AddComponent<RectTransform>();
  rt->anchorMin = anchorMin;
  rt->anchorMax = anchorMax;
  rt->pivot = pivot;
  rt->anchoredPosition = pos;
  rt->sizeDelta = size;
  rt->ApplyLayout();
  return rt;
}

inline Node* Element(Node* parent, const std::string& name, Vector2 pos, Vector2 size) {
  Node* n = Node::Create(name, parent);
  AddRect(n, {0.5f, 0.5f}, {0.5f, 0.5f}, pos, size);
  return n;
}

inline Image* ImageAt(Node* parent, const std::string& name, Vector2 pos, Vector2 size,
                      Color c = {1, 1, 1, 1}) {
  Node* n = Element(parent, name, pos, size);
  auto* img = n->AddComponent<Image>();
  img->color = c;
  return img;
}

struct TestCanvas {
  Node* node = nullptr;
  Canvas* canvas = nullptr;
  GraphicRaycaster* raycaster = nullptr;
  Camera* camera = nullptr;
  RenderTexture* texture = nullptr;

  // A canvas of size w x h canvas units, at `position` with `rotation` and uniform `scale`, seen by an
  // orthographic camera at one pixel per canvas unit.
  static TestCanvas Make(float w, float h, Vector3 position = {0, 0, 0},
                         Quaternion rotation = QUATERNION_IDENTITY, float scale = 1.0f,
                         const std::string& name = "Canvas") {
    TestCanvas t;
    t.node = Node::Create(name);
    t.node->SetLocalPosition(position);
    t.node->SetLocalRotation(rotation);
    t.node->SetLocalScale(Vector3(scale));
    AddRect(t.node, {0.5f, 0.5f}, {0.5f, 0.5f}, {0, 0}, {w, h});
    t.canvas = t.node->AddComponent<Canvas>();
    t.raycaster = t.node->AddComponent<GraphicRaycaster>();
    t.texture = NewAsset<RenderTexture>(static_cast<int>(w), static_cast<int>(h), 24);
    t.camera = CanvasRendering::PrepareCamera(t.canvas, t.texture, {1, 1, 1, 1});
    t.canvas->worldCamera = t.camera;
    return t;
  }

  // Screen pixel of a point given in the canvas's local units.
  Vector2 Screen(Vector2 canvasLocal) const {
    Vector3 w = node->TransformPoint(Vector3(canvasLocal, 0));
    Vector3 s = WorldToScreenPoint(camera, w);
    return Vector2(s.x, s.y);
  }
  // Screen pixel of the centre of an element.
  Vector2 ScreenOf(const Node* n) const {
    auto* rt = RectOf(n);
    Rect r = rt->rect();
    Vector3 w = n->TransformPoint(Vector3(r.x + r.width / 2, r.y + r.height / 2, 0));
    Vector3 s = WorldToScreenPoint(camera, w);
    return Vector2(s.x, s.y);
  }
};

inline EventSystem* MakeEventSystem() { return Node::Create("EventSystem")->AddComponent<EventSystem>(); }

}  // namespace uitest
