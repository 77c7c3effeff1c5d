/*
 * Holds the one active VR runtime and ties it to the engine loop. SetRuntime installs a runtime
 * and, on first use, the engine hooks; Runtime() falls back to a ScriptedRuntime when none is set.
 * SyncFrameOnce lets many callers in a frame share one SyncFrame, and the afterFrame hook ends the
 * frame.
 */
#include "engine/xr/xr_runtime.h"

#include "engine/engine.h"
#include "engine/log.h"
#include "engine/node.h"
#include "engine/time.h"
#include "engine/xr/scripted_runtime.h"

namespace engine {

namespace {

struct XrState {
  std::unique_ptr<XrRuntime> runtime;
  int64_t synced_frame = -1;
  Ref<Node> tracking_space;
  bool hooked = false;
};

XrState& S() {
  static XrState s;
  return s;
}

void EnsureHooked() {
  auto& s = S();
  // Adding the hooks twice would call EndFrame twice per frame.
  if (s.hooked) return;
  s.hooked = true;
  Engine::hooks().afterFrame.Add([] {
    auto& st = S();
    if (!st.runtime) return;
    st.runtime->EndFrame();
    if (st.runtime && st.runtime->WantsQuit()) Engine::RequestQuit();
  });
  // Tests reset the engine between cases; each case starts with a fresh default runtime.
  Engine::hooks().reset.Add([] {
    auto& st = S();
    st.runtime.reset();
    st.synced_frame = -1;
    st.tracking_space.reset();
  });
}

}  // namespace

XrRuntime* Xr::Runtime() {
  auto& s = S();
  if (!s.runtime) SetRuntime(std::make_unique<ScriptedRuntime>());
  return s.runtime.get();
}

bool Xr::HasRuntime() { return S().runtime != nullptr; }

void Xr::SetRuntime(std::unique_ptr<XrRuntime> runtime) {
  EnsureHooked();
  auto& s = S();
  s.runtime = std::move(runtime);
  // Forgetting the synced frame lets the new runtime sync even if the old one already did in this
  // frame.
  s.synced_frame = -1;
  if (s.runtime && s.runtime->HasFrameClock()) {
    XrRuntime* rt = s.runtime.get();
    Engine::SetFrameClock([rt] {
      // The clock outlives a runtime swap only until the next SetRuntime; guard against a stale one.
      if (S().runtime.get() != rt) return -1.0;
      return rt->BeginFrame();
    });
  }
  if (s.runtime) Log::Info("VR runtime: {}", s.runtime->Name());
}

ScriptedRuntime* Xr::Scripted() { return dynamic_cast<ScriptedRuntime*>(Runtime()); }

void Xr::SyncFrameOnce() {
  auto& s = S();
  // Fetched before the comparison, since creating the default runtime resets synced_frame.
  XrRuntime* rt = Runtime();
  if (s.synced_frame == Time::frameCount) return;
  // Marked before the call, so a nested SyncFrameOnce returns instead of recursing.
  s.synced_frame = Time::frameCount;
  rt->SyncFrame();
}

void Xr::SetTrackingSpace(Node* node) { S().tracking_space = node; }
Node* Xr::TrackingSpace() { return S().tracking_space.get(); }

Matrix4x4 Xr::WorldToTracking() {
  Node* n = TrackingSpace();
  return n ? n->worldToLocalMatrix() : Matrix4x4(1.0f);
}

}  // namespace engine
