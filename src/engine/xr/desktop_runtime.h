// DesktopRuntime: plays the game in the desktop window (render/window.h) with two simulated Touch-style
// controllers. The mouse turns the head, and the active hand points where the head looks; keys walk,
// press the buttons of either hand and switch hands (ControlsText() lists them; README "Desktop
// controls"). Haptic pulses light the simulated controller up for a moment. An overlay in front of the
// head shows the controls (F1). Time follows the wall clock of the window.
#pragma once

#include <array>
#include <string>

#include "engine/object.h"
#include "engine/render/renderer.h"
#include "engine/xr/xr_runtime.h"

namespace engine {

class Node;

class DesktopRuntime final : public XrRuntime {
 public:
  static constexpr float DEFAULT_REACH = 0.45f;  // metres from the eye to the active hand's tip
  static constexpr float MIN_REACH = 0.12f;
  static constexpr float MAX_REACH = 2.5f;
  static constexpr float MOUSE_DEGREES_PER_PIXEL = 0.12f;
  static constexpr float WALK_SPEED = 1.5f;  // metres per second
  static constexpr float HAPTIC_CUE_SECONDS = 0.15f;

  DesktopRuntime();
  ~DesktopRuntime() override;

  std::string Name() const override { return "desktop"; }
  bool IsAvailable() const override;
  bool HasFrameClock() const override { return true; }
  double BeginFrame() override;
  void SyncFrame() override;
  bool WantsQuit() const override;

  bool HeadPose(XrPose& out) const override;
  int ViewCount() const override { return 1; }
  XrView View(int index) const override;
  bool HandPose(int hand, XrPose& out) const override;
  XrHandInput HandInput(int hand) const override;
  void SubmitHaptics(int hand, std::span<const uint8_t> samples) override;
  bool PlayAreaSize(Vector2& out) const override;

  int activeHand() const { return active_hand_; }
  // The draw statistics line in the overlay (F2 toggles it).
  void SetStatsVisible(bool on) { stats_visible_ = on; }
  // The controls, one per line, as the overlay and the log show them.
  static std::string ControlsText();

 private:
  struct Hand {
    XrPose local;  // relative to the head while the hand is not the active one
    XrPose pose;   // tracking space
    XrHandInput input;
    double cue_until = 0;
    bool cue_shown = false;
  };
  void ReadMouseAndKeys(float dt);
  void PlaceHands();
  void UpdateVisuals();
  void BuildOverlay(Node* centre_eye);

  double last_time_ = -1;
  float frame_dt_ = 0;
  Vector3 head_position_{0, 1.6f, 0};
  float yaw_ = 0, pitch_ = 0;          // head, degrees
  float aim_yaw_ = 0, aim_pitch_ = 0;  // active hand relative to the head (Shift + mouse)
  float reach_ = DEFAULT_REACH;
  int active_hand_ = XrHand::RIGHT;
  std::array<Hand, XrHand::COUNT> hands_;
  bool overlay_visible_ = true;
  bool stats_visible_ = false;  // F2
  RenderStats stats_at_;        // the renderer's counters when stats_line_ was made
  std::string stats_line_;
  Ref<Node> overlay_;
  bool logged_controls_ = false;
};

}  // namespace engine
