// The executable on broken content: each case copies the shipped content folder, breaks one thing in it
// and runs `fabrikon` on the copy. A world that cannot start stops the run with exit 1, a log line naming
// the file and the error's code, no screenshot and no crash at exit.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "shell_run.h"

namespace fabtest {
namespace {

namespace fs = std::filesystem;

// Runs the program on copies of the content folder and judges it by exit status, log output and
// whether a screenshot appeared. The folder is passed through an environment variable, so the
// shipped content is never the one a run reads. Each case makes a copy, breaks it with the helpers
// below, runs it with arguments from the fixture and deletes it.
ShellRun RunOn(const fs::path& content, const std::string& args) {
  return RunFabrikon(args, "FABRIKON_CONTENT_DIR=" + content.string());
}

// A file that cannot be opened gives an empty string, which Edit then reports as text not found.
std::string Read(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The temporary stream closes at the end of the statement, so the text is written out before the
// program starts.
void WriteText(const fs::path& file, const std::string& text) { std::ofstream(file) << text; }

// Replaces the first `from` in a file.
void Edit(const fs::path& file, const std::string& from, const std::string& to) {
  std::string text = Read(file);
  const size_t at = text.find(from);
  // Stops a case from silently testing unbroken content once the shipped file's wording changes.
  // The assertion leaves only this function; the caller goes on, with the test already marked as
  // failed.
  ASSERT_NE(at, std::string::npos) << file << ": no " << from;
  WriteText(file, text.replace(at, from.size(), to));
}

class AppContentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's folders;
    // anything left under the same name is removed next.
    dir_ = fs::temp_directory_path() / ("fabrikon-app-content-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    // With an error code the removal does not throw, so a failed cleanup cannot fail the test.
    fs::remove_all(dir_, ec);
  }
  // A fresh copy of the shipped content.
  fs::path Copy(const std::string& name) {
    const fs::path root = dir_ / name;
    fs::copy(FAB_SOURCE_DIR "/content", root, fs::copy_options::recursive);
    return root;
  }
  // The game scene, which loads every item, recipe and building.
  std::string Args(const std::string& name) {
    // Data folder and screenshot sit beside the content copy, not in it, so deleting the copy
    // leaves the screenshot to be checked. All runs of a test share the data folder.
    return "--vr headless --scene SampleScene --frames 3 --dt 0.02 --data-dir " + (dir_ / "data").string() +
           " --screenshot " + (dir_ / (name + ".png")).string();
  }
  fs::path dir_;
};

// The control for the broken cases: the same arguments on an unbroken copy must exit 0 and write
// the screenshot, so its absence elsewhere means something.
TEST_F(AppContentTest, ShippedContentRunsAndExitsZero) {
  const fs::path root = Copy("good");
  ShellRun r = RunOn(root, Args("good"));
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(fs::exists(dir_ / "good.png")) << r.output;
}

TEST_F(AppContentTest, BrokenContentStopsTheRunNamingTheFileAndTheCode) {
  struct Case {
    // Also names the content copy and the screenshot, so it must be unique and usable as a file
    // name.
    const char* name;
    std::function<void(const fs::path&)> breakIt;
    const char* code;  // as logged
    const char* file;  // named in the log
  };
  const Case cases[] = {
      // These two crashed at exit after the error: assets outlived the renderer.
      {"missing_shader", [](const fs::path& c) { fs::remove(c / "shaders/lit.frag"); }, "not-found",
       "shaders/lit.frag"},
      {"missing_empty_item", [](const fs::path& c) { fs::remove(c / "FabrikonItems/0_empty.json"); },
       "not-found", "FabrikonItems"},
      {"missing_mesh", [](const fs::path& c) { fs::remove(c / "FabrikonItems/meshes/gear.json"); },
       "not-found", "FabrikonItems/meshes/gear.json"},
      {"missing_material", [](const fs::path& c) { fs::remove(c / "FabrikonItems/materials/gear.json"); },
       "not-found", "FabrikonItems/materials/gear.json"},
      {"missing_template", [](const fs::path& c) { fs::remove(c / "FabrikonItems/prefabs/gear.json"); },
       "not-found", "FabrikonItems/prefabs/gear.json"},
      {"garbage_item",
       [](const fs::path& c) { WriteText(c / "FabrikonItems/gear.json", "{ \"itemId\": 21,, }"); },
       "malformed", "FabrikonItems/gear.json"},
      {"folder_for_item", [](const fs::path& c) { fs::create_directories(c / "FabrikonItems/zz_gear.json"); },
       "unreadable", "FabrikonItems/zz_gear.json"},
      {"recipe_names_missing_item",
       [](const fs::path& c) {
         // Recipes refer to items without the extension, while the log is expected to name the
         // full file.
         Edit(c / "FabrikonRecipes/assembler_assembler.json", "FabrikonItems/frame",
              "FabrikonItems/no_such_item");
       },
       "not-found", "FabrikonItems/no_such_item.json"},
      {"duplicate_item_id",
       [](const fs::path& c) {
         // The twin keeps the itemId 21 of the original, and the log must name the copy.
         fs::copy_file(c / "FabrikonItems/gear.json", c / "FabrikonItems/gear_twin.json");
       },
       "duplicate", "FabrikonItems/gear_twin.json"},
      {"item_id_too_large",
       [](const fs::path& c) {
         // The largest signed 32-bit value: it fits the type, so only a range check can refuse it.
         Edit(c / "FabrikonItems/gear.json", "\"itemId\": 21", "\"itemId\": 2147483647");
       },
       "out-of-range", "FabrikonItems/gear.json"},
      {"item_id_negative",
       [](const fs::path& c) { Edit(c / "FabrikonItems/gear.json", "\"itemId\": 21", "\"itemId\": -5"); },
       "out-of-range", "FabrikonItems/gear.json"},
      {"negative_recipe_count",
       [](const fs::path& c) {
         Edit(c / "FabrikonRecipes/assembler_assembler.json", "\"count\": 1", "\"count\": -2");
       },
       "out-of-range", "FabrikonRecipes/assembler_assembler.json"},
      {"segments_past_32_bits",
       [](const fs::path& c) {
         // This is 2^32 + 3; cut to 32 bits it would become 3 and pass for a believable count.
         Edit(c / "FabrikonItems/meshes/gear.json", "\"segments\": 16", "\"segments\": 4294967299");
       },
       "out-of-range", "FabrikonItems/meshes/gear.json"},
      {"absurd_mesh_size",
       [](const fs::path& c) {
         // Still a finite float, so a test for infinity alone would let it through. Only the start
         // of the array is replaced; its other numbers stay.
         Edit(c / "FabrikonItems/meshes/gear.json", "\"size\": [0.84", "\"size\": [1e30");
       },
       "out-of-range", "FabrikonItems/meshes/gear.json"},
      {"duplicate_key",
       [](const fs::path& c) {
         Edit(c / "FabrikonItems/gear.json", "\"itemId\": 21", "\"itemId\": 21, \"itemId\": 22");
       },
       "malformed", "FabrikonItems/gear.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new copy for each case, so one breakage never adds to another.
    const fs::path root = Copy(c.name);
    c.breakIt(root);
    ShellRun r = RunOn(root, Args(c.name));
    EXPECT_TRUE(r.exited) << "killed by a signal:\n" << r.output;
    EXPECT_EQ(r.status, 1) << r.output;
    // The code is searched with its brackets, so the same word in ordinary log text does not
    // count.
    EXPECT_NE(r.output.find(std::string("[") + c.code + "]"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(c.file), std::string::npos) << r.output;
    // AddressSanitizer also exits with 1 by default on Linux, so the status alone could not tell a
    // memory error from a clean stop.
    EXPECT_EQ(r.output.find("ERROR: AddressSanitizer"), std::string::npos) << r.output;
    EXPECT_FALSE(fs::exists(dir_ / (std::string(c.name) + ".png"))) << "screenshot of a broken world";
    fs::remove_all(root);
  }
}

}  // namespace
}  // namespace fabtest
