/*
 * Writes a slot's save while keeping the earlier file recoverable. WriteSlot first deals with what
 * the slot holds, by moving a failed file aside or linking a good one as the previous generation,
 * then replaces the slot's file and sweeps temporaries. The shared failed_file mark decides
 * between the two.
 */
#include "save/save_files.h"

#include <chrono>
#include <ctime>
#include <string>
#include <system_error>

#include "engine/files.h"
#include "engine/log.h"

namespace fab {

namespace fs = std::filesystem;

fs::path SaveFiles::PreviousGeneration(const fs::path& slot_file) {
  fs::path p = slot_file;
  p += ".prev";
  return p;
}

fs::path SaveFiles::KeepAsideFailed(const fs::path& file) {
  std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  gmtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
  fs::path aside;
  // A second failure within the same second gets "-1" after the stamp, so the file kept earlier is
  // not overwritten.
  for (int n = 0;; ++n) {
    aside = file;
    aside += std::string(".failed-") + stamp + (n ? "-" + std::to_string(n) : "");
    if (!engine::Files::Exists(aside)) break;
  }
  engine::Files::Move(file, aside);
  return aside;
}

void SaveFiles::WriteSlot(const fs::path& slot_file, std::span<const uint8_t> bytes) {
  const bool exists = engine::Files::Exists(slot_file);
  if (exists && failed_file && fs::absolute(*failed_file) == fs::absolute(slot_file)) {
    fs::path aside = KeepAsideFailed(slot_file);
    engine::Log::Warning("SFSave: {} could not be loaded; kept as {}", slot_file.string(), aside.string());
    failed_file.reset();
  } else if (exists) {
    // A hard link keeps the slot's file in place throughout: at every moment the slot holds a whole save.
    fs::path prev = PreviousGeneration(slot_file);
    // create_hard_link fails on an existing name, so the link is made under a spare name and then
    // renamed over the old generation. A failure here is logged and the save goes on.
    fs::path link = prev;
    link += ".new";
    std::error_code ec;
    fs::remove(link, ec);
    fs::create_hard_link(slot_file, link, ec);
    if (!ec) fs::rename(link, prev, ec);
    if (ec) {
      engine::Log::Warning("SFSave: no previous generation of {}: {}", slot_file.string(), ec.message());
      fs::remove(link, ec);
    }
  } else if (!failed_file) {
    // A slot emptied from the menu starts over: its old generation must not come back as a fallback.
    std::error_code ec;
    fs::remove(PreviousGeneration(slot_file), ec);
  }
  // After a successful link, the slot and its previous generation are two names of one file, so
  // the new bytes must come as a new file; writing in place would change both.
  engine::Files::AtomicReplace(slot_file, bytes);
  RemoveLeftovers(slot_file);
}

void SaveFiles::RemoveLeftovers(const fs::path& slot_file) {
  const fs::path folder = slot_file.parent_path();
  const std::string prefixes[] = {"." + slot_file.filename().string() + ".tmp.",
                                  "." + PreviousGeneration(slot_file).filename().string() + ".tmp."};
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    for (const std::string& prefix : prefixes) {
      if (name.rfind(prefix, 0) == 0) {
        // A separate error code, because a failed removal recorded in ec would end the loop.
        std::error_code rm;
        fs::remove(it->path(), rm);
      }
    }
  }
}

}  // namespace fab
