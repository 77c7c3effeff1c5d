/*
 * Lets a controller hover over, pick up and carry machines, joining and tearing conveyors on the
 * way. StartWhenWorldReady subscribes the handlers; a trigger press creates the grab object, whose
 * existence means the machine is held, and release removes it. While held, a drag step first moves
 * the machine, then tries to connect or take in items, then checks for overstretched conveyors,
 * and stops early when a connection changes. The grab keeps lists of free and busy connectors that
 * must be rebuilt after conveyors are laid or removed. Highlight colour and hover sound follow the
 * same hover and grab state.
 */
#include "machines/machine.h"

#include <algorithm>
#include <cmath>

#include "core/connector.h"
#include "core/conveyor.h"
#include "core/floating_item.h"
#include "core/geometry.h"
#include "core/world.h"
#include "engine/content.h"
#include "engine/physics/collider.h"
#include "engine/physics/physics.h"
#include "engine/physics/rigidbody.h"
#include "engine/render/camera.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/time.h"
#include "game/controller_sound.h"
#include "game/fabrikon_controller.h"
#include "game/scaler_rotater.h"
#include "vrui/controller.h"
#include "vrui/controller_tracker.h"

namespace fab {

using engine::Quaternion;
using engine::Vector3;
using engine::Vector4;

// --- GrabObject ---

void GrabObject::TriggerDown(VelourUI::Controller* ctrl, engine::Node* obj) {
  // Poses are taken in physics space when a world exists, the space the object's node is placed in
  // during the drag.
  World* world = World::instance;
  const Quaternion rc = world ? world->GetPhysicsRot(*ctrl) : ctrl->rotation();
  const Vector3 pc = world ? world->GetPhysicsPos(*ctrl) : ctrl->position();
  const Quaternion r = obj->rotation();
  // Stores the object's rotation as seen from the controller and its offset in the object's own
  // frame, which TriggerDrag reverses. With no rotation, a controller at (0, 1, 0) and an object
  // at (0, 1, 2) give offset (0, 0, 2); moving the controller to (1, 1, 0) puts the object at (1,
  // 1, 2).
  origin_rotation = engine::Inverse(rc) * r;
  origin_position = engine::Inverse(r) * (obj->position() - pc);
  original_nonkinematic.reset();
  // A body under simulation would fight the poses set by the drag, so it is made kinematic. Only a
  // body changed here is remembered, so one that was kinematic before stays so after release.
  if (auto* rb = obj->GetComponent<engine::Rigidbody>(); rb && !rb->isKinematic) {
    rb->SetKinematic(true);
    original_nonkinematic = rb;
  }
}

void GrabObject::TriggerDrag(VelourUI::Controller* ctrl, engine::Node* obj) {
  World* world = World::instance;
  const Quaternion rc = world ? world->GetPhysicsRot(*ctrl) : ctrl->rotation();
  const Vector3 pc = world ? world->GetPhysicsPos(*ctrl) : ctrl->position();
  // Rotation comes first because the offset is turned by it: twisting the controller swings the
  // object around the hand.
  const Quaternion r = rc * origin_rotation;
  obj->SetPositionAndRotation(pc + r * origin_position, r);
}

void GrabObject::TriggerUp(VelourUI::Controller* ctrl, engine::Node* obj) {
  // Null when the object had no simulated body or when that body was destroyed while held; then
  // there is nothing to throw.
  engine::Rigidbody* rb = original_nonkinematic.get();
  if (!rb) return;
  InitializeSpeedFromControllerVelocity(rb, *ctrl);
  rb->SetKinematic(false);
  original_nonkinematic.reset();
}

void GrabObject::InitializeSpeedFromControllerVelocity(engine::Rigidbody* rb, const VelourUI::Controller& ctrl) {
  Vector3 v = ctrl.velocity();
  // Brings the hand's velocity into the world node's space, so the throw fits the current scale
  // and turn of the world. The factors below soften it: a speed of 2 becomes 1.2.
  if (World* world = World::instance) v = world->node()->InverseTransformVector(v);
  rb->SetVelocity(v * 0.6f);
  rb->SetAngularVelocity(ctrl.angularVelocity() * 0.3f);
}

// --- GrabMachine ---

engine::Mesh* Machine::GrabMachine::LineMesh() {
  // Built on first use and shared by later grabs. The quad lies in the XZ plane with its length
  // along Z, which DrawMagnetZoneLines relies on when it orients the lines.
  static engine::Mesh* mesh = [] {
    auto* m = engine::NewAsset<engine::Mesh>();
    m->name = "MagnetZoneLine";
    const float w = LINE_WIDTH / 2;
    const std::vector<Vector3> v = {{-w, 0, LINE_MIN}, {w, 0, LINE_MIN}, {w, 0, LINE_HEIGHT}, {-w, 0, LINE_HEIGHT}};
    std::vector<engine::Vector2> uv;
    for (const Vector3& p : v) uv.emplace_back(p.x * UVX, p.z * UVY);
    m->SetVertices(v);
    m->SetUVs(0, uv);
    m->SetTriangles({0, 1, 2, 0, 2, 3});
    return m;
  }();
  return mesh;
}

// --- Machine: hover and trigger ---

void Machine::StartWhenWorldReady() {
  GeometryObject::StartWhenWorldReady();
  // Without a tracker the machine gets no pointer events. The handlers are virtual, so these
  // subscriptions also reach the overrides of derived classes, which need not subscribe again.
  auto tracker = FabrikonController::HoverScalingGeometryTracker(this, 0.0f);
  if (!tracker) return;
  tracker->onEnter().Add(this, &Machine::Ht_onEnter);
  tracker->onLeave().Add(this, &Machine::Ht_onLeave);
  tracker->onMoveOver().Add(this, &Machine::Ht_onMoveOver);
  tracker->onTriggerDown().Add(this, &Machine::Ht_onTriggerDown);
  tracker->onTriggerDrag().Add(this, &Machine::Ht_onTriggerDrag);
  tracker->onTriggerUp().Add(this, &Machine::Ht_onTriggerUp);
}

void Machine::Ht_onEnter(VelourUI::Controller* ctrl) {
  // Any value other than 0 counts as hovered in HighlightedColor; the colour is invalidated
  // because it depends on this.
  entered = -1;
  InvalidateProjColor();
  ctrl->HapticPulse(FabrikonController::HAPTIC_HOVER);
  PlayHoverSound(ctrl, VOLUME_HOVER);
}

void Machine::Ht_onLeave(VelourUI::Controller* ctrl) {
  entered = 0;
  InvalidateProjColor();
  StopHoverSound(ctrl);
}

void Machine::Ht_onMoveOver(VelourUI::Controller* ctrl) { ReorientClaw(ctrl); }

void Machine::Ht_onTriggerDown(VelourUI::Controller* ctrl) {
  // The grab must exist before UpdateAvailableConnectors, which does nothing without one.
  grab = std::make_unique<GrabMachine>();
  UpdateAvailableConnectors();
  grab->TriggerDown(ctrl, node());
  InvalidateProjColor();
  ctrl->HapticPulse(FabrikonController::HAPTIC_DRAG);
  PlayHoverSound(ctrl, VOLUME_DRAG);
}

void Machine::Ht_onTriggerUp(VelourUI::Controller* ctrl) {
  if (grab) grab->TriggerUp(ctrl, node());
  const bool was_held = grab != nullptr;
  // Dropped before the rigidbody update is queued, since MustBeFrozen reports true for as long as
  // a grab exists.
  grab.reset();
  if (was_held) Connector::QueueUpdateRigidbody(this);
  InvalidateProjColor();
  PlayHoverSound(ctrl, VOLUME_HOVER);
}

void Machine::EnteringPortalWhileCarryingMachine(VelourUI::Controller* ctrl) {
  if (!grab) return;
  // BreakConnection rebuilds the busy list, so the front entry is read afresh on each pass and the
  // list shrinks until it is empty.
  while (grab && !grab->busy_connectors.empty()) {
    const size_t before = grab->busy_connectors.size();
    BreakConnection(grab->busy_connectors.front().conn, engine::ZERO3);
    // A connection that cannot be broken must not hold the loop.
    if (grab->busy_connectors.size() >= before) break;
  }
}

void Machine::Ht_onTriggerDrag(VelourUI::Controller* ctrl) {
  if (!grab) return;
  grab->TriggerDrag(ctrl, node());
  // A false result means that a conveyor was just laid or torn, so the remaining steps wait for
  // the next drag call.
  if (!SnapAndSuck(ctrl)) return;
  if (!ApplyStress(ctrl)) return;
  if (ShowsMagnetZoneLines()) DrawMagnetZoneLines();
  ReorientClaw(ctrl);
}

// A held machine stays frozen whatever its connections; otherwise the base class decides from the
// connector count.
bool Machine::MustBeFrozen(int attached_connectors) const {
  return grab != nullptr || GeometryObject::MustBeFrozen(attached_connectors);
}

// Splits the connectors in two: unconnected ones may snap, those joined to another machine may
// tear. A conveyor leading back to the same machine is in neither list. Rebuilding also starts the
// stress of all busy connectors again at 0.
void Machine::UpdateAvailableConnectors() {
  if (!grab) return;
  grab->available_connectors.clear();
  grab->busy_connectors.clear();
  for (Connector* c : GetAllConnectors()) {
    if (!c->IsConnectedToOther()) grab->available_connectors.push_back(c);
    if (c->IsConnectedToDifferentMachine()) grab->busy_connectors.push_back({c, 0.0f});
  }
}

namespace {
// A collider may sit on a child node, so the search climbs towards the root and returns the
// nearest FloatingItem, or null.
FloatingItem* FloatingItemOf(engine::Collider* col) {
  for (engine::Node* n = col->node(); n; n = n->parent())
    if (auto* f = n->GetComponent<FloatingItem>()) return f;
  return nullptr;
}
}  // namespace

bool Machine::SnapAndSuck(VelourUI::Controller* ctrl) {
  // Laying a conveyor refills the list, so iterate over a copy.
  const std::vector<Connector*> free_conns = grab->available_connectors;
  for (Connector* conn : free_conns) {
    if (conn->isManual) continue;
    const bool input = conn->isInput();
    const Vector3 pos = conn->PhysicsPos();
    const auto at = FindFreeStub(pos, input);
    if (at.conv) {
      // The loose end must have the opposite direction, belong to another machine and be neither
      // manual nor deactivated. An input therefore pairs only with an output.
      Connector* other = nullptr;
      if (at.conv->TryFindDetachedConnector(other) && other && other->isInput() != input &&
          other->geom_obj != this && !other->isManual && !other->isDeactivated) {
        MakeNewConveyor(ctrl, conn, other);
        // Laying the conveyor has changed the connector lists, so at most one is laid per call.
        return false;
      }
    }
    // Taking in items needs an input whose conveyor is empty. The item pushed below makes the
    // count non-zero, so no second one follows until the conveyor has passed it on.
    if (!input || !conn->conveyor || conn->conveyor->Count() != 0) continue;
    for (engine::Collider* col : engine::Physics::OverlapSphere(pos, SUCK_RADIUS,
                                                                1u << Geometry::SCALING_FLOATING_ITEM_LAYER)) {
      FloatingItem* item = FloatingItemOf(col);
      if (!item || !item->itemDescription || !World::geometry) continue;
      // The type already stored on the item is preferred; otherwise it is looked up from the
      // description.
      const ItemTypeIndex type = item->item_rt_type ? item->item_rt_type->type_index
                                                    : World::geometry->GetTypeIndex(item->itemDescription);
      // The item enters the conveyor before its node is destroyed, and the loop then stops so that
      // one connector takes one item per call.
      conn->conveyor->PushFirst({type, 1.0f});
      engine::Destroy(item->node());
      ctrl->HapticPulse(FabrikonController::HAPTIC_DRAG);
      if (auto* snd = ControllerSound::Get(*ctrl); snd && snd->hover2ItemSound) snd->hover2ItemSound->Play();
      break;
    }
  }
  return true;
}

Conveyors::ConveyorAtPosition Machine::FindFreeStub(const Vector3& pos, bool for_input) const {
  // An input looks for a conveyor that lacks a target, an output for one that lacks a source.
  auto accept = [for_input](const Conveyors::Conveyor& c) { return for_input ? !c.target : !c.source; };
  if (scan_all_conveyors) return Conveyors::ComputeConveyorAtPosition(pos, accept);
  const float radius = Conveyors::ConveyorSelectionRadius();
  Conveyors::ConveyorAtPosition out;
  // Starting at the squared radius makes the limit and the nearest-so-far test one comparison.
  // With nothing in reach, conv stays null.
  out.dist2 = radius * radius;
  std::vector<GeometryObject*> seen;
  // The wider sphere is a rough search, because an object's collider can be farther away than its
  // stub. The exact distance is tested below against the plain radius.
  for (engine::Collider* col :
       engine::Physics::OverlapSphere(pos, radius + STUB_REACH, 1u << Geometry::SCALING_GEOMETRY_LAYER)) {
    GeometryObject* g = nullptr;
    for (engine::Node* n = col->node(); n && !g; n = n->parent()) g = n->GetComponent<GeometryObject>();
    // An object with several colliders is examined once.
    if (!g || std::find(seen.begin(), seen.end(), g) != seen.end()) continue;
    seen.push_back(g);
    for (Connector* conn : g->GetAllConnectors()) {
      Conveyors::Conveyor* c = conn->conveyor.get();
      if (!c || !c->IsValid() || !accept(*c)) continue;
      Vector3 p1, p2;
      c->GetPhysicsBounds(p1, p2);
      const float d2 = engine::DistanceToSegment2(pos, p1, p2);
      // Written as a negation so that a NaN distance is rejected too. On a tie the first conveyor
      // found is kept.
      if (!(d2 < out.dist2)) continue;
      out.conv = c;
      out.dist2 = d2;
      // A stub's two ends coincide.
      out.fraction = 0.5f;
    }
  }
  return out;
}

bool Machine::ApplyStress(VelourUI::Controller* ctrl) {
  // Exponential decay ties the fading to elapsed time rather than to the number of frames: a 0.01
  // s frame keeps about 90 percent.
  const float decay = std::exp(-10.0f * engine::Time::deltaTime);
  for (size_t i = 0; i < grab->busy_connectors.size(); ++i) {
    GrabMachine::Stress& s = grab->busy_connectors[i];
    const Conveyors::Conveyor* c = s.conn->conveyor.get();
    // A zero length on either side means there is no pair of lengths to compare yet.
    if (!c || c->prev_linear_length == 0 || c->linear_length == 0) continue;
    const float growth = c->linear_length - c->prev_linear_length;
    if (growth <= 0) {
      s.stress = 0;
      continue;
    }
    // Growth adds up while old stress fades, so a quick pull tears and a slow one may not. At 0.01
    // s per frame, a steady scaled growth of 0.01 levels off near 0.095. A frame without growth
    // resets it to 0.
    s.stress = (s.stress + growth * World::current_scale) * decay;
    if (s.stress <= TEAR_STRESS) continue;
    // The connector and its position are copied out first, because BreakConnection rebuilds
    // busy_connectors and leaves s dangling. That is also why the loop returns afterwards instead
    // of going on.
    Connector* conn = s.conn;
    const Vector3 at = conn->PhysicsPos();
    const Vector3 v = World::instance ? World::instance->GetPhysicsVec(ctrl->velocity()) : ctrl->velocity();
    BreakConnection(conn, v * 0.5f);
    ctrl->HapticPulse(FabrikonController::HAPTIC_DRAG);
    if (ControllerSound* tpl = ControllerSound::prefab(); tpl->destroyConveyorEffect)
      tpl->destroyConveyorEffect->PlayAtPhysicsPos(at);
    return false;
  }
  return true;
}

void Machine::DrawMagnetZoneLines() {
  World* world = World::instance;
  if (!world) return;
  // The batch needs its mesh and material before the first Add.
  if (grab->batch.Count() == 0) grab->batch.Setup(GrabMachine::LineMesh(), world->windZoneEffectMaterial);
  const Vector3 me = node()->position();
  Vector3 head{0, 0, 0};
  if (engine::Camera* cam = engine::Camera::main())
    head = world->GetPhysicsPos(cam->node()->position());
  // A rough sphere query, large enough to reach cylinders that start at p1 and run along the
  // node's up axis. The distance to that axis then decides.
  for (engine::Collider* col : engine::Physics::OverlapSphere(
           me, SHOW_LINE_CYLINDER_LENGTH + SHOW_LINE_CYLINDER_WIDTH, 1u << Geometry::SCALING_MAGNET_INNER_LAYER)) {
    if (!dynamic_cast<engine::BoxCollider*>(col)) continue;
    const Vector3 p1 = col->node()->position();
    const Vector3 u = col->node()->up();
    if (engine::DistanceToSegment2(me, p1, p1 + u * SHOW_LINE_CYLINDER_LENGTH) >=
        SHOW_LINE_CYLINDER_WIDTH * SHOW_LINE_CYLINDER_WIDTH)
      continue;
    // Z follows the cylinder's axis and the up direction leans towards the head, so the flat quad
    // turns its face to the viewer. The matrix in front takes it from physics space to global
    // space.
    grab->batch.Add(World::current_physics_to_global_matrix *
                    engine::TRS(p1, engine::LookRotation(u, head - p1), engine::Vector3(1)));
  }
  grab->batch.Flush();
}

// --- conveyors laid and broken ---

void Machine::MakeNewConveyor(VelourUI::Controller* ctrl, Connector* conn1, Connector* conn2) {
  // Both ends are read before the conveyor is made, so the effect and sound use the places where
  // the connectors stood when they snapped.
  const Vector3 p0 = conn1->PhysicsPos(), p1 = conn2->PhysicsPos();
  Conveyors::MakeNewConveyor(conn1, conn2);
  UpdateAvailableConnectors();
  if (World* world = World::instance) world->ConveyorEffect(p0, engine::ZERO3, p1, engine::ZERO3);
  ctrl->HapticPulse(FabrikonController::HAPTIC_DRAG);
  if (ControllerSound* tpl = ControllerSound::prefab(); tpl->createConveyorEffect)
    tpl->createConveyorEffect->PlayAtPhysicsPos((p0 + p1) * 0.5f);
}

void Machine::BreakConnection(Connector* conn1, const Vector3& velocity) {
  Conveyors::Conveyor* c = conn1->conveyor.get();
  if (!c) return;
  // The first velocity belongs to the source end and the second to the target end. An input
  // connector is the target end, so its pull goes into v1 and the far end stays at rest.
  const Vector3 v0 = conn1->isInput() ? engine::ZERO3 : velocity;
  const Vector3 v1 = conn1->isInput() ? velocity : engine::ZERO3;
  // Positions are read before removal, after which c must not be used. A missing end falls back to
  // the position of conn1.
  const Vector3 ps = c->source ? c->source->PhysicsPos() : conn1->PhysicsPos();
  const Vector3 pt = c->target ? c->target->PhysicsPos() : conn1->PhysicsPos();
  Conveyors::RemoveConveyor(c, v0, v1);
  UpdateAvailableConnectors();
  if (World* world = World::instance) world->ConveyorEffect(ps, v0, pt, v1);
}

// The move waits for a one-shot event, so the conveyor list is not relinked under a caller that
// may be walking it. The connector, its conveyor and the geometry are checked again, since they
// can disappear in between.
void Machine::MoveInputConnectorToLastPosition(InputConnector* conn) {
  engine::Ref<InputConnector> ref(conn);
  World::OneShotEvent([ref] {
    InputConnector* c = ref.get();
    Geometry* g = World::geometry;
    if (!c || !c->conveyor || !c->conveyor->IsValid() || !g) return;
    Conveyors::Conveyor* conv = c->conveyor.get();
    // The node must leave its old place before it can be linked at the end.
    conv->conveyors_node.Unlink();
    g->conveyors.AddLast(conv->conveyors_node, conv);
  });
}

// --- looks and sound ---

engine::Color Machine::HighlightedColor() const {
  // Not hovered gives clear, held gives the dragging colour, and hovered alone gives the highlight
  // material's colour. A missing world or material also falls back to clear.
  if (entered == 0) return engine::COLOR_CLEAR;
  if (grab) return World::instance ? World::instance->draggingObjectColor : engine::COLOR_CLEAR;
  World* world = World::instance;
  return world && world->highlightObjectMaterial ? world->highlightObjectMaterial->color() : engine::COLOR_CLEAR;
}

// Describes a plane across the view's forward axis: xyz is the scaled normal and w its dot product
// with a point on the plane. That point slides from -f at highlight 0 through the centre at 0.5 to
// +f at 1. Dividing by the squared scale keeps the band in proportion: at uniform scale 2, f is
// twice as long and n half as long as at scale 1.
Vector4 Machine::ComputeHighlightProjExtra(engine::Node* view) {
  const Vector3 f = view->TransformVector(Vector3(0, 0, 1)) * 1.25f;
  const float s = view->lossyScale().y;
  const Vector3 n = f * 2.75f / (s * s);
  const Vector3 c = view->position() + f * (2.0f * highlight - 1.0f);
  return {n.x, n.y, n.z, engine::Dot(n, c)};
}

void Machine::ReorientClaw(VelourUI::Controller* ctrl) {
  if (engine::Node* view = GetExternalTransform()) {
    const Vector3 f = view->forward();
    ScalerRotater::SetTargetPoint(*ctrl, Vector4(f.x, f.y, f.z, 0.0f));
  } else {
    ScalerRotater::SetTargetPoint(*ctrl, ScalerRotater::NO_TARGET);
  }
}

void Machine::PlayHoverSound(VelourUI::Controller* ctrl, float factor) {
  ControllerSound* snd = ControllerSound::Get(*ctrl);
  if (!snd || snd->machineHoverSound.empty()) return;
  // The last entry serves machines without a kind or with one beyond the list. With 6 sounds, kind
  // 2 uses index 2, while kind 9 uses index 5. The empty check above keeps the subtraction from
  // wrapping.
  size_t index = snd->machineHoverSound.size() - 1;
  if (auto kind = GetMachineKind()) {
    const auto k = static_cast<size_t>(*kind);
    if (k < snd->machineHoverSound.size()) index = k;
  }
  engine::AudioSource* src = snd->machineHoverSound[index].get();
  if (!src) return;
  // Before the instance has started, its sources still hold the template's volumes.
  const float volume = index < snd->machineHoverVolume.size() ? snd->machineHoverVolume[index] : src->volume;
  ScalerRotater::SetBackgroundSoundEffect(*ctrl, src);
  // An earlier ramp could still be raising a volume, so it is stopped before the new one starts
  // from silence.
  if (ramp_) StopRoutine(ramp_);
  src->volume = 0;
  ramp_ = StartRoutine(RampVolume(src, volume * factor));
}

void Machine::StopHoverSound(VelourUI::Controller* ctrl) {
  if (ramp_) StopRoutine(ramp_);
  // 0 marks that no ramp is running, so the handle is not stopped twice.
  ramp_ = 0;
  ScalerRotater::SetBackgroundSoundEffect(*ctrl, nullptr);
}

// Raises the volume in a straight line: after a quarter of HOVER_RAMP_TIME it is a quarter of
// target. The source is held as a Ref because it may be destroyed between frames, which ends the
// ramp.
engine::Routine Machine::RampVolume(engine::AudioSource* asrc, float target) {
  engine::Ref<engine::AudioSource> src(asrc);
  float remaining = HOVER_RAMP_TIME;
  while (remaining > 0) {
    if (!src) co_return;
    src->volume = target * (1.0f - remaining / HOVER_RAMP_TIME);
    co_await engine::NextFrame();
    remaining -= engine::Time::deltaTime;
  }
  // The loop's last step falls short of the target, so the exact value is set here.
  if (src) src->volume = target;
}

}  // namespace fab
