/*
 * Setters write a base state; SyncFrame copies it into an effective state and lays the script's
 * channels over that copy, which the pose and input getters read. A pose or input set from code
 * therefore shows up only after the next SyncFrame, while play area, haptics sample size and
 * stereo targets change at once. EndFrame then runs the script commands that have come due by the
 * script time SyncFrame computed.
 */
#include "engine/xr/scripted_runtime.h"

#include <nlohmann/json.hpp>

#include "engine/log.h"
#include "engine/time.h"

namespace engine {

namespace {
bool ValidHand(int hand) { return hand >= 0 && hand < XrHand::COUNT; }
}  // namespace

ScriptedRuntime::ScriptedRuntime() {
  head_.position = Vector3(0, 1.6f, 0);
  hands_[XrHand::LEFT].pose.position = Vector3(-0.2f, 1.3f, 0.3f);
  hands_[XrHand::RIGHT].pose.position = Vector3(0.2f, 1.3f, 0.3f);
  // The getters read the effective copies, so without this a query before the first SyncFrame
  // would miss the poses set above.
  eff_head_ = head_;
  for (int h = 0; h < XrHand::COUNT; ++h) eff_hands_[h] = hands_[h];
}

// A hand index out of range is ignored without an error, here and in the other setters that take a
// hand.
void ScriptedRuntime::SetHandPose(int hand, const XrPose& pose) {
  if (ValidHand(hand)) hands_[hand].pose = pose;
}
void ScriptedRuntime::SetHandTracked(int hand, bool tracked) {
  if (ValidHand(hand)) hands_[hand].tracked = tracked;
}
void ScriptedRuntime::SetHandInput(int hand, const XrHandInput& input) {
  if (ValidHand(hand)) hands_[hand].input = input;
}
void ScriptedRuntime::SetIndexTrigger(int hand, float value) {
  if (ValidHand(hand)) hands_[hand].input.indexTrigger = value;
}
void ScriptedRuntime::SetHandTrigger(int hand, float value) {
  if (ValidHand(hand)) hands_[hand].input.handTrigger = value;
}
void ScriptedRuntime::SetButtons(int hand, uint32_t buttons) {
  if (ValidHand(hand)) hands_[hand].input.buttons = buttons;
}
void ScriptedRuntime::SetThumbstick(int hand, const Vector2& value) {
  if (ValidHand(hand)) hands_[hand].input.thumbstick = value;
}
void ScriptedRuntime::SetPlayArea(bool available, const Vector2& size) {
  play_area_available_ = available;
  play_area_ = size;
}
void ScriptedRuntime::SetHapticsSampleSize(int bytes, int bytesAfterReload) {
  sample_size_ = bytes;
  sample_size_after_reload_ = bytesAfterReload;
}
void ScriptedRuntime::ReloadHapticsConfig() { sample_size_ = sample_size_after_reload_; }

void ScriptedRuntime::SetScript(XrScript script) {
  script_ = std::move(script);
  // The start time is not taken here but in the next SyncFrame, so time spent between loading and
  // the first frame does not count as script time.
  script_started_ = false;
  script_time_ = 0;
  next_command_ = 0;
  // This overwrites the code-set play area, which stays in force even if a later script names
  // none.
  if (script_->playArea()) SetPlayArea(true, *script_->playArea());
}

// Both conditions matter: SyncFrame can bring the time to the end while commands due in that same
// frame still wait for EndFrame. False without a script and before its first SyncFrame.
bool ScriptedRuntime::ScriptFinished() const {
  return script_ && script_started_ && script_time_ + 1e-6 >= script_->EndTime() &&
         next_command_ >= script_->commands().size();
}

void ScriptedRuntime::SyncFrame() {
  // Starting from the base state each frame lets a field fall back to its code-set value when the
  // script gives none.
  eff_head_ = head_;
  eff_head_tracked_ = head_tracked_;
  for (int h = 0; h < XrHand::COUNT; ++h) eff_hands_[h] = hands_[h];
  if (!script_) return;
  if (!script_started_) {
    script_started_ = true;
    script_start_ = Time::unscaledTime;
  }
  script_time_ = Time::unscaledTime - script_start_;
  const Matrix4x4 to_tracking = Xr::WorldToTracking();
  auto head = script_->Evaluate(XrScript::HEAD, script_time_, to_tracking);
  if (head.position) eff_head_.position = *head.position;
  if (head.rotation) eff_head_.rotation = *head.rotation;
  if (head.tracked) eff_head_tracked_ = *head.tracked;
  for (int h = 0; h < XrHand::COUNT; ++h) {
    auto s =
        script_->Evaluate(h == XrHand::LEFT ? XrScript::LEFT : XrScript::RIGHT, script_time_, to_tracking);
    Hand& e = eff_hands_[h];
    if (s.position) e.pose.position = *s.position;
    if (s.rotation) e.pose.rotation = *s.rotation;
    if (s.tracked) e.tracked = *s.tracked;
    if (s.trigger) e.input.indexTrigger = *s.trigger;
    if (s.grip) e.input.handTrigger = *s.grip;
    if (s.thumbstick) e.input.thumbstick = *s.thumbstick;
    // Three cases: unset keeps the code-set bit, true sets it, false clears it. With buttons 0b101
    // and mask 0b100, false gives 0b001 and the other bits stay.
    auto bit = [&](const std::optional<bool>& v, uint32_t mask) {
      if (v) e.input.buttons = *v ? (e.input.buttons | mask) : (e.input.buttons & ~mask);
    };
    bit(s.first, XrButton::FIRST);
    bit(s.second, XrButton::SECOND);
    bit(s.stick, XrButton::THUMBSTICK);
    bit(s.menu, XrButton::MENU);
  }
}

void ScriptedRuntime::EndFrame() {
  if (!script_) return;
  // Brings script_time_ up to this frame even if nobody asked for a sync; otherwise due commands
  // would be judged by the previous frame's time.
  Xr::SyncFrameOnce();
  auto& cmds = script_->commands();
  // A tiny tolerance so that t = 1.0 with 72 steps of 1/72 s runs on frame 72, not 73.
  while (next_command_ < cmds.size() && cmds[next_command_].t <= script_time_ + 1e-6) {
    // The index moves on before the command runs, so one that throws is counted once and not
    // retried next frame.
    const auto& c = cmds[next_command_++];
    try {
      Log::Info("script {}: {} at {:.3f} s", script_->source(), c.name, script_time_);
      XrScript::RunCommand(c);
    } catch (const std::exception& e) {
      Log::Error("script {}: command '{}' at {:.3f} s failed: {}", script_->source(), c.name, c.t, e.what());
      ++failed_commands_;
    }
  }
}

bool ScriptedRuntime::HeadPose(XrPose& out) const {
  out = eff_head_;
  return eff_head_tracked_;
}

// Stereo needs both targets; if either is null, both are dropped and the runtime returns to one
// view.
void ScriptedRuntime::SetStereoTargets(RenderTexture* left, RenderTexture* right, float ipd) {
  const bool stereo = left && right;
  targets_[0] = stereo ? left : nullptr;
  targets_[1] = stereo ? right : nullptr;
  view_count_ = stereo ? 2 : 1;
  ipd_ = ipd;
}

RenderTexture* ScriptedRuntime::ViewTarget(int index) {
  return index >= 0 && index < 2 && view_count_ >= 2 ? targets_[index] : nullptr;
}

XrView ScriptedRuntime::View(int index) const {
  XrView v;
  v.pose = eff_head_;
  if (view_count_ >= 2) {
    const float side = index == 0 ? -0.5f : 0.5f;
    // The offset is turned by the head's rotation, so the eyes stay on the head's own x axis. With
    // ipd 0.064 they sit 0.032 to either side of the head position.
    v.pose.position += eff_head_.rotation * Vector3(side * ipd_, 0, 0);
    v.fov = XrFov{-1.0f, 1.0f, 1.0f, -1.0f};
  } else {
    // 90 degrees across, 16:9 like the screenshots.
    v.fov = XrFov{-1.0f, 1.0f, 9.0f / 16.0f, -9.0f / 16.0f};
  }
  return v;
}

bool ScriptedRuntime::HandPose(int hand, XrPose& out) const {
  if (!ValidHand(hand)) return false;
  out = eff_hands_[hand].pose;
  return eff_hands_[hand].tracked;
}

XrHandInput ScriptedRuntime::HandInput(int hand) const {
  return ValidHand(hand) ? eff_hands_[hand].input : XrHandInput{};
}

void ScriptedRuntime::SubmitHaptics(int hand, std::span<const uint8_t> samples) {
  Pulse p;
  p.frame = Time::frameCount;
  p.time = Time::unscaledTime;
  p.hand = hand;
  p.samples = static_cast<int>(samples.size());
  // The bytes are copied because the span only borrows the caller's buffer, while pulses are kept
  // until ClearPulses.
  p.bytes.assign(samples.begin(), samples.end());
  pulses_.push_back(std::move(p));
}

bool ScriptedRuntime::PlayAreaSize(Vector2& out) const {
  if (!play_area_available_) {
    out = Vector2(0, 0);
    return false;
  }
  out = play_area_;
  return true;
}

}  // namespace engine
