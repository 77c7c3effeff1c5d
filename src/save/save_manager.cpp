/*
 * Decides when the world is saved and offers the menu its slot operations. Start launches a
 * routine that saves and reschedules itself; pause and quit save too, all through SaveLogged,
 * which logs exceptions, whereas TrySaveGameNow and the save command call SaveNow and let them
 * through. Choosing a slot sets CurrentSaveFileName before the scene loads. A static initialiser
 * at the end hooks the loader into World and registers the command and the reset.
 */
#include "save/save_manager.h"

#include <system_error>

#include "core/world.h"
#include "engine/engine.h"
#include "engine/files.h"
#include "engine/log.h"
#include "engine/scene.h"
#include "engine/time.h"
#include "engine/xr/xr_script.h"
#include "save/save_files.h"
#include "save/sf_load.h"
#include "vrui/velour.h"

namespace fab {

namespace fs = std::filesystem;

SaveManager* SaveManager::instance() {
  World* w = World::instance;
  return w ? w->node()->GetComponent<SaveManager>() : nullptr;
}

// A lock in frame 100 holds through frame 104; frame 105 is free again. As long as the lock is
// renewed within that span, the periodic save keeps waiting.
bool SaveManager::IsFrameLocked() const { return engine::Time::frameCount - frame_locked < FRAME_LOCK_FRAMES; }

void SaveManager::LockCurrentFrame() { frame_locked = engine::Time::frameCount; }

void SaveManager::SaveNow() {
  engine::Log::Info("SaveManager.SaveNow()");
  if (!sfsave) sfsave = std::make_unique<SFSave>();
  sfsave->Save();
}

bool SaveManager::TrySaveGameNow() {
  SaveManager* m = instance();
  if (!m || !World::loaded_ok || m->IsFrameLocked()) return false;
  m->SaveNow();
  return true;
}

void SaveManager::SaveLogged(const char* when) {
  try {
    SaveNow();
  } catch (const std::exception& e) {
    engine::Log::Exception(e, std::string("SaveManager: saving ") + when);
  }
}

void SaveManager::Start() { StartRoutine(AutomaticSave()); }

engine::Routine SaveManager::AutomaticSave() {
  co_await engine::Seconds(delay);
  while (IsFrameLocked()) co_await engine::NextFrame();
  // The next save is scheduled before this one is written, so a failing save does not stop saving.
  StartRoutine(AutomaticSave());
  SaveLogged("periodically");
}

void SaveManager::OnApplicationPause(bool paused) {
  if (paused && World::loaded_ok) SaveLogged("on pause");
}

void SaveManager::OnApplicationQuit() {
  if (World::loaded_ok) SaveLogged("on quit");
}

void SaveManager::TryDelete(const fs::path& filename) {
  try {
    engine::Files::Delete(filename);
  } catch (const std::exception&) {
  }
}

void SaveManager::TryMove(const fs::path& source, const fs::path& destination) {
  // Cleared first, so an older file at the destination gives way to the one being moved.
  TryDelete(destination);
  try {
    engine::Files::Move(source, destination);
  } catch (const std::exception&) {
  }
}

namespace {

// The moment 1 January 1900 began, UTC.
std::chrono::system_clock::time_point Year1900() {
  using namespace std::chrono;
  return sys_days{year{1900} / January / 1};
}

fs::path WithSuffix(fs::path p, const char* suffix) {
  p += suffix;
  return p;
}

}  // namespace

int SaveManager::MarkedSlot(const std::vector<FileTime>& times) {
  int marked = 0;
  FileTime earliest;
  for (size_t n = 0; n < times.size(); ++n) {
    if (!times[n] || *times[n] < Year1900()) continue;
    // The strict comparison lets the lower slot number win a tie. With no time for slot 0, 10:00
    // for slot 1 and 9:00 for slot 2, the result is 2.
    if (!earliest || *times[n] < *earliest) {
      earliest = times[n];
      marked = static_cast<int>(n);
    }
  }
  return marked;
}

int SaveManager::MarkedSlot() {
  std::vector<FileTime> times(SFSave::N_FILES);
  for (int n = 0; n < SFSave::N_FILES; ++n) {
    // Caught per slot, so an unreadable time counts as missing and the other slots are still
    // compared.
    try {
      const fs::path f = SFSave::GetFileName(n);
      if (engine::Files::Exists(f)) times[static_cast<size_t>(n)] = engine::Files::LastWriteTime(f);
    } catch (const std::exception&) {
    }
  }
  return MarkedSlot(times);
}

std::vector<SaveManager::Slot> SaveManager::ListSlots() {
  std::vector<Slot> slots(SFSave::N_FILES);
  for (int n = 0; n < SFSave::N_FILES; ++n) {
    Slot& s = slots[static_cast<size_t>(n)];
    const fs::path f = SFSave::GetFileName(n);
    try {
      // A file that exists but does not verify throws here and is listed as having no save. The
      // title is copied into the slot because file is gone at the end of this pass.
      SFLoad::SaveFile file = SFLoad::ReadFromDisk(f);
      s.has_save = true;
      s.title = file.save->title() && file.save->title()->size() > 0 ? file.save->title()->str() : "Starting";
    } catch (const std::exception&) {
      s.has_deleted = engine::Files::Exists(WithSuffix(f, ".bak"));
    }
  }
  return slots;
}

bool SaveManager::SlotAction(const std::string& button, int n) {
  const fs::path f = SFSave::GetFileName(n);
  if (button == "LoadGame") {
    // Nothing is read here: the path must be set before the scene loads, since
    // LoadSaveFileIfExists takes its file from it.
    SFSave::CurrentSaveFileName = f;
    VelourUI::Velour::FadeToColor(engine::COLOR_BLACK, 0.0f);
    engine::SceneManager::LoadScene("SampleScene");
    return true;
  }
  if (button == "Delete") {
    // Returning true means the button name was known, not that the move succeeded.
    TryMove(f, WithSuffix(f, ".bak"));
    return true;
  }
  if (button == "Undelete") {
    TryMove(WithSuffix(f, ".bak"), f);
    return true;
  }
  return false;
}

REGISTER_COMPONENT(SaveManager);

namespace {

// The value itself is unimportant; initialising it runs the registrations once at program start.
const bool REGISTERED = [] {
  World::hooks().loadSaveFileIfExists = [] {
    switch (SFLoad::LoadSaveFileIfExists()) {
      case SFLoad::Outcome::NewGame: return World::Hooks::LoadResult::NewGame;
      case SFLoad::Outcome::Loaded: return World::Hooks::LoadResult::FileLoaded;
      case SFLoad::Outcome::Failed: break;
    }
    return World::Hooks::LoadResult::Failed;
  };
  engine::XrScript::CommandType save;
  save.run = [](const engine::Json&) {
    SaveManager* m = SaveManager::instance();
    if (!m) throw std::runtime_error("save: the world has no save manager");
    m->SaveNow();
  };
  engine::XrScript::RegisterCommand("save", std::move(save));
  // The slot in use names a file of the data folder, which a reset may change.
  engine::Engine::hooks().reset.Add([] {
    SFSave::CurrentSaveFileName.clear();
    SaveFiles::failed_file.reset();
  });
  return true;
}();

}  // namespace

}  // namespace fab
