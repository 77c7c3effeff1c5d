// The shipped game scene in-process, with every level scene it joins into one world: goals and mines keep
// ids of their own (the save reader refuses a save of a world where two share one), and the tutorial
// switch gives the hovering hand the world's dot claw.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>

#include "core/geometry.h"
#include "core/geometry_object.h"
#include "core/world.h"
#include "engine/render/mesh_renderer.h"
#include "engine/render/renderer.h"
#include "engine/scene.h"
#include "engine/xr/scripted_runtime.h"
#include "engine/xr/xr_runtime.h"
#include "engine_fixture.h"
#include "game/scaler_rotater.h"
#include "game/tutorial.h"
#include "vrui/velour.h"

namespace fab {
namespace {

using engine::Vector3;

class ShippedWorldTest : public fabtest::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    engine::Renderer::Init(engine::RenderBackendKind::Recording);
    engine::Xr::SetRuntime(std::make_unique<engine::ScriptedRuntime>());
    engine::Content::LoadBuildList();
    engine::SceneManager::LoadSceneNow("SampleScene");
    VelourUI::Velour::GetControllers();
    Step(8);
    ASSERT_TRUE(World::loaded_ok);
  }
  static std::string PathOf(const engine::Node* n) {
    std::string path = n->name;
    for (const engine::Node* p = n->parent(); p; p = p->parent()) path = p->name + "/" + path;
    return path;
  }
};

TEST_F(ShippedWorldTest, GoalsAndMinesOfAllJoinedLevelsHaveIdsOfTheirOwn) {
  ASSERT_TRUE(VelourUI::Velour::FindPossiblyInactive("Geometry/Level1"));
  ASSERT_TRUE(VelourUI::Velour::FindPossiblyInactive("Geometry/FarShore"));
  std::map<std::pair<FabrikonSave::ObjType, int32_t>, std::string> seen;
  for (GeometryObject* obj : World::geometry->geom_objs) {
    if (!obj->SF_StaysWithScene()) continue;
    const auto key = std::make_pair(obj->SF_ObjType(), obj->SF_SceneId());
    const auto [it, fresh] = seen.emplace(key, PathOf(obj->node()));
    EXPECT_TRUE(fresh) << FabrikonSave::EnumNameObjType(key.first) << " id " << key.second << ": "
                       << it->second << " and " << PathOf(obj->node());
  }
}

TEST_F(ShippedWorldTest, TheTutorialSwitchShowsTheDotClaw) {
  auto* btn = engine::FindObjectOfType<TutorialCloseBtn>(true);
  ASSERT_TRUE(btn);
  VelourUI::Controller* c = VelourUI::Velour::GetControllers()[1];
  auto* rt = engine::Xr::Scripted();
  // The hotspot sits a little ahead of the hand pose: measure it, then put it on the button.
  const Vector3 park(0.3f, 1.0f, 0.0f);
  rt->SetHandPose(1, engine::XrPose{park, engine::QUATERNION_IDENTITY});
  Step(1);
  const Vector3 offset = c->position() - park;
  rt->SetHandPose(1, engine::XrPose{btn->node()->position() - offset, engine::QUATERNION_IDENTITY});
  Step(2);
  ASSERT_EQ(c->CurrentHoverTracker(), btn);
  engine::Node* claw = ScalerRotater::GetClaw(*c).clawtr.get();
  ASSERT_TRUE(claw) << "hovering the switch took the claw away";
  EXPECT_EQ(claw->name, "ClawDot");
  EXPECT_TRUE(claw->GetComponent<engine::MeshRenderer>());
}

}  // namespace
}  // namespace fab
