// The controller's visual aids: the pointer under the hotspot, the button hints and the scroll-wheel cue,
// plus forwarding part colours to the Touch-style manager.
#include <set>
#include <string>

#include "engine/content.h"
#include "engine/engine.h"
#include "engine/log.h"
#include "engine/node.h"
#include "engine/time.h"
#include "engine/ui/text.h"
#include "vrui/controller.h"
#include "vrui/oculus_vr_manager.h"

namespace VelourUI {

namespace {

// Template paths already reported missing: a hint that is due every frame would otherwise flood the log.
std::set<std::string>& ReportedMissing() {
  static std::set<std::string> paths;
  return paths;
}

const bool RESET_HOOKED = [] {
  engine::Engine::hooks().reset.Add([] { ReportedMissing().clear(); });
  return true;
}();

void SetActiveIfPresent(engine::Node* root, const char* path, bool active) {
  if (engine::Node* n = root->Find(path)) n->SetActive(active);
}

}  // namespace

// --- pointers ---

engine::Node* Controller::SetPointer(std::string_view pointer_name) {
  if (pointer_name.empty()) {
    if (pointer_object_prefab || pointer_transform) UpdateCurrentPointer(nullptr, {});
    // A missing pointer leaves just its name behind, with no template or node, so the line above
    // may have skipped the update. The name has to go all the same, or asking for that pointer
    // again after a removal would count as no change.
    pointer_object_name.clear();
  } else if (pointer_name != pointer_object_name) {
    const std::string path = "Pointers/" + std::string(pointer_name);
    engine::Template* tpl = nullptr;
    try {
      if (engine::Content::Exists(path)) tpl = engine::Content::Load<engine::Template>(path);
    } catch (const std::exception& e) {
      engine::Log::Exception(e, "pointer " + path);
    }
    // A missing pointer is remembered by name, so asking again does nothing.
    UpdateCurrentPointer(tpl, std::string(pointer_name));
  }
  return pointer_transform.get();
}

engine::Node* Controller::SetPointer(engine::Template* pointer_template) {
  // Compared by template alone, so a template already loaded by name is left as it is.
  if (pointer_template != pointer_object_prefab) UpdateCurrentPointer(pointer_template, {});
  return pointer_transform.get();
}

void Controller::UpdateCurrentPointer(engine::Template* tpl, std::string name) {
  if (engine::Node* old = pointer_transform.get()) engine::Destroy(old);
  pointer_transform.reset();
  pointer_object_prefab = tpl;
  pointer_object_name = std::move(name);
  engine::Node* hs = hotspot();
  // Without a hotspot the choice is remembered but no node is made, and the caller gets null.
  if (tpl && hs) {
    engine::Node* n = engine::Instantiate(tpl, hs);
    n->SetLocalPositionAndRotation(engine::ZERO3, engine::QUATERNION_IDENTITY);
    pointer_transform = n;
  }
}

// --- scroll wheel and part colours ---

void Controller::SetScrollWheel(bool visible) {
  // The script's wish and a running scroll have a bit each, so ending one does not hide a wheel
  // the other still wants.
  if (visible)
    scrollWheelVisible |= SWV_FROMSCRIPT;
  else
    scrollWheelVisible &= ~SWV_FROMSCRIPT;
  UpdateScrollWheel();
}

void Controller::UpdateScrollWheel() {
  const bool visible = scrollWheelVisible != 0;
  switch (controller_model) {
    case Model::Knuckles:
      SetActiveIfPresent(node(), "Model/trackpad_scroll_wheel", visible);
      break;
    case Model::OculusTouch:
      // Sends black again: SetComponentColor replaces it with the scroll colour while the wheel is
      // visible and passes it on once the wheel is hidden. A stick coloured otherwise is left
      // alone.
      if (joystick_color_is_black)
        SetComponentColor(EColorizableComponent::Joystick, engine::Color(0, 0, 0, 1));
      break;
    case Model::HTCVive:
      SetActiveIfPresent(node(), "Model/scroll_wheel", visible);
      // The cut trackpad takes the place of the whole one while the wheel shows, so the two are
      // switched oppositely.
      SetActiveIfPresent(node(), "Model/trackpad_scroll_cut", visible);
      SetActiveIfPresent(node(), "Model/trackpad", !visible);
      break;
    default:
      break;
  }
}

void Controller::SetComponentColor(EColorizableComponent component, const engine::Color& color) {
  auto* oculus = dynamic_cast<Velour_OculusVRManager*>(manager());
  if (!oculus) return;
  engine::Color c = color;
  if (component == EColorizableComponent::Joystick) {
    // Judged by the colour asked for, not by the one sent, so the flag survives the swap below and
    // black can come back later.
    joystick_color_is_black = color == engine::Color(0, 0, 0, 1);
    // Black is the stick's resting colour; while scrolling it lights instead.
    if (joystick_color_is_black && scrollWheelVisible != 0) c = joystick_scrollwheel_color;
  }
  oculus->SetComponentColor(this, component, c);
}

// --- hints ---

void Controller::SetControllerHints(std::string_view trigger, std::string_view grip,
                                    std::string_view touchpadTouched, std::string_view touchpadPressed,
                                    std::string_view menu, CreateCustomHint factory) {
  SetControllerHint(triggerHint, trigger);
  SetControllerHint(gripHint, grip);
  SetControllerHint(touchpadTouchedHint, touchpadTouched);
  SetControllerHint(touchpadPressedHint, touchpadPressed);
  SetControllerHint(menuHint, menu);
  // Read before the move, after which `factory` can no longer be tested reliably.
  const bool has_factory = static_cast<bool>(factory);
  create_custom_hint = std::move(factory);
  // A custom hint has no text of its own; the marker just makes it non-empty, so that
  // UpdateControllerHint does not skip it.
  SetControllerHint(customHint, has_factory ? "!" : "");
}

void Controller::SetControllerHint(Hint& hint, std::string_view text) {
  // Repeating the same text each frame must not push hintsShowAt forward, or the hint would never
  // appear.
  if (text == hint.text) return;
  hint.text = std::string(text);
  if (!hint.text.empty())
    hintsShowAt = engine::Time::unscaledTime + HINT_DELAY;
  else
    DropHintObject(hint);
}

void Controller::DropHintObject(Hint& hint) {
  if (engine::Node* g = hint.gobj.get()) engine::Destroy(g);
  hint.gobj.reset();
  hint.tobj.reset();
}

void Controller::ChangeCustomHint() {
  if (!create_custom_hint) return;
  create_custom_hint = nullptr;
  if (customHint.gobj) {
    DropHintObject(customHint);
    customHint.text = "!";
    hintsShowAt = engine::Time::unscaledTime + 0.075;
  }
}

std::string Controller::GetHintResourceBase() const {
  const char* side = controller_index == 0 ? "Left" : "Right";
  switch (controller_model) {
    case Model::Knuckles:
      // Joined with the resource name later: index 0 and "Trigger" give
      // VelourUI/ControllerKnuckles/HintLeftTrigger.
      return std::string("VelourUI/ControllerKnuckles/Hint") + side;
    case Model::HTCVive:
      return "VelourUI/ControllerHTCVive/Hint";
    case Model::OculusTouch:
      return std::string("VelourUI/ControllerOculusTouch/Hint") + side;
    default:
      return {};
  }
}

void Controller::LateUpdate() {
  if (scrollWheelVisible != 0) UpdateScrollWheel();
  const bool too_fast = engine::SqrMagnitude(velocity()) > HINT_MAX_VELOCITY * HINT_MAX_VELOCITY;
  UpdateControllerHint(triggerHint, "Trigger", too_fast);
  UpdateControllerHint(gripHint, "Grip", too_fast);
  UpdateControllerHint(touchpadTouchedHint, "TouchpadTouched", too_fast);
  UpdateControllerHint(touchpadPressedHint, "TouchpadPressed", too_fast);
  UpdateControllerHint(menuHint, "Menu", too_fast);
  UpdateControllerHint(customHint, "CUSTOM", too_fast);
}

void Controller::UpdateControllerHint(Hint& hint, const char* resource_name, bool too_fast) {
  if (hint.text.empty()) return;
  const double now = engine::Time::unscaledTime;
  if (too_fast || !isActiveAndEnabled() || !is_tracking_active) {
    // Fast motion, a disabled controller or lost tracking takes the hint away and restarts the
    // delay, so it returns after HINT_DELAY without any of these.
    DropHintObject(hint);
    hintsShowAt = now + HINT_DELAY;
    return;
  }
  if (!hint.gobj || hint.gobj->IsDestroyPending()) {
    hint.gobj.reset();
    hint.tobj.reset();
    if (now < hintsShowAt) return;
    if (std::string_view(resource_name) != "CUSTOM") {
      const std::string base = GetHintResourceBase();
      if (base.empty()) {
        // A model without hint resources is looked at again after the delay, not each frame.
        hintsShowAt = now + HINT_DELAY;
        return;
      }
      const std::string path = base + resource_name;
      engine::Template* tpl = nullptr;
      try {
        if (engine::Content::Exists(path)) tpl = engine::Content::Load<engine::Template>(path);
      } catch (const std::exception& e) {
        // A failed load is tried again next frame; the set keeps the same path from being logged
        // twice.
        if (ReportedMissing().insert(path).second) engine::Log::Exception(e, "hint " + path);
        return;
      }
      if (!tpl) {
        // Retried silently each frame, so content that appears later still shows.
        if (ReportedMissing().insert(path).second) engine::Log::Error("missing resource: {}", path);
        return;
      }
      engine::Node* n = engine::Instantiate(tpl, node());
      hint.gobj = n;
      hint.tobj = n->GetComponentInChildren<engine::Text>(true);
    } else {
      if (!create_custom_hint) return;
      // Left empty for a custom hint, so the last line never writes the marker "!" into the
      // factory's object.
      hint.tobj.reset();
      engine::Node* n = create_custom_hint(this);
      if (!n) return;
      hint.gobj = n;
    }
  }
  // Changed text is written into the existing object, so it shows at once without waiting for
  // hintsShowAt.
  if (engine::Text* t = hint.tobj.get(); t && t->text != hint.text) t->SetText(hint.text);
}

}  // namespace VelourUI
