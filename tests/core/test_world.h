// TestWorld: the fixture for tests of the simulation. On top of fabtest::EngineTest (fresh engine, test
// content over the shipped content, temporary data folder, fixed frame step) it starts the recording
// renderer and builds a world in the live scene: a registry node with Geometry and Conveyors, the shipped
// world node (FabrikonItems/world/World, with the World component and its settings), and the VR facade on
// the scripted runtime, whose per-frame dispatch runs the conveyor step; the rig's head camera records
// the frame's draws. Derived fixtures may point the catalogue at test folders in ConfigureContent().
//
//   class MyTest : public fabtest::TestWorld {};
//   TEST_F(MyTest, Something) { StartWorld(); auto* t = geometry->GetItemRtType(Item("gear")); ... }
#pragma once

#include <string>
#include <vector>

#include "core/catalogue.h"
#include "core/conveyor.h"
#include "core/geometry.h"
#include "core/world.h"
#include "engine/content.h"
#include "engine/node.h"
#include "engine/render/camera.h"
#include "engine/render/recording.h"
#include "engine/render/renderer.h"
#include "engine/render/shader.h"
#include "engine/xr/scripted_runtime.h"
#include "engine/xr/xr_runtime.h"
#include "engine_fixture.h"
#include "vrui/velour.h"

namespace fabtest {

class TestWorld : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    saved_hooks_ = fab::World::hooks();
    // A screen fade would cover the recorded frame; tests of fades set their own hook.
    fab::World::hooks().fadeScreen = nullptr;
    engine::Renderer::Init(engine::RenderBackendKind::Recording);
    engine::Xr::SetRuntime(std::make_unique<engine::ScriptedRuntime>());
    ConfigureContent();
    BuildWorld();
    VelourUI::Velour::GetControllers();
    // The rig's head camera records the frame's draws.
    camera = engine::Camera::main();
    if (!camera) camera = engine::Node::Create("Head")->AddComponent<engine::Camera>();
    camera_node = camera->node();
  }

  void TearDown() override {
    EngineTest::TearDown();
    fab::World::hooks() = saved_hooks_;
    fab::CatalogueFolders::items = "FabrikonItems";
    fab::CatalogueFolders::recipes = "FabrikonRecipes";
  }

  // Runs before the world is built.
  virtual void ConfigureContent() {}

  void UseTestCatalogue(const std::string& items = "CoreTest/Items",
                        const std::string& recipes = "CoreTest/Recipes") {
    fab::CatalogueFolders::items = items;
    fab::CatalogueFolders::recipes = recipes;
  }

  void BuildWorld() {
    registry_node = engine::Node::Create("Geometry");
    geometry = registry_node->AddComponent<fab::Geometry>();
    conveyors = registry_node->AddComponent<fab::Conveyors>();
    auto* tpl = engine::Content::Load<engine::Template>("FabrikonItems/world/World");
    world_node = engine::Instantiate(tpl);
    world = world_node->GetComponent<fab::World>();
  }

  // Runs the four frames of the scene start: afterwards the world is loaded as a new game.
  void StartWorld() { Step(4); }

  // An item of the current item folder by file name.
  fab::ItemDescription* Item(const std::string& name) {
    return engine::Content::Load<fab::ItemDescription>(fab::CatalogueFolders::items + "/" + name);
  }

  // Draws the camera recorded since the last ClearDraws().
  std::vector<const engine::RecordedDraw*> Draws() const { return engine::RenderRecording::DrawsOf(camera); }
  std::vector<const engine::RecordedDraw*> DrawsOf(const engine::Mesh* mesh) const {
    std::vector<const engine::RecordedDraw*> out;
    for (auto* d : Draws())
      if (d->mesh.get() == mesh) out.push_back(d);
    return out;
  }
  static void ClearDraws() { engine::RenderRecording::Clear(); }
  // Runs one frame, whose rendering draws what was queued so far; the queue is empty afterwards.
  void RenderQueued() { Step(1); }

  static engine::Vector4 BlockVector(const engine::RecordedDraw& d, const char* name) {
    return d.block.GetVector(engine::Shader::PropertyToID(name));
  }

  engine::Node* registry_node = nullptr;
  engine::Node* world_node = nullptr;
  engine::Node* camera_node = nullptr;
  fab::Geometry* geometry = nullptr;
  fab::Conveyors* conveyors = nullptr;
  fab::World* world = nullptr;
  engine::Camera* camera = nullptr;

 private:
  fab::World::Hooks saved_hooks_;
};

}  // namespace fabtest
