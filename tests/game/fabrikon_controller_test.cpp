// The game's controller class on the scripted runtime: grip as trigger outside edit mode, its hotspot, the
// probe into the physics frame, and the facade building it for a scene whose world installs it.
#include <gtest/gtest.h>

#include <vector>

#include "core/world.h"
#include "engine/physics/physics.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/render/particles.h"
#include "engine/render/texture.h"
#include "engine/scene.h"
#include "game/fabrikon_controller.h"
#include "vrui/vr_fixture.h"

namespace fabtest {
namespace {

using engine::Vector3;
using VelourUI::Controller;
using VelourUI::Velour;

constexpr uint32_t T = Controller::BIT_TRIGGER;

// --- the game's controller class ---

class GameControllerTest : public VrTest {
 protected:
  void SetUp() override {
    VrTest::SetUp();
    VelourUI::Velour::SetControllerClass<fab::FabrikonController>();
    StartControllers();
    c_ = ctrls_[1];
  }
  void TearDown() override {
    fab::FabrikonController::isEditMode = false;
    VrTest::TearDown();
  }
  Controller* c_ = nullptr;
};

TEST_F(GameControllerTest, GripCountsAsTrigger) {
  rt_->SetHandTrigger(1, 0.9f);
  Step();
  EXPECT_TRUE(c_->triggerPressed());
  EXPECT_FALSE(c_->gripPressed());
  EXPECT_EQ(c_->buttonsDown(), T);
  // The analogue travel still comes from the index trigger.
  EXPECT_FLOAT_EQ(c_->state()->trigger_variable_pressure, 0);
}

TEST_F(GameControllerTest, EditModeKeepsGripApart) {
  fab::FabrikonController::isEditMode = true;
  rt_->SetHandTrigger(1, 0.9f);
  Step();
  EXPECT_FALSE(c_->triggerPressed());
  EXPECT_TRUE(c_->gripPressed());
}

TEST_F(GameControllerTest, HotspotSitsFurtherForward) {
  EXPECT_NEAR(glm::distance(c_->hotspot()->localPosition(), Vector3(0, -0.006f, 0.102f)), 0, 1e-6);
}

TEST_F(GameControllerTest, WithoutAWorldTheProbeIsTheBaseQuery) {
  const Vector3 tip = c_->position();
  auto* near = engine::Node::Create("near");
  near->SetPosition(tip + Vector3(0, 0, 0.025f));
  near->AddComponent<engine::SphereCollider>()->SetRadius(0.01f);
  auto* far = engine::Node::Create("far");
  far->SetPosition(tip + Vector3(0, 0, 0.05f));
  far->AddComponent<engine::SphereCollider>()->SetRadius(0.01f);
  far->SetLayer(9);
  auto hits = c_->GetOverlappingColliders(tip);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0]->node(), near);
}

TEST_F(GameControllerTest, WorldProbeLooksIntoThePhysicsFrame) {
  engine::Node* world_node = engine::Node::Create("World");
  world_node->SetLocalScale(Vector3(2, 2, 2));
  world_node->AddComponent<fab::World>();
  ASSERT_EQ(fab::World::instance, world_node->GetComponent<fab::World>());
  const Vector3 tip = c_->position();
  auto sphere = [](const char* name, const Vector3& at, int layer) {
    auto* n = engine::Node::Create(name);
    n->SetPosition(at);
    n->SetLayer(layer);
    n->AddComponent<engine::SphereCollider>()->SetRadius(0.001f);
    return n;
  };
  // The physics frame is the world seen unscaled: the probe there is 0.005 / 2 x 5 = 0.0125 wide.
  engine::Node* in_physics = sphere("in physics", tip / 2.0f + Vector3(0.01f, 0, 0), 9);
  engine::Node* near_global = sphere("near", tip + Vector3(0.005f, 0, 0), 0);
  sphere("beyond the global probe", tip + Vector3(0.015f, 0, 0), 0);
  sphere("physics layer seen globally", tip, 9);
  // The world's extra colliders come last wherever they are; a destroyed one is left out.
  engine::Node* extra = sphere("extra", Vector3(50, 50, 50), 0);
  engine::Node* gone = sphere("gone", Vector3(60, 60, 60), 0);
  auto* world = world_node->GetComponent<fab::World>();
  world->extraFabrikonColliders.push_back(extra->GetComponent<engine::Collider>());
  world->extraFabrikonColliders.push_back(gone->GetComponent<engine::Collider>());
  engine::Destroy(gone);
  Step();
  auto hits = c_->GetOverlappingColliders(tip);
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_EQ(hits[0]->node(), near_global);
  EXPECT_EQ(hits[1]->node(), in_physics);
  EXPECT_EQ(hits[2]->node(), extra);
}

TEST(GameControllerLayers, ProbesSplitThePhysicsFrameLayers) {
  const uint32_t global = fab::FabrikonController::GlobalProbeLayers();
  for (int l : {8, 9, 11, 12, 13, 15, 16}) EXPECT_FALSE(global & (1u << l)) << l;
  for (int l : {0, 10, 14, 29, 30}) EXPECT_TRUE(global & (1u << l)) << l;
  EXPECT_EQ(fab::FabrikonController::PhysicsProbeLayers(), (1u << 9) | (1u << 11) | (1u << 16));
}

// --- the facade with the game's class and scenes ---

class FacadeTest : public VrTest {};

TEST_F(FacadeTest, GameControllerClassIsAttachedWhenSetFirst) {
  Velour::SetControllerClass<fab::FabrikonController>();
  StartControllers();
  EXPECT_NE(dynamic_cast<fab::FabrikonController*>(ctrls_[0]), nullptr);
  EXPECT_NE(dynamic_cast<fab::FabrikonController*>(ctrls_[1]), nullptr);
}

TEST_F(FacadeTest, SceneUnloadRebuildsControllersWithoutNewHotspots) {
  StartControllers();
  engine::Node* hand = ctrls_[1]->node();
  engine::SceneManager::LoadSceneNow("DemoScene");
  Step();
  EXPECT_FALSE(Velour::controllersReady());
  // A hand object going missing is what makes the facade build the controllers again.
  Velour::InitControllers();
  EXPECT_TRUE(Velour::controllersReady());
  const auto& again = Velour::GetControllers();
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[1]->node(), hand);
  int hotspots = 0;
  for (int i = 0; i < hand->childCount(); ++i) hotspots += hand->GetChild(i)->name == "HotSpot";
  EXPECT_EQ(hotspots, 1);
}

TEST_F(FacadeTest, DestroyedRigMakesANewManager) {
  StartControllers();
  auto* first = Manager();
  engine::Destroy(first->cameraRig()->node());
  Step();
  EXPECT_TRUE(first->NeedsReloading());
  auto* second = Manager();
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);
  ASSERT_NE(second->cameraRig(), nullptr);
  EXPECT_FALSE(second->cameraRig()->IsDestroyPending());

  // After the next scene change the controllers sit on the new rig, and the new manager drives them.
  engine::SceneManager::LoadSceneNow("DemoScene");
  Step();
  const std::vector<Controller*> again = Velour::GetControllers();
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[1]->node(), second->cameraRig()->rightHandAnchor.get());
  const engine::XrPose hand{Vector3(0.4f, 1.1f, 0.2f), engine::QUATERNION_IDENTITY};
  rt_->SetHandPose(engine::XrHand::RIGHT, hand);
  Step(2);
  EXPECT_TRUE(again[1]->isTrackingActive());
  // The demo scene's world installs the game's controller class, whose tip sits 4 cm further out.
  ASSERT_NE(dynamic_cast<fab::FabrikonController*>(again[1]), nullptr);
  EXPECT_NEAR(glm::distance(again[1]->position(), hand.position + Vector3(0, -0.006f, 0.102f)), 0, 1e-5);
}

}  // namespace
}  // namespace fabtest
