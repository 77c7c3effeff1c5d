// End to end: a new game started from the main menu. The shipped script points the right hand at slot
// 0's "Play" and clicks; the game scene then starts a new game in that slot in the first level, and
// quitting saves it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "shell_run.h"

namespace fabtest {
namespace {

namespace fs = std::filesystem;

TEST(NewGameTest, SlotZeroFromTheMenuStartsAndSavesANewGame) {
  const fs::path dir = fs::temp_directory_path() / ("fabrikon-new-game-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  const ShellRun r = RunFabrikon("--vr headless --data-dir " + dir.string() + " --script " FAB_SOURCE_DIR
                                 "/content/scripts/new_game.json");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output.find("headless, scene 'MainMenu'"), std::string::npos)
      << "the run ends in the game, not the menu\n"
      << r.output;
  std::ifstream in(dir / "new_game_dump.json");
  ASSERT_TRUE(in) << r.output;
  const nlohmann::json dump = nlohmann::json::parse(in);
  EXPECT_EQ(dump["loaded"], true);
  EXPECT_EQ(dump["scene"], "Level1") << "the player stands in the first level";
  EXPECT_TRUE(fs::exists(dir / "f0.save")) << "quitting the new game saves it in slot 0";
  for (int n = 1; n < 5; ++n) EXPECT_FALSE(fs::exists(dir / ("f" + std::to_string(n) + ".save"))) << n;
  EXPECT_TRUE(fs::exists(dir / "new_game_menu.png"));
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace fabtest
