// XrRuntime: what the VR toolkit stands on. One runtime is active per process (Xr::Runtime()); its
// backends are the scripted twin (tests, headless runs, script files), the desktop window with simulated
// Touch-style controllers, and the headset backend. Poses are in the tracking space (the camera rig's
// play space), left-handed like the rest of the engine: backends that talk to right-handed systems flip Z.
//
// Frame: Xr installs the runtime's frame clock (when it has one) so that Time::deltaTime follows its
// display period; the camera rig (camera_rig.h) calls SyncFrame() and reads poses and input once per frame
// just before the before-render notification; EndFrame() runs after rendering (afterFrame hook).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "engine/math.h"

namespace engine {

class Node;
class RenderTexture;

struct XrPose {
  Vector3 position{0, 0, 0};
  Quaternion rotation{1, 0, 0, 0};
};

// Field of view as tangents of the half-angles; left and down are negative.
struct XrFov {
  float left = -1, right = 1, up = 1, down = -1;
};

struct XrView {
  XrPose pose;  // tracking space
  XrFov fov;
};

// Bits of XrHandInput::buttons.
namespace XrButton {
inline constexpr uint32_t FIRST = 1u << 0;   // lower face button (A on the right hand, X on the left)
inline constexpr uint32_t SECOND = 1u << 1;  // upper face button (B / Y)
inline constexpr uint32_t THUMBSTICK = 1u << 2;
inline constexpr uint32_t MENU = 1u << 3;  // the system-side menu button (left hand)
}  // namespace XrButton

// Input of one hand at one instant.
struct XrHandInput {
  uint32_t buttons = 0;
  Vector2 thumbstick{0, 0};  // each axis -1..1
  float indexTrigger = 0;    // 0..1
  float handTrigger = 0;     // 0..1
};

namespace XrHand {
inline constexpr int LEFT = 0;
inline constexpr int RIGHT = 1;
inline constexpr int COUNT = 2;
}  // namespace XrHand

class XrRuntime {
 public:
  virtual ~XrRuntime() = default;

  virtual std::string Name() const = 0;
  // False when the backend found no system to run on (the headset backend without a runtime).
  virtual bool IsAvailable() const { return true; }

  // When true, Xr makes BeginFrame() the engine's frame clock.
  virtual bool HasFrameClock() const { return false; }
  // Waits for the next frame and returns the seconds it advances (the display period).
  virtual double BeginFrame() { return 0; }
  // Brings poses and input up to date for this frame. Called at most once per frame, before any read.
  virtual void SyncFrame() {}
  // After rendering: submit images, run timed commands, present.
  virtual void EndFrame() {}
  // The runtime asks the game to stop (window closed, session lost, script finished).
  virtual bool WantsQuit() const { return false; }

  // Head (centre eye) pose; false when the head is not tracked (the last pose is kept by the rig).
  virtual bool HeadPose(XrPose& out) const = 0;
  // Views to render: 2 for stereo headsets, 1 for a mono window, 0 when nothing is shown.
  virtual int ViewCount() const = 0;
  virtual XrView View(int index) const = 0;
  // Image to render view `index` into; null renders to the window (mono) or nowhere.
  virtual RenderTexture* ViewTarget(int index) { return nullptr; }

  // Grip pose of a hand; false when the hand is not tracked.
  virtual bool HandPose(int hand, XrPose& out) const = 0;
  // Pointing pose of a hand (where a laser pointer starts); false when the backend has none.
  virtual bool AimPose(int hand, XrPose& out) const { return false; }
  virtual XrHandInput HandInput(int hand) const = 0;

  // Haptics take sample buffers of HapticsSampleSize() bytes per sample (1 on every backend here).
  virtual int HapticsSampleSize() const { return 1; }
  virtual void ReloadHapticsConfig() {}
  // Seconds one sample lasts.
  virtual double HapticsSamplePeriod() const { return 1.0 / 320.0; }
  virtual void SubmitHaptics(int hand, std::span<const uint8_t> samples) = 0;

  // Width and depth of the play area in metres; false when the boundary system is not available.
  virtual bool PlayAreaSize(Vector2& out) const = 0;
};

class ScriptedRuntime;

class Xr {
 public:
  // The active runtime. When none was installed a scripted one is made (hands at rest, no script).
  static XrRuntime* Runtime();
  static bool HasRuntime();
  // Installs `runtime` (null: none) and makes its frame clock the engine's when it has one.
  static void SetRuntime(std::unique_ptr<XrRuntime> runtime);
  // The active runtime when it is the scripted one, else null.
  static ScriptedRuntime* Scripted();
  // Runs SyncFrame() of the active runtime once per frame (the rig and the VR toolkit call it).
  static void SyncFrameOnce();
  // The camera rig's tracking-space node (set by the rig), for mapping world positions into the play
  // space; null without a rig.
  static void SetTrackingSpace(Node* node);
  static Node* TrackingSpace();
  // World to tracking space (identity without a rig).
  static Matrix4x4 WorldToTracking();
};

}  // namespace engine
