// The conveyor demo's two objects (content/scenes/ConveyorDemo): a source that joins its output
// connector to a sink's input connector once the world is loaded and then puts an item on the conveyor
// every `interval` seconds, and a sink that takes every item that reaches it.
#pragma once

#include "core/connector.h"
#include "core/geometry_object.h"
#include "engine/object.h"

namespace fab {

class ConveyorDemoSource : public GeometryObject {
 public:
  ItemDescription* item = nullptr;
  float interval = 1.0f;
  engine::Ref<InputConnector> target;
  template <class F>
  static void Fields(F& f) {
    f.Add(FAB_FIELD(ConveyorDemoSource, item))
        .Add(FAB_FIELD(ConveyorDemoSource, interval))
        .Add(FAB_FIELD(ConveyorDemoSource, target));
  }

  engine::Vector4 NullProjExtra() const override { return {}; }
  engine::Vector4 ComputeHighlightProjExtra(engine::Node*) override { return {}; }
  FabrikonSave::ObjType SF_ObjType() const override { return FabrikonSave::ObjType::Unknown; }
  void LateControllersUpdate() override;

  int pushed = 0;

 private:
  bool joined_ = false;
  float since_push_ = 0;
};

class ConveyorDemoSink : public GeometryObject {
 public:
  engine::Vector4 NullProjExtra() const override { return {}; }
  engine::Vector4 ComputeHighlightProjExtra(engine::Node*) override { return {}; }
  FabrikonSave::ObjType SF_ObjType() const override { return FabrikonSave::ObjType::Unknown; }
  bool ReceiveItem(InputConnector* connector, ItemDescription* item) override;

  int received = 0;
};

}  // namespace fab
