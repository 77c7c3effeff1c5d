// The recipe chooser on an assembler, driven by a scripted hand through the real dispatch: it opens only
// with the head in front, lays the recipes out around the current one, follows the hand sideways,
// scrolls past the dead zone, and changes the recipe (or not) on release.
#include <gtest/gtest.h>

#include "assembler_fixture.h"
#include "core/canvas_builder.h"
#include "core/config_panel.h"
#include "engine/render/shader.h"
#include <set>
#include "engine/scene.h"
#include "engine/ui/image.h"
#include "game/controller_sound.h"

namespace fabtest {
namespace {

using engine::Vector3;
using fab::ConfigPanel;

// Every test follows the same path: Start places the assembler and the head, HandAt brings hand 0
// to the panel's face, and Trigger presses or releases. Each change needs a Step before its effect
// can be checked. Start must run first, because it sets the face_ position that HandAt measures
// from.
class ConfigPanelTest : public AssemblerTestBase {
 protected:
  // The assembler at the origin's front face, the head 1.5 m in front of it (or behind).
  fab::Assembler* Start(fab::Recipe* recipe, bool head_in_front = true) {
    auto* a = MakeAssembler({0, 1, 0}, recipe);
    StartWorld();
    Step(2);
    rt_->SetHeadPose(engine::XrPose{world->GetGlobalPos({0, 1.3f, head_in_front ? -1.5f : 1.5f}),
                                    engine::QUATERNION_IDENTITY});
    face_ = a->node()->Find("UITrigger")->position();
    return a;
  }
  // Null until a hand at the face has opened the panel, and null again once the hand has left, so
  // tests fetch it after stepping.
  ConfigPanel* Panel() { return engine::FindObjectOfType<ConfigPanel>(); }
  // The hand `offsets` panel widths to the right of the face.
  void HandAt(float offsets) { Hand(0, face_ + Vector3(offsets * Width(), 0, -0.01f)); }
  // One panel width in world units, scaled by the panel's parent. Before a panel exists the
  // constant stands in, which makes no difference to HandAt(0), since the offset is multiplied by
  // zero.
  float Width() {
    ConfigPanel* p = Panel();
    return p ? p->PanelWidth() * p->recipePanelImage->node()->parent()->lossyScale().x : 0.477f;
  }
  // Also false when the controller has no sound component or the source is unset, so a false
  // result alone does not prove that a sound was stopped.
  bool Playing(engine::Ref<engine::AudioSource> fab::ControllerSound::*which) {
    auto* snd = fab::ControllerSound::Get(*ctrls_[0]);
    return snd && (snd->*which) && (snd->*which)->isPlaying();
  }
  // Silences what the press started, so that a later Playing check reports only what the release
  // does.
  void StopSounds() {
    auto* snd = fab::ControllerSound::Get(*ctrls_[0]);
    for (auto s : {snd->uiSelectSound, snd->uiHover2Sound})
      if (s) s->Stop();
  }
  size_t Pulses() const { return rt_->pulses().size(); }
  Vector3 face_{0, 0, 0};
};

TEST_F(ConfigPanelTest, RecipesAreOrderedStablyByOrdering) {
  // The world hands over its assembler recipes at creation.
  EXPECT_EQ(ConfigPanel::assembler_recipes, (std::vector<fab::Recipe*>{R("a_lens"), R("a_frame"), R("a_circuit")}));
  std::vector<fab::Recipe*> rs;
  // Two recipes share ordering 5 to test ties: sorted, the orderings are 1, 3, 5, 5, and rs[0]
  // must stay ahead of rs[2] as in the input.
  for (int ordering : {5, 1, 5, 3}) {
    rs.push_back(engine::NewAsset<fab::Recipe>());
    rs.back()->ordering = ordering;
  }
  ConfigPanel::SetupAssemblerRecipes(rs);
  EXPECT_EQ(ConfigPanel::assembler_recipes, (std::vector<fab::Recipe*>{rs[1], rs[3], rs[0], rs[2]}));
}

TEST_F(ConfigPanelTest, OpensOnlyWithTheHeadInFront) {
  Start(nullptr, false);
  HandAt(0);
  Step(3);
  EXPECT_EQ(Panel(), nullptr);
  rt_->SetHeadPose(engine::XrPose{world->GetGlobalPos({0, 1.3f, -1.5f}), engine::QUATERNION_IDENTITY});
  // The hand leaves and comes back, so it enters the face afresh with the head now in front.
  Park(0);
  Step(2);
  HandAt(0);
  Step(3);
  ASSERT_NE(Panel(), nullptr);
  Park(0);
  Step(3);
  EXPECT_EQ(Panel(), nullptr) << "leaving destroys the panel";
}

TEST_F(ConfigPanelTest, WithoutRecipeEveryRecipeSitsAtOffsetJPlusOneAndZeroStaysEmpty) {
  fab::Assembler* a = Start(nullptr);
  HandAt(0);
  Step(3);
  ConfigPanel* p = Panel();
  ASSERT_NE(p, nullptr);
  EXPECT_FALSE(p->recipePanelImage->node()->GetChild(0)->activeSelf()) << "the empty panel shows nothing";
  const size_t pulses = Pulses();
  Trigger(0, 1);
  Step();
  // Three recipes at offsets 1 to 3, plus the panel itself at offset 0.
  ASSERT_EQ(p->extras.size(), 4u);
  for (int j = 0; j < 3; ++j) {
    ASSERT_TRUE(p->extras.count(j + 1));
    EXPECT_EQ(p->get_recipe_from_index(j + 1), ConfigPanel::assembler_recipes[j]);
  }
  EXPECT_EQ(p->extras[0].get(), p->recipePanelImage->node());
  EXPECT_EQ(p->get_recipe_from_index(0), nullptr);
  EXPECT_EQ(p->extra_selected, 0);
  EXPECT_EQ(Pulses(), pulses + 1);
  EXPECT_TRUE(Playing(&fab::ControllerSound::uiHover2Sound));
  StopSounds();
  Trigger(0, 0);
  Step();
  EXPECT_EQ(a->recipe, nullptr) << "released over offset 0";
  EXPECT_FALSE(Playing(&fab::ControllerSound::uiSelectSound));
  EXPECT_TRUE(p->extras.empty());
}

TEST_F(ConfigPanelTest, DraggingToARecipeAndReleasingPicksIt) {
  fab::Assembler* a = Start(R("a_frame"));  // index 1 of lens, frame, circuit
  HandAt(0);
  Step(3);
  ConfigPanel* p = Panel();
  ASSERT_NE(p, nullptr);
  Trigger(0, 1);
  Step();
  ASSERT_EQ(p->extras.size(), 3u);
  EXPECT_TRUE(p->extras.count(-1) && p->extras.count(1));
  const size_t pulses = Pulses();
  // The row is lens at -1, frame at 0 and circuit at 1. Just over half a panel width is already
  // enough to select offset 1.
  HandAt(0.55f);
  Step();
  EXPECT_EQ(p->extra_selected, 1);
  EXPECT_EQ(Pulses(), pulses + 1) << "one pulse per change of panel";
  EXPECT_EQ(p->extras[1]->GetComponent<engine::Image>()->color, p->colorPress);
  EXPECT_EQ(p->extras[0]->GetComponent<engine::Image>()->color, p->colorOther);
  Step(2);
  EXPECT_EQ(Pulses(), pulses + 1) << "no pulse while the panel stays";
  StopSounds();
  Trigger(0, 0);
  Step();
  EXPECT_EQ(a->recipe, R("a_circuit"));
  EXPECT_TRUE(Playing(&fab::ControllerSound::uiSelectSound));
  // Any shift of the row is undone on release, so the panel is back at its parent's origin.
  EXPECT_EQ(p->node()->localPosition(), Vector3(0, 0, 0));
}

TEST_F(ConfigPanelTest, PastTheLastRecipeNothingIsSelectedAndReleaseOnlySounds) {
  fab::Assembler* a = Start(R("a_circuit"));  // the last recipe
  HandAt(0);
  Step(3);
  ConfigPanel* p = Panel();
  ASSERT_NE(p, nullptr);
  Trigger(0, 1);
  Step();
  // Counted after the press, which gives a pulse of its own.
  const size_t pulses = Pulses();
  HandAt(0.7f);
  Step();
  EXPECT_EQ(p->extra_selected, 1);
  EXPECT_EQ(p->extras.count(1), 0u);
  EXPECT_EQ(Pulses(), pulses) << "no panel there";
  StopSounds();
  Trigger(0, 0);
  Step();
  // The recipe is kept, yet the select sound plays, unlike a release over the empty offset 0 when
  // no recipe is set.
  EXPECT_EQ(a->recipe, R("a_circuit"));
  EXPECT_TRUE(Playing(&fab::ControllerSound::uiSelectSound));
}

TEST_F(ConfigPanelTest, HoldingTheHandPastTheDeadZoneScrollsTheRow) {
  Start(R("a_lens"));
  HandAt(0);
  Step(3);
  ConfigPanel* p = Panel();
  ASSERT_NE(p, nullptr);
  Trigger(0, 1);
  Step();
  const Vector3 start = p->node()->position();
  // These offsets are in world units, not panel widths: 0.3 is within the 0.4 dead zone, while 0.6
  // below is 0.2 beyond it.
  Hand(0, face_ + Vector3(0.3f, 0, -0.01f));
  Step(5);
  EXPECT_EQ(p->node()->position(), start) << "inside the dead zone";
  Hand(0, face_ + Vector3(0.6f, 0, -0.01f));
  Step();  // the hand's new position is read in this frame
  const Vector3 before = p->node()->position();
  const int frames = 10;
  Step(frames);
  const float dt = static_cast<float>(engine::Time::deltaTime);
  const float moved = before.x - p->node()->position().x;
  // The speed is 0.2 * 1.8 = 0.36 units per second, so ten frames move the row 3.6 * dt, with 0.2
  // * dt of tolerance. The hand is on the right and the row moves towards -x, hence before minus
  // after.
  EXPECT_NEAR(moved, frames * (0.6f - 0.4f) * dt * 1.8f, 0.02f * frames * dt) << "left, faster further out";
  Trigger(0, 0);
  Step();
  EXPECT_EQ(p->node()->localPosition(), Vector3(0, 0, 0));
}

}  // namespace
}  // namespace fabtest

namespace fabtest {
namespace {

// The head camera draws every panel's slots, the laid-out copies' too, with the item pictures bound.
TEST_F(ConfigPanelTest, TheHeadCameraDrawsTheSlotsWithTheItemPictures) {
  // With the middle recipe current, the press lays out a neighbour on both sides, so a single
  // frame shows the slots of all three recipes.
  Start(R("a_frame"));
  HandAt(0);
  Step(3);
  ASSERT_NE(Panel(), nullptr);
  Trigger(0, 1);
  Step();
  // Dropping the earlier draws leaves only those of the one frame stepped next.
  ClearDraws();
  Step();
  const int main_tex = engine::Shader::PropertyToID("_MainTex");
  std::set<const engine::Texture*> bound;
  for (const engine::RecordedDraw* d : Draws())
    if (d->mesh && d->mesh->name.find("Canvas") != std::string::npos) bound.insert(d->block.GetTexture(main_tex));
  for (const char* item : {"iron_plate", "gear", "frame", "glass", "lens", "copper_wire", "circuit"})
    EXPECT_TRUE(bound.count(fab::CanvasBuilder::Get()->GetItemImage(Item(item)))) << item;
}

}  // namespace
}  // namespace fabtest
