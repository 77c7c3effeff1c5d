// The save manager: periodic saves held back by the frame lock, pause and quit saves once loaded,
// TrySaveGameNow, the script command, and the main menu's slot list and actions.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "engine/engine.h"
#include "engine/xr/xr_script.h"
#include "save_fixture.h"

namespace fabtest {
namespace {

namespace fs = std::filesystem;
using fab::SaveManager;
using fab::SFSave;

// Judges the manager by the files it leaves in the save slots. Frames advance only through Step,
// so delays and frame locks can be counted exactly.
class SaveManagerTest : public SaveTest {
 protected:
  // The delay is in seconds. Tests that trigger saves themselves pass 1000, far beyond the few
  // frames they run, so that no periodic save can create the file they check for.
  SaveManager* AddManager(float delay) {
    SaveManager* m = world_node->AddComponent<SaveManager>();
    m->delay = delay;
    return m;
  }
  // Looks at slot 0 whatever slot is currently picked, which lets the LoadGame test prove that
  // slot 0 stayed untouched.
  static bool Saved() { return engine::Files::Exists(Slot0()); }
  static void WriteSlot(int n, const std::string& title) {
    flatbuffers::FlatBufferBuilder fbb;
    // An empty title becomes a null offset, so the field is absent instead of holding an empty
    // string.
    auto t = title.empty() ? flatbuffers::Offset<flatbuffers::String>() : fbb.CreateString(title);
    // World and player are left out; the buffer is still a valid save, which is all the slot list
    // needs.
    FabrikonSave::FinishSaveBuffer(fbb, FabrikonSave::CreateSave(fbb, 0, 0, 0, t));
    engine::Files::WriteAllBytes(SFSave::GetFileName(n), {fbb.GetBufferPointer(), fbb.GetSize()});
  }
  static void SetTime(int n, int minutes_after_nine) {
    using namespace std::chrono;
    // Counts from a fixed moment, so the order of the slots does not depend on when or how fast
    // the test runs. The file must already exist.
    system_clock::time_point t = sys_days{year{2026} / 3 / 1} + hours{9} + minutes{minutes_after_nine};
    fs::last_write_time(SFSave::GetFileName(n), fs::file_time_type::clock::from_sys(t));
  }
};

TEST_F(SaveManagerTest, FrameLockHoldsSavesForFiveFrames) {
  SaveManager* m = AddManager(1000);
  StartWorld();
  Step(10);
  m->LockCurrentFrame();
  // `after` counts the frames since the lock. Frames 0 to 4 must refuse, and the refused attempts
  // must leave no file; the sixth attempt, at frame 5, succeeds.
  for (int after = 0; after <= 4; ++after) {
    SCOPED_TRACE(after);
    EXPECT_TRUE(m->IsFrameLocked());
    EXPECT_FALSE(SaveManager::TrySaveGameNow());
    Step(1);
  }
  EXPECT_FALSE(Saved());
  EXPECT_TRUE(SaveManager::TrySaveGameNow()) << "five frames after the lock";
  EXPECT_TRUE(Saved());
}

TEST_F(SaveManagerTest, TrySaveGameNowNeedsAManagerAndALoadedWorld) {
  StartWorld();
  Step(10);
  EXPECT_FALSE(SaveManager::TrySaveGameNow()) << "no save manager";
  AddManager(1000);
  // A manager is present now, so the cleared flag alone is what makes the save refuse.
  fab::World::loaded_ok = false;
  EXPECT_FALSE(SaveManager::TrySaveGameNow());
  EXPECT_FALSE(Saved());
}

TEST_F(SaveManagerTest, PeriodicSaveWaitsForTheLockAndRenewsItself) {
  SaveManager* m = AddManager(0.5f);
  StartWorld();
  // 1/60 s frames: the first save is due after 30 frames; a drag keeps locking every frame.
  for (int i = 0; i < 40; ++i) {
    // The save falls due at about frame 30, but each of the 40 frames renews the lock, so it has
    // to wait.
    m->LockCurrentFrame();
    Step(1);
  }
  EXPECT_FALSE(Saved());
  // The frame of the last lock, from which the wait is measured. The loop below gives up after 20
  // frames, so a save that never comes fails the test instead of hanging it.
  const int64_t last_lock = m->frame_locked;
  while (!Saved() && engine::Time::frameCount < last_lock + 20) Step(1);
  EXPECT_TRUE(Saved());
  // The overdue save must come in the first frame the lock allows, not a whole delay later.
  EXPECT_EQ(engine::Time::frameCount - last_lock, SaveManager::FRAME_LOCK_FRAMES);
  // With the first file gone, only a new save can bring it back. The delay of 0.5 s is 30 frames,
  // so 35 are enough.
  fs::remove(Slot0());
  Step(35);
  EXPECT_TRUE(Saved()) << "the next save was scheduled";
}

TEST_F(SaveManagerTest, PauseAndQuitSaveOnlyOnceLoaded) {
  AddManager(1000);
  Step(1);
  // The three calls differ in one condition at a time: pausing while not loaded, resuming while
  // loaded, and pausing while loaded. Only the last may write.
  engine::Engine::ApplicationPause(true);
  EXPECT_FALSE(Saved()) << "pausing before the world is loaded";
  StartWorld();
  engine::Engine::ApplicationPause(false);
  EXPECT_FALSE(Saved()) << "a resume";
  engine::Engine::ApplicationPause(true);
  EXPECT_TRUE(Saved());
}

TEST_F(SaveManagerTest, FailingPeriodicSaveIsLoggedAndSavingGoesOn) {
  AddManager(0.1f);
  StartWorld();
  // The delay of 0.1 s is 6 frames, so a save falls due within each run of 10 frames: the first
  // fails at the rename and must only be logged, the second shows that the failure did not stop
  // the schedule.
  engine::Files::SetFailureInjectionForTests(engine::Files::FailStep::Rename);
  Step(10);
  EXPECT_TRUE(LoggedContaining("SaveManager: saving periodically"));
  engine::Files::SetFailureInjectionForTests(engine::Files::FailStep::None);
  Step(10);
  EXPECT_TRUE(Saved());
}

TEST_F(SaveManagerTest, ScriptCommandSaves) {
  ASSERT_TRUE(engine::XrScript::HasCommand("save"));
  StartWorld();
  engine::XrScript::Command c{0, "save", std::make_shared<engine::Json>(engine::Json::object())};
  // The command exists without a manager, but running it then throws instead of silently saving
  // nothing.
  EXPECT_THROW(engine::XrScript::RunCommand(c), std::runtime_error) << "no save manager";
  AddManager(1000);
  engine::XrScript::RunCommand(c);
  EXPECT_TRUE(Saved());
}

TEST_F(SaveManagerTest, MarkedSlotIsTheEarliestWrittenFile) {
  EXPECT_EQ(SaveManager::MarkedSlot(), 0) << "no files";
  WriteSlot(0, "a");
  WriteSlot(2, "b");
  WriteSlot(3, "c");
  // The times go against the order of writing: slot 2 becomes the oldest although slot 0 was
  // written first.
  SetTime(0, 60);
  SetTime(2, 0);
  SetTime(3, 120);
  EXPECT_EQ(SaveManager::MarkedSlot(), 2);
}

TEST(SaveSlots, MarkedSlotRule) {
  using namespace std::chrono;
  using T = SaveManager::FileTime;
  const system_clock::time_point nine = sys_days{year{2026} / 3 / 1} + hours{9};
  // This file system cannot store times before 1901, so the 1900 rule is checked on the times alone.
  const system_clock::time_point before_1900 = sys_days{year{1899} / 12 / 31};
  struct Case {
    const char* what;
    std::vector<T> times;
    int marked;
  };
  // An empty T is a slot without a file. In the third case slot 2 holds the smallest time, yet
  // slot 0 is marked because times before 1900 are ignored. Slot 0 is also the answer when no time
  // counts.
  const Case cases[] = {
      {"none", {T{}, T{}, T{}, T{}, T{}}, 0},
      {"earliest wins", {nine + hours{1}, T{}, nine, nine + hours{2}, T{}}, 2},
      {"before 1900 counts as missing", {nine + hours{1}, T{}, before_1900, T{}, T{}}, 0},
      {"only slot 4", {T{}, T{}, T{}, T{}, nine}, 4},
      {"a tie keeps the first", {T{}, nine, nine, T{}, T{}}, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(SaveManager::MarkedSlot(c.times), c.marked) << c.what;
}

TEST_F(SaveManagerTest, SlotListTitlesAndDeletedSaves) {
  // Each slot is in a different state: titled, valid but untitled, three bytes that are no save,
  // only a .bak file, and empty. The untitled one is listed as "Starting".
  WriteSlot(0, "3 of 5 goals");
  WriteSlot(1, "");
  engine::Files::WriteAllBytes(SFSave::GetFileName(2), std::vector<uint8_t>{1, 2, 3});
  engine::Files::WriteAllBytes(SFSave::GetFileName(3).string() + ".bak", std::vector<uint8_t>{1});
  auto slots = SaveManager::ListSlots();
  ASSERT_EQ(slots.size(), 5u);
  EXPECT_TRUE(slots[0].has_save);
  EXPECT_EQ(slots[0].title, "3 of 5 goals");
  EXPECT_EQ(slots[1].title, "Starting");
  EXPECT_FALSE(slots[2].has_save) << "not a valid buffer";
  EXPECT_TRUE(slots[3].has_deleted);
  EXPECT_FALSE(slots[4].has_save || slots[4].has_deleted);
}

TEST_F(SaveManagerTest, DeleteReplacesAnOlderDeletedSaveAndUndeleteBringsItBack) {
  WriteSlot(1, "newer");
  const fs::path bak = SFSave::GetFileName(1).string() + ".bak";
  // Two junk bytes stand in for an earlier deleted save. If Delete kept them instead of replacing
  // them, Undelete would bring back an unreadable file and the title "newer" would be missing.
  engine::Files::WriteAllBytes(bak, std::vector<uint8_t>{9, 9});
  ASSERT_TRUE(SaveManager::SlotAction("Delete", 1));
  auto slots = SaveManager::ListSlots();
  EXPECT_FALSE(slots[1].has_save);
  EXPECT_TRUE(slots[1].has_deleted);
  ASSERT_TRUE(SaveManager::SlotAction("Undelete", 1));
  slots = SaveManager::ListSlots();
  EXPECT_EQ(slots[1].title, "newer");
  EXPECT_FALSE(engine::Files::Exists(bak));
  // Errors are swallowed: nothing to move.
  SaveManager::TryMove(SFSave::GetFileName(4), SFSave::GetFileName(3));
  SaveManager::TryDelete(SFSave::GetFileName(4));
}

TEST_F(SaveManagerTest, LoadGamePicksTheSlotForEverySave) {
  SaveManager::SlotAction("LoadGame", 3);
  // The picked slot is kept in a static path, so it also applies to a manager that is added later.
  EXPECT_EQ(SFSave::CurrentSaveFileName, SFSave::GetFileName(3));
  // The game scene loads at the start of the next frame; the save goes to the picked slot meanwhile too.
  AddManager(1000)->SaveNow();
  EXPECT_TRUE(engine::Files::Exists(SFSave::GetFileName(3)));
  EXPECT_FALSE(Saved());
}

}  // namespace
}  // namespace fabtest
