/*
 * Plays the part of a headset with mouse and keyboard: a head that turns and walks, an active hand
 * aimed from the view and an idle hand fixed to the head. SyncFrame runs the steps in order.
 * ReadWindow gathers an InputFrame, ApplyInput turns it into angles, head position and hand
 * inputs, PlaceHands derives the hand poses, and UpdateVisuals tints the controllers and writes
 * the text panels. Each step reads what the earlier ones stored, so the order matters. HeadPose,
 * HandPose and HandInput then answer from that state.
 */
#include "engine/xr/desktop_runtime.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "engine/log.h"
#include "engine/node.h"
#include "engine/render/mesh_renderer.h"
#include "engine/render/window.h"
#include "engine/time.h"
#include "engine/ui/canvas.h"
#include "engine/ui/canvas_scaler.h"
#include "engine/ui/rect_transform.h"
#include "engine/ui/text.h"
#include "engine/xr/camera_rig.h"

namespace engine {

namespace {

// Where the hotspot of a Touch-style controller sits relative to its grip, near enough for aiming.
const Vector3 TIP_OFFSET{0, -0.006f, 0.1f};
// The active hand's tip off the aim ray (x towards its own side), and where its beam crosses that ray.
const Vector2 TIP_ASIDE{0.035f, -0.045f};
constexpr float BEAM_MEETS_VIEW = 1.6f;
const Color ACTIVE_ACCENT{0.3f, 0.85f, 1.0f, 1};
const Color IDLE_ACCENT{0.45f, 0.47f, 0.5f, 1};
const Color CUE_GLOW{1.0f, 0.7f, 0.2f, 1};
const Color INPUT_GLOW{0.35f, 1.0f, 0.45f, 1};

struct ControlLine {
  const char* keys;
  const char* action;
};
constexpr ControlLine CONTROLS[] = {
    {"Mouse", "look; the active hand points where you look"},
    {"Shift + mouse", "aim the active hand without turning the head"},
    {"Left button", "trigger (active hand)"},
    {"Right button", "grip (active hand)"},
    {"Wheel", "reach: hand nearer or farther"},
    {"1 / 2", "first / second face button (A/X, B/Y = menu)"},
    {"3", "thumbstick click"},
    {"Arrow keys", "thumbstick (active hand)"},
    {"Z / X", "trigger / grip of the other hand"},
    {"Tab", "switch the active hand"},
    {"W A S D", "walk"},
    {"Space / C", "up / down"},
    {"F1", "show or hide this help"},
    {"F2", "show or hide draw statistics"},
    {"Esc", "free the mouse (click to capture it again)"},
    {"Ctrl + Q", "quit (or close the window)"},
};

const char* HandName(int hand) { return hand == XrHand::LEFT ? "left" : "right"; }

// Takes a pose from the parent's space to the space the parent is in. Relative is the inverse, and
// switching hands relies on the pair giving back the same pose.
XrPose Compose(const XrPose& parent, const XrPose& local) {
  return XrPose{parent.position + parent.rotation * local.position,
                Normalize(parent.rotation * local.rotation)};
}

XrPose Relative(const XrPose& parent, const XrPose& pose) {
  const Quaternion inv = Inverse(parent.rotation);
  return XrPose{inv * (pose.position - parent.position), Normalize(inv * pose.rotation)};
}

// A text panel fixed in front of the eye, half a metre out (1 canvas unit = 1 mm), drawn over the scene.
// `pivot` is the corner that sits at `position`.
Node* ViewPanel(const char* name, Node* centre_eye, Vector3 position, Vector2 pivot, Vector2 size,
                int font_size, Color color) {
  Node* root = Node::Create(name, centre_eye);
  root->SetLocalPositionAndRotation(position, QUATERNION_IDENTITY);
  root->SetLocalScale(Vector3(0.001f, 0.001f, 0.001f));
  root->AddComponent<Canvas>()->sortingOrder = 100;
  root->AddComponent<CanvasScaler>()->dynamicPixelsPerUnit = 2;
  auto* rect = root->AddComponent<RectTransform>();
  rect->SetPivot(pivot);
  rect->SetSizeDelta(size);
  Node* text_node = Node::Create("Text", root);
  text_node->AddComponent<RectTransform>()->Stretch(Vector2(8, 2), Vector2(-8, -2));
  auto* text = text_node->AddComponent<Text>();
  text->fontSize = font_size;
  text->color = color;
  // Keeps the panel from catching pointer rays meant for UI behind it.
  text->raycastTarget = false;
  text->renderQueue = 4000;
  return root;
}

// Decides both whether a hand gets a line of text and whether its controller glows.
bool HasInput(const XrHandInput& in) {
  return in.buttons != 0 || in.indexTrigger > 0 || in.handTrigger > 0 || in.thumbstick != Vector2(0, 0);
}

}  // namespace

std::string DesktopRuntime::ControlsText() {
  std::ostringstream out;
  for (const auto& c : CONTROLS) out << c.keys << ": " << c.action << "\n";
  return out.str();
}

// Gives an empty string for an idle hand. A left hand with its trigger and first button down gives
// "left: trigger, X"; the same input on the right hand ends in "A".
std::string DesktopRuntime::PressedText(int hand, const XrHandInput& in) {
  if (!HasInput(in)) return "";
  const bool left = hand == XrHand::LEFT;
  std::string out;
  auto add = [&](const std::string& what) { out += (out.empty() ? "" : ", ") + what; };
  if (in.indexTrigger > 0) add("trigger");
  if (in.handTrigger > 0) add("grip");
  if (in.buttons & XrButton::FIRST) add(left ? "X" : "A");
  if (in.buttons & XrButton::SECOND) add(left ? "Y" : "B");
  if (in.buttons & XrButton::THUMBSTICK) add("stick click");
  if (in.buttons & XrButton::MENU) add("menu");
  if (in.thumbstick != Vector2(0, 0)) {
    std::ostringstream stick;
    stick << "stick " << in.thumbstick.x << " " << in.thumbstick.y;
    add(stick.str());
  }
  return std::string(HandName(hand)) + ": " + out;
}

DesktopRuntime::DesktopRuntime() {
  // The idle hand rests low in the view, where it can be seen.
  hands_[XrHand::LEFT].local = XrPose{Vector3(-0.16f, -0.2f, 0.42f), Euler(10, 0, 0)};
  hands_[XrHand::RIGHT].local = XrPose{Vector3(0.16f, -0.2f, 0.42f), Euler(10, 0, 0)};
  if (Window::IsOpen()) Capture(true);
}

DesktopRuntime::~DesktopRuntime() {
  if (Window::IsOpen()) Window::SetCursorCaptured(false);
  // The panels are children of the rig's eye anchor and may have gone with it, so each Ref is
  // tested first.
  if (overlay_) Destroy(overlay_.get());
  if (input_line_) Destroy(input_line_.get());
}

bool DesktopRuntime::IsAvailable() const { return Window::IsOpen(); }

bool DesktopRuntime::WantsQuit() const { return quit_ || (Window::IsOpen() && Window::ShouldClose()); }

double DesktopRuntime::BeginFrame() {
  // Without a window there is no wall clock to follow; the engine's fixed step applies.
  if (!Window::IsOpen()) return -1;
  const double now = Window::TimeSeconds();
  // A negative last_time_ means there was no earlier frame; the first one counts as 1/60 s.
  double dt = last_time_ < 0 ? 1.0 / 60.0 : now - last_time_;
  // Takes the real time even when the step is cut below, so a stall is dropped, not made up later:
  // after 2 s the step is 0.1 s and the next is normal again.
  last_time_ = now;
  // A stalled frame (window dragged, breakpoint) must not throw the game forward.
  dt = std::clamp(dt, 0.0, 0.1);
  frame_dt_ = static_cast<float>(dt);
  return dt;
}

void DesktopRuntime::SyncFrame() {
  if (!logged_controls_) {
    logged_controls_ = true;
    Log::Info("desktop controls:\n{}", ControlsText());
  }
  // Without a window no input is read, yet the hands are still placed from the stored state. A
  // zero frame_dt_ falls back to the engine's own step.
  if (Window::IsOpen()) ApplyInput(ReadWindow(), frame_dt_ > 0 ? frame_dt_ : Time::unscaledDeltaTime);
  PlaceHands();
  UpdateVisuals();
}

DesktopRuntime::InputFrame DesktopRuntime::ReadWindow() {
  InputFrame in;
  for (int k = 0; k <= Key::LAST; ++k) {
    in.keys[k] = Window::GetKey(k);
    in.keysPressed[k] = Window::GetKeyDown(k);
  }
  for (int b = 0; b <= MouseButton::LAST; ++b) {
    // Bit b stands for button b, in the held mask and in the pressed mask.
    if (Window::GetMouseButton(b)) in.buttons |= 1u << b;
    if (Window::GetMouseButtonDown(b)) in.buttonsPressed |= 1u << b;
  }
  in.cursorDelta = Window::CursorDelta();
  in.scroll = Window::ScrollDelta();
  return in;
}

void DesktopRuntime::Capture(bool captured) {
  // Only the change from free to captured starts the settling count; capturing again while
  // captured does not restart it.
  if (captured && !captured_) settle_frames_ = CAPTURE_SETTLE_FRAMES;
  captured_ = captured;
  // captured_ changes even without a window, so ApplyInput behaves the same on frames that come
  // from elsewhere. The window is told only when its state differs.
  if (Window::IsOpen() && Window::IsCursorCaptured() != captured) Window::SetCursorCaptured(captured);
}

void DesktopRuntime::ApplyInput(const InputFrame& in, float dt) {
  const bool ctrl = in.Held(Key::LEFT_CONTROL) || in.Held(Key::RIGHT_CONTROL);
  if (ctrl && in.Pressed('Q')) {
    quit_ = true;
    if (Window::IsOpen()) Window::RequestClose();
  }
  // Taken before Escape and the click are handled, so mouse movement in a frame that captures or
  // frees the cursor never turns the view.
  const bool was_captured = captured_;
  if (in.Pressed(Key::ESCAPE)) Capture(false);
  if (!captured_ && in.ButtonPressed(MouseButton::LEFT)) {
    Capture(true);
    // The click that captures the mouse must not also pull the trigger; it is ignored until the
    // button is released.
    swallow_left_ = true;
  }
  if (!in.ButtonHeld(MouseButton::LEFT)) swallow_left_ = false;
  Vector2 d(0, 0);
  if (was_captured && captured_) {
    // The first movements after a capture are thrown away, so the view does not jump.
    if (settle_frames_ > 0) {
      --settle_frames_;
    } else {
      d = in.cursorDelta;
    }
  }
  const bool shift = in.Held(Key::LEFT_SHIFT) || in.Held(Key::RIGHT_SHIFT);
  // The same movement goes to the aim offset or to the head, never both. The offset stays after
  // Shift is released, so the hand keeps its angle to the view.
  if (shift) {
    aim_yaw_ = std::clamp(aim_yaw_ + d.x * MOUSE_DEGREES_PER_PIXEL, -70.0f, 70.0f);
    aim_pitch_ = std::clamp(aim_pitch_ + d.y * MOUSE_DEGREES_PER_PIXEL, -70.0f, 70.0f);
  } else {
    // Wrapping keeps yaw small, and so precise, however long the player turns. Pitch stops one
    // degree short of vertical.
    yaw_ = std::fmod(yaw_ + d.x * MOUSE_DEGREES_PER_PIXEL, 360.0f);
    pitch_ = std::clamp(pitch_ + d.y * MOUSE_DEGREES_PER_PIXEL, -89.0f, 89.0f);
  }

  if (in.Pressed(Key::TAB)) {
    const XrPose head{head_position_, Euler(pitch_, yaw_, 0)};
    // Stores where the hand was last placed, relative to the head as just turned. As the idle hand
    // it then stays there in the view instead of returning to its rest pose.
    hands_[active_hand_].local = Relative(head, hands_[active_hand_].pose);
    active_hand_ = 1 - active_hand_;
    // The aim offset belonged to the old hand; the new one starts on the view centre.
    aim_yaw_ = aim_pitch_ = 0;
    Log::Info("desktop: {} hand active", HandName(active_hand_));
  }
  if (in.Pressed(Key::F1)) overlay_visible_ = !overlay_visible_;
  if (in.Pressed(Key::F2)) stats_visible_ = !stats_visible_;

  // Built from yaw alone, so looking down does not slow walking or sink the head. At yaw 90,
  // forward is (1, 0, 0) and right is (0, 0, -1).
  const Vector3 flat_forward(std::sin(yaw_ * DEG2RAD), 0, std::cos(yaw_ * DEG2RAD));
  const Vector3 flat_right(std::cos(yaw_ * DEG2RAD), 0, -std::sin(yaw_ * DEG2RAD));
  Vector3 walk(0, 0, 0);
  if (in.Held('W')) walk += flat_forward;
  if (in.Held('S')) walk -= flat_forward;
  if (in.Held('D')) walk += flat_right;
  if (in.Held('A')) walk -= flat_right;
  if (in.Held(Key::SPACE)) walk += UP;
  if (in.Held('C')) walk -= UP;
  // Normalised so that W and D together are no faster than W alone.
  head_position_ += Normalize(walk) * WALK_SPEED * dt;
  head_position_.y = std::clamp(head_position_.y, 0.2f, 3.0f);

  // Each wheel step scales the reach by 1.1, so 0.5 becomes 0.55, and a step back undoes it unless
  // a limit was hit.
  if (in.scroll.y != 0) reach_ = std::clamp(reach_ * std::pow(1.1f, in.scroll.y), MIN_REACH, MAX_REACH);

  Hand& act = hands_[active_hand_];
  Hand& other = hands_[1 - active_hand_];
  // Mouse buttons act only while the cursor is captured; the keys below work either way.
  const bool lmb = captured_ && !swallow_left_ && in.ButtonHeld(MouseButton::LEFT);
  act.input.indexTrigger = lmb ? 1.0f : 0.0f;
  act.input.handTrigger = captured_ && in.ButtonHeld(MouseButton::RIGHT) ? 1.0f : 0.0f;
  uint32_t buttons = 0;
  if (in.Held('1')) buttons |= XrButton::FIRST;
  if (in.Held('2')) buttons |= XrButton::SECOND;
  if (in.Held('3')) buttons |= XrButton::THUMBSTICK;
  act.input.buttons = buttons;
  Vector2 stick(0, 0);
  if (in.Held(Key::RIGHT)) stick.x += 1;
  if (in.Held(Key::LEFT)) stick.x -= 1;
  if (in.Held(Key::UP)) stick.y += 1;
  if (in.Held(Key::DOWN)) stick.y -= 1;
  act.input.thumbstick = stick;
  // Reset in full, so buttons and stick held on a hand before Tab do not stay down once it is
  // idle.
  other.input = XrHandInput{};
  other.input.indexTrigger = in.Held('Z') ? 1.0f : 0.0f;
  other.input.handTrigger = in.Held('X') ? 1.0f : 0.0f;
}

void DesktopRuntime::PlaceHands() {
  const Quaternion head_rot = Euler(pitch_, yaw_, 0);
  const XrPose head{head_position_, head_rot};
  // The active hand's tip sits at the reach distance a little below and to the side of the aim ray, so
  // the controller never hides what the view centre shows, and it points at the ray farther on: its beam
  // meets the view centre there and stays within a few centimetres of it nearer and beyond.
  const Quaternion aim = Euler(pitch_ + aim_pitch_, yaw_ + aim_yaw_, 0);
  const Vector3 dir = aim * FORWARD;
  // Mirrors the sideways offset, so each hand's tip sits on its own side of the aim ray.
  const float side = active_hand_ == XrHand::LEFT ? -1.0f : 1.0f;
  const Vector3 tip = head_position_ + dir * reach_ + aim * Vector3(side * TIP_ASIDE.x, TIP_ASIDE.y, 0);
  // The target stays at least half a metre past the reach, so the hand always points forward: a
  // reach of 0.6 aims at 1.6, and a reach of 1.5 at 2.0.
  const Vector3 target = head_position_ + dir * std::max(BEAM_MEETS_VIEW, reach_ + 0.5f);
  Hand& act = hands_[active_hand_];
  act.pose.rotation = LookRotation(target - tip, aim * UP);
  // Solves tip = position + rotation * TIP_OFFSET for the grip position, so the rotation must be
  // set first.
  act.pose.position = tip - act.pose.rotation * TIP_OFFSET;
  Hand& other = hands_[1 - active_hand_];
  other.pose = Compose(head, other.local);
}

void DesktopRuntime::UpdateVisuals() {
  XrCameraRig* rig = XrCameraRig::Current();
  if (!rig) return;
  const double now = Time::unscaledTime;
  for (int h = 0; h < XrHand::COUNT; ++h) {
    Node* anchor = rig->handAnchor(h);
    Node* model = anchor ? anchor->Find("ControllerModel") : nullptr;
    MeshRenderer* mr = model ? model->GetComponent<MeshRenderer>() : nullptr;
    if (!mr) continue;
    const bool cue = now < hands_[h].cue_until;
    // A haptic cue outranks held input: it lights body and accent, while input lights the accent
    // alone.
    MaterialPropertyBlock body, accent;
    accent.SetColor("_Color", h == active_hand_ ? ACTIVE_ACCENT : IDLE_ACCENT);
    if (cue) {
      body.SetColor("_EmissionColor", CUE_GLOW * 0.6f);
      accent.SetColor("_EmissionColor", CUE_GLOW);
    } else if (HasInput(hands_[h].input)) {
      accent.SetColor("_EmissionColor", INPUT_GLOW);
    }
    mr->SetPropertyBlock(cue ? &body : nullptr, 0);
    mr->SetPropertyBlock(&accent, 1);
    hands_[h].cue_shown = cue;
  }
  // Top left and bottom left of a 70-degree view.
  if (!overlay_ && rig->centerEyeAnchor)
    overlay_ = ViewPanel("Desktop Controls Overlay", rig->centerEyeAnchor.get(), Vector3(-0.56f, 0.31f, 0.5f),
                         Vector2(0, 1), Vector2(420, 280), 13, Color(1, 1, 1, 0.92f));
  // Made on the first frame that has an eye anchor, then kept. The overlay above is made the same
  // way.
  if (!input_line_ && rig->centerEyeAnchor)
    input_line_ = ViewPanel("Desktop Input Line", rig->centerEyeAnchor.get(), Vector3(-0.56f, -0.33f, 0.5f),
                            Vector2(0, 0), Vector2(900, 24), 14, INPUT_GLOW);
  if (Node* line = input_line_.get())
    if (auto* text = line->GetComponentInChildren<Text>()) {
      std::string want;
      for (int h : {XrHand::LEFT, XrHand::RIGHT}) {
        const std::string pressed = PressedText(h, hands_[h].input);
        if (!pressed.empty()) want += (want.empty() ? "" : "    ") + pressed;
      }
      // Text is set only when it differs, which saves laying it out again every frame.
      if (text->text != want) text->SetText(std::move(want));
    }
  // Draw statistics a frame, averaged over about half a second so the text stays readable.
  const RenderStats& st = Renderer::stats();
  // A frame count below the stored one means the counters started over, so the baseline moves to
  // them before any difference is taken.
  if (st.frames < stats_at_.frames) stats_at_ = st;
  if (st.frames - stats_at_.frames >= 36 || stats_line_.empty()) {
    // At least 1, because the first pass may come before any frame has been counted. Otherwise
    // 3600 draw calls over 36 frames show as 100.
    const double n = std::max<double>(1, static_cast<double>(st.frames - stats_at_.frames));
    stats_line_ = fmt::format(
        "<b>Draw statistics</b> a frame: {:.0f} draw calls, {:.0f} instances, {:.0f} k triangles, {:.1f} "
        "cameras",
        (st.drawCalls - stats_at_.drawCalls) / n, (st.instances - stats_at_.instances) / n,
        (st.triangles - stats_at_.triangles) / n / 1000.0,
        (st.camerasRendered - stats_at_.camerasRendered) / n);
    stats_at_ = st;
  }
  if (Node* o = overlay_.get()) {
    // Help and statistics share one panel, which is hidden only when both are off.
    const bool visible = overlay_visible_ || stats_visible_;
    if (o->activeSelf() != visible) o->SetActive(visible);
    if (Node* t = o->Find("Text"))
      if (auto* text = t->GetComponent<Text>()) {
        std::string want;
        if (overlay_visible_)
          want = std::string("<b>Desktop controls</b>  (") + HandName(active_hand_) + " hand active)\n" +
                 ControlsText();
        if (stats_visible_) want += (want.empty() ? "" : "\n") + stats_line_;
        if (text->text != want) text->SetText(std::move(want));
      }
  }
}

bool DesktopRuntime::HeadPose(XrPose& out) const {
  out = XrPose{head_position_, Euler(pitch_, yaw_, 0)};
  return true;
}

// There is one view from the head, so the index is not used. The field of view is given as
// tangents: 35 degrees up and down is about 0.70, which at 16:9 makes about 1.24 to each side. A
// framebuffer of zero height falls back to 16:9.
XrView DesktopRuntime::View(int index) const {
  XrView v;
  HeadPose(v.pose);
  const Vector2 size = Window::IsOpen() ? Window::FramebufferSize() : Vector2(16, 9);
  const float aspect = size.y > 0 ? size.x / size.y : 16.0f / 9.0f;
  const float t = std::tan(35.0f * DEG2RAD);
  v.fov = XrFov{-t * aspect, t * aspect, t, -t};
  return v;
}

bool DesktopRuntime::HandPose(int hand, XrPose& out) const {
  if (hand < 0 || hand >= XrHand::COUNT) return false;
  out = hands_[hand].pose;
  return true;
}

XrHandInput DesktopRuntime::HandInput(int hand) const {
  return hand >= 0 && hand < XrHand::COUNT ? hands_[hand].input : XrHandInput{};
}

// Shows a vibration as a glow. Only the number of samples counts, not their values: the cue lasts
// count times sample period, but at least HAPTIC_CUE_SECONDS.
void DesktopRuntime::SubmitHaptics(int hand, std::span<const uint8_t> samples) {
  if (hand < 0 || hand >= XrHand::COUNT) return;
  const double length = std::max<double>(HAPTIC_CUE_SECONDS, samples.size() * HapticsSamplePeriod());
  // The later end wins, so a short pulse cannot cut off a longer one. UpdateVisuals compares
  // against the same unscaled clock.
  hands_[hand].cue_until = std::max(hands_[hand].cue_until, Time::unscaledTime + length);
}

bool DesktopRuntime::PlayAreaSize(Vector2& out) const {
  out = Vector2(3, 3);
  return true;
}

}  // namespace engine
