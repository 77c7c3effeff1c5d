// End to end: the shipped box-editor script in "EditWorldStatic". The right hand draws three boxes, resizes
// the first from its corner, deletes the third with a touchpad press and undoes that with a stick click;
// world.json then holds the three boxes with the drawn and resized bounds. Exported into a copy of the
// content, the game scene plays the first level with the exported boxes beside it, and a conveyor swept
// through them drops its items.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/render/screenshot.h"
#include "script_folder.h"
#include "shell_run.h"

namespace fabtest {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct Box {
  float lo[3], hi[3];
};

class EditWorldTest : public ScriptFolderTest {
 protected:
  EditWorldTest() : ScriptFolderTest("edit") {}
};

TEST_F(EditWorldTest, DrawResizeDeleteAndUndoLeaveThreeBoxesInTheFile) {
  const ShellRun r =
      RunFabrikon("--vr headless --data-dir " + (dir_ / "data").string() +
                  " --scene EditWorldStatic --script " FAB_SOURCE_DIR "/content/scripts/edit_world.json");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("SAVE FILE PATH: " + (dir_ / "data" / "world.json").string()), std::string::npos)
      << r.output;
  EXPECT_EQ(r.output.find("[error]"), std::string::npos) << r.output;

  std::ifstream in(dir_ / "data" / "world.json");
  ASSERT_TRUE(in);
  const json world = json::parse(in);
  ASSERT_EQ(world["cubes"].size(), 3u) << world.dump();
  std::vector<Box> boxes;
  for (const json& c : world["cubes"]) {
    Box b;
    const char* axes[] = {"x", "y", "z"};
    for (int i = 0; i < 3; ++i) {
      const float p = c["position"][axes[i]], s = c["scale"][axes[i]];
      b.lo[i] = p - s / 2;
      b.hi[i] = p + s / 2;
    }
    boxes.push_back(b);
  }
  std::sort(boxes.begin(), boxes.end(), [](const Box& a, const Box& b) { return a.lo[0] < b.lo[0]; });
  // Sizes in the script's hand coordinates: the hotspot's offset from the hand moves every box alike.
  const float offset[3] = {boxes[1].lo[0] - -0.1f, boxes[1].lo[1] - 0.8f, boxes[1].lo[2] - 0.8f};
  // Drawn (-0.5, 0.8, 0.8)–(-0.3, 1.0, 1.0), taken 0.17 from the kept corner on each axis and let go 0.25
  // from it along x and y: the grabbed corner moves by the same ratio, 0.2 × 0.25 / 0.17; z stays.
  const Box expected[] = {
      {{-0.5f, 0.8f, 0.8f}, {-0.5f + 0.25f * 0.2f / 0.17f, 0.8f + 0.25f * 0.2f / 0.17f, 1.0f}},
      {{-0.1f, 0.8f, 0.8f}, {0.1f, 1.1f, 1.0f}},
      {{0.3f, 0.8f, 0.8f}, {0.6f, 0.9f, 1.0f}},
  };
  for (int b = 0; b < 3; ++b)
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(boxes[b].lo[i] - offset[i], expected[b].lo[i], 0.01f) << "box " << b << " axis " << i;
      EXPECT_NEAR(boxes[b].hi[i] - offset[i], expected[b].hi[i], 0.01f) << "box " << b << " axis " << i;
    }

  // Export into a copy of the content and play the game scene from it.
  const fs::path tree = dir_ / "content";
  fs::copy(FAB_SOURCE_DIR "/content", tree, fs::copy_options::recursive);
  const ShellRun ex =
      RunFabrikon("--data-dir " + (dir_ / "data").string() + " --export-edits " + tree.string());
  ASSERT_EQ(ex.status, 0) << ex.output;
  EXPECT_NE(ex.output.find((tree / "scenes" / "Edited.json").string()), std::string::npos) << ex.output;
  EXPECT_NE(ex.output.find((tree / "FabrikonScenes" / "Edited.json").string()), std::string::npos)
      << ex.output;
  // The game scene starts the first level with the exported one beside it. The script lays the iron ore
  // line into the forge, then swings the forge so that the line sweeps through the boxes: the items it
  // carries there fall off where the boxes stand.
  fs::create_directories(dir_ / "play");
  const ShellRun play =
      RunFabrikon("--vr headless --data-dir " + (dir_ / "play").string() +
                      " --scene SampleScene --script " FAB_SOURCE_DIR "/content/scripts/edited_level.json",
                  "FABRIKON_CONTENT_DIR=" + tree.string());
  ASSERT_EQ(play.status, 0) << play.output;
  EXPECT_EQ(play.output.find("[error]"), std::string::npos) << play.output;
  auto dump = [&](const char* name) {
    std::ifstream f(dir_ / "play" / name);
    EXPECT_TRUE(f) << name;
    return f ? json::parse(f) : json();
  };
  auto iron_ore_near_boxes = [&](const json& d) {
    size_t n = 0;
    for (const json& f : d["floating_items"])
      if (f["item"] == "iron_ore" && f["position"][2] > boxes[0].lo[2] - 0.2f &&
          f["position"][2] < boxes[0].hi[2] + 0.2f)
        ++n;
    return n;
  };
  const json laid = dump("edited_level_laid.json");
  EXPECT_EQ(laid["scene"], "Level1");
  EXPECT_EQ(laid["loaded"], true);
  int mine = 0, forge = 0;
  for (const json& o : laid["objects"]) {
    if (o["kind"] == "Mine" && std::abs(o["position"][0].get<float>() + 1.2f) < 0.01f &&
        std::abs(o["position"][2].get<float>() - 2.0f) < 0.01f)
      mine = o["id"];
    if (o["kind"] == "Forge") forge = o["id"];
  }
  ASSERT_NE(mine, 0) << "the first level's iron ore mine";
  bool line = false;
  for (const json& c : laid["conveyors"]) line |= c["source"] == mine && c["target"] == forge;
  EXPECT_TRUE(line) << laid["conveyors"].dump();
  EXPECT_EQ(iron_ore_near_boxes(laid), 0u) << laid["floating_items"].dump();
  const json swept = dump("edited_level.json");
  EXPECT_GE(iron_ore_near_boxes(swept), 1u) << swept["floating_items"].dump();
  // Without a world.json there is nothing to export.
  const ShellRun bad =
      RunFabrikon("--data-dir " + (dir_ / "empty").string() + " --export-edits " + tree.string());
  EXPECT_EQ(bad.status, 1) << bad.output;
  EXPECT_NE(bad.output.find("world.json"), std::string::npos) << bad.output;

  for (const char* shot : {"edit_world_drawing.png", "edit_world_deleted.png", "edit_world.png"})
    ASSERT_TRUE(fs::exists(dir_ / "data" / shot)) << shot;
  if (r.output.find("rendering is recorded") != std::string::npos)
    GTEST_SKIP() << "no OpenGL here: screenshots hold only the clear colour";
  int w = 0, h = 0;
  const auto deleted =
      engine::Screenshot::ReadPNG((dir_ / "data" / "edit_world_deleted.png").string(), &w, &h);
  const auto back = engine::Screenshot::ReadPNG((dir_ / "data" / "edit_world.png").string(), &w, &h);
  ASSERT_EQ(deleted.size(), back.size());
  size_t orange_deleted = 0, orange_back = 0;
  auto orange = [](const auto& p) { return p.r > 120 && p.r > p.g + 30 && p.g > p.b + 20; };
  for (size_t i = 0; i < back.size(); ++i) {
    orange_deleted += orange(deleted[i]);
    orange_back += orange(back[i]);
  }
  EXPECT_GT(orange_back, orange_deleted + back.size() / 400) << "the undone box is drawn again";
}

}  // namespace
}  // namespace fabtest
