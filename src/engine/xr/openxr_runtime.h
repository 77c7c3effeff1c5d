// OpenXrRuntime: the headset backend on the OpenXR loader. One instance with the GL binding of the desktop
// window's context (openxr_gl_xlib.cpp), a head-mounted system, a session that follows the runtime's state
// events, stage space when the runtime has one (else local), one swapchain per eye, and one action set
// (grip and aim poses, triggers, thumbstick, face and menu buttons, haptics) with suggested bindings for
// the common controllers mapped onto the Touch layout (README "OpenXR controllers").
//
// Start() needs the window open (Renderer::Init(RenderBackendKind::GLWindow)) with its context current.
// Without a runtime, a headset or a session it leaves IsAvailable() false with one log line (failure()).
// While the session is not focused frames go on, both hands read as untracked and released, and the
// engine gets ApplicationPause(true) (false again on return). A lost or exiting session sets WantsQuit().
// OpenXR is right-handed with -Z forward; poses are flipped into the engine's frame in one function.
#pragma once

#include <memory>
#include <string>

#include "engine/xr/xr_runtime.h"

namespace engine {

class OpenXrRuntime final : public XrRuntime {
 public:
  OpenXrRuntime();
  ~OpenXrRuntime() override;

  // Creates instance, system, session, spaces, swapchains and actions. False (and a log line) on failure.
  bool Start();
  // Why Start failed; empty after a successful start.
  const std::string& failure() const;
  // The session state as the runtime last reported it ("idle", "ready", ..., "focused", "exiting").
  std::string SessionState() const;

  // True when the loader would find a runtime: XR_RUNTIME_JSON is set, or an active_runtime.json lies in
  // the loader's configuration folders. Lets the automatic choice stay quiet on machines without one.
  static bool RuntimeConfigured();

  std::string Name() const override { return "openxr"; }
  bool IsAvailable() const override;
  bool HasFrameClock() const override { return true; }
  double BeginFrame() override;
  void SyncFrame() override;
  void EndFrame() override;
  bool WantsQuit() const override;

  bool HeadPose(XrPose& out) const override;
  int ViewCount() const override;
  XrView View(int index) const override;
  RenderTexture* ViewTarget(int index) override;
  bool HandPose(int hand, XrPose& out) const override;
  bool AimPose(int hand, XrPose& out) const override;
  XrHandInput HandInput(int hand) const override;
  void SubmitHaptics(int hand, std::span<const uint8_t> samples) override;
  bool PlayAreaSize(Vector2& out) const override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace engine
