// End to end: the game scene started headless loads the first level; the shipped tour script looks at it
// from the entrance and from the far yard and dumps the world: the player's place is in Level1, the world
// is loaded as a new game, and the level holds a mine of every raw item, a forge and a constructor, and
// goals for what those two make.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "script_folder.h"
#include "shell_run.h"

namespace fabtest {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

TEST(Level1Test, TourShowsTheLevelAndTheDumpPlacesThePlayerInIt) {
  const fs::path dir = fs::temp_directory_path() / ("fabrikon-level1-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const ShellRun r =
      RunFabrikon("--vr headless --data-dir " + (dir / "data").string() +
                  " --scene SampleScene --script " FAB_SOURCE_DIR "/content/scripts/level1_tour.json");
  ASSERT_EQ(r.status, 0) << r.output;

  std::ifstream in(dir / "data" / "level1_dump.json");
  ASSERT_TRUE(in) << r.output;
  const json d = json::parse(in);
  EXPECT_EQ(d["scene"], "Level1");
  EXPECT_EQ(d["loaded"], true);
  std::multiset<std::string> kinds;
  for (const json& o : d["objects"]) kinds.insert(o["kind"].get<std::string>());
  EXPECT_EQ(kinds.count("Mine"), 5u) << d["objects"].dump();  // and the tutorial's hand mine
  EXPECT_EQ(kinds.count("Forge"), 1u);
  EXPECT_EQ(kinds.count("Constructor"), 1u);
  // The first level's goals and those of the far shore, joined to it by a portal.
  using Goal = std::pair<std::string, int>;
  std::multiset<Goal> goals;
  for (const json& g : d["goals"]) {
    goals.insert({g["item"].get<std::string>(), g["required"].get<int>()});
    EXPECT_EQ(g["delivered"], 0);
  }
  EXPECT_EQ(goals, (std::multiset<Goal>{{"iron_ingot", 3}, {"iron_plate", 5}, {"iron_ore", 3}, {"iron_ingot", 6}, {"iron_plate", 10}}));
  // Nothing is connected in a new game: every conveyor is a machine's open stub.
  for (const json& c : d["conveyors"]) EXPECT_TRUE(c["source"] == 0 || c["target"] == 0) << c.dump();

  for (const char* shot : {"level1_front.png", "level1_yard.png"})
    ExpectShowsAScene(dir / "data" / shot, r.output);
  std::error_code ec;
  fs::remove_all(dir, ec);
}

// The first factory's drags, aimed at the level's machines, build the same chain here: the walls and rocks
// stand clear of it, and the plate goal fills.
TEST(Level1Test, FactoryScriptBuildsTheChainAndFillsThePlateGoal) {
  const fs::path dir = fs::temp_directory_path() / ("fabrikon-level1-factory-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const ShellRun r =
      RunFabrikon("--vr headless --data-dir " + (dir / "data").string() +
                  " --scene SampleScene --script " FAB_SOURCE_DIR "/content/scripts/level1_factory.json");
  ASSERT_EQ(r.status, 0) << r.output;
  std::ifstream in(dir / "data" / "level1_factory.json");
  ASSERT_TRUE(in) << r.output;
  const json d = json::parse(in);

  // By kind, a mine by its item, the level's goal by its item; the far shore's goals ask for more.
  std::map<std::string, int> id_of;
  for (const json& o : d["objects"])
    if (o["kind"] == "Mine") {
      if (!o["state"]["manual"].get<bool>())  // the tutorial's hand mine digs iron ore too
        id_of[o["state"]["item"].get<std::string>()] = o["id"].get<int>();
    }
    else if (o["kind"] != "Goal")
      id_of[o["kind"].get<std::string>()] = o["id"].get<int>();
  for (const json& g : d["goals"])
    if (g["required"] == 5) id_of[g["item"].get<std::string>()] = g["id"].get<int>();
  std::set<std::pair<int, int>> full;
  for (const json& c : d["conveyors"])
    if (c["source"] != 0 && c["target"] != 0) full.insert({c["source"].get<int>(), c["target"].get<int>()});
  // The iron ore and coal mines feed the forge, the forge the constructor, the constructor the goal.
  const std::set<std::pair<int, int>> chain = {{id_of["iron_ore"], id_of["Forge"]},
                                               {id_of["coal"], id_of["Forge"]},
                                               {id_of["Forge"], id_of["Constructor"]},
                                               {id_of["Constructor"], id_of["iron_plate"]}};
  EXPECT_EQ(full, chain) << d["conveyors"].dump();
  for (const json& g : d["goals"])
    if (g["id"] == id_of["iron_plate"]) {
      EXPECT_GE(g["delivered"].get<int>(), g["required"].get<int>()) << g.dump();
    }
  EXPECT_TRUE(fs::exists(dir / "data" / "f0.save"));
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace fabtest
