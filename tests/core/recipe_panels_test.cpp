// Recipe pictures: the short number form, the item picture maker (cache, transparent background, reversed
// light) and the recipe picture's slots, counts, rates and mines line, on the recording renderer.
#include <gtest/gtest.h>

#include "core/canvas_builder.h"
#include "core/progress_panel.h"
#include "engine/render/graphics.h"
#include "engine/render/renderer.h"
#include "engine/render/texture.h"
#include "engine/ui/canvas.h"
#include "engine/ui/raw_image.h"
#include "engine/ui/text.h"
#include "test_world.h"

namespace fabtest {
namespace {

using fab::FormatG3;
using fab::ProgressPanel;

// Rounding to three digits comes before the choice of form, which is why 999 stays plain while
// 999.5 rounds up to 1000 and becomes 1E+03. At the small end, 0.0001234 is still written out and
// 0.00001234 takes an exponent.
TEST(FormatG3Test, ThreeSignificantDigitsWithoutTrailingZeros) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {30, "30"},           {7.5, "7.5"},        {1.0 / 3, "0.333"},     {1234, "1.23E+03"},  {999, "999"},
      {999.5, "1E+03"},     {100, "100"},        {12.345, "12.3"},       {0, "0"},            {-7.5, "-7.5"},
      {0.0001234, "0.000123"}, {0.00001234, "1.23E-05"}, {123456789, "1.23E+08"}, {2.0, "2"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatG3(c.value), c.text) << c.value;
}

class RecipePicturesTest : public TestWorld {
 protected:
  // Items come from the shipped folder and recipes from a test folder, so the amounts and times
  // expected below depend on the test recipes. TestWorld::SetUp calls this before it builds the
  // world.
  void ConfigureContent() override { UseTestCatalogue("FabrikonItems", "AssemblerTest/Recipes"); }
  fab::Recipe* R(const char* name) { return engine::Content::Load<fab::Recipe>("AssemblerTest/Recipes/" + std::string(name)); }
  // Renders the given camera made since the last ClearDraws (each render clears its target once).
  static int RendersOf(const engine::Camera* cam) {
    int n = 0;
    for (const auto& c : engine::RenderRecording::clears())
      if (c.camera.get() == cam) ++n;
    return n;
  }
  // Draws on the shared panel and hands the temporary texture back before returning. The tests
  // then read the panel's own texts and images, which keep the state of the latest drawing until
  // the next call.
  ProgressPanel* Draw(fab::Recipe* r, std::vector<int> progress, ProgressPanel::ProgressText t,
                      float mines_per_minute = 0, int n_mines = 0) {
    ProgressPanel* p = ProgressPanel::Get();
    engine::RenderTexture* tex = p->DrawRecipeImageIntoTemporaryTexture(r, progress, t, 1.0f, "", false,
                                                                        mines_per_minute, n_mines);
    EXPECT_EQ(tex->width(), ProgressPanel::BASE_WIDTH);
    engine::RenderTexture::ReleaseTemporary(tex);
    return p;
  }
  // Shown when the canvas renders: active up to the canvas node, which is off between renders.
  static bool Shown(const engine::Component* c) {
    if (!c) return false;
    // The walk stops below the canvas node, because that node is inactive after each drawing and
    // would make every component look hidden. A null component counts as not shown.
    for (engine::Node* n = c->node(); n && !n->GetComponent<engine::Canvas>(); n = n->parent())
      if (!n->activeSelf()) return false;
    return true;
  }
};

TEST_F(RecipePicturesTest, AnItemPictureIsRenderedOnceForTwoRequests) {
  StartWorld();
  fab::CanvasBuilder* b = fab::CanvasBuilder::Get();
  ClearDraws();
  engine::RenderTexture* first = b->GetItemImage(Item("gear"));
  engine::RenderTexture* second = b->GetItemImage(Item("gear"));
  EXPECT_EQ(first, second);
  // Equal pointers alone would not rule out a second drawing into the same texture, so the clears
  // of the item camera are counted too.
  EXPECT_EQ(RendersOf(b->myCamera.get()), 1);
  EXPECT_EQ(first->width(), 240);
  EXPECT_EQ(first->height(), 192);
  b->GetItemImage(Item("frame"));
  EXPECT_EQ(RendersOf(b->myCamera.get()), 2);
  // The cached pictures are still held here, so they must not count as temporaries, and working
  // textures must have been given back.
  EXPECT_EQ(engine::RenderTexture::TemporaryInUseCount(), 0u);
}

TEST_F(RecipePicturesTest, ReversedLightAndTransparentBackgroundLastOneRender) {
  StartWorld();
  fab::CanvasBuilder* b = fab::CanvasBuilder::Get();
  engine::Node* cam = b->myCamera->node();
  // The pose and background are noted first, since the picture maker changes its one camera for a
  // render and must leave it ready for the next item.
  const engine::Vector3 pos = cam->localPosition();
  const engine::Quaternion rot = cam->localRotation();
  const engine::Color bg = b->myCamera->backgroundColor;
  fab::ItemDescription* lens = Item("lens");
  lens->imageReverseLight = true;
  ClearDraws();
  engine::RenderTexture* t = b->ComputeItemImage(lens, 96, 64, false);
  // Exactly one clear is required before element 0 is read; it also shows that the picture took a
  // single render.
  ASSERT_EQ(engine::RenderRecording::clears().size(), 1u);
  const auto& clear = engine::RenderRecording::clears()[0];
  EXPECT_EQ(clear.color.w, 0.0f) << "a transparent background for this render";
  // The requested width of 96 is doubled to 192 for drawing, and the returned picture is back at
  // 96.
  EXPECT_EQ(clear.target->width(), 192) << "drawn at twice the size";
  EXPECT_EQ(t->width(), 96);
  EXPECT_EQ(cam->localPosition(), pos);
  EXPECT_EQ(cam->localRotation(), rot);
  EXPECT_EQ(b->myCamera->backgroundColor, bg);
  // The posed item is gone from the frame's cameras at once.
  for (int i = 0; i < b->node()->childCount(); ++i)
    EXPECT_FALSE(b->node()->GetChild(i)->activeSelf() && b->node()->GetChild(i) != cam) << b->node()->GetChild(i)->name;
}

// A lone input uses the second slot, moved halfway towards the first, and the first slot is
// hidden.
TEST_F(RecipePicturesTest, SingleInputIsDrawnMidwayWithoutAnEmptySlot) {
  StartWorld();
  ProgressPanel* p = Draw(R("a_lens"), {1}, ProgressPanel::ProgressText::NoText);
  EXPECT_FALSE(Shown(p->imageI1.get()));
  ASSERT_TRUE(Shown(p->imageI2.get()));
  EXPECT_EQ(p->imageI2->texture.get(), fab::CanvasBuilder::Get()->GetItemImage(Item("glass")));
  // The midpoint is taken from the second slot's stored home position and the first slot's current
  // one; the second slot's current position cannot be used because it has already been moved.
  const engine::Vector2 mid = (p->positionImageI2 + fab::AnchoredPosition(p->imageI1.get())) * 0.5f;
  EXPECT_EQ(fab::AnchoredPosition(p->imageI2.get()), mid);
  // The count and the total are separate texts, so the count can change colour without the total.
  EXPECT_EQ(p->countI2->text, "1      ");
  EXPECT_EQ(p->totalI2->text, " / 3");

  // Drawing a two-input recipe on the same panel shows that the shift made for the single input
  // does not stick.
  p = Draw(R("a_frame"), {1, 1}, ProgressPanel::ProgressText::NoText);
  EXPECT_TRUE(Shown(p->imageI1.get()));
  EXPECT_EQ(fab::AnchoredPosition(p->imageI2.get()), p->positionImageI2) << "back in place for two inputs";
  EXPECT_EQ(p->imageI1->texture.get(), fab::CanvasBuilder::Get()->GetItemImage(Item("iron_plate")));
}

// The recipe needs 2 of its first input and 1 of its second. With 1 of each, only the first count
// is short and gets the warning colour.
TEST_F(RecipePicturesTest, ShortCountsAreDarkRed) {
  StartWorld();
  ProgressPanel* p = Draw(R("a_frame"), {1, 1}, ProgressPanel::ProgressText::WaitingForOutputSpace);
  EXPECT_EQ(p->countI1->text, "1      ");
  EXPECT_EQ(p->totalI1->text, " / 2");
  EXPECT_EQ(p->countI1->color, ProgressPanel::SHORT_COUNT_COLOR);
  EXPECT_EQ(p->countI2->color, engine::COLOR_BLACK) << "1 of 1 is complete";
  EXPECT_TRUE(p->waitingForOutputSpaceGo->activeSelf());
  EXPECT_FALSE(Shown(p->extraO.get()));
  // With 2 of 2 present, the colour and the waiting notice from the previous drawing must both be
  // reset.
  p = Draw(R("a_frame"), {2, 1}, ProgressPanel::ProgressText::NoText);
  EXPECT_EQ(p->countI1->color, engine::COLOR_BLACK);
  EXPECT_FALSE(p->waitingForOutputSpaceGo->activeSelf());
}

TEST_F(RecipePicturesTest, NoRecipeShowsOnlyTheForcedArrow) {
  StartWorld();
  ProgressPanel* p = ProgressPanel::Get();
  engine::RenderTexture* t =
      p->DrawRecipeImageIntoTemporaryTexture(nullptr, {}, ProgressPanel::ProgressText::NoText, 1.0f, "", true, 0, 0);
  engine::RenderTexture::ReleaseTemporary(t);
  EXPECT_FALSE(Shown(p->imageI1.get()));
  EXPECT_FALSE(Shown(p->imageI2.get()));
  EXPECT_FALSE(Shown(p->imageO.get()));
  EXPECT_TRUE(p->arrow->activeSelf());
  EXPECT_FALSE(p->canvas->node()->activeSelf()) << "the canvas is on only while it renders";
}

TEST_F(RecipePicturesTest, RateTextsAndMinesLines) {
  StartWorld();
  ProgressPanel* p = Draw(R("a_circuit"), {0, 0}, ProgressPanel::ProgressText::NameOfItem, 30, 1);
  // One item every 2 s gives 60 / 2 = 30 per minute.
  EXPECT_EQ(p->extraO->text, "30/min") << "1 in 2 s";
  EXPECT_EQ(p->extraI1->text, "30/min");
  EXPECT_EQ(p->countI1->text, "1") << "the stack count with the name";
  EXPECT_EQ(p->nameOfItemText2->text, "Circuit");
  EXPECT_EQ(p->nameOfItemText2->alignment, engine::TextAnchor::MiddleCenter);
  // A recipe with inputs announces its mine as an extra one, while the input-free recipe below
  // starts the line with the mine itself.
  EXPECT_EQ(p->extraM->text, "+ extra mine: 30/min");

  const struct {
    int n_mines;
    float per_minute;
    const char* line;
  } mines[] = {{1, 30, "mine: 30/min"}, {3, 90, "3 mines: 90/min"}, {2, 1234, "2 mines: 1.23E+03/min"}};
  // One mine is written without a number, several with their count. The rate goes through the
  // short form, so 1234 becomes 1.23E+03.
  for (const auto& m : mines) {
    p = Draw(R("m_ore"), {}, ProgressPanel::ProgressText::NameOfItem, m.per_minute, m.n_mines);
    EXPECT_EQ(p->extraM->text, m.line);
    EXPECT_EQ(p->nameOfItemText2->alignment, engine::TextAnchor::MiddleRight) << "no inputs";
    EXPECT_FALSE(Shown(p->extraO.get())) << "no output rate without inputs";
  }
  // With zero mines the line left by the last loop pass has to disappear.
  p = Draw(R("m_ore"), {}, ProgressPanel::ProgressText::NameOfItem, 0, 0);
  EXPECT_FALSE(Shown(p->extraM.get()));
}

}  // namespace
}  // namespace fabtest

namespace fabtest {
namespace {

// The same pictures on headless GL, read back.
class RecipePicturesGLTest : public RecipePicturesTest {
 protected:
  void SetUp() override {
    RecipePicturesTest::SetUp();
    // The base fixture has already started the recording renderer, so that one is shut down before
    // the GL one starts. Where GL cannot start, the skip keeps the test body from running, but
    // TearDown still runs.
    engine::Renderer::Shutdown();
    if (!engine::Renderer::Init(engine::RenderBackendKind::GLHeadless)) GTEST_SKIP() << "no EGL OpenGL here";
  }
  static engine::Color32 Pixel(engine::RenderTexture* t, int x, int y) {
    return engine::Graphics::ReadPixels(t, {x, y, 1, 1}).at(0);
  }
};

TEST_F(RecipePicturesGLTest, AnItemPictureShowsTheItemOnATransparentBackground) {
  StartWorld();
  engine::RenderTexture* t = fab::CanvasBuilder::Get()->GetItemImage(Item("gear"));
  const engine::Color32 corner = Pixel(t, 2, 2);
  EXPECT_EQ(corner.a, 0) << "the background stays transparent";
  int covered = 0;
  for (const engine::Color32& p : engine::Graphics::ReadPixels(t, {0, 0, t->width(), t->height()}))
    if (p.a > 200) ++covered;
  // For a picture of 240 by 192 the limit is 46080 / 20 = 2304 nearly opaque pixels, enough to
  // tell a drawn gear from an empty picture.
  EXPECT_GT(covered, t->width() * t->height() / 20) << "the gear fills a good part of the picture";
}

}  // namespace
}  // namespace fabtest
