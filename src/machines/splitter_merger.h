// Splitter and Merger: routing machines that hold no item. A splitter hands what reaches its input to its
// two outputs in turn (the free one when the other is full); a merger passes what any input brings into
// its single output and lets the input that delivered wait at the back of the conveyor order, so inputs
// take turns. Both flash once per item through "ProjectionExtra": its x holds the shader time of the last
// pass, which the template's shader fades from.
#pragma once

#include <vector>

#include "machines/machine.h"

namespace fab {

class SplitterMerger : public Machine {
 public:
  static constexpr float NULL_FLASH_TIME = -100.0f;

  // Marks a flash for the next frame and plays the pass-through sound at the machine.
  void Blink();
  engine::Vector4 NullProjExtra() const override { return {NULL_FLASH_TIME, 0, 0, 0}; }
  // Once per blink: the flash time, and the highlight is spent.
  engine::Vector4 ComputeHighlightProjExtra(engine::Node* view) override;
};

class Splitter : public SplitterMerger {
 public:
  // The output connectors in child order, possibly with the first two exchanged; [0] is tried first.
  std::vector<OutputConnector*> outputs;

  bool Swapped();
  void SetSwapped(bool swapped);

  bool ReceiveItem(InputConnector* connector, ItemDescription* item) override;
  FabrikonSave::ObjType SF_ObjType() const override { return FabrikonSave::ObjType::Splitter; }
  void SF_Emit(SFSave& save) override;
  void SF_Load(SFLoad& load, const FabrikonSave::GeomObj* s_geomobj) override;
  void DumpState(nlohmann::json& state) const override;

 private:
  void EnsureOutputs();
};

class Merger : public SplitterMerger {
 public:
  bool ReceiveItem(InputConnector* connector, ItemDescription* item) override;
  FabrikonSave::ObjType SF_ObjType() const override { return FabrikonSave::ObjType::Merger; }
};

}  // namespace fab
