/*
 * Works out which text a key produces in a keyboard layout, using libxkbcommon keymaps and compose
 * tables. The constructor compiles the layout, falling back to "us", and GetCharsFromKeys then
 * asks the keymap for a key's symbol and, for a dead key, combines it with the following key.
 * Current and Select share one process-wide layout, created on first use. The queries do not
 * depend on which keys are physically held.
 */
#include "engine/keyboard_layout.h"

#include <xkbcommon/xkbcommon-compose.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "engine/log.h"

namespace engine {

namespace {
// evdev key codes are PC scan codes plus 8.
constexpr xkb_keycode_t KEYCODE_OFFSET = 8;
constexpr xkb_keycode_t KEY_LEFTSHIFT = 42 + KEYCODE_OFFSET;
constexpr xkb_keycode_t KEY_RIGHTALT = 100 + KEYCODE_OFFSET;

struct DeadSpacing {
  const char* keysym;
  const char* text;
};
// The character a dead key shows on its own.
constexpr DeadSpacing DEAD_SPACING[] = {
    {"dead_acute", "´"},     {"dead_grave", "`"},       {"dead_circumflex", "^"}, {"dead_tilde", "~"},
    {"dead_diaeresis", "¨"}, {"dead_abovering", "˚"},   {"dead_cedilla", "¸"},    {"dead_caron", "ˇ"},
    {"dead_macron", "¯"},    {"dead_breve", "˘"},       {"dead_abovedot", "˙"},   {"dead_doubleacute", "˝"},
    {"dead_ogonek", "˛"},    {"dead_iota", "ͺ"},        {"dead_belowdot", "̣"},    {"dead_hook", "̉"},
    {"dead_horn", "̛"},      {"dead_stroke", "/"},      {"dead_currency", "¤"},   {"dead_greek", "µ"},
};

// Returns the symbol's UTF-8 text, or an empty string when it has none. For "é" the library
// reports 3, two bytes and the terminator, so the string gets 2.
std::string KeysymText(xkb_keysym_t sym) {
  char buf[64];
  const int n = xkb_keysym_to_utf8(sym, buf, sizeof buf);
  // n counts the terminating zero; control characters are no label.
  if (n <= 1 || static_cast<unsigned char>(buf[0]) < 0x20 || buf[0] == 0x7f) return {};
  return std::string(buf, static_cast<size_t>(n - 1));
}

// Tells whether the symbol is a dead key, judged by the "dead_" prefix of its name. One that is
// not in the table still returns true, with "?" as its text.
bool DeadSpacingOf(xkb_keysym_t sym, std::string* out) {
  char name[64];
  if (xkb_keysym_get_name(sym, name, sizeof name) <= 0) return false;
  if (std::strncmp(name, "dead_", 5) != 0) return false;
  for (const DeadSpacing& d : DEAD_SPACING)
    if (std::strcmp(name, d.keysym) == 0) {
      *out = d.text;
      return true;
    }
  *out = "?";
  return true;
}
}  // namespace

// Owns the library objects. Each pointer may still be null on destruction, because the constructor
// can throw partway and the compose table is optional.
struct KeyboardLayout::Impl {
  xkb_context* context = nullptr;
  xkb_keymap* keymap = nullptr;
  xkb_compose_table* compose = nullptr;
  bool altgr = false;

  ~Impl() {
    if (compose) xkb_compose_table_unref(compose);
    if (keymap) xkb_keymap_unref(keymap);
    if (context) xkb_context_unref(context);
  }

  // Returns null when the layout cannot be compiled; the caller handles that.
  xkb_keymap* Compile(const std::string& layout) const {
    xkb_rule_names names{};
    names.rules = "evdev";
    names.model = "pc105";
    names.layout = layout.c_str();
    return xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
  }

  // Each query uses a fresh state, so no modifier carries over from an earlier one. Shift and
  // AltGr are pressed as keys, which leaves their effect to the keymap.
  xkb_keysym_t Sym(int scancode, bool shift, bool altGr) const {
    xkb_state* st = xkb_state_new(keymap);
    if (shift) xkb_state_update_key(st, KEY_LEFTSHIFT, XKB_KEY_DOWN);
    if (altGr) xkb_state_update_key(st, KEY_RIGHTALT, XKB_KEY_DOWN);
    const xkb_keysym_t sym =
        xkb_state_key_get_one_sym(st, static_cast<xkb_keycode_t>(scancode) + KEYCODE_OFFSET);
    xkb_state_unref(st);
    return sym;
  }
};

KeyboardLayout::KeyboardLayout(const std::string& layout) : impl_(std::make_unique<Impl>()) {
  // Keeps the library from reading default names out of the environment; Current reads
  // XKB_DEFAULT_LAYOUT itself and passes it in.
  impl_->context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
  if (!impl_->context) throw std::runtime_error("keyboard layouts unavailable");
  // Quiet: an unknown layout is reported once below, not by the compiler's own lines.
  xkb_context_set_log_level(impl_->context, XKB_LOG_LEVEL_CRITICAL);
  name_ = layout.empty() ? "us" : layout;
  impl_->keymap = impl_->Compile(name_);
  if (!impl_->keymap) {
    Log::Warning("keyboard layout '{}' not found, using us", name_);
    // The name follows the fallback, so it matches the keymap really in use.
    name_ = "us";
    impl_->keymap = impl_->Compile(name_);
    if (!impl_->keymap) throw std::runtime_error("keyboard layout 'us' not found");
  }
  // The first locale with a compose table wins. If neither has one, the pointer stays null and
  // dead keys are joined to the next text uncombined.
  for (const char* locale : {"C.UTF-8", "en_US.UTF-8"}) {
    impl_->compose = xkb_compose_table_new_from_locale(impl_->context, locale, XKB_COMPOSE_COMPILE_NO_FLAGS);
    if (impl_->compose) break;
  }
  // AltGr texts exist only where Right Alt is the third-level shift (not on layouts where it is Alt).
  const xkb_keysym_t* syms = nullptr;
  const int n = xkb_keymap_key_get_syms_by_level(impl_->keymap, KEY_RIGHTALT, 0, 0, &syms);
  impl_->altgr = n > 0 && syms[0] == XKB_KEY_ISO_Level3_Shift;
}

KeyboardLayout::~KeyboardLayout() = default;

bool KeyboardLayout::hasAltGr() const { return impl_->altgr; }

namespace {
std::unique_ptr<KeyboardLayout>& CurrentSlot() {
  static std::unique_ptr<KeyboardLayout> current;
  return current;
}
}  // namespace

// The reference holds until the next Select, which destroys the old layout.
KeyboardLayout& KeyboardLayout::Current() {
  auto& slot = CurrentSlot();
  if (!slot) {
    const char* env = std::getenv("XKB_DEFAULT_LAYOUT");
    slot = std::make_unique<KeyboardLayout>(env && *env ? env : "us");
  }
  return *slot;
}

// The new layout is built before the assignment, so if its constructor throws, the current one
// stays.
void KeyboardLayout::Select(const std::string& layout) { CurrentSlot() = std::make_unique<KeyboardLayout>(layout); }

// A normal key gives its own text. A dead key without a following key gives DEAD_KEY plus its
// spacing character; with one it gives the composed text, such as "´" and "e" making "é", or both
// texts in a row when they do not combine.
std::string KeyboardLayout::GetCharsFromKeys(int scancode, bool shift, bool altGr, int next_scancode,
                                             bool next_shift) const {
  // Asking for AltGr on a layout without that level gives an empty string, not the unmodified
  // character.
  if (scancode <= 0 || (altGr && !impl_->altgr)) return {};
  const xkb_keysym_t sym = impl_->Sym(scancode, shift, altGr);
  if (sym == XKB_KEY_NoSymbol) return {};
  std::string dead;
  if (!DeadSpacingOf(sym, &dead)) return KeysymText(sym);
  if (next_scancode <= 0) return DEAD_KEY + dead;
  // The following key is looked up with its own Shift state and never with AltGr.
  const xkb_keysym_t next = impl_->Sym(next_scancode, next_shift, false);
  const std::string next_text = KeysymText(next);
  if (impl_->compose) {
    xkb_compose_state* cs = xkb_compose_state_new(impl_->compose, XKB_COMPOSE_STATE_NO_FLAGS);
    xkb_compose_state_feed(cs, sym);
    xkb_compose_state_feed(cs, next);
    std::string out;
    // Only a sequence completed by exactly these two symbols counts; a cancelled or still
    // unfinished one leaves the result empty and falls through to the plain joining.
    if (xkb_compose_state_get_status(cs) == XKB_COMPOSE_COMPOSED) {
      char buf[64];
      const int n = xkb_compose_state_get_utf8(cs, buf, sizeof buf);
      // Unlike the count in KeysymText, this one excludes the terminator, so nothing is
      // subtracted.
      if (n > 0) out.assign(buf, static_cast<size_t>(n));
    }
    xkb_compose_state_unref(cs);
    if (!out.empty()) return out;
  }
  return dead + next_text;
}

}  // namespace engine
