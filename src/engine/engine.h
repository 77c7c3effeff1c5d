// The engine: owns the frame. RunFrame() performs, in order:
//   1. advance time (from the frame clock); start pending scene loads; Start of components not started;
//   2. zero or more physics steps at Time::fixedDeltaTime: FixedUpdate, routines waiting for the physics
//      step, the physics world step, trigger contacts;
//   3. Update, then routines waiting for the next frame (and for seconds or a condition);
//   4. LateUpdate;
//   5. the before-render notification;
//   6. rendering;
//   7. routines waiting for the end of the frame; then destruction of marked objects.
// Backends (physics, rendering, sound, VR runtime) plug into the steps through the hooks below.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/component.h"
#include "engine/event.h"
#include "engine/fields.h"
#include "engine/node.h"

namespace engine {

class Engine {
 public:
  // Seconds the next frame advances; the default is a fixed headless step.
  using FrameClock = std::function<double()>;

  // Backends subscribe here; each list runs in subscription order.
  struct Hooks {
    Event physicsStep;    // one world step of Time::fixedDeltaTime, then trigger contacts
    Event render;         // draws every enabled camera
    Event beforeDestroy;  // before marked objects are freed
    Event afterFrame;     // sound, window events; the last thing in a frame
    Event reset;          // Engine::Reset, after scenes and assets are gone: backends drop their state
  };

  static void SetFrameClock(FrameClock clock);
  static void SetFixedStep(double seconds);  // the headless clock's step
  static Hooks& hooks();

  static void RunFrame();
  static void RunFrames(int n) {
    for (int i = 0; i < n; ++i) RunFrame();
  }

  // Subscribed to by the VR toolkit (step 5).
  static Event& onBeforeRender();

  static void ApplicationPause(bool paused);
  static void ApplicationQuit();
  static bool quitRequested();
  static void RequestQuit();

  // Tears everything down: scenes, routines, assets, time; hooks stay subscribed. Tests call it between
  // cases; a program calls it (see ScopedEngine) before it returns, while the backends that hold the
  // assets' GPU and sound objects still run.
  static void Reset();

  // A content error raised by Awake, OnEnable or Start is logged and the frame goes on, but a scene
  // whose objects cannot start from their content is broken: the first such error since the last call,
  // for the executable to stop on.
  static std::optional<ContentError> TakeStartFailure();
  static void NoteStartFailure(const ContentError& error);

  // --- used by nodes and components ---
  static void RegisterLive(Component* c);
  static void UnregisterLive(Component* c);
  static void QueueStart(Component* c);
  static size_t LiveComponentCount();
};

// Held by a program's main: every way out of main resets the engine before static destruction, which
// takes the backends' state (built lazily, after the asset store) before the assets that call into it.
struct ScopedEngine {
  ScopedEngine() = default;
  ScopedEngine(const ScopedEngine&) = delete;
  ScopedEngine& operator=(const ScopedEngine&) = delete;
  ~ScopedEngine() { Engine::Reset(); }
};

}  // namespace engine
