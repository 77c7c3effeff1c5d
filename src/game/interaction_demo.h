// InteractionDemo: a block for trying the controller dispatch by hand (content/scenes/InteractionDemo):
// it lights up while hovered, pulses on enter, and follows the hand while the trigger is held.
#pragma once

#include "engine/component.h"
#include "engine/math.h"

namespace VelourUI {
class Controller;
}

namespace fab {

class InteractionDemo : public engine::Component {
 public:
  engine::Color hoverColor{1.0f, 0.85f, 0.3f, 1};
  engine::Color dragColor{0.3f, 0.9f, 1.0f, 1};

  template <class F>
  static void Fields(F& f) {
    f.Add(FAB_FIELD(InteractionDemo, hoverColor)).Add(FAB_FIELD(InteractionDemo, dragColor));
  }

  void Start() override;

  int enters = 0, triggerDowns = 0, drags = 0;

 private:
  void Tint(const engine::Color* color);
  void Ht_onEnter(VelourUI::Controller* c);
  void Ht_onLeave(VelourUI::Controller* c);
  void Ht_onTriggerDown(VelourUI::Controller* c);
  void Ht_onTriggerDrag(VelourUI::Controller* c);
  void Ht_onTriggerUp(VelourUI::Controller* c);

  engine::Vector3 grab_offset_{0, 0, 0};
  bool hovered_ = false;
};

}  // namespace fab
