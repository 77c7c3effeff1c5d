// ScriptedRuntime: the headless twin of the VR runtime. Head and hand poses, buttons and the play area
// come from code (tests set them directly) or from an XrScript timeline, which overrides the fields it
// names. Haptic pulses are recorded, not felt. It has no frame clock of its own: time advances by the
// engine's fixed step. One mono view (16:9) exists so the head camera can render screenshots.
#pragma once

#include <optional>
#include <vector>

#include "engine/xr/xr_runtime.h"
#include "engine/xr/xr_script.h"

namespace engine {

class ScriptedRuntime final : public XrRuntime {
 public:
  struct Pulse {
    int64_t frame = 0;  // Time::frameCount when it was sent
    double time = 0;    // unscaled time
    int hand = 0;
    int samples = 0;
    std::vector<uint8_t> bytes;
  };

  ScriptedRuntime();

  std::string Name() const override { return "scripted"; }
  void SyncFrame() override;
  void EndFrame() override;
  bool WantsQuit() const override { return false; }
  // Script commands that threw; the run goes on, and the executable reports the failure in its exit code.
  int FailedCommands() const { return failed_commands_; }

  bool HeadPose(XrPose& out) const override;
  int ViewCount() const override { return view_count_; }
  XrView View(int index) const override;
  RenderTexture* ViewTarget(int index) override;
  bool HandPose(int hand, XrPose& out) const override;
  XrHandInput HandInput(int hand) const override;
  int HapticsSampleSize() const override { return sample_size_; }
  void ReloadHapticsConfig() override;
  void SubmitHaptics(int hand, std::span<const uint8_t> samples) override;
  bool PlayAreaSize(Vector2& out) const override;

  // --- driven from code; a script overrides the fields it names ---
  void SetHeadPose(const XrPose& pose) { head_ = pose; }
  void SetHeadTracked(bool tracked) { head_tracked_ = tracked; }
  void SetHandPose(int hand, const XrPose& pose);
  void SetHandTracked(int hand, bool tracked);
  void SetHandInput(int hand, const XrHandInput& input);
  void SetIndexTrigger(int hand, float value);
  void SetHandTrigger(int hand, float value);
  void SetButtons(int hand, uint32_t buttons);
  void SetThumbstick(int hand, const Vector2& value);
  // Play area as the boundary system would report it; `available` false means no boundary system.
  void SetPlayArea(bool available, const Vector2& size);
  // Test hook for the haptics rules: the sample size reported now, and after a reload.
  void SetHapticsSampleSize(int bytes, int bytesAfterReload);
  // Two views rendering into these images, the eyes `ipd` apart (null targets: back to one view).
  void SetStereoTargets(RenderTexture* left, RenderTexture* right, float ipd);

  const std::vector<Pulse>& pulses() const { return pulses_; }
  void ClearPulses() { pulses_.clear(); }

  // --- script ---
  // The script's time starts at 0 in the next frame.
  void SetScript(XrScript script);
  const XrScript* script() const { return script_ ? &*script_ : nullptr; }
  // Seconds of script time reached in the current frame.
  double scriptTime() const { return script_time_; }
  // True once the last key and command are behind.
  bool ScriptFinished() const;

 private:
  struct Hand {
    XrPose pose;
    bool tracked = true;
    XrHandInput input;
  };
  XrPose head_;
  bool head_tracked_ = true;
  Hand hands_[XrHand::COUNT];
  // The code-set state, kept so that script channels override it without erasing it.
  XrPose eff_head_;
  bool eff_head_tracked_ = true;
  Hand eff_hands_[XrHand::COUNT];
  bool play_area_available_ = true;
  Vector2 play_area_{2.0f, 2.0f};
  int sample_size_ = 1, sample_size_after_reload_ = 1;
  int view_count_ = 1;
  RenderTexture* targets_[2] = {nullptr, nullptr};
  float ipd_ = 0.064f;
  std::vector<Pulse> pulses_;

  std::optional<XrScript> script_;
  bool script_started_ = false;
  double script_start_ = 0;
  double script_time_ = 0;
  size_t next_command_ = 0;
  int failed_commands_ = 0;
};

}  // namespace engine
