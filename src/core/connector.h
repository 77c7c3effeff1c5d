// Connectors: the points on an object where a conveyor starts (OutputConnector) or ends (InputConnector).
// Every free connector carries a stub (a conveyor with only its end); joining two connectors makes a full
// conveyor, with a spring joint that pulls the two machines together. Objects push items into output
// connectors and take the items waiting at input connectors. A connector rebuilds its connection three
// frames after it starts and after each change (the connection routine). Connectors are drawn in three
// instanced batches (input, output, manual) after the conveyors.
#pragma once

#include <memory>

#include "core/batch_list.h"
#include "core/conveyor.h"
#include "core/intrusive_list.h"
#include "engine/component.h"
#include "engine/node.h"
#include "engine/routine.h"

namespace engine {
class SpringJoint;
}

namespace fab {

class GeometryObject;
class ItemDescription;

class Connector : public engine::Component {
 public:
  using Conveyor = Conveyors::Conveyor;
  using ConveyorItem = Conveyors::ConveyorItem;

  bool isInvisible = false;
  bool isManual = false;
  bool isSelfConnected = false;
  template <class F>
  static void Fields(F& f) {
    f.Add(FAB_FIELD(Connector, isInvisible))
        .Add(FAB_FIELD(Connector, isManual))
        .Add(FAB_FIELD(Connector, isSelfConnected));
  }

  // The owning object: the nearest GeometryObject at or above this node, found in Awake.
  GeometryObject* geom_obj = nullptr;
  std::shared_ptr<Conveyor> conveyor;
  bool isDeactivated = false;
  IntrusiveListNode<Connector> visible_conn_node;

  virtual bool isOutput() const { return false; }
  virtual bool isInput() const { return false; }
  // The node's scene position, which is its physics position (the registry sits at the origin).
  engine::Vector3 PhysicsPos() const { return node()->position(); }

  // --- joining and breaking ---

  // A new full conveyor from `source` to `target`; what either carried before flies off, except the item
  // waiting at the target, which stays at the new conveyor's end.
  static std::shared_ptr<Conveyor> ConnectConveyor(OutputConnector* source, InputConnector* target);
  // A new stub of the connector's kind (none for a connector of neither kind).
  static void ConnectEmptyConveyor(Connector* connector);
  static std::shared_ptr<Conveyor> ConnectEmptyConveyor(OutputConnector* connector);
  static std::shared_ptr<Conveyor> ConnectEmptyConveyor(InputConnector* connector);
  // Items fly off with velocities blended from the source end to the target end; the joint goes, both
  // ends lose the conveyor and rebuild their connection. Null logs an error and changes nothing.
  static void DisconnectConveyor(Conveyor* conveyor);
  static void DisconnectConveyor(Conveyor* conveyor, const engine::Vector3& velocity0,
                                 const engine::Vector3& velocity1);
  static bool IsCompletelyDisconnected(const Conveyor& conveyor) { return !conveyor.source && !conveyor.target; }
  // The spring that makes a conveyor pull machines together; none between two non-machines, within one
  // machine, or when neither side may be dragged.
  static engine::SpringJoint* ConnectJoint(Connector* src, Connector* dst);
  static void DrawConnectors();
  // Queues the owner's rigid-body update as a one-shot action.
  static void QueueUpdateRigidbody(GeometryObject* obj);

  bool IsCompletelyDisconnected() const { return !conveyor || IsCompletelyDisconnected(*conveyor); }
  bool IsConnectedToOther() const { return conveyor && conveyor->source && conveyor->target; }
  bool IsConnectedToDifferentMachine() const { return IsConnectedToOther() && !isSelfConnected; }
  // Takes the item that sits at this connector (the one a conveyor change must carry over); it comes
  // back with position 1 at an input connector, 0 at an output connector.
  bool TryPopItemAtConnector(ConveyorItem& item);
  void RemoveCompletely();
  void InstantiateConnectorPrefab();
  void DeinstantiateConnectorPrefab();
  void StartConnectionRoutine();

  void Awake() override;
  void Start() override;
  void OnDestroy() override;

  static inline std::unique_ptr<MatrixBatchList> batch_in, batch_out, batch_manual;

 private:
  engine::Routine ConnectionRoutine();
};

class OutputConnector : public Connector {
 public:
  bool isOutput() const override { return true; }
  // Room for an item at the connector: an empty conveyor, or the first item 0.4 m away.
  bool CanPushItemNow() const;
  bool PushItem(ItemDescription* item);
  // Puts the item in even on a crowded conveyor by pushing the items in its way forward; fails, leaving
  // the moved items moved, when they are packed against the end or an empty item is in the way.
  bool PushItemPushingForward(ItemDescription* item);
  bool Blocked() const;
};

class InputConnector : public Connector {
 public:
  bool isInput() const override { return true; }
  // Takes the last item when it waits here (at exactly 1, or on a stub) and `accept` takes it.
  template <class Accept>
  bool TryPopItemWaitingAtInputConnector(Accept&& accept);

 private:
  ItemDescription* DescriptionOf(const ConveyorItem& item) const;
};

template <class Accept>
bool InputConnector::TryPopItemWaitingAtInputConnector(Accept&& accept) {
  if (!conveyor || conveyor->Count() == 0) return false;
  const ConveyorItem& last = conveyor->PeekLast();
  if (last.position01 != 1.0f && conveyor->source) return false;
  if (!accept(DescriptionOf(last))) return false;
  conveyor->PopLast();
  return true;
}

}  // namespace fab
