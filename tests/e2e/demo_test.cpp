// End to end: the whole loop a player plays. The shipped demo script picks slot 0 in the main menu,
// builds the first level's factory by dragging the forge and the constructor, waits for deliveries,
// leaves by holding the menu button (the game saves), picks slot 0 again and finds the same factory.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "shell_run.h"

namespace fabtest {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

json ReadDump(const fs::path& file) {
  std::ifstream in(file);
  EXPECT_TRUE(in) << file << " not written";
  return in ? json::parse(in) : json();
}

// The factory as a player sees it, without the save indices (a load numbers the objects anew): object
// kinds, conveyors joining two objects by the kinds at their ends, and each goal by its item.
struct Factory {
  std::multiset<std::string> kinds;
  std::multiset<std::pair<std::string, std::string>> links;
  std::map<std::string, std::pair<int, int>> goals;  // item -> delivered, required
};

Factory Describe(const json& dump) {
  Factory f;
  std::map<int, std::string> kind;
  for (const json& o : dump["objects"]) {
    kind[o["id"].get<int>()] = o["kind"].get<std::string>();
    f.kinds.insert(o["kind"].get<std::string>());
  }
  for (const json& c : dump["conveyors"]) {
    const int s = c["source"], t = c["target"];
    if (s != 0 && t != 0) f.links.insert({kind[s], kind[t]});
  }
  for (const json& g : dump["goals"])
    f.goals[g["item"].get<std::string>()] = {g["delivered"].get<int>(), g["required"].get<int>()};
  return f;
}

TEST(DemoLoopTest, BuildLeaveAndFindTheFactoryAgain) {
  const fs::path dir = fs::temp_directory_path() / ("fabrikon-demo-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  const ShellRun r = RunFabrikon("--vr headless --dt 0.05 --data-dir " + dir.string() +
                                 " --script " FAB_SOURCE_DIR "/content/scripts/demo.json");
  ASSERT_EQ(r.status, 0) << r.output;

  const json built = ReadDump(dir / "demo_built.json");
  const json loaded = ReadDump(dir / "demo_loaded.json");
  EXPECT_EQ(built["scene"], "Level1");
  EXPECT_EQ(loaded["scene"], "Level1");
  EXPECT_EQ(loaded["loaded"], true);
  const Factory before = Describe(built), after = Describe(loaded);
  const std::multiset<std::pair<std::string, std::string>> chain = {
      {"Mine", "Forge"}, {"Mine", "Forge"}, {"Forge", "Constructor"}, {"Constructor", "Goal"}};
  EXPECT_EQ(before.links, chain) << built["conveyors"].dump();
  EXPECT_EQ(after.links, before.links) << loaded["conveyors"].dump();
  EXPECT_EQ(after.kinds, before.kinds);
  ASSERT_TRUE(before.goals.count("iron_plate"));
  EXPECT_GT(before.goals.at("iron_plate").first, 0) << "plates delivered before leaving";
  for (const auto& [item, counts] : before.goals) {
    SCOPED_TRACE(item);
    ASSERT_TRUE(after.goals.count(item));
    EXPECT_GE(after.goals.at(item).first, counts.first) << "deliveries are kept";
    EXPECT_EQ(after.goals.at(item).second, counts.second);
  }
  EXPECT_EQ(loaded["title"], built["title"]);

  // One exit to the menu, and the second game reads the slot instead of starting anew.
  const size_t left = r.output.find("saved; leaving for scene 0");
  ASSERT_NE(left, std::string::npos) << r.output;
  const std::string after_exit = r.output.substr(left);
  EXPECT_NE(after_exit.find("SFLoad.ReadFromDisk"), std::string::npos) << after_exit;
  EXPECT_EQ(after_exit.find("starting new game"), std::string::npos) << after_exit;
  for (const char* shot : {"demo_menu.png", "demo_factory.png", "demo_back_in_menu.png", "demo_loaded.png"})
    EXPECT_TRUE(fs::exists(dir / shot)) << shot;
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace fabtest
