// Canvas rendering: cameras draw canvases on layers they see, RenderToTexture draws one canvas through
// its orthographic camera, the gallery renders legibly headless, the gallery scene answers a pointer, and
// an image's fill keeps its fraction of the rectangle.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "engine/render/camera.h"
#include "engine/render/graphics.h"
#include "engine/render/mesh_renderer.h"
#include "engine/render/recording.h"
#include "engine/render/renderer.h"
#include "engine/render/screenshot.h"
#include "engine/ui/button.h"
#include "engine/ui/canvas_rendering.h"
#include "engine/ui/dropdown.h"
#include "engine/ui/input_field.h"
#include "engine/ui/rect_mask.h"
#include "engine/ui/slider.h"
#include "engine/ui/text.h"
#include "engine_fixture.h"
#include "ui_test_util.h"

namespace {

using namespace engine;
using uitest::ImageAt;
using uitest::TestCanvas;

// Builds canvases, renders them, and inspects the result at three levels: recorded draw calls,
// mesh vertices and texture pixels. The fixture uses a recording backend, so tests can ask which
// camera drew which canvas mesh, with what material and in what order. Canvas meshes are
// recognised by a name made of "canvas " and the node's name. The gallery tests at the end use
// headless GL instead and count pixels of expected colours. Stepping a frame, rebuilding a canvas
// or rendering it to a texture must come before the mesh or the draws are read.
class CanvasRenderTest : public fabtest::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // The backend is chosen after the base setup, and a failure here is fatal, so the test body
    // doesn't run without a recorder. Clearing afterwards keeps earlier draws out of the counts.
    ASSERT_TRUE(Renderer::Init(RenderBackendKind::Recording));
    RenderRecording::Clear();
  }
};

// Searching backwards from position 0 can match only at the start of the name, which makes it a
// prefix test. The pointers are the ones DrawsOf returned, not copies, so the tests fetch them
// again after clearing the recording.
std::vector<const RecordedDraw*> DrawsOfMesh(const Camera* cam, const std::string& meshPrefix) {
  std::vector<const RecordedDraw*> out;
  for (auto* d : RenderRecording::DrawsOf(cam))
    if (d->mesh && d->mesh->name.rfind(meshPrefix, 0) == 0) out.push_back(d);
  return out;
}

TEST_F(CanvasRenderTest, CamerasThatSeeTheCanvasLayerDrawIt) {
  auto c = TestCanvas::Make(200, 100, {0, 0, 2}, QUATERNION_IDENTITY, 0.01f, "Panel");
  ImageAt(c.node, "Back", {0, 0}, {200, 100}, {0.2f, 0.2f, 0.2f, 1});
  Node* label = uitest::Element(c.node, "Label", {0, 0}, {180, 40});
  label->AddComponent<Text>()->text = "Hello";
  // Runs after the children are added, since the layer is set node by node over the hierarchy as
  // it stands.
  c.node->ForEachInHierarchy([](Node* n) { n->SetLayer(5); });

  Camera* sees = Node::Create("Sees")->AddComponent<Camera>();
  Camera* blind = Node::Create("Blind")->AddComponent<Camera>();
  // Clears bit 5 alone, so this camera differs from the other one just in not seeing the canvas's
  // layer.
  blind->cullingMask = ~(1u << 5);
  Step(1);
  auto drawn = DrawsOfMesh(sees, "canvas Panel");
  // The image and the text can't share a draw because they use different shaders, and the text
  // also samples its font's atlas.
  ASSERT_EQ(drawn.size(), 2u);  // the image run, then the text run
  EXPECT_EQ(drawn[0]->layer, 5);
  EXPECT_EQ(drawn[0]->material->shader->name, "ui_default");
  EXPECT_EQ(drawn[1]->material->shader->name, "ui_text");
  static const int main_tex = Shader::PropertyToID("_MainTex");
  EXPECT_EQ(drawn[1]->block.GetTexture(main_tex), label->GetComponent<Text>()->GetFont()->atlas());
  EXPECT_TRUE(DrawsOfMesh(blind, "canvas Panel").empty());
  // The canvas mesh sits in canvas units under the canvas's matrix.
  EXPECT_NEAR(drawn[0]->matrices[0][3].z, 2, 1e-5f);

  // A disabled canvas draws nothing.
  RenderRecording::Clear();
  c.canvas->SetEnabled(false);
  Step(1);
  EXPECT_TRUE(DrawsOfMesh(sees, "canvas Panel").empty());
}

// The graphics are collected for every camera, but the mesh (and its upload) changes only with them.
TEST_F(CanvasRenderTest, MeshIsRewrittenOnlyWhenTheCanvasChanges) {
  // Two cameras are added below, so a mesh rebuilt per camera or per frame would show up in the
  // counters.
  auto c = TestCanvas::Make(200, 100, {0, 0, 2}, QUATERNION_IDENTITY, 0.01f, "Still");
  Image* back = ImageAt(c.node, "Back", {0, 0}, {200, 100}, {0.2f, 0.2f, 0.2f, 1});
  Text* label = uitest::Element(c.node, "Label", {0, 0}, {180, 40})->AddComponent<Text>();
  label->text = "Hello";
  Node::Create("Left")->AddComponent<Camera>();
  Node::Create("Right")->AddComponent<Camera>();
  Step(1);
  auto* drawer = c.node->Find("Canvas Mesh")->GetComponent<CanvasDrawer>();
  Mesh* mesh = drawer->mesh.get();
  // The counter tells how often the drawer rebuilt, the version whether the mesh itself was
  // written. Both must stand still over the next five frames.
  const uint64_t builds = drawer->meshBuilds, version = mesh->version();
  EXPECT_GE(builds, 1u);
  Step(5);
  EXPECT_EQ(drawer->meshBuilds, builds);
  EXPECT_EQ(mesh->version(), version);

  struct Change {
    const char* what;
    std::function<void()> apply;
  };
  // Every entry alters one kind of input: text content, colour, tint or position. A change that
  // the drawer failed to notice would leave the count as it was, and the label names the culprit.
  const std::vector<Change> changes = {
      {"text", [&] { label->text = "Hello there"; }},
      {"colour",
       [&] {
         back->color = {1, 0, 0, 1};
       }},
      {"hover tint",
       [&] {
         back->tint = {0.8f, 0.8f, 0.8f, 1};
       }},
      {"layout",
       [&] {
         back->node()->SetLocalPosition({5, 0, 0});
       }},
  };
  for (const Change& ch : changes) {
    const uint64_t before = drawer->meshBuilds;
    ch.apply();
    // Three frames with two cameras must still add exactly one build: the first draw after the
    // change rebuilds, the rest reuse the mesh.
    Step(3);
    EXPECT_EQ(drawer->meshBuilds, before + 1) << ch.what;
  }
  // Unchanged frames still draw the canvas.
  RenderRecording::Clear();
  // Skipping the rebuild must not skip the drawing: the image and the text still give two draws.
  Step(1);
  EXPECT_EQ(DrawsOfMesh(Camera::main(), "canvas Still").size(), 2u);
}

TEST_F(CanvasRenderTest, SortingOrderDrawsCanvasesInFrontLater) {
  auto a = TestCanvas::Make(100, 100, {0, 0, 2}, QUATERNION_IDENTITY, 0.01f, "A");
  auto b = TestCanvas::Make(100, 100, {0, 0, 3}, QUATERNION_IDENTITY, 0.01f, "B");
  ImageAt(a.node, "I", {0, 0}, {50, 50});
  ImageAt(b.node, "I", {0, 0}, {50, 50});
  Camera* cam = Node::Create("Cam")->AddComponent<Camera>();
  // By distance alone B, at z 3, would be drawn before A at z 2. The higher order moves it to the
  // end, where it covers A.
  b.canvas->sortingOrder = 1;  // B is in front although it is farther
  Step(1);
  auto draws = RenderRecording::DrawsOf(cam);
  // Names are gathered in the order of the recorded draws, so comparing the lists compares the
  // drawing order.
  std::vector<std::string> order;
  for (auto* d : draws)
    if (d->mesh && d->mesh->name.rfind("canvas ", 0) == 0) order.push_back(d->mesh->name);
  EXPECT_EQ(order, (std::vector<std::string>{"canvas A", "canvas B"}));
}

// A graphic's own material draws it (at that material's queue); without one the canvas default does.
TEST_F(CanvasRenderTest, AGraphicWithItsOwnMaterialIsDrawnWithIt) {
  auto c = TestCanvas::Make(100, 100, {0, 0, 2}, QUATERNION_IDENTITY, 0.01f, "M");
  ImageAt(c.node, "Plain", {-30, 0}, {20, 20});
  Image* own = ImageAt(c.node, "Own", {30, 0}, {20, 20});
  // A copy of the default material keeps the shader and leaves the shared default untouched when
  // the queue is changed.
  Material* mine = Material::Copy(CanvasRendering::DefaultMaterial(false));
  mine->renderQueue = 3100;
  own->material = mine;
  Camera* cam = Node::Create("Cam")->AddComponent<Camera>();
  // Records one fresh frame and sorts its draws by queue, so the checks below can rely on
  // positions: the default queue comes first, 3100 last.
  auto queues = [&] {
    RenderRecording::Clear();
    Step(1);
    std::vector<std::pair<const Material*, int>> out;
    for (auto* d : DrawsOfMesh(cam, "canvas M")) out.emplace_back(d->material.get(), d->material->renderQueue);
    std::sort(out.begin(), out.end(), [](auto& a, auto& b) { return a.second < b.second; });
    return out;
  };
  auto drawn = queues();
  ASSERT_EQ(drawn.size(), 2u);
  EXPECT_NE(drawn[0].first, mine);
  EXPECT_EQ(drawn[0].second, RenderQueue::TRANSPARENT);
  EXPECT_EQ(drawn[1].first, mine);
  EXPECT_EQ(drawn[1].second, 3100);

  own->material = nullptr;
  drawn = queues();
  // Without the material both images may be drawn together, so the number of draws is left open
  // and just their queue is checked.
  ASSERT_FALSE(drawn.empty());
  for (auto& [m, q] : drawn) EXPECT_EQ(q, RenderQueue::TRANSPARENT);
}

TEST_F(CanvasRenderTest, RenderToTextureUsesTheOrthoCameraAndRestoresLayers) {
  auto c = TestCanvas::Make(300, 200, {1, 2, 3}, Euler(0, 40, 0), 0.004f, "Dialog");
  ImageAt(c.node, "Back", {0, 0}, {300, 200});
  c.node->ForEachInHierarchy([](Node* n) { n->SetLayer(29); });
  Camera* main = Node::Create("Main")->AddComponent<Camera>();
  // Masks out layers 29 and 30, so the main camera doesn't see the dialog on its layer 29.
  main->cullingMask = ~(3u << 29);
  auto* rt = NewAsset<RenderTexture>(300, 200, 24);
  CanvasRendering::RenderToTexture(c.canvas, rt, {1, 0, 0, 1});
  Camera* ortho = c.node->Find("Ortho Camera")->GetComponent<Camera>();
  ASSERT_NE(ortho, nullptr);
  // The camera stays disabled, so it takes no part in ordinary frames; RenderToTexture draws
  // through it on request.
  EXPECT_FALSE(ortho->enabled());
  EXPECT_TRUE(ortho->orthographic);
  // The orthographic size is half the visible height in world units: half of 200 canvas units is
  // 100, times the scale 0.004 gives 0.4.
  EXPECT_NEAR(ortho->orthographicSize, 100 * 0.004f, 1e-5f);
  EXPECT_EQ(ortho->cullingMask, 1u << CanvasRendering::CAPTURE_LAYER);
  auto drawn = DrawsOfMesh(ortho, "canvas Dialog");
  ASSERT_EQ(drawn.size(), 1u);
  EXPECT_EQ(drawn[0]->target.get(), rt);
  EXPECT_EQ(drawn[0]->layer, CanvasRendering::CAPTURE_LAYER);
  // The draw above was recorded on the capture layer, yet the nodes must be back on 29 afterwards.
  // A node left behind would change which cameras see it.
  c.node->ForEachInHierarchy([](Node* n) { EXPECT_EQ(n->layer(), 29) << n->name; });
  // The corners of the canvas land on the corners of the texture.
  auto corners = RectOf(c.node)->GetWorldCorners();
  // Corner 0 is the lower left and corner 2 the upper right. They map to (0, 0) and (300, 200)
  // because the texture has the canvas's proportions and the camera turns with the canvas.
  Vector3 ll = WorldToScreenPoint(ortho, corners[0]), ur = WorldToScreenPoint(ortho, corners[2]);
  EXPECT_NEAR(ll.x, 0, 1e-2f);
  EXPECT_NEAR(ll.y, 0, 1e-2f);
  EXPECT_NEAR(ur.x, 300, 1e-2f);
  EXPECT_NEAR(ur.y, 200, 1e-2f);
  Step(1);
  EXPECT_TRUE(DrawsOfMesh(main, "canvas Dialog").empty());
}

TEST_F(CanvasRenderTest, RectMaskClipsGeometryAndHits) {
  auto c = TestCanvas::Make(200, 200, {0, 0, 0}, QUATERNION_IDENTITY, 1, "Masked");
  Image* viewport = ImageAt(c.node, "Viewport", {0, 0}, {100, 100});
  viewport->node()->AddComponent<RectMask2D>();
  // Sticks out 50 units above the viewport's top edge (y 50): uv v runs 0..1 over y 0..100.
  Image* line = ImageAt(viewport->node(), "Line", {0, 50}, {80, 100});
  // Rebuilds directly, so the mesh can be read without a camera or a frame.
  CanvasRendering::Rebuild(c.canvas);
  Mesh* mesh = c.node->Find("Canvas Mesh")->GetComponent<CanvasDrawer>()->mesh.get();
  ASSERT_EQ(mesh->vertexCount(), 8);  // two quads
  float top = -1e9f, vmax = -1;
  // Vertices 0 to 3 belong to the viewport, which comes first in the hierarchy, and 4 to 7 to the
  // line. Clipping at y 50 halves the line's height, so its v must also stop at 0.5; otherwise the
  // picture would be squeezed instead of cut.
  for (int i = 4; i < 8; ++i) {
    top = std::max(top, mesh->vertices()[i].y);
    vmax = std::max(vmax, mesh->uvs(0)[i].y);
  }
  EXPECT_NEAR(top, 50, 1e-4f);
  EXPECT_NEAR(vmax, 0.5f, 1e-4f);

  PointerEventData e;
  std::vector<RaycastResult> hits;
  e.position = c.Screen({0, 75});  // on the line, outside the mask
  c.raycaster->Raycast(e, hits);
  EXPECT_TRUE(hits.empty());
  // Here the point is inside both the line and the mask, so the line is hit first and the viewport
  // behind it second.
  e.position = c.Screen({0, 25});
  c.raycaster->Raycast(e, hits);
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].node.get(), line->node());
  // Wholly outside: dropped.
  line->rectTransform()->SetAnchoredPosition({0, 200});
  // Centred on y 200 the line spans 150..250, clear of the viewport's top at 50, so the viewport's
  // four vertices are what remains.
  CanvasRendering::Rebuild(c.canvas);
  EXPECT_EQ(mesh->vertexCount(), 4);
}

TEST_F(CanvasRenderTest, CopiedCanvasDrawsItsOwnMesh) {
  auto c = TestCanvas::Make(100, 100, {0, 0, 2}, QUATERNION_IDENTITY, 0.01f, "Original");
  ImageAt(c.node, "I", {0, 0}, {50, 50});
  CanvasRendering::Rebuild(c.canvas);
  // The original already has its mesh child when it is copied, so the copy starts with a child of
  // the same name and must not go on sharing the original's mesh.
  Node* copy = Instantiate(c.node);
  copy->SetPosition({1, 0, 2});
  CanvasRendering::Rebuild(copy->GetComponent<Canvas>());
  Mesh* a = c.node->Find("Canvas Mesh")->GetComponent<MeshFilter>()->mesh;
  Mesh* b = copy->Find("Canvas Mesh")->GetComponent<MeshFilter>()->mesh;
  EXPECT_NE(a, b);
  EXPECT_EQ(b->vertexCount(), 4);
  // The reference reads as empty once its mesh is destroyed. Destroy takes effect during the
  // following step, hence the Step before the check.
  Ref<Mesh> copied(b);
  Destroy(copy);
  Step(1);
  EXPECT_FALSE(copied);  // the copy's mesh went with it
  EXPECT_EQ(a->vertexCount(), 4);
}

TEST_F(CanvasRenderTest, GalleryScenePointerClicksButtonAndMovesSlider) {
  SceneManager::LoadSceneNow("UIGallery");
  Step(1);
  Camera* cam = Camera::main();
  ASSERT_NE(cam, nullptr);
  // The gallery is expected as the scene's last root; the name check stops the test if another
  // root takes that place.
  Node* gallery = SceneManager::GetActiveScene()->GetRootNodes().back();
  ASSERT_EQ(gallery->name, "UI Gallery");
  auto* button = gallery->Find("Button")->GetComponent<Button>();
  auto* slider = gallery->Find("Slider")->GetComponent<Slider>();
  ASSERT_TRUE(button && slider);
  int clicks = 0;
  button->onClick.AddListener([&] { ++clicks; });
  // Takes the centre from the rectangle, since the node's own position is its pivot and may lie
  // elsewhere in the rectangle.
  auto screen = [&](Node* n) {
    Rect r = RectOf(n)->rect();
    Vector3 w = n->TransformPoint(Vector3(r.x + r.width / 2, r.y + r.height / 2, 0));
    Vector3 s = WorldToScreenPoint(cam, w);
    return Vector2(s.x, s.y);
  };
  auto screen_at = [&](Vector3 world) {
    Vector3 s = WorldToScreenPoint(cam, world);
    return Vector2(s.x, s.y);
  };
  PointerDriver pointer;
  // The pointer first moves onto the button, then presses and releases at the same spot, which
  // must count as one click.
  pointer.Move(screen(button->node()));
  pointer.Press(screen(button->node()));
  pointer.Up(screen(button->node()));
  EXPECT_EQ(clicks, 1);

  Node* handle = gallery->Find("Slider/Handle Slide Area/Handle");
  float before = slider->value;
  // Saved before the drag, because the handle moves along with the pointer. Targets measured from
  // its current position would add up to more than 50 units.
  Vector3 grip = handle->position();
  // Transforming a vector applies the gallery's rotation and scale but not its position, so the
  // result is a world-space step.
  Vector3 right = gallery->TransformVector(Vector3(1, 0, 0));  // one canvas unit along the slider
  pointer.Press(screen_at(grip));
  for (int i = 1; i <= 5; ++i) {
    pointer.Move(screen_at(grip + right * (10.0f * i)));
    Step(1);
  }
  pointer.Up(screen_at(grip + right * 50.0f));
  // 50 canvas units of a 280-unit slide area.
  EXPECT_NEAR(slider->value - before, 50.0f / 280.0f, 0.02f);
}

// Leaves the backend to the tests, which ask for headless GL and are skipped where it can't be
// started.
class GalleryGLTest : public fabtest::EngineTest {};

// Each channel may differ by up to tol, inclusive, and alpha is ignored. A wide tolerance also
// takes in the blended pixels at glyph edges.
int CountNear(const std::vector<Color32>& px, Color32 c, int tol) {
  int n = 0;
  for (auto& p : px)
    if (std::abs(p.r - c.r) <= tol && std::abs(p.g - c.g) <= tol && std::abs(p.b - c.b) <= tol) ++n;
  return n;
}

TEST_F(GalleryGLTest, GalleryRendersIntoATextureHeadless) {
  if (!Renderer::Init(RenderBackendKind::GLHeadless)) GTEST_SKIP() << "no headless GL here";
  auto* tpl = Content::Load<Template>("VelourUI/Gallery");
  Node* gallery = Instantiate(tpl);
  auto* canvas = gallery->GetComponent<Canvas>();
  ASSERT_NE(canvas, nullptr);
  const int W = 1600, H = 1000;  // the canvas's 800 x 500 units at its 2 pixels per unit
  auto* rt = NewAsset<RenderTexture>(W, H, 24);
  CanvasRendering::RenderToTexture(canvas, rt, {0, 0, 0, 1});
  auto px = Graphics::ReadPixels(rt, RectInt{0, 0, W, H});
  ASSERT_EQ(px.size(), static_cast<size_t>(W * H));
  std::filesystem::path out = std::filesystem::path(FAB_BINARY_DIR) / "ui_gallery.png";
  // Written before the colour checks, so the picture is there to look at when one of them fails.
  Screenshot::WritePNG(out.string(), px, W, H);

  // Copies the pixels of a half-open box, x0..x1-1 by y0..y1-1, from the row-by-row array. Row 0
  // is the bottom of the canvas. A canvas coordinate becomes a pixel by adding half the canvas
  // size and doubling: y 180 gives (180 + 250) * 2 = 860.
  auto region = [&](int x0, int y0, int x1, int y1) {
    std::vector<Color32> r;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) r.push_back(px[static_cast<size_t>(y) * W + x]);
    return r;
  };
  // The background fills the texture edge to edge.
  EXPECT_GT(CountNear(px, Color32::FromColor({0.13f, 0.15f, 0.19f, 1}), 3), W * H / 3);
  // Black is the clear colour, so a black pixel in this corner would mean that the background
  // stops short of the edge.
  EXPECT_EQ(CountNear(region(0, 0, 4, 4), Color32(0, 0, 0), 2), 0);
  // The title (canvas y 180..230 → pixels 860..960) has pale glyph pixels on the dark background.
  auto title = region(300, 870, 1300, 950);
  int pale = CountNear(title, Color32::FromColor({0.92f, 0.93f, 0.95f, 1}), 30);
  // The two limits work together: too few pale pixels means missing text, while half of the
  // region's 80,000 or more would mean solid blocks instead of glyphs.
  EXPECT_GT(pale, 2000);
  EXPECT_LT(pale, static_cast<int>(title.size()) / 2);
  // The button face (canvas x -340..-60, y 74..126) is light with dark label glyphs.
  auto face = region(120, 660, 660, 740);
  // The region lies inside the button's edges. More than half of its 43,200 pixels must be face
  // colour, which leaves room for the label counted next.
  EXPECT_GT(CountNear(face, Color32::FromColor({0.93f, 0.94f, 0.96f, 1}), 6),
            static_cast<int>(face.size()) / 2);
  EXPECT_GT(CountNear(face, Color32::FromColor({0.1f, 0.1f, 0.12f, 1}), 40), 300);
  // The slider fill and the checkmark are orange.
  EXPECT_GT(CountNear(px, Color32::FromColor({1.0f, 0.6f, 0.15f, 1}), 10), 2000);
}

TEST_F(GalleryGLTest, OpenDropdownListDrawsOverTheCanvasAndFieldShowsSelection) {
  if (!Renderer::Init(RenderBackendKind::GLHeadless)) GTEST_SKIP() << "no headless GL here";
  Node* gallery = Instantiate(Content::Load<Template>("VelourUI/Gallery"));
  auto* dropdown = gallery->Find("Dropdown")->GetComponent<Dropdown>();
  auto* field = gallery->Find("InputField")->GetComponent<InputField>();
  // The list is opened and the field activated before the capture, because RenderToTexture draws
  // the canvas in its state at that moment.
  dropdown->Show();
  ASSERT_TRUE(dropdown->isShown());
  field->ActivateInputField();  // selects all of "Assembler 1"
  const int W = 1600, H = 1000;
  auto* rt = NewAsset<RenderTexture>(W, H, 24);
  CanvasRendering::RenderToTexture(gallery->GetComponent<Canvas>(), rt, {0, 0, 0, 1});
  auto px = Graphics::ReadPixels(rt, RectInt{0, 0, W, H});
  Screenshot::WritePNG((std::filesystem::path(FAB_BINARY_DIR) / "ui_gallery_open.png").string(), px, W, H);
  auto region = [&](int x0, int y0, int x1, int y1) {
    std::vector<Color32> r;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) r.push_back(px[static_cast<size_t>(y) * W + x]);
    return r;
  };
  // The list (canvas x 60..340, y -130..-30) covers the notes panel that lies under it.
  auto list = region(920, 240, 1480, 440);
  // Not one pixel of the panel's colour may show through, so the list must be both opaque and
  // drawn later than the panel.
  EXPECT_EQ(CountNear(list, Color32::FromColor({0.2f, 0.23f, 0.29f, 1}), 4), 0);
  EXPECT_GT(CountNear(list, Color32(255, 255, 255), 4), static_cast<int>(list.size()) / 2);
  // The selection highlight sits behind the field's text.
  auto fieldPx = region(900, 660, 1300, 740);
  // The expected colour is the highlight (0.66, 0.81, 1) at three quarters over white: 0.66 * 0.75
  // + 0.25 = 0.745 for red. Finding it shows that the highlight is blended over the field rather
  // than replacing it.
  EXPECT_GT(CountNear(fieldPx, Color32::FromColor({0.66f * 0.75f + 0.25f, 0.81f * 0.75f + 0.25f, 1, 1}), 12),
            1000);
}

// One fraction rectangle serves for both position and uv, which states the rule under test: a fill
// cuts the image and doesn't squeeze it.
struct FillCase {
  Image::FillMethod method;
  bool reverse;
  Rect part;  // the kept part of the rectangle and of the uv rectangle, as fractions of each
};

TEST_F(CanvasRenderTest, ImageFillKeepsItsFractionOfRectangleAndUvs) {
  auto c = TestCanvas::Make(400, 100);
  Image* img = ImageAt(c.node, "Bar", {0, 0}, {200, 40});
  // A uv rectangle that neither starts at 0 nor spans 1 exposes a fill that ignores its offset or
  // its size.
  img->uvRect = Rect{0.2f, 0.1f, 0.5f, 0.8f};
  img->fillAmount = 0.25f;
  const Rect r = img->rectTransform()->rect();
  const Rect uv = img->uvRect;
  const FillCase cases[] = {
      {Image::FillMethod::Horizontal, false, {0, 0, 0.25f, 1}},
      {Image::FillMethod::Horizontal, true, {0.75f, 0, 0.25f, 1}},
      {Image::FillMethod::Vertical, false, {0, 0, 1, 0.25f}},
      {Image::FillMethod::Vertical, true, {0, 0.75f, 1, 0.25f}},
  };
  // Scales the fractions into a rectangle. For the reversed horizontal fill, x runs from -100 +
  // 200 * 0.75 = 50 to 100, and u from 0.2 + 0.5 * 0.75 = 0.575 to 0.7.
  auto part_of = [](const Rect& whole, const Rect& f) {
    return Rect{whole.x + whole.width * f.x, whole.y + whole.height * f.y, whole.width * f.width,
                whole.height * f.height};
  };
  for (const FillCase& fc : cases) {
    img->fillMethod = fc.method;
    img->fillReverse = fc.reverse;
    std::vector<UIMeshBatch> batches;
    img->PopulateMesh(batches);
    ASSERT_EQ(batches.size(), 1u);
    // The bounds start inverted, so the first vertex sets them. Comparing bounds leaves the order
    // of the vertices open.
    Vector2 lo(1e9f), hi(-1e9f), ulo(1e9f), uhi(-1e9f);
    for (const UIVertex& v : batches[0].vertices) {
      lo = glm::min(lo, Vector2(v.position));
      hi = glm::max(hi, Vector2(v.position));
      ulo = glm::min(ulo, v.uv);
      uhi = glm::max(uhi, v.uv);
    }
    const Rect er = part_of(r, fc.part), eu = part_of(uv, fc.part);
    const std::string what =
        std::string(fc.method == Image::FillMethod::Horizontal ? "horizontal" : "vertical") +
        (fc.reverse ? " reversed" : "");
    EXPECT_NEAR(lo.x, er.x, 1e-3f) << what;
    EXPECT_NEAR(lo.y, er.y, 1e-3f) << what;
    EXPECT_NEAR(hi.x, er.xMax(), 1e-3f) << what;
    EXPECT_NEAR(hi.y, er.yMax(), 1e-3f) << what;
    EXPECT_NEAR(ulo.x, eu.x, 1e-5f) << what;
    EXPECT_NEAR(ulo.y, eu.y, 1e-5f) << what;
    EXPECT_NEAR(uhi.x, eu.xMax(), 1e-5f) << what;
    EXPECT_NEAR(uhi.y, eu.yMax(), 1e-5f) << what;
  }
  // An empty fill must add no batch at all, not a batch with a quad of zero width.
  img->fillAmount = 0;
  std::vector<UIMeshBatch> none;
  img->PopulateMesh(none);
  EXPECT_TRUE(none.empty());
}

}  // namespace
