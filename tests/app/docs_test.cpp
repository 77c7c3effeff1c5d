// The READMEs a new user reads first agree with what the program offers: every shipped scene and
// content folder is described, and every desktop control is in the README's table.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/launch.h"
#include "app/options.h"
#include "engine/xr/desktop_runtime.h"

namespace fabtest {
namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

const fs::path SOURCE = FAB_SOURCE_DIR;

TEST(Docs, ReadmesNameEveryShippedSceneAndFolder) {
  const std::string readme = Read(SOURCE / "README.md");
  const std::string content = Read(SOURCE / "content" / "README.md");
  ASSERT_FALSE(readme.empty());
  ASSERT_FALSE(content.empty());
  const auto scenes = fab::SceneNames(SOURCE / "content");
  ASSERT_FALSE(scenes.empty());
  // The default scene is the one both call the default.
  EXPECT_NE(readme.find("`" + scenes.front() + "` (the default"), std::string::npos);
  EXPECT_NE(content.find("`" + scenes.front() + "` | index 0, the default"), std::string::npos);
  for (const auto& s : scenes) {
    EXPECT_NE(readme.find("`" + s + "`"), std::string::npos) << "README.md does not name the scene " << s;
    EXPECT_NE(content.find("| `" + s + "` |"), std::string::npos)
        << "content/README.md does not describe " << s;
  }
  for (const auto& e : fs::directory_iterator(SOURCE / "content"))
    if (e.is_directory()) {
      const std::string folder = "`" + e.path().filename().string() + "/`";
      EXPECT_NE(content.find("| " + folder + " |"), std::string::npos)
          << "content/README.md does not map " << folder;
    }
}

TEST(Docs, ReadmeShowsEveryOptionOfTheHelp) {
  const std::string readme = Read(SOURCE / "README.md");
  const std::string help = fab::UsageText({"SampleScene"});
  std::vector<std::string> options;
  for (size_t at = help.find("\n  --"); at != std::string::npos; at = help.find("\n  --", at + 1))
    options.push_back(help.substr(at + 3, help.find(' ', at + 3) - at - 3));
  ASSERT_NE(std::find(options.begin(), options.end(), "--scene"), options.end()) << help;
  for (const auto& option : options) {
    if (option == "--help") continue;
    // "[--frames N]" for an option with a value, "[--stats]" for a flag.
    const bool shown = readme.find("[" + option + " ") != std::string::npos ||
                       readme.find("[" + option + "]") != std::string::npos;
    EXPECT_TRUE(shown) << "README.md's usage lacks " << option;
  }
}

TEST(Docs, ReadmeListsEveryDesktopControl) {
  const std::string readme = Read(SOURCE / "README.md");
  std::istringstream controls(engine::DesktopRuntime::ControlsText());
  for (std::string line; std::getline(controls, line);) {
    const std::string keys = line.substr(0, line.find(": "));
    EXPECT_NE(readme.find("| " + keys + " |"), std::string::npos) << "README.md's controls lack " << keys;
  }
}

}  // namespace
}  // namespace fabtest
