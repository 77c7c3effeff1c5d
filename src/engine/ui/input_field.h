// InputField: an editable text. It shows its text through `textComponent` (the label; `placeholder`
// while empty), keeps a caret and a selection (anchor and focus, in code points), edits from typed
// text and keys while focused, and draws the caret and the selection highlight on a "Caret" child it
// makes. Selecting the field (pointer press or the event system) activates it; deselecting, Enter in a
// single-line field or Escape deactivates it and calls the end-of-edit listeners with the text.
#pragma once

#include <string>

#include "engine/ui/selectable.h"

namespace engine {

class Text;
class InputCaret;

class InputField : public Selectable, public IDragHandler, public ISubmitHandler {
 public:
  enum class LineType { SingleLine = 0, MultiLineSubmit = 1, MultiLineNewline = 2 };
  // Keys the field understands besides typed text.
  enum class EditKey { Backspace, Delete, Left, Right, Home, End, Up, Down, Enter, Escape, SelectAll };

  Text* textComponent = nullptr;
  Graphic* placeholder = nullptr;
  LineType lineType = LineType::SingleLine;
  int characterLimit = 0;  // 0: none
  bool readOnly = false;
  Color caretColor{0.2f, 0.2f, 0.2f, 1};
  Color selectionColor{0.66f, 0.81f, 1.0f, 0.75f};
  float caretWidth = 1.5f;

  template <class F>
  static void Fields(F& f) {
    Selectable::Fields(f);
    f.Add(FAB_FIELD(InputField, textComponent))
        .Add(FAB_FIELD(InputField, placeholder))
        .Add(FAB_FIELD(InputField, lineType))
        .Add(FAB_FIELD(InputField, characterLimit))
        .Add(FAB_FIELD(InputField, readOnly))
        .Add(FAB_FIELD(InputField, caretColor))
        .Add(FAB_FIELD(InputField, selectionColor))
        .Add(FAB_FIELD(InputField, caretWidth))
        .Add("text", &InputField::text_);
  }

  UIEvent<const std::string&> onValueChanged;
  UIEvent<const std::string&> onEndEdit;
  UIEvent<const std::string&> onSubmit;

  const std::string& text() const { return text_; }
  // Replaces the text (clamped to the limit), keeps the caret inside it and calls value-changed.
  void SetText(const std::string& s);
  void SetTextWithoutNotify(const std::string& s);
  int length() const;
  bool multiLine() const { return lineType != LineType::SingleLine; }

  // Positions in code points, 0..length.
  int caretPosition() const { return focus_; }
  int selectionAnchorPosition() const { return anchor_; }
  int selectionFocusPosition() const { return focus_; }
  void SetCaretPosition(int p);  // collapses the selection there
  void SetSelectionAnchorPosition(int p);
  void SetSelectionFocusPosition(int p);
  void SelectAll();
  bool hasSelection() const { return anchor_ != focus_; }
  std::string selectedText() const;

  bool isFocused() const { return focused_; }
  void ActivateInputField();
  void DeactivateInputField();
  // Shows the text in the label now (after changes from code).
  void ForceLabelUpdate();

  // Replaces the selection with typed text (line feeds only in a multi-line field).
  void Insert(const std::string& typed);
  // One edit key; `shift` extends the selection with movement keys.
  void ProcessKey(EditKey key, bool shift = false);

  void OnPointerDown(PointerEventData& e) override;
  void OnDrag(PointerEventData& e) override;
  void OnSelect(BaseEventData& e) override;
  void OnDeselect(BaseEventData& e) override;
  void OnSubmit(BaseEventData& e) override;

  void Awake() override;
  void OnEnable() override;
  void OnDisable() override;
  void Update() override;

 private:
  friend class InputCaret;
  void Replace(int from, int to, const std::u32string& with);
  void Changed();
  int PositionAt(const PointerEventData& e);
  void EnsureCaret();

  std::string text_;
  mutable int length_ = -1;  // code points of text_; -1: to count
  int anchor_ = 0;
  int focus_ = 0;
  bool focused_ = false;
  double caret_blink_start_ = 0;
  Ref<InputCaret> caret_;
};

// The caret and selection graphic of an input field, on its "Caret" child.
class InputCaret : public Graphic {
 public:
  InputField* field = nullptr;
  void PopulateMesh(std::vector<UIMeshBatch>& out) override;
  bool HitTest(Vector2) const override { return false; }
};

}  // namespace engine
