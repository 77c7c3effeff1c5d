/*
 * Runs a minimal conveyor end to end: the source joins two connectors once, then pushes items on a
 * timer, and the sink counts and accepts what arrives.
 */
#include "game/conveyor_demo.h"

#include "engine/log.h"
#include "engine/node.h"
#include "engine/time.h"

namespace fab {

REGISTER_COMPONENT(ConveyorDemoSource);
REGISTER_COMPONENT(ConveyorDemoSink);

void ConveyorDemoSource::LateControllersUpdate() {
  GeometryObject::LateControllersUpdate();
  auto outs = node()->GetComponentsInChildren<OutputConnector>(true);
  if (outs.empty() || !item) return;
  OutputConnector* out = outs.front();
  if (!joined_) {
    // Both ends carry their stubs a few frames after they start.
    InputConnector* in = target.get();
    if (!in || !out->conveyor || !in->conveyor) return;
    joined_ = Conveyors::MakeNewConveyor(out, in) != nullptr;
    // A full interval counts as already elapsed, so the first item need not wait.
    since_push_ = interval;
  }
  since_push_ += engine::Time::deltaTime;
  // A refused push leaves the timer running, so it is tried again on the next update.
  if (since_push_ >= interval && out->PushItem(item)) {
    since_push_ = 0;
    ++pushed;
  }
}

bool ConveyorDemoSink::ReceiveItem(InputConnector* connector, ItemDescription* item) {
  ++received;
  engine::Log::Info("{}: received item {}", node()->name, received);
  return true;
}

}  // namespace fab
