/*
 * Checks loading and unloading of scenes: when an operation completes, which scene is active, what
 * survives a replacement and how errors are reported. A loader set in SetUp builds each scene in
 * code with a Recorder labelled after it, so lifecycle calls show up in the shared journal under
 * the scene's name. Loads are requested first and take effect in a following Step, whereas unloads
 * are checked right after the call.
 */
#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "test_components.h"

using engine::Node;
using engine::SceneManager;
using fabtest::Journal;
using fabtest::Recorder;

namespace {

class SceneTest : public fabtest::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // The position in this list is the build index: 1 is "Level", and 2 is the last valid one.
    SceneManager::SetBuildList({"Menu", "Level", "Extra"});
    // Scenes built in code: one root named after the scene, with a recorder.
    SceneManager::SetLoader([](engine::Scene& s) {
      auto root = Node::CreateDetached(s.name());
      root->AddComponent<Recorder>()->label = s.name();
      s.AddRoot(std::move(root));
    });
    unloaded_id_ = SceneManager::AddSceneUnloadedListener([this](const std::string& n) { unloaded_.push_back(n); });
    Journal().clear();
  }
  std::vector<std::string> unloaded_;
  int unloaded_id_ = 0;
};

TEST_F(SceneTest, SingleLoadCompletesNextFrameAndReplacesAllButPersistentNodes) {
  Node* keep = Node::Create("keep");
  engine::DontDestroyOnLoad(keep);
  Node::Create("gone");
  auto op = SceneManager::LoadScene(1);
  EXPECT_FALSE(op->isDone);
  EXPECT_EQ(SceneManager::GetSceneByName("Level"), nullptr);
  // The Ref can be tested after the load to see whether the node still exists, which a raw pointer
  // cannot tell.
  engine::Ref<Node> keep_ref(keep);
  Step();
  EXPECT_TRUE(op->isDone);
  ASSERT_NE(op->scene, nullptr);
  EXPECT_EQ(SceneManager::GetActiveScene()->name(), "Level");
  EXPECT_EQ(unloaded_, (std::vector<std::string>{"Test"}));
  EXPECT_TRUE(keep_ref);
  EXPECT_EQ(engine::FindObjectOfType<Recorder>()->label, "Level");
  // The loaded scene's components woke and started in the frame of the load.
  EXPECT_EQ(Journal().front(), "Level.Awake");
  EXPECT_NE(std::find(Journal().begin(), Journal().end(), "Level.Start"), Journal().end());
}

TEST_F(SceneTest, AdditiveLoadKeepsActiveSceneAndCompletesInALaterFrame) {
  auto op = SceneManager::LoadSceneAdditive("Extra");
  EXPECT_FALSE(op->isDone);
  Step();
  EXPECT_TRUE(op->isDone);
  EXPECT_EQ(SceneManager::GetActiveScene(), scene_);
  EXPECT_EQ(SceneManager::LoadedScenes().size(), 2u);
  EXPECT_TRUE(unloaded_.empty());
  SceneManager::UnloadScene(op->scene);
  EXPECT_EQ(unloaded_, (std::vector<std::string>{"Extra"}));
}

TEST_F(SceneTest, UnloadingTearsDownComponents) {
  SceneManager::LoadSceneAdditive("Extra");
  Step();
  // Drops the entries from loading, leaving only those that the unload writes.
  Journal().clear();
  SceneManager::UnloadScene(SceneManager::GetSceneByName("Extra"));
  EXPECT_EQ(Journal(), (std::vector<std::string>{"Extra.OnDisable", "Extra.OnDestroy"}));
}

TEST_F(SceneTest, BadBuildIndexOrFailingLoaderIsReportedAndKeepsTheCurrentScene) {
  // Index 7 is beyond the three listed scenes, so the operation is already done, with its error
  // set, before any frame runs.
  auto bad = SceneManager::LoadScene(7);
  EXPECT_TRUE(bad->isDone);
  EXPECT_FALSE(bad->error.empty());
  SceneManager::SetLoader([](engine::Scene&) { throw engine::ContentError("scenes/Broken.json: broken"); });
  auto op = SceneManager::LoadSceneAdditive("Broken");
  Step();
  EXPECT_TRUE(op->isDone);
  // The lower-case word matches only the end of the thrown message, not the scene name "Broken",
  // so the loader's own text must have reached the operation.
  EXPECT_NE(op->error.find("broken"), std::string::npos);
  EXPECT_EQ(SceneManager::GetActiveScene(), scene_);
}

}  // namespace
