// Key texts of real layouts: plain, shifted and AltGr characters, dead keys and their compositions, and
// the fallback for an unknown layout name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/keyboard_layout.h"
#include "engine/log.h"

namespace {

using engine::KeyboardLayout;

TEST(KeyboardLayout, GivesTheTextsOfEachLayoutsKeys) {
  struct Case {
    const char* layout;
    int scancode;
    bool shift, altGr;
    int next;
    bool next_shift;
    const char* text;
  } cases[] = {
      {"us", 16, false, false, 0, false, "q"},
      {"us", 16, true, false, 0, false, "Q"},
      {"us", 16, false, true, 0, false, ""},  // Right Alt is Alt on us: no AltGr texts
      {"us", 57, false, false, 0, false, " "},
      {"us", 14, false, false, 0, false, ""},  // backspace has no text
      {"de", 16, false, true, 0, false, "@"},
      {"de", 18, false, true, 0, false, "€"},
      {"de", 21, false, false, 0, false, "z"},
      {"de", 41, false, false, 0, false, "[DEAD_KEY]^"},
      {"de", 13, false, false, 0, false, "[DEAD_KEY]´"},
      {"de", 13, true, false, 0, false, "[DEAD_KEY]`"},
      {"de", 41, false, false, 30, false, "â"},
      {"de", 13, false, false, 18, false, "é"},
      {"de", 13, false, false, 18, true, "É"},
      {"de", 41, false, false, 45, false, "^x"},  // no composition: the dead character, then the key's text
      {"fr", 26, false, false, 18, false, "ê"},
      {"fr", 26, true, false, 18, false, "ë"},
  };
  for (const Case& c : cases) {
    KeyboardLayout layout(c.layout);
    EXPECT_EQ(layout.GetCharsFromKeys(c.scancode, c.shift, c.altGr, c.next, c.next_shift), c.text)
        << c.layout << " " << c.scancode << " shift " << c.shift << " altGr " << c.altGr << " next " << c.next;
  }
}

TEST(KeyboardLayout, AltGrOnlyWhereRightAltShiftsLevels) {
  EXPECT_FALSE(KeyboardLayout("us").hasAltGr());
  EXPECT_TRUE(KeyboardLayout("de").hasAltGr());
  EXPECT_TRUE(KeyboardLayout("fr").hasAltGr());
}

TEST(KeyboardLayout, UnknownLayoutFallsBackToUsAndSaysSo) {
  std::vector<std::string> lines;
  const int id = engine::Log::AddListener(
      [&](engine::LogLevel, std::string_view line) { lines.emplace_back(line); });
  KeyboardLayout layout("no-such-layout");
  engine::Log::RemoveListener(id);
  EXPECT_EQ(layout.name(), "us");
  EXPECT_EQ(layout.GetCharsFromKeys(16, false, false), "q");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "keyboard layout 'no-such-layout' not found, using us");
}

}  // namespace
