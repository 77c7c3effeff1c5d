// Saving and loading whole worlds: what a save holds, the round trip, every way a load can fail, write
// faults, the kept-aside failed file, leftovers of killed saves and the previous generation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>

#include "save/save_format.h"
#include "save_fixture.h"

namespace fabtest {

// Puts a small factory through saving and loading against a real slot file, then checks the file,
// the outcome, the log and the world. Tests either let the game write the slot or put hand-built
// bytes there, and load into the world that is still running. Objects and connectors are placed
// before StartWorld, conveyors are joined after it. A load keeps mines and goals of the scene but
// replaces constructors, so a constructor pointer taken earlier must not be used once its
// destruction is done. The loaded_ok flag, failed_file and the limits are static state that the
// tests set or read directly.
REGISTER_COMPONENT(SaveTestKind);

namespace {

namespace fs = std::filesystem;
using engine::Vector3;
using fab::SFLoad;
using fab::SFSave;
using Code = fab::SaveLoadError::Code;

// A small factory: mine 7 -> constructor -> goal 9, items on both conveyors, a loose conveyor end on a
// second constructor, a floating item, a title and tutorial progress.
class SaveWorldTest : public SaveTest {
 protected:
  // Creation order fixes the record numbers in the file, which count from 1: mine 1, machine 2,
  // goal 3, spare 4. Tests compare against these numbers, so a further object belongs after the
  // others. The levels are exact in binary and can be compared with plain equality after a round
  // trip.
  void BuildFactory() {
    UseTestCatalogue();
    mine = Mine(7, {0, 1, 0});
    machine = Constructor({0, 1, 3});
    goal = Goal(9, {0, 1, 6});
    spare = Constructor({4, 1, 3});
    mine->level = 0.25f;
    machine->level = 0.75f;
    goal->level = 3.0f;
    fab::OutputConnector* mine_out = Out(mine);
    fab::InputConnector* machine_in = In(machine, {0, 0, -0.5f});
    fab::OutputConnector* machine_out = Out(machine, {0, 0, 0.5f});
    fab::InputConnector* goal_in = In(goal);
    In(spare, {0, 0, -0.5f});
    Out(spare, {0, 0, 0.5f});
    StartWorld();
    first = fab::Connector::ConnectConveyor(mine_out, machine_in);
    second = fab::Connector::ConnectConveyor(machine_out, goal_in);
    // PushFirst puts an item in front of those already there, so pushing 0.9, 0.5, 0.1 leaves a
    // queue that reads 0.1, 0.5, 0.9 from its first item.
    for (float p : {0.9f, 0.5f, 0.1f}) first->PushFirst({Type("a_red"), p});
    second->PushFirst({Type("c_blue"), 0.6f});
    geometry->game_title = "1 of 2 goals";
    geometry->game_tutorial_progress = 4;
    // Nothing moves between a save and what the test looks at.
    engine::Time::timeScale = 0.0f;
  }

  SaveTestKind* mine = nullptr;
  SaveTestKind* machine = nullptr;
  SaveTestKind* goal = nullptr;
  SaveTestKind* spare = nullptr;
  std::shared_ptr<Conveyor> first, second;
};

// flatc reads the file from the schema alone: the writer's layout is the format's.
nlohmann::json DecodeWithFlatc(const fs::path& file) {
  fs::path out = file.parent_path() / "decoded";
  fs::create_directories(out);
  std::string cmd = std::string("'") + FAB_FLATC + "' --json --strict-json --raw-binary -o '" + out.string() +
                    "' '" + FAB_SAVE_SCHEMA + "' -- '" + file.string() + "' 2>&1";
  // EXPECT rather than ASSERT, because a fatal assertion can only return from a void function.
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::ifstream in(out / (file.stem().string() + ".json"));
  // With exceptions turned off, a missing or malformed result gives a discarded value, which the
  // caller has to test for before indexing into it.
  return nlohmann::json::parse(in, nullptr, false);
}

TEST_F(SaveWorldTest, SavedFileHoldsTheWorldInTheFormat) {
  BuildFactory();
  SaveNow();
  nlohmann::json j = DecodeWithFlatc(Slot0());
  ASSERT_FALSE(j.is_discarded());
  const auto& objs = j["world"]["geometry_objects"];
  ASSERT_EQ(objs.size(), 4u);
  EXPECT_EQ(objs[0]["type"], "Mine");
  EXPECT_EQ(objs[0]["selected_recipe_or_id"], 7);
  EXPECT_EQ(objs[1]["type"], "Constructor");
  EXPECT_EQ(objs[1]["pos"], nlohmann::json({{"x", 0.0}, {"y", 1.0}, {"z", 3.0}}));
  EXPECT_EQ(objs[2]["progress"], 3.0);

  // The spare constructor's stubs are empty with one end: not saved.
  const auto& convs = j["world"]["conveyors"];
  ASSERT_EQ(convs.size(), 2u);
  // Conveyor ends name a building by its place in geometry_objects plus one: objs[0], the mine, is
  // 1 and objs[1], the machine, is 2. No building has the number 0.
  EXPECT_EQ(convs[0]["source_gobj"], 1);
  EXPECT_EQ(convs[0]["target_gobj"], 2);
  EXPECT_FALSE(convs[0].contains("source_conn_index")) << "index 0 is the default";
  // Positions are stored as fractions of 65535: 0.1 gives 6553.5 and becomes 6554, 0.5 gives
  // 32767.5 and becomes 32768, and 0.9 becomes 58982.
  EXPECT_EQ(convs[0]["items"], nlohmann::json::parse(R"([{"type_index":2,"position01":6554},
      {"type_index":2,"position01":32768},{"type_index":2,"position01":58982}])"))
      << "queue order, first item first, file type index = run-time index + 1";
  EXPECT_EQ(convs[1]["source_gobj"], 2);
  EXPECT_EQ(convs[1]["target_gobj"], 3);

  // A type_index of n names entry n - 1 of this list, so the 2 of the red items above leads to
  // ids[1], which is 101.
  std::vector<int> ids = j["item_descriptions"];
  ASSERT_GE(ids.size(), 3u);
  EXPECT_EQ(ids[0], 100) << "the empty item registers first";
  EXPECT_EQ(ids[1], 101);
  EXPECT_EQ(j["title"], "1 of 2 goals");
  EXPECT_EQ(j["tutorial_progress"], 4);
  EXPECT_EQ(j["player"]["position"], nlohmann::json({{"x", 0.0}, {"y", 0.0}, {"z", 0.0}}));
  EXPECT_FALSE(j["player"].contains("scene"));
}

TEST_F(SaveWorldTest, EmptyWorldSavesThreeEmptyVectorsAndNoTitle) {
  StartWorld();
  SaveNow();
  // FlatBuffers tables are read in place, so w and what it returns are valid only while the buffer
  // behind file exists.
  auto file = SFLoad::ReadFromDisk(Slot0());
  const FabrikonSave::World* w = file.save->world();
  ASSERT_NE(w, nullptr);
  // An accessor gives null for a vector that was not written, which is different from a vector of
  // length 0. These checks tell the two apart and must pass before size() is called.
  ASSERT_NE(w->geometry_objects(), nullptr);
  ASSERT_NE(w->conveyors(), nullptr);
  ASSERT_NE(w->floating_items(), nullptr);
  EXPECT_EQ(w->geometry_objects()->size() + w->conveyors()->size() + w->floating_items()->size(), 0u);
  EXPECT_EQ(file.save->title(), nullptr);
  ASSERT_NE(file.save->player(), nullptr);
}

// Having both ends is what keeps a conveyor in the file: this one is as empty as the spare
// constructor's stubs, yet it is saved. Its items field is left out, so readers get null and not
// an empty vector.
TEST_F(SaveWorldTest, EmptyConveyorWithBothEndsIsSavedWithoutItems) {
  BuildFactory();
  while (second->Count() > 0) second->PopFirst();
  SaveNow();
  auto file = SFLoad::ReadFromDisk(Slot0());
  const auto* c = file.save->world()->conveyors()->Get(1);
  EXPECT_EQ(c->items(), nullptr);
  EXPECT_EQ(c->target_gobj(), 3);
}

// The conveyor leaves from the second of the splitter's two outputs, so the stored index must be
// 1. The first output's one-ended stub stays out of the file, which leaves a single conveyor.
TEST_F(SaveWorldTest, ConnectorIndexNamesTheConnectorInItsObjectsList) {
  UseTestCatalogue();
  SaveTestKind* split = Kind("Splitter", 5, {0, 1, 0});
  SaveTestKind* sink = Constructor({0, 1, 3});
  Out(split, {-0.5f, 0, 0});
  fab::OutputConnector* b = Out(split, {0.5f, 0, 0});
  fab::InputConnector* in = In(sink);
  StartWorld();
  fab::Connector::ConnectConveyor(b, in);
  SaveNow();
  auto file = SFLoad::ReadFromDisk(Slot0());
  ASSERT_EQ(file.save->world()->conveyors()->size(), 1u);
  EXPECT_EQ(file.save->world()->conveyors()->Get(0)->source_conn_index(), 1);
}

// The first load is checked object by object, because it changes the registry order from mine,
// machine, goal, spare to mine, goal, machine, spare. Bytes can therefore be compared only between
// the save made after that load and the state after a second load.
TEST_F(SaveWorldTest, RoundTripRebuildsTheWorldAndSavesTheSameBytes) {
  BuildFactory();
  SaveNow();
  const std::vector<uint8_t> saved = Bytes(Slot0());
  // Change everything a load must restore.
  mine->level = 9;
  geometry->game_title = "changed";
  geometry->game_tutorial_progress = 0;
  first->PopFirst();

  EXPECT_EQ(SFLoad::LoadSaveFileIfExists(), SFLoad::Outcome::Loaded);
  EXPECT_TRUE(fab::World::loaded_ok);
  EXPECT_TRUE(machine->IsDestroyPending()) << "saved objects are made again";
  EXPECT_FALSE(mine->IsDestroyPending()) << "the mine stays with the scene";
  EXPECT_EQ(mine->level, 0.25f);
  EXPECT_EQ(geometry->game_title, "1 of 2 goals");
  EXPECT_EQ(geometry->game_tutorial_progress, 4);
  Step(1);
  std::vector<SaveTestKind*> live = Live();
  ASSERT_EQ(live.size(), 4u);
  EXPECT_EQ(live[0], mine);
  EXPECT_EQ(live[1], goal);
  // New objects follow the kept ones in file order, so live[2] stands for the old machine, whose
  // record comes before the spare's. The level of 0.75 confirms it.
  SaveTestKind* made = live[2];
  EXPECT_EQ(made->node()->name, "Constructor");
  EXPECT_EQ(made->node()->position(), Vector3(0, 1, 3));
  EXPECT_EQ(made->level, 0.75f);
  fab::InputConnector* made_in = made->GetInputConnector();
  ASSERT_TRUE(made_in->conveyor);
  EXPECT_EQ(made_in->conveyor->source.get(), mine->GetOutputConnector());
  // A loaded position is the stored integer divided by 65535, so the values differ slightly from
  // 0.1, 0.5 and 0.9. The middle one is 32768 / 65535, which lies half a unit above 0.5.
  EXPECT_EQ(Positions(*made_in->conveyor), (std::vector<float>{6554 / 65535.0f, 0.5f + 0.5f / 65535.0f,
                                                              58982 / 65535.0f}));
  Step(4);  // the queued re-creations find the kept connectors occupied
  EXPECT_EQ(mine->GetOutputConnector()->conveyor, made_in->conveyor);
  // Kept objects now come first in the registry; from here on the bytes are stable.
  SaveNow();
  const std::vector<uint8_t> second_save = Bytes(Slot0());
  ASSERT_EQ(SFLoad::LoadSaveFileIfExists(), SFLoad::Outcome::Loaded);
  Step(5);
  EXPECT_EQ(Serialised(), second_save) << "save -> load -> save gives the same bytes";
}

TEST_F(SaveWorldTest, FloatingItemsComeBackWithTheirTypeAndPlace) {
  UseTestCatalogue();
  StartWorld();
  engine::Time::timeScale = 0.0f;
  Step(1);
  SaveNow();
  {
    flatbuffers::FlatBufferBuilder fbb;
    using namespace FabrikonSave;
    Vec3 p(1, 2, 3), v(0, 1, 0), q(4, 5, 6);
    std::vector<flatbuffers::Offset<FabrikonSave::FloatingItem>> floats{CreateFloatingItem(fbb, &p, 1, &v),
                                                                        CreateFloatingItem(fbb, &q, 2)};
    // Type index 1 leads to 102, which is c_blue, and type index 2 to 424242, which the content
    // does not have.
    std::vector<int32_t> ids{102, 424242};
    auto idv = fbb.CreateVector(ids);
    // Both other vectors are left out here, although a normal save writes them even when empty, so
    // the load also has to cope with their absence.
    auto world = CreateWorldDirect(fbb, nullptr, nullptr, &floats);
    FinishSaveBuffer(fbb, CreateSave(fbb, idv, world));
    engine::Files::WriteAllBytes(Slot0(), {fbb.GetBufferPointer(), fbb.GetSize()});
  }
  ASSERT_EQ(SFLoad::LoadSaveFileIfExists(), SFLoad::Outcome::Loaded);
  std::vector<fab::FloatingItem*> made;
  for (fab::FloatingItem* f : Floating())
    if (!f->IsDestroyPending()) made.push_back(f);
  ASSERT_EQ(made.size(), 2u);
  if (made[0]->node()->position() != Vector3(1, 2, 3)) std::swap(made[0], made[1]);
  EXPECT_EQ(made[0]->node()->position(), Vector3(1, 2, 3));
  EXPECT_EQ(made[0]->itemDescription, Item("c_blue"));
  EXPECT_EQ(made[1]->node()->position(), Vector3(4, 5, 6));
  EXPECT_EQ(made[1]->itemDescription, nullptr) << "an id the content lacks: no description, the load goes on";
}

// A missing file is an ordinary start and not a failure: the load still sets loaded_ok and clears
// the title left over from the game before.
TEST_F(SaveWorldTest, NoFileStartsANewGame) {
  StartWorld();
  geometry->game_title = "old";
  EXPECT_EQ(SFLoad::LoadSaveFileIfExists(), SFLoad::Outcome::NewGame);
  EXPECT_TRUE(fab::World::loaded_ok);
  EXPECT_FALSE(geometry->game_title);
}

// A save whose world names the fixture's factory by index: mine 7 (1), constructor (2), goal 9 (3).
struct Crafted {
  // The offsets below are positions inside this builder's buffer and mean nothing without it.
  // FlatBuffers cannot build one table inside another, so Obj and Conv each finish their own
  // table, and Finish comes last and once.
  flatbuffers::FlatBufferBuilder fbb;
  std::vector<flatbuffers::Offset<FabrikonSave::GeomObj>> objs;
  std::vector<flatbuffers::Offset<FabrikonSave::Conveyor>> convs;
  std::vector<int32_t> ids{0, 101};
  bool world = true;

  // The order of calls numbers the objects from 1, and Conv takes these numbers as its ends.
  // Repeated ids go in as they are, since some tests need such files.
  void Obj(FabrikonSave::ObjType t, int32_t id = 0, FabrikonSave::Vec3 pos = {0, 1, 0}) {
    FabrikonSave::GeomObjBuilder b(fbb);
    b.add_type(t);
    b.add_pos(&pos);
    b.add_selected_recipe_or_id(id);
    objs.push_back(b.Finish());
  }
  // Ends and connector indices are written unchecked, so a test can store -1 or an index past the
  // last connector. An empty item list leaves the field out, as a normal save does.
  void Conv(int src, int src_conn, int dst, int dst_conn, std::vector<FabrikonSave::ConveyorItem> items = {}) {
    convs.push_back(FabrikonSave::CreateConveyorDirect(fbb, src, src_conn, dst, dst_conn, items.empty() ? nullptr : &items));
  }
  std::vector<uint8_t> Finish() {
    auto idv = fbb.CreateVector(ids);
    flatbuffers::Offset<FabrikonSave::World> w;
    if (world) w = FabrikonSave::CreateWorldDirect(fbb, &objs, &convs);
    // The title string is an argument and so is complete before CreateSave opens its table.
    // Without a world, w is a null offset and the field stays absent.
    FabrikonSave::FinishSaveBuffer(fbb, FabrikonSave::CreateSave(fbb, idv, w, 0, fbb.CreateString("crafted")));
    return {fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize()};
  }
};

TEST_F(SaveWorldTest, EveryFaultEndsTheLoadWithALogLineAndTheGameRunsOn) {
  using FabrikonSave::ObjType;
  struct Case {
    const char* what;
    std::function<std::vector<uint8_t>()> file;
    Code code;
    bool world_untouched;  // refused before anything changed
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The first three are refused from the bytes alone, the rest when the load has already begun to
  // change the world. Conveyor numbers follow the Obj calls: Conv(1, 3, 2, 0) asks for output 3 of
  // a mine that has one, and Conv(0, 0, 2, 0) names no source building but claims the input that
  // the conveyor before it has taken.
  const Case cases[] = {
      {"not a buffer", [] { return std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}; }, Code::NotASave, true},
      {"truncated", [] { Crafted c; c.Obj(ObjType::Mine, 7); auto b = c.Finish(); b.resize(b.size() / 2); return b; },
       Code::NotASave, true},
      {"non-finite position", [nan] { Crafted c; c.Obj(ObjType::Constructor, 0, {nan, 0, 0}); return c.Finish(); },
       Code::NonFinite, true},
      {"no world", [] { Crafted c; c.world = false; return c.Finish(); }, Code::NoWorld, false},
      {"type without template", [] { Crafted c; c.Obj(ObjType::Portal); return c.Finish(); }, Code::NoTemplate, false},
      {"conveyor to a mine the scene lacks",
       [] { Crafted c; c.Obj(ObjType::Mine, 55); c.Obj(ObjType::Constructor); c.Conv(1, 0, 2, 0); return c.Finish(); },
       Code::MissingBuilding, false},
      {"connector index out of range",
       [] { Crafted c; c.Obj(ObjType::Mine, 7); c.Obj(ObjType::Constructor); c.Conv(1, 3, 2, 0); return c.Finish(); },
       Code::BadConnector, false},
      {"connector index -1",
       [] { Crafted c; c.Obj(ObjType::Mine, 7); c.Obj(ObjType::Constructor); c.Conv(1, 0, 2, -1); return c.Finish(); },
       Code::BadConnector, false},
      {"two conveyors on one connector",
       [] { Crafted c; c.Obj(ObjType::Mine, 7); c.Obj(ObjType::Constructor); c.Conv(1, 0, 2, 0); c.Conv(0, 0, 2, 0);
            return c.Finish(); },
       Code::BadConnector, false},
      {"item of file type 0",
       [] { Crafted c; c.Obj(ObjType::Constructor); c.Conv(0, 0, 1, 0, {{0, 100}}); return c.Finish(); },
       Code::UnknownItem, false},
      {"item id the content lacks",
       [] { Crafted c; c.ids = {0, 999}; c.Obj(ObjType::Constructor); c.Conv(0, 0, 1, 0, {{2, 100}}); return c.Finish(); },
       Code::UnknownItem, false},
  };
  // Built once for the whole table, so a case loads into whatever the case before it left behind.
  // A failed load must leave a world that can load again.
  BuildFactory();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = c.file();
    if (c.code == Code::NotASave || c.code == Code::NonFinite) {
      try {
        SFLoad::Verify(bytes.data(), bytes.size());
        ADD_FAILURE() << "verified";
      } catch (const fab::SaveLoadError& e) {
        EXPECT_EQ(e.code(), c.code);
      }
    }
    engine::Files::WriteAllBytes(Slot0(), bytes);
    const size_t before = Live().size();
    // Cleared by hand, so that a true value afterwards can only come from this load.
    fab::World::loaded_ok = false;
    EXPECT_EQ(SFLoad::LoadSaveFileIfExists(), SFLoad::Outcome::Failed);
    EXPECT_TRUE(LoggedContaining("cannot be loaded") || LoggedContaining("stopped"));
    EXPECT_EQ(fab::SaveFiles::failed_file, Slot0());
    // A refused file leaves the flag false and the objects as they were. A load that stops midway
    // has already changed the world, and the flag is set nonetheless.
    if (c.world_untouched) {
      EXPECT_EQ(Live().size(), before);
      EXPECT_FALSE(fab::World::loaded_ok);
    } else {
      EXPECT_TRUE(fab::World::loaded_ok);
    }
    Step(1);
  }
}

TEST_F(SaveWorldTest, CraftedSaveMatchesSceneObjectsByIdOnce) {
  using FabrikonSave::ObjType;
  BuildFactory();
  Crafted c;
  c.Obj(ObjType::Mine, 7);
  c.Obj(ObjType::Mine, 7);  // the second record of the same id gets no object
  c.Obj(ObjType::Constructor, 0, {2, 1, 2});
  // The constructor is number 3, because the surplus mine record still takes number 2. The
  // positions come back as 13107 / 65535 = 0.2 and 39321 / 65535 = 0.6.
  c.Conv(1, 0, 3, 0, {{2, 13107}, {2, 39321}});
  engine::Files::WriteAllBytes(Slot0(), c.Finish());
  ASSERT_EQ(SFLoad::LoadSaveFileIfExists(), SFLoad::Outcome::Loaded);
  EXPECT_EQ(mine->loads, 1);
  EXPECT_EQ(goal->loads, 0) << "a goal the save does not name keeps its scene state";
  Step(1);
  std::vector<SaveTestKind*> live = Live();
  ASSERT_EQ(live.size(), 3u);
  fab::InputConnector* in = live[2]->GetInputConnector();
  ASSERT_TRUE(in->conveyor);
  EXPECT_EQ(Positions(*in->conveyor), (std::vector<float>{0.2f, 0.6f})) << "stored order";
  EXPECT_EQ(geometry->game_title, "crafted");
  Step(4);
  ASSERT_TRUE(goal->GetInputConnector()->conveyor) << "the goal gets back a dangling empty conveyor";
  EXPECT_EQ(goal->GetInputConnector()->conveyor->Count(), 0);
  EXPECT_FALSE(goal->GetInputConnector()->conveyor->source);
}

TEST_F(SaveWorldTest, TwoSceneMinesWithOneIdEndTheLoadBeforeItIsLoaded) {
  BuildFactory();
  SaveNow();
  // The file on disk is good. The clash is in the scene, where two mines now have id 7 and a
  // record with that id would fit both.
  Mine(7, {8, 1, 0});
  Step(1);
  fab::World::loaded_ok = false;
  EXPECT_EQ(SFLoad::LoadSaveFileIfExists(), SFLoad::Outcome::Failed);
  EXPECT_FALSE(fab::World::loaded_ok);
  EXPECT_TRUE(LoggedContaining("have id 7"));
}

TEST_F(SaveWorldTest, HostileCountsAreRefusedBeforeTheWorldChanges) {
  using FabrikonSave::ObjType;
  BuildFactory();
  // Lowered so that three objects already exceed it and no huge file is needed. The limit is
  // static and stays in force after this load.
  SFLoad::limits.max_objects = 2;
  Crafted c;
  for (int i = 0; i < 3; ++i) c.Obj(ObjType::Constructor);
  engine::Files::WriteAllBytes(Slot0(), c.Finish());
  EXPECT_EQ(SFLoad::LoadSaveFileIfExists(), SFLoad::Outcome::Failed);
  EXPECT_FALSE(machine->IsDestroyPending());
  EXPECT_TRUE(LoggedContaining("too many objects"));
}

TEST_F(SaveWorldTest, WriteFaultsKeepThePreviousFileAndTheNextSaveWorks) {
  using Step = engine::Files::FailStep;
  BuildFactory();
  SaveNow();
  const std::vector<uint8_t> old = Bytes(Slot0());
  geometry->game_title = "newer";
  for (Step step : {Step::Write, Step::Sync, Step::Rename, Step::SyncFolder}) {
    SCOPED_TRACE(static_cast<int>(step));
    engine::Files::SetFailureInjectionForTests(step);
    SFSave s;
    EXPECT_THROW(s.Save(), engine::FileError);
    EXPECT_EQ(s.builder.GetSize(), 0u) << "cleared after a failed save";
    engine::Files::SetFailureInjectionForTests(Step::None);
    // The folder sync follows the rename, when the slot may already hold the new bytes, so its
    // content is compared only for the three earlier steps.
    if (step != Step::SyncFolder) {
      EXPECT_EQ(Bytes(Slot0()), old);
    }
  }
  SaveNow();
  EXPECT_EQ(SFLoad::ReadFromDisk(Slot0()).save->title()->str(), "newer");
}

TEST_F(SaveWorldTest, FailedFileIsKeptAsideBeforeTheNextSave) {
  BuildFactory();
  engine::Files::WriteAllBytes(Slot0(), std::vector<uint8_t>(64, 0xAB));
  EXPECT_EQ(SFLoad::LoadSaveFileIfExists(), SFLoad::Outcome::Failed);
  SaveNow();
  // By now the slot holds a good file, so this save must neither add another copy nor touch the
  // one set aside.
  SaveNow();
  std::vector<fs::path> aside;
  for (auto& e : fs::directory_iterator(Slot0().parent_path()))
    if (e.path().filename().string().rfind("f0.save.failed-", 0) == 0) aside.push_back(e.path());
  ASSERT_EQ(aside.size(), 1u) << "kept once, never overwritten";
  EXPECT_EQ(Bytes(aside[0]), std::vector<uint8_t>(64, 0xAB));
  EXPECT_TRUE(LoggedContaining(aside[0].string()));
  EXPECT_EQ(fab::SaveManager::ListSlots()[0].title, "1 of 2 goals");
}

TEST_F(SaveWorldTest, GoodSaveRemovesTemporariesOfKilledSaves) {
  StartWorld();
  const fs::path dir = Slot0().parent_path();
  // The temporary's name contains the slot's file name, which is what sets this leftover apart
  // from the one of slot 1 below.
  const fs::path leftover = dir / ".f0.save.tmp.999.3";
  const fs::path other = dir / ".f1.save.tmp.999.4";
  engine::Files::WriteAllBytes(leftover, std::vector<uint8_t>(10, 1));
  engine::Files::WriteAllBytes(other, std::vector<uint8_t>(10, 1));
  SaveNow();
  EXPECT_FALSE(fs::exists(leftover));
  EXPECT_TRUE(fs::exists(other)) << "another slot's save may still be under way";
}

// Two saves are needed, since the second moves the first to the previous generation. The title
// then tells which of the two a load has used.
TEST_F(SaveWorldTest, CorruptFileFallsBackToThePreviousGeneration) {
  BuildFactory();
  SaveNow();
  geometry->game_title = "second";
  SaveNow();
  EXPECT_EQ(SFLoad::ReadFromDisk(fab::SaveFiles::PreviousGeneration(Slot0())).save->title()->str(), "1 of 2 goals");
  std::vector<uint8_t> bytes = Bytes(Slot0());
  bytes.resize(bytes.size() - 5);
  engine::Files::WriteAllBytes(Slot0(), bytes);
  EXPECT_EQ(SFLoad::LoadSaveFileIfExists(), SFLoad::Outcome::Loaded);
  EXPECT_EQ(geometry->game_title, "1 of 2 goals");
  EXPECT_TRUE(LoggedContaining("previous save"));
}

TEST_F(SaveWorldTest, DeletedSlotStartsOverWithoutItsOldGeneration) {
  BuildFactory();
  SaveNow();
  SaveNow();
  ASSERT_TRUE(engine::Files::Exists(fab::SaveFiles::PreviousGeneration(Slot0())));
  fab::SaveManager::SlotAction("Delete", 0);
  EXPECT_EQ(SFLoad::LoadSaveFileIfExists(), SFLoad::Outcome::NewGame);
  geometry->game_title = "new game";
  SaveNow();
  EXPECT_FALSE(engine::Files::Exists(fab::SaveFiles::PreviousGeneration(Slot0())));
  // With a broken slot file and no generation to fall back on, the load has to fail. A generation
  // left from the deleted game would turn the outcome into Loaded.
  engine::Files::WriteAllBytes(Slot0(), std::vector<uint8_t>(16, 0));
  EXPECT_EQ(SFLoad::LoadSaveFileIfExists(), SFLoad::Outcome::Failed) << "the deleted game does not come back";
}

}  // namespace
}  // namespace fabtest
