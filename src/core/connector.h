// Connectors: the points on an object where a conveyor starts (OutputConnector) or ends (InputConnector).
// This file holds the connector's data and its place in the registry's visible-connector list; attaching
// conveyors, stubs, joints, item hand-over and drawing build on it.
#pragma once

#include <memory>

#include "core/conveyor.h"
#include "core/intrusive_list.h"
#include "engine/component.h"
#include "engine/node.h"

namespace fab {

class GeometryObject;

class Connector : public engine::Component {
 public:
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
  std::shared_ptr<Conveyors::Conveyor> conveyor;
  bool isDeactivated = false;
  IntrusiveListNode<Connector> visible_conn_node;

  virtual bool isOutput() const { return false; }
  virtual bool isInput() const { return false; }
  // The node's scene position, which is its physics position (the registry sits at the origin).
  engine::Vector3 PhysicsPos() const { return node()->position(); }

  void Awake() override;
};

class OutputConnector : public Connector {
 public:
  bool isOutput() const override { return true; }
};

class InputConnector : public Connector {
 public:
  bool isInput() const override { return true; }
};

}  // namespace fab
