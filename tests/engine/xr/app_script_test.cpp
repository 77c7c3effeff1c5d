// The executable driven by a script file: `fabrikon --vr headless --script FILE` moves a hand into view,
// presses the trigger, takes screenshots and quits at the script's time.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/render/screenshot.h"
#include "shell_run.h"

namespace fabtest {
namespace {

namespace fs = std::filesystem;


class AppScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("fabrikon-app-script-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path Write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name) << text;
    return dir_ / name;
  }
  std::string Args(const fs::path& script) {
    return "--vr headless --dt 0.02 --data-dir " + (dir_ / "data").string() + " --script " + script.string();
  }
  fs::path dir_;
};

TEST_F(AppScriptTest, ScriptMovesTheHandPressesAndShoots) {
  // The hand starts behind the head, comes in front of the camera, squeezes the trigger and is shot.
  const auto script = Write("hand.json", R"({
    "head": [ { "t": 0, "position": [0, 1.6, 0], "rotation": [0, 0, 0] } ],
    "right": [ { "t": 0, "position": [0, 1.6, -1], "trigger": 0 },
               { "t": 0.4, "position": [0, 1.6, -1] },
               { "t": 0.8, "position": [0, 1.62, 0.25], "interpolation": "smooth" },
               { "t": 1.0, "trigger": 1 } ],
    "commands": [ { "t": 0.3, "command": "screenshot", "file": "before.png" },
                  { "t": 1.2, "command": "screenshot", "file": "after.png", "width": 640, "height": 360 },
                  { "t": 1.5, "command": "quit" } ]
  })");
  ShellRun r = RunFabrikon(Args(script));
  ASSERT_EQ(r.status, 0) << r.output;
  // Quit at 1.5 s of script time: 76 frames of 0.02 s (the script starts at 0 in the first frame).
  EXPECT_NE(r.output.find(" 76 frames"), std::string::npos) << r.output;
  const fs::path before = dir_ / "data" / "before.png", after = dir_ / "data" / "after.png";
  ASSERT_TRUE(fs::exists(before)) << r.output;
  ASSERT_TRUE(fs::exists(after)) << r.output;
  int w = 0, h = 0;
  auto a = engine::Screenshot::ReadPNG(after.string(), &w, &h);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 360);
  auto b = engine::Screenshot::ReadPNG(before.string(), &w, &h);
  EXPECT_EQ(w, 1920);
  EXPECT_EQ(h, 1080);
  if (r.output.find("rendering is recorded") != std::string::npos)
    GTEST_SKIP() << "no OpenGL here: screenshots hold only the clear colour";
  // The controller now fills the middle of the view, which was empty before.
  auto centre = [](const std::vector<engine::Color32>& px, int width, int height) {
    return px[static_cast<size_t>(height / 2) * width + width / 2];
  };
  const engine::Color32 empty = centre(b, 1920, 1080);
  const engine::Color32 hand = centre(a, 640, 360);
  EXPECT_NE(hand, empty) << "the hand is not in the middle of the second screenshot";
}

TEST_F(AppScriptTest, BadScriptIsAClearErrorAndNoRun) {
  const auto script = Write("bad.json", R"({"right": [{"t": 0, "trigger": 3}]})");
  ShellRun r = RunFabrikon(Args(script));
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.output.find("[out-of-range]"), std::string::npos) << r.output;  // the error's code, logged
  EXPECT_EQ(r.output.find(" frames,"), std::string::npos) << r.output;
}

// A step of 1e-9 s was accepted, and a run of any script then never reached its end.
TEST_F(AppScriptTest, TinyStepIsRefused) {
  const auto script = Write("short.json", R"({"right": [{"t": 0, "position": [0, 1, 0]}]})");
  ShellRun r = RunFabrikon(Args(script) + " --dt 1e-9");
  EXPECT_EQ(r.status, 2) << r.output;
  EXPECT_EQ(r.output.find(" frames,"), std::string::npos) << r.output;
}

TEST_F(AppScriptTest, ScriptWithoutQuitEndsWithTheScript) {
  const auto script = Write(
      "short.json", R"({"right": [{"t": 0, "position": [0, 1, 0]}, {"t": 0.5, "position": [0, 1, 1]}]})");
  ShellRun r = RunFabrikon(Args(script));
  ASSERT_EQ(r.status, 0) << r.output;
  // Frames until the script time passes its last key: 0, 0.02, ..., 0.5.
  EXPECT_NE(r.output.find(" 26 frames"), std::string::npos) << r.output;
}

// The window and its GL context close before the process ends (under the leak checker a context left to
// exit fails the run); needs a display, e.g. xvfb-run.
TEST_F(AppScriptTest, DesktopRunEndsCleanlyWithAndWithoutAScript) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) GTEST_SKIP() << "no display";
  const auto script = Write("short.json", R"({"right": [{"t": 0, "position": [0, 1, 0]}]})");
  for (const std::string& extra : {std::string(), " --script " + script.string()}) {
    ShellRun r = RunFabrikon("--vr desktop --frames 5 --data-dir " + (dir_ / "data").string() + extra);
    if (r.output.find("running headless") != std::string::npos) GTEST_SKIP() << "no window here";
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find(" 5 frames"), std::string::npos) << r.output;
  }
}

}  // namespace
}  // namespace fabtest
