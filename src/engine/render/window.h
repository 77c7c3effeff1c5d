// Window: the one desktop window of the process (GLFW underneath, hidden in window.cpp). It owns the
// OpenGL 3.3 core context the GL render backend draws with, and the keyboard and mouse state the desktop
// VR runtime reads. Open it through Renderer::Init(RenderBackendKind::GLWindow) (which then renders into
// it) or Window::Open directly; there is at most one window. Without a display Open returns false.
//
// Input is sampled by PollEvents(), once per frame: in GLWindow mode the renderer calls it at the end of
// every frame (Engine::hooks().afterFrame), so frame code only reads; code that opens the window without
// the renderer calls it itself. Key and button edges, the cursor delta and the scroll delta describe what
// happened between the last two polls. Keys are GLFW key codes
// (the Key constants below match them: printable keys are their upper-case ASCII code).
#pragma once

#include <cstdint>
#include <string>

#include "engine/math.h"

namespace engine {

// Key codes (same values as GLFW's). Letters and digits are their ASCII codes: Key::A == 'A'.
namespace Key {
inline constexpr int SPACE = 32;
inline constexpr int APOSTROPHE = 39;
inline constexpr int COMMA = 44;
inline constexpr int MINUS = 45;
inline constexpr int PERIOD = 46;
inline constexpr int SLASH = 47;
inline constexpr int D0 = 48;  // '0'..'9' are 48..57
inline constexpr int SEMICOLON = 59;
inline constexpr int EQUAL = 61;
inline constexpr int A = 65;  // 'A'..'Z' are 65..90
inline constexpr int LEFT_BRACKET = 91;
inline constexpr int BACKSLASH = 92;
inline constexpr int RIGHT_BRACKET = 93;
inline constexpr int GRAVE_ACCENT = 96;
inline constexpr int ESCAPE = 256;
inline constexpr int ENTER = 257;
inline constexpr int TAB = 258;
inline constexpr int BACKSPACE = 259;
inline constexpr int INSERT = 260;
inline constexpr int DELETE_KEY = 261;
inline constexpr int RIGHT = 262;
inline constexpr int LEFT = 263;
inline constexpr int DOWN = 264;
inline constexpr int UP = 265;
inline constexpr int PAGE_UP = 266;
inline constexpr int PAGE_DOWN = 267;
inline constexpr int HOME = 268;
inline constexpr int END = 269;
inline constexpr int F1 = 290;  // F1..F12 are 290..301
inline constexpr int F2 = 291;
inline constexpr int LEFT_SHIFT = 340;
inline constexpr int LEFT_CONTROL = 341;
inline constexpr int LEFT_ALT = 342;
inline constexpr int RIGHT_SHIFT = 344;
inline constexpr int RIGHT_CONTROL = 345;
inline constexpr int RIGHT_ALT = 346;
inline constexpr int LAST = 348;
}  // namespace Key

// Mouse buttons (same values as GLFW's).
namespace MouseButton {
inline constexpr int LEFT = 0;
inline constexpr int RIGHT = 1;
inline constexpr int MIDDLE = 2;
inline constexpr int LAST = 7;
}  // namespace MouseButton

// The window's X11 display and GLX objects, for APIs that share its GL context (the OpenXR session).
// Opaque here; all null when no window is open or it is not an X11/GLX one.
struct NativeGLHandles {
  void* display = nullptr;     // Display*
  void* fbConfig = nullptr;    // GLXFBConfig
  uint32_t visualId = 0;       // of fbConfig
  unsigned long drawable = 0;  // GLXDrawable
  void* context = nullptr;     // GLXContext
};

class Window {
 public:
  // Opens the window with a GL 3.3 core context made current on the calling thread. True when a
  // window is open afterwards (also when it already was; the size and title are then left as they are).
  // False, with one log line, when there is no display or GLFW fails.
  static bool Open(int width, int height, const std::string& title, bool vsync = true);
  // Closes the window and its context. Safe when none is open.
  static void Close();
  static bool IsOpen();

  // Makes the window's GL context current on this thread (true) or releases it (false). The GL render
  // backend does this itself; needed only by code that also uses another GL context.
  static void MakeContextCurrent(bool current);

  static NativeGLHandles NativeHandles();

  // Processes window events and refreshes input state. No-op when no window is open.
  static void PollEvents();
  // Presents the back buffer.
  static void SwapBuffers();
  // True once the user asked to close the window (title-bar button, or RequestClose()).
  static bool ShouldClose();
  static void RequestClose();

  static void SetTitle(const std::string& title);
  // Whether SwapBuffers waits for the monitor (set at Open). Off while a headset paces the frames.
  static void SetVsync(bool on);
  // Window size in screen units and drawable size in pixels (they differ on scaled displays).
  static Vector2 WindowSize();
  static Vector2 FramebufferSize();

  // Keyboard: held now, pressed since the last PollEvents (went down), released since then (went up).
  static bool GetKey(int key);
  static bool GetKeyDown(int key);
  static bool GetKeyUp(int key);
  // Unicode code points typed since the last PollEvents, in order (text entry).
  static const std::u32string& TypedText();

  // Mouse buttons, same three forms as keys.
  static bool GetMouseButton(int button);
  static bool GetMouseButtonDown(int button);
  static bool GetMouseButtonUp(int button);

  // Cursor position in window pixels from the top-left corner, and its movement since the last
  // PollEvents (keeps counting while the cursor is captured). Scroll wheel offset since the last poll.
  static Vector2 CursorPosition();
  static Vector2 CursorDelta();
  static Vector2 ScrollDelta();

  // Captured: the cursor is hidden and locked to the window; deltas still arrive (mouse look).
  static void SetCursorCaptured(bool captured);
  static bool IsCursorCaptured();

  // Seconds since the window system started (GLFW timer); 0 when no window is open.
  static double TimeSeconds();
};

}  // namespace engine
