/*
 * Demonstrates toolkit features with small components that mostly subscribe to trackers in Start:
 * hover trackers for events on their own object, global trackers for controller updates and the
 * menu button. DemoGrabbable instead extends its base class's handlers. DemoPreviewPanel and
 * DemoMenu also keep state between events: the first a camera, texture and render entry, the
 * second the starting poses and the dialog wiring.
 */
#include "game/interaction_extras.h"

#include "engine/log.h"
#include "engine/scene.h"
#include "engine/node.h"
#include "engine/render/camera.h"
#include "engine/render/texture.h"
#include "engine/ui/raw_image.h"
#include "vrui/background_renderer.h"
#include "vrui/controller.h"
#include "vrui/dialog.h"
#include "vrui/keyboard_vr_input.h"
#include "vrui/menu.h"
#include "vrui/velour.h"

namespace fab {

using VelourUI::Controller;

REGISTER_COMPONENT(DemoGrabbable);
REGISTER_COMPONENT(DemoDial);
REGISTER_COMPONENT(DemoScreenshotBlock);
REGISTER_COMPONENT(DemoMenu);
REGISTER_COMPONENT(DemoHoverLines);
REGISTER_COMPONENT(DemoPreviewPanel);

// The overrides call the base handler first, since that does the grabbing, and then replace all
// five hint texts. In these demos the first text describes the trigger and the third scrolling.
void DemoGrabbable::OnEnter(Controller* c) {
  GrabbableObject::OnEnter(c);
  c->SetControllerHints("Grab", "", "", "", "");
  c->SetPointer("Red Ball");
}

void DemoGrabbable::OnLeave(Controller* c) {
  GrabbableObject::OnLeave(c);
  c->SetControllerHints("", "", "", "", "");
}

void DemoGrabbable::OnTriggerDown(Controller* c) {
  GrabbableObject::OnTriggerDown(c);
  c->SetControllerHints("Throw", "", "", "", "");
}

void DemoGrabbable::OnTriggerUp(Controller* c) {
  GrabbableObject::OnTriggerUp(c);
  // Returns to the hover text; clearing it is left to OnLeave.
  c->SetControllerHints("Grab", "", "", "", "");
  engine::Log::Info("{} released by controller {}", node()->name, c->index());
}

void DemoDial::Start() {
  auto t = Controller::HoverTracker(this);
  if (!t) return;
  t->onEnter().Add([](Controller* c) { c->SetControllerHints("", "", "Turn", "", ""); });
  t->onLeave().Add([](Controller* c) { c->SetControllerHints("", "", "", "", ""); });
  t->onTouchScroll().Add([this](Controller*, engine::Vector2 delta) {
    // A scroll of 0.25 turns the dial 45 degrees at the default setting. turned sums the signed
    // angles without wrapping, so it can pass 360.
    const float deg = delta.y * degreesPerUnit;
    turned += deg;
    // Multiplying on the right turns the dial about its own z axis, however it is tilted.
    node()->SetLocalRotation(node()->localRotation() * engine::AngleAxis(deg, engine::Vector3(0, 0, 1)));
  });
}

void DemoScreenshotBlock::Start() {
  auto t = Controller::HoverTracker(this);
  if (!t) return;
  t->onEnter().Add([](Controller* c) { c->SetControllerHints("Screenshot", "", "", "", ""); });
  t->onLeave().Add([](Controller* c) { c->SetControllerHints("", "", "", "", ""); });
  t->onTriggerDown().Add([](Controller*) { VelourUI::Velour::_TakeScreenshot(); });
}

void DemoHoverLines::Start() {
  auto g = Controller::GlobalTracker(this);
  if (!g) return;
  g->onControllersUpdate().Add([](const std::vector<Controller*>& controllers) {
    for (Controller* c : controllers)
      if (engine::Component* hovered = c->CurrentHoverTracker())
        VelourUI::Velour::DrawLine(c->position(), hovered->node()->position(),
                                   c->index() == 0 ? engine::Color(0.3f, 0.7f, 1, 1) : engine::Color(1, 0.6f, 0.2f, 1));
  });
}

void DemoPreviewPanel::Start() {
  texture_ = engine::NewAsset<engine::RenderTexture>(256, 256, 24, false);
  engine::Node* cam_node = engine::Node::Create("Preview Camera", node());
  // The pose is copied once, so later movement of viewFrom is not followed; as a child of the
  // panel, the camera moves with the panel instead.
  if (viewFrom) cam_node->SetPositionAndRotation(viewFrom->position(), viewFrom->rotation());
  auto* cam = cam_node->AddComponent<engine::Camera>();
  // Rendered only when its entry is served.
  cam->SetEnabled(false);
  // Camera and RawImage share this texture, so each render appears on the panel without a copy.
  cam->targetTexture = texture_.get();
  cam->backgroundColor = engine::Color(0.1f, 0.12f, 0.16f, 1);
  camera_ = cam;
  if (auto* img = GetComponent<engine::RawImage>()) img->texture = texture_.get();
  // The callback uses this component, so the entry must be stopped before the component goes;
  // OnDestroy does that.
  entry_ = VelourUI::BackgroundRenderer::Create(
      [this] {
        if (engine::Camera* c = camera_.get()) c->Render();
        ++renders;
      },
      false);
  auto g = Controller::GlobalTracker(this);
  // LateUpdate is static and not tied to this panel's entry, so with two panels in a scene each of
  // them calls it.
  if (g) g->onControllersUpdate().Add([](const std::vector<Controller*>&) { VelourUI::BackgroundRenderer::LateUpdate(); });
}

void DemoPreviewPanel::OnDestroy() {
  // Stopping comes first, so that the entry does not render into a destroyed texture. The check
  // covers a panel destroyed before Start made an entry.
  if (entry_) entry_->Stop();
  entry_.reset();
  engine::Destroy(texture_.get());
}

}  // namespace fab

namespace fab {

void DemoMenu::Start() {
  // Poses are recorded once, here; a grabbable created later is not part of "Reset blocks".
  for (auto* g : engine::FindObjectsOfType<DemoGrabbable>())
    blocks_.push_back({g->node(), g->node()->position(), g->node()->rotation()});
  menu = std::make_unique<VelourUI::Menu>();
  menu->Add("Save as…", [this] { ShowSaveDialog(); });
  // A block whose node no longer exists is skipped. Position and rotation are restored, nothing
  // else.
  menu->Add("Reset blocks", [this] {
    for (Pose& p : blocks_)
      if (engine::Node* n = p.node.get()) n->SetPositionAndRotation(p.position, p.rotation);
  });
  menu->Add("Screenshot", [] { VelourUI::Velour::_TakeScreenshot(); });
  auto t = VelourUI::Controller::GlobalTracker(this);
  t->onMenuClick().Add([this](VelourUI::Controller* c) { menu->MakePopup(c); });
}

void DemoMenu::ShowSaveDialog() {
  // The dialog may be hidden, so the lookup has to include inactive nodes.
  engine::Node* n = VelourUI::Velour::FindPossiblyInactive(saveDialog);
  auto* d = n ? n->GetComponent<VelourUI::Dialog>() : nullptr;
  if (!d) {
    engine::Log::Warning("no dialog '{}'", saveDialog);
    return;
  }
  d->DisplayDialog();
  // The handlers are attached on the first showing only. Otherwise every showing would add another
  // onEnter listener, and one Enter would call SaveName several times.
  if (wired_) return;
  wired_ = true;
  // The click handlers keep this reference and test it when they run, so they do nothing once the
  // dialog is gone.
  engine::Ref<VelourUI::Dialog> ref(d);
  d->SetClick("OK", [this, ref] {
    if (auto* dd = ref.get()) SaveName(dd->Get<std::string>("Name"));
  });
  d->SetClick("Cancel", [ref] {
    if (auto* dd = ref.get()) dd->node()->SetActive(false);
  });
  // Enter on the keyboard is a second way into SaveName beside OK; a dialog without such a field
  // still works through OK.
  if (engine::Node* field = n->Find("Name"))
    if (auto* input = field->GetComponent<VelourUI::KeyboardVRInput>())
      input->onEnter.AddListener([this](const std::string& name) { SaveName(name); });
}

void DemoMenu::SaveName(const std::string& name) {
  engine::Log::Info("save name: \"{}\"", name);
  // Looked up afresh rather than kept from ShowSaveDialog, so the name is logged even when no
  // dialog is found.
  engine::Node* n = VelourUI::Velour::FindPossiblyInactive(saveDialog);
  if (auto* d = n ? n->GetComponent<VelourUI::Dialog>() : nullptr)
    d->Set<std::string>("Shown", "save name: \"" + name + "\"");
}

}  // namespace fab
