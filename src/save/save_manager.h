// SaveManager: when the world is written. On the world's node: a periodic save every `delay` seconds of
// game time (held back while the player is grabbing, see LockCurrentFrame), a save when the application
// pauses or quits once the world is loaded, and TrySaveGameNow for leaving to the main menu. Also the
// main menu's view of the slots: which one is marked, their titles, deleted saves, and the slot actions.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/component.h"
#include "engine/routine.h"
#include "save/sf_save.h"

namespace fab {

class SaveManager : public engine::Component {
 public:
  static constexpr int64_t FRAME_LOCK_FRAMES = 5;

  float delay = 0;
  template <class F>
  static void Fields(F& f) {
    f.Add(FAB_FIELD(SaveManager, delay));
  }

  // Frame number of the most recent lock.
  int64_t frame_locked = 0;
  std::unique_ptr<SFSave> sfsave;

  // The save manager of the current world, if it has one.
  static SaveManager* instance();

  bool IsFrameLocked() const;
  void LockCurrentFrame();
  // Saves at once; errors reach the caller.
  void SaveNow();
  // False (nothing saved) without a save manager, before the world is loaded, or within 4 frames of a lock.
  static bool TrySaveGameNow();

  // Never throw: the menu lists the slots again whatever happened.
  static void TryDelete(const std::filesystem::path& filename);
  static void TryMove(const std::filesystem::path& source, const std::filesystem::path& destination);

  struct Slot {
    bool has_save = false;
    std::string title;     // "Starting" for a save without one
    bool has_deleted = false;  // only looked at for an empty slot
  };
  // The slot whose file was written first (earliest last-write time; files before 1900 or of unreadable
  // time count as missing); 0 when none exists.
  static int MarkedSlot();
  // The same rule over each slot's last-write time (none: no file or no readable time).
  using FileTime = std::optional<std::chrono::system_clock::time_point>;
  static int MarkedSlot(const std::vector<FileTime>& times);
  static std::vector<Slot> ListSlots();
  // "LoadGame", "Delete" or "Undelete" on slot n; false for another name.
  static bool SlotAction(const std::string& button, int n);

  void Start() override;
  void OnApplicationPause(bool paused) override;
  void OnApplicationQuit() override;

 private:
  engine::Routine AutomaticSave();
  void SaveLogged(const char* when);
};

}  // namespace fab
