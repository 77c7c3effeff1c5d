/*
 * Reads one hand per frame and derives its buttons, pose and velocity estimates.
 * ReadControllerState fixes the order: ReadButtons asks the manager for fresh state,
 * ReleaseHandling ends finished actions, and only a tracked hand goes on to UpdatePose and
 * CollectHoverCandidates. The trigger travel stored by ReadButtons decides in UpdatePose whether
 * the pose is frozen. The samples in damped feed both velocity estimates and are cleared whenever
 * the hand cannot be read.
 */
#include "vrui/controller.h"

#include <cmath>
#include <limits>

#include "engine/log.h"
#include "engine/physics/physics.h"
#include "engine/time.h"
#include "vrui/velour.h"
#include "vrui/vr_manager.h"

namespace VelourUI {

using engine::Quaternion;
using engine::Vector3;

REGISTER_COMPONENT(Controller);

Controller::Controller() { ResetVelocityEstimates(); }
Controller::~Controller() = default;

const char* Controller::ModelName(Model model) {
  switch (model) {
    case Model::NotReady:
      return "NotReady";
    case Model::HTCVive:
      return "HTCVive";
    case Model::OculusTouch:
      return "OculusTouch";
    case Model::VRInk:
      return "VRInk";
    case Model::Knuckles:
      return "Knuckles";
    case Model::NoVRFound:
      return "NoVRFound";
    case Model::Other:
      return "Other";
  }
  return "Other";
}

// Position and angles are local to the controller node, with the angles in degrees. Knuckles is
// the one model placed differently per hand: index 0 uses x = 0.0139, and other indices mirror it
// with x and the last two angles negated. Models without a case of their own share the default
// placement.
void Controller::HotspotPlacement(Model model, int index, Vector3* position, Vector3* euler) {
  *euler = Vector3(0, 0, 0);
  switch (model) {
    case Model::HTCVive:
      *position = Vector3(0, -0.0358f, 0.011f);
      *euler = Vector3(58.5f, 0, 0);
      break;
    case Model::OculusTouch:
      *position = Vector3(0, -0.006f, 0.062f);
      break;
    case Model::VRInk:
      *position = Vector3(0, 0, 0);
      break;
    case Model::Knuckles:
      if (index == 0) {
        *position = Vector3(0.0139f, -0.025f, -0.0011f);
        *euler = Vector3(49.072f, 14.316f, 7.233f);
      } else {
        *position = Vector3(-0.0139f, -0.025f, -0.0011f);
        *euler = Vector3(49.072f, -14.316f, -7.233f);
      }
      break;
    default:
      *position = Vector3(0, -0.006f, 0.036f);
      break;
  }
}

void Controller::_Initialize(int index) {
  controller_index = index;
  // Without a manager the state stays null, which makes UpdateControllerState return false and the
  // hand read as untracked.
  controllerState = manager_ ? manager_->NewControllerState(this) : nullptr;
  // A controller initialised again after a scene change keeps its hotspot instead of growing another.
  engine::Node* hs = hotspot_.get();
  // The old hotspot is reused only while it is alive and still a child of this node; otherwise a
  // new one is created with an identity pose, until a model change places it.
  if (!hs || hs->IsDestroyPending() || hs->parent() != node()) {
    hs = engine::Node::Create("HotSpot", node());
    hs->SetLocalScale(Vector3(1, 1, 1));
    hs->SetLocalPositionAndRotation(Vector3(0, 0, 0), Quaternion(1, 0, 0, 0));
    hotspot_ = hs;
  }
  ClearOverlaps();
  ResetVelocityEstimates();
}

Vector3 Controller::ComputePosition() {
  engine::Node* hs = hotspot_.get();
  return hs ? hs->position() : node()->position();
}

Quaternion Controller::ComputeRotation() {
  engine::Node* hs = hotspot_.get();
  return hs ? hs->rotation() : node()->rotation();
}

bool Controller::UpdateControllerState() {
  if (!manager_ || !controllerState) return false;
  return manager_->UpdateControllerState(this, controllerState);
}

std::vector<engine::Collider*> Controller::GetOverlappingColliders(const Vector3& current_position) {
  return engine::Physics::OverlapSphere(current_position, OVERLAP_RADIUS, engine::ALL_LAYERS,
                                        engine::QueryTriggers::Collide);
}

engine::Vector2 Controller::touchpadPosition() const {
  return controllerState ? controllerState->touchpad_or_joystick_position : engine::Vector2(0, 0);
}

void Controller::HapticPulse(int durationMicroSec) {
  if (manager_) manager_->HapticPulse(this, durationMicroSec);
}

// Clears the bit in a mask that ReadButtons applies once and then refills. A button that stays
// held therefore reads as released once, and the reading after that sees it as newly pressed.
void Controller::RepressButton(EControllerButton button) { bitmask_buttons_mask &= ~ButtonBit(button); }

bool Controller::IsClickingNow() const { return (bitmask_buttons_down & ~BIT_TOUCHPAD_TOUCHED) != 0; }

// Compares the travel gained between the last two readings with a rate scaled by frame time: at
// deltaTime 0.01 the trigger must have moved more than 0.012.
bool Controller::NowActivelyPressingDownTrigger() const {
  return _new_trigger_variable_pressure - _old_trigger_variable_pressure >
         ACTIVE_PRESS_RATE * engine::Time::deltaTime;
}

double Controller::GetTime() { return engine::Time::unscaledTime; }

Controller* Controller::GetController(int index) {
  const auto& all = Velour::GetControllers();
  return index >= 0 && index < static_cast<int>(all.size()) ? all[index] : nullptr;
}

const std::vector<Controller*>& Controller::GetControllers() { return Velour::GetControllers(); }

void Controller::UpdateControllerModel() {
  if (!isActiveAndEnabled()) return;
  Model model = manager_ ? manager_->GetControllerModel(this) : Model::NotReady;
  // An unchanged model ends here, so the log line and the hotspot placement happen once per
  // change.
  if (model == controller_model) return;
  engine::Log::Info("{}: using controller model {}", controller_index, ModelName(model));
  controller_model = model;
  if (engine::Node* hs = hotspot_.get()) {
    Vector3 pos, euler;
    HotspotPlacement(model, controller_index, &pos, &euler);
    hs->SetLocalScale(Vector3(1, 1, 1));
    hs->SetLocalPositionAndRotation(pos, engine::Euler(euler));
  }
  // Comes after the standard placement, which would otherwise overwrite the adjustment made by an
  // override.
  TweakHotspotPosition();
}

void Controller::ReadButtons() {
  if (UpdateControllerState() && isActiveAndEnabled() && controller_model != Model::NotReady) {
    const ControllerState& s = *controllerState;
    const uint32_t old = bitmask_buttons;
    _old_trigger_variable_pressure = _new_trigger_variable_pressure;
    _new_trigger_variable_pressure = s.trigger_variable_pressure;
    const bool full = s.trigger_variable_pressure > FULL_PRESS_TRAVEL;
    // Backing off a full press releases the trigger until the travel drops below the press threshold.
    const bool held_after_full = (old & FULL_PRESS_MARKER) && !full && s.trigger_pressed;
    // Example: travel 1.0 sets the marker and presses the trigger. Easing to 0.95 with
    // trigger_pressed still true keeps the marker but reports the trigger as released. From there,
    // going back to full travel gives a new press, while trigger_pressed turning false clears the
    // marker.
    const bool trigger = s.trigger_pressed && !held_after_full;
    uint32_t now = (trigger ? BIT_TRIGGER : 0) | (s.touchpad_pressed ? BIT_TOUCHPAD : 0) |
                   (s.grip_pressed ? BIT_GRIP : 0) | (s.menu_pressed ? BIT_MENU : 0) |
                   (s.touchpad_touched || s.touchpad_pressed ? BIT_TOUCHPAD_TOUCHED : 0) |
                   (full || held_after_full ? FULL_PRESS_MARKER : 0);
    bitmask_buttons = now & bitmask_buttons_mask;
    bitmask_buttons_mask = 0xFFFFFFFFu;
    uint32_t down = bitmask_buttons & ~old;
    // Trigger and grip together are a grab with the whole hand, not a press of either.
    if (s.grip_pressed) down &= ~BIT_TRIGGER;
    // Uses the adjusted trigger, so a grip squeezed after backing off a full press still counts as
    // a press. A suppressed press is not delivered later: the held bit stays in bitmask_buttons
    // and is part of old at the next reading.
    if (trigger) down &= ~BIT_GRIP;
    bitmask_buttons_down = down;
    // Losing the hand clears bitmask_buttons, so buttons already held when tracking starts would
    // look newly pressed. The first good reading reports them as held only.
    if (!is_tracking_active) {
      is_tracking_active = true;
      bitmask_buttons_down = 0;
    }
  } else {
    bitmask_buttons = 0;
    bitmask_buttons_down = 0;
    is_tracking_active = false;
    ClearHoverChoice();
    ResetVelocityEstimates();
    _old_trigger_variable_pressure = 0;
    _new_trigger_variable_pressure = 0;
  }
}

void Controller::UpdatePose() {
  const Vector3 prev_position = current_position;
  const Quaternion prev_rotation = current_rotation;
  current_position = ComputePosition();
  current_rotation = ComputeRotation();
  // Sampled before the freeze below, so the velocity estimates follow the real motion even while
  // the reported pose stands still.
  UpdateVelocityEstimates();
  // Squeezing the trigger jerks the hand; hold the pose still while it happens.
  if (_new_trigger_variable_pressure - _old_trigger_variable_pressure >
      ACTIVE_PRESS_RATE * engine::Time::deltaTime) {
    // The previous pose may itself be a held one, so a squeeze lasting several frames keeps the
    // pose from before it began.
    current_position = prev_position;
    current_rotation = prev_rotation;
  }
}

void Controller::ReadControllerState() {
  ReadButtons();
  // Runs even when the hand was just lost: ReadButtons has then zeroed the buttons, so held
  // actions still get their release.
  ReleaseHandling();
  if (!is_tracking_active) return;
  UpdatePose();
  CollectHoverCandidates();
}

void Controller::ResetVelocityEstimates() {
  for (auto& d : damped) {
    // An infinitely old sample makes the time difference infinite and its velocity zero. Since the
    // smallest candidate wins, the estimates stay zero until the whole history is filled.
    d.time = -std::numeric_limits<double>::infinity();
    d.position = Vector3(0, 0, 0);
    // An all-zero quaternion, so that unfilled samples add nothing to the angular estimate.
    d.rotation = Quaternion(0, 0, 0, 0);
  }
}

void Controller::UpdateVelocityEstimates() {
  // Shifts the samples down one place, so index 0 is the oldest and index DAMP_VELOCITY the
  // newest.
  for (int i = 0; i < DAMP_VELOCITY; ++i) damped[i] = damped[i + 1];
  damped[DAMP_VELOCITY] = PrevLocation{GetTime(), current_position, current_rotation};
}

namespace {
// The candidate with the smallest squared length; lower indices win ties, non-numbers never win.
Vector3 Smallest(const std::array<Vector3, Controller::DAMP_VELOCITY>& v) {
  int best = -1;
  float best_sqr = 0;
  for (int i = 0; i < Controller::DAMP_VELOCITY; ++i) {
    float sqr = engine::SqrMagnitude(v[i]);
    // Two samples with the same time and position give 0/0, which is skipped here; with different
    // positions they give infinity, which loses to a finite candidate.
    if (std::isnan(sqr)) continue;
    if (best < 0 || sqr < best_sqr) {
      best = i;
      best_sqr = sqr;
    }
  }
  return best < 0 ? Vector3(0, 0, 0) : v[best];
}

// Angle (degrees) and axis of a quaternion that need not be unit length (all-zero gives 0). q and -q are
// the same rotation: the shorter way round is taken, so a sign flip between samples reads as no turn
// rather than a full one.
void AngleAxisOf(const Quaternion& q, float* angle, Vector3* axis) {
  const float len = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
  if (!(len > 0)) {
    *angle = 0;
    *axis = Vector3(1, 0, 0);
    return;
  }
  // Normalises and picks the sign in one factor. A unit quaternion with w = -0.5 would read as 240
  // degrees; negated, it reads as 120 about the opposite axis.
  const float k = q.w < 0 ? -1.0f / len : 1.0f / len;
  engine::ToAngleAxis(Quaternion(q.w * k, q.x * k, q.y * k, q.z * k), angle, axis);
}
}  // namespace

// Measures the average velocity from each older sample to the newest and keeps the slowest, which
// damps a sudden jump. For x = 0, 0.01, 0.02, 0.03, 0.10 at 0.01 s steps the candidates are 2.5,
// 3, 4 and 7, and 2.5 is returned.
Vector3 Controller::DampingEstimateVelocity() const {
  std::array<Vector3, DAMP_VELOCITY> v;
  const PrevLocation& last = damped[DAMP_VELOCITY];
  for (int i = 0; i < DAMP_VELOCITY; ++i) {
    const float dt = static_cast<float>(last.time - damped[i].time);
    v[i] = (last.position - damped[i].position) / dt;
  }
  return Smallest(v);
}

Vector3 Controller::DampingEstimateAngularVelocity() const {
  std::array<Vector3, DAMP_VELOCITY> w;
  const PrevLocation& last = damped[DAMP_VELOCITY];
  for (int i = 0; i < DAMP_VELOCITY; ++i) {
    // This is the turn from the newest rotation back to the older one, which is why the result is
    // negated on return.
    const Quaternion q = damped[i].rotation * engine::Inverse(last.rotation);
    float angle;
    Vector3 axis;
    AngleAxisOf(q, &angle, &axis);
    const float dt = static_cast<float>(last.time - damped[i].time);
    // The factor converts degrees to radians, so 9 degrees over 0.1 s gives about 1.57 radians per
    // second along the axis.
    w[i] = axis * angle * 0.017453292f / dt;
  }
  return -Smallest(w);
}

}  // namespace VelourUI
