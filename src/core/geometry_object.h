// GeometryObject: the base of everything that stands in the factory world (machines, mines, goals,
// poles, portals). This file holds what the world frame needs: registration in the registry, the
// readiness step that moves the object under the registry and mirrors its renderers into the visible
// tree, and the mirror node. The kinds' virtual operations build on it.
#pragma once

#include <optional>

#include "core/catalogue.h"
#include "core/intrusive_list.h"
#include "engine/component.h"
#include "engine/node.h"

namespace fab {

class InputConnector;

class GeometryObject : public engine::Component {
 public:
  IntrusiveListNode<GeometryObject> geom_objs_node;

  // Registration: joins the registry; when the world is already loaded, queues the readiness step.
  void Start() override;
  void OnDestroy() override;

  // Readiness step: under the registry node, renderers moved into a visible copy under the world node.
  // Kinds extend it and call the base first.
  virtual void StartWhenWorldReady();
  virtual bool ReceiveItem(InputConnector* connector, ItemDescription* item) { return false; }
  virtual void AttachExternalRenderer(engine::Node* node) { _external_transform = node; }
  virtual std::optional<Recipe::Kind> GetMachineKind() const { return std::nullopt; }
  // Conveyor joints pull machines only; a machine may refuse to be dragged by its conveyor lines.
  virtual bool IsMachine() const { return false; }
  virtual bool ConveyorLinesDontDragMe() const { return false; }
  // The late per-frame step, run by the conveyor component once the world is loaded.
  virtual void LateControllersUpdate() {}
  // Queued as a one-shot action whenever a connection of the object changes.
  virtual void UpdateRigidbody() {}
  // Throws an item out as a floating item: along `direction` when given (never more than 90 degrees
  // off), else a random one; from `position`, else the object's own.
  void EjectItem(ItemDescription* item, const std::optional<engine::Vector3>& direction = std::nullopt,
                 const std::optional<engine::Vector3>& position = std::nullopt);

  // For objects that stay in the scene when a new game starts: readiness as a one-shot action.
  void KeepExistingObjectForNewGame();
  engine::Node* GetExternalTransform() const { return _external_transform.get(); }

 protected:
  engine::Ref<engine::Node> _external_transform;
};

}  // namespace fab
