/*
 * Turns hands hovering over a plane of buttons into preview, confirm and special-key events. SetUp
 * gives each button its texts and builds the dead-key table. On each controller update a small
 * state machine per hand (up, touching, pressing) finds the key under the hand and calls KeyTouch
 * or KeyShiftingPress; both lead through KeyCombine to Preview and ConfirmKey, which share one
 * pending text among all hands. UpdateAltGr then picks the label set, and Update draws labels and
 * flashes while is_active is non-zero.
 */
#include "vrui/keyboard_clicker.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "engine/keyboard_layout.h"
#include "engine/node.h"
#include "engine/physics/collider.h"
#include "engine/time.h"
#include "engine/ui/button.h"
#include "engine/ui/image.h"
#include "engine/ui/rect_transform.h"
#include "engine/ui/text.h"
#include "vrui/controller.h"
#include "vrui/controller_tracker.h"

namespace VelourUI {

using engine::Button;
using engine::Node;
using engine::Vector3;

REGISTER_COMPONENT(KeyboardClicker);

namespace {
constexpr size_t DEAD_LEN = 10;  // length of DEAD_KEY
// Dead keys are marked by a prefix: "[DEAD_KEY]^" is dead and DeadChar gives "^". Call DeadChar
// only on a text that passed this test, as it cuts off the prefix length unchecked.
bool IsDead(const std::string& t) { return t.rfind(KeyboardClicker::DEAD_KEY, 0) == 0; }
std::string DeadChar(const std::string& t) { return t.substr(DEAD_LEN); }
bool EndsWith(const std::string& s, const std::string& e) {
  return s.size() >= e.size() && s.compare(s.size() - e.size(), e.size(), e) == 0;
}
}  // namespace

// --- key visuals ---

void KeyboardClicker::KeyInfo::SetBlink(float white_fraction) {
  // The fraction is where the fade from red to the base colour starts: 0.2 leaves 0.8 * 0.3 = 0.24
  // s, 0.91 only 0.027 s. Taking the maximum keeps the faint hover flash from cutting a key-press
  // flash short.
  blink_end = std::max(blink_end, static_cast<float>(engine::Time::time) + (1 - white_fraction) * TOTAL_KEY_TIME);
}

bool KeyboardClicker::KeyInfo::Update(bool fallback) {
  const std::string shown = IsDead(current_text) ? DeadChar(current_text) : current_text;
  bool changed = false;
  if (engine::Text* t = text.get(); t && t->text != shown) {
    t->SetText(shown);
    changed = true;
  }
  // Nothing to draw and no flash running, which lets the keyboard's Update go idle.
  if (!changed && blink_end <= 0) return false;
  if (blink_end <= 0) return true;
  float t = 1 - (blink_end - static_cast<float>(engine::Time::time)) / TOTAL_KEY_TIME;
  t = std::clamp(t, 0.0f, 1.0f);
  const engine::Color base = texts[0].empty() ? engine::Color(0.9f, 0.9f, 0.9f, 1) : engine::Color(1, 1, 1, 1);
  if (engine::Image* img = image.get()) img->color = engine::Color(1, 0, 0, 1) + (base - engine::Color(1, 0, 0, 1)) * t;
  if (t < 1) return true;
  blink_end = 0;
  // Once the flash is over, a key left showing its shifted text drops back to the normal one. The
  // new label is drawn by the next call, which the true result below brings about.
  if (fallback && current_text == texts[1]) current_text = texts[0];
  return true;
}

// --- set-up ---

void KeyboardClicker::Awake() { SetUp(); }

// Keys without a text go once the activation that made them is over.
void KeyboardClicker::Start() {
  for (auto& n : removed_)
    if (Node* node = n.get()) engine::Destroy(node);
  removed_.clear();
}

// Registers the keys first, then drops an AltGr key that has no use, then composes dead keys,
// which needs the complete list of regular keys, and finally hooks up the hover tracker.
void KeyboardClicker::SetUp() {
  const engine::KeyboardLayout& layout = engine::KeyboardLayout::Current();
  struct Regular {
    int scan;
    std::string normal, shifted;
  };
  std::vector<Regular> regular;
  bool any_altgr = false;
  for (Button* b : node()->GetComponentsInChildren<Button>(true)) {
    std::string name = b->node()->name;
    char extra = 0;
    bool has_extra = false;
    // "X;28" is split into the extra character ';' and the name "S28", and then handled like any
    // other scan-code key.
    if (name.size() >= 3 && name[0] == 'X' && std::isdigit(static_cast<unsigned char>(name[2]))) {
      extra = name[1];
      has_extra = true;
      name = "S" + name.substr(2);
    }
    KeyInfo info;
    Node* label_node = nullptr;
    for (engine::Text* t : b->node()->GetComponentsInChildren<engine::Text>(true)) {
      label_node = t->node();
      info.text = t;
      break;
    }
    (void)label_node;
    info.image = b->node()->GetComponent<engine::Image>();
    if (!info.image)
      for (engine::Image* i : b->node()->GetComponentsInChildren<engine::Image>(true)) {
        info.image = i;
        break;
      }
    const std::string own = info.text ? info.text->text : std::string();
    // "K-ab" gets "a" and "b" and no AltGr text. Its scan code stays SCAN_UNKNOWN, so KeyTouch
    // types it as an ordinary character, and since it isn't in `regular`, a dead key before it is
    // simply prefixed.
    if (name.size() == 4 && name.compare(0, 2, "K-") == 0) {
      info.texts[0] = name.substr(2, 1);
      info.texts[1] = name.substr(3, 1);
    } else if (name.size() >= 2 && name[0] == 'S' &&
               name.find_first_not_of("0123456789", 1) == std::string::npos) {
      const int scan = std::atoi(name.c_str() + 1);
      info.scan_code = scan;
      // Skipping registration makes a disabled key invisible to FindKey at once, although its node
      // lives until Start.
      if ((scan == SCAN_ESC && !enableEscKey) || (scan == SCAN_TAB && !enableTabKey) ||
          (scan == SCAN_ENTER && !enableEnterKey)) {
        removed_.push_back(b->node());
        continue;
      }
      if (scan == SCAN_ESC || scan == SCAN_TAB || scan == SCAN_ENTER || scan == SCAN_BACKSPACE ||
          scan == SCAN_ALTGR) {
        // These keys keep the label they were built with at each level. Enter's AltGr text is
        // emptied next, and KeyTouch ignores a key with an empty text, so Enter does nothing while
        // AltGr is held.
        info.texts[0] = info.texts[1] = info.texts[2] = own;
        if (scan == SCAN_ENTER) info.texts[2].clear();
        if (scan == SCAN_ALTGR) altgr_key = b;
      } else if (scan == SCAN_SPACE) {
        info.texts[0] = info.texts[1] = info.texts[2] = " ";
        regular.push_back({scan, " ", " "});
      } else {
        info.texts[0] = layout.GetCharsFromKeys(scan, false, false);
        info.texts[1] = layout.GetCharsFromKeys(scan, true, false);
        info.texts[2] = layout.GetCharsFromKeys(scan, false, true);
        // When the layout gives the extra key the same three texts as the backslash key, it is a
        // duplicate; emptying its normal text makes the next test drop it.
        if (scan == SCAN_EXTRA && info.texts[0] == layout.GetCharsFromKeys(SCAN_BACKSLASH, false, false) &&
            info.texts[1] == layout.GetCharsFromKeys(SCAN_BACKSLASH, true, false) &&
            info.texts[2] == layout.GetCharsFromKeys(SCAN_BACKSLASH, false, true))
          info.texts[0].clear();
        if (info.texts[0].empty()) {
          engine::Destroy(b->node());
          continue;
        }
        regular.push_back({scan, info.texts[0], info.texts[1]});
        any_altgr = any_altgr || !info.texts[2].empty();
      }
    } else {
      continue;  // not a key
    }
    // A character from an "X" name wins over the defaults: "X;28" makes Enter send ";" where "S28"
    // sends a newline.
    info.scan_code_extra = has_extra ? extra : info.scan_code == SCAN_TAB ? '\t' : info.scan_code == SCAN_ENTER ? '\n' : 0;
    info.current_text = info.texts[0];
    info.Update(false);
    key_infos[b] = std::move(info);
  }
  // No regular key has a third text, so AltGr would only blank the labels. It must leave key_infos
  // too, or it could still be touched.
  if (!any_altgr && altgr_key) {
    key_infos.erase(altgr_key);
    removed_.push_back(altgr_key->node());
    altgr_key = nullptr;
  }
  // Compositions of every dead key with every regular key that the layout composes differently.
  for (auto& [b, info] : key_infos) {
    if (info.scan_code <= 0) continue;
    for (int level = 0; level < 3; ++level) {
      const std::string& t = info.texts[level];
      if (!IsDead(t)) continue;
      const std::string d = DeadChar(t);
      // Created even if nothing gets stored, so a table may be empty; UpdateAltGr checks for that.
      auto& table = dead_keys_combinations[d];
      for (const Regular& r : regular) {
        // The normal level comes last, so its composition overwrites the shifted one when both
        // have the same text, as with space.
        for (int s = 1; s >= 0; --s) {
          const std::string& rt = s ? r.shifted : r.normal;
          if (rt.empty() || IsDead(rt)) continue;
          const std::string c = layout.GetCharsFromKeys(info.scan_code, level == 1, level == 2, r.scan, s == 1);
          // Only what differs from plain joining is stored, because KeyCombine joins by default:
          // "^" with "e" giving "ê" is kept, "^" with "q" giving "^q" is not.
          if (c != d + rt) table[rt] = c;
        }
      }
    }
  }
  // The hover zone: a slab over the keyboard's rectangle, 40 units thick, reaching 30 in front.
  if (node()->GetComponentsInChildren<engine::Collider>(true).empty())
    if (auto* rt = GetComponent<engine::RectTransform>()) {
      const engine::Rect r = rt->rect();
      auto* box = node()->AddComponent<engine::BoxCollider>();
      box->isTrigger = true;
      box->SetSize(Vector3(r.width, r.height, 40));
      // Centre -10 and thickness 40 span z from -30 to 10, so the front is the negative side.
      box->SetCenter(Vector3(r.x + r.width / 2, r.y + r.height / 2, -10));
    }
  auto t = Controller::HoverTracker(this);
  if (!t) return;
  t->SetPriorityFromDistance(controllerPriority);
  t->SetConcurrent(true);
  t->onEnter().Add(this, &KeyboardClicker::OnEnter);
  t->onControllersUpdate().Add(this, &KeyboardClicker::OnControllersUpdate);
  t->onLeave().Add(this, &KeyboardClicker::OnLeave);
  // While hovered these buttons go to the keyboard and to no global tracker.
  t->onTouchDown().Add([](Controller*) {});
  t->onTouchPressDown().Add([](Controller*) {});
  t->onMenuClick().Add([](Controller*) {});
  if (reactToTriggerToo) t->onTriggerDown().Add([](Controller*) {});
}

// --- hands ---

KeyboardClicker::Local* KeyboardClicker::LocalOf(const Controller* c) {
  // The result points into the vector and is valid only until a hand is added or removed.
  for (Local& l : locals)
    if (l.ctrl == c) return &l;
  return nullptr;
}

bool KeyboardClicker::Touching(const Controller* c) const {
  if (reactToTriggerToo && c->triggerPressed()) return true;
  // On this model holding a button counts as touching. The touchpad button alone is a touch and
  // the menu button a press; with reactToTriggerToo, trigger and touchpad button together are a
  // press as well.
  if (c->controllerModel() == Controller::Model::OculusTouch) return c->touchpadPressed() || c->menuPressed();
  return c->touchpadTouched();
}

bool KeyboardClicker::Pressing(const Controller* c) const {
  if (c->controllerModel() == Controller::Model::OculusTouch)
    return c->menuPressed() || (reactToTriggerToo && c->triggerPressed() && c->touchpadPressed());
  return c->touchpadPressed();
}

void KeyboardClicker::OnEnter(Controller* c) {
  if (!LocalOf(c)) {
    Local l;
    l.ctrl = c;
    // Starts from the current button state, so a hand that arrives already touching or pressing
    // doesn't type the key it enters over.
    l.touchpad_down = Pressing(c) ? 2 : Touching(c) ? 1 : 0;
    locals.push_back(l);
  }
  c->SetPointer("Red Ball");
  // Bit 0 asks for another drawing pass and bit 1 means hovered. Update clears only bit 0, so it
  // keeps running while a hand is here; OnLeave sets 1 so that running flashes can finish.
  is_active = 3;
  onHoverChanged.Invoke();
}

void KeyboardClicker::ReleaseAltGr(Local& l) {
  if (!l.altgr_touched) return;
  l.altgr_touched = nullptr;
  if (l.ctrl) l.ctrl->tracker_hover_lock &= ~Controller::MANUAL_LOCK;
}

void KeyboardClicker::OnLeave(Controller* c) {
  for (size_t i = 0; i < locals.size(); ++i)
    if (locals[i].ctrl == c) {
      // Must precede the erase, since the record is what tells that this hand holds the lock.
      ReleaseAltGr(locals[i]);
      locals.erase(locals.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  UpdateAltGr();
  c->SetPointer(std::string_view());
  if (locals.empty()) is_active = 1;
  onHoverChanged.Invoke();
}

void KeyboardClicker::OnDisable() {
  // Every lock this keyboard set goes with its hands.
  for (Local& l : locals) ReleaseAltGr(l);
  locals.clear();
}

Button* KeyboardClicker::FindKey(const Vector3& position, float dx, float dy) const {
  const Vector3 local = node()->InverseTransformPoint(position);
  // Setting z to 0 drops the point straight onto the keyboard's plane, so the hand's distance from
  // it doesn't matter.
  const Vector3 probe = node()->TransformPoint(Vector3(local.x + dx, local.y + dy, 0));
  Button* found = nullptr;
  // Later keys in the hierarchy are drawn over earlier ones.
  for (Button* b : node()->GetComponentsInChildren<Button>(false)) {
    if (!key_infos.count(b) || b->node()->IsDestroyPending()) continue;
    auto* rt = b->node()->GetComponent<engine::RectTransform>();
    if (!rt) continue;
    const Vector3 p = b->node()->InverseTransformPoint(probe);
    const engine::Rect r = rt->rect();
    // No break after a hit: the last match wins, which is the key drawn on top.
    if (p.x >= r.x && p.x <= r.xMax() && p.y >= r.y && p.y <= r.yMax()) found = b;
  }
  return found;
}

void KeyboardClicker::OnControllersUpdate(const std::vector<Controller*>&) {
  for (Local& l : locals) {
    Controller* c = l.ctrl;
    Button* key = FindKey(c->position(), 0, 0);
    // Renewed on each update, this keeps the key under the hand at least 9% red.
    if (key) key_infos[key].SetBlink(0.91f);
    if (!Touching(c)) {
      // Lifting the hand makes its previewed text final. A waiting dead key (status 1) stays a
      // preview, so the next key can still replace it with a composition.
      if (unconfirmed_key_local == c && dead_key_status != 1) ConfirmKey();
      l.touchpad_down = 0;
      l.shift_outside = false;
      l.dead_key_touchpad_not_released = false;
      ReleaseAltGr(l);
      continue;
    }
    // A held press does nothing more. When it eases back to a touch, just_touched is cleared, so
    // pressing again types the key anew instead of shifting the text already confirmed.
    if (l.touchpad_down == 2) {
      if (Pressing(c)) continue;
      l.just_touched = nullptr;
      l.touchpad_down = 1;
    }
    // A new touch types at once as a preview. Touching "a" previews "a"; lifting confirms it,
    // while pressing first replaces it with "A" and confirms that.
    if (l.touchpad_down == 0) {
      l.just_touched = nullptr;
      if (key) {
        if (key == altgr_key) {
          l.altgr_touched = key;
          // Set while AltGr is held; ReleaseAltGr clears it on lifting, leaving or disabling.
          c->tracker_hover_lock |= Controller::MANUAL_LOCK;
        } else {
          l.just_touched = key;
        }
        KeyTouch(key, keys_displayed == 1, &l);
      } else if (!FindKey(c->position(), 9, 9) && !FindKey(c->position(), -9, 9) &&
                 !FindKey(c->position(), 9, -9) && !FindKey(c->position(), -9, -9)) {
        // A touch that begins clear of the keys acts as Shift for the other hands until lifted.
        // The four probes 9 units away diagonally keep a near miss between keys from counting.
        l.shift_outside = true;
      }
      l.touchpad_down = 1;
    } else if (l.touchpad_down == 1) {
      // Sliding off the touched key ends its chance to be shifted, so its text is confirmed and a
      // later press counts as a new key.
      if (key != l.just_touched) {
        l.just_touched = nullptr;
        if (unconfirmed_key_local == c && dead_key_status != 1) ConfirmKey();
      }
      if (Pressing(c)) {
        // Pressing a key other than the touched one types its shifted text. The exception is a
        // slide from a dead key without lifting: "^" then a press on "e" uses the normal text and
        // composes "ê".
        if (key) {
          if (key == l.just_touched)
            KeyShiftingPress(key, &l);
          else
            KeyTouch(key, dead_key_status != 1 || !l.dead_key_touchpad_not_released, &l);
        }
        if (unconfirmed_key_local == c && dead_key_status != 1) ConfirmKey();
        l.touchpad_down = 2;
      }
    }
  }
  UpdateAltGr();
}

// --- key actions ---

void KeyboardClicker::KeyTouch(Button* key, bool shift, Local* local) {
  KeyInfo& info = key_infos[key];
  // In AltGr mode the shift flag is ignored and the text on the label is typed.
  if (keys_displayed != 2) info.current_text = shift ? info.texts[1] : info.texts[0];
  const std::string text = info.current_text;
  if (text.empty()) return;
  info.SetBlink(0.2f);
  switch (info.scan_code) {
    case SCAN_ESC: SpecialKey(EKeyState::Special_Esc, ""); break;
    case SCAN_BACKSPACE: SpecialKey(EKeyState::Special_Backspace, ""); break;
    case SCAN_TAB: SpecialKey(EKeyState::Special_Tab, std::string(1, info.scan_code_extra)); break;
    case SCAN_ENTER: SpecialKey(EKeyState::Special_Enter, std::string(1, info.scan_code_extra)); break;
    case SCAN_ALTGR: return;
    default: KeyCombine(text, false, local); break;
  }
  if (local && local->ctrl) local->ctrl->HapticPulse(500);
}

void KeyboardClicker::KeyShiftingPress(Button* key, Local* local) {
  KeyInfo& info = key_infos[key];
  const int s = info.scan_code;
  // These keys already acted on the touch, so the press must not repeat them.
  if (s == SCAN_ESC || s == SCAN_BACKSPACE || s == SCAN_TAB || s == SCAN_ENTER || s == SCAN_ALTGR) return;
  if (keys_displayed != 2) {
    info.current_text = info.texts[1];
    // Tells UpdateAltGr, which runs at the end of the same controller update, not to overwrite
    // this key's shifted label.
    shifting_single_key = key;
  }
  const std::string text = info.current_text;
  if (text.empty()) return;
  KeyCombine(text, true, local);
  info.SetBlink(0.15f);
  if (local && local->ctrl) local->ctrl->HapticPulse(900);
}

void KeyboardClicker::Preview(const std::string& t, Local* local) {
  onKeyboardTyping.Invoke(EKeyState::Preview, t);
  unconfirmed_key = t;
  unconfirmed_key_local = local ? local->ctrl : nullptr;
}

// Status 0 means no dead key, 1 a dead key waiting for its partner, 2 a composition shown. With
// `replacement` the text takes the place of the one this key just previewed, so nothing is
// confirmed before it.
void KeyboardClicker::KeyCombine(const std::string& k, bool replacement, Local* local) {
  if (IsDead(k)) {
    // A second dead key while one waits ends the wait: "^" and "^" leave a single plain "^",
    // because the new preview replaces the old one.
    dead_key_status = (dead_key_status > 0 && !replacement) ? 0 : 1;
    dead_key_last = DeadChar(k);
    if (!replacement && dead_key_status == 1) {
      if (local) local->dead_key_touchpad_not_released = true;
      ConfirmKey();
    }
    Preview(dead_key_last, local);
    return;
  }
  if (dead_key_status > 0) {
    // Either the dead key's own shifted text is an ordinary character, which replaces the accent,
    // or a new key follows a finished composition. Both are typed plainly below.
    if ((dead_key_status == 1 && replacement) || (dead_key_status == 2 && !replacement)) {
      dead_key_status = 0;
    } else {
      auto table = dead_keys_combinations.find(dead_key_last);
      // Reached by the partner key or by its shifted replacement: "^" then "e" previews "ê", and
      // pressing on recomposes with "E". Pairs missing from the table are joined, like "^q". No
      // confirm comes first, as the composition must replace the accent.
      std::string composed = dead_key_last + k;
      if (table != dead_keys_combinations.end())
        if (auto it = table->second.find(k); it != table->second.end()) composed = it->second;
      Preview(composed, local);
      dead_key_status = 2;
      return;
    }
  }
  if (!replacement) ConfirmKey();
  Preview(k, local);
}

void KeyboardClicker::ConfirmKey() {
  if (!unconfirmed_key.empty()) {
    // Taken out before the event, so a listener that calls back in finds nothing pending and can't
    // confirm the same text twice.
    const std::string k = std::move(unconfirmed_key);
    unconfirmed_key.clear();
    onKeyboardTyping.Invoke(EKeyState::Confirm, k);
  }
  unconfirmed_key_local = nullptr;
}

void KeyboardClicker::SpecialKey(EKeyState state, const std::string& key) {
  dead_key_status = 0;
  if (!unconfirmed_key.empty()) {
    // An empty preview followed by a confirm removes the pending text; returning here spares the
    // confirmed text before it.
    if (state == EKeyState::Special_Backspace) {
      // Backspace takes back only the unconfirmed text.
      onKeyboardTyping.Invoke(EKeyState::Preview, "");
      onKeyboardTyping.Invoke(EKeyState::Confirm, "");
      unconfirmed_key.clear();
      unconfirmed_key_local = nullptr;
      return;
    }
    ConfirmKey();
  }
  onKeyboardTyping.Invoke(state, key);
}

void KeyboardClicker::UpdateAltGr() {
  // AltGr held by one hand outranks Shift held by another. The value is also the index into
  // KeyInfo::texts.
  int mode = 0;
  for (Local& l : locals)
    if (l.altgr_touched) {
      mode = 2;
      if (auto it = key_infos.find(l.altgr_touched); it != key_infos.end()) it->second.SetBlink(0.6f);
    }
  if (mode == 0)
    for (const Local& l : locals)
      if (l.shift_outside) mode = 1;
  std::string dead;
  if (dead_key_status == 1 && dead_keys_combinations.count(dead_key_last) &&
      !dead_keys_combinations[dead_key_last].empty())
    dead = dead_key_last;
  if (mode != keys_displayed || dead != combine_keys_displayed) {
    const auto* table = dead.empty() ? nullptr : &dead_keys_combinations[dead];
    for (auto& [b, info] : key_infos) {
      if (b == shifting_single_key) continue;
      // While a dead key waits, labels preview the result: "e" shows "ê". A composition that
      // merely ends in the plain text is not shown, since the label would gain nothing.
      info.current_text = info.texts[mode];
      if (table)
        if (auto it = table->find(info.current_text); it != table->end() && !EndsWith(it->second, info.current_text))
          info.current_text = it->second;
    }
    keys_displayed = mode;
    combine_keys_displayed = dead;
    is_active |= 1;
  }
  shifting_single_key = nullptr;
}

void KeyboardClicker::Update() {
  if (is_active == 0) return;
  is_active &= ~1;
  for (auto& [b, info] : key_infos)
    if (info.Update(keys_displayed == 0)) is_active |= 1;
}

}  // namespace VelourUI
