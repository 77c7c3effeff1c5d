/*
 * Keeps the edited text as UTF-8 with an anchor and a focus counted in code points, and mirrors it
 * into a label. Typed text and deletions meet in one replace step, which decodes, edits, encodes
 * again, moves the caret, then refreshes the label and calls listeners. Clicks and vertical moves
 * ask the label's layout for positions, so the label must hold the same text. The caret graphic
 * reads the field's state each time its mesh is built and draws either the selection or a blinking
 * bar.
 */
#include "engine/ui/input_field.h"

#include <algorithm>

#include "engine/node.h"
#include "engine/time.h"
#include "engine/ui/event_system.h"
#include "engine/ui/graphemes.h"
#include "engine/ui/rect_transform.h"
#include "engine/ui/text.h"
#include "engine/ui/utf8.h"

namespace engine {

REGISTER_COMPONENT(InputField);
REGISTER_COMPONENT(InputCaret);

namespace {
constexpr double BLINK_PERIOD = 1.0;
}

int InputField::length() const {
  // Counted only when unknown; the edit paths store the new count together with the text.
  if (length_ < 0) length_ = static_cast<int>(utf8::Length(text_));
  return length_;
}

void InputField::Awake() {
  EnsureCaret();
  ForceLabelUpdate();
}

void InputField::OnEnable() {
  Selectable::OnEnable();
  EnsureCaret();
  ForceLabelUpdate();
}

void InputField::OnDisable() {
  // Disabling a focused field ends the edit, so the end-of-edit listeners run here too.
  if (focused_) DeactivateInputField();
  Selectable::OnDisable();
}

void InputField::EnsureCaret() {
  if (caret_ || !textComponent || !textComponent->node()) return;
  Node* label = textComponent->node();
  Node* parent = label->parent() ? label->parent() : node();
  Node* n = parent->Find("Caret");
  // An existing child is reused only if it carries the caret component; another node that merely
  // has the name is left alone.
  if (!n || !n->GetComponent<InputCaret>()) {
    n = Node::Create("Caret", parent);
    n->SetLayer(label->layer());
    auto* rt = n->AddComponent<RectTransform>();
    // Copies the label's layout so that both rectangles coincide.
    if (auto* lrt = RectOf(label)) {
      rt->anchorMin = lrt->anchorMin;
      rt->anchorMax = lrt->anchorMax;
      rt->pivot = lrt->pivot;
      rt->anchoredPosition = lrt->anchoredPosition;
      rt->sizeDelta = lrt->sizeDelta;
      rt->ApplyLayout();
    }
    n->AddComponent<InputCaret>();
    // Behind the label, so the selection highlight does not cover the glyphs.
    n->SetSiblingIndex(label->GetSiblingIndex());
  }
  auto* c = n->GetComponent<InputCaret>();
  c->field = this;
  c->raycastTarget = false;
  caret_ = c;
}

void InputField::ForceLabelUpdate() {
  // Positions are pulled back into the text before anything is shown, because the text may have
  // become shorter.
  int n = length();
  anchor_ = std::clamp(anchor_, 0, n);
  focus_ = std::clamp(focus_, 0, n);
  if (textComponent) {
    // Layout positions are used directly as positions in the text, so markup has to stay literal
    // characters.
    textComponent->supportRichText = false;
    if (!multiLine()) textComponent->horizontalOverflow = Text::HorizontalOverflow::Overflow;
    textComponent->text = text_;
  }
  if (placeholder) placeholder->cull = !text_.empty();
}

void InputField::SetTextWithoutNotify(const std::string& s) {
  std::u32string t = utf8::Decode(s);
  if (!multiLine()) t.erase(std::remove(t.begin(), t.end(), U'\n'), t.end());
  // Cutting at a cluster boundary avoids splitting a character: with limit 4 and a cluster
  // covering positions 3 to 5, three code points remain.
  if (characterLimit > 0 && static_cast<int>(t.size()) > characterLimit)
    t.resize(graphemes::Floor(t, characterLimit));
  text_ = utf8::Encode(t);
  length_ = static_cast<int>(t.size());
  ForceLabelUpdate();
}

void InputField::SetText(const std::string& s) {
  std::string before = text_;
  SetTextWithoutNotify(s);
  // Compared after filtering and clamping, so a call that ends in the same text notifies nobody.
  if (text_ != before) onValueChanged.Invoke(text_);
}

void InputField::SetCaretPosition(int p) {
  p = std::clamp(p, 0, length());
  anchor_ = focus_ = p;
  caret_blink_start_ = Time::unscaledTime;
}
void InputField::SetSelectionAnchorPosition(int p) { anchor_ = std::clamp(p, 0, length()); }
void InputField::SetSelectionFocusPosition(int p) {
  focus_ = std::clamp(p, 0, length());
  caret_blink_start_ = Time::unscaledTime;
}

void InputField::SelectAll() {
  anchor_ = 0;
  focus_ = length();
}

std::string InputField::selectedText() const {
  // Decoded first because the selection counts code points, not bytes.
  std::u32string t = utf8::Decode(text_);
  int a = std::min(anchor_, focus_), b = std::max(anchor_, focus_);
  return utf8::Encode(std::u32string_view(t).substr(a, b - a));
}

void InputField::ActivateInputField() {
  if (!isActiveAndEnabled() || !IsInteractable()) return;
  // A field already focused keeps its selection; going on would select everything again.
  if (focused_) return;
  EnsureCaret();
  focused_ = true;
  caret_blink_start_ = Time::unscaledTime;
  SelectAll();
  ForceLabelUpdate();
}

void InputField::DeactivateInputField() {
  // Enter followed by a deselect reaches this twice; the guard makes the listeners run once per
  // activation.
  if (!focused_) return;
  focused_ = false;
  anchor_ = focus_;
  ForceLabelUpdate();
  onEndEdit.Invoke(text_);
}

void InputField::Replace(int from, int to, const std::u32string& with) {
  std::u32string t = utf8::Decode(text_);
  int n = static_cast<int>(t.size());
  from = std::clamp(from, 0, n);
  // Clamped from `from` upwards, so the replaced range cannot be negative.
  to = std::clamp(to, from, n);
  std::u32string ins = with;
  if (!multiLine()) ins.erase(std::remove(ins.begin(), ins.end(), U'\n'), ins.end());
  if (characterLimit > 0) {
    // Space left once the replaced part is gone: limit 10, length 8 and 2 replaced leave 10 - (8 -
    // 2) = 4, so an insertion of 6 is cut to 4, or less if that would split a cluster. Text
    // already over the limit gives a negative room, treated as zero.
    int room = characterLimit - (n - (to - from));
    if (room < static_cast<int>(ins.size())) ins.resize(graphemes::Floor(ins, std::max(room, 0)));
  }
  t.replace(from, to - from, ins);
  text_ = utf8::Encode(t);
  // Length and caret are set before the notification, since the label refresh clamps against the
  // length and listeners may read both.
  length_ = static_cast<int>(t.size());
  anchor_ = focus_ = from + static_cast<int>(ins.size());
  caret_blink_start_ = Time::unscaledTime;
  Changed();
}

void InputField::Changed() {
  ForceLabelUpdate();
  onValueChanged.Invoke(text_);
}

void InputField::Insert(const std::string& typed) {
  if (readOnly) return;
  int a = std::min(anchor_, focus_), b = std::max(anchor_, focus_);
  Replace(a, b, utf8::Decode(typed));
}

void InputField::ProcessKey(EditKey key, bool shift) {
  // Movement and deletion go by graphemes: a base with its marks, a flag or a joined emoji is one step.
  const std::u32string t = utf8::Decode(text_);
  const int n = static_cast<int>(t.size());
  int a = std::min(anchor_, focus_), b = std::max(anchor_, focus_);
  auto move = [&](int to) {
    to = std::clamp(to, 0, n);
    // With shift the anchor stays put, so the selection stretches from it to the new focus.
    if (shift) {
      focus_ = to;
    } else {
      anchor_ = focus_ = to;
    }
    caret_blink_start_ = Time::unscaledTime;
  };
  // Moves to the neighbouring line by aiming at its middle height under the caret's current x: a
  // line with top 40 and height 20 is probed at y = 30. Going above the first line lands at the
  // start, below the last at the end.
  auto line_move = [&](int dir) {
    if (!textComponent) return move(dir < 0 ? 0 : n);
    const TextLayout& l = textComponent->GetLayout();
    if (l.carets.empty() || l.lines.empty()) return;
    const TextCaret& c = l.carets[std::clamp(focus_, 0, static_cast<int>(l.carets.size()) - 1)];
    int line = c.line + dir;
    if (line < 0) return move(0);
    if (line >= static_cast<int>(l.lines.size())) return move(n);
    const TextLine& tl = l.lines[line];
    move(l.CaretAt(Vector2(c.x, tl.top - tl.height * 0.5f)));
  };
  switch (key) {
    case EditKey::Backspace:
      if (readOnly) return;
      if (a != b) {
        Replace(a, b, U"");
      } else if (a > 0) {
        // For "e" plus a combining accent with the caret at 2, the boundary before is 0, so both
        // code points go.
        Replace(graphemes::Previous(t, a), a, U"");
      }
      break;
    case EditKey::Delete:
      if (readOnly) return;
      if (a != b) {
        Replace(a, b, U"");
      } else if (a < n) {
        Replace(a, graphemes::Next(t, a), U"");
      }
      break;
    case EditKey::Left:
      // Without shift, an arrow only collapses the selection to the matching edge: for 2 to 5,
      // Left gives 2 and Right gives 5.
      if (!shift && a != b) return move(a);
      move(graphemes::Previous(t, focus_));
      break;
    case EditKey::Right:
      if (!shift && a != b) return move(b);
      move(graphemes::Next(t, focus_));
      break;
    case EditKey::Home:
      move(0);
      break;
    case EditKey::End:
      move(n);
      break;
    case EditKey::Up:
      line_move(-1);
      break;
    case EditKey::Down:
      line_move(1);
      break;
    case EditKey::SelectAll:
      SelectAll();
      break;
    case EditKey::Enter:
      // The other two line types both submit, and submit listeners run before the end-of-edit
      // ones.
      if (lineType == LineType::MultiLineNewline) {
        Insert("\n");
      } else {
        onSubmit.Invoke(text_);
        DeactivateInputField();
      }
      break;
    case EditKey::Escape:
      DeactivateInputField();
      break;
  }
}

int InputField::PositionAt(const PointerEventData& e) {
  // Without a label or a mappable pointer the focus is returned, so the caret stays where it is.
  if (!textComponent) return focus_;
  Vector2 local;
  if (!PointerToLocal(textComponent->rectTransform(), e, local)) return focus_;
  return textComponent->GetLayout().CaretAt(local);
}

void InputField::OnPointerDown(PointerEventData& e) {
  Selectable::OnPointerDown(e);
  if (!isActiveAndEnabled() || !IsInteractable()) return;
  if (auto* es = EventSystem::current(); es && es->currentSelected() != node())
    es->SetSelected(node(), e);
  // Does nothing if selecting the node has already activated the field. It must precede the caret
  // placement, because activation selects all.
  ActivateInputField();
  // A press places the caret (activation by selection alone selects everything).
  SetCaretPosition(PositionAt(e));
}

void InputField::OnDrag(PointerEventData& e) {
  if (!focused_) return;
  SetSelectionFocusPosition(PositionAt(e));
}

void InputField::OnSelect(BaseEventData& e) {
  Selectable::OnSelect(e);
  ActivateInputField();
}

void InputField::OnDeselect(BaseEventData& e) {
  DeactivateInputField();
  Selectable::OnDeselect(e);
}

void InputField::OnSubmit(BaseEventData&) {
  if (!focused_) ActivateInputField();
}

void InputField::Update() {
  // The field's text is the authority: a label changed from elsewhere is overwritten on the next
  // update.
  if (textComponent && textComponent->text != text_) ForceLabelUpdate();
}

// --- caret graphic ---

void InputCaret::PopulateMesh(std::vector<UIMeshBatch>& out) {
  if (!field || !field->focused_ || !field->textComponent) return;
  Text* label = field->textComponent;
  const TextLayout& l = label->GetLayout();
  // The label and this node share a rectangle; map label units to ours.
  Node* ln = label->node();
  // Carries two opposite corners through world space; the minimum and absolute difference keep the
  // size positive even if an axis flips between the nodes.
  auto to_local = [&](const Rect& r) {
    Vector3 a = node()->InverseTransformPoint(ln->TransformPoint(Vector3(r.x, r.y, 0)));
    Vector3 b = node()->InverseTransformPoint(ln->TransformPoint(Vector3(r.xMax(), r.yMax(), 0)));
    return Rect{std::min(a.x, b.x), std::min(a.y, b.y), std::fabs(b.x - a.x), std::fabs(b.y - a.y)};
  };
  UIMeshBatch b;
  if (field->hasSelection()) {
    for (const Rect& r : l.SelectionRects(field->anchor_, field->focus_))
      b.AddRect(to_local(r), field->selectionColor * tint);
  } else {
    double t = Time::unscaledTime - field->caret_blink_start_;
    // Visible for the first half of each period: shown at 0.3 s, hidden at 0.7 s, shown again at
    // 1.2 s. Edits and caret moves restart the clock, so the bar shows right after them.
    bool on = std::fmod(t, BLINK_PERIOD) < BLINK_PERIOD * 0.5;
    if (on) {
      Rect r = l.CaretRect(field->focus_, field->caretWidth);
      // An empty layout has no line to measure, so a bar is made at the label's top left: font
      // size 20 gives a height of 24, hanging down from the top edge.
      if (l.lines.empty()) {
        Rect lr = label->rectTransform() ? label->rectTransform()->rect() : Rect{};
        r = Rect{lr.x, lr.yMax() - label->fontSize * 1.2f, field->caretWidth, label->fontSize * 1.2f};
      }
      b.AddRect(to_local(r), field->caretColor * tint);
    }
  }
  // In the hidden half of the blink nothing was added, so no empty batch is passed on.
  if (!b.vertices.empty()) out.push_back(std::move(b));
}

}  // namespace engine
