// End to end: the shipped logistics script plays the first level's yard headless. It takes the yard's
// splitter, merger, detector, island splitter and collector in place (each lays its conveyors to the
// stubs beside it), carries the loose pole from the wall mine over the wall to the goal beyond and down
// onto the pole standing in the wall, where they merge. The dump shows what each machine did; a second
// run loads the save and dumps the same factory.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <tuple>

#include "script_folder.h"
#include "shell_run.h"

namespace fabtest {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class LogisticsTest : public ScriptFolderTest {
 protected:
  LogisticsTest() : ScriptFolderTest("logistics") {}
  int Run(const std::string& script, std::string* output) {
    const ShellRun r =
        RunFabrikon("--vr headless --data-dir " + (dir_ / "data").string() +
                    " --scene FirstFactory --script " FAB_SOURCE_DIR "/content/scripts/" + script);
    *output = r.output;
    return r.status;
  }
  // An object named by kind and place (to a decimetre): ids change when a load re-creates objects.
  static std::string Key(const json& o) {
    std::string k = o["kind"];
    for (const json& c : o["position"])
      k += " " + std::to_string(static_cast<int>(std::lround(c.get<double>() * 10)));
    return k;
  }
  struct Factory {
    std::map<int, json> by_id;
    std::multiset<std::string> objects;
    std::set<std::pair<std::string, std::string>> lines;  // full conveyors, source and target keys
  };
  static Factory Read(const json& d) {
    Factory f;
    for (const json& o : d["objects"]) f.by_id[o["id"].get<int>()] = o;
    for (const auto& [id, o] : f.by_id) {
      std::string k = Key(o);
      for (const char* field : {"swapped", "layout", "filter"})
        if (o["state"].contains(field)) k += " " + o["state"][field].dump();
      f.objects.insert(k);
    }
    for (const json& c : d["conveyors"])
      if (c["source"] != 0 && c["target"] != 0)
        f.lines.insert({Key(f.by_id.at(c["source"].get<int>())), Key(f.by_id.at(c["target"].get<int>()))});
    return f;
  }
  // The ids of the objects feeding `target` through full conveyors.
  static std::set<int> Feeders(const json& d, int target) {
    std::set<int> out;
    for (const json& c : d["conveyors"])
      if (c["target"] == target && c["source"] != 0) out.insert(c["source"].get<int>());
    return out;
  }
  static const json* Object(const json& d, const std::string& kind, double x, double z) {
    for (const json& o : d["objects"])
      if (o["kind"] == kind && std::fabs(o["position"][0].get<double>() - x) < 0.3 &&
          std::fabs(o["position"][2].get<double>() - z) < 0.3)
        return &o;
    return nullptr;
  }
};

TEST_F(LogisticsTest, YardMachinesRouteFindAndCarryItemsAndTheFactoryLoadsAgain) {
  std::string out;
  ASSERT_EQ(Run("logistics.json", &out), 0) << out;
  const json d = Dump("logistics.json");
  ASSERT_EQ(d["objects"].size(), 32u) << "two poles became one";
  auto id_of = [&](const json* o) { return o ? (*o)["id"].get<int>() : -1; };
  auto delivered = [&](const json* goal) { return goal ? (*goal)["state"]["delivered"].get<int>() : -1; };
  auto required = [&](const json* goal) { return goal ? (*goal)["state"]["required"].get<int>() : 1; };

  // One iron line feeds both goals through the splitter.
  const json* splitter = Object(d, "Splitter", 7.0, -3.0);
  const json* goal_a = Object(d, "Goal", 8.15, -2.6);
  const json* goal_b = Object(d, "Goal", 8.15, -3.4);
  ASSERT_TRUE(splitter && goal_a && goal_b);
  EXPECT_EQ(Feeders(d, id_of(goal_a)), std::set<int>{id_of(splitter)});
  EXPECT_EQ(Feeders(d, id_of(goal_b)), std::set<int>{id_of(splitter)});
  EXPECT_GE(delivered(goal_a), required(goal_a));
  EXPECT_GE(delivered(goal_b), required(goal_b));
  EXPECT_LE(std::abs(delivered(goal_a) - delivered(goal_b)), 1) << "the splitter alternates";

  // Two half lines merged into one goal.
  const json* merger = Object(d, "Merger", 7.0, -6.0);
  const json* stone_goal = Object(d, "Goal", 8.15, -6.0);
  ASSERT_TRUE(merger && stone_goal);
  EXPECT_EQ(Feeders(d, id_of(merger)).size(), 2u);
  EXPECT_GE(delivered(stone_goal), required(stone_goal));

  // The detector fed coal finds the three coal mines, the far one among them.
  const json* detector = Object(d, "Detector", 7.0, -9.0);
  ASSERT_TRUE(detector);
  EXPECT_EQ((*detector)["state"]["found"], 3);
  EXPECT_GE((*detector)["state"]["copies"].get<int>(), 1);

  // Island ore blown over the gap, collected and delivered.
  const json* collector = Object(d, "MagnetCollector", 6.65, 12.0);
  const json* island_goal = Object(d, "Goal", 7.8, 12.3);
  ASSERT_TRUE(collector && island_goal);
  EXPECT_EQ((*collector)["state"]["filter"], "copper_ore");
  EXPECT_GE((*collector)["state"]["collected"].get<int>(), required(island_goal));
  EXPECT_EQ(Feeders(d, id_of(island_goal)), std::set<int>{id_of(collector)});
  EXPECT_GE(delivered(island_goal), required(island_goal));

  // The merged pole stands in the wall and carries the wall mine's line over it.
  const json* pole = Object(d, "Pole", 13.0, 0.0);
  const json* wall_mine = Object(d, "Mine", 10.5, 0.0);
  const json* beyond = Object(d, "Goal", 15.5, 0.0);
  ASSERT_TRUE(pole && wall_mine && beyond);
  EXPECT_EQ((*pole)["state"]["segments"], 6);
  EXPECT_EQ((*pole)["state"]["layout"], "--C--C");
  EXPECT_EQ(Feeders(d, id_of(pole)), std::set<int>{id_of(wall_mine)});
  EXPECT_EQ(Feeders(d, id_of(beyond)), std::set<int>{id_of(pole)});
  EXPECT_GE(delivered(beyond), required(beyond));

  for (const char* png :
       {"logistics_split.png", "logistics_gap.png", "logistics_pole.png", "logistics_blips.png"}) {
    SCOPED_TRACE(png);
    ASSERT_TRUE(fs::exists(dir_ / "data" / png));
    EXPECT_GT(fs::file_size(dir_ / "data" / png), 20000u) << "an image with something in it";
  }

  // The script saved at the end: loading gives the same factory.
  ASSERT_EQ(Run("logistics_check.json", &out), 0) << out;
  const json loaded = Dump("logistics_loaded.json");
  EXPECT_EQ(loaded["loaded"], true);
  const Factory before = Read(d), after = Read(loaded);
  EXPECT_EQ(after.objects, before.objects);
  EXPECT_EQ(after.lines, before.lines);
}

}  // namespace
}  // namespace fabtest
