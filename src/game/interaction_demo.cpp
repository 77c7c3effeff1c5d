/*
 * Makes a block react to a controller through five handlers that Start attaches to its hover
 * tracker. Trigger-down stores the offset between block and hand, and each drag step applies it.
 * Tint shows the state, with hovered_ deciding which colour remains after release.
 */
#include "game/interaction_demo.h"

#include "engine/log.h"
#include "engine/node.h"
#include "engine/render/mesh_renderer.h"
#include "vrui/controller.h"

namespace fab {

REGISTER_COMPONENT(InteractionDemo);

void InteractionDemo::Start() {
  auto tracker = VelourUI::Controller::HoverTracker(this);
  if (!tracker) return;
  tracker->onEnter().Add(this, &InteractionDemo::Ht_onEnter);
  tracker->onLeave().Add(this, &InteractionDemo::Ht_onLeave);
  tracker->onTriggerDown().Add(this, &InteractionDemo::Ht_onTriggerDown);
  tracker->onTriggerDrag().Add(this, &InteractionDemo::Ht_onTriggerDrag);
  tracker->onTriggerUp().Add(this, &InteractionDemo::Ht_onTriggerUp);
}

void InteractionDemo::Tint(const engine::Color* color) {
  auto* r = GetComponent<engine::MeshRenderer>();
  if (!r) return;
  if (!color) {
    // Dropping the property block brings back the material's own colour, which Tint does not
    // modify.
    r->SetPropertyBlock(nullptr);
    return;
  }
  engine::MaterialPropertyBlock block;
  block.SetColor("_Color", *color);
  r->SetPropertyBlock(&block);
}

void InteractionDemo::Ht_onEnter(VelourUI::Controller* c) {
  ++enters;
  hovered_ = true;
  Tint(&hoverColor);
  c->HapticPulse(400);
  engine::Log::Info("{}: hovered by controller {}", node()->name, c->index());
}

void InteractionDemo::Ht_onLeave(VelourUI::Controller* c) {
  hovered_ = false;
  Tint(nullptr);
}

void InteractionDemo::Ht_onTriggerDown(VelourUI::Controller* c) {
  ++triggerDowns;
  // Keeps the block from jumping to the hand: block at x 1.0 and hand at 0.9 store 0.1, so a hand
  // at 1.5 puts the block at 1.6. Only position follows, not rotation.
  grab_offset_ = node()->position() - c->position();
  Tint(&dragColor);
  c->HapticPulse(900);
  engine::Log::Info("{}: trigger down by controller {}", node()->name, c->index());
}

void InteractionDemo::Ht_onTriggerDrag(VelourUI::Controller* c) {
  ++drags;
  node()->SetPosition(c->position() + grab_offset_);
}

void InteractionDemo::Ht_onTriggerUp(VelourUI::Controller* c) {
  // The hand may have left during the drag, so the hover colour returns only if hovered_ still
  // holds.
  Tint(hovered_ ? &hoverColor : nullptr);
  engine::Log::Info("{}: released at ({:.2f}, {:.2f}, {:.2f}) after {} drag steps", node()->name,
                    node()->position().x, node()->position().y, node()->position().z, drags);
}

}  // namespace fab
