// Main-menu buttons: the highlight colours, the 0.2 s fade back, and which graphic is tinted.
#include <gtest/gtest.h>

#include "engine/node.h"
#include "engine/render/texture.h"
#include "engine/time.h"
#include "engine/ui/image.h"
#include "engine/ui/rect_transform.h"
#include "engine/ui/text.h"
#include "engine_fixture.h"
#include "game/main_menu_button.h"

namespace fab {
namespace {

using engine::Color;

class MainMenuButtonTest : public fabtest::EngineTest {
 protected:
  static constexpr Color OWN{0.2f, 0.3f, 0.4f, 1};
  // A button with an image and a label, or with the label alone.
  MainMenuButton* MakeButton(bool with_image) {
    engine::Node* n = engine::Node::Create("LoadGame");
    n->AddComponent<engine::RectTransform>();
    if (with_image) n->AddComponent<engine::Image>()->color = OWN;
    engine::Node* label = engine::Node::Create("Text", n);
    label->AddComponent<engine::RectTransform>();
    label->AddComponent<engine::Text>()->color = with_image ? Color(0, 0, 0, 1) : OWN;
    return n->AddComponent<MainMenuButton>();
  }
  static void ExpectColor(const Color& got, const Color& want, const char* what) {
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], want[i], 1e-4f) << what << ", channel " << i;
  }
};

TEST_F(MainMenuButtonTest, HighlightFadesBackOverAFifthOfASecond) {
  for (bool with_image : {true, false}) {
    SCOPED_TRACE(with_image ? "image button" : "text-only button");
    MainMenuButton* b = MakeButton(with_image);
    engine::Graphic* tinted = b->TintedGraphic();
    ASSERT_NE(tinted, nullptr);
    EXPECT_EQ(tinted == b->node()->GetComponent<engine::Image>(), with_image);
    Step();
    b->Enter(0);
    ExpectColor(tinted->color, MainMenuButton::HOVER_COLOR, "at once");
    ASSERT_TRUE(b->default_color);
    ExpectColor(*b->default_color, OWN, "remembered");
    Step(6);  // 0.1 s
    ExpectColor(tinted->color, engine::Lerp(OWN, MainMenuButton::HOVER_COLOR, 0.5f), "half way");
    Step(7);
    ExpectColor(tinted->color, OWN, "faded back");
    EXPECT_FALSE(b->default_color) << "forgotten once faded";
    if (with_image) {
      ExpectColor(b->node()->GetComponentInChildren<engine::Text>()->color, Color(0, 0, 0, 1),
                  "the label of an image button keeps its colour");
    }
  }
}

TEST_F(MainMenuButtonTest, TheFadeStartsAtTheLastHighlight) {
  MainMenuButton* b = MakeButton(true);
  // Pointed at for half a second, as the menu does after each frame's update.
  for (int i = 0; i < 30; ++i) {
    Step();
    b->Enter(0);
  }
  Step(6);
  ExpectColor(b->TintedGraphic()->color, engine::Lerp(OWN, MainMenuButton::HOVER_COLOR, 0.5f),
              "0.1 s after the last highlight");
  // A press on top of a hover keeps the colour remembered at the first highlight.
  b->Enter(1);
  ExpectColor(b->TintedGraphic()->color, MainMenuButton::PRESSED_COLOR, "pressed");
  ExpectColor(*b->default_color, OWN, "still its own colour");
  Step(13);
  ExpectColor(b->TintedGraphic()->color, OWN, "after the press");
}

TEST_F(MainMenuButtonTest, ContentColoursAndShortLists) {
  MainMenuButton* b = MakeButton(true);
  b->altColors = {Color(0, 1, 0, 1)};
  Step();
  b->Enter(0);
  ExpectColor(b->TintedGraphic()->color, Color(0, 1, 0, 1), "its own hover colour");
  b->Enter(1);
  ExpectColor(b->TintedGraphic()->color, MainMenuButton::PRESSED_COLOR, "a missing entry takes the default");
}

}  // namespace
}  // namespace fab
