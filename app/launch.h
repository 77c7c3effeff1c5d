// Launch checks of the `fabrikon` executable: where the command line's paths point, whether the data
// folder can be used, and which scenes exist. They all run before the engine starts, so a bad value
// costs no frame and leaves nothing behind. Path rules (README "Paths"):
//  - paths given on the command line (--script, --screenshot, --data-dir) are relative to the current
//    folder, as in any command-line tool;
//  - a shipped script may also be named by its content path ("content/scripts/tour.json" or
//    "scripts/tour.json") or by its bare name ("tour" or "tour.json", looked up in content/scripts/);
//  - what a script writes (its screenshots, dumps, saves) goes into the data folder, by plain name.
#pragma once

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/options.h"

namespace fab {

// A command-line value that cannot be used; the executable prints it and exits with exitCode.
class LaunchError : public std::runtime_error {
 public:
  explicit LaunchError(const std::string& message, int exitCode = 2)
      : std::runtime_error(message), exitCode(exitCode) {}
  int exitCode;
};

// What the checks settled: absolute paths, and the scene to load.
struct LaunchPlan {
  std::filesystem::path dataDir;
  std::filesystem::path script;      // empty: none given
  std::filesystem::path screenshot;  // empty: none asked for
  std::string scene;
};

// $FABRIKON_CONTENT_DIR, else the nearest content/ (with scenes/) above the executable, else the
// source tree's.
std::filesystem::path FindContentDir();

// The scenes content offers: the build list's order (index 0 is the default), then the other scene
// files by name. Empty when the folder holds no scenes.
std::vector<std::string> SceneNames(const std::filesystem::path& contentDir);

// The script a --script value names (rules above). LaunchError naming every place looked at.
std::filesystem::path FindScript(const std::string& arg, const std::filesystem::path& cwd,
                                 const std::filesystem::path& contentDir);

// A file the command line asks to write (--screenshot): absolute against cwd; its folder must exist.
std::filesystem::path OutputPath(const std::string& option, const std::string& arg,
                                 const std::filesystem::path& cwd);

// Makes sure `dir` is a folder the game can write to, creating it when missing. Only the last level
// is created unless createParents (the default locations under $XDG_DATA_HOME or ~/.local/share);
// a mistyped --data-dir must not grow a tree of folders. LaunchError naming the path and the reason.
void PrepareDataDir(const std::filesystem::path& dir, bool createParents);

// The variable's value in this process, "" when unset.
std::string ProcessEnvironment(const std::string& name);

// All checks for one run, in the order a user would fix them. `env` reads environment variables.
LaunchPlan PlanLaunch(const AppOptions& options, const std::filesystem::path& contentDir,
                      const std::filesystem::path& cwd,
                      const std::function<std::string(const std::string&)>& env);

}  // namespace fab
