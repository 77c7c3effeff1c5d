// The `fabrikon` command line as a user meets it: each argument list gives its exit code and a message
// naming the problem; errors come before any frame runs and create nothing; paths are relative to the
// current folder, what scripts write lands in the data folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "shell_run.h"

namespace fabtest {
namespace {

namespace fs = std::filesystem;

// `env` holds extra arguments of env(1): "-u NAME", "NAME=value".
ShellRun RunIn(const fs::path& cwd, const fs::path& home, const std::string& args,
               const std::string& env = "") {
  return RunShell("cd '" + cwd.string() + "' && env " + env + " HOME='" + home.string() +
                  "' FABRIKON_DATA_DIR= XDG_DATA_HOME= " + FABRIKON + " " + args);
}

TEST(CommandLine, ArgumentsGiveTheirExitCodeAndMessage) {
  const fs::path dir = fs::temp_directory_path() / ("fabrikon-cli-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  const fs::path home = dir / "home";
  fs::create_directories(home);
  std::ofstream(dir / "afile") << "x";
  std::ofstream(dir / "bad.json") << R"({"right": [{"t": 0, "trigger": 3}]})";
  std::ofstream(dir / "mine.json") << R"({"commands": [{"t": 0.05, "command": "quit"}]})";
  fs::create_directories(dir / "ro");
  fs::permissions(dir / "ro", fs::perms::owner_read | fs::perms::owner_exec);
  // Root writes through permission bits; procfs refuses new files to everyone.
  const std::string read_only = ::geteuid() == 0 ? "/proc/self" : "ro";

  struct Case {
    std::string args;
    int status;
    std::string says;
    std::string creates = "";  // relative to dir
  };
  const Case cases[] = {
      {"--help", 0, "InteractionDemo"},
      {"--frobnicate", 2, "unknown option"},
      {"--vr cardboard", 2, "cardboard"},
      {"--frames", 2, "needs a value"},
      {"--frames 0", 2, "whole number"},
      {"--scene NoSuchScene", 2, "UIGallery"},
      {"--script nosuch.json", 2, "no such script"},
      {"--script bad.json --vr headless", 1, "trigger"},
      {"--screenshot nofolder/shot.png", 2, "does not exist"},
      {"--data-dir typo/deep/data", 2, "does not exist"},
      {"--data-dir afile", 2, "not a folder"},
      {"--data-dir " + read_only, 2, "not writable"},
      {"--vr headless --frames 3 --data-dir fresh", 0, " 3 frames", "fresh"},
      {"--vr headless --frames 2 --data-dir data --screenshot shot.png", 0, "shot.png", "shot.png"},
      {"--vr headless --data-dir data --script mine.json", 0, "mine.json: quit"},
      {"--vr headless --data-dir data --dt 0.05 --script tour", 0, "tour.png", "data/tour.png"},
      {"--vr headless --frames 2", 0, " 2 frames", "home/.local/share/fabrikon"},
      {"--keyboard-layout", 2, "needs a value"},
      {"--keyboard-layout=", 2, "needs a layout name"},
      {"--vr headless --frames 2 --data-dir data --keyboard-layout de", 0, "keyboard layout: de"},
      {"--vr headless --frames 2 --data-dir data --keyboard-layout nosuch", 0,
       "keyboard layout 'nosuch' not found, using us"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("fabrikon " + c.args);
    const ShellRun r = RunIn(dir, home, c.args);
    EXPECT_EQ(r.status, c.status) << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
    if (c.status == 2) {
      EXPECT_EQ(r.output.find(" frames,"), std::string::npos) << r.output;
    }
    if (!c.creates.empty()) {
      EXPECT_TRUE(fs::exists(dir / c.creates)) << r.output;
    }
  }
  // Nothing was made up on the way: no half-made data folders, no script path in the data folder.
  EXPECT_FALSE(fs::exists(dir / "typo"));
  EXPECT_FALSE(fs::exists(dir / "nofolder"));
  EXPECT_FALSE(fs::exists(dir / "data" / "mine.json"));

  fs::permissions(dir / "ro", fs::perms::owner_all);
  fs::remove_all(dir);
}

// OpenAL Soft on its real device search (not the tests' null driver): whatever the machine has, the
// probing of sound libraries stays off the screen and one line says which backend plays.
TEST(CommandLine, SoundSearchIsQuietAndOneLineNamesTheBackend) {
  const fs::path dir = fs::temp_directory_path() / ("fabrikon-cli-audio-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const ShellRun r =
      RunIn(dir, dir, "--vr headless --frames 2 --data-dir data", "-u ALSOFT_DRIVERS FABRIKON_AUDIO=openal");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output.find("ALSA lib"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("AL lib:"), std::string::npos) << r.output;
  size_t lines = 0;
  for (size_t at = r.output.find("audio:"); at != std::string::npos; at = r.output.find("audio:", at + 1))
    ++lines;
  EXPECT_EQ(lines, 1u) << r.output;
  fs::remove_all(dir);
}

// Headless without a script the shipped demo plays its loop in a folder of its own: the player's slot 0
// is neither loaded nor overwritten, and the run says where the demo's pictures and save went.
TEST(CommandLine, HeadlessWithoutAScriptPlaysTheDemoBesideThePlayersSlots) {
  const fs::path dir = fs::temp_directory_path() / ("fabrikon-cli-demo-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "data");
  std::ofstream(dir / "data" / "f0.save") << "the player's own save";
  // Past the demo's click on slot 0's Play (2.3 s) and into the game, which saves when the run ends.
  const ShellRun r = RunIn(dir, dir, "--vr headless --frames 220 --data-dir data");
  ASSERT_EQ(r.status, 0) << r.output;
  std::ifstream kept(dir / "data" / "f0.save");
  const std::string text((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "the player's own save");
  EXPECT_TRUE(fs::exists(dir / "data" / "demo" / "f0.save")) << r.output;
  EXPECT_TRUE(fs::exists(dir / "data" / "demo" / "demo_menu.png")) << r.output;
  EXPECT_NE(r.output.find("demo: screenshots in " + (dir / "data" / "demo").string() + ": demo_menu.png"),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("demo: the game saved to " + (dir / "data" / "demo" / "f0.save").string()),
            std::string::npos)
      << r.output;
  fs::remove_all(dir);
}

}  // namespace
}  // namespace fabtest
