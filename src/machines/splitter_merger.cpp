/*
 * Passes items straight through to an output connector and flashes on success. ReceiveItem pushes
 * first and calls Blink after a successful push; Blink sets highlight, which
 * ComputeHighlightProjExtra turns into a shader time and then clears. The splitter's turn lives in
 * the order of its outputs vector, which is saved as one flag bit.
 */
#include "machines/splitter_merger.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "core/connector.h"
#include "engine/render/shader.h"
#include "game/controller_sound.h"
#include "save/sf_load.h"
#include "save/sf_save.h"

namespace fab {

// --- SplitterMerger ---

void SplitterMerger::Blink() {
  highlight = 1;
  if (ControllerSound* tpl = ControllerSound::prefab(); tpl && tpl->itemPassthroughEffect)
    tpl->itemPassthroughEffect->PlayAtPhysicsPos(node()->position());
}

engine::Vector4 SplitterMerger::ComputeHighlightProjExtra(engine::Node*) {
  static const int time_id = engine::Shader::PropertyToID("_Time");
  highlight = NO_HIGHLIGHT;
  return {engine::Shader::GetGlobalVector(time_id).y, 0, 0, 0};
}

// --- Splitter ---

void Splitter::EnsureOutputs() {
  if (outputs.empty()) outputs = GetOutputConnectors();
}

bool Splitter::Swapped() {
  EnsureOutputs();
  return !outputs.empty() && outputs[0] != GetOutputConnector();
}

void Splitter::SetSwapped(bool swapped) {
  outputs = GetOutputConnectors();
  if (swapped && outputs.size() >= 2) std::swap(outputs[0], outputs[1]);
}

// With outputs A and B, an item accepted by A changes the order to B, A. If B then refuses the
// next one, A takes it and the order stays, so B is still tried first after that.
bool Splitter::ReceiveItem(InputConnector*, ItemDescription* item) {
  EnsureOutputs();
  if (outputs.empty()) return false;
  if (outputs[0]->PushItem(item)) {
    if (outputs.size() >= 2) std::swap(outputs[0], outputs[1]);
  } else if (outputs.size() < 2 || !outputs[1]->PushItem(item)) {
    return false;
  }
  Blink();
  return true;
}

void Splitter::SF_Emit(SFSave& save) {
  Machine::SF_Emit(save);
  if (Swapped()) save.geom_obj->add_flags(1);
}

void Splitter::SF_Load(SFLoad& load, const FabrikonSave::GeomObj* s_geomobj) {
  Machine::SF_Load(load, s_geomobj);
  SetSwapped((s_geomobj->flags() & 1) != 0);
}

void Splitter::DumpState(nlohmann::json& state) const {
  // Written out instead of calling Swapped, which may fill outputs and so cannot run in a const
  // method.
  const bool swapped = !outputs.empty() && outputs[0] != GetOutputConnector();
  state["swapped"] = swapped;
}

// --- Merger ---

bool Merger::ReceiveItem(InputConnector* connector, ItemDescription* item) {
  OutputConnector* out = GetOutputConnector();
  if (!out || !out->PushItem(item)) return false;
  Blink();
  if (connector) MoveInputConnectorToLastPosition(connector);
  return true;
}

REGISTER_COMPONENT(Splitter);
REGISTER_COMPONENT(Merger);

}  // namespace fab
