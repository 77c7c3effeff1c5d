// Toggle: a selectable with an on state shown by its check graphic; a click flips it and calls the
// value-changed listeners with the new state.
#pragma once

#include "engine/ui/selectable.h"

namespace engine {

class Toggle : public Selectable, public IPointerClickHandler, public ISubmitHandler {
 public:
  bool isOn = false;
  // Shown while the toggle is on.
  Graphic* graphic = nullptr;
  UIEvent<bool> onValueChanged;

  template <class F>
  static void Fields(F& f) {
    Selectable::Fields(f);
    f.Add(FAB_FIELD(Toggle, isOn)).Add(FAB_FIELD(Toggle, graphic));
  }

  void SetIsOn(bool on);
  void SetIsOnWithoutNotify(bool on);
  void OnPointerClick(PointerEventData& e) override;
  void OnSubmit(BaseEventData& e) override;

  void Awake() override { UpdateGraphic(); }
  void OnEnable() override;

 private:
  void UpdateGraphic();
};

}  // namespace engine
