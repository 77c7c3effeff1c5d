// End to end: the game run headless in InteractionDemo on the "de" layout with the shipped save-name
// script. The menu button opens the menu at the hand, "Save as…" shows the dialog and its keyboard, the
// hand types "Cafés" (the é from the dead key ´), Backspace takes the "s" and Enter logs the name; the
// menu opened again closes on a click outside it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/render/screenshot.h"
#include "script_folder.h"
#include "shell_run.h"

namespace fabtest {
namespace {

namespace fs = std::filesystem;

class SaveNameTest : public ScriptFolderTest {
 protected:
  SaveNameTest() : ScriptFolderTest("save-name") {}
  fs::path Shot(const char* name) const { return dir_ / "data" / name; }
};

// The share of pixels whose colour differs clearly between two screenshots of the same size.
double ChangedShare(const fs::path& a, const fs::path& b) {
  int wa = 0, ha = 0, wb = 0, hb = 0;
  const auto pa = engine::Screenshot::ReadPNG(a.string(), &wa, &ha);
  const auto pb = engine::Screenshot::ReadPNG(b.string(), &wb, &hb);
  if (wa != wb || ha != hb || pa.empty()) return -1;
  size_t changed = 0;
  for (size_t i = 0; i < pa.size(); ++i) {
    const int d = std::abs(pa[i].r - pb[i].r) + std::abs(pa[i].g - pb[i].g) + std::abs(pa[i].b - pb[i].b);
    if (d > 60) ++changed;
  }
  return static_cast<double>(changed) / static_cast<double>(pa.size());
}

TEST_F(SaveNameTest, HandTypesANameWithADeadKeyAndTheMenuClosesOnAClickOutside) {
  const ShellRun r = RunFabrikon("--vr headless --data-dir " + (dir_ / "data").string() +
                                 " --scene InteractionDemo --keyboard-layout de --script " FAB_SOURCE_DIR
                                 "/content/scripts/save_name.json");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("save name: \"Café\""), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("save name: \"Cafés\""), std::string::npos) << r.output;
  // Every node the hand and head are placed by was there when its keys were read.
  EXPECT_EQ(r.output.find("not found"), std::string::npos) << r.output;
  for (const char* shot : {"save_name_menu.png", "save_name_keyboard.png", "save_name_typed.png",
                           "save_name_menu_again.png", "save_name_closed.png"})
    ASSERT_TRUE(fs::exists(Shot(shot))) << shot << "\n" << r.output;
  if (r.output.find("rendering is recorded") != std::string::npos)
    GTEST_SKIP() << "no OpenGL here: screenshots hold only the clear colour";
  // Same head and hand before and after the click outside: the menu (a panel of about a sixth of the
  // view) is gone; the console's new line alone changes far less.
  EXPECT_GT(ChangedShare(Shot("save_name_menu_again.png"), Shot("save_name_closed.png")), 0.08);
  // The keyboard fills the view while the dead key shows its compositions.
  EXPECT_GT(ChangedShare(Shot("save_name_menu.png"), Shot("save_name_keyboard.png")), 0.3);
}

}  // namespace
}  // namespace fabtest
