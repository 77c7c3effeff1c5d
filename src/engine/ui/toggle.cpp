/*
 * Flips a boolean on click or submit and keeps the check graphic's cull flag opposite to it,
 * redrawing before listeners hear of the change.
 */
#include "engine/ui/toggle.h"

#include "engine/ui/graphic.h"

namespace engine {

REGISTER_COMPONENT(Toggle);

void Toggle::OnEnable() {
  Selectable::OnEnable();
  UpdateGraphic();
}

void Toggle::UpdateGraphic() {
  if (graphic) graphic->cull = !isOn;
}

void Toggle::SetIsOnWithoutNotify(bool on) {
  isOn = on;
  UpdateGraphic();
}

void Toggle::SetIsOn(bool on) {
  // Setting the current state again stops here, so listeners hear real changes only.
  if (on == isOn) return;
  SetIsOnWithoutNotify(on);
  onValueChanged.Invoke(isOn);
}

void Toggle::OnPointerClick(PointerEventData&) {
  if (isActiveAndEnabled() && IsInteractable()) SetIsOn(!isOn);
}

void Toggle::OnSubmit(BaseEventData&) {
  if (isActiveAndEnabled() && IsInteractable()) SetIsOn(!isOn);
}

}  // namespace engine
