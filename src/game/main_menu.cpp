/*
 * Prepares the menu scene in a routine, then works in two loops: a listing routine that fills the
 * slot rows, and a controller callback that turns hand rays into beams, hovers and clicks.
 * StartMenu gathers the buttons before its wait and registers the callback after it, so no click
 * is taken while the canvas is still hidden. Hover state lives in `hovers`, and `ctrl_clicking`
 * decides whether a frame looks for a button or follows the one being pressed. A completed click
 * ends in SaveManager, and the rows are listed again unless the action was LoadGame.
 */
#include "game/main_menu.h"

#include <algorithm>
#include <cmath>

#include "engine/audio/audio.h"
#include "engine/log.h"
#include "engine/node.h"
#include "engine/render/camera.h"
#include "engine/render/mesh.h"
#include "engine/render/mesh_renderer.h"
#include "engine/time.h"
#include "engine/ui/canvas.h"
#include "engine/ui/image.h"
#include "engine/ui/rect_transform.h"
#include "engine/ui/text.h"
#include "game/controller_sound.h"
#include "game/fabrikon_controller.h"
#include "game/main_menu_button.h"
#include "save/save_manager.h"
#include "vrui/controller.h"
#include "vrui/velour.h"

namespace fab {

using engine::Color;
using engine::Vector3;
using VelourUI::Controller;

namespace {

void Play(const engine::Ref<engine::AudioSource>& source) {
  if (source) source->Play();
}

// Shows a row for one slot: its title, or the empty-slot text with the deleted-save marker, and only
// the buttons that apply to it.
void FillRow(engine::Node* row, int slot, const SaveManager::Slot& view, const Color& title_color) {
  // The order of the texts under the row counts: the first is the title, the second the empty-slot
  // text. FixedUpdate relies on the same order when it recolours the first text.
  const std::vector<engine::Text*> texts = row->GetComponentsInChildren<engine::Text>(true);
  engine::Text* title = !texts.empty() ? texts[0] : nullptr;
  engine::Text* empty = texts.size() > 1 ? texts[1] : nullptr;
  if (title) {
    title->node()->SetActive(view.has_save);
    if (view.has_save) {
      title->SetText(view.title);
      title->color = title_color;
    }
  }
  if (empty) {
    empty->node()->SetActive(!view.has_save);
    if (auto* marker = empty->node()->GetComponentInChildren<engine::Image>(true))
      marker->node()->SetActive(!view.has_save && view.has_deleted);
  }
  for (MainMenuButton* b : row->GetComponentsInChildren<MainMenuButton>(true)) {
    // PerformAction hands this index to the save manager, so it must be set before the row can be
    // clicked.
    b->extra_index = slot;
    // The node names double as the action names PerformAction sends, so renaming a button in the
    // scene changes both its visibility and its action.
    const std::string& name = b->node()->name;
    // Delete would overwrite an older deleted save with nothing; undelete over a save would lose it.
    if (name == "Delete") b->node()->SetActive(view.has_save);
    if (name == "Undelete") b->node()->SetActive(!view.has_save && view.has_deleted);
  }
  // Shown last, so that the row never appears with the contents of an earlier listing.
  row->SetActive(true);
}

}  // namespace

void MainMenu::Awake() { VelourUI::Velour::SetControllerClass<FabrikonController>(); }

void MainMenu::Start() { StartRoutine(StartMenu()); }

engine::Routine MainMenu::StartMenu() {
  if (engine::Node* rig = VelourUI::Velour::GetCameraRigTransform()) rig->SetPosition(Vector3(0, 0, 0));
  // The fade of zero length sets the black starting point for the one-second fade to transparent
  // that follows.
  VelourUI::Velour::FadeToColor(engine::COLOR_BLACK, 0.0f);
  VelourUI::Velour::FadeToColor(Color(0, 0, 0, 0), FADE_IN);
  canvas = node()->GetComponentInChildren<engine::Canvas>(true);
  all_buttons.clear();
  if (canvas) {
    for (MainMenuButton* b : canvas->node()->GetComponentsInChildren<MainMenuButton>(true))
      all_buttons.emplace_back(b);
    // Interaction stops at the first button containing the hit, so the reversed order lets the
    // button drawn on top win where two overlap.
    std::reverse(all_buttons.begin(), all_buttons.end());
    canvas->node()->SetActive(false);
  } else {
    engine::Log::Error("MainMenu {}: no canvas under the menu", node()->name);
  }
  engine::Node* head = VelourUI::Velour::GetHeadTransform();
  if (head) {
    head->SetLocalPositionAndRotation(Vector3(0, 0, 0), engine::QUATERNION_IDENTITY);
    head->SetLocalScale(Vector3(1, 1, 1));
    if (auto* camera = head->GetComponent<engine::Camera>()) camera->cullingMask = 0xFFFFFFFFu;
  }

  co_await engine::Seconds(START_WAIT);

  // Looked up again, since the node found before the wait need not be the current one.
  head = VelourUI::Velour::GetHeadTransform();
  // Taking just the yaw keeps the menu upright however the head is tilted. Without a head the menu
  // faces yaw 0.
  const float yaw = head ? head->eulerAngles().y : 0.0f;
  node()->SetRotation(engine::Euler(0, yaw, 0));
  Controller::GlobalTracker(this)->onControllersUpdate().Add(this, &MainMenu::ControllersUpdate);
  RelistSlots();
  if (canvas) canvas->node()->SetActive(true);
}

void MainMenu::RelistSlots() {
  // Two listings running at once would hide and fill the same rows in turn, so the earlier one is
  // stopped first.
  if (listing_) StopRoutine(listing_);
  listing_ = StartRoutine(ListSlots());
}

engine::Routine MainMenu::ListSlots() {
  engine::Node* panel = loadPanel.get();
  if (!panel) {
    engine::Log::Error("MainMenu {}: no loadPanel", node()->name);
    co_return;
  }
  const int rows = std::min(N_ROWS, panel->childCount());
  for (int i = 0; i < rows; ++i) panel->GetChild(i)->SetActive(false);
  co_await engine::NextFrame();
  blink_index = SaveManager::MarkedSlot();
  const std::vector<SaveManager::Slot> slots = SaveManager::ListSlots();
  for (int n = 0; n < rows; ++n) {
    co_await engine::Seconds(ROW_INTERVAL);
    // The scene may have changed during the wait, so the panel and its child count are checked
    // again for each row.
    if (!loadPanel || n >= loadPanel->childCount()) co_return;
    // The marked title starts at the current phase of the blink, so it does not flash in the plain
    // colour until the next FixedUpdate.
    const Color title = n == blink_index ? BlinkColor(engine::Time::time) : textColor;
    FillRow(loadPanel->GetChild(n), n, slots[static_cast<size_t>(n)], title);
  }
}

Color MainMenu::BlinkColor(double t) const {
  // The cosine is mapped from -1..1 to 0..1. At t = 0 the factor is 1, the marked colour; at t =
  // 0.52 s, where 6t is about pi, it is 0, the plain colour. A full blink takes about 1.05 s.
  const float f = static_cast<float>(std::cos(BLINK_SPEED * t) * 0.5 + 0.5);
  return engine::Lerp(textColor, textMostRecentColor, f);
}

void MainMenu::FixedUpdate() {
  // The marked slot may be negative or lie beyond the rows, in which case nothing blinks.
  if (!loadPanel || blink_index < 0 || blink_index >= loadPanel->childCount()) return;
  if (auto* title = loadPanel->GetChild(blink_index)->GetComponentInChildren<engine::Text>(true))
    title->color = BlinkColor(engine::Time::fixedTime);
}

bool MainMenu::TryIntersectRay(const Vector3& origin, const Vector3& direction, Vector3* hit) const {
  if (!canvas) return false;
  const engine::Node* plane = canvas->node();
  const Vector3 normal = plane->forward();
  const float denom = glm::dot(direction, normal);
  // A ray almost parallel to the canvas would divide by nearly zero below.
  if (std::abs(denom) < 1e-6f) return false;
  // With the canvas 2 m ahead and the ray along its normal, the numerator is 2 and denom 1, so t
  // is 2. The plane is unbounded: a hit may lie outside the canvas.
  const float t = glm::dot(plane->position() - origin, normal) / denom;
  // Written as a negation so that a NaN is refused along with hits behind the hand.
  if (!(t > 0)) return false;
  *hit = origin + direction * t;
  return true;
}

bool MainMenu::BtnContainsPoint(const MainMenuButton* btn, const Vector3& point) {
  const engine::RectTransform* rect = btn ? engine::RectOf(btn->node()) : nullptr;
  if (!rect) return false;
  const Vector3 local = btn->node()->InverseTransformPoint(point);
  return rect->ContainsLocalPoint(engine::Vector2(local.x, local.y));
}

MainMenu::Hover& MainMenu::HoverOf(const Controller* c) {
  const size_t i = static_cast<size_t>(std::max(0, c->index()));
  // Growing the vector moves its elements, so a Hover reference must not be kept across a call for
  // another controller.
  if (hovers.size() <= i) hovers.resize(i + 1);
  return hovers[i];
}

void MainMenu::ControllersUpdate(const std::vector<Controller*>& controllers) {
  if (!line_mesh) {
    line_mesh = std::make_unique<Conveyors::LineMesh>();
    if (mfConveyors) mfConveyors->mesh = line_mesh->mesh();
  }
  // Interaction returns early on several paths; updating the mesh here covers them all.
  Interaction(controllers);
  line_mesh->UpdateMesh();
}

void MainMenu::AddBeam(const Vector3& from, const Vector3& direction, float length, const Color& color) {
  const engine::Color32 c = engine::Color32::FromColor(color);
  line_mesh->AddLineSegment(from, from + direction * length, c, c);
}

void MainMenu::Interaction(const std::vector<Controller*>& controllers) {
  Controller* clicking = ctrl_clicking.get();
  // A controller that has dropped out of the list cannot finish its click, and the code falls
  // through to a fresh hover pass.
  if (clicking && std::find(controllers.begin(), controllers.end(), clicking) != controllers.end()) {
    Hover& h = HoverOf(clicking);
    if (MainMenuButton* btn = h.btn.get()) {
      const Vector3 origin = clicking->position();
      Vector3 hit;
      // The ray starts at the hand's present position but keeps the direction of the press, so the
      // twist of pulling the trigger does not shift the aim.
      const bool inside = TryIntersectRay(origin, h.trigger_down_forward, &hit) && BtnContainsPoint(btn, hit);
      if (clicking->triggerPressed()) {
        if (inside) btn->Enter(1);
        AddBeam(origin, h.trigger_down_forward, LINE_LENGTH, inside ? beamSelectColor : beamColor);
        return;
      }
      // Released: the press ends whether or not the ray is still inside, so sliding off the button
      // before letting go cancels the click.
      ctrl_clicking.reset();
      if (inside) {
        Play(ControllerSound::Get(*clicking)->uiSelectSound);
        PerformAction(btn);
      }
      return;
    }
    // Pressed on nothing: no beams until the trigger is let go.
    if (clicking->triggerPressed()) return;
  }

  ctrl_clicking.reset();
  // The last frame's hovers are kept aside so that the pulse and sound below come on entering a
  // button, not on each frame spent over it.
  std::vector<Hover> previous = std::move(hovers);
  hovers.clear();
  for (Controller* c : controllers) {
    Hover& h = HoverOf(c);
    const Vector3 origin = c->position();
    h.trigger_down_forward = c->forward();
    Color color = beamColor;
    float length = LINE_LENGTH;
    Vector3 hit;
    if (TryIntersectRay(origin, h.trigger_down_forward, &hit)) {
      // The beam stops at the canvas plane even when no button is hit there.
      length = glm::length(hit - origin);
      for (const engine::Ref<MainMenuButton>& ref : all_buttons) {
        MainMenuButton* b = ref.get();
        if (!b || !b->node()->activeInHierarchy() || !BtnContainsPoint(b, hit)) continue;
        b->Enter(0);
        const size_t i = static_cast<size_t>(std::max(0, c->index()));
        const MainMenuButton* before = i < previous.size() ? previous[i].btn.get() : nullptr;
        if (before != b) {
          c->HapticPulse(HAPTIC_HOVER);
          Play(ControllerSound::Get(*c)->uiHoverSound);
        }
        h.btn = b;
        color = beamSelectColor;
        break;
      }
    }
    AddBeam(origin, h.trigger_down_forward, length, color);
    if (c->triggerPressed()) {
      // From the next frame on, this controller alone is followed until release. If two triggers
      // are down in this frame, the later controller in the list wins.
      ctrl_clicking = c;
      Play(ControllerSound::Get(*c)->uiHover2Sound);
    }
  }
}

void MainMenu::PerformAction(MainMenuButton* btn) {
  // A copy, so the name stays usable after SlotAction whatever happens to the button.
  const std::string name = btn->node()->name;
  const int slot = btn->extra_index;
  if (!SaveManager::SlotAction(name, slot)) {
    engine::Log::Warning("MainMenu: button '{}' has no action", name);
    return;
  }
  if (name != "LoadGame") RelistSlots();
}

REGISTER_COMPONENT(MainMenu);

}  // namespace fab
