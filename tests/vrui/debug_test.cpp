// Debug lines, the in-world console and head screenshots, with the recording renderer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include "engine/content.h"
#include "engine/files.h"
#include "engine/physics/collider.h"
#include "engine/render/camera.h"
#include "engine/render/mesh.h"
#include "engine/render/recording.h"
#include "engine/render/renderer.h"
#include "engine/render/screenshot.h"
#include "engine/ui/image.h"
#include "engine/ui/rect_transform.h"
#include "engine/ui/text.h"
#include "vr_fixture.h"
#include "vrui/console_viewer.h"

namespace fabtest {
namespace {

using engine::Vector3;
using VelourUI::ConsoleViewer;
using VelourUI::Velour;

// An empty component, there only to be handed to Controller::GlobalTracker, which takes a
// component.
class Drawer : public engine::Component {};

// Fixture for tests that read back what was drawn. Lines are queued with Velour::DrawLine, Frame()
// runs one engine frame, and LineDraws() counts that frame's draws of the shared line mesh.
class DebugTest : public VrTest {
 protected:
  void SetUp() override {
    VrTest::SetUp();
    // A fatal failure here makes gtest skip the test body, so no test runs without the recording
    // backend.
    ASSERT_TRUE(engine::Renderer::Init(engine::RenderBackendKind::Recording));
    StartControllers();
    engine::RenderRecording::Clear();
  }
  // Draws of the line mesh in the last frame.
  static int LineDraws() {
    int n = 0;
    // Draws are matched by mesh pointer. The null test comes first because LineMesh() may be null,
    // and a draw without a mesh would then compare equal to it.
    for (const auto& d : engine::RenderRecording::draws())
      if (d.mesh && d.mesh.get() == Velour::LineMesh()) ++n;
    return n;
  }
  void Frame() {
    // Cleared before the step, so the list holds the draws of this frame alone. Lines queued
    // before the call are not affected.
    engine::RenderRecording::Clear();
    Step();
  }
};

TEST_F(DebugTest, LinesAreOneDrawAndGoneTheFrameAfter) {
  for (int i = 0; i < 100; ++i) Velour::DrawLine(Vector3(i, 0, 0), Vector3(i, 0, 2), engine::Color(1, 0, 0, 1));
  Frame();
  EXPECT_EQ(LineDraws(), 1);
  engine::Mesh* m = Velour::LineMesh();
  ASSERT_NE(m, nullptr);
  // The vertex count must divide evenly by the 100 lines, or per_line below would cut through a
  // box.
  EXPECT_EQ(m->vertices().size() % 100, 0u);
  // The first line's box: 5 mm thick along x and y, from z 0 to 2.
  const size_t per_line = m->vertices().size() / 100;
  // The bounds start inside out, so the first vertex replaces both ends of each range.
  float min_x = 1e9f, max_x = -1e9f, min_z = 1e9f, max_z = -1e9f;
  for (size_t k = 0; k < per_line; ++k) {
    const Vector3& v = m->vertices()[k];
    min_x = std::min(min_x, v.x), max_x = std::max(max_x, v.x);
    min_z = std::min(min_z, v.z), max_z = std::max(max_z, v.z);
  }
  EXPECT_NEAR(max_x - min_x, 0.005f, 1e-5f);
  EXPECT_NEAR(min_z, 0.0f, 1e-5f);
  EXPECT_NEAR(max_z, 2.0f, 1e-5f);
  // The float colour (1, 0, 0) reaches the vertices as bytes, so a channel of 1 reads 255.
  EXPECT_EQ(m->colors()[0].r, 255);
  EXPECT_EQ(m->colors()[0].g, 0);

  // Nothing is drawn before this frame, so both the draw and the queued lines must be gone.
  Frame();
  EXPECT_EQ(LineDraws(), 0);
  EXPECT_EQ(Velour::LineCount(), 0u);
}

TEST_F(DebugTest, LinesDrawnDuringTheDispatchLastUntilTheNextOne) {
  // A handler draws after the drawings were cleared for its frame: its line is seen in that frame and the
  // next, like a line node destroyed by the next clearing.
  int frame = 0;
  auto g = VelourUI::Controller::GlobalTracker(engine::Node::Create("Drawer")->AddComponent<Drawer>());
  // The handler captures frame by reference, so setting it to 1 below stops the drawing while the
  // handler stays registered.
  g->onControllersUpdate().Add([&](const std::vector<VelourUI::Controller*>&) {
    if (frame == 0) Velour::DrawLine(Vector3(0, 0, 0), Vector3(1, 0, 0));
  });
  Frame();
  EXPECT_EQ(LineDraws(), 1);
  frame = 1;
  // The handler adds nothing in this frame, so the one draw counted here is the line left from the
  // frame before.
  Frame();
  EXPECT_EQ(LineDraws(), 1);
  Frame();
  EXPECT_EQ(LineDraws(), 0);
}

TEST_F(DebugTest, SameLinesEveryFrameBuildTheMeshOnce) {
  auto draw = [] {
    for (int i = 0; i < 10; ++i) Velour::DrawLine(Vector3(0, i, 0), Vector3(1, i, 0));
  };
  draw();
  Frame();
  // Read after the first frame, so the initial build is already counted and the loop must add
  // none.
  const uint64_t builds = Velour::LineMeshBuilds();
  for (int f = 0; f < 5; ++f) {
    // Lines do not outlast their frame, so the same ten are queued again each time; the mesh is
    // kept because they are equal, not because they persist.
    draw();
    Frame();
    EXPECT_EQ(LineDraws(), 1);
  }
  EXPECT_EQ(Velour::LineMeshBuilds(), builds);
  // One different line takes the place of the ten, which must cost exactly one more build.
  Velour::DrawLine(Vector3(0, 0, 0), Vector3(0, 5, 0));
  Frame();
  EXPECT_EQ(Velour::LineMeshBuilds(), builds + 1);
}

TEST_F(DebugTest, MakeLineIsACubeUnderTheDrawingsRoot) {
  engine::Node* n = Velour::MakeLine(Vector3(1, 1, 0), Vector3(1, 1, 4));
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->parent(), Velour::DrawingsRoot(false));
  EXPECT_EQ(n->parent()->name, "VelourUI drawings");
  // The cube is stretched along its own z axis to the line's length, 4 - 0 = 4, with a thickness
  // of 5 mm. Its centre is the midpoint of the two ends, (1, 1, 2).
  EXPECT_EQ(n->localScale(), Vector3(0.005f, 0.005f, 4));
  EXPECT_EQ(n->position(), Vector3(1, 1, 2));
  EXPECT_NEAR(engine::Dot(n->forward(), Vector3(0, 0, 1)), 1.0f, 1e-5f);
  EXPECT_EQ(n->GetComponent<engine::Collider>(), nullptr);
  Step();
  // One frame removes the root together with the line, so n must not be used after the step. The
  // argument false only looks the root up and does not create it, hence the null.
  EXPECT_EQ(Velour::DrawingsRoot(false), nullptr);
}

// Fixture with a console panel made from its template. Tests log lines, run a Step so that the
// console shows them, then compare its items with the capacity and entry count measured in SetUp.
class ConsoleTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    engine::Node* panel = engine::Instantiate(engine::Content::Load<engine::Template>("VelourUI/Console"));
    console_ = panel->GetComponent<ConsoleViewer>();
    ASSERT_NE(console_, nullptr);
    Step();
    // Entries may have been counted before the test logs anything, so later totals and background
    // parity are taken relative to this value.
    base_ = console_->total_entries;
    H_ = panel->Find("Viewport")->GetComponent<engine::RectTransform>()->rect().height;
    h_ = panel->Find("Item Prefab")->GetComponent<engine::RectTransform>()->rect().height;
    // Rounded up, so a line that fits only in part still counts: a viewport of 100 with lines of
    // 30 would hold 4.
    cap_ = static_cast<int>(std::ceil(H_ / h_));
    ASSERT_GT(cap_, 3);
  }
  static engine::RectTransform* Rt(engine::Node* n) { return n->GetComponent<engine::RectTransform>(); }
  // Index 0 is the oldest line shown and the last index the newest; i must be below
  // items().size().
  std::string TextOf(int i) const {
    return console_->items()[i]->Find("Text")->GetComponent<engine::Text>()->text;
  }
  void Log(int from, int to) {
    for (int i = from; i < to; ++i) engine::Log::Info("line {}", i);
  }
  ConsoleViewer* console_ = nullptr;
  int base_ = 0, cap_ = 0;
  float H_ = 0, h_ = 0;
};

TEST_F(ConsoleTest, LayoutOfFewAndOverflowingLines) {
  for (int lines : {1, 3, 0 /* = capacity + 5 */}) {
    SCOPED_TRACE(lines);
    // Restarting the fixture gives each case an empty console. gtest's own TearDown then matches
    // the last SetUp.
    TearDown();
    SetUp();
    const int n = lines ? lines : cap_ + 5;
    Log(0, n);
    Step();
    const int shown = std::min(n, cap_);
    ASSERT_EQ(static_cast<int>(console_->items().size()), shown);
    EXPECT_EQ(TextOf(shown - 1), "line " + std::to_string(n - 1));
    EXPECT_EQ(TextOf(0), "line " + std::to_string(n - shown));
    // Few lines hang from a quarter line below the viewport height; once they need more room, the
    // newest ends at offset 0. With H_ = 100 and h_ = 30, three lines start at max(90, 92.5) =
    // 92.5 and four at 120.
    const float top = std::max(h_ * shown, H_ - h_ / 4);
    for (int i = 0; i < shown; ++i) {
      engine::RectTransform* rt = Rt(console_->items()[i].get());
      EXPECT_FLOAT_EQ(rt->offsetMax().y, top - h_ * i) << i;
      EXPECT_FLOAT_EQ(rt->offsetMin().y, top - h_ * (i + 1)) << i;
      EXPECT_FLOAT_EQ(rt->offsetMin().x, 0);
      EXPECT_FLOAT_EQ(rt->offsetMax().x, 0);
    }
    // Dropped lines are counted too, so this grows by n and not by shown.
    EXPECT_EQ(console_->total_entries, base_ + n);
  }
}

TEST_F(ConsoleTest, BackgroundsAlternateAndIconsFollowTheLevel) {
  engine::Log::Info("plain");
  engine::Log::Warning("careful");
  engine::Log::Error("broken");
  Step();
  ASSERT_EQ(console_->items().size(), 3u);
  const engine::Texture2D* want[] = {console_->logSprite, console_->warningSprite, console_->errorSprite};
  for (int i = 0; i < 3; ++i) {
    engine::Node* line = console_->items()[i].get();
    // The line counted as entry k has its background when k is odd.
    const bool odd = (base_ + i) % 2 == 1;
    // With base_ = 2 the three lines are entries 2, 3 and 4, so only the middle one has a
    // background.
    EXPECT_EQ(line->GetComponent<engine::Image>()->enabled(), odd) << i;
    EXPECT_EQ(line->Find("Image")->GetComponent<engine::Image>()->texture, want[i]) << i;
    // Without this, a sprite that failed to load would match an icon without a texture.
    ASSERT_NE(want[i], nullptr);
  }
}

TEST_F(ConsoleTest, LineNodesAreReusedOnceFull) {
  // The console is filled first, so the child count taken below already includes every line node
  // it will need.
  Log(0, cap_);
  Step();
  engine::Node* viewport = console_->node()->Find("Viewport");
  const int children = viewport->childCount();
  for (int round = 0; round < 5; ++round) {
    Log(0, 7);
    Step();
  }
  // Far more lines than fit arrive within one frame; the nodes must still be reused and end up
  // with the last ones.
  Log(0, 1000);
  Step();
  EXPECT_EQ(viewport->childCount(), children);
  EXPECT_EQ(static_cast<int>(console_->items().size()), cap_);
  EXPECT_EQ(TextOf(cap_ - 1), "line 999");
  // Sibling order follows the lines, so the newest draws last.
  EXPECT_EQ(viewport->GetChild(children - 1), console_->items().back().get());
}

TEST_F(ConsoleTest, LinesFromAnotherThreadShowInTheNextFrame) {
  std::thread t([] { engine::Log::Warning("from a worker"); });
  t.join();
  // Logging alone adds no line; the item appears when the main thread runs its next frame.
  EXPECT_TRUE(console_->items().empty());
  Step();
  ASSERT_EQ(console_->items().size(), 1u);
  EXPECT_EQ(TextOf(0), "from a worker");
}

TEST_F(ConsoleTest, ADestroyedConsoleStopsListening) {
  engine::Destroy(console_->node());
  Step();
  engine::Log::Info("after the console");
  Step();
  // There is nothing to compare: the test passes if logging after the destruction does not crash.
  // console_ must not be used any more at this point.
  SUCCEED();
}

TEST_F(DebugTest, ScreenshotsTakeTheFirstFreeNamesAndNeverOverwrite) {
  const auto dir = engine::Files::DataDir();
  // Takes the first name in advance, so the numbering has to start at 2 and this content must
  // survive.
  engine::Files::WriteAllText(dir / "ScreenShot1.png", "keep");
  const size_t cameras = engine::Camera::allCameras().size();
  const std::string a = Velour::_TakeScreenshot();
  // Asked for in the same frame as the first shot, so it needs a name of its own even if the first
  // file is not written yet.
  const std::string b = Velour::_TakeScreenshot();
  // The PNG files are read below, so their writing has to be finished first.
  Velour::_FinishScreenshots();
  EXPECT_EQ(a, (dir / "ScreenShot2.png").string());
  EXPECT_EQ(b, (dir / "ScreenShot3.png").string());
  EXPECT_EQ(engine::Files::ReadAllText(dir / "ScreenShot1.png"), "keep");
  for (const std::string& p : {a, b}) {
    // If the read sets nothing, the sizes stay 0 and the checks fail.
    int w = 0, h = 0;
    engine::Screenshot::ReadPNG(p, &w, &h);
    EXPECT_EQ(w, 1920);
    EXPECT_EQ(h, 1080);
    EXPECT_TRUE(LoggedContaining("Wrote " + p));
  }
  EXPECT_FALSE(engine::Files::Exists(a + ".encoding"));
  // The shot's camera renders only on request and is gone after the frame.
  Step();
  EXPECT_EQ(engine::Camera::allCameras().size(), cameras);
}

}  // namespace
}  // namespace fabtest
