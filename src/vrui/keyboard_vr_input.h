// KeyboardVRInput: on an input field, turns the VR keyboard's typing events into edits of the field:
// a preview replaces the selection and is selected, a confirm collapses it, Enter and Escape end the edit.
// Positions are code points, as in the field; a caret and Backspace go by graphemes.
#pragma once

#include <string>

#include "engine/component.h"
#include "engine/ui/execute_events.h"
#include "vrui/keyboard_clicker.h"

namespace engine {
class InputField;
}

namespace VelourUI {

class KeyboardVRInput : public engine::Component, public engine::ISelectHandler {
 public:
  using EKeyState = KeyboardClicker::EKeyState;

  KeyboardClicker::KeyboardVREnterEvent onEnter;
  engine::UIEvent<> onEsc;
  // The field's text when it was selected; Escape goes back to it.
  std::string original_text;

  void OnSelect(engine::BaseEventData& e) override;
  void KeyboardTyping(EKeyState state, const std::string& key);

  // The selected range, ordered and clamped to the text.
  void GetBounds(int& start, int& stop) const;
  void SetBounds(int start, int stop);

 private:
  engine::InputField* field() const;
};

}  // namespace VelourUI
