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
#include "engine/ui/rect_transform.h"
#include "engine/ui/text.h"
#include "engine/xr/camera_rig.h"

namespace engine {

namespace {

// Where the hotspot of a Touch-style controller sits relative to its grip, near enough for aiming.
const Vector3 TIP_OFFSET{0, -0.006f, 0.1f};
const Color ACTIVE_ACCENT{0.3f, 0.85f, 1.0f, 1};
const Color IDLE_ACCENT{0.45f, 0.47f, 0.5f, 1};
const Color CUE_GLOW{1.0f, 0.7f, 0.2f, 1};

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
};

const char* HandName(int hand) { return hand == XrHand::LEFT ? "left" : "right"; }

XrPose Compose(const XrPose& parent, const XrPose& local) {
  return XrPose{parent.position + parent.rotation * local.position,
                Normalize(parent.rotation * local.rotation)};
}

XrPose Relative(const XrPose& parent, const XrPose& pose) {
  const Quaternion inv = Inverse(parent.rotation);
  return XrPose{inv * (pose.position - parent.position), Normalize(inv * pose.rotation)};
}

}  // namespace

std::string DesktopRuntime::ControlsText() {
  std::ostringstream out;
  for (const auto& c : CONTROLS) out << c.keys << ": " << c.action << "\n";
  return out.str();
}

DesktopRuntime::DesktopRuntime() {
  // The idle hand rests low in the view, where it can be seen.
  hands_[XrHand::LEFT].local = XrPose{Vector3(-0.16f, -0.2f, 0.42f), Euler(10, 0, 0)};
  hands_[XrHand::RIGHT].local = XrPose{Vector3(0.16f, -0.2f, 0.42f), Euler(10, 0, 0)};
  if (Window::IsOpen()) Window::SetCursorCaptured(true);
}

DesktopRuntime::~DesktopRuntime() {
  if (Window::IsOpen()) Window::SetCursorCaptured(false);
  if (overlay_) Destroy(overlay_.get());
}

bool DesktopRuntime::IsAvailable() const { return Window::IsOpen(); }

bool DesktopRuntime::WantsQuit() const { return Window::IsOpen() && Window::ShouldClose(); }

double DesktopRuntime::BeginFrame() {
  // Without a window there is no wall clock to follow; the engine's fixed step applies.
  if (!Window::IsOpen()) return -1;
  const double now = Window::TimeSeconds();
  double dt = last_time_ < 0 ? 1.0 / 60.0 : now - last_time_;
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
  ReadMouseAndKeys(frame_dt_ > 0 ? frame_dt_ : Time::unscaledDeltaTime);
  PlaceHands();
  UpdateVisuals();
}

void DesktopRuntime::ReadMouseAndKeys(float dt) {
  if (!Window::IsOpen()) return;
  if (Window::GetKeyDown(Key::ESCAPE)) Window::SetCursorCaptured(false);
  bool swallow_click = false;
  if (!Window::IsCursorCaptured() && Window::GetMouseButtonDown(MouseButton::LEFT)) {
    Window::SetCursorCaptured(true);
    swallow_click = true;
  }
  const bool captured = Window::IsCursorCaptured();
  const Vector2 d = captured ? Window::CursorDelta() : Vector2(0, 0);
  const bool shift = Window::GetKey(Key::LEFT_SHIFT) || Window::GetKey(Key::RIGHT_SHIFT);
  if (shift) {
    aim_yaw_ = std::clamp(aim_yaw_ + d.x * MOUSE_DEGREES_PER_PIXEL, -70.0f, 70.0f);
    aim_pitch_ = std::clamp(aim_pitch_ + d.y * MOUSE_DEGREES_PER_PIXEL, -70.0f, 70.0f);
  } else {
    yaw_ = std::fmod(yaw_ + d.x * MOUSE_DEGREES_PER_PIXEL, 360.0f);
    pitch_ = std::clamp(pitch_ + d.y * MOUSE_DEGREES_PER_PIXEL, -89.0f, 89.0f);
  }

  if (Window::GetKeyDown(Key::TAB)) {
    const XrPose head{head_position_, Euler(pitch_, yaw_, 0)};
    hands_[active_hand_].local = Relative(head, hands_[active_hand_].pose);
    active_hand_ = 1 - active_hand_;
    aim_yaw_ = aim_pitch_ = 0;
    Log::Info("desktop: {} hand active", HandName(active_hand_));
  }
  if (Window::GetKeyDown(Key::F1)) overlay_visible_ = !overlay_visible_;
  if (Window::GetKeyDown(Key::F2)) stats_visible_ = !stats_visible_;

  const Vector3 flat_forward(std::sin(yaw_ * DEG2RAD), 0, std::cos(yaw_ * DEG2RAD));
  const Vector3 flat_right(std::cos(yaw_ * DEG2RAD), 0, -std::sin(yaw_ * DEG2RAD));
  Vector3 walk(0, 0, 0);
  if (Window::GetKey('W')) walk += flat_forward;
  if (Window::GetKey('S')) walk -= flat_forward;
  if (Window::GetKey('D')) walk += flat_right;
  if (Window::GetKey('A')) walk -= flat_right;
  if (Window::GetKey(Key::SPACE)) walk += UP;
  if (Window::GetKey('C')) walk -= UP;
  head_position_ += Normalize(walk) * WALK_SPEED * dt;
  head_position_.y = std::clamp(head_position_.y, 0.2f, 3.0f);

  const Vector2 scroll = Window::ScrollDelta();
  if (scroll.y != 0) reach_ = std::clamp(reach_ * std::pow(1.1f, scroll.y), MIN_REACH, MAX_REACH);

  Hand& act = hands_[active_hand_];
  Hand& other = hands_[1 - active_hand_];
  const bool lmb = captured && !swallow_click && Window::GetMouseButton(MouseButton::LEFT);
  act.input.indexTrigger = lmb ? 1.0f : 0.0f;
  act.input.handTrigger = captured && Window::GetMouseButton(MouseButton::RIGHT) ? 1.0f : 0.0f;
  uint32_t buttons = 0;
  if (Window::GetKey('1')) buttons |= XrButton::FIRST;
  if (Window::GetKey('2')) buttons |= XrButton::SECOND;
  if (Window::GetKey('3')) buttons |= XrButton::THUMBSTICK;
  act.input.buttons = buttons;
  Vector2 stick(0, 0);
  if (Window::GetKey(Key::RIGHT)) stick.x += 1;
  if (Window::GetKey(Key::LEFT)) stick.x -= 1;
  if (Window::GetKey(Key::UP)) stick.y += 1;
  if (Window::GetKey(Key::DOWN)) stick.y -= 1;
  act.input.thumbstick = stick;
  other.input = XrHandInput{};
  other.input.indexTrigger = Window::GetKey('Z') ? 1.0f : 0.0f;
  other.input.handTrigger = Window::GetKey('X') ? 1.0f : 0.0f;
}

void DesktopRuntime::PlaceHands() {
  const Quaternion head_rot = Euler(pitch_, yaw_, 0);
  const XrPose head{head_position_, head_rot};
  // The active hand's tip lands on the aim ray at the reach distance, the hand a little below and to
  // its side so the controller shows from behind rather than end-on.
  const Quaternion aim = Euler(pitch_ + aim_pitch_, yaw_ + aim_yaw_, 0);
  const Vector3 dir = aim * FORWARD;
  const Vector3 tip = head_position_ + dir * reach_;
  const float side = active_hand_ == XrHand::LEFT ? -1.0f : 1.0f;
  const Vector3 grip = tip - dir * TIP_OFFSET.z + head_rot * Vector3(side * 0.03f, -0.03f, 0);
  Hand& act = hands_[active_hand_];
  act.pose.rotation = LookRotation(tip - grip, head_rot * UP);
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
    MaterialPropertyBlock body, accent;
    accent.SetColor("_Color", h == active_hand_ ? ACTIVE_ACCENT : IDLE_ACCENT);
    if (cue) {
      body.SetColor("_EmissionColor", CUE_GLOW * 0.6f);
      accent.SetColor("_EmissionColor", CUE_GLOW);
    }
    mr->SetPropertyBlock(cue ? &body : nullptr, 0);
    mr->SetPropertyBlock(&accent, 1);
    hands_[h].cue_shown = cue;
  }
  if (!overlay_ && rig->centerEyeAnchor) BuildOverlay(rig->centerEyeAnchor.get());
  // Draw statistics a frame, averaged over about half a second so the text stays readable.
  const RenderStats& st = Renderer::stats();
  if (st.frames < stats_at_.frames) stats_at_ = st;
  if (st.frames - stats_at_.frames >= 36 || stats_line_.empty()) {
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

void DesktopRuntime::BuildOverlay(Node* centre_eye) {
  Node* root = Node::Create("Desktop Controls Overlay", centre_eye);
  // Top left of a 70-degree view, half a metre in front of the eye; 1 canvas unit = 1 mm.
  root->SetLocalPositionAndRotation(Vector3(-0.56f, 0.31f, 0.5f), QUATERNION_IDENTITY);
  root->SetLocalScale(Vector3(0.001f, 0.001f, 0.001f));
  root->AddComponent<Canvas>()->sortingOrder = 100;
  root->AddComponent<CanvasScaler>()->dynamicPixelsPerUnit = 2;
  auto* rect = root->AddComponent<RectTransform>();
  rect->SetPivot(Vector2(0, 1));
  rect->SetSizeDelta(Vector2(420, 280));
  Node* text_node = Node::Create("Text", root);
  auto* tr = text_node->AddComponent<RectTransform>();
  tr->Stretch(Vector2(8, 8), Vector2(-8, -8));
  auto* text = text_node->AddComponent<Text>();
  text->fontSize = 13;
  text->color = Color(1, 1, 1, 0.92f);
  text->raycastTarget = false;
  text->renderQueue = 4000;
  overlay_ = root;
}

bool DesktopRuntime::HeadPose(XrPose& out) const {
  out = XrPose{head_position_, Euler(pitch_, yaw_, 0)};
  return true;
}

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

void DesktopRuntime::SubmitHaptics(int hand, std::span<const uint8_t> samples) {
  if (hand < 0 || hand >= XrHand::COUNT) return;
  const double length = std::max<double>(HAPTIC_CUE_SECONDS, samples.size() * HapticsSamplePeriod());
  hands_[hand].cue_until = std::max(hands_[hand].cue_until, Time::unscaledTime + length);
}

bool DesktopRuntime::PlayAreaSize(Vector2& out) const {
  out = Vector2(3, 3);
  return true;
}

}  // namespace engine
