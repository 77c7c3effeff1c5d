// End to end: a new game of the first level played through every tutorial step by the scripted right hand
// (dig by hand, let a mine work, fuel the forge, make plates, the closing panel), with only the goals and
// mines the tutorial has reached in view; then the tutorial switch turns it off (everything shown) and on
// again; the progress is saved and a second run resumes with it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "script_folder.h"
#include "shell_run.h"

namespace fabtest {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class TutorialE2E : public ScriptFolderTest {
 protected:
  TutorialE2E() : ScriptFolderTest("tutorial") {}
  ShellRun Run(const std::string& script) {
    return RunFabrikon("--vr headless --data-dir " + (dir_ / "data").string() +
                       " --scene SampleScene --script " + script);
  }
  // "Mine iron_ore", "Mine iron_ore by hand", "Goal coal" and the like for the goals and mines shown.
  static std::multiset<std::string> Shown(const json& d) {
    std::multiset<std::string> out;
    for (const json& o : d["objects"])
      if (o["state"].value("shown", false))
        out.insert(o["kind"].get<std::string>() + " " + o["state"]["item"].get<std::string>() +
                   (o["state"].value("manual", false) ? " by hand" : ""));
    return out;
  }
  // The most any goal for `item` has received.
  static int Delivered(const json& d, const std::string& item) {
    int most = 0;
    for (const json& g : d["goals"])
      if (g["item"] == item) most = std::max(most, g["delivered"].get<int>());
    return most;
  }
};

TEST_F(TutorialE2E, EveryStepFromANewGameThenSwitchOffAndOnAndResume) {
  const ShellRun r = Run(FAB_SOURCE_DIR "/content/scripts/tutorial.json");
  ASSERT_EQ(r.status, 0) << r.output;

  using Set = std::multiset<std::string>;
  const Set step0 = {"Mine iron_ore by hand", "Goal iron_ore"};
  Set step10 = step0;
  step10.insert("Mine iron_ore");
  Set step20 = step10;
  step20.insert({"Mine coal", "Goal iron_ingot"});
  Set everything = step20;
  everything.insert("Goal iron_plate");
  const struct {
    const char* dump;
    int progress;
    Set shown;
    // What the step just completed had delivered to its goal, when one was completed.
    const char* delivered_item;
  } expected[] = {
      {"tutorial_0.json", 0, step0, nullptr},
      {"tutorial_10.json", 10, step10, "iron_ore"},
      {"tutorial_20.json", 20, step20, "iron_ore"},
      {"tutorial_30.json", 30, everything, "iron_ingot"},
      {"tutorial_90.json", 90, everything, "iron_plate"},
      {"tutorial_off.json", -91, everything, nullptr},
      {"tutorial_on.json", 90, everything, nullptr},
  };
  for (const auto& e : expected) {
    SCOPED_TRACE(e.dump);
    const json d = Dump(e.dump);
    EXPECT_EQ(d["tutorial_progress"], e.progress);
    // The copper and stone mines and the far shore's goals belong to no step: always in view.
    Set shown = e.shown;
    shown.insert({"Mine copper_ore", "Mine stone", "Goal iron_plate", "Goal iron_ingot"});
    EXPECT_EQ(Shown(d), shown) << d["objects"].dump();
    if (e.delivered_item) {
      EXPECT_GE(Delivered(d, e.delivered_item), 1) << d["goals"].dump();
    }
  }

  for (const char* shot : {"tutorial_panel.png", "tutorial_burst.png", "tutorial_off.png"})
    ExpectShowsAScene(dir_ / "data" / shot, r.output);

  // A second run only dumps: the saved progress comes back.
  std::ofstream(dir_ / "dump_only.json")
      << R"({"commands": [{"t": 6.5, "command": "dump", "file": "resumed.json"}, {"t": 6.6, "command": "quit"}]})";
  const ShellRun again = Run((dir_ / "dump_only.json").string());
  ASSERT_EQ(again.status, 0) << again.output;
  const json resumed = Dump("resumed.json");
  EXPECT_EQ(resumed["tutorial_progress"], 90);
  Set shown = everything;
  shown.insert({"Mine copper_ore", "Mine stone", "Goal iron_plate", "Goal iron_ingot"});
  EXPECT_EQ(Shown(resumed), shown);
}

}  // namespace
}  // namespace fabtest
