// The OpenGL backend, headless through EGL: the demo scene's image, and pixel results of the texture
// operations. Skipped where no EGL surfaceless display exists.
#include <gmock/gmock.h>

#include "engine/render/demo.h"
#include "engine/render/particles.h"
#include "engine/render/screenshot.h"
#include "engine/render/window.h"
#include "render_fixture.h"

namespace fabtest {
namespace {

using engine::Color32;
using engine::Graphics;
using engine::RectInt;
using engine::RenderTexture;
using engine::Vector3;

// Base of the headless tests: it starts a fresh engine, then brings the renderer up on the EGL
// backend, so the tests below read real pixels.
class GLRenderTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // GTEST_SKIP returns from SetUp and keeps the test body from running, so the bodies need no
    // check of their own. The test counts as skipped, not failed.
    if (!engine::Renderer::Init(engine::RenderBackendKind::GLHeadless)) GTEST_SKIP() << "no EGL OpenGL here";
  }
};

// A picture read back from a target, stored row by row with the bottom row first: pixel (x, y) is
// px[y * w + x]. px must hold w * h entries, as Mean does not check its size.
struct Image {
  std::vector<Color32> px;
  int w = 0, h = 0;
  // Mean colour of a square around (x, y), pixels from the bottom-left.
  glm::vec3 Mean(int x, int y, int r = 4) const {
    // The sum is kept in floats because it soon leaves the range of a byte: 81 white pixels add up
    // to 20655 per channel.
    glm::vec3 sum(0);
    int n = 0;
    // The square is cut at the image edges instead of reading outside them: y = 2 with r = 4
    // covers rows 0 to 6.
    for (int j = std::max(0, y - r); j <= std::min(h - 1, y + r); ++j)
      for (int i = std::max(0, x - r); i <= std::min(w - 1, x + r); ++i) {
        const Color32& c = px[static_cast<size_t>(j) * w + i];
        sum += glm::vec3(c.r, c.g, c.b);
        ++n;
      }
    // A square wholly outside the image holds no pixel. It gives black rather than a division by
    // zero.
    return n ? sum / static_cast<float>(n) : sum;
  }
};

// Renders the camera once, outside the frame loop, and returns the picture. The camera is left on
// the default target, whatever target it had before, so this suits cameras that draw to the view.
Image RenderToImage(engine::Camera* cam, int w, int h) {
  auto* rt = RenderTexture::GetTemporary(w, h, 24);
  cam->targetTexture = rt;
  cam->Render();
  // The pixels are copied out before the release, because the pool may hand the texture to the
  // next caller that asks for this size.
  Image img{Graphics::ReadPixels(rt, RectInt{0, 0, w, h}), w, h};
  // The camera must let go of the texture before it returns to the pool, or its next frame would
  // draw into a texture that is no longer its own.
  cam->targetTexture = nullptr;
  RenderTexture::ReleaseTemporary(rt);
  return img;
}

// Checks the picture at places worked out from the camera's projection, then takes a second
// picture without bubbles and particles to see what they add.
TEST_F(GLRenderTest, DemoSceneShowsSkyFloorShapesBubblesAndParticles) {
  engine::Content::LoadBuildList();
  engine::SceneManager::LoadSceneNow("RenderDemo");
  Step(10);
  auto* cam = engine::Camera::main();
  ASSERT_NE(cam, nullptr);
  const int W = 480, H = 270;
  Image img = RenderToImage(cam, W, H);
  // Turns a world point into a pixel: viewport coordinates run from 0 to 1 from the bottom-left,
  // like the rows of Image, so (0.5, 0.5) becomes (240, 135).
  auto at = [&](const Vector3& world) {
    Vector3 v = cam->WorldToViewportPoint(world);
    return glm::ivec2(static_cast<int>(v.x * W), static_cast<int>(v.y * H));
  };
  // Sky at the top: blue above red.
  glm::vec3 sky = img.Mean(W / 2, H - 5);
  EXPECT_GT(sky.z, sky.x + 40) << "sky";
  // Floor near the bottom: grey, not blue.
  glm::vec3 floor = img.Mean(W / 2, 10, 8);
  EXPECT_LT(std::abs(floor.x - floor.z), 30) << "floor";
  EXPECT_LT(floor.z, sky.z - 40);
  // Lit shapes where their centres project, each dominated by its colour.
  struct Shape {
    const char* name;
    Vector3 centre;
    int channel;
  };
  // The centres must match where the RenderDemo scene places these shapes. The last value indexes
  // the mean colour: 0 is red, 1 green, 2 blue.
  for (const Shape& s : {Shape{"Cube", {-3.2f, 0.5f, 0}, 0}, Shape{"Sphere", {-1.9f, 0.6f, -0.6f}, 1},
                         Shape{"Cylinder", {-0.6f, 0.5f, 0.2f}, 2}}) {
    glm::ivec2 p = at(s.centre);
    // Five by five pixels around the projected centre stay well inside the shape, away from its
    // outline.
    glm::vec3 c = img.Mean(p.x, p.y, 2);
    for (int k = 0; k < 3; ++k) {
      if (k == s.channel) continue;
      EXPECT_GT(c[s.channel], c[k] + 50) << s.name << " at " << p.x << "," << p.y;
    }
  }
  // The instanced bubble field: rendering without it changes many pixels of its band.
  engine::InstancedBubbleField* bubbles = nullptr;
  engine::ParticleSystem* particles = nullptr;
  // The two components may sit below different root nodes, so the search goes on through the roots
  // and keeps the first find of each kind.
  for (auto* r : engine::SceneManager::GetActiveScene()->GetRootNodes()) {
    if (!bubbles) bubbles = r->GetComponentInChildren<engine::InstancedBubbleField>();
    if (!particles) particles = r->GetComponentInChildren<engine::ParticleSystem>();
  }
  ASSERT_NE(bubbles, nullptr);
  ASSERT_NE(particles, nullptr);
  EXPECT_EQ(engine::Renderer::stats().drawCalls > 0, true);
  // Just the components are switched off. The rest of the scene stays, so the second picture
  // differs mainly by what these two draw.
  bubbles->SetEnabled(false);
  particles->SetEnabled(false);
  Step(1);
  Image bare = RenderToImage(cam, W, H);
  int changed = 0;
  for (size_t i = 0; i < img.px.size(); ++i) {
    const Color32 &a = img.px[i], &b = bare.px[i];
    // The differences of the three channels are added up, and a sum of 30 or less does not count.
    // Small changes in shading between the two moments are ignored this way.
    if (std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b) > 30) ++changed;
  }
  // A fiftieth of 480 x 270 pixels is 2592, or two percent of the picture.
  EXPECT_GT(changed, W * H / 50) << "bubbles and particles should cover a visible part of the view";
}

// The driver would otherwise queue frame after frame (headless nothing else waits) and memory grows.
TEST_F(GLRenderTest, GpuFramesInFlightStayBounded) {
  // One lit cube in view gives the GPU some work in each frame.
  auto* cam = engine::Node::Create("cam")->AddComponent<engine::Camera>();
  cam->node()->SetPosition({0, 0, -3});
  auto* cube = engine::NewAsset<engine::Mesh>("cube");
  engine::ProceduralMesh::Box(*cube, {1, 1, 1});
  auto* n = engine::Node::Create("cube");
  n->AddComponent<engine::MeshFilter>()->mesh = cube;
  n->AddComponent<engine::MeshRenderer>()->SetSharedMaterial(
      engine::NewAsset<engine::Material>(engine::Shader::Find("lit")));
  // The highest count seen after any of the 300 frames. A look at the end alone would miss a peak
  // in between.
  int most = 0;
  for (int i = 0; i < 300; ++i) {
    Step(1);
    most = std::max(most, engine::Renderer::FramesInFlight());
  }
  // Without this lower bound, a counter stuck at zero would pass the check of the limit.
  EXPECT_GE(most, 1);
  EXPECT_LE(most, engine::Renderer::MAX_FRAMES_IN_FLIGHT);
}

// The material is blue, the block red and the background black, so the pixel tells which case
// happened: red for the block, blue for a block that was ignored, black for no draw.
TEST_F(GLRenderTest, PropertyBlockColourReachesThePixels) {
  auto* rt = engine::NewAsset<RenderTexture>(32, 32, 24);
  auto* cam = engine::Node::Create("cam")->AddComponent<engine::Camera>();
  cam->node()->SetPosition({0, 0, -2});
  cam->targetTexture = rt;
  cam->backgroundColor = {0, 0, 0, 1};
  auto* quad = engine::NewAsset<engine::Mesh>("quad");
  // Four units wide and two units from the camera, the quad covers the middle of the target, where
  // the pixel is read.
  engine::ProceduralMesh::Quad(*quad, {4, 4});
  auto* mat = engine::NewAsset<engine::Material>(engine::Shader::Find("unlit"));
  mat->SetMainColor({0, 0, 1, 1});
  engine::MaterialPropertyBlock block;
  block.SetColor("_Color", {1, 0, 0, 1});
  // This queues the draw for the next frame. The null camera means no restriction to one camera,
  // and the 0 after it is the sub-mesh.
  Graphics::DrawMesh(quad, engine::Matrix4x4(1.0f), mat, 0, nullptr, 0, &block);
  Step(1);
  auto px = Graphics::ReadPixels(rt, {16, 16, 1, 1});
  EXPECT_EQ(px[0], Color32(255, 0, 0, 255));
  // The quad faces the camera; from behind it is culled.
  cam->node()->SetPosition({0, 0, 2});
  // The half turn points the camera at the quad again from the other side. Black then means that
  // the back face was culled, not that the camera looks elsewhere.
  cam->node()->SetRotation(engine::Euler(0, 180, 0));
  // A queued draw lasts one frame, so it is queued again. Otherwise the black pixel would only
  // show an empty queue.
  Graphics::DrawMesh(quad, engine::Matrix4x4(1.0f), mat, 0, nullptr, 0, &block);
  Step(1);
  EXPECT_EQ(Graphics::ReadPixels(rt, {16, 16, 1, 1})[0], Color32(0, 0, 0, 255));
}

// Renderers sharing mesh and material draw as one batch; each still shows the colour of its own block.
TEST_F(GLRenderTest, InstancedRenderersKeepTheirOwnColours) {
  // With an orthographic size of 1 the view is 2 units high and, at 60 x 20 pixels, 6 units wide.
  // One unit is 10 pixels, so quads at x = -2, 0 and 2 have their centres at columns 10, 30 and
  // 50.
  auto* rt = engine::NewAsset<RenderTexture>(60, 20, 24);
  auto* cam = engine::Node::Create("cam")->AddComponent<engine::Camera>();
  cam->node()->SetPosition({0, 0, -2});
  cam->orthographic = true;
  cam->orthographicSize = 1;
  cam->targetTexture = rt;
  cam->backgroundColor = {0, 0, 0, 1};
  auto* quad = engine::NewAsset<engine::Mesh>("quad");
  engine::ProceduralMesh::Quad(*quad, {1.5f, 1.5f});
  auto* mat = engine::NewAsset<engine::Material>(engine::Shader::Find("unlit"));
  // White differs from each of the three block colours, so an instance that lost its block would
  // show.
  mat->SetMainColor({1, 1, 1, 1});
  const Color32 colours[] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}};
  for (int i = 0; i < 3; ++i) {
    auto* n = engine::Node::Create("q" + std::to_string(i));
    n->SetPosition({2.0f * (i - 1), 0, 0});
    n->AddComponent<engine::MeshFilter>()->mesh = quad;
    auto* r = n->AddComponent<engine::MeshRenderer>();
    r->SetSharedMaterial(mat);
    engine::MaterialPropertyBlock b;
    b.SetColor("_Color",
               engine::Color(colours[i].r / 255.0f, colours[i].g / 255.0f, colours[i].b / 255.0f, 1));
    r->SetPropertyBlock(&b);
  }
  // The counters start from zero here, so the draw call checked below belongs to this one frame.
  engine::Renderer::ResetStats();
  Step(1);
  // Three separate draws would give the same pixels. This count is what proves the batching.
  EXPECT_EQ(engine::Renderer::stats().drawCalls, 1u);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(Graphics::ReadPixels(rt, {10 + 20 * i, 10, 1, 1})[0], colours[i]) << "quad " << i;
}

// A 4 x 4 checkerboard is the source for both operations: its average is known, and a shifted copy
// shows at once.
TEST_F(GLRenderTest, BlitDownsamplesCopyTextureMovesRegions) {
  auto* tex = engine::NewAsset<engine::Texture2D>(4, 4);
  std::vector<Color32> px(16);
  // Pixels with an odd x + y are white, so (0, 0) is black and (1, 0) white, and each 2 x 2 block
  // holds two of both.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) px[y * 4 + x] = (x + y) % 2 ? Color32(255, 255, 255) : Color32(0, 0, 0);
  tex->SetPixels32(px);
  auto* small = engine::NewAsset<RenderTexture>(2, 2);
  Graphics::Blit(tex, small);
  // Each target pixel averages one 2 x 2 block: two times 255 over four pixels is 127.5. Picking a
  // single source pixel would give 0 or 255.
  for (auto& c : Graphics::ReadPixels(small, {0, 0, 2, 2})) EXPECT_NEAR(c.r, 128, 3);

  auto* big = engine::NewAsset<RenderTexture>(8, 8);
  Graphics::SetRenderTarget(big);
  // Blue does not occur in the source, so pixels the copy left alone can be told from copied ones.
  Graphics::Clear(true, false, {0, 0, 1, 1});
  Graphics::SetRenderTarget(nullptr);
  Graphics::CopyTexture(tex, {0, 0, 2, 1}, big, 5, 6);
  // The copied pixels, black and white, land on columns 5 and 6. The row is read from 4 to 7, so a
  // copy that is too wide or shifted would overwrite a blue neighbour.
  auto row = Graphics::ReadPixels(big, {4, 6, 4, 1});
  EXPECT_THAT(row, ::testing::ElementsAre(Color32(0, 0, 255), Color32(0, 0, 0), Color32(255, 255, 255),
                                          Color32(0, 0, 255)));
  // Two pixels from column 7 on would reach column 8, but the last column of the target is 7.
  EXPECT_THROW(Graphics::CopyTexture(tex, {0, 0, 2, 1}, big, 7, 6), std::invalid_argument);
}

// The name of the first texture is asked for again after the second one got its own, which shows
// that it is kept per texture and not made anew. In OpenGL 0 is no texture object, hence the
// answer for null.
TEST_F(GLRenderTest, NativeTextureNamesAreStablePerTexture) {
  auto* a = engine::NewAsset<RenderTexture>(8, 8);
  auto* b = engine::NewAsset<engine::Texture2D>(2, 2);
  const uint32_t na = engine::Renderer::NativeTextureName(a);
  EXPECT_NE(na, 0u);
  EXPECT_NE(engine::Renderer::NativeTextureName(b), 0u);
  EXPECT_NE(engine::Renderer::NativeTextureName(b), na);
  EXPECT_EQ(engine::Renderer::NativeTextureName(a), na);
  EXPECT_EQ(engine::Renderer::NativeTextureName(nullptr), 0u);
}

// With top at 0 and bottom at 1, rectangles are placed from the top, while ReadPixels counts rows
// from the bottom. The test holds both directions against each other.
TEST_F(GLRenderTest, ImmediateModeDrawsRectanglesTopDown) {
  auto* rt = engine::NewAsset<RenderTexture>(100, 100);
  Graphics::SetRenderTarget(rt);
  Graphics::LoadOrtho(0, 1, 1, 0);  // y from 0 at the top to 1 at the bottom
  Graphics::Clear(true, true, {0.4f, 0.4f, 0.4f, 1});
  Graphics::DrawRect({0, 0, 0.5f, 0.5f}, {1, 0, 0, 1});  // the top-left quarter
  Graphics::SetRenderTarget(nullptr);
  EXPECT_EQ(Graphics::ReadPixels(rt, {10, 90, 1, 1})[0], Color32(255, 0, 0, 255));  // rows from the bottom
  // Row 10 from the bottom is at y of about 0.9, below the rectangle, so the clear colour remains:
  // 0.4 x 255 = 102.
  EXPECT_EQ(Graphics::ReadPixels(rt, {10, 10, 1, 1})[0], Color32(102, 102, 102, 255));
}

// Writing to an sRGB target encodes the colour and sampling it decodes it again, so the two must
// cancel out. If just one of them happened, 0.5 would come back as about 188 or 55 instead of 128.
TEST_F(GLRenderTest, SrgbTargetsGiveBackWhatWasDrawn) {
  auto* rt = engine::NewAsset<RenderTexture>(engine::RenderTextureDescriptor{16, 16, 0, true, true, true});
  Graphics::SetRenderTarget(rt);
  Graphics::LoadOrtho(0, 1, 0, 1);
  Graphics::DrawRect({0, 0, 1, 1}, {0.5f, 0.25f, 0.75f, 1});
  Graphics::SetRenderTarget(nullptr);
  auto* out = engine::NewAsset<RenderTexture>(4, 4);
  // The blit samples the first target, so the value read afterwards has gone through both
  // conversions.
  Graphics::Blit(rt, out);
  auto c = Graphics::ReadPixels(out, {1, 1, 1, 1})[0];
  EXPECT_NEAR(c.r, 128, 3);
  EXPECT_NEAR(c.g, 64, 3);
  EXPECT_NEAR(c.b, 191, 3);
}

// Nothing is in view but the red background, so the whole picture has one colour and each expected
// value can be computed from red alone.
TEST_F(GLRenderTest, ImageStepsFinishTheCameraPicture) {
  auto* cam = engine::Node::Create("Camera")->AddComponent<engine::Camera>();
  cam->backgroundColor = engine::Color(1, 0, 0, 1);
  // The loaded material is copied, and copied again per step below, so that setting an amount
  // changes neither the content's material nor another step.
  auto* grey = engine::Material::Copy(engine::Content::Load<engine::Material>("materials/black_and_white"));
  // The amount mixes the picture with its grey: 0.2126 x 255 is 54, and half of each gives (255 +
  // 54) / 2 = 155 for red and 27 for the others. An amount of 0 changes nothing, so the last case
  // shows that the second step receives the first one's output.
  struct Case {
    const char* what;
    std::vector<float> amounts;  // one step each
    glm::vec3 expect;
  } cases[] = {
      {"no step", {}, {255, 0, 0}},
      {"grey", {1.0f}, {54, 54, 54}},  // Rec. 709 luma of red
      {"half grey", {0.5f}, {155, 27, 27}},
      {"two steps: a copy, then grey", {0.0f, 1.0f}, {54, 54, 54}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<int> ids;
    std::vector<engine::Material*> mats;
    for (float a : c.amounts) {
      auto* m = engine::Material::Copy(grey);
      m->SetFloat("_Amount", a);
      // The callback runs later, during Render, so it captures the material pointer by value: m
      // ends with this loop pass.
      ids.push_back(cam->AddImageStep(
          [m](RenderTexture* src, RenderTexture* dst) { Graphics::BlitToView(src, dst, m); }));
    }
    const Image img = RenderToImage(cam, 64, 32);
    const glm::vec3 at = img.Mean(32, 16);
    EXPECT_NEAR(at.x, c.expect.x, 3);
    EXPECT_NEAR(at.y, c.expect.y, 3);
    EXPECT_NEAR(at.z, c.expect.z, 3);
    // Steps stay on the camera until removed. Left in place, the full grey step would also act in
    // the half grey case and spoil its result.
    for (int id : ids) cam->RemoveImageStep(id);
    // RenderToImage has already released its own texture, so anything still in use was taken for
    // the steps.
    EXPECT_EQ(RenderTexture::TemporaryInUseCount(), 0u) << "the steps' images go back to the pool";
  }
}

// Shader errors go to the log, so each shader is drawn with once and the log is searched at the
// end.
TEST_F(GLRenderTest, EveryShippedShaderCompilesAndLinks) {
  auto* rt = engine::NewAsset<RenderTexture>(16, 16, 24);
  Graphics::SetRenderTarget(rt);
  Graphics::LoadOrtho(0, 1, 0, 1);
  auto* quad = engine::NewAsset<engine::Mesh>("quad");
  engine::ProceduralMesh::Quad(*quad, {1, 1});
  const auto names = engine::Content::List("shaders", ".vert");
  // Guards against a wrong directory or suffix: with an empty list the loop would do nothing and
  // the test would pass.
  ASSERT_GE(names.size(), 7u);
  for (const auto& path : names) {
    auto* shader = engine::Content::Load<engine::Shader>(path);
    // Loading alone may not touch the GL compiler, so a real draw is made with a material of this
    // shader.
    Graphics::DrawMeshNow(quad, engine::Matrix4x4(1.0f), engine::NewAsset<engine::Material>(shader));
  }
  Graphics::SetRenderTarget(nullptr);
  EXPECT_FALSE(LoggedContaining("compile failed"));
  EXPECT_FALSE(LoggedContaining("link failed"));
}

// Just the vertex source is broken, by a call to an undeclared name, so the message has to give
// the right stage along with the shader's name.
TEST_F(GLRenderTest, ShaderErrorsAreLoggedWithTheShaderName) {
  auto* bad =
      engine::NewAsset<engine::Shader>("broken_glow", "#version 330 core\nvoid main() { oops; }\n",
                                       "#version 330 core\nout vec4 c; void main() { c = vec4(1); }\n");
  auto* mat = engine::NewAsset<engine::Material>(bad);
  auto* cam = engine::Node::Create("cam")->AddComponent<engine::Camera>();
  cam->targetTexture = engine::NewAsset<RenderTexture>(8, 8, 16);
  auto* quad = engine::NewAsset<engine::Mesh>("quad");
  engine::ProceduralMesh::Quad(*quad, {1, 1});
  Graphics::DrawMesh(quad, engine::Matrix4x4(1.0f), mat, 0);
  Step(1);
  EXPECT_TRUE(LoggedContaining("shader 'broken_glow' (vertex): compile failed"));
  // A shader that has already failed is used once more. Reaching the end of the test is the check
  // here.
  Graphics::DrawMesh(quad, engine::Matrix4x4(1.0f), mat, 0);
  Step(1);  // the frame goes on
}

// The desktop window, when a display exists (run under xvfb-run to cover it): it shows what the camera
// renders off-screen. FAB_WINDOW_SHOT=file.png keeps the window's image for a look.
class GLWindowTest : public EngineTest {
 protected:
  // This also runs after a skip or a failed assertion, so automatic presenting is switched on
  // again in those cases too. The renderer moves to the headless backend before the window closes,
  // so it is not left working on a window that is gone.
  void TearDown() override {
    engine::Renderer::SetAutoPresent(true);
    EngineTest::TearDown();
    engine::Renderer::Init(engine::RenderBackendKind::GLHeadless);
    engine::Window::Close();
  }
};

// Reads the window's own pixels, renders the same moment into a texture of the same size and
// compares the two.
TEST_F(GLWindowTest, WindowShowsTheDemoSceneAsRenderedOffscreen) {
  const char* display = std::getenv("DISPLAY");
  // A DISPLAY that is set but empty counts as no display.
  if (!display || !*display) GTEST_SKIP() << "no display";
  if (!engine::Renderer::Init(engine::RenderBackendKind::GLWindow)) GTEST_SKIP() << "no GL window";
  engine::Content::LoadBuildList();
  engine::SceneManager::LoadSceneNow("RenderDemo");
  Step(9);
  // The tenth frame is drawn but not presented, so its picture is still in the back buffer when it
  // is read. After a buffer swap the content of the back buffer is undefined.
  engine::Renderer::SetAutoPresent(false);
  Step(1);
  // The size in pixels is used, which can differ from the window's size on a scaled display.
  const engine::Vector2 size = engine::Window::FramebufferSize();
  const int w = static_cast<int>(size.x), h = static_cast<int>(size.y);
  ASSERT_GT(w, 0);
  // A null target reads the default one, here the window.
  Image window{Graphics::ReadPixels(nullptr, {0, 0, w, h}), w, h};
  if (const char* keep = std::getenv("FAB_WINDOW_SHOT"); keep && *keep)
    engine::Screenshot::WritePNG(keep, window.px, w, h);
  // No frame is stepped between the two pictures, so nothing in the scene has moved.
  Image offscreen = RenderToImage(engine::Camera::main(), w, h);
  double diff = 0;
  for (size_t i = 0; i < window.px.size(); ++i)
    diff += std::abs(window.px[i].r - offscreen.px[i].r) + std::abs(window.px[i].g - offscreen.px[i].g) +
            std::abs(window.px[i].b - offscreen.px[i].b);
  // The mean sum over three channels must stay below 3, about one step per channel. That leaves
  // room for rounding but not for a shifted or flipped picture.
  EXPECT_LT(diff / window.px.size(), 3.0);
  // Two black pictures would also match. The blue sky shows that the window really had the scene
  // in it.
  glm::vec3 sky = window.Mean(w / 2, h - 5);
  EXPECT_GT(sky.z, sky.x + 40);
}

}  // namespace
}  // namespace fabtest
