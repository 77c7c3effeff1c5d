// The info sheet: its recipe lines, the cell arithmetic, the goal survey and status text, when it is
// redrawn, hovering and selecting with a scripted hand, the mirrored side, machine pictures that outlive
// their scene's picture maker, and the save hooks.
#include <gtest/gtest.h>

#include "assembler_fixture.h"
#include "core/canvas_builder.h"
#include "core/saved_objects.h"
#include "engine/render/mesh_renderer.h"
#include "engine/render/shader.h"
#include "engine/render/texture.h"
#include "machines/goal.h"
#include "machines/info_sheet.h"
#include "save/sf_load.h"
#include "save/sf_save.h"

namespace fabtest {
namespace {

using engine::Vector3;
using fab::InfoSheet;

// Drives real info sheets, built from the shipped template, through started frames and compares
// their public state with what the rendering recorder captured. A test places sheets and goals,
// starts the world, steps until the first redraw is over, then acts by delivery, scripted hand or
// direct call. The recorder's log is shared and keeps growing, so a test calls ClearDraws before
// the action whose redraws it counts. UpdateImage draws at once, while UpdateImages and deliveries
// take effect in a later frame and need a Step.
class InfoSheetTest : public AssemblerTestBase {
 protected:
  // Tests may set selectedRecipe on the returned sheet before StartWorld, so that the first
  // drawing already includes it. A sheet made in a running world needs a few frames before use.
  InfoSheet* MakeSheet(const Vector3& p = {0, 1.5f, 0}) {
    engine::Node* n = engine::Instantiate(engine::Content::Load<engine::Template>("FabrikonBuildings/info_sheet"),
                                          registry_node);
    n->SetPosition(p);
    return n->GetComponent<InfoSheet>();
  }
  // Two goals may ask for the same item. A count of 0 makes a goal a dependent one, which shows a
  // tick box instead of a tally.
  fab::Goal* MakeGoal(const char* item, int count, const Vector3& p) {
    engine::Node* n =
        engine::Instantiate(engine::Content::Load<engine::Template>("FabrikonBuildings/goal"), registry_node);
    n->SetPosition(p);
    auto* g = n->GetComponent<fab::Goal>();
    g->goal = {count, Item(item)};
    return g;
  }
  // Redraws of the board since the last ClearDraws (each clears it once).
  static int Redraws(const InfoSheet* s) {
    int n = 0;
    for (const auto& c : engine::RenderRecording::clears())
      if (c.target.get() == s->rt) ++n;
    return n;
  }
  static std::vector<const engine::Texture*> BoardTextures(const InfoSheet* s) {
    // Only immediate draws aimed at the board's own target count, which leaves out ordinary scene
    // meshes and pictures rendered into other targets.
    static const int main_tex = engine::Shader::PropertyToID("_MainTex");
    std::vector<const engine::Texture*> out;
    for (const auto& d : engine::RenderRecording::draws())
      if (d.immediate && d.target.get() == s->rt) out.push_back(d.block.GetTexture(main_tex));
    return out;
  }
  // The global point over the picture of column `col`, line `line`, just in front of the board.
  Vector3 Over(const InfoSheet* s, int col, int line) {
    const engine::Rect r = s->GetScreenRect(col, line);
    const float u = r.x + r.width / 2, v = r.y + r.height / 2;
    // Board coordinates run from the top left, 0 to 1, while the mesh is centred with y up. So u =
    // 0.25, v = 0.25 becomes (-0.25, 0.25). The small negative z puts the point on the side from
    // which columns are not mirrored.
    return s->rend1->node()->TransformPoint({u - 0.5f, 0.5f - v, -0.02f});
  }
  void Head(const Vector3& physics) {
    // Poses given to the runtime are global, but the sheet stands in the physics frame, hence the
    // conversion.
    rt_->SetHeadPose(engine::XrPose{world->GetGlobalPos(physics), engine::QUATERNION_IDENTITY});
  }
};

TEST_F(InfoSheetTest, LinesFollowTheOrderingAndStopAt4000) {
  InfoSheet* s = MakeSheet();
  StartWorld();
  Step(2);
  ASSERT_TRUE(s->param.lines.has_value());
  const auto& lines = *s->param.lines;
  // The expected order is also the column order: lens is column 0, frame 1, circuit 2 and plate 3.
  // The hover and highlight tests below rely on these cells.
  EXPECT_EQ(lines[1], (std::vector<fab::Recipe*>{R("a_lens"), R("a_frame"), R("a_circuit"), R("c_plate")}))
      << "2005 .. 2500 in the second line from the bottom, by ordering";
  EXPECT_EQ(lines[0], (std::vector<fab::Recipe*>{R("m_ore")}));
  EXPECT_TRUE(lines[2].empty() && lines[3].empty());
  EXPECT_EQ(s->rt->width(), 2020);
}

TEST_F(InfoSheetTest, CellArithmeticAtCentresAndHalves) {
  InfoSheet* s = MakeSheet();
  StartWorld();
  Step(2);
  for (int line = 0; line < 4; ++line)
    for (int col = 0; col < 8; ++col) {
      const engine::Rect r = s->GetScreenRect(col, line);
      EXPECT_EQ(s->GetColNum(r.x + r.width / 2), col);
      EXPECT_EQ(s->GetLineNum(r.y + r.height / 2), line);
    }
  const struct {
    float x;
    // Cells are 240 px apart and column 0 is centred at 170 px. So 530 px is (530 - 170) / 240 =
    // 1.5, which gives 2, and 770 px is 2.5, which also gives 2.
    int col;
  } cols[] = {{290.0f / 2020, 0}, {530.0f / 2020, 2}, {770.0f / 2020, 2}, {50.0f / 2020, 0}};  // the last is -0.5
  for (const auto& c : cols) EXPECT_EQ(s->GetColNum(c.x), c.col) << c.x * 2020 << " px: halves go to even";
  // Line 0's centre is 126 px above the bottom; 118 px further up is half way to line 1.
  const struct {
    float y;
    // Lines count upwards from the bottom while y grows downwards, with 236 px between lines. An
    // offset of 354 px is 1.5 lines and rounds to 2; 118 px is 0.5 and rounds to 0.
    int line;
  } lines[] = {{(2020 - 126 - 118) / 2020.0f, 0}, {(2020 - 126 - 354) / 2020.0f, 2}, {(2020 - 126) / 2020.0f, 0}};
  for (const auto& l : lines) EXPECT_EQ(s->GetLineNum(l.y), l.line) << l.y * 2020;
}

TEST_F(InfoSheetTest, WithoutSelectionNothingIsHighlightedAndNoDetailIsDrawn) {
  InfoSheet* s = MakeSheet();
  // Cleared before the start, so the sheet's very first drawing is the one counted.
  ClearDraws();
  StartWorld();
  Step(2);
  EXPECT_EQ(s->param.selected_highlight_rect, (engine::Rect{-1, -1, 0, 0}));
  EXPECT_EQ(Redraws(s), 1);
  EXPECT_EQ(BoardTextures(s).size(), 5u) << "the five pictures alone";
  for (const auto& c : engine::RenderRecording::clears())
    EXPECT_FALSE(c.target && c.target->width() == 700) << "no recipe picture for the detail panel";
}

TEST_F(InfoSheetTest, AnItemOneOfWhoseGoalsIsGreenGetsTheReachedBackground) {
  InfoSheet* s = MakeSheet();
  fab::Goal* done = MakeGoal("frame", 1, {3, 1, 0});
  MakeGoal("frame", 5, {5, 1, 0});
  MakeGoal("circuit", 2, {7, 1, 0});
  StartWorld();
  Step(2);
  // Set directly rather than delivered, so no redraw is queued and the explicit UpdateImage is the
  // one examined.
  done->achieved_so_far = 1;
  ClearDraws();
  s->UpdateImage();
  const auto textures = BoardTextures(s);
  auto count = [&](const engine::Texture* t) { return std::count(textures.begin(), textures.end(), t); };
  // The second frame goal is still at 0 of 5, yet the item gets one background, the reached one.
  // One finished goal is enough, and two goals do not draw two backgrounds.
  EXPECT_EQ(count(world->infoSheetBkgndReached[1]), 1) << "frame";
  EXPECT_EQ(count(world->infoSheetBkgndReached[0]), 1) << "circuit";
}

TEST_F(InfoSheetTest, StatusOfTheSelectedRecipesGoalAndWhichDeliveriesRedraw) {
  InfoSheet* s = MakeSheet();
  fab::Goal* frames = MakeGoal("frame", 5, {3, 1, 0});
  fab::Goal* circuits = MakeGoal("circuit", 5, {5, 1, 0});
  s->selectedRecipe = R("a_frame");
  StartWorld();
  Step(2);
  EXPECT_EQ(s->status_text, "     0 / 5");
  ASSERT_TRUE(frames->ReceiveItem(frames->conn(), Item("frame")));
  ASSERT_TRUE(frames->ReceiveItem(frames->conn(), Item("frame")));
  ClearDraws();
  Step();
  EXPECT_EQ(s->status_text, "     2 / 5");
  EXPECT_EQ(Redraws(s), 1) << "two deliveries in a frame, one redraw";
  ASSERT_TRUE(circuits->ReceiveItem(circuits->conn(), Item("circuit")));
  Step(3);
  // The log was not cleared after the frame deliveries, so a total still at 1 means the circuit
  // delivery added nothing.
  EXPECT_EQ(Redraws(s), 1) << "a goal the sheet does not show in detail";
  EXPECT_EQ(s->param.selected_highlight_rect, s->GetScreenRect(1, 1));
}

TEST_F(InfoSheetTest, StatusTextsOfDependentGoalsAndTools) {
  InfoSheet* s = MakeSheet();
  fab::Goal* dependent = MakeGoal("circuit", 0, {3, 1, 0});
  s->selectedRecipe = R("a_circuit");
  StartWorld();
  Step(2);
  EXPECT_EQ(s->status_text, "       \u2610") << "a dependent goal never ready";
  // For a dependent goal -1 stands for ready, while the untouched value shows the empty box.
  dependent->achieved_so_far = -1;
  s->UpdateImage();
  EXPECT_EQ(s->status_text, "       \u2611") << "ready";
  // An item that unfolds into a machine is a tool.
  Item("circuit")->expandedMachine = engine::Content::Load<engine::Template>("FabrikonBuildings/assembler");
  // The goal is still ready, so the tool mark has to appear in front of the ticked box and not
  // replace it.
  s->UpdateImage();
  EXPECT_EQ(s->status_text, " <i>(tool)</i>       \u2611");
  s->selectedRecipe = R("a_lens");
  s->UpdateImage();
  EXPECT_EQ(s->status_text, "") << "no goal asks for lenses";
}

TEST_F(InfoSheetTest, SeveralRequestsInAFrameRedrawOnceAndQuietFramesNever) {
  InfoSheet* s = MakeSheet();
  StartWorld();
  Step(2);
  ClearDraws();
  Step(5);
  EXPECT_EQ(Redraws(s), 0);
  // Requests only mark the sheet. All three fall before the next frame, which serves them with a
  // single drawing.
  for (int i = 0; i < 3; ++i) InfoSheet::UpdateImages(InfoSheet::ALL);
  Step();
  EXPECT_EQ(Redraws(s), 1);
  InfoSheet::UpdateImages(Item("gear"));
  Step();
  EXPECT_EQ(Redraws(s), 1) << "not in the filter";
}

TEST_F(InfoSheetTest, HoverPulsesOnNewPicturesButNotOnTheSelectedOneAndTriggerSelects) {
  InfoSheet* s = MakeSheet({0, 1.5f, 0});
  s->selectedRecipe = R("a_frame");
  StartWorld();
  Head({0, 1.5f, -1.5f});
  Step(2);
  Hand(0, world->GetPhysicsPos(Over(s, 1, 1)));  // the frame, selected
  Step(3);
  // Whatever the hand's arrival sent is dropped here, so the check covers only resting on the
  // selected picture.
  rt_->ClearPulses();
  Step(2);
  EXPECT_TRUE(rt_->pulses().empty()) << "the selected recipe's picture";
  Hand(0, world->GetPhysicsPos(Over(s, 2, 1)));  // the circuit
  Step(2);
  EXPECT_EQ(rt_->pulses().size(), 1u);
  Step(2);
  EXPECT_EQ(rt_->pulses().size(), 1u) << "one pulse per picture";
  Trigger(0, 1);
  Step(2);
  // Selection follows the press itself; the trigger is still down at this point.
  EXPECT_EQ(s->selectedRecipe, R("a_circuit"));
  EXPECT_FALSE(s->grab) << "a press on a picture does not take the sheet";
  Trigger(0, 0);
  Step(2);
  // The highlight moves with the selection, from column 1 to column 2 of the same line.
  EXPECT_EQ(s->param.selected_highlight_rect, s->GetScreenRect(2, 1));
}

TEST_F(InfoSheetTest, FromTheForwardSideTheColumnIsMirrored) {
  InfoSheet* s = MakeSheet({0, 1.5f, 0});
  StartWorld();
  Step(2);
  Hand(0, world->GetPhysicsPos(Over(s, 0, 1)));
  Step(2);
  int x = -1, y = -1;
  Head({0, 1.5f, -1.5f});
  Step();
  ASSERT_TRUE(s->TryGetIcon(*ctrls_[0], x, y));
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 1);
  Head({0, 1.5f, 1.5f});
  Step();
  // Column 0 seen from behind is at the other edge, past the four pictures of line 1.
  EXPECT_FALSE(s->TryGetIcon(*ctrls_[0], x, y));
  // TryGetIcon writes the column even when it returns false. Column 0's centre at 170 px mirrors
  // to 1850 px, and (1850 - 170) / 240 = 7, beyond the last picture in column 3.
  EXPECT_EQ(x, s->GetColNum(1.0f - (s->GetScreenRect(0, 1).x + s->GetScreenRect(0, 1).width / 2)));
}

TEST_F(InfoSheetTest, MachinePicturesAreMadeAgainAfterTheirSceneIsGone) {
  InfoSheet* s = MakeSheet();
  s->selectedRecipe = R("a_frame");
  StartWorld();
  Step(2);
  engine::Texture* before = InfoSheet::MachinePicture(fab::Recipe::Kind::Assembler);
  ASSERT_NE(before, nullptr);
  EXPECT_EQ(InfoSheet::MachinePicture(fab::Recipe::Kind::Assembler), before) << "cached per kind";
  // Leaving the scene takes its picture maker and the pictures it made.
  engine::Destroy(fab::CanvasBuilder::Get()->node());
  // Destruction completes with the frame, so the new picture may be requested only after this
  // step. From here on the old pointer must not be used.
  Step();
  engine::Texture* after = InfoSheet::MachinePicture(fab::Recipe::Kind::Assembler);
  ASSERT_NE(after, nullptr);
  ClearDraws();
  s->UpdateImage();
  const auto textures = BoardTextures(s);
  // Asking for a new picture is not enough: the sheet must draw with it too, and not with a
  // pointer kept from the first drawing.
  EXPECT_NE(std::find(textures.begin(), textures.end(), after), textures.end());
}

TEST_F(InfoSheetTest, SaveKeepsTheSelectionAndForgetsUnknownRecipes) {
  InfoSheet* s = MakeSheet();
  s->selectedRecipe = R("a_circuit");
  StartWorld();
  Step(2);
  fab::SFSave save;
  fab::SavedObjects saved(save, {s});
  EXPECT_EQ(saved.Get(0)->type(), FabrikonSave::ObjType::InfoSheet);
  EXPECT_EQ(saved.Get(0)->selected_recipe_or_id(), 802);
  InfoSheet* t = MakeSheet({3, 1.5f, 0});
  // Lets the second sheet start before loading, so its own start cannot interfere with the loaded
  // selection.
  Step(4);
  fab::SFLoad load;
  load.SetupRecipes();
  t->SF_Load(load, saved.Get(0));
  EXPECT_EQ(t->selectedRecipe, R("a_circuit"));
  fab::SFLoad none;
  // This loader never set up its recipes, so the saved id finds nothing. The sheet still holds the
  // circuit from the first load, which shows that a failed lookup clears the selection instead of
  // keeping it.
  t->SF_Load(none, saved.Get(0));
  EXPECT_EQ(t->selectedRecipe, nullptr);
}

}  // namespace
}  // namespace fabtest
