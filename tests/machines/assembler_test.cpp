// Assembler: collecting stacks, the cycle with blocked output and the carried overshoot, recipe changes
// that throw units out, the shared picture atlas (cells, growth, reuse of unseen cells, the bound) and
// the save hooks.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "assembler_fixture.h"
#include "core/connector.h"
#include "core/floating_item.h"
#include "core/saved_objects.h"
#include "engine/log.h"
#include "engine/render/graphics.h"
#include "engine/render/mesh_renderer.h"
#include "engine/render/renderer.h"
#include "engine/render/texture.h"
#include "save/sf_load.h"
#include "save/sf_save.h"

namespace fabtest {
namespace {

using engine::Vector3;
using Cell = fab::Assembler::Cell;
using Text = fab::ProgressPanel::ProgressText;

// Feeds assemblers by hand and follows their input counts, production cycle, progress pictures and
// saved state frame by frame. Give adds a unit to current_inputs, and a later Step starts or
// advances the cycle and updates the picture. PictureKeys turns the counts into an upper and a
// lower key, and a static map leads from recipe and key to a cell of the atlas. Atlas, map and
// free list are shared by all assemblers, so what one shows decides which cells another can get.
class AssemblerTest : public AssemblerTestBase {};

TEST_F(AssemblerTest, WithoutRecipeShowsTheNoRecipePictureAndRefusesEverything) {
  auto* a = MakeAssembler({0, 1, 0});
  StartWorld();
  Step(2);
  // Cell (0, 0) is reserved for the no-recipe picture, which here fills both slices of the panel.
  EXPECT_EQ(a->atlas_index_top, (Cell{0, 0}));
  EXPECT_EQ(a->atlas_index_bottom, (Cell{0, 0}));
  EXPECT_FALSE(a->progress_image_contains_text.has_value());
  EXPECT_FALSE(a->current_inputs.has_value());
  for (const char* item : {"iron_plate", "gear", "glass"}) EXPECT_FALSE(Give(a, item)) << item;
  EXPECT_TRUE(fab::Assembler::_texture_atlas_indices.empty()) << "cell (0, 0) is never cached";
  ASSERT_NE(a->progress_rend.get(), nullptr);
  // The panel uses the shared material itself, not a copy of its own, so a new atlas texture set
  // on that material reaches the panel too.
  EXPECT_EQ(a->progress_rend->materials[1], fab::Assembler::_config_panel_mat_copy);
  EXPECT_EQ(fab::Assembler::_config_panel_mat_copy->GetTexture("_MainTex"), fab::Assembler::_texture_atlas);
}

TEST_F(AssemblerTest, CountsStacksAndConsumesOnlyWhenTheOutputIsFree) {
  auto* a = MakeAssembler({0, 1, 0}, R("a_frame"));
  StartWorld();
  Step(2);
  fab::OutputConnector* out = a->GetOutputConnector();
  out->conveyor->PushFirst(CItem{Type("gear"), 0.0f});  // an item on the free stub blocks it
  ASSERT_TRUE(Give(a, "iron_plate"));
  ASSERT_TRUE(Give(a, "iron_plate"));
  EXPECT_FALSE(Give(a, "iron_plate")) << "the plate stack is full";
  // Two plates alone do not complete the frame recipe; it still lacks its gear.
  EXPECT_FALSE(a->progress());
  ASSERT_TRUE(Give(a, "gear"));
  // progress() turns true as soon as the stacks are complete, although nothing is consumed until
  // the output has room.
  EXPECT_TRUE(a->progress()) << "accepted with every stack complete";
  Step(10);
  EXPECT_EQ(Inputs(a), (std::vector<int32_t>{2, 1})) << "kept while the output is blocked";
  EXPECT_EQ(a->progress_image_contains_text, Text::WaitingForOutputSpace);
  // The single gear the recipe takes is still in its stack, so a second one is refused.
  EXPECT_FALSE(Give(a, "gear"));
  out->conveyor->PopFirst();
  Step();
  EXPECT_EQ(Inputs(a), (std::vector<int32_t>{0, 0})) << "consumed as the cycle really starts";
  EXPECT_GT(a->working_progress, 0.0f);
  // The counts change in the frame the cycle starts; the panel's text is read one frame later.
  Step();
  EXPECT_EQ(a->progress_image_contains_text, Text::NoText);
  EXPECT_GT(a->working_recipe_blink_time, 0.0f);
}

TEST_F(AssemblerTest, NextSetAlreadyInStartsTheNextCycleInTheSameFrameWithTheOvershoot) {
  auto* a = MakeAssembler({0, 1, 0}, R("a_lens"));
  StartWorld();
  TestSink* sink = SinkAfter(a, 3);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(Give(a, "glass"));
  // This frame starts the cycle and empties the stack, which makes room for three more glass.
  Step();
  ASSERT_TRUE(a->progress());
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(Give(a, "glass")) << "the next set is collected while producing";
  const float dt = static_cast<float>(engine::Time::deltaTime);
  float before = a->working_progress;
  // Stops just before the finishing frame: one more dt would bring the progress to 1. The lens
  // takes one second, so dt is also the progress per frame.
  while (a->working_progress + dt / 1.0f < 1.0f) {
    before = a->working_progress;
    Step();
    before = a->working_progress;
  }
  // Counts the units on the conveyor together with those received, since a unit may pass from one
  // to the other during the step.
  const int shipped = static_cast<int>(a->GetOutputConnector()->conveyor->Count() + sink->received.size());
  Step();
  EXPECT_EQ(static_cast<int>(a->GetOutputConnector()->conveyor->Count() + sink->received.size()), shipped + 1);
  EXPECT_TRUE(a->progress()) << "no idle frame between the cycles";
  // For example, a progress of 0.99 with a dt of 1/60 passes 1 by about 0.0067, and the next cycle
  // starts from there.
  EXPECT_NEAR(a->working_progress, before + dt - 1.0f, 1e-5f) << "the overshoot carries over";
  EXPECT_GT(a->working_progress, 0.0f);
  EXPECT_EQ(Inputs(a), (std::vector<int32_t>{0})) << "the second set is consumed at once";
}

TEST_F(AssemblerTest, RecipeChangeKeepsWhatTheNewRecipeTakesAndThrowsTheRestOut) {
  auto* a = MakeAssembler({0, 1, 0}, R("a_frame"));
  StartWorld();
  Step(2);
  ASSERT_TRUE(Give(a, "iron_plate"));
  ASSERT_TRUE(Give(a, "iron_plate"));
  const size_t floating = FloatingCount();
  a->ChangeRecipe(R("a_circuit"));
  // The frame held two plates and the circuit takes one, so one stays, the wire count starts at 0
  // and one plate is left over.
  EXPECT_EQ(Inputs(a), (std::vector<int32_t>{1, 0}));
  ASSERT_EQ(FloatingCount(), floating + 1) << "the second plate is thrown out, never destroyed";
  Step(2);
  auto items = Floating();
  ASSERT_FALSE(items.empty());
  EXPECT_EQ(items.back()->itemDescription, Item("iron_plate"));

  // While producing, the cycle in progress is dropped and nothing it consumed comes back.
  ASSERT_TRUE(Give(a, "copper_wire"));
  // One plate and one wire complete the circuit, so this step starts the cycle and consumes both.
  Step(2);
  ASSERT_TRUE(a->progress());
  a->ChangeRecipe(R("a_lens"));
  EXPECT_FALSE(a->progress());
  EXPECT_EQ(Inputs(a), (std::vector<int32_t>{0}));
  // The count has not risen since the first change: units already consumed are gone, and only
  // units still in a stack are thrown out.
  EXPECT_EQ(FloatingCount(), floating + 1);
}

TEST_F(AssemblerTest, EqualCountsShareOneCellAndTheShardKeysServeBothSlices) {
  auto* a = MakeAssembler({0, 1, 0}, R("a_frame"));
  auto* b = MakeAssembler({2, 1, 0}, R("a_frame"));
  StartWorld();
  Step(2);
  // The pictures for the empty frame recipe are already drawn; only renders from here on should
  // count.
  ClearDraws();
  ASSERT_TRUE(Give(a, "iron_plate"));
  ASSERT_TRUE(Give(b, "iron_plate"));
  Step();
  EXPECT_EQ(a->atlas_index_top, b->atlas_index_top);
  EXPECT_EQ(a->atlas_index_bottom, b->atlas_index_bottom);
  // Upper key 1 and lower key 0: the lower slice is the picture of key 0, which the top of an empty
  // frame assembler also used.
  EXPECT_EQ(a->PictureKeys(), std::make_pair(1, 0));
  EXPECT_EQ(fab::Assembler::_texture_atlas_indices.count({R("a_frame"), 0}), 1u);
  // Both assemblers change their picture in the same frame, but the second finds the cell already
  // made for the first.
  EXPECT_EQ(PanelRenders(), 1) << "only the key-1 picture is new";
  // Counts the rules cannot reach are clamped before they name a picture.
  (*a->current_inputs)[0] = 7;
  EXPECT_EQ(a->PictureKeys(), std::make_pair(2, 0));
  // PictureKeys also writes the clamped value back, so the 7 is now the 2 plates the recipe takes.
  // This has to be read after the call above.
  EXPECT_EQ((*a->current_inputs)[0], 2);
}

TEST_F(AssemblerTest, AStableCountDrawsNothingMore) {
  auto* a = MakeAssembler({0, 1, 0}, R("a_frame"));
  StartWorld();
  Step(2);
  ASSERT_TRUE(Give(a, "gear"));
  Step();
  ClearDraws();
  // A gear without plates starts no cycle, so the picture has no reason to change during these
  // frames.
  Step(30);
  EXPECT_EQ(PanelRenders(), 0);
  EXPECT_FALSE(fab::Assembler::_texture_atlas_generate_mips) << "mips are rebuilt once, after a change";
}

TEST_F(AssemblerTest, FullAtlasGrowsByOneCellPerSideInTheDocumentedOrder) {
  std::vector<std::string> lines;
  // Listens from before the world starts, to catch the first allocation. It must be removed before
  // the test ends, because it writes to a local vector by reference.
  const int id = engine::Log::AddListener([&](engine::LogLevel, std::string_view l) { lines.emplace_back(l); });
  auto* a = MakeAssembler({0, 1, 0}, R("a_lens"));
  StartWorld();
  Step(2);
  engine::Log::RemoveListener(id);
  EXPECT_EQ(fab::Assembler::_texture_atlas_sq_size, 2) << "the first picture needs a cell beside (0, 0)";
  EXPECT_NE(std::find(lines.begin(), lines.end(), "AllocateTextureAtlas: 1"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "EnlargeOrFreeAtlasItems: 0"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "AllocateTextureAtlas: 2"), lines.end());
  // The new ring is pushed (n, 0) .. (n, n), then (0, n) .. (n - 1, n); the stack hands out the last first.
  std::vector<Cell> cells{a->atlas_index_top};
  // Only two glass are given, because a third would complete the stack and start a cycle.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(Give(a, "glass"));
    Step();
    cells.push_back(a->atlas_index_top);
  }
  // Growing from 1 to 2 cells per side pushes (1, 0), (1, 1), (0, 1), and popping them gives the
  // reverse order expected here.
  EXPECT_EQ(cells, (std::vector<Cell>{{0, 1}, {1, 1}, {1, 0}}));
  EXPECT_EQ(fab::Assembler::_texture_atlas->width(), 2 * 636);
  EXPECT_FLOAT_EQ(fab::Assembler::_config_panel_mat_copy->GetFloat("_SlicesInvFactor"), 0.5f);
  EXPECT_EQ(fab::Assembler::_config_panel_mat_copy->GetTexture("_MainTex"), fab::Assembler::_texture_atlas);
  // The no-recipe picture and the lens pictures for 0, 1 and 2 glass fill all four cells, so the
  // circuit's picture finds none free.
  a->ChangeRecipe(R("a_circuit"));
  EXPECT_EQ(fab::Assembler::_texture_atlas_sq_size, 3) << "every cell in use and none unseen";
  EXPECT_EQ(fab::Assembler::_texture_atlas->width(), 3 * 636);
}

TEST_F(AssemblerTest, CellsUnseenFor500FramesAreReusedBeforeGrowing) {
  auto* a = MakeAssembler({0, 1, 0}, R("a_lens"));
  StartWorld();
  Step(2);
  const Cell key0 = a->atlas_index_top;
  ASSERT_TRUE(Give(a, "glass"));
  Step();
  const Cell key1 = a->atlas_index_top;
  ASSERT_TRUE(Give(a, "glass"));
  Step();
  ASSERT_TRUE(fab::Assembler::_texture_atlas_freelist.empty());
  // Only the picture for 2 glass is on show during this wait, so those for 0 and 1 pass the limit
  // and become reusable.
  Step(fab::Assembler::UNSEEN_FRAMES + 1);
  a->ChangeRecipe(R("a_circuit"));
  EXPECT_EQ(fab::Assembler::_texture_atlas_sq_size, 2) << "the unseen cells serve instead of growing";
  EXPECT_EQ(fab::Assembler::_texture_atlas_indices.count({R("a_lens"), 0}), 0u);
  EXPECT_EQ(fab::Assembler::_texture_atlas_indices.count({R("a_lens"), 1}), 0u);
  // Either of the two freed cells will do; the order in which they are handed out is not fixed
  // here.
  EXPECT_TRUE(a->atlas_index_top == key0 || a->atlas_index_top == key1);
  // Two cells were freed and the circuit took one, which leaves one.
  EXPECT_EQ(fab::Assembler::_texture_atlas_freelist.size(), 1u);
}

TEST_F(AssemblerTest, AtTheBoundTheLeastRecentlyShownCellIsReused) {
  auto* a = MakeAssembler({0, 1, 0}, R("a_lens"));
  auto* c = MakeAssembler({3, 1, 0}, R("a_lens"));
  // Two cells per side make four, and (0, 0) is reserved, so three remain for pictures. The bound
  // is set on both assemblers, before either draws.
  a->atlasMaxCellsPerSide = c->atlasMaxCellsPerSide = 2;
  StartWorld();
  Step(2);
  ASSERT_TRUE(Give(a, "glass"));
  Step();
  const Cell key1 = a->atlas_index_top;
  ASSERT_TRUE(Give(a, "glass"));
  // Makes the picture for 1 glass the oldest, yet far short of the unseen limit. The atlas may not
  // grow either, so a recently used cell has to be given up.
  Step(5);
  // Three cells hold keys 0 (still on c), 1 (seen once) and 2 (on a); the circuit needs a fourth.
  a->ChangeRecipe(R("a_circuit"));
  Step();
  EXPECT_EQ(fab::Assembler::_texture_atlas_sq_size, 2) << "never past the bound";
  EXPECT_EQ(a->atlas_index_top, key1) << "the least recently shown picture gave up its cell";
  EXPECT_EQ(fab::Assembler::_texture_atlas_indices.count({R("a_lens"), 1}), 0u);
  // The other assembler still shows the picture for 0 glass, so its cell must not be the one
  // taken.
  EXPECT_EQ(fab::Assembler::_texture_atlas_indices.at({R("a_lens"), 0}), c->atlas_index_top);
}

// Lens with 0, 1 and 2 glass, an empty frame and an empty circuit are five pictures competing for
// three cells.
TEST_F(AssemblerTest, MorePicturesOnShowThanCellsNeverShareACellOrTheEmptyCell) {
  std::vector<fab::Assembler*> as;
  const char* recipes[] = {"a_lens", "a_lens", "a_lens", "a_frame", "a_circuit"};
  for (int i = 0; i < 5; ++i) {
    as.push_back(MakeAssembler({2.0f * i, 1, 0}, R(recipes[i])));
    as.back()->atlasMaxCellsPerSide = 2;
  }
  StartWorld();
  ASSERT_TRUE(Give(as[1], "glass"));
  ASSERT_TRUE(Give(as[2], "glass"));
  ASSERT_TRUE(Give(as[2], "glass"));
  // Repeated over several frames because cells can change hands in each one; the map has to be
  // consistent after every step.
  for (int f = 0; f < 6; ++f) {
    Step();
    EXPECT_EQ(fab::Assembler::_texture_atlas_sq_size, 2);
    std::set<std::pair<int, int>> used;
    for (const auto& [key, cell] : fab::Assembler::_texture_atlas_indices) {
      EXPECT_TRUE(used.insert({cell.x, cell.y}).second) << "two pictures in one cell";
      EXPECT_FALSE(cell == (Cell{0, 0}));
    }
  }
}

TEST_F(AssemblerTest, SaveRoundTripKeepsRecipeAndCountsAndForgetsUnknownRecipes) {
  auto* a = MakeAssembler({0, 1, 0}, R("a_frame"));
  StartWorld();
  Step(2);
  ASSERT_TRUE(Give(a, "iron_plate"));
  ASSERT_TRUE(Give(a, "gear"));
  fab::SFSave save;
  fab::SavedObjects saved(save, {a});
  const auto* s = saved.Get(0);
  EXPECT_EQ(s->type(), FabrikonSave::ObjType::Assembler);
  EXPECT_EQ(s->selected_recipe_or_id(), 801);
  ASSERT_NE(s->current_inputs(), nullptr);
  EXPECT_EQ(s->current_inputs()->size(), 2u);

  // Made without a recipe, so whatever it holds after loading came from the save.
  auto* b = MakeAssembler({3, 1, 0});
  Step(4);
  fab::SFLoad load;
  // Lets the load turn a stored id back into a recipe. The load further down leaves this out,
  // which makes the same id unknown.
  load.SetupRecipes();
  b->SF_Load(load, s);
  EXPECT_EQ(b->recipe, R("a_frame"));
  b->UpdatedRecipe();
  EXPECT_EQ(Inputs(b), (std::vector<int32_t>{1, 1})) << "a stored array of the right length is kept";

  fab::SFLoad no_recipes;
  auto* c = MakeAssembler({6, 1, 0}, R("a_lens"));
  Step(4);
  c->SF_Load(no_recipes, s);
  // An unknown id clears the lens recipe the assembler had, and the stored counts are dropped with
  // it.
  EXPECT_EQ(c->recipe, nullptr);
  EXPECT_FALSE(c->current_inputs.has_value());
  c->UpdatedRecipe();
  EXPECT_FALSE(Give(c, "glass"));

  fab::SFSave empty_save;
  auto* d = MakeAssembler({9, 1, 0});
  Step(4);
  fab::SavedObjects none(empty_save, {d});
  // No recipe is stored as id 0, and the inputs are left out altogether instead of being written
  // as an empty array.
  EXPECT_EQ(none.Get(0)->selected_recipe_or_id(), 0);
  EXPECT_EQ(none.Get(0)->current_inputs(), nullptr);
}

}  // namespace
}  // namespace fabtest

namespace fabtest {
namespace {

// Repeats the growth of the atlas with a real OpenGL renderer, since comparing pictures needs
// actual pixels.
class AssemblerGLTest : public AssemblerTestBase {
 protected:
  void SetUp() override {
    AssemblerTestBase::SetUp();
    // The base SetUp has already started a renderer, which must be shut down before the OpenGL one
    // takes its place. Without EGL the test is skipped, not failed.
    engine::Renderer::Shutdown();
    if (!engine::Renderer::Init(engine::RenderBackendKind::GLHeadless)) GTEST_SKIP() << "no EGL OpenGL here";
  }
  static std::vector<engine::Color32> CellPixels(Cell c) {
    // Reads the middle 436 pixels of a 636-pixel cell, leaving 100 on each side, so that
    // neighbouring cells cannot affect the comparison. For cell (1, 0) that is x from 736 up to
    // 1172.
    return engine::Graphics::ReadPixels(fab::Assembler::_texture_atlas, {c.x * 636 + 100, c.y * 636 + 100, 436, 436});
  }
};

TEST_F(AssemblerGLTest, GrowingTheAtlasKeepsEveryCellsPicture) {
  auto* a = MakeAssembler({0, 1, 0}, R("a_lens"));
  StartWorld();
  Step(2);
  std::vector<Cell> cells{{0, 0}, a->atlas_index_top};
  ASSERT_TRUE(Give(a, "glass"));
  Step();
  cells.push_back(a->atlas_index_top);
  ASSERT_EQ(fab::Assembler::_texture_atlas_sq_size, 2);
  std::vector<std::vector<engine::Color32>> before;
  for (Cell c : cells) before.push_back(CellPixels(c));
  // If the pictures were all alike, the comparison at the end would pass even with the cells mixed
  // up or blank.
  EXPECT_NE(before[0], before[1]) << "the no-recipe and the lens pictures differ";
  EXPECT_NE(before[1], before[2]) << "0 and 1 glass differ";
  // The picture for 2 glass takes the last free cell, so the recipe change below has to enlarge
  // the atlas.
  ASSERT_TRUE(Give(a, "glass"));
  Step();
  a->ChangeRecipe(R("a_circuit"));  // every cell in use: grows to 3
  ASSERT_EQ(fab::Assembler::_texture_atlas_sq_size, 3);
  // The cells keep their coordinates in the larger texture, so the same positions must give
  // exactly the same pixels as before.
  for (size_t i = 0; i < cells.size(); ++i) EXPECT_EQ(CellPixels(cells[i]), before[i]) << "cell " << i;
}

}  // namespace
}  // namespace fabtest
