// Poles: the standard pole, merging two into one that keeps every connector and conveyor, the refusals,
// the snap's stickiness, freezing in the static world, items passing a pair, saves (round trip and
// crafted files).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/saved_objects.h"
#include "engine/files.h"
#include "engine/physics/collider.h"
#include "logistics_fixture.h"
#include "machines/pole.h"
#include "machines/splitter_merger.h"
#include "save/sf_load.h"
#include "save/sf_save.h"

namespace fabtest {
namespace {

namespace fs = std::filesystem;
using engine::Vector3;
using Seg = FabrikonSave::PoleSegment;
// Short names let a segment list read like the rod itself: {E, E, C} is three segments with the
// connector pair on index 2.
constexpr Seg E = Seg::Empty;
constexpr Seg C = Seg::Connectors;

// Builds standard poles and merges them, either directly through Mergeable and Finish or by a
// simulated drag, then looks up what is left in the registry. A merge replaces poles, so tests
// fetch the survivor through Poles instead of keeping an old pointer.
class PoleTest : public LogisticsTest {
 protected:
  fab::Pole* MakePole(const Vector3& p, const engine::Quaternion& r = engine::QUATERNION_IDENTITY) {
    return Build<fab::Pole>("pole", p, r);
  }
  // Prepares `dragged` as the drag does: its rod collider off, mergeable.
  static void Mergeable(fab::Pole* dragged) {
    engine::Node* n = dragged->node();
    n->GetComponentInChildren<engine::Collider>(true)->SetEnabled(false);
    n->AddComponent<fab::Pole::MergeableWithOtherPole>()->pole0 = dragged;
  }
  static engine::Collider* Rod(fab::Pole* p) { return p->node()->GetComponentInChildren<engine::Collider>(true); }
  // The live poles of the registry.
  std::vector<fab::Pole*> Poles() const {
    std::vector<fab::Pole*> out;
    // Destroying is deferred, so a pole that has been merged away may still be listed for a while;
    // those with a pending destroy are left out.
    for (fab::GeometryObject* o : geometry->geom_objs)
      if (auto* p = dynamic_cast<fab::Pole*>(o); p && !p->IsDestroyPending()) out.push_back(p);
    return out;
  }
  static std::vector<bool> InputOutputOrder(fab::Pole* p) {
    std::vector<bool> out;
    for (fab::Connector* c : p->GetAllConnectors()) out.push_back(c->isInput());
    return out;
  }
};

TEST_F(PoleTest, StandardPoleHasOnePairAtSegmentTwoAndSavesNoSegments) {
  auto* p = MakePole({0, 1, 0});
  StartWorld();
  Step(4);
  EXPECT_EQ(p->SegmentCount(), 3);
  EXPECT_EQ(*p->pole_segments, (fab::Pole::Segments{E, E, C}));
  // A standard pole shares its segment list, and the save then leaves the list out, as the null
  // check at the end shows. Only a pole with a list of its own has to write one.
  EXPECT_FALSE(p->OwnsSegments());
  const auto conns = p->GetAllConnectors();
  ASSERT_EQ(conns.size(), 2u);
  EXPECT_TRUE(conns[0]->isInput());
  EXPECT_TRUE(conns[1]->isOutput());
  // A connector's local z equals the index of its segment, which is how a pair's place on the rod
  // can be read from its nodes.
  for (auto* c : conns) EXPECT_EQ(static_cast<int>(c->node()->localPosition().z), 2);
  // 0.24 for three segments comes to 0.08 a segment.
  EXPECT_FLOAT_EQ(p->node()->GetComponent<engine::Rigidbody>()->mass, 0.24f);
  fab::SFSave save;
  fab::SavedObjects saved(save, {p});
  EXPECT_EQ(saved.Get(0)->type(), FabrikonSave::ObjType::Pole);
  EXPECT_EQ(saved.Get(0)->pole_segments(), nullptr);
}

TEST_F(PoleTest, ItemsLeaveByTheOutputOfTheirPairOrWait) {
  auto* p = MakePole({0, 1, 0});
  StartWorld();
  Step(4);
  fab::InputConnector* in = p->GetInputConnector();
  fab::OutputConnector* out = p->GetOutputConnector();
  SinkAfter(out);
  EXPECT_TRUE(p->ReceiveItem(in, Item("iron_ore")));
  ASSERT_EQ(out->conveyor->Count(), 1);
  EXPECT_FALSE(p->ReceiveItem(in, Item("iron_ore"))) << "the output has no room yet";
  // An input whose pair has no output refuses.
  p->output_from_input_connectors[in] = nullptr;
  // Frees the room on the output first, so the refusal can only come from the missing pair.
  out->conveyor->PopFirst();
  EXPECT_FALSE(p->ReceiveItem(in, Item("iron_ore")));
}

TEST_F(PoleTest, MergeEndToEndKeepsEveryConnectorAndItsConveyor) {
  // Anchored in walls, so the lines do not pull the poles out of line.
  Wall({0, 1, 1}, {1, 1, 0.2f});
  Wall({0, 1, 4.5f}, {1, 1, 0.2f});
  auto* a = MakePole({0, 1, 0});
  // Just overlapping the partner's end, as a drag leaves it.
  auto* b = MakePole({0, 1, 2.95f});
  StartWorld();
  Step(4);
  SinkAfter(a->GetOutputConnector());
  fab::OutputConnector* src = SourceBefore(b->GetInputConnector());
  auto a_out_conv = a->GetOutputConnector()->conveyor;
  auto b_in_conv = b->GetInputConnector()->conveyor;
  // Taken before the merge, because the merged pole must carry these same connector objects and
  // not copies. The first pole's pair is at z 2 and the second's ends at 3 + 2 = 5, so this is
  // also their order along the rod.
  std::vector<fab::Connector*> expected = a->GetAllConnectors();
  for (auto* c : b->GetAllConnectors()) expected.push_back(c);

  Mergeable(b);
  ASSERT_TRUE(b->Finish(nullptr));
  // A frame for the destroyed poles to go and for the merged one to settle.
  Step();
  const auto poles = Poles();
  ASSERT_EQ(poles.size(), 1u);
  fab::Pole* m = poles[0];
  // The dragged pole at 2.95 counts as offset 3, so its list follows the partner's directly and
  // its pair moves from index 2 to 5.
  EXPECT_EQ(*m->pole_segments, (fab::Pole::Segments{E, E, C, E, E, C}));
  EXPECT_TRUE(m->OwnsSegments());
  EXPECT_EQ(m->GetAllConnectors(), expected) << "pairs in z order";
  EXPECT_EQ(InputOutputOrder(m), (std::vector<bool>{true, false, true, false}));
  // The merged pole takes the partner's place, not the slightly off one of the dragged pole.
  EXPECT_EQ(m->node()->position(), Vector3(0, 1, 0));
  for (auto* c : m->GetAllConnectors()) EXPECT_EQ(c->geom_obj, m);
  EXPECT_EQ(m->GetOutputConnectors()[0]->conveyor, a_out_conv) << "lines kept";
  EXPECT_EQ(m->GetInputConnectors()[1]->conveyor, b_in_conv);
  EXPECT_EQ(b_in_conv->source.get(), src);
  // The pairing must be carried over too, or items entering by the second input would find no
  // output.
  EXPECT_EQ(m->output_from_input_connectors.at(m->GetInputConnectors()[1]), m->GetOutputConnectors()[1]);
  // Mass follows the merged length: all six segments count, not the three of a standard pole.
  EXPECT_FLOAT_EQ(m->node()->GetComponent<engine::Rigidbody>()->mass, 6 * fab::Pole::MASS_PER_SEGMENT);
  // The rod is six units long now.
  Step(6);
  EXPECT_FLOAT_EQ(Rod(m)->node()->lossyScale().z, 6.0f);
  // The joints rebuilt on the new body: the lines still pull nothing apart and items pass both pairs.
  EXPECT_TRUE(m->ReceiveItem(m->GetInputConnectors()[1], Item("coal")));
}

TEST_F(PoleTest, MergesAreRefusedWhenConnectorsClashAxesDifferOrPolesDoNotMeet) {
  struct Case {
    const char* name;
    Vector3 at;          // the dragged pole's position in the partner's frame
    float yaw;           // its turn about y, degrees
    int partner_length;  // segments of the partner (Connectors at 2, Empty elsewhere)
    bool merges;
    // Index in the partner's list where the dragged pole's first segment lands; negative when the
    // dragged pole comes first.
    int offset;
  };
  // An offset of 1 puts the dragged pair on 1 + 2 = 3, beside the partner's on 2, so they do not
  // clash; an offset of 0 puts both on 2. At 4 or -4 an index would be left bare between the
  // poles. Ten degrees is 0.17 rad and passes, fifteen is 0.26 and does not. The longest merge is
  // 253 + 3 = 256 segments; 254 + 3 is one too many.
  const std::vector<Case> cases = {
      {"end to end", {0, 0, 3}, 0, 3, true, 3},
      {"below", {0, 0, -3}, 0, 3, true, -3},
      {"overlapping without a clash", {0, 0, 1}, 0, 3, true, 1},
      {"connector segments on one index", {0, 0, 0}, 0, 3, false, 0},
      {"axes 0.26 apart", {0, 0, 3}, 15, 3, false, 0},
      {"axes 0.17 apart", {0, 0, 3}, 10, 3, true, 3},
      {"past the partner's end", {0, 0, 4}, 0, 3, false, 0},
      {"past its own end", {0, 0, -4}, 0, 3, false, 0},
      {"just within the cap", {0, 0, 253}, 0, 253, true, 253},
      {"beyond the cap", {0, 0, 254}, 0, 254, false, 0},
  };
  StartWorld();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* partner = MakePole({0, 1, 0});
    fab::Pole::Segments segs(static_cast<size_t>(c.partner_length), E);
    segs[2] = C;
    // The list is const and shared, so a pole of another length gets a new list instead of a
    // change that other poles would see.
    partner->pole_segments = std::make_shared<const fab::Pole::Segments>(segs);
    auto* dragged = MakePole(c.at + Vector3(0, 1, 0), engine::Euler(0, c.yaw, 0));
    Step();
    fab::Pole* found = nullptr;
    // A value no case expects, so an offset that was never written cannot pass for a result.
    int offset = 99;
    EXPECT_EQ(dragged->CanMergeWithCollider(Rod(partner), true, found, offset), c.merges);
    if (c.merges) {
      EXPECT_EQ(found, partner);
      EXPECT_EQ(offset, c.offset);
      EXPECT_LE(static_cast<int>(dragged->MergedSegments(*partner, offset).size()), fab::Pole::MAX_POLE_SEGMENTS);
    }
    EXPECT_FALSE(partner->CanMergeWithCollider(Rod(partner), true, found, offset)) << "never with itself";
    // Both poles must be gone before the next case builds its own in the same place; the step
    // carries out the deferred destroy.
    engine::Destroy(partner->node());
    engine::Destroy(dragged->node());
    Step();
  }
}

TEST_F(PoleTest, SnappedPoleStaysOnItsPartnerWhileTheHandIsNearItsAxis) {
  auto* partner = MakePole({0, 1, 0});
  auto* dragged = MakePole({0, 1, 2.9f});
  StartWorld();
  Step(4);
  Mergeable(dragged);
  // On the partner's axis, which runs along z at x 0 and y 1. The first successful call makes the
  // dragged pole remember its partner.
  Hand(0, {0, 1, 4});
  Step();
  fab::Pole* found = nullptr;
  int offset = 0;
  ASSERT_TRUE(dragged->CanMergePoleWithPole(ctrls_[0], found, offset));
  EXPECT_EQ(found, partner);
  // Turned far off the partner's axis: only the stickiness keeps it.
  dragged->node()->SetRotation(engine::Euler(0, 40, 0));
  Hand(0, {0.05f, 1, 5});
  Step();
  ASSERT_TRUE(dragged->CanMergePoleWithPole(ctrls_[0], found, offset));
  EXPECT_EQ(found, partner);
  // Only the distance from the axis changes, from 0.05 to 0.5; z stays at 5, so this alone must
  // break the snap.
  Hand(0, {0.5f, 1, 5});
  Step();
  EXPECT_FALSE(dragged->CanMergePoleWithPole(ctrls_[0], found, offset)) << "the hand left the axis";
}

TEST_F(PoleTest, GroundedPoleIsKinematicWhateverItsLinesOneInTheAirDynamic) {
  // Crosses the rod of the pole at x 0; the other pole stands five units to the side, clear of it.
  Wall({0, 1, 1.5f}, {2, 2, 0.4f});
  auto* grounded = MakePole({0, 1, 0});
  auto* air = MakePole({5, 1, 0});
  StartWorld();
  Step(4);
  grounded->UpdateRigidbody();
  air->UpdateRigidbody();
  EXPECT_TRUE(grounded->node()->GetComponent<engine::Rigidbody>()->isKinematic);
  EXPECT_FALSE(air->node()->GetComponent<engine::Rigidbody>()->isKinematic);
  // Both arguments give the same answer for the same pole, so being grounded decides here and not
  // the number passed in.
  EXPECT_TRUE(grounded->MustBeFrozen(0));
  EXPECT_TRUE(grounded->MustBeFrozen(2));
  EXPECT_FALSE(air->MustBeFrozen(0));
  EXPECT_FALSE(air->MustBeFrozen(2));
}

TEST_F(PoleTest, HighlightColourIsTheMachineColourHalfwayToBlack) {
  auto* p = MakePole({0, 1, 0});
  StartWorld();
  Step(4);
  // Clear while nobody holds the pole; the darkened colour only comes with the grab.
  EXPECT_EQ(p->HighlightedColor(), engine::COLOR_CLEAR);
  Grab(p);
  const engine::Color c = world->draggingObjectColor;
  EXPECT_EQ(p->HighlightedColor(), (c + engine::COLOR_BLACK) * 0.5f);
}

TEST_F(PoleTest, DraggingOneStandardPoleOntoAnotherMergesOnRelease) {
  MakePole({0, 1, 0});
  auto* dragged = MakePole({2, 1, 3});
  StartWorld();
  Step(4);
  // Halfway along the dragged rod, 1.5 beyond the pole's origin.
  Hand(0, {2, 1, 4.5f});
  Step(2);
  Trigger(0, 1);
  Step();
  ASSERT_TRUE(dragged->grab);
  // The grab itself adds the component that the other tests add by hand.
  ASSERT_NE(dragged->node()->GetComponent<fab::Pole::MergeableWithOtherPole>(), nullptr);
  // The hand's motion alone would leave the pole at x 0 and z 2.9. The snap has to supply the last
  // 0.1, so z 3 proves that it took hold.
  DragBy({2, 1, 4.5f}, {-2, 0, -0.1f}, 20);
  EXPECT_NEAR(dragged->node()->position().x, 0.0f, 1e-4f) << "snapped onto the partner's axis";
  EXPECT_NEAR(dragged->node()->position().z, 3.0f, 1e-4f);
  Trigger(0, 0);
  Step(3);
  const auto poles = Poles();
  ASSERT_EQ(poles.size(), 1u);
  EXPECT_EQ(poles[0]->SegmentCount(), 6);
  EXPECT_EQ(poles[0]->GetAllConnectors().size(), 4u);
}

TEST_F(PoleTest, MergedPoleRoundTripKeepsLinesOnItsExtraConnectors) {
  Wall({0, 1, 1}, {1, 1, 0.2f});
  MakePole({0, 1, 0});
  // Just overlapping the partner's end, as a drag leaves it.
  auto* b = MakePole({0, 1, 2.95f});
  auto* merger = Build<fab::Merger>("merger", {3, 1, 5.5f});
  StartWorld();
  Step(4);
  Mergeable(b);
  ASSERT_TRUE(b->Finish(nullptr));
  Step(4);
  fab::Pole* m = Poles().at(0);
  // Uses the second output, which a standard pole does not have. The line can only come back if
  // the load rebuilds the longer pole's connectors before joining lines to them.
  fab::Conveyors::MakeNewConveyor(m->GetOutputConnectors()[1], merger->GetInputConnectors()[0]);
  m->GetOutputConnectors()[1]->conveyor->PushFirst(CItem{Type("coal"), 0.25f});
  fab::SFSave save;
  save.Save();

  ASSERT_EQ(fab::SFLoad::LoadSaveFileIfExists(), fab::SFLoad::Outcome::Loaded);

  Step(4);
  const auto poles = Poles();
  ASSERT_EQ(poles.size(), 1u);
  fab::Pole* back = poles[0];
  // The load has replaced the world's objects, so the old pointer is only compared here and must
  // not be followed.
  EXPECT_NE(back, m);
  EXPECT_EQ(*back->pole_segments, (fab::Pole::Segments{E, E, C, E, E, C}));
  EXPECT_EQ(InputOutputOrder(back), (std::vector<bool>{true, false, true, false}));
  const auto& line = back->GetOutputConnectors()[1]->conveyor;
  ASSERT_TRUE(line);
  ASSERT_TRUE(line->target);
  // The merger is a new object as well, so its type is checked and not its address.
  EXPECT_TRUE(dynamic_cast<fab::Merger*>(line->target->geom_obj));
  EXPECT_EQ(line->Count(), 1);
}

// Saves written by hand with flatc: odd segment values and poles longer than the cap.
TEST_F(PoleTest, CraftedSavesReadOddSegmentsAsEmptyAndRefuseOverlongPoles) {
  const fs::path dir = engine::Files::InDataDir("crafted");
  fs::create_directories(dir);
  // Writes the segments as JSON, lets flatc turn pole.json into pole.bin by the save schema and
  // copies the result over the save in slot 0, where the next load finds it.
  auto craft = [&](const std::string& segments) {
    const fs::path json = dir / "pole.json";
    // The stream is a temporary and closes with this statement, so flatc reads a complete file.
    std::ofstream(json) << R"({"world": {"geometry_objects": [{"type": "Pole", "pos": {"x": 0, "y": 1, "z": 0},)"
                        << R"( "rot": {"x": 0, "y": 0, "z": 0, "w": 10000}, "pole_segments": [)" << segments
                        << "]}]}}";
    const std::string cmd = std::string("'") + FAB_FLATC + "' -b -o '" + dir.string() + "' '" + FAB_SAVE_SCHEMA +
                            "' '" + json.string() + "' 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    engine::Files::WriteAllBytes(fab::SFSave::GetFileName(0), engine::Files::ReadAllBytes(dir / "pole.bin"));
  };
  // The 7 is no known segment value and must be read as empty; the two ones on 2 and 5 still give
  // two pairs.
  craft("0, 7, 1, 0, 0, 1");
  StartWorld();
  ASSERT_TRUE(fab::World::loaded_ok);
  Step(4);
  auto poles = Poles();
  ASSERT_EQ(poles.size(), 1u);
  EXPECT_EQ(*poles[0]->pole_segments, (fab::Pole::Segments{E, E, C, E, E, C}));
  EXPECT_EQ(poles[0]->GetAllConnectors().size(), 4u);

  // Starts with one segment and adds as many as the cap allows, so the pole is exactly one too
  // long.
  std::string many = "1";
  for (int i = 1; i <= fab::Pole::MAX_POLE_SEGMENTS; ++i) many += ", 1";
  craft(many);
  EXPECT_EQ(fab::SFLoad::LoadSaveFileIfExists(), fab::SFLoad::Outcome::Failed);
  Step();
  // The pole from the first save must still stand: the refusal has to come before the old world is
  // cleared.
  EXPECT_EQ(Poles().size(), 1u) << "the world is left as it was";
}

}  // namespace
}  // namespace fabtest
