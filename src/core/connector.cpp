/*
 * Joins output and input connectors by conveyors, takes them apart and moves items on and off
 * their ends. A connector without a partner holds a stub, a conveyor with one end set, on which an
 * item can wait; position01 runs from 0 at the source to 1 at the target. DisconnectConveyor
 * leaves both ends bare and starts ConnectionRoutine on them, which supplies new stubs some frames
 * later unless something else has joined them first. Code that wants to keep end items must pop
 * them before disconnecting and push them afterwards. A conveyor is shared by its two connectors,
 * and a spring joint may tie the machines behind them.
 */
#include "core/connector.h"

#include "core/geometry.h"
#include "core/geometry_object.h"
#include "core/world.h"
#include "engine/engine.h"
#include "engine/log.h"
#include "engine/physics/physics.h"
#include "engine/physics/rigidbody.h"
#include "engine/physics/spring_joint.h"
#include "engine/scene.h"

namespace fab {

using engine::Vector3;

namespace {
Geometry* Registry() {
  // Looked up on first need and remembered in World::geometry; the result can still be null, so
  // callers test it.
  if (!World::geometry) World::geometry = engine::FindObjectOfType<Geometry>(true);
  return World::geometry;
}

std::shared_ptr<Conveyors::Conveyor> Register(std::shared_ptr<Conveyors::Conveyor> c) {
  if (Geometry* g = Registry()) g->RegisterConveyor(c);
  return c;
}
}  // namespace

void Connector::Awake() { geom_obj = node()->GetComponentInParent<GeometryObject>(true); }

void Connector::Start() { InstantiateConnectorPrefab(); }

void Connector::OnDestroy() {
  DeinstantiateConnectorPrefab();
  if (conveyor) Conveyors::Unregister(*conveyor);
}

void Connector::InstantiateConnectorPrefab() {
  StartConnectionRoutine();
  // The link test keeps a connector from entering the drawing list twice.
  if (isInvisible || visible_conn_node.IsLinked()) return;
  if (Geometry* g = Registry()) g->visible_connectors.AddLast(visible_conn_node, this);
}

void Connector::DeinstantiateConnectorPrefab() { visible_conn_node.Unlink(); }

void Connector::StartConnectionRoutine() { StartRoutine(ConnectionRoutine()); }

// Can run several times for one connector, so it decides from the state found after the wait: a
// conveyor joined in the meantime is kept.
engine::Routine Connector::ConnectionRoutine() {
  co_await engine::Frames(3);
  if (!isSelfConnected) {
    if (!conveyor) {
      ConnectEmptyConveyor(this);
    } else if (conveyor->source && conveyor->target) {
      if (conveyor->DoubleSpeed()) {
        // Only a self-connected connector may join its own object.
        std::shared_ptr<Conveyor> own = conveyor;
        // RemoveConveyor makes both connectors drop the conveyor; the local shared pointer keeps
        // it alive until the call has finished.
        Conveyors::RemoveConveyor(own.get(), Vector3(0), Vector3(0));
        StartConnectionRoutine();
      } else {
        // Both ends of a conveyor run this routine, so the later one replaces the joint made by
        // the earlier one instead of adding a second.
        if (engine::SpringJoint* j = conveyor->joint.get()) engine::Destroy(j);
        conveyor->joint = ConnectJoint(conveyor->source.get(), conveyor->target.get());
      }
    }
  } else if (!conveyor && geom_obj) {
    auto outs = geom_obj->node()->GetComponentsInChildren<OutputConnector>(true);
    auto ins = geom_obj->node()->GetComponentsInChildren<InputConnector>(true);
    // Sets the conveyor on both ends, so the partner's own routine then finds it and does nothing.
    if (!outs.empty() && !ins.empty()) ConnectConveyor(outs.front(), ins.front());
  }
}

// --- joining and breaking ---

std::shared_ptr<Conveyors::Conveyor> Connector::ConnectConveyor(OutputConnector* source, InputConnector* target) {
  if (!source || !target) {
    engine::Log::Error("ConnectConveyor: needs an output and an input connector");
    return nullptr;
  }
  // Each connector holds one conveyor, so existing ones, stubs included, are taken apart first.
  if (source->conveyor) DisconnectConveyor(source->conveyor.get());
  ConveyorItem waiting;
  // Popped before the target's conveyor is disconnected, because that detaches all items still on
  // it. The item comes back with position 1 and so starts at the target end of the new conveyor.
  const bool has_waiting = target->TryPopItemAtConnector(waiting);
  if (target->conveyor) DisconnectConveyor(target->conveyor.get());
  // May be null, in which case the conveyor simply has no joint.
  engine::SpringJoint* joint = ConnectJoint(source, target);
  auto c = std::make_shared<Conveyor>();
  c->source = source;
  c->target = target;
  c->joint = joint;
  source->conveyor = c;
  target->conveyor = c;
  Register(c);
  if (has_waiting) c->PushFirst(waiting);
  return c;
}

void Connector::ConnectEmptyConveyor(Connector* connector) {
  if (auto* out = dynamic_cast<OutputConnector*>(connector)) {
    ConnectEmptyConveyor(out);
  } else if (auto* in = dynamic_cast<InputConnector*>(connector)) {
    ConnectEmptyConveyor(in);
  }
}

// Replaces the connector's pointer without taking the old conveyor apart, so any previous one must
// be disconnected beforehand.
std::shared_ptr<Conveyors::Conveyor> Connector::ConnectEmptyConveyor(OutputConnector* connector) {
  auto c = std::make_shared<Conveyor>();
  c->source = connector;
  connector->conveyor = c;
  return Register(c);
}

std::shared_ptr<Conveyors::Conveyor> Connector::ConnectEmptyConveyor(InputConnector* connector) {
  auto c = std::make_shared<Conveyor>();
  c->target = connector;
  connector->conveyor = c;
  return Register(c);
}

void Connector::DisconnectConveyor(Conveyor* conveyor) { DisconnectConveyor(conveyor, Vector3(0), Vector3(0)); }

void Connector::DisconnectConveyor(Conveyor* conveyor, const Vector3& velocity0, const Vector3& velocity1) {
  if (!conveyor) {
    engine::Log::Error("DisconnectConveyor: the connector has no conveyor yet");
    return;
  }
  // The connectors and the registry may hold the last references.
  std::shared_ptr<Conveyor> keep = conveyor->weak_from_this().lock();
  conveyor->DetachAllItems(velocity0, velocity1);
  if (engine::SpringJoint* j = conveyor->joint.get()) {
    // Rigidbody updates are queued only when a joint was really there.
    engine::Destroy(j);
    conveyor->joint.reset();
    if (OutputConnector* s = conveyor->source.get()) QueueUpdateRigidbody(s->geom_obj);
    if (InputConnector* t = conveyor->target.get()) QueueUpdateRigidbody(t->geom_obj);
  }
  if (OutputConnector* s = conveyor->source.get()) {
    // The connector may already hold another conveyor, which must not be dropped.
    if (s->conveyor.get() == conveyor) s->conveyor.reset();
    s->StartConnectionRoutine();
    conveyor->source.reset();
  }
  if (InputConnector* t = conveyor->target.get()) {
    if (t->conveyor.get() == conveyor) t->conveyor.reset();
    t->StartConnectionRoutine();
    conveyor->target.reset();
  }
  // Comes last; the local reference still keeps the conveyor alive after both connectors have let
  // go.
  Conveyors::Unregister(*conveyor);
}

void Connector::QueueUpdateRigidbody(GeometryObject* obj) {
  if (!obj) return;
  engine::Ref<GeometryObject> ref(obj);
  // The update is put off to a one-shot event, so the reference is tested again there: the object
  // may have been destroyed by then.
  World::OneShotEvent([ref] {
    if (ref) ref->UpdateRigidbody();
  });
}

engine::SpringJoint* Connector::ConnectJoint(Connector* src, Connector* dst) {
  QueueUpdateRigidbody(src->geom_obj);
  QueueUpdateRigidbody(dst->geom_obj);
  GeometryObject* m1 = src->geom_obj && src->geom_obj->IsMachine() ? src->geom_obj : nullptr;
  GeometryObject* m2 = dst->geom_obj && dst->geom_obj->IsMachine() ? dst->geom_obj : nullptr;
  // Equal covers two cases without a joint: both ends on the same machine, and neither end on a
  // machine, where both are null.
  if (m1 == m2) return nullptr;
  // The owner is the source's machine if there is one, otherwise the target's. In the second case
  // other is null and the joint ties the owner to a fixed point.
  GeometryObject* owner = m1 ? m1 : m2;
  GeometryObject* other = m1 ? m2 : nullptr;
  const bool b = owner->ConveyorLinesDontDragMe();
  // A missing second machine counts as one that is not dragged, so a lone owner that refuses
  // dragging gets no joint.
  const bool c = other ? other->ConveyorLinesDontDragMe() : true;
  if (b && c) return nullptr;
  Connector* own_end = owner == m1 ? src : dst;
  Connector* other_end = owner == m1 ? dst : src;
  engine::Rigidbody* body = other ? other->node()->GetComponent<engine::Rigidbody>() : nullptr;
  // Without a connected body the anchor stays in physics-world coordinates; with one it must be
  // expressed in that body's frame.
  Vector3 connected = other_end->PhysicsPos();
  if (body) connected = body->node()->InverseTransformPoint(connected);

  auto* joint = owner->node()->AddComponent<engine::SpringJoint>();
  joint->connectedBody = body;
  joint->anchor = owner->node()->InverseTransformPoint(own_end->PhysicsPos());
  joint->autoConfigureConnectedAnchor = false;
  joint->connectedAnchor = connected;
  joint->spring = 0.1f;
  joint->damper = 5.0f;
  joint->enableCollision = body != nullptr;
  // The side that refuses dragging gets scale 0 and the other 1. Both being 0 is ruled out by the
  // early return above.
  joint->massScale = b ? 0.0f : 1.0f;
  joint->connectedMassScale = c ? 0.0f : 1.0f;
  joint->Changed();
  return joint;
}

bool Connector::TryPopItemAtConnector(ConveyorItem& item) {
  // Cleared first, so a false result leaves a default item rather than a stale one.
  item = ConveyorItem{};
  if (!conveyor || conveyor->Count() == 0) return false;
  if (conveyor->source && conveyor->target) {
    // On a conveyor with two ends, a connector takes only an item lying right at its own end: a
    // source takes one at 0.005 but not one at 0.02. On a stub the last item is taken wherever it
    // is.
    if (conveyor->source.get() == this && conveyor->PeekFirst().position01 < 0.01f) {
      item = conveyor->PopFirst();
    } else if (conveyor->target.get() == this && conveyor->PeekLast().position01 > 0.99f) {
      item = conveyor->PopLast();
    } else {
      return false;
    }
  } else {
    item = conveyor->PopLast();
  }
  // Snapped to this connector's end, so an item taken at 0.995 by an input returns as 1.0 and can
  // be pushed onto a new conveyor as it is.
  item.position01 = isInput() ? 1.0f : 0.0f;
  return true;
}

void Connector::RemoveCompletely() {
  // Also frees the connector at the other end, whose routine then gives it a stub again.
  if (conveyor) DisconnectConveyor(conveyor.get());
  conveyor.reset();
  engine::Destroy(node());
}

void Connector::DrawConnectors() {
  World* w = World::instance;
  Geometry* g = World::geometry;
  if (!w || !g) return;
  // batch_in stands for all three batches, so they must be created and reset together.
  if (!batch_in) {
    batch_in = std::make_unique<MatrixBatchList>(w->connectorMesh, w->connectorInputMaterial);
    batch_out = std::make_unique<MatrixBatchList>(w->connectorMesh, w->connectorOutputMaterial);
    batch_manual = std::make_unique<MatrixBatchList>(w->connectorMesh, w->connectorManualMaterial);
  }
  const engine::Matrix4x4 scale = engine::TRS(Vector3(0), engine::QUATERNION_IDENTITY, Vector3(0.1f));
  for (Connector* c : g->visible_connectors) {
    if (c->isDeactivated) continue;
    // Applied from right to left: the mesh is shrunk in the connector's own frame, placed in the
    // physics world and then carried into the global one.
    const engine::Matrix4x4 m = World::current_physics_to_global_matrix * c->node()->localToWorldMatrix() * scale;
    (c->isManual ? *batch_manual : c->isInput() ? *batch_in : *batch_out).Add(m);
  }
  batch_in->Flush();
  batch_out->Flush();
  batch_manual->Flush();
}

// --- by hand ---

std::shared_ptr<Conveyors::Conveyor> Conveyors::MakeNewConveyor(Connector* conn1, Connector* conn2) {
  // The arguments may come in either order: given (input, output), a becomes conn2 and b conn1.
  // Two outputs or two inputs fail the casts below.
  Connector* a = conn1 && conn1->isOutput() ? conn1 : conn2;
  Connector* b = a == conn1 ? conn2 : conn1;
  auto* out = dynamic_cast<OutputConnector*>(a);
  auto* in = dynamic_cast<InputConnector*>(b);
  if (!out || !in) {
    engine::Log::Error("MakeNewConveyor: needs one output and one input connector");
    return nullptr;
  }
  if (!out->conveyor || !in->conveyor) {
    engine::Log::Error("MakeNewConveyor: a connector has no conveyor yet");
    return nullptr;
  }
  Connector::ConveyorItem at_out, at_in;
  // Both end items are saved before anything is disconnected, while the conveyors still know their
  // ends.
  const bool has_out = out->TryPopItemAtConnector(at_out);
  const bool has_in = in->TryPopItemAtConnector(at_in);
  Connector::DisconnectConveyor(out->conveyor.get());
  // Joining the two ends of one conveyor again leaves nothing more to take apart.
  if (in->conveyor) Connector::DisconnectConveyor(in->conveyor.get());
  std::shared_ptr<Conveyor> c = Connector::ConnectConveyor(out, in);
  // PushFirst adds at the source end, so the target's item at 1 goes in before the source's item
  // at 0 to keep positions ascending.
  if (has_in) c->PushFirst(at_in);
  if (has_out) c->PushFirst(at_out);
  return c;
}

void Conveyors::RemoveConveyor(Conveyor* conveyor, const Vector3& velocity0, const Vector3& velocity1) {
  if (!conveyor) {
    engine::Log::Error("RemoveConveyor: the connector has no conveyor yet");
    return;
  }
  std::shared_ptr<Conveyor> keep = conveyor->weak_from_this().lock();
  // Copied because DisconnectConveyor clears the conveyor's references to both ends.
  OutputConnector* source = conveyor->source.get();
  InputConnector* target = conveyor->target.get();
  Connector::ConveyorItem at_source, at_target;
  const bool has_source = source && source->conveyor.get() == conveyor && source->TryPopItemAtConnector(at_source);
  const bool has_target = target && target->conveyor.get() == conveyor && target->TryPopItemAtConnector(at_target);
  Connector::DisconnectConveyor(conveyor, velocity0, velocity1);
  if (source) {
    // The stub is made at once, not left to the routine that DisconnectConveyor started; that
    // routine later finds a conveyor with one end and changes nothing.
    auto stub = Connector::ConnectEmptyConveyor(source);
    if (has_source) stub->PushFirst(at_source);
  }
  if (target) {
    auto stub = Connector::ConnectEmptyConveyor(target);
    if (has_target) stub->PushFirst(at_target);
  }
}

// --- items at connectors ---

bool OutputConnector::CanPushItemNow() const {
  if (!conveyor) return false;
  if (conveyor->Count() == 0) return true;
  // position01 is a fraction, so it is multiplied by the length to compare a distance: on a length
  // of 2, a first item at 0.1 is 0.2 away.
  return conveyor->PeekFirst().position01 * conveyor->linear_length >= Conveyors::SEPARATION;
}

bool OutputConnector::PushItem(ItemDescription* item) {
  Geometry* g = Registry();
  if (!g || !CanPushItemNow()) return false;
  conveyor->PushFirst(ConveyorItem{g->GetTypeIndex(item), 0.0f});
  return true;
}

bool OutputConnector::PushItemPushingForward(ItemDescription* item) {
  Geometry* g = Registry();
  if (!g || !conveyor) return false;
  Conveyor& c = *conveyor;
  if (c.Count() > 0) {
    // Slot spacing as a fraction of the length; the lower bound on the length avoids dividing by
    // zero. A length of 3.64 gives a = 0.1.
    const float a = 0.364f / std::max(c.linear_length, 0.01f);
    // The chain: items from the first one that sit below their slot mark.
    int end = c.StartIndex();
    // With a = 0.1 and items at 0.05, 0.12 and 0.5, the marks are 0.1, 0.2 and 0.3. The first two
    // items lie below theirs and form the chain; the third ends it. The loop further down then
    // moves them to 0.1 and 0.2, freeing position 0.
    float d = a, e = a;
    for (; end < c.EndIndex(); ++end, d += a) {
      const ConveyorItem& it = c.GetItem(end);
      if (it.position01 >= d) break;
      // Refuses before any item has been moved.
      if (it.type_index.IsEmpty()) return false;
    }
    if (end == c.EndIndex()) {
      // Every item is in the way: pack the chain against the end.
      d -= a;
      const float f = 1.0f + 0.02f * a;
      // When the last mark overshoots the end, the first slot shrinks by the excess. With a = 0.5
      // and three items in the way, d is 1.5 and f is 1.01, so e drops to 0.01.
      if (d > f) e = a - (d - f);
    }
    float x = e;
    for (int i = c.StartIndex(); i < end; ++i) {
      ConveyorItem it = c.GetItem(i);
      const float t = std::clamp(x, 0.0f, 1.0f);
      // Items are only ever moved forward; one already past its slot stays put.
      if (it.position01 < t) {
        it.position01 = t;
        c.SetItem(i, it);
      }
      x = t + a;
    }
    // Refuses when the first slot lost over 2% of the spacing. The chain has been pushed forward
    // by then, so a false result can still have changed positions.
    if (e < 0.98f * a) return false;
  }
  c.PushFirst(ConveyorItem{g->GetTypeIndex(item), 0.0f});
  return true;
}

bool OutputConnector::Blocked() const {
  if (!conveyor) return true;
  // An item waiting on a stub has nowhere to go and blocks the output.
  if (!conveyor->target && conveyor->Count() > 0) return true;
  return !Conveyors::Conveyor::SpaceForItem(node()->position(), 1.0f, Conveyors::STATIC_MASK);
}

ItemDescription* InputConnector::DescriptionOf(const ConveyorItem& item) const {
  Geometry* g = Registry();
  return g ? g->GetItemDescription(item.type_index) : nullptr;
}

// Drops the batches built from the old world's mesh and materials; the next DrawConnectors builds
// them afresh.
static const bool kConnectorResetHook = [] {
  engine::Engine::hooks().reset.Add([] {
    Connector::batch_in.reset();
    Connector::batch_out.reset();
    Connector::batch_manual.reset();
  });
  return true;
}();

REGISTER_COMPONENT(OutputConnector);
REGISTER_COMPONENT(InputConnector);

}  // namespace fab
