// The desktop window on GLFW: one window with a GL 3.3 core context, and its keyboard and mouse state.
#include <epoxy/glx.h>  // before GLFW's native header, which would pull in GL/glx.h
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
// epoxy brought Xlib and GLX; of Xrandr the native header needs only two ids (its header is not a
// dependency).
#define GLFW_EXPOSE_NATIVE_X11
#define GLFW_EXPOSE_NATIVE_GLX
#define GLFW_NATIVE_INCLUDE_NONE
typedef XID RRCrtc;
typedef XID RROutput;
#include <GLFW/glfw3native.h>

#include <array>

#include "engine/log.h"
#include "engine/render/window.h"

namespace engine {
namespace {

// GLFW callbacks write the held flags, the since flags and the accum fields. PollEvents turns the
// latter two into the now flags, scroll and typed, which then stay fixed until the next poll.
struct WindowState {
  GLFWwindow* window = nullptr;
  // Stays true after Close, so opening a window again skips glfwInit.
  bool glfw_ready = false;
  // Sized LAST + 1 because LAST is itself a valid index: 349 entries for key codes 0 to 348.
  std::array<bool, Key::LAST + 1> keys{}, keys_prev{};
  std::array<bool, MouseButton::LAST + 1> buttons{}, buttons_prev{};
  // Events between polls land here so a press and release within one frame still count as a press.
  std::array<bool, Key::LAST + 1> pressed_since{}, released_since{};
  std::array<bool, MouseButton::LAST + 1> bpressed_since{}, breleased_since{};
  std::array<bool, Key::LAST + 1> down_now{}, up_now{};
  std::array<bool, MouseButton::LAST + 1> bdown_now{}, bup_now{};
  Vector2 cursor{0, 0};
  Vector2 last_cursor{0, 0};
  // False until a poll has stored a cursor position to measure from; Open and SetCursorCaptured
  // reset it.
  bool have_cursor = false;
  Vector2 delta{0, 0};
  Vector2 scroll_accum{0, 0}, scroll{0, 0};
  std::u32string typed_accum, typed;
  bool captured = false;
};
WindowState& W() {
  static WindowState w;
  return w;
}

void OnKey(GLFWwindow*, int key, int, int action, int) {
  // GLFW reports a key it cannot name as -1, which would index before the arrays.
  if (key < 0 || key > Key::LAST) return;
  auto& w = W();
  // GLFW_REPEAT matches neither branch, so a key held down gives one down edge however long
  // auto-repeat runs.
  if (action == GLFW_PRESS) {
    w.keys[key] = true;
    w.pressed_since[key] = true;
  } else if (action == GLFW_RELEASE) {
    w.keys[key] = false;
    w.released_since[key] = true;
  }
}
void OnButton(GLFWwindow*, int button, int action, int) {
  if (button < 0 || button > MouseButton::LAST) return;
  auto& w = W();
  if (action == GLFW_PRESS) {
    w.buttons[button] = true;
    w.bpressed_since[button] = true;
  } else if (action == GLFW_RELEASE) {
    w.buttons[button] = false;
    w.breleased_since[button] = true;
  }
}
void OnScroll(GLFWwindow*, double x, double y) { W().scroll_accum += Vector2(x, y); }
void OnChar(GLFWwindow*, unsigned int cp) { W().typed_accum.push_back(static_cast<char32_t>(cp)); }
void OnError(int code, const char* text) { Log::Debug("GLFW error {}: {}", code, text); }

}  // namespace

bool Window::Open(int width, int height, const std::string& title, bool vsync) {
  auto& w = W();
  if (w.window) return true;
  glfwSetErrorCallback(&OnError);
  if (!w.glfw_ready) {
    if (!glfwInit()) {
      Log::Warning("window: no display (GLFW could not start)");
      return false;
    }
    w.glfw_ready = true;
  }
  glfwDefaultWindowHints();
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
  glfwWindowHint(GLFW_DEPTH_BITS, 24);
  w.window = glfwCreateWindow(width, height, title.c_str(), nullptr, nullptr);
  if (!w.window) {
    Log::Warning("window: GLFW could not create a {}x{} GL 3.3 core window", width, height);
    return false;
  }
  // Must come before the next call, because glfwSwapInterval acts on the calling thread's current
  // context.
  glfwMakeContextCurrent(w.window);
  glfwSwapInterval(vsync ? 1 : 0);
  glfwSetKeyCallback(w.window, &OnKey);
  glfwSetMouseButtonCallback(w.window, &OnButton);
  glfwSetScrollCallback(w.window, &OnScroll);
  glfwSetCharCallback(w.window, &OnChar);
  w.have_cursor = false;
  return true;
}

void Window::Close() {
  auto& w = W();
  if (w.window) glfwDestroyWindow(w.window);
  w.window = nullptr;
  w.captured = false;
  // A destroyed window sends no release events, so a key held at closing would still read as held
  // after reopening.
  w.keys = {};
  w.buttons = {};
}

bool Window::IsOpen() { return W().window != nullptr; }

// Looks at which context is current first, so releasing leaves another context on this thread
// alone and a repeated request costs no switch.
void Window::MakeContextCurrent(bool current) {
  if (!W().window) return;
  if (current && glfwGetCurrentContext() != W().window)
    glfwMakeContextCurrent(W().window);
  else if (!current && glfwGetCurrentContext() == W().window)
    glfwMakeContextCurrent(nullptr);
}

// An early return hands back the struct still all null, since h is filled only once the config is
// found.
NativeGLHandles Window::NativeHandles() {
  NativeGLHandles h;
  GLFWwindow* win = W().window;
  if (!win) return h;
  Display* display = glfwGetX11Display();
  GLXContext context = glfwGetGLXContext(win);
  if (!display || !context) return h;
  // GLFW does not hand out the frame-buffer config; the context knows which one it was made with.
  int config_id = 0;
  if (glXQueryContext(display, context, GLX_FBCONFIG_ID, &config_id) != Success) return h;
  // Given GLX_FBCONFIG_ID, glXChooseFBConfig ignores other attributes, so the list holds at most
  // the context's own config. The 0 ends the attribute list.
  const int attribs[] = {GLX_FBCONFIG_ID, config_id, 0};
  int count = 0;
  GLXFBConfig* configs = glXChooseFBConfig(display, DefaultScreen(display), attribs, &count);
  if (!configs || count < 1) {
    if (configs) XFree(configs);
    return h;
  }
  h.fbConfig = configs[0];
  // Frees only the returned array; the config handle copied out of it belongs to the display and
  // stays usable.
  XFree(configs);
  int visual = 0;
  glXGetFBConfigAttrib(display, static_cast<GLXFBConfig>(h.fbConfig), GLX_VISUAL_ID, &visual);
  h.display = display;
  h.visualId = static_cast<uint32_t>(visual);
  h.drawable = glfwGetGLXWindow(win);
  h.context = context;
  return h;
}

void Window::PollEvents() {
  auto& w = W();
  if (!w.window) return;
  // Cleared just before glfwPollEvents, whose callbacks fill them, so the copies below cover this
  // poll alone. A key pressed and released inside it ends with keys false but both down_now and
  // up_now true.
  w.pressed_since = {};
  w.released_since = {};
  w.bpressed_since = {};
  w.breleased_since = {};
  glfwPollEvents();
  w.down_now = w.pressed_since;
  w.up_now = w.released_since;
  w.bdown_now = w.bpressed_since;
  w.bup_now = w.breleased_since;
  double x = 0, y = 0;
  glfwGetCursorPos(w.window, &x, &y);
  Vector2 c(static_cast<float>(x), static_cast<float>(y));
  // Without an earlier position the delta is zero instead of a jump from a stale point. Moving
  // from x 100 to 130 gives 30.
  w.delta = w.have_cursor ? c - w.last_cursor : Vector2(0, 0);
  w.last_cursor = c;
  w.cursor = c;
  w.have_cursor = true;
  w.scroll = w.scroll_accum;
  w.scroll_accum = Vector2(0, 0);
  w.typed = std::move(w.typed_accum);
  // A moved-from string is valid but its content is unspecified, so without this old text could
  // show up again.
  w.typed_accum.clear();
}

void Window::SwapBuffers() {
  if (W().window) glfwSwapBuffers(W().window);
}
bool Window::ShouldClose() { return W().window && glfwWindowShouldClose(W().window); }
void Window::RequestClose() {
  if (W().window) glfwSetWindowShouldClose(W().window, GLFW_TRUE);
}
void Window::SetVsync(bool on) {
  if (!W().window) return;
  MakeContextCurrent(true);
  glfwSwapInterval(on ? 1 : 0);
}
void Window::SetTitle(const std::string& title) {
  if (W().window) glfwSetWindowTitle(W().window, title.c_str());
}
Vector2 Window::WindowSize() {
  int x = 0, y = 0;
  if (W().window) glfwGetWindowSize(W().window, &x, &y);
  return Vector2(x, y);
}
Vector2 Window::FramebufferSize() {
  int x = 0, y = 0;
  if (W().window) glfwGetFramebufferSize(W().window, &x, &y);
  return Vector2(x, y);
}

// Codes outside 0 to LAST read as not pressed instead of indexing past the arrays. GetKey reads
// the live state, GetKeyDown and GetKeyUp the edges copied by the last poll.
bool Window::GetKey(int key) { return key >= 0 && key <= Key::LAST && W().keys[key]; }
bool Window::GetKeyDown(int key) { return key >= 0 && key <= Key::LAST && W().down_now[key]; }
bool Window::GetKeyUp(int key) { return key >= 0 && key <= Key::LAST && W().up_now[key]; }
const std::u32string& Window::TypedText() { return W().typed; }
bool Window::GetMouseButton(int b) { return b >= 0 && b <= MouseButton::LAST && W().buttons[b]; }
bool Window::GetMouseButtonDown(int b) { return b >= 0 && b <= MouseButton::LAST && W().bdown_now[b]; }
bool Window::GetMouseButtonUp(int b) { return b >= 0 && b <= MouseButton::LAST && W().bup_now[b]; }
Vector2 Window::CursorPosition() { return W().cursor; }
Vector2 Window::CursorDelta() { return W().delta; }
Vector2 Window::ScrollDelta() { return W().scroll; }

void Window::SetCursorCaptured(bool captured) {
  auto& w = W();
  if (!w.window) return;
  glfwSetInputMode(w.window, GLFW_CURSOR, captured ? GLFW_CURSOR_DISABLED : GLFW_CURSOR_NORMAL);
  // GLFW applies raw motion only while the cursor is disabled, so it need not be switched off on
  // release.
  if (captured && glfwRawMouseMotionSupported()) glfwSetInputMode(w.window, GLFW_RAW_MOUSE_MOTION, GLFW_TRUE);
  w.captured = captured;
  w.have_cursor = false;  // no jump in the delta when the mode changes
}
bool Window::IsCursorCaptured() { return W().captured; }
// Tied to GLFW having started rather than to an open window, so time keeps counting after Close.
double Window::TimeSeconds() { return W().glfw_ready ? glfwGetTime() : 0.0; }

}  // namespace engine
