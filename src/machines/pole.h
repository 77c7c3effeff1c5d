// Pole: a stick of unit segments along its local z axis that carries connector pairs (an input and the
// output its items leave by) so conveyors can be routed far and anchored: a pole whose line crosses the
// static world stays frozen. While dragged it shows sparks where it crosses scenery and snaps end to end
// onto another pole; released there, the two become one longer pole that keeps every connector and its
// conveyors. Segment arrays are shared with the standard pole until a pole is merged or loaded longer.
#pragma once

#include <memory>
#include <unordered_map>
#include <vector>

#include "machines/machine.h"

namespace engine {
class Collider;
}

namespace fab {

class Pole : public Machine {
 public:
  using PoleSegment = FabrikonSave::PoleSegment;
  using Segments = std::vector<PoleSegment>;

  static constexpr float MASS_PER_SEGMENT = 0.08f;
  // Longer poles are refused by merges and by loads, so every pole a player builds loads again.
  static constexpr int MAX_POLE_SEGMENTS = 256;
  static constexpr float GROUNDED_LINE_INSET = 0.08f;
  static constexpr float SPARK_INTERVAL = 0.05f;
  static constexpr float STICKY_DISTANCE = 0.12f;
  static constexpr float MAX_AXIS_DISTANCE = 0.2f;
  static constexpr float MERGE_PROBE_RADIUS = 0.05f;  // times the probe's factor of 5

  // Added to a pole while it is dragged.
  class MergeableWithOtherPole : public engine::Component {
   public:
    engine::Ref<Pole> pole0;
    engine::Ref<engine::Collider> last_merge_with_coll;
  };

  // [Empty, Empty, Connectors], shared by every pole never merged or loaded with other segments.
  static const std::shared_ptr<const Segments>& _standard_pole_segments();

  std::shared_ptr<const Segments> pole_segments = _standard_pole_segments();
  std::unordered_map<InputConnector*, OutputConnector*> output_from_input_connectors;
  bool output_map_built = false;
  float _next_particle = 0;

  int SegmentCount() const { return static_cast<int>(pole_segments->size()); }
  bool OwnsSegments() const { return pole_segments != _standard_pole_segments(); }

  void Start() override;
  void StartWhenWorldReady() override;
  bool ReceiveItem(InputConnector* connector, ItemDescription* item) override;

  // Pairs (2k, 2k + 1) of the list: the input mapped to the output (either none when of the wrong kind).
  static std::unordered_map<InputConnector*, OutputConnector*> MakeOutputFromInputConnectors(
      const std::vector<Connector*>& all_connectors);
  // The rod scaled to the segment count.
  void MakeExtraLength();
  // A copy of the template pair for every Connectors segment from index 3 on.
  void MakeExtraConnectors();
  static float ConnectorLocalZ(Connector* c, int shift);
  Connector* ImportConnector(Connector* c, float new_local_z);
  void CheckPoleGroundedLine(engine::Vector3& start, engine::Vector3& end) const;
  bool MustBeFrozen(int attached_connectors) const override;
  engine::Color HighlightedColor() const override;

  void Ht_onTriggerDown(VelourUI::Controller* ctrl) override;
  void Ht_onTriggerDrag(VelourUI::Controller* ctrl) override;
  void Ht_onTriggerUp(VelourUI::Controller* ctrl) override;
  // Snaps the dragged pole onto the partner found; false when there is none.
  bool DragMergeWithPole(VelourUI::Controller* ctrl);
  bool CanMergePoleWithPole(VelourUI::Controller* ctrl, Pole*& other, int& offset);
  bool CanMergeWithCollider(engine::Collider* coll, bool check_orientation, Pole*& other, int& offset) const;
  // Merges with the partner found; false (and no longer mergeable) when there is none.
  bool Finish(VelourUI::Controller* ctrl);
  // The segments of this pole merged with `other` at `offset` (this pole's start in other's frame).
  Segments MergedSegments(const Pole& other, int offset) const;

  FabrikonSave::ObjType SF_ObjType() const override { return FabrikonSave::ObjType::Pole; }
  void SF_Emit(SFSave& save) override;
  void SF_Load(SFLoad& load, const FabrikonSave::GeomObj* s_geomobj) override;
  void DumpState(nlohmann::json& state) const override;

 private:
  void EmitSparks(VelourUI::Controller* ctrl);
  engine::Collider* FirstCollider() const;
};

}  // namespace fab
