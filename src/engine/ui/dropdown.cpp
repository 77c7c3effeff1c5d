/*
 * Opens and closes a dropdown's list of options and keeps the caption in step with the chosen
 * index. Opening clones the panel template, then its item child once per option; a set list_ is
 * what marks the dropdown as open. A toggle change in the list goes through the same clamping
 * setter that code uses, then closes the list. Changing the options through the methods here
 * closes it too, since its clones would no longer match.
 */
#include "engine/ui/dropdown.h"

#include "engine/content.h"
#include "engine/node.h"
#include "engine/ui/canvas.h"
#include "engine/ui/rect_transform.h"
#include "engine/ui/text.h"
#include "engine/ui/toggle.h"

namespace engine {

REGISTER_COMPONENT(Dropdown);

void Dropdown::Set(int v, bool notify) {
  int n = static_cast<int>(options.size());
  // With 3 options, 7 becomes 2 and -1 becomes 0. The empty case is separate because std::clamp
  // needs an upper bound no lower than the lower one.
  int nv = n == 0 ? 0 : std::clamp(v, 0, n - 1);
  bool changed = nv != value;
  value = nv;
  RefreshShownValue();
  if (changed && notify) onValueChanged.Invoke(value);
}

void Dropdown::SetValue(int v) { Set(v, true); }
void Dropdown::SetValueWithoutNotify(int v) { Set(v, false); }

void Dropdown::ClearOptions() {
  options.clear();
  // Written directly, so onValueChanged is not invoked for this reset.
  value = 0;
  if (isShown()) Hide();
  RefreshShownValue();
}

void Dropdown::AddOptions(const std::vector<std::string>& texts) {
  for (auto& t : texts) options.push_back({t});
  if (isShown()) Hide();
  RefreshShownValue();
}

void Dropdown::RefreshShownValue() {
  if (!captionText) return;
  captionText->text = value >= 0 && value < static_cast<int>(options.size()) ? options[value].text : "";
}

std::vector<Node*> Dropdown::Items() const {
  std::vector<Node*> out;
  for (auto& r : items_)
    if (r) out.push_back(r.get());
  return out;
}

void Dropdown::Show() {
  if (isShown() || !listTemplate || !isActiveAndEnabled() || !IsInteractable()) return;
  Node* list = Instantiate(listTemplate, listTemplate->parent() ? listTemplate->parent() : node());
  list->name = "Dropdown List";
  Node* item_tpl = list->Find("Item");
  if (!item_tpl) {
    Destroy(list);
    return;
  }
  RectTransform* item_rt = RectOf(item_tpl);
  float h = item_rt ? item_rt->sizeDelta.y : 20.0f;
  items_.clear();
  for (size_t i = 0; i < options.size(); ++i) {
    Node* item = Instantiate(item_tpl, item_tpl->parent());
    item->name = "Item " + std::to_string(i) + ": " + options[i].text;
    item->SetActive(true);
    if (auto* rt = RectOf(item)) {
      rt->anchorMin = {0, 1};
      rt->anchorMax = {1, 1};
      rt->pivot = {0.5f, 1};
      rt->sizeDelta = {rt->sizeDelta.x, h};
      // Anchors and pivot are at the top edge, so with h = 20 item 2 sits at y = -40.
      rt->SetAnchoredPosition({rt->anchoredPosition.x, -h * static_cast<float>(i)});
    }
    if (auto* label = item->GetComponentInChildren<Text>(true)) label->text = options[i].text;
    int index = static_cast<int>(i);
    if (auto* toggle = item->GetComponent<Toggle>()) {
      // Set before the listener exists and without notifying, so marking the current option does
      // not count as a choice.
      toggle->SetIsOnWithoutNotify(index == value);
      Ref<Dropdown> self(this);
      // The bool is ignored: switching off the current option's toggle also closes the list, and
      // SetValue then finds nothing changed to report.
      toggle->onValueChanged.AddListener([self, index](bool) {
        if (!self) return;
        self->SetValue(index);
        self->Hide();
      });
    }
    items_.emplace_back(item);
  }
  item_tpl->SetActive(false);
  if (auto* lrt = RectOf(list)) lrt->SetSizeWithCurrentAnchors(1, h * static_cast<float>(options.size()) + 4);
  RaiseToCanvasTop(list);
  list->SetActive(true);
  list_ = list;
}

void Dropdown::RaiseToCanvasTop(Node* list) {
  // Drawn and hit after everything else on the canvas: the list becomes the canvas's last child, with
  // its rectangle restated in canvas units so it stays where the template put it.
  Canvas* canvas = node()->GetComponentInParent<Canvas>();
  RectTransform* lrt = RectOf(list);
  RectTransform* crt = canvas ? RectOf(canvas->node()) : nullptr;
  if (!lrt || !crt || list->parent() == canvas->node()) return;
  Node* cn = canvas->node();
  // Measured before SetParent, while the list still sits where the template put it.
  auto corners = lrt->GetWorldCorners();
  Vector3 a = cn->InverseTransformPoint(corners[0]), b = cn->InverseTransformPoint(corners[2]);
  Vector2 mn(std::min(a.x, b.x), std::min(a.y, b.y)), mx(std::max(a.x, b.x), std::max(a.y, b.y));
  list->SetParent(cn, true);
  list->SetAsLastSibling();
  list->SetLocalRotation(QUATERNION_IDENTITY);
  list->SetLocalScale(ONE3);
  Rect pr = crt->rect();
  Vector2 size = mx - mn;
  Vector2 pivot_at = mn + size * lrt->pivot;
  lrt->anchorMin = lrt->anchorMax = {0.5f, 0.5f};
  lrt->sizeDelta = size;
  // The anchors are at the canvas centre, so the position counts from there: in a canvas rectangle
  // from (0, 0) to (800, 600), a pivot at (500, 400) gives (100, 100).
  lrt->SetAnchoredPosition(pivot_at - Vector2(pr.x + pr.width * 0.5f, pr.y + pr.height * 0.5f));
}

void Dropdown::Hide() {
  if (list_) Destroy(list_.get());
  // Makes isShown() false at once, so a following Show() can build a new list.
  list_.reset();
  items_.clear();
}

void Dropdown::OnPointerClick(PointerEventData&) {
  if (isShown()) {
    Hide();
  } else {
    Show();
  }
}

void Dropdown::OnSubmit(BaseEventData&) { Show(); }

void Dropdown::OnDisable() {
  Hide();
  Selectable::OnDisable();
}

}  // namespace engine
