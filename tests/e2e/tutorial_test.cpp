// End to end: a new game of the first level shows the tutorial's first panel with only the hand mine and
// its goal in view; the scripted right hand presses the tutorial switch, which turns the tutorial off
// (every goal and mine shown) and on again; the progress is saved and a second run resumes with it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "engine/render/screenshot.h"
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
  // "Mine iron_ore" and the like for the goals and mines shown.
  static std::multiset<std::string> Shown(const json& d) {
    std::multiset<std::string> out;
    for (const json& o : d["objects"])
      if (o["state"].value("shown", false))
        out.insert(o["kind"].get<std::string>() + " " + o["state"]["item"].get<std::string>());
    return out;
  }
};

TEST_F(TutorialE2E, FirstPanelSwitchOffAndOnAndResume) {
  const ShellRun r = Run(FAB_SOURCE_DIR "/content/scripts/tutorial.json");
  ASSERT_EQ(r.status, 0) << r.output;

  const std::multiset<std::string> first_step = {"Mine iron_ore", "Goal iron_ore"};  // the hand mine
  const std::multiset<std::string> everything = {"Mine iron_ore",   "Mine iron_ore",  "Mine coal",
                                                 "Mine copper_ore", "Mine stone",     "Goal iron_ore",
                                                 "Goal iron_plate", "Goal iron_ingot"};
  const struct {
    const char* dump;
    int progress;
    std::multiset<std::string> shown;
  } expected[] = {
      {"tutorial_0.json", 0, first_step},
      {"tutorial_off.json", -1, everything},
      {"tutorial_on.json", 0, first_step},
  };
  for (const auto& e : expected) {
    SCOPED_TRACE(e.dump);
    const json d = Dump(e.dump);
    EXPECT_EQ(d["tutorial_progress"], e.progress);
    // Mines not yet reached by the tutorial (the copper and stone mines belong to no step) stay in view.
    std::multiset<std::string> shown = e.shown;
    if (e.progress >= 0) shown.insert({"Mine copper_ore", "Mine stone"});
    // The far shore's goals belong to no step either.
    shown.insert({"Goal iron_plate", "Goal iron_ingot"});
    EXPECT_EQ(Shown(d), shown) << d["objects"].dump();
  }

  for (const char* shot : {"tutorial_panel.png", "tutorial_off.png"}) {
    SCOPED_TRACE(shot);
    int w = 0, h = 0;
    const auto px = engine::Screenshot::ReadPNG((dir_ / "data" / shot).string(), &w, &h);
    ASSERT_EQ(w, 1920);
    if (r.output.find("rendering is recorded") != std::string::npos) continue;
    std::set<uint32_t> colours;
    for (size_t i = 0; i < px.size(); i += 997) colours.insert(px[i].r << 16 | px[i].g << 8 | px[i].b);
    EXPECT_GT(colours.size(), 50u);
  }

  // A second run only dumps: the saved progress comes back.
  std::ofstream(dir_ / "dump_only.json")
      << R"({"commands": [{"t": 6.5, "command": "dump", "file": "resumed.json"}, {"t": 6.6, "command": "quit"}]})";
  const ShellRun again = Run((dir_ / "dump_only.json").string());
  ASSERT_EQ(again.status, 0) << again.output;
  EXPECT_EQ(Dump("resumed.json")["tutorial_progress"], 0);
}

}  // namespace
}  // namespace fabtest
