// KeyboardClicker: the in-world keyboard. The player points a controller at a key and touches or presses
// the touch surface (face buttons on Touch controllers). Labels come from the keyboard layout (normal,
// shifted and AltGr texts of each scan code, dead keys and their compositions). It never edits text: every
// key sends a state and a string to the listeners of onKeyboardTyping (a key is previewed, then confirmed,
// so a later press can still replace it). The receiver for text fields is KeyboardVRInput.
// Keys are buttons named "S<scan code>", "X<c><scan code>" (c: the extra character) or "K-ab" (fixed
// labels a and b), each with an image and a text among its children.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "engine/component.h"
#include "engine/math.h"
#include "engine/object.h"
#include "engine/ui/ui_event.h"

namespace engine {
class Button;
class Image;
class Text;
}  // namespace engine

namespace VelourUI {

class Controller;

class KeyboardClicker : public engine::Component {
 public:
  enum class EKeyState {
    Preview = 0,            // text replacing the current preview (empty removes it)
    Confirm = 1,            // the receiver commits the preview
    Special_Backspace = 2,  // empty text
    Special_Tab = 3,        // the key's extra character
    Special_Enter = 4,      // the key's extra character
    Special_Esc = 5,        // empty text
  };
  using KeyboardTypingEvent = engine::UIEvent<EKeyState, const std::string&>;
  using KeyboardVREnterEvent = engine::UIEvent<const std::string&>;

  static constexpr int SCAN_UNKNOWN = -1, SCAN_ESC = 1, SCAN_BACKSPACE = 14, SCAN_TAB = 15, SCAN_ENTER = 28,
                       SCAN_BACKSLASH = 43, SCAN_ALTGR = 56, SCAN_SPACE = 57, SCAN_EXTRA = 86;
  static constexpr const char* DEAD_KEY = "[DEAD_KEY]";
  static constexpr float TOTAL_KEY_TIME = 0.3f;

  KeyboardTypingEvent onKeyboardTyping;
  // A hand came over the keyboard or left it (`locals` tells which are over it).
  engine::UIEvent<> onHoverChanged;
  bool enableTabKey = true;
  bool enableEnterKey = true;
  bool enableEscKey = false;
  bool reactToTriggerToo = false;
  float controllerPriority = 200;

  template <class F>
  static void Fields(F& f) {
    f.Add(FAB_FIELD(KeyboardClicker, enableTabKey))
        .Add(FAB_FIELD(KeyboardClicker, enableEnterKey))
        .Add(FAB_FIELD(KeyboardClicker, enableEscKey))
        .Add(FAB_FIELD(KeyboardClicker, reactToTriggerToo))
        .Add(FAB_FIELD(KeyboardClicker, controllerPriority));
  }

  struct KeyInfo {
    int scan_code = SCAN_UNKNOWN;
    char scan_code_extra = 0;
    std::string current_text;
    std::string texts[3];  // normal, shifted, AltGr
    engine::Ref<engine::Image> image;
    engine::Ref<engine::Text> text;
    float blink_end = 0;
    // Shows current_text and fades the flash; true while it still changes.
    bool Update(bool fallback);
    void SetBlink(float white_fraction);
  };

  struct Local {
    Controller* ctrl = nullptr;
    int touchpad_down = 0;  // 0 up, 1 touching, 2 pressing
    engine::Button* altgr_touched = nullptr;
    engine::Button* just_touched = nullptr;
    bool shift_outside = false;
    bool dead_key_touchpad_not_released = false;
  };

  void Awake() override;
  void Start() override;
  void OnDisable() override;
  void Update() override;

  virtual void OnEnter(Controller* controller);
  virtual void OnControllersUpdate(const std::vector<Controller*>& controllers);
  virtual void OnLeave(Controller* controller);

  // The key under a point (canvas-unit offsets dx, dy in the keyboard's plane), or null.
  engine::Button* FindKey(const engine::Vector3& position, float dx, float dy) const;
  void KeyTouch(engine::Button* key, bool shift, Local* local = nullptr);
  void KeyShiftingPress(engine::Button* key, Local* local = nullptr);
  void KeyCombine(const std::string& k, bool replacement, Local* local = nullptr);
  void ConfirmKey();
  void SpecialKey(EKeyState state, const std::string& key);
  void UpdateAltGr();

  // --- state, visible to tests ---
  std::map<engine::Button*, KeyInfo> key_infos;
  std::vector<Local> locals;
  int is_active = 0;
  int keys_displayed = 0;
  std::string combine_keys_displayed;
  engine::Button* shifting_single_key = nullptr;
  std::map<std::string, std::map<std::string, std::string>> dead_keys_combinations;
  std::string dead_key_last;
  int dead_key_status = 0;
  std::string unconfirmed_key;
  Controller* unconfirmed_key_local = nullptr;
  engine::Button* altgr_key = nullptr;

 private:
  void SetUp();
  std::vector<engine::Ref<engine::Node>> removed_;
  Local* LocalOf(const Controller* c);
  bool Touching(const Controller* c) const;
  bool Pressing(const Controller* c) const;
  void Preview(const std::string& t, Local* local);
  void ReleaseAltGr(Local& l);
};

}  // namespace VelourUI
