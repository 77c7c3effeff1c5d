// MainMenuButton: a button of the main menu's canvas. The menu highlights it while a beam points at it
// (Enter) and tells it which slot its row shows (extra_index); the highlight fades back over DECAY_MAX.
// The colour it tints is its image's, or its text's when it has no image.
#pragma once

#include <optional>
#include <vector>

#include "engine/component.h"
#include "engine/math.h"

namespace engine {
class Graphic;
}

namespace fab {

class MainMenuButton : public engine::Component {
 public:
  static constexpr float DECAY_MAX = 0.2f;
  static inline const engine::Color HOVER_COLOR{1.0f, 0.92156863f, 0.015686275f, 1.0f};
  static inline const engine::Color PRESSED_COLOR{1.0f, 0.0f, 0.0f, 1.0f};

  // 0: hover colour, 1: pressed colour.
  std::vector<engine::Color> altColors{HOVER_COLOR, PRESSED_COLOR};
  template <class F>
  static void Fields(F& f) {
    f.Add(FAB_FIELD(MainMenuButton, altColors));
  }

  int extra_index = 0;
  // The button's own colour while it is highlighted.
  std::optional<engine::Color> default_color;
  engine::Color alt_color{0, 0, 0, 0};
  double decay_end = 0;

  // Highlights with altColors[num] (the default colour of that index when the list is shorter).
  void Enter(int num);
  void Update() override;

  // The image on the button, else the first text under it; null when it has neither.
  engine::Graphic* TintedGraphic() const;
};

}  // namespace fab
