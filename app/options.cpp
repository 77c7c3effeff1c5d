/*
 * Converts argv into AppOptions and builds the help text. ParseOptions walks the arguments once,
 * left to right, and checks only the form and range of values; whether a scene or path exists is
 * settled later by PlanLaunch. A repeated option overwrites the earlier value. Parsing stops at
 * the first bad argument, with the message in error and the fields set so far left in place.
 */
#include "app/options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace fab {

std::string UsageText(const std::vector<std::string>& scenes) {
  std::string list;
  for (const auto& s : scenes) list += (list.empty() ? "" : ", ") + s;
  if (list.empty()) list = "(no content found)";
  // front() on an empty vector is undefined, so a missing content folder gets a phrase instead of
  // a name and --help still works.
  const std::string first = scenes.empty() ? "the first of the build list" : scenes.front();
  return "Usage: fabrikon [options]\n"
         "  --vr openxr|desktop|headless  VR runtime (default: OpenXR if active, else a window, else headless)\n"
         "  --data-dir DIR                folder for saves and what scripts write (default: $FABRIKON_DATA_DIR,\n"
         "                                else $XDG_DATA_HOME/fabrikon, else ~/.local/share/fabrikon)\n"
         "  --scene NAME                  scene to start (default: " + first + ")\n"
         "  --frames N                    run N frames, then quit\n"
         "  --dt S                        seconds per frame when headless (default 0.013889)\n"
         "  --script FILE                 drive head and hands from a JSON timeline\n"
         "  --screenshot FILE             write a PNG of the head camera after the last frame\n"
         "  --keyboard-layout NAME        layout of the VR keyboard's keys (default: $XKB_DEFAULT_LAYOUT,\n"
         "                                else us)\n"
         "  --seed N                      seed of the random numbers (default 1)\n"
         "  --stats                       log draw calls, instances, triangles and frame time at the end\n"
         "  --export-edits DIR            write the box editor's world.json as a level and the mesh\n"
         "                                editor's <mesh name>.obj files as meshes into the content\n"
         "                                folder DIR, print each file written, and quit\n"
         "  --help                        this text\n"
         "Scenes: " + list + "\n"
         "Paths on the command line are relative to the current folder. --script also takes a shipped\n"
         "script by its content path (content/scripts/tour.json) or its bare name (tour). Files a script\n"
         "writes (screenshot, dump, save) go into the data folder.\n"
         "In the window: Esc frees the mouse, Ctrl+Q or closing the window quits; F1 lists the controls.\n"
         "Environment: FABRIKON_DATA_DIR, FABRIKON_CONTENT_DIR (the game's content folder),\n"
         "FABRIKON_AUDIO=openal|null|auto (headless runs are silent by default).\n";
}

namespace {
// Accepts s only if the whole string is a decimal number within lo and hi, both inclusive; out is
// left untouched on failure. The empty string needs its own test, since strtoll reads it as 0 with
// nothing left over.
bool ParseInt(const std::string& s, long long lo, long long hi, long long& out) {
  if (s.empty()) return false;
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so an older error would
  // otherwise reject a good number.
  errno = 0;
  long long v = std::strtoll(s.c_str(), &end, 10);
  // *end catches trailing text such as "12x". The errno test matters when hi is the largest long
  // long: an overflowing number is clamped to that value and would pass the range test.
  if (errno || *end || v < lo || v > hi) return false;
  out = v;
  return true;
}
}  // namespace

bool ParseOptions(int argc, char** argv, AppOptions& o, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    std::string value;
    bool has_inline = false;
    // Splits at the first '=', so "--script=a=b.json" gives the value "a=b.json". The prefix test
    // leaves arguments without a leading "--" whole.
    if (auto eq = a.find('='); a.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = a.substr(eq + 1);
      a = a.substr(0, eq);
      has_inline = true;
    }
    // Fetches the current option's value, from behind the '=' or from the next argument. Advancing
    // i consumes that argument, so the loop does not read it as an option; it is taken even when
    // it starts with "--".
    auto need = [&](std::string& v) {
      if (has_inline) {
        v = value;
        return true;
      }
      if (i + 1 >= argc) {
        error = "option " + a + " needs a value";
        return false;
      }
      v = argv[++i];
      return true;
    };
    std::string v;
    // Parsing goes on after --help, so a bad option later in the line still fails.
    if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "--stats") {
      o.stats = true;
    } else if (a == "--vr") {
      if (!need(v)) return false;
      if (v != "openxr" && v != "desktop" && v != "headless") {
        error = "--vr must be openxr, desktop or headless, not '" + v + "'";
        return false;
      }
      o.vr = v;
    } else if (a == "--data-dir") {
      if (!need(o.data_dir)) return false;
      // need() succeeds for "--data-dir=" with an empty value, and an empty field would read as
      // the option not given.
      if (o.data_dir.empty()) {
        error = "--data-dir needs a folder";
        return false;
      }
    } else if (a == "--export-edits") {
      if (!need(o.export_edits)) return false;
      if (o.export_edits.empty()) {
        error = "--export-edits needs a folder";
        return false;
      }
    } else if (a == "--keyboard-layout") {
      if (!need(o.keyboard_layout)) return false;
      if (o.keyboard_layout.empty()) {
        error = "--keyboard-layout needs a layout name";
        return false;
      }
    } else if (a == "--scene") {
      if (!need(o.scene)) return false;
    } else if (a == "--script") {
      if (!need(o.script)) return false;
    } else if (a == "--screenshot") {
      if (!need(o.screenshot)) return false;
    } else if (a == "--frames") {
      long long n;
      if (!need(v)) return false;
      // 0 is kept out because it is the field's default and means no frame limit. The upper bound
      // fits an int, so the cast below loses nothing.
      if (!ParseInt(v, 1, 100000000, n)) {
        error = "--frames needs a whole number from 1, not '" + v + "'";
        return false;
      }
      o.frames = static_cast<int>(n);
    } else if (a == "--seed") {
      long long n;
      if (!need(v)) return false;
      // The lower bound keeps negative numbers from wrapping to huge values in the unsigned cast.
      if (!ParseInt(v, 0, INT64_MAX, n)) {
        error = "--seed needs a whole number, not '" + v + "'";
        return false;
      }
      o.seed = static_cast<uint64_t>(n);
    } else if (a == "--dt") {
      if (!need(v)) return false;
      char* end = nullptr;
      // The end pointer exposes trailing text, as in "0.01s". NaN needs the isfinite test, because
      // both range comparisons are false for it.
      double d = std::strtod(v.c_str(), &end);
      // A step below 0.1 ms makes any run of game time take practically for ever.
      if (v.empty() || *end || !std::isfinite(d) || d < 1e-4 || d > 1) {
        error = "--dt needs seconds between 0.0001 and 1, not '" + v + "'";
        return false;
      }
      o.dt = d;
    } else {
      // Quotes argv[i] because a may have lost its "=value" part: "--foo=1" is reported in full.
      error = "unknown option '" + std::string(argv[i]) + "'";
      return false;
    }
  }
  return true;
}

}  // namespace fab
