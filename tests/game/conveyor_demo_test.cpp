// The conveyor demo scene as shipped: the source joins itself to the sink and its items arrive, one a
// second, after travelling the line.
#include <gtest/gtest.h>

#include "core/conveyor.h"
#include "core/floating_item.h"
#include "core/geometry.h"
#include "engine/render/renderer.h"
#include "engine/scene.h"
#include "engine/xr/scripted_runtime.h"
#include "engine/xr/xr_runtime.h"
#include "engine_fixture.h"
#include "game/conveyor_demo.h"
#include "vrui/velour.h"

namespace fabtest {
namespace {

class ConveyorDemoTest : public EngineTest {};

TEST_F(ConveyorDemoTest, ItemsTravelFromSourceToSink) {
  engine::Renderer::Init(engine::RenderBackendKind::Recording);
  engine::Xr::SetRuntime(std::make_unique<engine::ScriptedRuntime>());
  engine::SceneManager::LoadSceneNow("ConveyorDemo");
  VelourUI::Velour::GetControllers();
  auto* source = engine::FindObjectOfType<fab::ConveyorDemoSource>();
  auto* sink = engine::FindObjectOfType<fab::ConveyorDemoSink>();
  ASSERT_TRUE(source && sink);
  Step(60 * 12);
  const auto outs = source->node()->GetComponentsInChildren<fab::OutputConnector>(true);
  ASSERT_EQ(outs.size(), 1u);
  const auto& c = outs[0]->conveyor;
  ASSERT_TRUE(c && c->target);
  EXPECT_EQ(c->target->geom_obj, sink);
  // About 2.4 m of line at 0.4 m/s: the first item arrives after 6 s, then one a second.
  EXPECT_GE(sink->received, 4);
  EXPECT_LE(sink->received, 7);
  EXPECT_EQ(source->pushed, sink->received + c->Count());
  EXPECT_TRUE(engine::FindObjectsOfType<fab::FloatingItem>(true).empty());
  EXPECT_TRUE(logged().empty());
}

}  // namespace
}  // namespace fabtest
