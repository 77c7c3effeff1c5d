/*
 * Keeps the loose items of the world in per-description lists, draws them once per pass and routes
 * hand input to them. Start enters an item in its list and hooks up the hover tracker;
 * AddAllFloatingItems then prunes dead entries, draws the rest and trims long lists. The sign of
 * `entered` links the two sides: negative while hovered, positive during a teleport highlight,
 * zero for plain batched drawing. A trigger press hands the item to a GrabItem, and while that
 * reference is live the item is not drawn here.
 */
#include "core/floating_item.h"

#include <cmath>

#include "core/world.h"
#include "engine/engine.h"
#include "engine/node.h"
#include "engine/physics/rigidbody.h"
#include "engine/render/camera.h"
#include "engine/time.h"
#include "game/controller_sound.h"
#include "game/fabrikon_controller.h"
#include "game/hover_scaling_geometry_tracker.h"
#include "game/scaler_rotater.h"
#include "machines/grab_item.h"
#include "vrui/controller.h"
#include "vrui/velour.h"

namespace fab {

using engine::Matrix4x4;
using engine::Vector3;

FloatingItem::Registry& FloatingItem::floating_items() {
  static Registry r;
  return r;
}

bool FloatingItem::held() const { return grab.get() != nullptr; }

// Runs later as a one-shot event, so the item may be gone by then and the reference is tested
// again. The component lookup covers an event that runs before Start has filled `rb`.
void FloatingItem::SetInitialVelocity(const engine::Vector3& velocity) {
  engine::Ref<FloatingItem> self(this);
  World::OneShotEvent([self, velocity] {
    if (!self) return;
    engine::Rigidbody* body = self->rb.get();
    if (!body) body = self->node()->GetComponent<engine::Rigidbody>();
    if (body) body->SetVelocity(velocity);
  });
}

bool FloatingItem::TryGetVelocity(engine::Vector3& velocity) const {
  engine::Rigidbody* body = rb.get();
  if (!body || body->IsSleeping()) {
    velocity = engine::Vector3(0, 0, 0);
    return false;
  }
  velocity = body->velocity();
  return true;
}

// Closes the gap to `target` exponentially, independent of the step length. With a 0.02 s step k
// is exp(-0.24), about 0.79, so a body at 0 with a target of 1 moves to about 0.21.
void FloatingItem::AddWind(const engine::Vector3& target) {
  engine::Rigidbody* body = rb.get();
  if (!body) return;
  const float k = std::exp(-12.0f * engine::Time::fixedDeltaTime);
  body->SetVelocity(target + (body->velocity() - target) * k);
}

// Stores a time in the future, so the fade fraction in AddAllFloatingItems stays negative until
// that moment and only then climbs to 1, where `entered` returns to 0.
void FloatingItem::Teleported() { entered = engine::Time::time + TELEPORT_HIGHLIGHT_TIME; }

void FloatingItem::PopOldBubble() {
  if (World* w = World::instance) w->BubblePopEffect(node()->position());
  engine::Destroy(node());
}

Matrix4x4 FloatingItem::GlobalMatrix(const FloatingItem& item) {
  return World::current_physics_to_global_matrix * item.node()->localToWorldMatrix();
}

void FloatingItem::AddAllFloatingItems() {
  Vector3 head(0, 0, 0);
  engine::Node* h = VelourUI::Velour::GetHeadTransform();
  if (!h)
    if (engine::Camera* cam = engine::Camera::main()) h = cam->node();
  if (World* w = World::instance; w && h) head = w->GetPhysicsPos(h->position());
  const float now = engine::Time::time;
  for (auto& [descr, list] : floating_items()) {
    size_t kept = 0;
    for (size_t i = 0; i < list.size(); ++i) {
      FloatingItem* f = list[i].get();
      if (!f || f->IsDestroyPending()) continue;
      // Compacts in place and preserves order, so the oldest item stays in front: A, dead, B
      // becomes A, B.
      if (kept != i) list[kept] = std::move(list[i]);
      ++kept;
      // Held items keep their slot and still count towards the limit per type.
      if (f->held() || !f->item_rt_type) continue;
      const Matrix4x4& m = f->node()->localToWorldMatrix();
      const Vector3 p(m[3]);
      if (engine::Dot(p - head, p - head) >= DRAW_DISTANCE2) continue;
      if (f->entered < 0) {
        f->item_rt_type->DrawSingleHighlightedItem(m, engine::COLOR_CLEAR);
      } else if (f->entered > 0) {
        float u = (now - f->entered) * TELEPORT_FADE_RATE;
        if (u >= 1.0f) f->entered = 0;
        f->item_rt_type->DrawSingleItemWithTeleportHighlight(m, engine::SmoothStep(0.0f, 1.0f, u));
      } else {
        f->item_rt_type->AddMatrix(m);
      }
    }
    // Trimming waits for a pass that removed nothing, which guarantees that every reference in the
    // loop below is live. It also means a popped item leaves the list before another of its type
    // is popped.
    if (kept != list.size()) {
      list.resize(kept);
      continue;
    }
    if (list.size() <= static_cast<size_t>(MAX_FLOATING_ITEMS_PER_TYPE)) continue;
    for (const engine::Ref<FloatingItem>& ref : list) {
      // Hovered items are passed over, so the oldest one not pointed at goes.
      if (ref->entered < 0) continue;
      ref->PopOldBubble();
      break;
    }
  }
}

void FloatingItem::Start() {
  Geometry* g = World::geometry;
  if (!item_rt_type && itemDescription && g) item_rt_type = g->GetItemRtType(itemDescription);
  if (!itemDescription && item_rt_type) itemDescription = item_rt_type->item_descr;
  rb = node()->GetComponent<engine::Rigidbody>();
  // Without a description the item joins no list, so it is neither drawn nor trimmed.
  if (itemDescription) floating_items()[itemDescription].push_back(engine::Ref<FloatingItem>(this));
  if (auto tracker = HoverScalingGeometryTracker(this, 0.0f)) {
    tracker->onEnter().Add(this, &FloatingItem::Ht_onEnter);
    tracker->onLeave().Add(this, &FloatingItem::Ht_onLeave);
    tracker->onMoveOver().Add(this, &FloatingItem::Ht_onMoveOver);
    tracker->onTriggerDown().Add(this, &FloatingItem::Ht_onTriggerDown);
    tracker->onTriggerDrag().Add(this, &FloatingItem::Ht_onTriggerDrag);
    tracker->onTriggerUp().Add(this, &FloatingItem::Ht_onTriggerUp);
  }
  if (g && node()->parent() != g->node()) node()->SetParent(g->node(), true);
}

void FloatingItem::OnDestroy() {
  // Gone while held (a scene change): the hand's grab goes with it, so nothing keeps saving locked.
  if (GrabItem* gi = grab.get()) engine::Destroy(gi->node());
}

// --- hands ---

void FloatingItem::Ht_onEnter(VelourUI::Controller* ctrl) {
  entered = -1;
  ctrl->HapticPulse(FabrikonController::HAPTIC_HOVER);
  if (auto* snd = ControllerSound::Get(*ctrl); snd && snd->hoverFloatingItemSound) snd->hoverFloatingItemSound->Play();
}

void FloatingItem::Ht_onLeave(VelourUI::Controller* ctrl) {
  // A teleport during the hover has made the value positive; that highlight is left to finish.
  if (entered < 0) entered = 0;
}

void FloatingItem::Ht_onMoveOver(VelourUI::Controller* ctrl) {
  const Vector3 p = World::instance ? World::instance->GetGlobalPos(node()->position()) : node()->position();
  ScalerRotater::SetTargetPoint(*ctrl, engine::Vector4(p, 1.0f));
}

void FloatingItem::Ht_onTriggerDown(VelourUI::Controller* ctrl) {
  if (!item_rt_type) return;
  GrabItem* gi = GrabItem::MakeGrabItem(node()->position(), node()->rotation());
  grab = gi;
  gi->TriggerDown(ctrl, item_rt_type);
}

void FloatingItem::Ht_onTriggerDrag(VelourUI::Controller* ctrl) {
  if (GrabItem* gi = grab.get()) gi->TriggerDrag(ctrl);
}

void FloatingItem::Ht_onTriggerUp(VelourUI::Controller* ctrl) {
  GrabItem* gi = grab.get();
  if (!gi) return;
  // Cleared first, so OnDestroy finds no grab to destroy. If TriggerUp returns false, the item
  // stays and is drawn again.
  grab = nullptr;
  if (gi->TriggerUp(ctrl)) engine::Destroy(node());
}

static const bool kFloatingItemResetHook = [] {
  engine::Engine::hooks().reset.Add([] { FloatingItem::floating_items().clear(); });
  return true;
}();

REGISTER_COMPONENT(FloatingItem);

}  // namespace fab
