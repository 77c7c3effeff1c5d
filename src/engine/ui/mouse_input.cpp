/*
 * Feeds the window's mouse to the PointerDriver once per update, then sends the keyboard to the
 * selected input field. The pointer goes first, so a press that moves the selection decides which
 * field receives the text typed in the same update.
 */
#include "engine/ui/mouse_input.h"

#include "engine/render/window.h"
#include "engine/ui/event_system.h"
#include "engine/ui/input_field.h"
#include "engine/ui/utf8.h"

namespace engine {

REGISTER_COMPONENT(MousePointerInput);

MousePointerInput::MousePointerInput() : driver_(std::make_unique<PointerDriver>()) {}
MousePointerInput::~MousePointerInput() = default;

void MousePointerInput::Update() {
  if (!Window::IsOpen() || Window::IsCursorCaptured()) return;
  Vector2 win = Window::WindowSize(), fb = Window::FramebufferSize();
  // A window without area would make the division below divide by zero.
  if (win.x <= 0 || win.y <= 0) return;
  // Window coordinates grow downwards from the top left; screen points grow upwards, in pixels.
  Vector2 c = Window::CursorPosition() * (fb / win);
  // With an 800x600 window on a 1600x1200 framebuffer, cursor (100, 50) scales to (200, 100) and
  // flips to screen point (200, 1100).
  Vector2 screen(c.x, fb.y - c.y);
  Vector2 wheel = Window::ScrollDelta();
  driver_->Process(screen, Window::GetMouseButton(MouseButton::LEFT), wheel);
  TypeIntoSelectedField();
}

void MousePointerInput::TypeIntoSelectedField() {
  EventSystem* es = EventSystem::current();
  Node* selected = es ? es->currentSelected() : nullptr;
  auto* field = selected ? selected->GetComponent<InputField>() : nullptr;
  if (!field || !field->isFocused()) return;
  // Text goes in before the editing keys, so an Enter in the same update acts on the completed
  // text.
  if (const std::u32string& typed = Window::TypedText(); !typed.empty()) field->Insert(utf8::Encode(typed));
  using K = InputField::EditKey;
  const bool shift = Window::GetKey(Key::LEFT_SHIFT) || Window::GetKey(Key::RIGHT_SHIFT);
  const std::pair<int, K> keys[] = {{Key::BACKSPACE, K::Backspace},
                                    {Key::DELETE_KEY, K::Delete},
                                    {Key::LEFT, K::Left},
                                    {Key::RIGHT, K::Right},
                                    {Key::UP, K::Up},
                                    {Key::DOWN, K::Down},
                                    {Key::HOME, K::Home},
                                    {Key::END, K::End},
                                    {Key::ENTER, K::Enter},
                                    {Key::ESCAPE, K::Escape}};
  // Focus is checked again for each key: once one ends the editing, the rest are dropped.
  for (auto [key, edit] : keys)
    if (Window::GetKeyDown(key) && field->isFocused()) field->ProcessKey(edit, shift);
}

void MousePointerInput::OnDisable() { driver_->Release(); }

}  // namespace engine
