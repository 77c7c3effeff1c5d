// Launch checks of the executable, without running it: where command-line paths point, which scenes
// exist and in what order, and what the data-folder check accepts, creates and refuses.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "app/launch.h"

namespace fabtest {
namespace {

namespace fs = std::filesystem;

class LaunchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("fabrikon-launch-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    cwd_ = root_ / "work";
    content_ = root_ / "content";
    for (const auto& d : {cwd_ / "sub", content_ / "scripts", content_ / "scenes"}) fs::create_directories(d);
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(root_ / "ro", fs::perms::owner_all, ec);
    fs::remove_all(root_, ec);
  }
  void Write(const fs::path& p, const std::string& text = "{}") { std::ofstream(p) << text; }
  std::string Error(const std::function<void()>& f) {
    try {
      f();
    } catch (const fab::LaunchError& e) {
      EXPECT_EQ(e.exitCode, 2);
      return e.what();
    }
    return "";
  }
  fs::path root_, cwd_, content_;
};

TEST_F(LaunchTest, ScriptPathsAreRelativeToTheCurrentFolderThenShippedScripts) {
  Write(cwd_ / "mine.json");
  Write(cwd_ / "sub" / "deep.json");
  Write(cwd_ / "both.json");
  Write(content_ / "scripts" / "both.json");
  Write(content_ / "scripts" / "tour.json");
  struct Case {
    std::string arg;
    fs::path want;
  };
  const Case cases[] = {
      {"mine.json", cwd_ / "mine.json"},
      {"sub/deep.json", cwd_ / "sub" / "deep.json"},
      {"./sub/../mine.json", cwd_ / "mine.json"},
      {(cwd_ / "mine.json").string(), cwd_ / "mine.json"},
      {"both.json", cwd_ / "both.json"},  // the user's own file wins over a shipped one
      {"tour", content_ / "scripts" / "tour.json"},
      {"tour.json", content_ / "scripts" / "tour.json"},
      {"content/scripts/tour.json", content_ / "scripts" / "tour.json"},
      {"scripts/tour.json", content_ / "scripts" / "tour.json"},
  };
  for (const Case& c : cases) EXPECT_EQ(fab::FindScript(c.arg, cwd_, content_), c.want) << c.arg;
}

TEST_F(LaunchTest, MissingScriptNamesWhereItLooked) {
  const std::string e = Error([&] { fab::FindScript("nosuch", cwd_, content_); });
  EXPECT_NE(e.find((cwd_ / "nosuch").string()), std::string::npos) << e;
  EXPECT_NE(e.find((content_ / "scripts" / "nosuch.json").string()), std::string::npos) << e;
  // A path with a folder is only the user's file: no lookup in the shipped scripts.
  Write(content_ / "scripts" / "x.json");
  EXPECT_NE(Error([&] { fab::FindScript("sub/x.json", cwd_, content_); }), "");
  EXPECT_NE(Error([&] { fab::FindScript((root_ / "x.json").string(), cwd_, content_); }), "");
  EXPECT_NE(Error([&] { fab::FindScript("sub", cwd_, content_); }), "");  // a folder is not a script
}

TEST_F(LaunchTest, OutputPathsAreRelativeToTheCurrentFolderAndNeedTheirFolder) {
  EXPECT_EQ(fab::OutputPath("--screenshot", "shot.png", cwd_), cwd_ / "shot.png");
  EXPECT_EQ(fab::OutputPath("--screenshot", "sub/shot.png", cwd_), cwd_ / "sub" / "shot.png");
  EXPECT_EQ(fab::OutputPath("--screenshot", "/tmp/shot.png", cwd_), fs::path("/tmp/shot.png"));
  const std::map<std::string, std::string> bad = {
      {"nofolder/shot.png", "does not exist"}, {"sub", "is a folder"}, {"sub/", "names a folder"}};
  for (const auto& [arg, reason] : bad) {
    const std::string e = Error([&] { fab::OutputPath("--screenshot", arg, cwd_); });
    EXPECT_NE(e.find(reason), std::string::npos) << arg << ": " << e;
  }
  EXPECT_FALSE(fs::exists(cwd_ / "nofolder"));
}

TEST_F(LaunchTest, ScenesFollowTheBuildListThenTheRestByName) {
  for (const char* n : {"Zeta", "Alpha", "Menu", "Level"})
    Write(content_ / "scenes" / (std::string(n) + ".json"));
  Write(content_ / "scenes" / "notes.txt", "");
  // A listed scene without its file is not offered.
  Write(content_ / "scenes" / "build.json", R"(["Menu", "Gone", "Level"])");
  EXPECT_EQ(fab::SceneNames(content_), (std::vector<std::string>{"Menu", "Level", "Alpha", "Zeta"}));
  Write(content_ / "scenes" / "build.json", "not json");
  EXPECT_EQ(fab::SceneNames(content_), (std::vector<std::string>{"Alpha", "Level", "Menu", "Zeta"}));
  EXPECT_TRUE(fab::SceneNames(root_ / "nothing").empty());
}

TEST_F(LaunchTest, DataFolderIsCreatedOnlyWhereThatIsSound) {
  // The last level of a chosen folder is created, owner-only.
  fab::PrepareDataDir(root_ / "data", false);
  ASSERT_TRUE(fs::is_directory(root_ / "data"));
  EXPECT_EQ(fs::status(root_ / "data").permissions() & fs::perms::all, fs::perms::owner_all);
  fab::PrepareDataDir(root_ / "data", false);  // and used as it is the next time
  EXPECT_TRUE(fs::is_empty(root_ / "data"));   // the write check leaves nothing behind
  // The default location grows its parents (~/.local/share may not exist yet).
  fab::PrepareDataDir(root_ / "home" / ".local" / "share" / "fabrikon", true);
  EXPECT_TRUE(fs::is_directory(root_ / "home" / ".local" / "share" / "fabrikon"));

  Write(root_ / "file");
  fs::create_directories(root_ / "ro");
  fs::path read_only = root_ / "ro";
  // Root writes through permission bits; procfs refuses new files to everyone.
  if (::geteuid() == 0) read_only = "/proc/self";
  fs::permissions(root_ / "ro", fs::perms::owner_read | fs::perms::owner_exec);
  const std::map<fs::path, std::string> bad = {
      {root_ / "typo" / "deep" / "data", "does not exist"},
      {root_ / "file", "is not a folder"},
      {root_ / "file" / "data", "is not a folder"},
      {read_only, "is not writable"},
  };
  for (const auto& [dir, reason] : bad) {
    const std::string e = Error([&] { fab::PrepareDataDir(dir, false); });
    EXPECT_NE(e.find("'" + dir.string() + "'"), std::string::npos) << e;
    EXPECT_NE(e.find(reason), std::string::npos) << dir << ": " << e;
  }
  EXPECT_FALSE(fs::exists(root_ / "typo"));
}

TEST_F(LaunchTest, PlanResolvesAgainstTheCurrentFolderAndTheEnvironment) {
  Write(content_ / "scenes" / "Only.json");
  std::map<std::string, std::string> vars{{"HOME", (root_ / "home").string()}};
  auto env = [&](const std::string& n) { return vars.count(n) ? vars[n] : std::string(); };
  fab::AppOptions o;
  o.data_dir = "mydata";
  o.screenshot = "shot.png";
  fab::LaunchPlan plan = fab::PlanLaunch(o, content_, cwd_, env);
  EXPECT_EQ(plan.dataDir, cwd_ / "mydata");
  EXPECT_EQ(plan.screenshot, cwd_ / "shot.png");
  EXPECT_EQ(plan.scene, "Only");
  // No --data-dir: the home default, parents and all.
  o.data_dir.clear();
  plan = fab::PlanLaunch(o, content_, cwd_, env);
  EXPECT_EQ(plan.dataDir, root_ / "home" / ".local" / "share" / "fabrikon");
  EXPECT_TRUE(fs::is_directory(plan.dataDir));
  // A folder named in $FABRIKON_DATA_DIR is a choice like --data-dir: no parents made up.
  vars["FABRIKON_DATA_DIR"] = (root_ / "missing" / "data").string();
  EXPECT_NE(Error([&] { fab::PlanLaunch(o, content_, cwd_, env); }).find("does not exist"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(root_ / "missing"));
  // No content: a clear error, not a crash on the first scene.
  try {
    fab::PlanLaunch(o, root_ / "nothing", cwd_, env);
    ADD_FAILURE() << "no error without content";
  } catch (const fab::LaunchError& e) {
    EXPECT_EQ(e.exitCode, 1);
    EXPECT_NE(std::string(e.what()).find("FABRIKON_CONTENT_DIR"), std::string::npos);
  }
}

}  // namespace
}  // namespace fabtest
