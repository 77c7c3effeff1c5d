// Saves crafted with flatc -b and real saves (the save fuzzer's seeds, fuzz/save_corpus, and any findings
// kept in fuzz/save_findings) loaded by the game's scene start: none may crash it, and the crafted factory
// loads as it says.
#include <gtest/gtest.h>

#include <algorithm>

#include "save_fixture.h"
#include "vrui/velour.h"

namespace fabtest {
namespace {

namespace fs = std::filesystem;

class SaveCorpusTest : public SaveTest {
 protected:
  static std::vector<fs::path> Files() {
    std::vector<fs::path> out;
    for (const char* folder : {"fuzz/save_corpus", "fuzz/save_findings"}) {
      const fs::path dir = fs::path(FAB_SOURCE_DIR) / folder;
      if (!fs::exists(dir)) continue;
      for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path());
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  // The level the crafted factory names: mine 1 and goal 1 of the scene.
  void BuildLevel() {
    mine = Mine(1, {0, 1, 0});
    goal = Goal(1, {0, 1, 6});
    Out(mine);
    In(goal);
  }
  SaveTestKind* mine = nullptr;
  SaveTestKind* goal = nullptr;
};

TEST_F(SaveCorpusTest, EverySeedLoadsOrFailsCleanly) {
  const std::vector<fs::path> files = Files();
  ASSERT_FALSE(files.empty());
  BuildLevel();
  for (const fs::path& f : files) {
    SCOPED_TRACE(f.filename().string());
    engine::Files::WriteAllBytes(Slot0(), engine::Files::ReadAllBytes(f));
    const fab::SFLoad::Outcome outcome = fab::SFLoad::LoadSaveFileIfExists();
    EXPECT_NE(outcome, fab::SFLoad::Outcome::NewGame);
    Step(3);
    fab::SFSave save;
    EXPECT_NO_THROW(save.SerializeToBuffer());
  }
}

TEST_F(SaveCorpusTest, CraftedFactoryLoadsAsDescribed) {
  BuildLevel();
  engine::Files::WriteAllBytes(Slot0(), engine::Files::ReadAllBytes(fs::path(FAB_SOURCE_DIR) / "fuzz/save_corpus/factory.save"));
  StartWorld();
  EXPECT_TRUE(fab::World::loaded_ok);
  EXPECT_EQ(mine->level, 0.5f);
  EXPECT_EQ(goal->level, 4.0f);
  EXPECT_EQ(mine->node()->position(), engine::Vector3(0, 1, 0)) << "kept in its scene pose";
  std::vector<SaveTestKind*> live = Live();
  ASSERT_EQ(live.size(), 3u);
  SaveTestKind* made = live[2];
  EXPECT_EQ(made->node()->position(), engine::Vector3(0, 1, 3));
  EXPECT_EQ(made->highlight, 0.5f);
  ASSERT_TRUE(made->GetInputConnector()->conveyor);
  EXPECT_EQ(made->GetInputConnector()->conveyor->source.get(), mine->GetOutputConnector());
  EXPECT_EQ(made->GetInputConnector()->conveyor->Count(), 2);
  // A conveyor stored with items but no source comes back as an empty-source conveyor on its target.
  const auto& at_goal = goal->GetInputConnector()->conveyor;
  ASSERT_TRUE(at_goal);
  EXPECT_FALSE(at_goal->source);
  EXPECT_EQ(Positions(*at_goal), std::vector<float>{1.0f});
  EXPECT_EQ(geometry->game_title, "1 of 3 goals");
  EXPECT_EQ(geometry->game_tutorial_progress, 5);
  // "Level2" is no scene the game knows: the rig is placed and stays in this scene.
  EXPECT_EQ(VelourUI::Velour::GetCameraRigTransform()->position(), world->GetGlobalPos({3, 0, -4}));
  size_t floating = 0;
  for (fab::FloatingItem* f : Floating())
    if (!f->IsDestroyPending()) ++floating;
  EXPECT_EQ(floating, 2u) << "the one of an unknown type too, without description";
}

}  // namespace
}  // namespace fabtest
