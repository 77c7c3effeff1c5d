// A save taken while a hand holds an item it took off a conveyor (pause and quit do not wait for the
// frame lock): the item is written in place of its placeholder, so loading gives the conveyor its item
// back and nothing empty blocks it.
#include <gtest/gtest.h>

#include "engine/xr/scripted_runtime.h"
#include "machines/grab_item.h"
#include "save_fixture.h"
#include "vrui/velour.h"

namespace fabtest {
namespace {

using engine::Vector3;
using fab::SFLoad;

class HeldItemSaveTest : public SaveTest {
 protected:
  void Build() {
    UseTestCatalogue();
    mine = Mine(7, {0, 1, 0});
    machine = Constructor({0, 1, 3});
    fab::OutputConnector* out = Out(mine);
    fab::InputConnector* in = In(machine, {0, 0, -0.5f});
    StartWorld();
    conv = fab::Connector::ConnectConveyor(out, in);
    // Waiting at the machine, which takes nothing: nothing moves.
    for (float p : {1.0f, 0.84f, 0.68f}) conv->PushFirst({Type(p == 0.84f ? "c_blue" : "a_red"), p});
    rt = engine::Xr::Scripted();
    ctrls = VelourUI::Velour::GetControllers();
    rt->SetHandPose(0, engine::XrPose{PARK, engine::QUATERNION_IDENTITY});
    Step();
    offset = ctrls[0]->position() - PARK;
  }
  void Hand(const Vector3& physics) {
    rt->SetHandPose(0, engine::XrPose{world->GetGlobalPos(physics) - offset, engine::QUATERNION_IDENTITY});
  }
  std::vector<std::string> Items(const Conveyor& c) {
    std::vector<std::string> out;
    c.ForEachItem([&](const CItem& it) {
      out.push_back(it.type_index.IsEmpty() ? "empty" : geometry->GetItemDescription(it.type_index)->name);
    });
    return out;
  }
  static inline const Vector3 PARK{-10, 1, 0};
  SaveTestKind* mine = nullptr;
  SaveTestKind* machine = nullptr;
  std::shared_ptr<Conveyor> conv;
  engine::ScriptedRuntime* rt = nullptr;
  std::vector<VelourUI::Controller*> ctrls;
  Vector3 offset;
};

TEST_F(HeldItemSaveTest, SaveWhileHoldingStoresTheItemInsteadOfItsPlaceholder) {
  Build();
  const std::vector<std::string> before = Items(*conv);
  Vector3 p1, p2;
  conv->GetPhysicsBounds(p1, p2);
  Hand(p1 + (p2 - p1) * 0.84f);
  Step(2);
  rt->SetIndexTrigger(0, 1);
  Step(2);
  ASSERT_EQ(Items(*conv), (std::vector<std::string>{before[0], "empty", before[2]})) << "the item is in the hand";
  SaveNow();
  // Let go in the open: a floating item that the save does not know.
  Hand(PARK);
  Step(3);
  rt->SetIndexTrigger(0, 0);
  Step(2);
  EXPECT_EQ(Items(*conv), (std::vector<std::string>{before[0], before[2]}));

  ASSERT_EQ(SFLoad::LoadSaveFileIfExists(), SFLoad::Outcome::Loaded);
  Step(2);
  std::vector<SaveTestKind*> live = Live();
  ASSERT_EQ(live.size(), 2u);
  fab::InputConnector* in = live[1]->GetInputConnector();
  ASSERT_TRUE(in && in->conveyor);
  EXPECT_EQ(Items(*in->conveyor), before) << "back in place, no placeholder";
}

TEST_F(HeldItemSaveTest, WithoutAHeldItemPlaceholdersAreWrittenAsTheyStand) {
  Build();
  ASSERT_TRUE(conv->ChangeItemInPlace({fab::ItemTypeIndex(0), Positions(*conv)[1]}));
  SaveNow();
  ASSERT_EQ(SFLoad::LoadSaveFileIfExists(), SFLoad::Outcome::Loaded);
  Step(2);
  std::vector<SaveTestKind*> live = Live();
  ASSERT_EQ(live.size(), 2u);
  fab::InputConnector* in = live[1]->GetInputConnector();
  ASSERT_TRUE(in && in->conveyor);
  EXPECT_EQ(Items(*in->conveyor)[1], "empty");
}

}  // namespace
}  // namespace fabtest
