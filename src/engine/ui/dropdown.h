// Dropdown: a selectable showing the chosen option in `captionText`. A click opens a list made from
// `itemTemplate` (an inactive child holding a Toggle and a Text for one option), one item per option,
// laid out downwards below the dropdown and drawn above the rest of the canvas; clicking an item chooses it,
// closes the list and calls the value-changed listeners with the new index. Options can be replaced at any
// time.
#pragma once

#include <string>
#include <vector>

#include "engine/ui/selectable.h"

namespace engine {

class Text;

class Dropdown : public Selectable, public IPointerClickHandler, public ISubmitHandler {
 public:
  struct OptionData {
    std::string text;
    template <class F>
    static void Fields(F& f) {
      f.Add(FAB_FIELD(OptionData, text));
    }
  };

  Text* captionText = nullptr;
  // The list panel (inactive); its child "Item" is copied for each option and has a Toggle and a Text.
  Node* listTemplate = nullptr;
  std::vector<OptionData> options;
  int value = 0;
  UIEvent<int> onValueChanged;

  template <class F>
  static void Fields(F& f) {
    Selectable::Fields(f);
    f.Add(FAB_FIELD(Dropdown, captionText))
        .Add(FAB_FIELD(Dropdown, listTemplate))
        .Add(FAB_FIELD(Dropdown, options))
        .Add(FAB_FIELD(Dropdown, value));
  }

  void SetValue(int v);
  void SetValueWithoutNotify(int v);
  void ClearOptions();
  void AddOptions(const std::vector<std::string>& texts);
  void RefreshShownValue();

  void Show();
  void Hide();
  bool isShown() const { return static_cast<bool>(list_); }
  // The open list's items, in option order (empty while closed).
  std::vector<Node*> Items() const;

  void OnPointerClick(PointerEventData& e) override;
  void OnSubmit(BaseEventData& e) override;
  void Awake() override { RefreshShownValue(); }
  void OnDisable() override;

 private:
  void Set(int v, bool notify);
  void RaiseToCanvasTop(Node* list);
  Ref<Node> list_;
  std::vector<Ref<Node>> items_;
};

}  // namespace engine
