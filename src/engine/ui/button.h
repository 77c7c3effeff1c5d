// Button: a selectable that calls its click listeners when clicked or submitted.
#pragma once

#include "engine/ui/selectable.h"

namespace engine {

class Button : public Selectable, public IPointerClickHandler, public ISubmitHandler {
 public:
  UIEvent<> onClick;

  template <class F>
  static void Fields(F& f) {
    Selectable::Fields(f);
  }

  // Clicks as the pointer would (only when active and interactable).
  void Press();
  void OnPointerClick(PointerEventData& e) override;
  void OnSubmit(BaseEventData& e) override { Press(); }
};

}  // namespace engine
