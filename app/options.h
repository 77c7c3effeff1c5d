// Command line of the `fabrikon` executable.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fab {

struct AppOptions {
  std::string vr;        // "openxr", "desktop", "headless", or empty to choose
  std::string data_dir;
  std::string scene;
  std::string script;
  std::string screenshot;
  std::string export_edits;     // content folder to export the editors' work into, then quit
  std::string keyboard_layout;  // empty: $XKB_DEFAULT_LAYOUT, else "us"
  int frames = 0;        // 0: run until quit (headless: a fixed demo length)
  double dt = 1.0 / 72.0;
  uint64_t seed = 1;
  bool help = false;
  bool stats = false;  // log the renderer's draw statistics at the end
};

// False with a message for unknown options and bad values.
bool ParseOptions(int argc, char** argv, AppOptions& out, std::string& error);
// The --help text; `scenes` in the build list's order (the first is the default).
std::string UsageText(const std::vector<std::string>& scenes);

}  // namespace fab
