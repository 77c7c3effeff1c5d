/*
 * Checks the conveyor's state afresh on every call and keeps only the scenery query's result,
 * keyed by connector position and layer stamp; a missing output or conveyor counts as blocked.
 */
#include "machines/output_space.h"

#include "core/connector.h"
#include "engine/physics/physics.h"

namespace fab {

bool OutputSpace::Blocked(const OutputConnector* out) {
  if (!out) return true;
  if (!remember_scenery) return out->Blocked();
  const auto& c = out->conveyor;
  if (!c) return true;
  if (!c->target && c->Count() > 0) return true;
  const engine::Vector3 p = out->node()->position();
  const uint64_t stamp = engine::Physics::LayerStamp(Conveyors::STATIC_MASK);
  if (!known_ || stamp != stamp_ || p != pos_) {
    space_ = Conveyors::Conveyor::SpaceForItem(p, 1.0f, Conveyors::STATIC_MASK);
    pos_ = p;
    stamp_ = stamp;
    known_ = true;
  }
  return !space_;
}

}  // namespace fab
