// End to end: the shipped assembler script in the first level. From the front of the unconfigured
// assembler the hand drags through the recipe row and picks the frame; from behind it drags the
// assembler past the plate and gear mines and back, which lays its two inputs and its output into the
// frame goal; the counts fill and the frames reach the goal; last, a trigger press on the info sheet's
// frame picture shows that recipe with the goal's state.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "script_folder.h"
#include "shell_run.h"

namespace fabtest {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class AssemblerScriptTest : public ScriptFolderTest {
 protected:
  AssemblerScriptTest() : ScriptFolderTest("asm") {}
  static const json* Object(const json& d, const std::string& kind) {
    for (const json& o : d["objects"])
      if (o["kind"] == kind) return &o;
    return nullptr;
  }
  static int Delivered(const json& d, const std::string& item) {
    for (const json& g : d["goals"])
      if (g["item"] == item) return g["delivered"];
    return -1;
  }
};

TEST_F(AssemblerScriptTest, PickTheFrameFeedItAndReadTheSheet) {
  const ShellRun r =
      RunFabrikon("--vr headless --data-dir " + (dir_ / "data").string() +
                  " --scene FirstFactory --script " FAB_SOURCE_DIR "/content/scripts/assembler.json");
  ASSERT_EQ(r.status, 0) << r.output;

  const json chosen = Dump("assembler_chosen.json");
  const json* a = Object(chosen, "Assembler");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ((*a)["state"]["selected_recipe"], "assembler_frame");
  EXPECT_EQ((*a)["state"]["current_inputs"], json::array({0, 0}));

  // Inputs from both mines and the output into the frame goal.
  const json laid = Dump("assembler_laid.json");
  const int asm_id = (*Object(laid, "Assembler"))["id"];
  int into = 0, out = 0;
  for (const json& c : laid["conveyors"]) {
    if (c["target"] == asm_id && c["source"] != 0) ++into;
    if (c["source"] == asm_id && c["target"] != 0) ++out;
  }
  EXPECT_EQ(into, 2) << laid["conveyors"].dump();
  EXPECT_EQ(out, 1) << laid["conveyors"].dump();

  const json counting = Dump("assembler_counting.json");
  const json& state = (*Object(counting, "Assembler"))["state"];
  EXPECT_EQ(state["recipe"], "assembler_frame") << "a cycle under way";
  int collected = 0;
  for (const json& n : state["current_inputs"]) collected += n.get<int>();
  EXPECT_GT(collected, 0) << "the next set is being collected";

  const json end = Dump("assembler.json");
  EXPECT_GE(Delivered(end, "frame"), 2);
  const json* sheet = Object(end, "InfoSheet");
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ((*sheet)["state"]["selected_recipe"], "assembler_frame");
  EXPECT_EQ((*sheet)["state"]["status"], "     " + std::to_string(Delivered(end, "frame")) + " / 2");

  for (const char* shot : {"assembler_chooser.png", "assembler_counting.png", "assembler_sheet.png"}) {
    ASSERT_TRUE(fs::exists(dir_ / "data" / shot)) << shot;
    EXPECT_GT(fs::file_size(dir_ / "data" / shot), 100000u) << shot << " looks empty";
  }
}

}  // namespace
}  // namespace fabtest
