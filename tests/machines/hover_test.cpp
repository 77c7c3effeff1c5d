// Hovering and holding a machine: its hum chosen by kind and ramped in, the highlight colour, and
// carrying it into a portal.
#include <gtest/gtest.h>

#include "core/connector.h"
#include "engine/render/material.h"
#include "engine/time.h"
#include "game/controller_sound.h"
#include "game/scaler_rotater.h"
#include "machine_fixture.h"
#include "machines/producer_machine.h"

namespace fabtest {
namespace {

using engine::Vector3;

class HoverTest : public MachineTest {
 protected:
  engine::AudioSource* Background() { return fab::ScalerRotater::GetClaw(*ctrls_[0]).background_sound.get(); }
};

// The kind picks the hover sound (a machine without a kind takes the last); it ramps up over 0.1 s to
// half its volume while hovered and to the full volume while held.
TEST_F(HoverTest, HumByKindRampsToHoverAndDragVolumes) {
  auto* forge = MakeMachine<fab::Forge>("Forge", {0, 1, 0}, {});
  auto* plain = MakeMachine<DragMachine>("Plain", {3, 1, 0}, {});
  StartWorld();
  Step(4);
  fab::ControllerSound* snd = fab::ControllerSound::Get(*ctrls_[0]);
  Step();
  ASSERT_GE(snd->machineHoverSound.size(), 4u);
  ASSERT_EQ(snd->machineHoverVolume.size(), snd->machineHoverSound.size());
  const float forge_volume = snd->machineHoverVolume[2];
  Hand(0, forge->node()->position());
  Step(2);
  EXPECT_EQ(forge->entered, -1.0f);
  ASSERT_EQ(Background(), snd->machineHoverSound[2].get());
  EXPECT_TRUE(Background()->isPlaying());
  EXPECT_LT(Background()->volume, forge_volume * fab::Machine::VOLUME_HOVER);
  Step(static_cast<int>(0.15f / engine::Time::deltaTime));
  EXPECT_FLOAT_EQ(Background()->volume, forge_volume * fab::Machine::VOLUME_HOVER);
  EXPECT_EQ(forge->HighlightedColor(), world->highlightObjectMaterial->color());

  Trigger(0, 1);
  Step(static_cast<int>(0.15f / engine::Time::deltaTime));
  EXPECT_FLOAT_EQ(Background()->volume, forge_volume * fab::Machine::VOLUME_DRAG);
  EXPECT_EQ(forge->HighlightedColor(), world->draggingObjectColor);
  Trigger(0, 0);
  Step(2);

  Hand(0, plain->node()->position());
  Step(3);
  EXPECT_EQ(forge->entered, 0.0f);
  EXPECT_EQ(forge->HighlightedColor(), engine::COLOR_CLEAR);
  EXPECT_EQ(Background(), snd->machineHoverSound.back().get());
  Park(0);
  Step(3);
  EXPECT_EQ(Background(), nullptr) << "leaving stops the hum";
}

TEST_F(HoverTest, CarryingIntoAPortalBreaksLinksToOtherMachinesOnly) {
  auto* a = MakeMachine<DragMachine>("A", {0, 1, 0}, {{true, {0.5f, 0, 0}}, {false, {-0.5f, 0, 0}}, {true, {0, 0, 0.5f}}});
  auto* b = MakeMachine<DragMachine>("B", {2, 1, 0}, {{false, {-0.5f, 0, 0}}});
  StartWorld();
  Step(4);
  auto outs = a->GetOutputConnectors();
  a->GetInputConnector()->isSelfConnected = outs[1]->isSelfConnected = true;
  fab::Conveyors::MakeNewConveyor(outs[0], b->GetInputConnector());
  fab::Conveyors::MakeNewConveyor(outs[1], a->GetInputConnector());
  Step(4);
  ASSERT_EQ(FullConveyors(), 2);
  a->EnteringPortalWhileCarryingMachine(ctrls_[0]);
  EXPECT_EQ(FullConveyors(), 2) << "nothing happens without a drag";
  Grab(a);
  a->EnteringPortalWhileCarryingMachine(ctrls_[0]);
  EXPECT_EQ(FullConveyors(), 1);
  EXPECT_TRUE(a->GetInputConnector()->IsConnectedToOther()) << "the self connection stays";
  EXPECT_TRUE(a->grab->busy_connectors.empty());
}

// The merger's reordering: the input's conveyor moves to the end of the registry at the end of the frame.
TEST_F(HoverTest, InputConveyorMovesToTheEndOfTheRegistry) {
  auto* a = MakeMachine<DragMachine>("A", {0, 1, 0}, {{true, {0.5f, 0, 0}}, {true, {0, 0, 0.5f}}});
  auto* b = MakeMachine<DragMachine>("B", {2, 1, 0}, {{false, {-0.5f, 0, 0}}, {false, {0, 0, 0.5f}}});
  StartWorld();
  Step(4);
  auto ins = b->GetInputConnectors();
  auto first = fab::Conveyors::MakeNewConveyor(a->GetOutputConnectors()[0], ins[0]);
  fab::Conveyors::MakeNewConveyor(a->GetOutputConnectors()[1], ins[1]);
  auto last = [&] {
    Conveyor* l = nullptr;
    for (Conveyor* c : geometry->conveyors) l = c;
    return l;
  };
  ASSERT_NE(last(), first.get());
  a->MoveInputConnectorToLastPosition(ins[0]);
  EXPECT_NE(last(), first.get()) << "queued, not done at once";
  Step();
  EXPECT_EQ(last(), first.get());
}

}  // namespace
}  // namespace fabtest
