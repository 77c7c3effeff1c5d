/*
 * Shows a canvas dialog in the scene by drawing its canvases into textures on quads, and turns
 * controller events into UI pointer events. Once the dialog is positioned, SetUp binds the hover
 * handlers, OnEnable joins the background render queue, and Start makes the keyboard and the first
 * image. Controller positions are projected onto the canvas, raycast against its graphics, and
 * sent as enter, exit, press, drag, click and scroll through the shared pevent. Popups are tracked
 * in one shared slot and close on a trigger click outside them. Widgets are reached by name
 * through getter, setter and listener closures that hide their type.
 */
#include "vrui/dialog.h"

#include <algorithm>
#include <cmath>

#include "engine/content.h"
#include "engine/node.h"
#include "engine/physics/physics.h"
#include "engine/render/camera.h"
#include "engine/render/material.h"
#include "engine/render/mesh_renderer.h"
#include "engine/render/texture.h"
#include "engine/time.h"
#include "engine/ui/button.h"
#include "engine/ui/canvas.h"
#include "engine/ui/canvas_rendering.h"
#include "engine/ui/canvas_scaler.h"
#include "engine/ui/dropdown.h"
#include "engine/ui/event_system.h"
#include "engine/ui/execute_events.h"
#include "engine/ui/graphic.h"
#include "engine/ui/graphic_raycaster.h"
#include "engine/ui/input_field.h"
#include "engine/ui/rect_transform.h"
#include "engine/ui/selectable.h"
#include "engine/ui/slider.h"
#include "engine/ui/text.h"
#include "engine/ui/toggle.h"
#include "vrui/background_renderer.h"
#include "vrui/controller.h"
#include "vrui/controller_tracker.h"
#include "vrui/keyboard_clicker.h"
#include "vrui/keyboard_vr_input.h"
#include "vrui/velour.h"

namespace VelourUI {

using engine::Node;
using engine::RaycastResult;
using engine::UIEventType;
using engine::Vector2;
using engine::Vector3;
namespace EE = engine::ExecuteEvents;

REGISTER_COMPONENT(Dialog);
REGISTER_COMPONENT(Dialog::DialogRenderer);

namespace {
constexpr uint32_t DIALOG_LAYERS = (1u << Dialog::UI_layer) | (1u << Dialog::RENDER_LAYER);
// Thickness of the hover slab and how much of it lies in front of the canvas.
constexpr float SLAB_THICKNESS = 0.108f;
// Centred at -0.3125 of its thickness, the slab spans -0.8125 to +0.1875 of it. For 0.108 that is
// about 0.088 in front of the canvas, on the negative z side, and 0.020 behind.
constexpr float SLAB_CENTRE_FACTOR = -0.3125f;

engine::Rect CanvasRect(const engine::Canvas* canvas) {
  const engine::RectTransform* rt = canvas ? canvas->rectTransform() : nullptr;
  // Without a rect transform the canvas counts as 100 x 100 around its origin, which matches the
  // centred pivot that CanvasPivot falls back to.
  return rt ? rt->rect() : engine::Rect{-50, -50, 100, 100};
}
Vector2 CanvasPivot(const engine::Canvas* canvas) {
  const engine::RectTransform* rt = canvas ? canvas->rectTransform() : nullptr;
  return rt ? rt->pivot : Vector2(0.5f, 0.5f);
}

void SetLayerOfCanvases(Node* root, int layer, bool include_inactive) {
  for (engine::Canvas* c : root->GetComponentsInChildren<engine::Canvas>(include_inactive))
    c->node()->ForEachInHierarchy([layer](Node* n) { n->SetLayer(layer); }, true);
}
}  // namespace

// --- layers ---

void Dialog::CreateLayer() {
  // The callback handles whichever camera is about to cull, so one registration serves all
  // dialogs.
  if (camera_onprecull_set) return;
  camera_onprecull_set = true;
  engine::Camera::AddPreCull(&Dialog::Camera_OnPreCull);
}

// Takes the dialog layers away from ordinary cameras, so that they show a dialog by its textured
// quads and not by the raw canvas as well.
void Dialog::Camera_OnPreCull(engine::Camera* cam) {
  const uint32_t mask = cam->cullingMask & ~DIALOG_LAYERS;
  // The dialogs' own cameras see nothing but these layers and keep their mask.
  if (mask != 0 && mask != cam->cullingMask) cam->cullingMask = mask;
}

// --- lifecycle ---

void Dialog::Awake() {
  // A dialog nobody has placed yet hides itself and puts off its setup. DisplayDialog later sets
  // the flag and activates the node, and OnEnable then does what was left out here.
  if (!alreadyPositioned) {
    node()->SetActive(false);
    return;
  }
  SetUp();
}

void Dialog::SetUp() {
  // Both Awake and OnEnable come here. Without the guard, each new enable would bind every handler
  // again and events would arrive twice.
  if (set_up_) return;
  set_up_ = true;
  CreateLayer();
  SetLayerOfCanvases(node(), UI_layer, true);
  // Inactive input fields are included, so a field shown later can already take keys. A field that
  // has its own KeyboardVRInput keeps it.
  for (engine::InputField* f : node()->GetComponentsInChildren<engine::InputField>(true))
    if (!f->GetComponent<KeyboardVRInput>()) f->node()->AddComponent<KeyboardVRInput>();
  // A dialog drawn into a texture supplied from outside gets no hover tracker, and so no pointer
  // events.
  if (renderTexture) return;
  auto t = Controller::HoverTracker(this);
  if (!t) return;
  // Replaces the distance priority that a new hover tracker starts with.
  t->SetComputePriority([this](Controller* c) { return GetPriority(c); });
  t->onEnter().Add(this, &Dialog::OnEnter);
  // Hovering and dragging share one handler; MouseMove tells them apart by whether something is
  // pressed.
  t->onMoveOver().Add(this, &Dialog::MouseMove);
  t->onLeave().Add(this, &Dialog::OnLeave);
  t->onTriggerDown().Add(this, &Dialog::MouseDown);
  t->onTriggerDrag().Add(this, &Dialog::MouseMove);
  t->onTriggerUp().Add(this, &Dialog::MouseUp);
  t->onTouchDown().Add(this, &Dialog::MouseTouchDown);
  t->onTouchDrag().Add(this, &Dialog::MouseTouchMove);
  t->onTouchUp().Add(this, &Dialog::MouseTouchUp);
  t->onTouchPressDown().Add(this, &Dialog::MousePressDown);
  t->onTouchPressDrag().Add(this, &Dialog::MousePressMove);
  t->onTouchPressUp().Add(this, &Dialog::MousePressUp);
  t->onTouchScroll().Add(this, &Dialog::OnTouchScroll);
}

void Dialog::OnEnable() {
  // A dialog hidden at start is set up when it is first shown.
  if (!alreadyPositioned) return;
  SetUp();
  // The closures hold a Ref and check it on each call, so they do nothing once the dialog is
  // destroyed.
  engine::Ref<Dialog> self(this);
  background_renderer = BackgroundRenderer::Create(
      [self] {
        if (Dialog* d = self.get()) {
          d->UpdateRenderingOnce();
          // Marks the frame as drawn, so that ShowTypedKey doesn't draw the same frame a second
          // time.
          d->rendered_frame_ = engine::Time::frameCount;
        }
      },
      false);
  global_tracker = Controller::GlobalTracker(this);
  if (global_tracker)
    update_handler_ = global_tracker->onControllersUpdate().Add([self](const std::vector<Controller*>&) {
      // The queue runs before ShowTypedKey. If it has already drawn this dialog in this frame, the
      // typed key is in the image and no extra rendering is needed.
      BackgroundRenderer::LateUpdate();
      if (Dialog* d = self.get()) d->ShowTypedKey();
    });
}

// The keyboard and the first rendering are made outside the activation that set the dialog up: adding
// nodes during it would change the tree being activated. The first rendering does not wait for the
// background queue, whose carried overrun can hold a new dialog back for many frames: it would show
// nothing until then.
void Dialog::Start() {
  if (!set_up_) return;
  StartAutomaticKeyboard();
  UpdateRenderingOnce();
}

void Dialog::OnDisable() {
  // Undoes what OnEnable set up. A handler left behind would be joined by another at the next
  // enable, and the update step would run twice per frame.
  if (background_renderer) background_renderer->Stop();
  background_renderer.reset();
  // Handler ids start at 1, so 0 means that no handler is registered.
  if (global_tracker && update_handler_) global_tracker->onControllersUpdate().Remove(update_handler_);
  update_handler_ = 0;
}

void Dialog::OnDestroy() {
  StopAutomaticKeyboard();
  // Clears the shared popup slot only if this dialog fills it; another popup may have taken its
  // place.
  if (popupShown.get() == this) popupShown.reset();
}

// --- rendering ---

std::vector<Dialog::DialogRenderer*> Dialog::Renderers() const {
  return node()->GetComponentsInChildren<DialogRenderer>(false);
}

Dialog::DialogRenderer* Dialog::FirstRenderer() const {
  auto r = Renderers();
  return r.empty() ? nullptr : r.front();
}

// Draws each active canvas into its texture. A canvas met for the first time gets its
// DialogRenderer here, so canvases added later are picked up by the next rendering.
void Dialog::UpdateRenderingOnce() {
  std::vector<engine::Canvas*> canvases = node()->GetComponentsInChildren<engine::Canvas>(false);
  for (engine::Canvas* canvas : canvases) {
    auto* r = canvas->GetComponent<DialogRenderer>();
    if (!r) {
      r = canvas->node()->AddComponent<DialogRenderer>();
      auto* scaler = canvas->GetComponent<engine::CanvasScaler>();
      std::vector<engine::Material*> mats = materials;
      // No materials at all means the default front and back. A list with an empty first entry
      // gets just the default front, and a back quad only if the list has a second material.
      if (mats.empty()) mats = {engine::Content::Load<engine::Material>(FRONT_MATERIAL),
                                engine::Content::Load<engine::Material>(BACK_MATERIAL)};
      else if (!mats[0]) mats[0] = engine::Content::Load<engine::Material>(FRONT_MATERIAL);
      r->PrepareForRendering(scaler ? scaler->dynamicPixelsPerUnit : 1.0f, mats, renderTexture);
    }
    if (!r->render_texture) continue;
    // RenderToTexture moves the canvas to the render layer for the draw and puts it back.
    engine::CanvasRendering::RenderToTexture(canvas, r->render_texture.get(), backgroundColor, RENDER_LAYER);
  }
}

engine::Canvas* Dialog::DialogRenderer::canvas() const { return GetComponent<engine::Canvas>(); }

void Dialog::DialogRenderer::PrepareForRendering(float ppu, const std::vector<engine::Material*>& mats,
                                                 engine::RenderTexture* rt) {
  engine::Canvas* cv = canvas();
  Node* cn = node();
  const engine::Rect r = CanvasRect(cv);
  // A collider already present at or below the canvas, even an inactive one, is kept as the hover
  // zone in place of the slab.
  if (cn->GetComponentsInChildren<engine::Collider>(true).empty()) {
    // Dividing by the length of the transformed z axis turns the global thickness into local
    // units. At a scale of 1/400 the slab is 0.108 * 400 = 43.2 units thick.
    const float t = SLAB_THICKNESS / engine::Magnitude(cn->TransformVector(Vector3(0, 0, 1)));
    auto* box = cn->AddComponent<engine::BoxCollider>();
    box->isTrigger = true;
    box->SetSize(Vector3(r.width, r.height, t));
    // The rect's x and y give its lower left corner relative to the pivot, so adding half the size
    // finds the middle for any pivot.
    box->SetCenter(Vector3(r.x + r.width * 0.5f, r.y + r.height * 0.5f, SLAB_CENTRE_FACTOR * t));
  }
  pixels_per_unit = ppu;
  if (!rt) {
    // Adding 0.5 rounds to the nearest pixel: 100.5 units at 1.5 pixels per unit are 150.75 and
    // give 151, where plain truncation would give 150.
    rt = engine::NewAsset<engine::RenderTexture>(static_cast<int>(r.width * ppu + 0.5f),
                                                 static_cast<int>(r.height * ppu + 0.5f), 32);
    own_render_texture = true;
  }
  render_texture = rt;
  engine::Camera* cam = engine::CanvasRendering::PrepareCamera(cv, rt, engine::Color(1, 1, 1, 1), RENDER_LAYER);
  ortho_camera = cam;
  // A texture supplied from outside is shown by whoever supplied it, so quads are made only for
  // the renderer's own texture.
  if (own_render_texture) {
    auto make_quad = [&](const char* name, engine::Material* m, bool back) {
      Node* q = Node::Create(name, cn);
      // The canvas sits on a layer that Camera_OnPreCull removes from ordinary cameras; the quad
      // goes on layer 0 so that they can draw it.
      q->SetLayer(0);
      q->SetPositionAndRotation(cam->node()->position(),
                                back ? cam->node()->rotation() * engine::Euler(0, 180, 0) : cam->node()->rotation());
      q->SetLocalScale(Vector3(r.width, r.height, 1));
      q->AddComponent<engine::MeshFilter>()->mesh = engine::Content::Load<engine::Mesh>("meshes/quad");
      auto* mr = q->AddComponent<engine::MeshRenderer>();
      mr->materials = {m};
      engine::MaterialPropertyBlock block;
      // The texture goes into a property block and not into the material, because dialogs can
      // share a material while each shows its own image.
      block.SetTexture("_MainTex", rt);
      mr->SetPropertyBlock(&block);
      return q;
    };
    quad = make_quad("Dialog Quad", mats.empty() ? nullptr : mats[0], false);
    // Turned by 180 degrees about y, this quad faces the other way and shows the dialog's back.
    // Without a second material there is none.
    if (mats.size() > 1 && mats[1]) back_quad = make_quad("Dialog Back Quad", mats[1], true);
  }
  if (cv) cv->worldCamera = cam;
}

void Dialog::DialogRenderer::OnDestroy() {
  // A texture passed in belongs to the caller and is left alone.
  if (own_render_texture && render_texture) engine::Destroy(render_texture.get());
}

Vector2 Dialog::DialogRenderer::ScreenPoint(const Vector3& world_position) const {
  const engine::Canvas* cv = canvas();
  const engine::Rect r = CanvasRect(cv);
  const Vector2 p = CanvasPivot(cv);
  const Vector3 local = node()->InverseTransformPoint(world_position);
  // Local coordinates count from the pivot, and adding size times pivot moves the origin to the
  // lower left corner. On a 200 x 100 canvas with a centred pivot and 2 pixels per unit, local (0,
  // 0) becomes pixel (200, 100).
  return Vector2(local.x + r.width * p.x, local.y + r.height * p.y) * pixels_per_unit;
}

// Appends to the results without clearing them, so a caller can gather the hits of several
// canvases and choose among them. The point is projected straight along each graphic's z axis,
// with no ray from a camera.
void Dialog::DialogRenderer::CustomRaycast(const Vector3& world_position, std::vector<RaycastResult>& results) const {
  engine::Canvas* cv = canvas();
  if (!cv) return;
  // Depths have to be current before the loop: it skips graphics whose depth is -1 and copies the
  // others into the hits.
  cv->UpdateDepths();
  const Vector2 screen = ScreenPoint(world_position);
  auto* raycaster = GetComponent<engine::GraphicRaycaster>();
  int hits = 0;
  for (engine::Graphic* g : cv->graphics()) {
    if (g->cull || g->depth() == -1 || !g->raycastTarget) continue;
    engine::RectTransform* rt = g->rectTransform();
    if (!rt) continue;
    const Vector3 lp = g->node()->InverseTransformPoint(world_position);
    const engine::Rect gr = rt->rect();
    const Vector2 local(lp.x, lp.y);
    // The cheap rectangle test comes first; HitTest then lets a graphic refuse points inside its
    // rectangle.
    if (local.x < gr.x || local.x > gr.xMax() || local.y < gr.y || local.y > gr.yMax()) continue;
    if (!g->HitTest(local)) continue;
    RaycastResult hit;
    hit.node = g->node();
    hit.module = raycaster;
    hit.index = hits++;
    hit.depth = g->depth();
    hit.sortingLayer = cv->sortingLayer;
    hit.sortingOrder = cv->sortingOrder;
    hit.screenPosition = screen;
    results.push_back(hit);
  }
}

// --- hover ---

float Dialog::GetPriority(Controller* controller) const {
  const Vector3 fwd = node()->forward();
  // Forward points away from the player, so d is how far the controller is in front of the
  // dialog's plane. At 0.05 in front the priority is 100.05; on or behind the plane it is 100.
  // Both beat the default distance priority, which is at most 0.
  const float d = engine::Dot(node()->position() - controller->position(), fwd);
  return d > 0 ? 100 + d : 100;
}

void Dialog::OnEnter(Controller*) {
  pevent = std::make_unique<engine::PointerEventData>(engine::EventSystem::current());
  ++hovering_;
  UpdateQueue();
}

void Dialog::OnLeave(Controller*) {
  // Sends the remaining exit events while pevent still exists; after the reset
  // UpdateHoveringTarget would return without sending any.
  UpdateHoveringTarget(nullptr);
  pevent.reset();
  // Counts enters against leaves, so the dialog stays in the foreground until the count is back at
  // 0.
  hovering_ = std::max(0, hovering_ - 1);
  UpdateQueue();
}

// Keys come from the keyboard's update, before this step: a key typed this frame shows in this frame's
// texture even when the queue's budget is spent. The render is charged to the budget, so other entries
// wait while the player types.
void Dialog::ShowTypedKey() {
  if (!key_typed_) return;
  key_typed_ = false;
  // Skips the work if the queue has already drawn this frame, or if the dialog is disabled and has
  // no background renderer.
  if (rendered_frame_ == engine::Time::frameCount || !background_renderer) return;
  const double start = engine::Time::realtimeSinceStartup();
  UpdateRenderingOnce();
  rendered_frame_ = engine::Time::frameCount;
  BackgroundRenderer::time_budget -= engine::Time::realtimeSinceStartup() - start;
}

void Dialog::UpdateQueue() {
  if (!background_renderer) return;
  const KeyboardClicker* kb = auto_keyboard.get();
  // The dialog is also in the foreground while its keyboard's locals aren't empty, since the
  // player may be typing with no controller over the dialog itself.
  const bool foreground = hovering_ > 0 || (kb && !kb->locals.empty());
  if (foreground != background_renderer->inForeground()) background_renderer->SetInForeground(foreground);
}

void Dialog::UpdateCursor(Controller* controller) {
  Node* cursor = controller->SetPointer("Cursor");
  if (!cursor) return;
  const float z = node()->InverseTransformPoint(controller->position()).z;
  cursor->SetRotation(node()->rotation());
  // Stretches the cursor along z as the controller moves away in front: at z = -50 the factor is
  // 3, and closer than about 16.7 units it stays at 1.
  cursor->SetLocalScale(Vector3(1, 1, std::max(1.0f, -0.06f * z)));
}

// Moves pevent to the given position and returns true only if a graphic lies there. On a miss, the
// flag decides whether pointerCurrentRaycast keeps its old value or is replaced by a result
// without a node. The pointer position is updated in both cases, provided the dialog has a
// renderer.
bool Dialog::UpdateCurrentPoint(const Vector3& position, bool allow_out_of_bounds) {
  // OnLeave drops the event data, so an event that arrives without an enter before it needs a new
  // one.
  if (!pevent) pevent = std::make_unique<engine::PointerEventData>(engine::EventSystem::current());
  current_position_ = position;
  DialogRenderer* first = FirstRenderer();
  if (!first) return false;
  const Vector2 screen = first->ScreenPoint(position);
  pevent->position = screen;
  std::vector<RaycastResult> hits;
  for (DialogRenderer* r : Renderers()) r->CustomRaycast(position, hits);
  RaycastResult best;
  const bool any = engine::BestRaycastResult(hits, best);
  if (!any && !allow_out_of_bounds) return false;
  if (!any) best = RaycastResult{};
  const Vector3 fwd = node()->forward();
  // Slides the position along the dialog's normal onto its plane, so the reported hit lies on the
  // canvas and not at the controller.
  best.worldPosition = position + fwd * engine::Dot(node()->position() - position, fwd);
  best.worldNormal = fwd;
  best.screenPosition = screen;
  pevent->pointerCurrentRaycast = best;
  return static_cast<bool>(best.node);
}

void Dialog::MouseMove(Controller* controller) {
  const Vector3 pos = controller->position();
  // With nothing pressed the move changes the hover target. During a press the hover target stays
  // frozen and the move goes to the dragged node.
  if (!current_pressed && !(pevent && pevent->pointerDrag)) {
    Node* target = UpdateCurrentPoint(pos, false) ? pevent->pointerCurrentRaycast.node.get() : nullptr;
    UpdateHoveringTarget(target);
  } else if (UpdateCurrentPoint(pos, true) && pevent->pointerDrag) {
    pevent->dragging = true;
    EE::Execute(pevent->pointerDrag.get(), *pevent, UIEventType::Drag);
  }
  UpdateCursor(controller);
}

void Dialog::UpdateHoveringTarget(Node* new_target) {
  if (!pevent) return;
  if (pevent->pointerEnter.get() == new_target) return;
  // The list runs from the outermost hovered node to the innermost. Nodes are left from the inside
  // out until one contains the new target. Going from button A to button B in one panel exits A,
  // keeps the panel and enters B.
  auto& hovered = pevent->hovered;
  while (!hovered.empty()) {
    Node* n = hovered.back().get();
    // A node destroyed while hovered can't receive an exit event, so it is just dropped.
    if (!n) {
      hovered.pop_back();
      continue;
    }
    if (new_target && new_target->IsChildOf(n)) break;
    hovered.pop_back();
    EE::Execute(n, *pevent, UIEventType::PointerExit);
  }
  pevent->pointerEnter = new_target;
  // Enters just the nodes below the deepest one still hovered, or below the dialog's own node if
  // none is left.
  if (new_target) EnterAndPush(new_target, hovered.empty() ? node() : hovered.back().get());
}

void Dialog::EnterAndPush(Node* n, Node* limit) {
  if (!n || n == limit) return;
  // Recursing before sending makes outer nodes enter first and keeps the hovered list in the order
  // that UpdateHoveringTarget relies on.
  EnterAndPush(n->parent(), limit);
  EE::Execute(n, *pevent, UIEventType::PointerEnter);
  pevent->hovered.push_back(n);
}

void Dialog::MouseDown(Controller* controller) {
  // One press at a time: a second trigger is ignored until MouseUp clears current_pressed.
  if (current_pressed || !UpdateCurrentPoint(controller->position(), false)) return;
  pevent->pressPosition = pevent->position;
  pevent->pointerPressRaycast = pevent->pointerCurrentRaycast;
  pevent->pointerPress = nullptr;
  Node* hit = pevent->pointerCurrentRaycast.node.get();
  pevent->rawPointerPress = hit;
  pevent->eligibleForClick = true;
  // The node that accepts the press may be an ancestor of the one hit, for example the button
  // around a label. It gets BeginDrag at once, with no movement threshold, and receives the later
  // drag events.
  if (Node* took = EE::ExecuteHierarchy(hit, *pevent, UIEventType::PointerDown)) {
    current_pressed = took;
    pevent->pointerPress = took;
    EE::Execute(took, *pevent, UIEventType::BeginDrag);
    pevent->pointerDrag = took;
  } else {
    // If nobody takes the press, the hit node is still remembered. It gets the click on release,
    // but no drag events.
    current_pressed = hit;
    pevent->pointerDrag = nullptr;
  }
}

void Dialog::MouseUp(Controller* controller) {
  if (!pevent) return;
  // Read before anything is cleared, because both the drop and the click depend on whether the
  // release point still hits a graphic.
  const bool over = UpdateCurrentPoint(controller->position(), false);
  if (Node* drag = pevent->pointerDrag.get()) {
    EE::Execute(drag, *pevent, UIEventType::EndDrag);
    if (over) EE::ExecuteHierarchy(drag, *pevent, UIEventType::Drop);
    EE::Execute(drag, *pevent, UIEventType::PointerUp);
    pevent->pointerDrag = nullptr;
  }
  // The click goes to the node remembered at the press, after EndDrag and PointerUp. Releasing off
  // the dialog's graphics gives no click.
  if (over && current_pressed) EE::Execute(current_pressed.get(), *pevent, UIEventType::PointerClick);
  pevent->dragging = false;
  pevent->pointerPress = nullptr;
  current_pressed = nullptr;
}

// Asks whether a graphic lies at the position without touching pevent, so OnTouchScroll can probe
// points while the current event stays as it is.
bool Dialog::HitsDialog(const Vector3& position) {
  std::vector<RaycastResult> hits;
  for (DialogRenderer* r : Renderers()) r->CustomRaycast(position, hits);
  RaycastResult best;
  return engine::BestRaycastResult(hits, best);
}

void Dialog::OnTouchScroll(Controller* controller, Vector2 position_difference) {
  const Vector3 pos = controller->position();
  if (UpdateCurrentPoint(pos, false)) {
    const Vector2 delta = position_difference * 100.0f;
    pevent->scrollDelta = delta;
    Node* took = EE::ExecuteHierarchy(pevent->pointerCurrentRaycast.node.get(), *pevent, UIEventType::Scroll);
    // The whole dialog moves only if no widget under the pointer took the scroll.
    if (!took && scrollWholeDialog) {
      Node* n = node();
      const Vector3 px = pos + n->right() * (delta.x > 0 ? 0.04f : -0.04f);
      const Vector3 py = pos + n->up() * (delta.y > 0 ? 0.04f : -0.04f);
      // Probes 0.04 ahead on each axis and moves only if both points still hit a graphic, so the
      // dialog can't slide out from under the controller.
      if (HitsDialog(px) && HitsDialog(py))
        n->SetPosition(n->position() - (n->right() * delta.x + n->up() * delta.y) / unitsPerMeter);
    }
  }
  controller->SetPointer(std::string_view());
}

// --- popups ---

bool Dialog::ShouldShowPopup(engine::Object* model, engine::Object* requester) {
  // Whoever asks is the key, and the model stands in when there is no requester. Asking again with
  // the same key while the popup is up closes it and returns false, so one button can open and
  // close it. Another key replaces the popup.
  engine::Object* key = requester ? requester : model;
  if (Dialog* shown = popupShown.get()) {
    engine::Destroy(shown->node());
    if (popupRequester.get() == key) {
      popupShown.reset();
      popupRequester.reset();
      popupCloseTriggerOutside = 0;
      return false;
    }
  }
  popupShown.reset();
  popupRequester = key;
  popupCloseTriggerOutside = 0;
  return true;
}

Dialog* Dialog::MakePopup(engine::Object* model, const DialogBuilderDelegate& builder, Controller* controller,
                          engine::Object* requester) {
  // Tested before the builder runs, so a request that closes the popup doesn't build a new dialog.
  // Callers get null in that case.
  if (!ShouldShowPopup(model, requester)) return nullptr;
  Dialog* d = builder();
  return d ? d->DoShowPopup(controller) : nullptr;
}

Dialog* Dialog::MakePopup(Controller* controller, engine::Object* requester) {
  return MakePopup(
      this,
      [this]() -> Dialog* {
        // The popup is a copy; this dialog serves as the model and can be shown again later.
        Node* copy = engine::Instantiate(node(), nullptr);
        return copy ? copy->GetComponent<Dialog>() : nullptr;
      },
      controller, requester);
}

Dialog* Dialog::MakePopup(const std::string& name_in_scene, Controller* controller, engine::Object* requester) {
  Node* n = Velour::FindPossiblyInactive(name_in_scene);
  Dialog* d = n ? n->GetComponent<Dialog>() : nullptr;
  if (!d) throw DialogError(DialogError::Code::MissingWidget, name_in_scene, "dialog '" + name_in_scene + "' not found");
  return d->MakePopup(controller, requester);
}

Dialog* Dialog::DoShowPopup(Controller* controller) {
  Vector3 dir = controller->forward();
  // Blends where the controller points with the direction from the head to the controller, so the
  // popup faces the player even if the hand is twisted.
  if (Node* head = Velour::GetHeadTransform()) dir += engine::Normalize(controller->position() - head->position());
  // Dropping y keeps the popup upright. If the direction was vertical nothing is left of it, and
  // the z axis is used.
  Vector3 fwd = engine::Normalize(Vector3(dir.x, 0, dir.z));
  if (fwd == Vector3(0, 0, 0)) fwd = Vector3(0, 0, 1);
  node()->SetPositionAndRotation(controller->position() + 0.15f * fwd, engine::LookRotation(fwd, Vector3(0, 1, 0)));
  DisplayDialog();
  popupShown = this;
  // This bit lies above those that Update uses for controllers 0 to 7. It keeps the value nonzero,
  // so Update goes on watching before any trigger has been seen.
  popupCloseTriggerOutside = 0x10000;
  return this;
}

void Dialog::DisplayDialog() {
  node()->SetLocalScale(Vector3(1.0f / unitsPerMeter));
  // Must be set before the activation, since Awake would otherwise hide the dialog again and
  // OnEnable would return early.
  alreadyPositioned = true;
  node()->SetActive(true);
  StartRoutine(InitialSelection());
}

engine::Routine Dialog::InitialSelection() {
  co_await engine::EndOfFrame();
  co_await engine::NextPhysicsStep();
  // The dialog may have been closed or disabled during the two waits.
  if (isActiveAndEnabled()) SetInitialSelection();
}

Node* Dialog::SetInitialSelection() {
  // Selects the first active widget that is interactable and returns its node, or null if there is
  // none.
  for (engine::Selectable* s : node()->GetComponentsInChildren<engine::Selectable>(false)) {
    if (!s->IsInteractable()) continue;
    if (auto* es = engine::EventSystem::current()) es->SetSelected(s->node());
    s->Select();
    return s->node();
  }
  return nullptr;
}

// Closes the popup on a full trigger click outside it. For controller i, bit 1 << i means the
// trigger was seen released, and 256 << i means a press began outside. With controller 0, 0x10001
// becomes 0x10100 on a press outside, and the release then destroys the popup.
void Dialog::Update() {
  if (!popupShown) popupCloseTriggerOutside = 0;
  if (popupCloseTriggerOutside == 0) return;
  for (Controller* c : Velour::GetControllers()) {
    const int i = c->index();
    const bool hovers_this = c->CurrentHoverTracker() == this;
    // Moving onto the dialog with the trigger held cancels the close.
    if (hovers_this) popupCloseTriggerOutside &= ~(256 << i);
    if (c->triggerPressed()) {
      // A trigger already held when the popup appears has no released bit, so the press that
      // opened the popup can't count as a click outside.
      if (popupCloseTriggerOutside & (1 << i)) {
        popupCloseTriggerOutside &= ~(1 << i);
        if (!hovers_this) popupCloseTriggerOutside |= 256 << i;
      }
    } else if (!(popupCloseTriggerOutside & (1 << i))) {
      popupCloseTriggerOutside |= 1 << i;
      if (popupCloseTriggerOutside & (256 << i)) {
        if (Dialog* p = popupShown.get()) engine::Destroy(p->node());
        popupShown.reset();
        popupCloseTriggerOutside = 0;
        return;
      }
    }
  }
}

void Dialog::StartAutomaticKeyboard() {
  if (!automaticKeyboard || auto_keyboard) return;
  // Relies on SetUp having added KeyboardVRInput to the input fields. A dialog with no active
  // field gets no keyboard.
  if (node()->GetComponentsInChildren<KeyboardVRInput>(false).empty()) return;
  auto* tpl = engine::Content::Load<engine::Template>(KEYBOARD_TEMPLATE);
  Node* n = node();
  const auto canvases = n->GetComponentsInChildren<engine::Canvas>(false);
  const engine::Canvas* cv = canvases.empty() ? nullptr : canvases.front();
  const engine::Rect r = CanvasRect(cv);
  const Vector2 p = CanvasPivot(cv);
  const Node* frame = cv ? cv->node() : n;
  // The keyboard's origin: 0.09 m below the dialog's lower edge and 0.08 m towards the player.
  const Vector3 at = n->position() - 0.08f * n->forward() - 0.09f * n->up() -
                     frame->TransformVector(Vector3(0, r.height * p.y, 0));
  // Takes just the dialog's heading, so the keyboard keeps its own fixed tilt however the dialog
  // leans.
  const float yaw = engine::EulerAngles(n->rotation()).y;
  Node* kb = engine::Instantiate(tpl->root(), nullptr, at, engine::Euler(41.6335f, yaw, 0));
  auto* clicker = kb->GetComponent<KeyboardClicker>();
  if (!clicker) {
    engine::Destroy(kb);
    throw std::runtime_error(std::string(KEYBOARD_TEMPLATE) + ": no KeyboardClicker");
  }
  // The template is inactive so that these hold before the keys are made.
  clicker->enableEnterKey = true;
  clicker->enableTabKey = false;
  clicker->enableEscKey = true;
  engine::Ref<Dialog> self(this);
  clicker->onKeyboardTyping.AddListener([self](KeyboardClicker::EKeyState s, const std::string& k) {
    if (Dialog* d = self.get()) d->KeyboardTyping(s, k);
  });
  // Hovering over the keyboard can change whether the dialog belongs in the foreground.
  clicker->onHoverChanged.AddListener([self] {
    if (Dialog* d = self.get()) d->UpdateQueue();
  });
  kb->SetActive(true);
  auto_keyboard = clicker;
}

void Dialog::StopAutomaticKeyboard() {
  // The keyboard is instantiated without a parent, so it isn't destroyed along with the dialog's
  // node.
  if (KeyboardClicker* k = auto_keyboard.get()) engine::Destroy(k->node());
  auto_keyboard.reset();
}

void Dialog::KeyboardTyping(KeyboardClicker::EKeyState state, const std::string& key) {
  auto* es = engine::EventSystem::current();
  Node* target = es ? es->currentSelected() : nullptr;
  // The selection is shared by the whole scene. If it lies outside this dialog, the first usable
  // widget here is selected, so keys don't end up in another dialog.
  if (!target || !target->IsChildOf(node())) target = SetInitialSelection();
  if (!target) return;
  if (auto* input = target->GetComponent<KeyboardVRInput>()) {
    input->KeyboardTyping(state, key);
    // Only noted here; ShowTypedKey draws the change later, in the controllers update.
    key_typed_ = true;
  }
}

// --- widgets ---

DialogError Dialog::WrongType(const std::string& widget_name) {
  return DialogError(DialogError::Code::WrongValueType, widget_name,
                     "widget '" + widget_name + "' holds a value of another type");
}

namespace {
template <class T>
T ValueOf(const std::any& v, const std::string& name) {
  if (const T* t = std::any_cast<T>(&v)) return *t;
  if constexpr (std::is_same_v<T, float>) {
    if (const double* d = std::any_cast<double>(&v)) return static_cast<float>(*d);
    if (const int* i = std::any_cast<int>(&v)) return static_cast<float>(*i);
  }
  if constexpr (std::is_same_v<T, std::string>) {
    if (const char* const* s = std::any_cast<const char*>(&v)) return *s;
  }
  throw DialogError(DialogError::Code::WrongValueType, name, "widget '" + name + "' holds a value of another type");
}
template <class T>
std::function<void(T)> ListenerOf(const std::any& v, const std::string& name) {
  // The any must hold exactly std::function<void(T)>; a bare lambda stored in it is refused.
  if (const auto* f = std::any_cast<std::function<void(T)>>(&v)) return *f;
  throw DialogError(DialogError::Code::WrongValueType, name, "widget '" + name + "' takes another kind of handler");
}
}  // namespace

// Wraps the named widget in closures, so the callers needn't know its type. The first kind that
// matches in the chain decides, and each closure holds a Ref to the widget and a copy of the name
// for its error messages. Closures left empty mark operations that the kind lacks.
Dialog::WidgetDescr Dialog::FindWidget(const std::string& name) const {
  Node* n = node()->Find(name);
  if (!n) throw DialogError(DialogError::Code::MissingWidget, name, "widget '" + name + "' not found");
  WidgetDescr d;
  if (auto* s = n->GetComponent<engine::Slider>()) {
    engine::Ref<engine::Slider> w(s);
    d.getter = [w] { return std::any(w->value); };
    d.setter = [w, name](const std::any& v) { w->SetValue(ValueOf<float>(v, name)); };
    d.detach = [w] { w->onValueChanged.RemoveAllListeners(); };
    d.attach = [w, name](const std::any& v) { w->onValueChanged.AddListener(ListenerOf<float>(v, name)); };
  } else if (auto* t = n->GetComponent<engine::Text>()) {
    engine::Ref<engine::Text> w(t);
    d.getter = [w] { return std::any(w->text); };
    d.setter = [w, name](const std::any& v) { w->SetText(ValueOf<std::string>(v, name)); };
  } else if (auto* f = n->GetComponent<engine::InputField>()) {
    engine::Ref<engine::InputField> w(f);
    d.getter = [w] { return std::any(w->text()); };
    d.setter = [w, name](const std::any& v) { w->SetText(ValueOf<std::string>(v, name)); };
    d.detach = [w] { w->onEndEdit.RemoveAllListeners(); };
    d.attach = [w, name](const std::any& v) {
      auto fn = ListenerOf<std::string>(v, name);
      // Adapts a handler that takes the string by value to an event that passes it by reference.
      // It fires when editing ends, not on each key.
      w->onEndEdit.AddListener([fn](const std::string& s) { fn(s); });
    };
  } else if (auto* b = n->GetComponent<engine::Button>()) {
    engine::Ref<engine::Button> w(b);
    // A button has no value: reading gives an empty any and writing does nothing.
    d.getter = [] { return std::any(); };
    d.setter = [](const std::any&) {};
    d.detach = [w] { w->onClick.RemoveAllListeners(); };
    d.attach = [w, name](const std::any& v) {
      const auto* fn = std::any_cast<std::function<void()>>(&v);
      if (!fn) throw DialogError(DialogError::Code::WrongValueType, name, "widget '" + name + "' takes a click handler");
      w->onClick.AddListener(*fn);
    };
  } else if (auto* tg = n->GetComponent<engine::Toggle>()) {
    engine::Ref<engine::Toggle> w(tg);
    d.getter = [w] { return std::any(w->isOn); };
    d.setter = [w, name](const std::any& v) { w->SetIsOn(ValueOf<bool>(v, name)); };
    d.detach = [w] { w->onValueChanged.RemoveAllListeners(); };
    d.attach = [w, name](const std::any& v) { w->onValueChanged.AddListener(ListenerOf<bool>(v, name)); };
  } else if (auto* dd = n->GetComponent<engine::Dropdown>()) {
    engine::Ref<engine::Dropdown> w(dd);
    d.getter = [w] { return std::any(w->value); };
    d.setter = [w, name](const std::any& v) { w->SetValue(ValueOf<int>(v, name)); };
    d.detach = [w] { w->onValueChanged.RemoveAllListeners(); };
    d.attach = [w, name](const std::any& v) { w->onValueChanged.AddListener(ListenerOf<int>(v, name)); };
    // Replaces the whole list of options; the dropdown is the one kind that fills in this closure.
    d.setter_extra = [w, name](const std::any& v) {
      const auto* list = std::any_cast<std::vector<std::string>>(&v);
      if (!list) throw DialogError(DialogError::Code::WrongValueType, name, "widget '" + name + "' takes a list of strings");
      w->ClearOptions();
      w->AddOptions(*list);
    };
  } else {
    throw DialogError(DialogError::Code::NotImplemented, name, "widget '" + name + "' is of no supported kind");
  }
  return d;
}

void Dialog::CheckListenable(const WidgetDescr& d, const std::string& name) {
  // Text widgets leave both closures empty and are turned away here, before an empty function
  // could be called.
  if (!d.detach || !d.attach)
    throw DialogError(DialogError::Code::NotSupported, name, "widget '" + name + "' takes no change handler");
}

void Dialog::ReplaceListener(WidgetDescr& d, const std::string& name, const std::any& listener) {
  CheckListenable(d, name);
  // Removes all listeners added to this event from code, including those that other callers added,
  // so the widget ends up with just the new one.
  d.detach();
  d.attach(listener);
}

void Dialog::SetClick(const std::string& name, std::function<void()> onClick) {
  WidgetDescr d = FindWidget(name);
  // Wrapped as std::function<void()>, which the button's attach accepts. Naming a slider or toggle
  // here throws WrongValueType.
  ReplaceListener(d, name, std::any(std::move(onClick)));
}

void Dialog::SetChoices(const std::string& name, const std::vector<std::string>& choices) {
  WidgetDescr d = FindWidget(name);
  if (!d.setter_extra)
    throw DialogError(DialogError::Code::NotSupported, name, "widget '" + name + "' takes no choices");
  d.setter_extra(std::any(choices));
}

}  // namespace VelourUI
