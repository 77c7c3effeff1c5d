/*
 * Connects the engine's VR runtime to the toolkit through a camera rig, which the constructor
 * requires and later methods test again because it can be destroyed while the manager lives.
 * Before a render, the registered handler refreshes the rig's anchors and only then starts
 * Velour's frame update, so controllers see current poses. Fades run as a routine on the rig and
 * recolour one material copy, while component colours collect in a table per controller until
 * Apply uploads them.
 */
#include "vrui/oculus_vr_manager.h"

#include <new>

#include "engine/content.h"
#include "engine/engine.h"
#include "engine/log.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/render/mesh_renderer.h"
#include "engine/render/procedural_mesh.h"
#include "engine/render/texture.h"
#include "engine/time.h"
#include "engine/xr/camera_rig.h"
#include "vrui/velour.h"

namespace VelourUI {

using engine::Color;
using engine::Vector2;
using engine::Vector3;

namespace {

engine::Mesh* MakeQuadMesh() {
  auto* mesh = engine::NewAsset<engine::Mesh>("screen fade quad");
  engine::ProceduralMesh::Quad(*mesh, Vector2(1, 1));
  return mesh;
}

}  // namespace

engine::Texture2D* ComponentColors::Apply() {
  if (modified && tex) {
    std::vector<engine::Color32> pixels(cols.begin(), cols.end());
    tex->SetPixels32(pixels);
    tex->Apply();
  }
  modified = false;
  return tex.get();
}

// A rig without its component is fatal here: Velour::_TryLoadVelourVRManager catches the exception
// and falls back to Velour_MissingManager. A missing fade material is only logged, and FadeToColor
// then does nothing.
Velour_OculusVRManager::Velour_OculusVRManager(const std::string& rig_template) {
  engine::Node* rig_node = LoadCameraRig(rig_template);
  camera_rig = rig_node->GetComponent<engine::XrCameraRig>();
  if (!camera_rig)
    throw engine::ContentError("CameraRigs/" + rig_template + ": the rig has no XrCameraRig component");
  avatar = rig_node->GetComponentInChildren<engine::XrAvatar>(true);
  camera_rig->CreateMissingAnchors();
  head_transform = camera_rig->centerEyeAnchor.get();
  camerarig_transform = rig_node;
  try {
    auto* source = engine::Content::Load<engine::Material>(FADE_MATERIAL);
    // A private copy keeps fade colours out of the loaded asset.
    screen_fade_material = engine::Material::Copy(source);
  } catch (const std::exception& e) {
    // The rest of VR works without fades; say why they are missing.
    engine::Log::Error("screen fades are off: {}", e.what());
  }
}

Velour_OculusVRManager::~Velour_OculusVRManager() {
  if (before_render_id_) engine::Engine::onBeforeRender().Remove(before_render_id_);
}

engine::XrCameraRig* Velour_OculusVRManager::cameraRig() const { return camera_rig.get(); }
engine::Material* Velour_OculusVRManager::screenFadeMaterial() const { return screen_fade_material.get(); }

// Must run after a shared_ptr owns the manager, because weak_from_this is empty until then and the
// handler would never lock. The weak pointer keeps the handler from extending the manager's life,
// and the id check prevents a second registration.
void Velour_OculusVRManager::InitializeControllers() {
  if (before_render_id_) return;
  std::weak_ptr<Velour_OculusVRManager> self = weak_from_this();
  before_render_id_ = engine::Engine::onBeforeRender().Add([self] {
    if (auto m = self.lock()) m->OnBeforeRender();
  });
}

void Velour_OculusVRManager::OnBeforeRender() {
  engine::XrCameraRig* rig = camera_rig.get();
  if (!rig || rig->IsDestroyPending()) return;
  rig->UpdateAnchors();
  Velour::_OnNewPosesApplied();
}

// Returns true even when the rig is gone and both nodes are null, so the caller has to test the
// pointers, as Velour::InitControllers does.
bool Velour_OculusVRManager::GetControllerTransforms(engine::Node** left_tr, engine::Node** right_tr) {
  engine::XrCameraRig* rig = camera_rig.get();
  *left_tr = rig ? rig->leftHandAnchor.get() : nullptr;
  *right_tr = rig ? rig->rightHandAnchor.get() : nullptr;
  return true;
}

// Every false return comes before the first write, so the caller's state stays as it was.
bool Velour_OculusVRManager::UpdateControllerState(Controller* ctrl, ControllerState* state) {
  const int index = ctrl->index();
  if (index != 0 && index != 1) return false;
  engine::XrCameraRig* rig = camera_rig.get();
  if (!rig) return false;
  rig->UpdateAnchors();
  // A hand the runtime lost cannot be read; the controller then keeps its last pose.
  if (!rig->handTracked(index)) return false;
  engine::XrAvatar::HandPose hand;
  if (avatar) {
    const engine::XrAvatar::Pose pose = avatar->GetCurrentPose();
    hand = index == 0 ? pose.left : pose.right;
  } else {
    // A rig made without the avatar component still has the runtime's snapshot.
    const engine::XrHandInput& in = rig->handInput(index);
    hand = {in.buttons, in.thumbstick, in.indexTrigger, in.handTrigger};
  }
  state->touchpad_touched = false;
  state->trigger_variable_pressure = hand.indexTrigger;
  state->touchpad_or_joystick_position = hand.thumbstickPosition;
  state->touchpad_pressed = (hand.buttonMask & engine::XrButton::FIRST) != 0;
  state->menu_pressed = (hand.buttonMask & engine::XrButton::SECOND) != 0;
  state->grip_pressed = hand.handTrigger > GRIP_THRESHOLD;
  state->trigger_pressed = hand.indexTrigger > TRIGGER_THRESHOLD;
  return true;
}

// Integer division plus one: 0 gives 1 sample, 800 gives 11 and 1199 gives 15, which meets the cap
// used from 1200 up. A duration of -80 or less gives 0, and HapticPulse then sends nothing.
int Velour_OculusVRManager::HapticSampleCount(int durationMicroSec) {
  if (durationMicroSec >= HAPTICS_LONG_PULSE_US) return HAPTICS_MAX_SAMPLES;
  return std::max(0, durationMicroSec / HAPTICS_US_PER_SAMPLE + 1);
}

void Velour_OculusVRManager::HapticPulse(Controller* ctrl, int durationMicroSec) {
  engine::XrRuntime* rt = engine::Xr::Runtime();
  // The config is reloaded on each pulse until the sample size is 1, so haptics can start working
  // later. A size below 1 drops the pulse without a log line.
  if (rt->HapticsSampleSize() != 1) {
    rt->ReloadHapticsConfig();
    const int size = rt->HapticsSampleSize();
    if (size != 1) {
      if (size >= 2)
        engine::Log::Error("haptics sample size is {} bytes; only 1-byte samples are supported", size);
      return;
    }
  }
  if (!m_nativeBuffer) {
    m_nativeBuffer.reset(new (std::nothrow) uint8_t[HAPTICS_BUFFER_SIZE]);
    if (!m_nativeBuffer) {
      engine::Log::Error("haptics sample buffer allocation failed");
      return;
    }
    // Filled once and reused: the samples alternate 127, 128, 127, and a pulse sends at most the
    // first 15 of the 64.
    for (int k = 0; k < HAPTICS_BUFFER_SIZE; ++k) m_nativeBuffer[k] = static_cast<uint8_t>(127 + (k % 2));
  }
  const int count = HapticSampleCount(durationMicroSec);
  if (count <= 0) return;
  rt->SubmitHaptics(ctrl->index() == 0 ? engine::XrHand::LEFT : engine::XrHand::RIGHT,
                    std::span<const uint8_t>(m_nativeBuffer.get(), static_cast<size_t>(count)));
}

void Velour_OculusVRManager::FadeToColor(const Color& screen_color, float time) {
  engine::XrCameraRig* rig = camera_rig.get();
  if (!rig || !screen_fade_material) return;
  // A new quad starts fully transparent, while an existing one keeps the material's current
  // colour, so a fade that interrupts another continues from what is on screen.
  if (!screen_fade || screen_fade->IsDestroyPending()) {
    engine::Node* quad = engine::Node::Create("screen fade quad", rig->centerEyeAnchor.get());
    quad->SetLocalPositionAndRotation(Vector3(0, 0, 1), engine::Quaternion(1, 0, 0, 0));
    quad->SetLocalScale(Vector3(10, 10, 10));
    quad->AddComponent<engine::MeshFilter>()->mesh = MakeQuadMesh();
    screen_fade_material->SetMainColor(Color(0, 0, 0, 0));
    quad->AddComponent<engine::MeshRenderer>()->SetSharedMaterial(screen_fade_material.get());
    screen_fade = quad;
  }
  // Two running routines would write different colours to the same material in turn.
  if (screen_fade_coro) rig->StopRoutine(screen_fade_coro);
  screen_fade_coro = rig->StartRoutine(
      FadeRoutine(screen_fade, screen_fade_material, screen_color, engine::Time::time, time));
}

// The arguments are taken by value because the coroutine outlives the call, and both refs are
// tested at each use since their targets may be gone after a wait. A duration of 0 or less skips
// the loop and sets the target at once.
engine::Routine Velour_OculusVRManager::FadeRoutine(engine::Ref<engine::Node> quad,
                                                    engine::Ref<engine::Material> material, Color target,
                                                    double start, float duration) {
  if (quad) quad->SetActive(true);
  Color current = material ? material->color() : Color(0, 0, 0, 0);
  double remaining = duration;
  double reference = start;
  while (remaining > 0) {
    const double now = engine::Time::time;
    const double elapsed = now - reference;
    // Dividing by the time left, not the whole duration, makes the steps add up to a straight
    // line. For alpha 0 to 1 over 1 second in steps of 0.25, the factors are 1/4 and then 1/3,
    // giving 0.25 and then 0.5.
    current = engine::Lerp(current, target, static_cast<float>(elapsed / remaining));
    if (material) material->SetMainColor(current);
    remaining -= elapsed;
    reference = now;
    co_await engine::EndOfFrame();
  }
  if (material) material->SetMainColor(target);
  if (target.w == 0 && quad) quad->SetActive(false);
}

Vector2 Velour_OculusVRManager::GetPlayAreaSize() {
  Vector2 size(0, 0);
  if (!engine::Xr::Runtime()->PlayAreaSize(size)) return Vector2(0, 0);
  return size;
}

bool Velour_OculusVRManager::NeedsReloading() { return !camera_rig || camera_rig->IsDestroyPending(); }

ComponentColors& Velour_OculusVRManager::GetComponentColors(Controller* ctrl) {
  ComponentColors& rec = ctrl->GetAdditionalData(component_colors);
  if (!rec.tex) {
    // The 4 by 4 texels match the 16 table entries, and point filtering keeps neighbouring entries
    // from blending.
    auto* tex = engine::NewAsset<engine::Texture2D>(4, 4, false, false);
    tex->wrapMode = engine::WrapMode::Clamp;
    tex->filterMode = engine::FilterMode::Point;
    rec.tex = tex;
    rec.cols.fill(engine::Color32(0, 0, 0, 0));
    rec.modified = true;
  }
  return rec;
}

void Velour_OculusVRManager::SetComponentColor(Controller* ctrl, Controller::EColorizableComponent component,
                                               const Color& color) {
  const int i = static_cast<int>(component);
  if (i < 0 || i >= ComponentColors::COUNT) return;
  ComponentColors& rec = GetComponentColors(ctrl);
  // Comparing in 8-bit form means that a change too small to alter a byte causes no upload.
  const engine::Color32 c = engine::Color32::FromColor(color);
  engine::Color32& slot = rec.cols[i];
  // Alpha alone never changes the model's look.
  if (c.r != slot.r || c.g != slot.g || c.b != slot.b) {
    slot = c;
    rec.modified = true;
    // The Touch model's stick is a part of its own that shows its table entry.
    if (component == Controller::EColorizableComponent::Joystick)
      if (engine::Node* stick = ctrl->node()->Find("ControllerModel/Joystick"))
        if (auto* r = stick->GetComponent<engine::MeshRenderer>()) {
          // The block overrides the colour on this renderer alone and leaves its shared material
          // as it is.
          engine::MaterialPropertyBlock block;
          block.SetColor("_Color", Color(color.x, color.y, color.z, 1));
          r->SetPropertyBlock(&block);
        }
  }
}

}  // namespace VelourUI
