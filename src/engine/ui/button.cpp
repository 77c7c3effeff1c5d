/*
 * Passes pointer clicks to Press, which ignores them unless active and interactable.
 */
#include "engine/ui/button.h"

namespace engine {

REGISTER_COMPONENT(Button);

void Button::Press() {
  if (!isActiveAndEnabled() || !IsInteractable()) return;
  onClick.Invoke();
}

void Button::OnPointerClick(PointerEventData&) { Press(); }

}  // namespace engine
