/*
 * Turns the path and scene strings of an AppOptions into absolute paths and an existing scene
 * name, or throws LaunchError with text ready to print. The caller gets the content folder from
 * FindContentDir first and hands it to PlanLaunch, which lists the scenes, picks one, resolves the
 * script and screenshot paths and then prepares the data folder. Nothing is kept between calls:
 * the process environment and the disk are the only shared state, so the results hold for the
 * moment of the check.
 */
#include "app/launch.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <system_error>

#include "engine/files.h"

namespace fab {

namespace fs = std::filesystem;

namespace {

std::string Quote(const fs::path& p) { return "'" + p.string() + "'"; }

std::string Reason(int error) { return std::generic_category().message(error); }

// Follows symlinks, so a link to a regular file counts. A failed lookup gives false instead of an
// exception.
bool IsFile(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

std::string JoinNames(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
  return out.empty() ? "(none found)" : out;
}

}  // namespace

// The variable's value is returned without a look at the disk, so a wrong one shows up later as
// the empty scene list that PlanLaunch rejects.
fs::path FindContentDir() {
  if (const char* env = std::getenv("FABRIKON_CONTENT_DIR"); env && *env) return fs::absolute(env);
  std::error_code ec;
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    // For /opt/fab/bin/fabrikon this tries /opt/fab/bin, /opt/fab and /opt. The root test ends the
    // walk: the parent of "/" is "/" again, so the loop would otherwise not stop.
    for (auto dir = exe.parent_path(); !dir.empty() && dir != dir.root_path(); dir = dir.parent_path())
      if (fs::is_directory(dir / "content" / "scenes", ec)) return dir / "content";
  }
  return FAB_DEFAULT_CONTENT_DIR;
}

std::vector<std::string> SceneNames(const fs::path& contentDir) {
  const fs::path scenes = contentDir / "scenes";
  std::vector<std::string> files;
  std::error_code ec;
  // A missing folder sets ec and the loop body is not entered; an error midway ends the walk and
  // keeps the names found so far.
  for (fs::directory_iterator it(scenes, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    if (p.extension() == ".json" && p.stem() != "build" && IsFile(p)) files.push_back(p.stem().string());
  }
  // Directory order is unspecified, so sorting is what makes the scenes outside the build list
  // come out the same on each run.
  std::sort(files.begin(), files.end());
  std::vector<std::string> names;
  // The build list decides the order; a broken one is reported when the game loads it.
  std::ifstream in(scenes / "build.json");
  // With exceptions off, a missing or malformed list parses to a discarded value, which is not an
  // array, and the sorted file names alone are returned.
  const auto build = nlohmann::json::parse(in, nullptr, false);
  // Listed names without a scene file are dropped, and so are repeats. With files a, b, c and the
  // list ["b", "x", "b"], names is b here and b, a, c at the end.
  if (build.is_array()) {
    for (const auto& n : build)
      if (n.is_string() && std::find(files.begin(), files.end(), n.get<std::string>()) != files.end() &&
          std::find(names.begin(), names.end(), n.get<std::string>()) == names.end())
        names.push_back(n.get<std::string>());
  }
  for (const auto& f : files)
    if (std::find(names.begin(), names.end(), f) == names.end()) names.push_back(f);
  return names;
}

// Collects candidates in order of preference and returns the first regular file, so a file under
// cwd wins over a shipped script of the same name.
fs::path FindScript(const std::string& arg, const fs::path& cwd, const fs::path& contentDir) {
  if (arg.empty()) throw LaunchError("--script needs a file");
  const fs::path given(arg);
  std::vector<fs::path> tried{given.is_absolute() ? given : cwd / given};
  if (given.is_relative()) {
    // "content/scripts/x.json" and "scripts/x.json" name the shipped file wherever the game runs from.
    const fs::path rel = given.lexically_normal();
    // The path was normalised, so "./scripts/a.json" also starts with "scripts". A leading
    // "content" is cut off before joining, because contentDir already stands for that folder and
    // may have another name.
    auto first = rel.begin();
    if (first != rel.end() && *first == "content")
      tried.push_back(contentDir / rel.lexically_relative("content"));
    else if (first != rel.end() && *first == "scripts")
      tried.push_back(contentDir / rel);
    // A path equals its own filename only when it has no separator. "tour" adds scripts/tour and
    // then scripts/tour.json under contentDir; "tour.json" adds just the one.
    if (given.filename() == given && arg != "." && arg != "..") {
      tried.push_back(contentDir / "scripts" / given);
      if (given.extension() != ".json") tried.push_back(contentDir / "scripts" / (arg + ".json"));
    }
  }
  for (const auto& p : tried)
    if (IsFile(p)) return p.lexically_normal();
  std::string looked;
  for (const auto& p : tried) looked += (looked.empty() ? "" : ", ") + p.lexically_normal().string();
  throw LaunchError("--script " + Quote(arg) + ": no such script (looked for " + looked + ")");
}

// Only checks, and creates nothing; an existing regular file is accepted as the target.
fs::path OutputPath(const std::string& option, const std::string& arg, const fs::path& cwd) {
  if (arg.empty()) throw LaunchError(option + " needs a file name");
  const fs::path p = (fs::path(arg).is_absolute() ? fs::path(arg) : cwd / arg).lexically_normal();
  // Normalising keeps a trailing slash, so "shots/" and "shots/.." both end without a file name
  // and stop here. "shots" without the slash gets through, and is caught by the last check if it
  // is a folder.
  if (!p.has_filename()) throw LaunchError(option + " " + Quote(arg) + ": names a folder, not a file");
  const fs::path folder = p.parent_path();
  std::error_code ec;
  if (!fs::exists(folder, ec))
    throw LaunchError(option + " " + Quote(arg) + ": the folder " + Quote(folder) + " does not exist");
  if (!fs::is_directory(folder, ec))
    throw LaunchError(option + " " + Quote(arg) + ": " + Quote(folder) + " is not a folder");
  if (fs::is_directory(p, ec)) throw LaunchError(option + " " + Quote(arg) + ": is a folder");
  return p;
}

void PrepareDataDir(const fs::path& dir, bool createParents) {
  const std::string name = "data folder " + Quote(dir);
  std::error_code ec;
  const auto status = fs::status(dir, ec);
  if (fs::exists(status)) {
    if (!fs::is_directory(status)) throw LaunchError(name + " is not a folder");
  } else {
    const fs::path parent = dir.parent_path();
    // Checked ahead of the creation so that the message can name the parent folder and say what is
    // wrong with it.
    if (!createParents && !fs::is_directory(parent, ec)) {
      throw LaunchError(name + " cannot be created: " + Quote(parent) +
                        (fs::exists(parent, ec) ? " is not a folder" : " does not exist (create it first)"));
    }
    if (createParents) {
      fs::create_directories(dir, ec);
    } else {
      fs::create_directory(dir, ec);
    }
    // The creation calls clear ec on success, so an error left by the status lookup of the missing
    // folder does not count here.
    if (ec) throw LaunchError(name + " cannot be created: " + ec.message());
    // Owner only, as XDG asks of data folders; an existing folder keeps its own permissions.
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
  }
  // Access bits do not tell the whole story (read-only mounts, root): try a file.
  const fs::path probe = dir / (".fabrikon-write-check." + std::to_string(::getpid()));
  // O_EXCL makes the open fail if the name is already taken, so the unlink below removes only a
  // file made here. The process id keeps two running games from using the same name.
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw LaunchError(name + " is not writable: " + Reason(errno));
  ::close(fd);
  ::unlink(probe.c_str());
}

std::string ProcessEnvironment(const std::string& name) {
  // getenv gives null for an unset variable, and a std::string must not be built from null.
  const char* v = std::getenv(name.c_str());
  return v ? v : "";
}

LaunchPlan PlanLaunch(const AppOptions& o, const fs::path& contentDir, const fs::path& cwd,
                      const std::function<std::string(const std::string&)>& env) {
  LaunchPlan plan;
  const std::vector<std::string> scenes = SceneNames(contentDir);
  // Exit code 1 instead of the default 2: the content folder is at fault, not an option's value.
  // Past this check scenes.front() is valid.
  if (scenes.empty())
    throw LaunchError("no scenes in the content folder " + Quote(contentDir) +
                          " (set FABRIKON_CONTENT_DIR to the game's content folder)",
                      1);
  if (o.scene.empty()) {
    plan.scene = scenes.front();
  } else if (std::find(scenes.begin(), scenes.end(), o.scene) != scenes.end()) {
    plan.scene = o.scene;
  } else {
    throw LaunchError("--scene " + Quote(o.scene) + ": no such scene; scenes: " + JoinNames(scenes));
  }
  if (!o.script.empty()) plan.script = FindScript(o.script, cwd, contentDir);
  if (!o.screenshot.empty()) plan.screenshot = OutputPath("--screenshot", o.screenshot, cwd);

  // The data folder last: it is the only check that may create something.
  const fs::path override = o.data_dir.empty() ? fs::path() : (cwd / o.data_dir);
  // Joining cwd with an absolute path yields that absolute path, so both forms of --data-dir
  // arrive here resolved. Failures become LaunchError to carry an exit code.
  try {
    plan.dataDir = engine::Files::ResolveDataDir(override, env);
  } catch (const std::exception& e) {
    throw LaunchError(e.what());
  }
  // A folder named by the option or the variable gets only its last level created. "--data-dir
  // saves/a" without a saves folder is refused, while a default location may grow its parents.
  const bool chosen = !o.data_dir.empty() || !env("FABRIKON_DATA_DIR").empty();
  PrepareDataDir(plan.dataDir, !chosen);
  return plan;
}

}  // namespace fab
