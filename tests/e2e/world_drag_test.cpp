// End to end: the shipped world-drag script in the game scene. Both hands drag the world, a thumbstick
// shrinks it, then the menu button is held until the game saves and loads build index 0, the main menu,
// where slot 0's "Play" loads that save again. The dumps show the world moved and scaled before leaving
// and a fresh world after the reload.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "engine/render/screenshot.h"
#include "script_folder.h"
#include "shell_run.h"

namespace fabtest {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class WorldDragTest : public ScriptFolderTest {
 protected:
  WorldDragTest() : ScriptFolderTest("drag") {}
  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
};

TEST_F(WorldDragTest, DragScaleThenHoldTheMenuButtonToSaveAndReload) {
  const ShellRun r =
      RunFabrikon("--vr headless --data-dir " + (dir_ / "data").string() +
                  " --scene SampleScene --script " FAB_SOURCE_DIR "/content/scripts/world_drag.json");
  ASSERT_EQ(r.status, 0) << r.output;

  const json moved = Dump("world_drag_moved.json");
  EXPECT_EQ(moved["scene"], "Level1") << "the player stands in the first level";
  EXPECT_EQ(moved["loaded"], true);
  ASSERT_TRUE(moved.contains("world")) << moved.dump();
  const float scale = moved["world"]["scale"];
  EXPECT_LT(scale, 0.5f) << "the thumbstick shrank the world";
  EXPECT_GE(scale, 0.07f);
  EXPECT_GT(moved["world"]["position"][0].get<float>(), 0.3f) << "dragged to the right";

  // One exit to the menu, after which the game scene reads the save it wrote.
  EXPECT_EQ(Count(r.output, "saved; leaving for scene 0"), 1u) << r.output;
  const size_t left = r.output.find("saved; leaving for scene 0");
  ASSERT_NE(left, std::string::npos);
  const std::string after_exit = r.output.substr(left);
  EXPECT_NE(after_exit.find("SFLoad.ReadFromDisk"), std::string::npos) << after_exit;
  EXPECT_EQ(after_exit.find("starting new game"), std::string::npos) << after_exit;
  EXPECT_EQ(after_exit.find("[error]"), std::string::npos) << after_exit;
  EXPECT_TRUE(fs::exists(dir_ / "data" / "f0.save"));

  const json reloaded = Dump("world_drag.json");
  EXPECT_EQ(reloaded["scene"], "Level1");
  EXPECT_EQ(reloaded["loaded"], true);
  EXPECT_EQ(reloaded["world"]["scale"], 1.0f);
  EXPECT_EQ(reloaded["world"]["position"], json::array({0.0, 0.0, 0.0}));

  for (const char* shot : {"world_drag_before.png", "world_drag_after.png", "world_drag_bar.png",
                           "world_drag_menu.png", "world_drag_reloaded.png"})
    ASSERT_TRUE(fs::exists(dir_ / "data" / shot)) << shot;
  if (r.output.find("rendering is recorded") != std::string::npos)
    GTEST_SKIP() << "no OpenGL here: screenshots hold only the clear colour";
  int w = 0, h = 0;
  const auto before = engine::Screenshot::ReadPNG((dir_ / "data" / "world_drag_before.png").string(), &w, &h);
  const auto after = engine::Screenshot::ReadPNG((dir_ / "data" / "world_drag_after.png").string(), &w, &h);
  const auto back = engine::Screenshot::ReadPNG((dir_ / "data" / "world_drag_reloaded.png").string(), &w, &h);
  ASSERT_EQ(before.size(), after.size());
  ASSERT_EQ(before.size(), back.size());
  size_t changed = 0;
  uint64_t brightness = 0;
  for (size_t i = 0; i < before.size(); ++i) {
    if (before[i].r != after[i].r || before[i].g != after[i].g || before[i].b != after[i].b) ++changed;
    brightness += back[i].r + back[i].g + back[i].b;
  }
  EXPECT_GT(changed, before.size() / 50) << "the item row moved and shrank on screen";
  // The exit faded to black; the reloaded scene fades back in.
  EXPECT_GT(brightness / back.size(), 60u);
}

}  // namespace
}  // namespace fabtest
