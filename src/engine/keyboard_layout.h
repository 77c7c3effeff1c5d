// KeyboardLayout: the characters a keyboard layout gives for a PC scan code with Shift and AltGr held,
// its dead keys and their compositions with a following key, for the labels of the VR keyboard. One
// keymap (rules evdev, model pc105) is compiled per layout name; compiling takes tens of milliseconds,
// so Current() keeps one. Stands on xkbcommon; no xkbcommon type leaves keyboard_layout.cpp.
#pragma once

#include <memory>
#include <string>

namespace engine {

class KeyboardLayout {
 public:
  // Text of a dead key: this prefix followed by the dead key's spacing character ("[DEAD_KEY]^").
  static constexpr const char* DEAD_KEY = "[DEAD_KEY]";

  // Compiles `layout`; an unknown name logs "keyboard layout '<name>' not found, using us" and uses "us".
  explicit KeyboardLayout(const std::string& layout);
  ~KeyboardLayout();
  KeyboardLayout(const KeyboardLayout&) = delete;
  KeyboardLayout& operator=(const KeyboardLayout&) = delete;

  // The layout in use: set by Select, else $XKB_DEFAULT_LAYOUT, else "us".
  static KeyboardLayout& Current();
  // Replaces the current layout (the command line's --keyboard-layout).
  static void Select(const std::string& layout);

  // The name actually compiled (the fallback's when the asked one was unknown).
  const std::string& name() const { return name_; }
  // Right Alt shifts to the third level (AltGr texts exist).
  bool hasAltGr() const;

  // UTF-8 text of `scancode` with the given modifiers: DEAD_KEY + its spacing character for a dead key,
  // empty when the key gives nothing. With `next_scancode` > 0 and a dead key, the dead key composed with
  // the next key (typed with `next_shift`), or the dead key's character followed by that key's text when
  // they do not compose.
  std::string GetCharsFromKeys(int scancode, bool shift, bool altGr, int next_scancode = 0,
                               bool next_shift = false) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string name_;
};

}  // namespace engine
