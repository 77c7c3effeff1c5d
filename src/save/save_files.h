// SaveFiles: what a slot is on disk. The slot's file ("f<n>.save"), its previous good generation
// ("f<n>.save.prev", the fallback when the file itself no longer verifies), its deleted save
// ("f<n>.save.bak", the main menu's) and files that failed to load, kept aside under
// "f<n>.save.failed-<time>" so that no later save overwrites a game the player may still want back.
// Writes go through engine::Files::AtomicReplace; a slot's good save sweeps the temporaries that a
// killed save left behind.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

namespace fab {

class SaveFiles {
 public:
  static std::filesystem::path PreviousGeneration(const std::filesystem::path& slot_file);

  // The file the last load of this session could not read (set by the reader; cleared once kept aside).
  static inline std::optional<std::filesystem::path> failed_file;

  // Replaces the slot's file with `bytes`: a file that failed to load is first moved aside, a readable
  // one becomes the previous generation; leftovers of killed saves go once the new file is in place.
  static void WriteSlot(const std::filesystem::path& slot_file, std::span<const uint8_t> bytes);
  // Moves `file` aside under a name saying it failed to load; returns the new name.
  static std::filesystem::path KeepAsideFailed(const std::filesystem::path& file);
  // Removes the engine's temporaries of `slot_file` ("." + name + ".tmp.*") and of its generation.
  static void RemoveLeftovers(const std::filesystem::path& slot_file);
};

}  // namespace fab
