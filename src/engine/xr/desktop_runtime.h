// DesktopRuntime: plays the game in the desktop window (render/window.h) with two simulated Touch-style
// controllers. The mouse turns the head, and the active hand points where the head looks; keys walk,
// press the buttons of either hand and switch hands (ControlsText() lists them; README "Desktop
// controls"). Haptic pulses light the simulated controller up for a moment; held buttons light it in
// another colour and are named in a line at the bottom of the view, so input shows in every scene. An
// overlay in front of the head shows the controls (F1). Ctrl+Q quits. Time follows the window's clock.
// Input goes through InputFrame, one frame of keys and mouse, so tests can play it without a window.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <string>

#include "engine/object.h"
#include "engine/render/window.h"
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
  // The window system warps the cursor when it is captured, and the warp comes back as motion within
  // the next polls: their deltas are dropped so the view does not jump.
  static constexpr int CAPTURE_SETTLE_FRAMES = 2;

  // One frame of keyboard and mouse: keys and mouse buttons held and newly pressed, and the motion.
  struct InputFrame {
    std::bitset<Key::LAST + 1> keys, keysPressed;
    uint32_t buttons = 0, buttonsPressed = 0;  // bit i = MouseButton i
    Vector2 cursorDelta{0, 0};
    Vector2 scroll{0, 0};
    bool Held(int key) const { return key >= 0 && key <= Key::LAST && keys[key]; }
    bool Pressed(int key) const { return key >= 0 && key <= Key::LAST && keysPressed[key]; }
    bool ButtonHeld(int b) const { return (buttons >> b) & 1u; }
    bool ButtonPressed(int b) const { return (buttonsPressed >> b) & 1u; }
  };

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
  bool cursorCaptured() const { return captured_; }
  // Plays one frame of input, as SyncFrame does with the window's (tests call it directly).
  void ApplyInput(const InputFrame& in, float dt);
  // The draw statistics line in the overlay (F2 toggles it).
  void SetStatsVisible(bool on) { stats_visible_ = on; }
  // The controls, one per line, as the overlay and the log show them.
  static std::string ControlsText();
  // What a hand has pressed ("right: trigger, grip, A, stick 1 0"), or "" when nothing.
  static std::string PressedText(int hand, const XrHandInput& input);

 private:
  struct Hand {
    XrPose local;  // relative to the head while the hand is not the active one
    XrPose pose;   // tracking space
    XrHandInput input;
    double cue_until = 0;
    bool cue_shown = false;
  };
  static InputFrame ReadWindow();
  void Capture(bool captured);
  void PlaceHands();
  void UpdateVisuals();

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
  Ref<Node> input_line_;
  bool logged_controls_ = false;
  bool captured_ = false;
  int settle_frames_ = 0;      // cursor deltas still to drop after a capture
  bool swallow_left_ = false;  // the click that captured the cursor is no trigger, until released
  bool quit_ = false;
};

}  // namespace engine
