// Renderer: chooses and owns the render backend, and runs rendering as step 6 of the frame (every
// enabled camera in depth order, then the frame's queued draws are dropped). Init is idempotent: asking
// for the kind already running does nothing; asking for another kind replaces the backend. Engine::Reset
// keeps the backend but drops everything bound to scenes and assets.
//
//  GLWindow   OpenGL 3.3 core in the desktop Window (opened here at 1280 x 720 when not open yet).
//  GLHeadless OpenGL through EGL surfaceless; cameras without a target render into an off-screen
//             1920 x 1080 buffer.
//  Recording  keeps every draw of every camera for tests (recording.h); no GPU.
//  None       draws nothing (the default until Init is called).
#pragma once

#include <cstdint>
#include <string>

namespace engine {

class Texture;

enum class RenderBackendKind { None, Recording, GLHeadless, GLWindow };

struct RenderStats {
  uint64_t drawCalls = 0;  // since the last Reset of the stats
  uint64_t instances = 0;  // instances drawn (1 per plain draw)
  uint64_t triangles = 0;  // of triangle sub-meshes, all instances
  uint64_t camerasRendered = 0;
  uint64_t camerasSkipped = 0;  // enabled, but replaced by a later camera
  uint64_t frames = 0;          // RenderFrame calls
};

class Renderer {
 public:
  // True when the kind asked for is running afterwards; false (with one log line) when it could not
  // start: the previous backend is kept, except that switching between the two GL kinds leaves None.
  static bool Init(RenderBackendKind kind);
  static void Shutdown();
  static RenderBackendKind kind();
  static const char* KindName(RenderBackendKind kind);
  // "OpenGL 4.5 (Core Profile) Mesa ... llvmpipe" and the like; empty for non-GL backends.
  static std::string DeviceDescription();

  // Renders every enabled camera now (the render hook calls it once per frame), except those whose
  // whole target a later camera that replaces earlier ones clears again (Camera::replacesEarlierCameras).
  static void RenderFrame();
  // In window mode: presents the window's back buffer (the render hook does it after the cameras).
  static void Present();
  // When false, the frame hook does not present (the desktop VR runtime presents its own mirror).
  static void SetAutoPresent(bool on);

  // The GL texture name behind a texture (allocated or uploaded first), for runtimes that hand images to
  // the window system or a headset compositor; 0 on non-GL backends.
  static uint32_t NativeTextureName(Texture* texture);

  // GPU frames submitted and not yet finished (at most 2 on the GL backends; 0 elsewhere).
  static int FramesInFlight();
  static constexpr int MAX_FRAMES_IN_FLIGHT = 2;

  // On by default: renderers sharing mesh, sub-mesh and material draw as instanced batches. Off draws
  // every renderer alone (the straightforward path, for comparisons).
  static void SetAutoInstancing(bool on);

  // On by default. Off, the cameras that draw to the default target only run their pre-cull callbacks
  // (which game code may rely on) and draw nothing: a headless frame that nobody sees. Cameras with a
  // target texture, screenshots among them, still draw.
  static void SetViewDrawing(bool on);

  static const RenderStats& stats();
  static void ResetStats();
};

}  // namespace engine
