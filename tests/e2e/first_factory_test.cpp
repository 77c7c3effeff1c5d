// End to end: the game run headless with the shipped first-factory script. The script drags the forge
// onto the two mines and the constructor between the forge and the goal, so every conveyor is laid by
// the drag rules; the dump it writes afterwards shows the deliveries and the title they set. It saves
// at the end, and a second run with the resume script loads the factory and goes on delivering.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "script_folder.h"
#include "shell_run.h"

namespace fabtest {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class FirstFactoryTest : public ScriptFolderTest {
 protected:
  FirstFactoryTest() : ScriptFolderTest("first-factory") {}
  // Exit status and output of the game with `args`.
  int Run(const std::string& args, std::string* output = nullptr) {
    const ShellRun r = RunFabrikon("--vr headless --data-dir " + (dir_ / "data").string() + " " + args);
    if (output) *output = r.output;
    return r.status;
  }
};

TEST_F(FirstFactoryTest, ScriptLaysTheConveyorsAndTheGoalCounts) {
  std::string out;
  ASSERT_EQ(Run("--scene FirstFactory --script " FAB_SOURCE_DIR "/content/scripts/first_factory.json", &out),
            0)
      << out;

  const json laid = Dump("first_factory_laid.json");
  // mine, mine, forge, constructor, goal, goal: ids in registry order from 1.
  std::set<std::pair<int, int>> full;
  for (const json& c : laid["conveyors"])
    if (c["source"] != 0 && c["target"] != 0) full.insert({c["source"].get<int>(), c["target"].get<int>()});
  const std::set<std::pair<int, int>> expected = {{1, 3}, {2, 3}, {3, 4}, {4, 5}};
  EXPECT_EQ(full, expected) << laid["conveyors"].dump();

  const json d = Dump("first_factory.json");
  for (const char* key :
       {"scene", "loaded", "title", "tutorial_progress", "objects", "conveyors", "floating_items", "goals"})
    EXPECT_TRUE(d.contains(key)) << key;
  EXPECT_EQ(d["scene"], "FirstFactory");
  EXPECT_EQ(d["loaded"], true);
  // The first factory's six, the logistics yard's 21, then the supply mines, the assembler, its two goals
  // and the info sheet.
  ASSERT_EQ(d["objects"].size(), 33u);
  for (const json& o : d["objects"]) {
    EXPECT_TRUE(o.contains("id") && o.contains("kind") && o.contains("state")) << o.dump();
    EXPECT_EQ(o["position"].size(), 3u);
  }
  EXPECT_EQ(d["objects"][2]["kind"], "Forge");
  for (const json& c : d["conveyors"])
    for (const json& item : c["items"])
      EXPECT_TRUE(item.contains("item") && item.contains("at")) << item.dump();

  const json* plate = nullptr;
  for (const json& g : d["goals"])
    if (g["item"] == "iron_plate") plate = &g;
  ASSERT_NE(plate, nullptr) << d["goals"].dump();
  EXPECT_EQ((*plate)["required"], 3);
  const int delivered = (*plate)["delivered"];
  EXPECT_GE(delivered, 1);
  const std::string title = d["title"];
  EXPECT_EQ(title,
            delivered >= 3 ? "Iron plate 100%" : "Iron plate " + std::to_string(delivered * 100 / 3) + "%");
  EXPECT_TRUE(fs::exists(dir_ / "data" / "first_factory.png"));

  // The script ends by saving; a second run on the same data folder loads that game and plays on.
  ASSERT_TRUE(fs::exists(dir_ / "data" / "f0.save"));
  // Coarser frames: the resume only has to run on.
  ASSERT_EQ(
      Run("--dt 0.05 --scene FirstFactory --script " FAB_SOURCE_DIR "/content/scripts/resume.json", &out), 0)
      << out;
  const json r = Dump("resume.json");
  std::set<std::pair<int, int>> resumed;
  for (const json& c : r["conveyors"])
    if (c["source"] != 0 && c["target"] != 0)
      resumed.insert({c["source"].get<int>(), c["target"].get<int>()});
  EXPECT_EQ(resumed.size(), expected.size()) << r["conveyors"].dump();
  int resumed_plates = -1;
  for (const json& g : r["goals"])
    if (g["item"] == "iron_plate") resumed_plates = g["delivered"];
  EXPECT_GT(resumed_plates, delivered) << r["goals"].dump();
}

TEST_F(FirstFactoryTest, DumpRefusesNamesOutsideTheDataFolder) {
  for (const char* name : {"../outside.json", "sub/dir.json", ""}) {
    SCOPED_TRACE(name);
    std::ofstream(dir_ / "bad.json") << R"({"commands": [{"t": 0, "command": "dump", "file": ")" << name
                                     << R"("}, {"t": 0.1, "command": "quit"}]})";
    std::string out;
    EXPECT_NE(Run("--scene FirstFactory --script " + (dir_ / "bad.json").string(), &out), 0) << out;
    EXPECT_FALSE(fs::exists(dir_ / "outside.json"));
  }
}

}  // namespace
}  // namespace fabtest
