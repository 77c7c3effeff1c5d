/*
 * Lets the hands drag and scale the world node and leave for the menu scene by holding the menu
 * button. Start hooks up the controller events; the press and release handlers just set a drag
 * flag per hand and swap its claw. The motion itself happens in Ht_onControllersUpdate, which
 * moves and scales the world first and then handles each hand's claw and exit bar. Claw state sits
 * in one static list shared by all instances, while drag flags and the leftover velocity belong to
 * the component.
 */
#include "game/scaler_rotater.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <vector>

#include "core/world.h"
#include "engine/content.h"
#include "engine/log.h"
#include "engine/scene.h"
#include "engine/time.h"
#include "engine/ui/scrollbar.h"
#include "game/controller_sound.h"
#include "save/save_manager.h"
#include "vrui/controller.h"
#include "vrui/velour.h"

namespace fab {

REGISTER_COMPONENT(ScalerRotater);

using engine::Quaternion;
using engine::Vector3;
using engine::Vector4;
using VelourUI::Controller;

namespace {
std::vector<std::shared_ptr<ScalerRotater::ClawOnController>>& Claws() {
  static std::vector<std::shared_ptr<ScalerRotater::ClawOnController>> claws;
  return claws;
}

// Set when the exit faded the view out; the next world fades it back in (the rig outlives scenes).
bool g_left_faded_out = false;

engine::Node* PointerOf(const Controller& ctrl) { return ctrl.hotspot() ? ctrl.hotspot() : ctrl.node(); }

// A world about to be destroyed counts as none, so callers take no prefabs from it.
World* LiveWorld() {
  World* w = World::instance;
  return w && !w->IsDestroyPending() ? w : nullptr;
}

void PlayGripSound(const Controller& ctrl) {
  if (ControllerSound* snd = ControllerSound::Get(ctrl); snd && snd->gripSound) snd->gripSound->Play();
}
}  // namespace

// --- static helpers ---

ScalerRotater::ClawOnController& ScalerRotater::GetClaw(const Controller& ctrl) {
  return ctrl.GetAdditionalData(Claws());
}

void ScalerRotater::SetTargetPoint(const Controller& ctrl, const Vector4& global_target_point) {
  GetClaw(ctrl).target_point = global_target_point;
}

// The old claw goes even when no new one can be made, so a null prefab simply removes it. The new
// claw hangs on the pointer with the local pose its prefab root has.
void ScalerRotater::SetClaw(const Controller& ctrl, const engine::Template* claw_prefab) {
  ClawOnController& claw = GetClaw(ctrl);
  if (engine::Node* old = claw.clawtr.get()) engine::Destroy(old);
  claw.clawtr.reset();
  if (!claw_prefab || !claw_prefab->root()) return;
  const engine::Node* root = claw_prefab->root();
  claw.clawtr =
      engine::Instantiate(root, PointerOf(ctrl), root->localPosition(), root->localRotation(), false);
}

void ScalerRotater::SetBackgroundSoundEffect(const Controller& ctrl, engine::AudioSource* asrc) {
  ClawOnController& claw = GetClaw(ctrl);
  engine::AudioSource* current = claw.background_sound.get();
  // Asking again for the source that is already playing changes nothing, so it is not restarted;
  // the same source, once stopped, is played again.
  if (current == asrc && (!asrc || asrc->isPlaying())) return;
  if (current) current->Pause();
  claw.background_sound = asrc;
  if (asrc) asrc->Play();
}

Quaternion ScalerRotater::ClawAim(const Vector4& target, const Vector3& pointer_pos,
                                  const Quaternion& pointer_rot) {
  const Vector3 forward = pointer_rot * Vector3(0, 0, 1);
  // The w component chooses the kind of target. With w = 1 it is a point: target (0, 5, 0) and
  // pointer (0, 2, 0) give d = (0, 3, 0). With w = 0 it is a direction, and the pointer's position
  // drops out.
  const Vector3 d = Vector3(target.x, target.y, target.z) - target.w * pointer_pos;
  const Vector3 p = engine::ProjectOnPlane(d, forward);
  // Forward stays the pointer's own, so the target only rolls the claw around it. A target
  // straight along forward, or a zero one, leaves under 0.0001 of length after projection and no
  // usable roll, so the pointer's rotation is returned.
  if (engine::Dot(p, p) > 1e-8f) return engine::LookRotation(forward, p);
  return pointer_rot;
}

// --- the component ---

bool ScalerRotater::IsDragging(const Controller& ctrl) const {
  const int i = ctrl.index();
  // A hand without an entry in draggings is simply not dragging; this check reads the list without
  // growing it.
  return i >= 0 && i < static_cast<int>(draggings.size()) && draggings[i].dragging;
}

void ScalerRotater::Start() {
  edit_mode_ = false;
  // The mode is chosen once, by the type name of a sibling component. It decides the input: grip
  // through the global tracker in edit mode, otherwise trigger through the hover tracker.
  for (const auto& c : node()->components())
    if (c && c.get() != this && c->type().name == EDIT_COMPONENT) edit_mode_ = true;

  VelourUI::IGlobalControllerTrackerPtr tracker;
  if (edit_mode_) {
    tracker = Controller::GlobalTracker(this);
    tracker->onGripDown().Add(this, &ScalerRotater::Ht_onStartDragging);
    tracker->onGripUp().Add(this, &ScalerRotater::Ht_onStopDragging);
  } else {
    VelourUI::IControllerTrackerPtr hover = Controller::HoverTracker(this);
    hover->onEnter().Add(this, &ScalerRotater::Ht_onEnter);
    hover->onTriggerDown().Add(this, &ScalerRotater::Ht_onStartDragging);
    hover->onTriggerUp().Add(this, &ScalerRotater::Ht_onStopDragging);
    tracker = hover;
  }
  if (!tracker) return;
  tracker->SetPriority(HOVER_PRIORITY);
  tracker->onControllersUpdate().Add(this, &ScalerRotater::Ht_onControllersUpdate);
  tracker->SetConcurrent(true);

  if (g_left_faded_out) {
    // Cleared at once, so one exit leads to one fade-in.
    g_left_faded_out = false;
    VelourUI::Velour::FadeToColor(engine::Color(0, 0, 0, 0), 1.0f);
  }
}

void ScalerRotater::Ht_onEnter(Controller* ctrl) {
  if (World* w = LiveWorld()) SetClaw(*ctrl, w->clawOpenPrefab);
  SetTargetPoint(*ctrl, NO_TARGET);
  SetBackgroundSoundEffect(*ctrl, nullptr);
}

void ScalerRotater::Ht_onStartDragging(Controller* ctrl) {
  if (World* w = LiveWorld()) SetClaw(*ctrl, w->clawDragWorldPrefab);
  ctrl->GetAdditionalData(draggings).dragging = true;
  PlayGripSound(*ctrl);
}

void ScalerRotater::Ht_onStopDragging(Controller* ctrl) {
  ctrl->GetAdditionalData(draggings).dragging = false;
  if (World* w = LiveWorld()) SetClaw(*ctrl, w->clawOpenPrefab);
  SetTargetPoint(*ctrl, NO_TARGET);
}

void ScalerRotater::Ht_onControllersUpdate(const std::vector<Controller*>& controllers) {
  const float dt = engine::Time::deltaTime;
  MoveAndScaleWorld(controllers, dt);
  for (Controller* ctrl : controllers) {
    if (!ctrl) continue;
    AimClaw(*ctrl, dt);
    UpdateExitBar(*ctrl, dt);
  }
}

void ScalerRotater::MoveAndScaleWorld(const std::vector<Controller*>& controllers, float dt) {
  // The scale centre follows the stick pushed furthest.
  float sum = 0;
  float threshold = JOYSTICK_THRESHOLD;
  for (Controller* ctrl : controllers) {
    if (!ctrl || ctrl->touchpadTouched()) continue;
    const float y = ctrl->touchpadPosition().y;
    sum += y;
    ClawOnController& claw = GetClaw(*ctrl);
    // The threshold rises to each new leader: with sticks at 0.9 and then 0.5, the first keeps the
    // scale centre because 0.5 does not pass 0.9. The flag limits the sound to the update in which
    // a stick takes the lead, not each one while it holds it.
    if (std::abs(y) > threshold) {
      scale_center = ctrl->position();
      threshold = std::abs(y);
      if (!claw.old_joystick_y) {
        claw.old_joystick_y = true;
        PlayGripSound(*ctrl);
      }
    } else {
      claw.old_joystick_y = false;
    }
  }

  Vector3 velocity(0, 0, 0);
  bool any_dragging = false;
  for (Controller* ctrl : controllers) {
    if (!ctrl || !IsDragging(*ctrl)) continue;
    // Velocities of dragging hands add up: two hands both moving at 1 m/s along x carry the world
    // at 2 m/s.
    velocity += ctrl->velocity();
    any_dragging = true;
  }
  // An exponential of dt makes the damping independent of frame rate: two half steps multiply to
  // the same factor as one whole step. After the last hand lets go, the world glides on with this
  // shrinking velocity.
  const float decay = std::exp(-DAMPING_RATE * dt);
  if (!any_dragging) velocity = residual_velocity * decay;

  engine::Node* world_node = node();
  // A NaN or infinite velocity must not reach the position or residual_velocity, where it would
  // carry over into later updates; the glide restarts from zero instead.
  if (engine::IsFinite(velocity)) {
    world_node->SetPosition(world_node->position() + velocity * dt);
    residual_velocity = velocity;
  } else {
    residual_velocity = Vector3(0, 0, 0);
  }

  // Moves the smoothed value towards the stick sum: with sum 1, old value 0 and decay 0.9 it
  // becomes 0.1. It keeps running while disable_joystick counts down, so scaling resumes from the
  // current stick state.
  damp_joystick_y = sum + (damp_joystick_y - sum) * decay;

  if (disable_joystick > 0) {
    --disable_joystick;
  } else if (std::abs(damp_joystick_y) > JOYSTICK_THRESHOLD) {
    // The exponential makes opposite pushes cancel, since e^a times e^-a is 1, and keeps the scale
    // positive. The y scale stands for all three axes, which are set equal below.
    const float current = world_node->localScale().y;
    // A world set up outside the range is brought into it by the stick, never made to jump across it.
    const float scale = std::clamp(current * std::exp(damp_joystick_y * SCALE_PER_FRAME),
                                   std::min(MIN_SCALE, current), std::max(MAX_SCALE, current));
    // Must be taken before the scale changes. Example: node at x = 0, centre at x = 4, scale going
    // from 1 to 2. The local centre is 4, it lands at 8 after scaling, and the node shifts by -4,
    // which puts the centre back at 4.
    const Vector3 local_center = world_node->InverseTransformPoint(scale_center);
    world_node->SetLocalScale(Vector3(scale));
    const Vector3 moved = world_node->TransformPoint(local_center);
    world_node->SetPosition(world_node->position() + (scale_center - moved));
  }

  // Called last, so it runs after this update's changes to position and scale.
  World::UpdateCurrentScales();
}

void ScalerRotater::AimClaw(const Controller& ctrl, float dt) {
  ClawOnController& claw = GetClaw(ctrl);
  engine::Node* clawtr = claw.clawtr.get();
  if (!clawtr) return;
  const engine::Node* pointer = PointerOf(ctrl);
  const Quaternion aim = ClawAim(claw.target_point, pointer->position(), pointer->rotation());
  // Weight e^(-10 dt) on the current rotation: the claw turns towards its aim at 10 per second.
  const float keep = std::exp(-CLAW_TURN_RATE * dt);
  // With dt = 1/90 and a rate of 10, keep is about 0.895, so the claw covers about a tenth of the
  // remaining turn in this update.
  clawtr->SetRotation(engine::Lerp(clawtr->rotation(), aim, 1.0f - keep));
}

void ScalerRotater::UpdateExitBar(const Controller& ctrl, float dt) {
  ClawOnController& claw = GetClaw(ctrl);
  World* world = LiveWorld();
  GripDrag& per_hand = ctrl.GetAdditionalData(draggings);
  // A press counts only once this component has seen the button up for that hand, so one held over
  // from before does not start an exit.
  if (!ctrl.menuPressed()) per_hand.menu_released = true;
  // The time check blocks new bars for a while after a successful exit has begun, when the button
  // is probably still held.
  const bool exiting = ctrl.menuPressed() && per_hand.menu_released && world &&
                       engine::Time::time - time_exiting_to_menu >= EXIT_IGNORE_SECONDS;
  if (!exiting) {
    // Letting go early discards the bar, so the next press starts from a fresh one.
    if (engine::Node* bar = claw.progress_tr.get()) engine::Destroy(bar);
    claw.progress_tr.reset();
    claw.progress_sb.reset();
    return;
  }
  if (!claw.progress_tr) {
    if (!world->progressbarCanvasPrefab || !world->progressbarCanvasPrefab->root()) return;
    const engine::Node* root = world->progressbarCanvasPrefab->root();
    engine::Node* bar =
        engine::Instantiate(root, PointerOf(ctrl), root->localPosition(), root->localRotation(), false);
    claw.progress_tr = bar;
    auto bars = bar->GetComponentsInChildren<engine::Scrollbar>(true);
    claw.progress_sb = bars.empty() ? nullptr : bars.front();
    return;
  }
  engine::Scrollbar* sb = claw.progress_sb.get();
  if (!sb) return;
  // The hold time follows from the prefab's starting size: from 0.2 at a rate of 0.4 per second,
  // for example, the bar is full after 2 seconds.
  sb->SetSize(sb->size + EXIT_BAR_RATE * dt);
  // The save is tried only with a full bar, and time_exiting_to_menu changes only when it
  // succeeds, so a failure leaves the next update free to retry.
  if (sb->size >= 1.0f && TrySave()) {
    time_exiting_to_menu = engine::Time::time;
    engine::Log::Info("ScalerRotater: saved; leaving for scene {} (controller {})", MENU_SCENE_BUILD_INDEX,
                      ctrl.index());
    if (engine::Node* bar = claw.progress_tr.get()) engine::Destroy(bar);
    claw.progress_tr.reset();
    claw.progress_sb.reset();
    StartRoutine(FadeOutToMainMenu());
  }
}

// A failed write keeps the player in the game (the bar stays full and the save is tried again).
bool ScalerRotater::TrySave() {
  try {
    const bool saved = SaveManager::TrySaveGameNow();
    if (saved) save_error_logged_ = false;
    return saved;
  } catch (const std::exception& e) {
    // Retries can come on every update while the button is held, so an exception is logged once
    // and then not again until a save has succeeded.
    if (!save_error_logged_) engine::Log::Exception(e, "ScalerRotater: saving before leaving");
    save_error_logged_ = true;
    return false;
  }
}

engine::Routine ScalerRotater::FadeOutToMainMenu() {
  VelourUI::Velour::FadeToColor(engine::Color(0, 0, 0, 1), EXIT_FADE_SECONDS);
  // Set before the scene load, so that the next component to start finds it and fades the view
  // back in.
  g_left_faded_out = true;
  // The wait counts real time, so a slowed or paused game clock does not hold up the exit.
  co_await engine::RealSeconds(EXIT_WAIT_REAL_SECONDS);
  engine::SceneManager::LoadScene(MENU_SCENE_BUILD_INDEX);
}

}  // namespace fab
