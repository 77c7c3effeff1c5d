// Detectors: the input item is only looked at, every source, machine of the item's class and copy is
// overdrawn (one batch per class and one for the copies), held items are left out, and the blip sound.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "engine/audio/audio.h"
#include "engine/render/mesh_renderer.h"
#include "logistics_fixture.h"
#include "machines/detector.h"
#include "machines/mine.h"
#include "machines/splitter_merger.h"

namespace fabtest {
namespace {

using engine::Vector3;

class DetectorTest : public LogisticsTest {
 protected:
  // Draws of this frame with the detector's blip material, by mesh.
  std::vector<const engine::RecordedDraw*> Blips(fab::Detector* d) const {
    std::vector<const engine::RecordedDraw*> out;
    for (auto* draw : Draws())
      if (draw->material.get() == d->detectorBlipMaterial) out.push_back(draw);
    return out;
  }
  // Instances drawn of the mesh (its first sub-mesh: each sub-mesh is a draw of its own).
  static int Instances(const std::vector<const engine::RecordedDraw*>& draws, const engine::Mesh* mesh) {
    int n = 0;
    for (auto* d : draws)
      if (d->mesh.get() == mesh && d->subMesh == 0) n += d->instanceCount;
    return n;
  }
  // A detector whose input conveyor has `item` waiting at its end.
  fab::Detector* FedDetector(const char* item, const Vector3& at = {0, 1, 0}) {
    auto* d = Build<fab::Detector>("detector", at);
    StartWorld();
    Step(4);
    SourceBefore(d->GetInputConnector());
    Waiting(d->GetInputConnector(), item);
    return d;
  }
};

TEST_F(DetectorTest, NeverTakesItsInputItemAndLooksOnWhileItWaits) {
  auto* d = FedDetector("coal");
  Step(10);
  auto& line = d->GetInputConnector()->conveyor;
  ASSERT_EQ(line->Count(), 1);
  EXPECT_EQ(line->PeekLast().position01, 1.0f);
  EXPECT_EQ(d->GetFirstRenderer()->sharedMaterial(), d->detectorOnMaterial);
  EXPECT_EQ(d->last_pass().copies, 1) << "the waiting item itself is a copy on a conveyor";
  line->PopLast();
  Step(2);
  EXPECT_EQ(d->GetFirstRenderer()->sharedMaterial(), d->detectorOffMaterial);
  EXPECT_FALSE(d->asrc->isPlaying());
}

TEST_F(DetectorTest, MachineItemOverdrawsEveryMachineOfItsClassAndEveryCopy) {
  Build<fab::Splitter>("splitter", {3, 1, 0});
  Build<fab::Splitter>("splitter", {3, 1, 3});
  Build<fab::Merger>("merger", {6, 1, 0});
  auto* d = FedDetector("splitter_item");
  Float("splitter_item", {0, 3, 0});
  Float("merger_item", {0, 3, 2});
  Step(3);
  ClearDraws();
  Step();
  const auto blips = Blips(d);
  const engine::Mesh* splitter_mesh = engine::Content::Load<engine::Mesh>("FabrikonBuildings/meshes/splitter");
  const engine::Mesh* merger_mesh = engine::Content::Load<engine::Mesh>("FabrikonBuildings/meshes/merger");
  EXPECT_EQ(Instances(blips, splitter_mesh), 2);
  EXPECT_EQ(Instances(blips, merger_mesh), 0);
  EXPECT_EQ(Instances(blips, Item("splitter_item")->GetMesh()), 2) << "the floating one and the waiting one";
  EXPECT_EQ(Instances(blips, Item("merger_item")->GetMesh()), 0);
  // One batch for the splitters and one for the copies: nothing else is drawn with the blip.
  std::set<const engine::Mesh*> meshes;
  for (auto* b : blips) meshes.insert(b->mesh.get());
  EXPECT_EQ(meshes.size(), 2u);
  EXPECT_EQ(fab::Detector::machine_batches().size(), 1u);
  EXPECT_TRUE(fab::Detector::current_batches().empty());
}

TEST_F(DetectorTest, SourcesAndSinksOfTheItemAreFoundAndAHeldCopyIsNot) {
  auto* coal_mine = Build<fab::Mine>("mine", {4, 1, 0});
  coal_mine->itemDescription = Item("coal");
  auto* ore_mine = Build<fab::Mine>("mine", {4, 1, 3});
  ore_mine->mineId = 2;
  auto* d = FedDetector("coal");
  engine::Ref<fab::FloatingItem> held = Float("coal", {-4, 1, 0});
  Step(3);
  EXPECT_EQ(d->last_pass().objects, 1) << "the coal mine, not the ore mine";
  EXPECT_EQ(d->last_pass().copies, 2);
  Hand(0, held->node()->position());
  Step(3);
  Trigger(0, 1);
  Step(2);
  ASSERT_TRUE(held && held->held());
  EXPECT_EQ(d->last_pass().copies, 1) << "the item in the hand is not drawn";
}

TEST_F(DetectorTest, BlipVolumeFollowsTheFrontsPassingFoundObjects) {
  const Vector3 head{0, 0, 0};
  struct Case {
    const char* name;
    float sine_phase;  // 4 d - t at the object
    float contribution;
  };
  const float half_pi = 1.5707964f;
  for (const Case& c : std::vector<Case>{{"on a front", half_pi, 0.05f},
                                         {"just above the threshold", std::asin(0.96f), 0.01f},
                                         {"below the threshold", std::asin(0.9f), 0.0f},
                                         {"in a trough", -half_pi, 0.0f}}) {
    SCOPED_TRACE(c.name);
    // An object 2 units away at the blip time that puts it at the phase.
    const float t = 8.0f - c.sine_phase;
    EXPECT_NEAR(fab::Detector::SoundContribution({2, 0, 0}, head, t), c.contribution, 1e-4f);
  }
  struct Volume {
    float accumulated;
    float volume;  // negative: paused
  };
  for (const Volume& v : std::vector<Volume>{{0.05f, 0.5577f}, {0.0f, -1}, {0.01f / 23.999996f, -1},
                                             {0.0005f, 0.0076f}, {10.0f, 0.9973f}}) {
    SCOPED_TRACE(v.accumulated);
    const float got = fab::Detector::VolumeFor(v.accumulated);
    if (v.volume < 0)
      EXPECT_LT(got, 0.0f);
    else
      EXPECT_NEAR(got, v.volume, 1e-3f);
  }
}

TEST_F(DetectorTest, BatchesAreDroppedOnEngineReset) {
  Build<fab::Splitter>("splitter", {3, 1, 0});
  FedDetector("splitter_item");
  Step(2);
  ASSERT_EQ(fab::Detector::machine_batches().size(), 1u);
  engine::Engine::Reset();
  EXPECT_TRUE(fab::Detector::machine_batches().empty());
}

}  // namespace
}  // namespace fabtest
