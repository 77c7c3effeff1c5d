/*
 * Applies the keyboard's events to the InputField on the same node. The field's selection is the
 * sole record of the pending preview: Preview replaces the selection and selects the new text, and
 * Confirm collapses it to its end. KeyboardTyping reads the range with GetBounds, edits, and
 * writes it back with SetBounds. The text saved on selection or on a single-line Enter is what Esc
 * restores.
 */
#include "vrui/keyboard_vr_input.h"

#include <algorithm>

#include "engine/node.h"
#include "engine/ui/graphemes.h"
#include "engine/ui/input_field.h"
#include "engine/ui/utf8.h"

namespace VelourUI {

REGISTER_COMPONENT(KeyboardVRInput);

engine::InputField* KeyboardVRInput::field() const { return GetComponent<engine::InputField>(); }

void KeyboardVRInput::OnSelect(engine::BaseEventData&) {
  if (auto* f = field()) original_text = f->text();
}

void KeyboardVRInput::GetBounds(int& start, int& stop) const {
  const engine::InputField* f = field();
  const int n = f->length();
  // The anchor may lie after the focus: 7 and 4 give start 4, stop 7. Callers must make sure the
  // field exists.
  int a = f->selectionAnchorPosition(), b = f->selectionFocusPosition();
  if (a == b) a = b = f->caretPosition();
  start = std::clamp(std::min(a, b), 0, n);
  stop = std::clamp(std::max(a, b), 0, n);
  // A caret lands between graphemes; a selection is the previewed text itself, which may be a mark
  // joining the character before it and must not take that character with it.
  if (start == stop) start = stop = engine::graphemes::Floor(engine::utf8::Decode(f->text()), start);
}

void KeyboardVRInput::SetBounds(int start, int stop) {
  engine::InputField* f = field();
  f->SetCaretPosition(stop);
  f->SetSelectionAnchorPosition(start);
  f->SetSelectionFocusPosition(stop);
  f->ForceLabelUpdate();
}

void KeyboardVRInput::KeyboardTyping(EKeyState state, const std::string& key) {
  engine::InputField* f = field();
  if (!f) return;
  f->ActivateInputField();
  int start = 0, stop = 0;
  GetBounds(start, stop);
  switch (state) {
    case EKeyState::Preview: {
      SetBounds(start, stop);
      f->Insert(key);
      // With "ab" and the caret at 2, "^" selects 2 to 3, and a following "ê" replaces just that.
      // The minimum covers a field that took in less than the whole key.
      SetBounds(start, std::min(f->length(), start + static_cast<int>(engine::utf8::Length(key))));
      break;
    }
    case EKeyState::Confirm:
      SetBounds(stop, stop);
      break;
    case EKeyState::Special_Backspace:
      if (start == stop) {
        // At the start of the text there is nothing to delete.
        if (start == 0) break;
        start = engine::graphemes::Previous(engine::utf8::Decode(f->text()), start);
      }
      SetBounds(start, stop);
      f->Insert("");
      SetBounds(start, start);
      break;
    case EKeyState::Special_Tab:
      break;
    case EKeyState::Special_Enter:
      if (f->multiLine()) {
        SetBounds(start, stop);
        f->Insert("\n");
        // Read again because the insertion moved the caret.
        GetBounds(start, stop);
        SetBounds(stop, stop);
      } else {
        // The submitted text becomes the one a later Esc returns to.
        original_text = f->text();
        f->SelectAll();
        f->DeactivateInputField();
        f->ActivateInputField();
      }
      onEnter.Invoke(f->text());
      break;
    case EKeyState::Special_Esc:
      f->SetText(original_text);
      // With everything selected, the next preview replaces the whole text.
      f->SelectAll();
      onEsc.Invoke();
      break;
  }
}

}  // namespace VelourUI
