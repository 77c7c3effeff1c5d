// The background renderer's budgeted round-robin, on a fake real-time clock that each piece of work
// advances by its cost.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/time.h"
#include "engine_fixture.h"
#include "vrui/background_renderer.h"

namespace fabtest {
namespace {

using VelourUI::BackgroundRenderer;

class BackgroundRendererTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    BackgroundRenderer::clock = [this] { return clock_; };
  }
  // One step in a new frame.
  void Frame() {
    engine::Time::unscaledTime += 1.0 / 60;
    BackgroundRenderer::LateUpdate();
  }
  std::shared_ptr<BackgroundRenderer> Entry(const std::string& tag, bool fg, double cost) {
    return BackgroundRenderer::Create(
        [this, tag, cost] {
          ran_.push_back(tag);
          clock_ += cost;
        },
        fg);
  }
  static size_t Places() { return BackgroundRenderer::queues()[0].size() + BackgroundRenderer::queues()[1].size(); }

  double clock_ = 100;
  std::vector<std::string> ran_;
};

TEST_F(BackgroundRendererTest, EmptyQueuesKeepTheBudgetUpToItsCap) {
  Frame();
  EXPECT_NEAR(BackgroundRenderer::time_budget, 0.001, 1e-12);
  Frame();
  EXPECT_NEAR(BackgroundRenderer::time_budget, 0.0017, 1e-12);
  Frame();
  EXPECT_NEAR(BackgroundRenderer::time_budget, 0.0017, 1e-12);
}

TEST_F(BackgroundRendererTest, OnlyTheFirstCallOfAFrameWorks) {
  auto e = Entry("a", false, 0);
  Frame();
  BackgroundRenderer::LateUpdate();
  BackgroundRenderer::LateUpdate();
  EXPECT_EQ(ran_, (std::vector<std::string>{"a"}));
  Frame();
  EXPECT_EQ(ran_.size(), 2u);
}

TEST_F(BackgroundRendererTest, QueuesTakeTurnsAndAnOverrunIsCarried) {
  std::vector<std::shared_ptr<BackgroundRenderer>> keep;
  for (int i = 1; i <= 3; ++i) {
    keep.push_back(Entry("bg" + std::to_string(i), false, 0.00045));
    keep.push_back(Entry("fg" + std::to_string(i), true, 0.00045));
  }
  Frame();
  // Budget 1 ms: work starts at 0, 0.45 and 0.9 ms and ends 0.35 ms late.
  EXPECT_EQ(ran_, (std::vector<std::string>{"bg1", "fg1", "bg2"}));
  EXPECT_NEAR(BackgroundRenderer::time_budget, -0.00035, 1e-9);
  ran_.clear();
  Frame();
  EXPECT_EQ(ran_, (std::vector<std::string>{"fg2", "bg3"}));
}

TEST_F(BackgroundRendererTest, ALongOverrunSkipsFramesUntilPaidBack) {
  auto e = Entry("slow", false, 0.0045);
  std::vector<int> ran_in;
  for (int f = 0; f < 8; ++f) {
    const size_t before = ran_.size();
    Frame();
    if (ran_.size() > before) ran_in.push_back(f);
  }
  // 4.5 ms against 1 ms a frame: the next three frames pay back the overrun.
  EXPECT_EQ(ran_in, (std::vector<int>{0, 4}));
}

TEST_F(BackgroundRendererTest, StoppedEntryIsDroppedWhenNextServed) {
  auto a = Entry("a", false, 0);
  auto b = Entry("b", true, 0);
  a->Stop();
  Frame();
  EXPECT_EQ(ran_, (std::vector<std::string>{"b"}));
  EXPECT_EQ(Places(), 1u);
  // Stopping itself while running: it runs this once and is not queued again.
  auto c = BackgroundRenderer::Create({}, false);
  c->onRender = [&] {
    ran_.push_back("c");
    c->Stop();
  };
  ran_.clear();
  Frame();
  Frame();
  EXPECT_EQ(std::count(ran_.begin(), ran_.end(), "c"), 1);
}

TEST_F(BackgroundRendererTest, ErrorIsLoggedAndTheStepGoesOn) {
  auto bad = BackgroundRenderer::Create([] { throw std::runtime_error("texture lost"); }, false);
  auto good = Entry("good", true, 0);
  Frame();
  EXPECT_EQ(ran_, (std::vector<std::string>{"good"}));
  EXPECT_TRUE(LoggedContaining("texture lost"));
  // A failing entry stays queued.
  EXPECT_EQ(Places(), 2u);
}

TEST_F(BackgroundRendererTest, SwitchingQueuesLeavesOnePlace) {
  auto e = Entry("e", false, 0.00001);
  e->SetInForeground(true);
  e->SetInForeground(false);
  e->SetInForeground(true);
  EXPECT_TRUE(e->inForeground());
  // Switching while running, as a hovered dialog does.
  auto flip = BackgroundRenderer::Create({}, false);
  flip->onRender = [&] {
    ran_.push_back("flip");
    flip->SetInForeground(!flip->inForeground());
  };
  for (int f = 0; f < 10; ++f) Frame();
  EXPECT_EQ(std::count(ran_.begin(), ran_.end(), "e"), 10);
  EXPECT_EQ(std::count(ran_.begin(), ran_.end(), "flip"), 10);
  EXPECT_EQ(Places(), 2u);
}

}  // namespace
}  // namespace fabtest
