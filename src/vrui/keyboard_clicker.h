// KeyboardClicker: the in-world keyboard's typing events. It never edits text itself: every key sends a
// state and a string to the listeners of onKeyboardTyping (a key is previewed, then confirmed, so a later
// press can still replace it). The receiver for text fields is KeyboardVRInput.
#pragma once

#include <string>

#include "engine/ui/ui_event.h"

namespace VelourUI {

class KeyboardClicker {
 public:
  enum class EKeyState {
    Preview = 0,            // text replacing the current preview (empty removes it)
    Confirm = 1,            // the receiver commits the preview
    Special_Backspace = 2,  // empty text
    Special_Tab = 3,        // the key's extra character
    Special_Enter = 4,      // the key's extra character
    Special_Esc = 5,        // empty text
  };
  using KeyboardTypingEvent = engine::UIEvent<EKeyState, const std::string&>;
  using KeyboardVREnterEvent = engine::UIEvent<const std::string&>;

  static constexpr const char* DEAD_KEY = "[DEAD_KEY]";
};

}  // namespace VelourUI
