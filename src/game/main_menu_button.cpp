/*
 * Tints the button's graphic at once on Enter and lets Update blend it back, with default_color
 * set just while a highlight runs.
 */
#include "game/main_menu_button.h"

#include "engine/node.h"
#include "engine/time.h"
#include "engine/ui/image.h"
#include "engine/ui/text.h"

namespace fab {

engine::Graphic* MainMenuButton::TintedGraphic() const {
  if (auto* image = node()->GetComponent<engine::Image>()) return image;
  return node()->GetComponentInChildren<engine::Text>(true);
}

void MainMenuButton::Enter(int num) {
  engine::Graphic* g = TintedGraphic();
  if (!g || num < 0) return;
  // Enter is repeated while a beam rests here; saving again would take the tint for the button's
  // own colour.
  if (!default_color) default_color = g->color;
  if (num < static_cast<int>(altColors.size()))
    alt_color = altColors[static_cast<size_t>(num)];
  else
    alt_color = num == 0 ? HOVER_COLOR : PRESSED_COLOR;
  decay_end = engine::Time::time + DECAY_MAX;
  g->color = alt_color;
}

void MainMenuButton::Update() {
  if (!default_color) return;
  engine::Graphic* g = TintedGraphic();
  if (!g) return;
  // Falls from 1 to 0 over 0.2 s: 0.05 s after Enter it is 0.75.
  const float f = static_cast<float>((decay_end - engine::Time::time) / DECAY_MAX);
  g->color = engine::Lerp(*default_color, alt_color, engine::Clamp01(f));
  if (f <= 0) default_color.reset();
}

REGISTER_COMPONENT(MainMenuButton);

}  // namespace fab
