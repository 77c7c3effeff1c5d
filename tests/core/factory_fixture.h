// FactoryTest: TestWorld with small objects to hang connectors on. Box is a plain object; Machine says it
// is a machine (optionally one that conveyor lines do not drag) and has a rigid body; Sink takes items
// while `accepting` and counts them. Conveyors are joined directly; the frame's dispatch moves them.
#pragma once

#include <memory>
#include <vector>

#include "core/connector.h"
#include "core/conveyor.h"
#include "core/floating_item.h"
#include "core/geometry_object.h"
#include "engine/physics/physics.h"
#include "engine/scene.h"
#include "test_world.h"

namespace fabtest {

// Unsaved, never highlighted.
class TestObject : public fab::GeometryObject {
 public:
  engine::Vector4 NullProjExtra() const override { return {}; }
  engine::Vector4 ComputeHighlightProjExtra(engine::Node*) override { return {}; }
  FabrikonSave::ObjType SF_ObjType() const override { return FabrikonSave::ObjType::Unknown; }
};

class TestBox : public TestObject {};

class TestMachine : public TestObject {
 public:
  bool dont_drag = false;
  bool IsMachine() const override { return true; }
  bool ConveyorLinesDontDragMe() const override { return dont_drag; }
};

class TestSink : public TestObject {
 public:
  bool accepting = true;
  std::vector<fab::ItemDescription*> received;
  bool ReceiveItem(fab::InputConnector*, fab::ItemDescription* item) override {
    if (!accepting) return false;
    received.push_back(item);
    return true;
  }
};

class FactoryTest : public TestWorld {
 protected:
  using Conveyor = fab::Conveyors::Conveyor;
  using CItem = fab::Conveyors::ConveyorItem;

  template <class T>
  T* Object(const char* name, const engine::Vector3& position) {
    engine::Node* n = engine::Node::Create(name, registry_node);
    n->SetPosition(position);
    return n->AddComponent<T>();
  }
  TestMachine* Machine(const char* name, const engine::Vector3& position) {
    TestMachine* m = Object<TestMachine>(name, position);
    engine::Rigidbody* rb = m->node()->AddComponent<engine::Rigidbody>();
    rb->SetUseGravity(false);
    return m;
  }
  fab::OutputConnector* Out(fab::GeometryObject* owner, const engine::Vector3& local = {0, 0, 0}) {
    engine::Node* n = engine::Node::Create("Out", owner->node());
    n->SetLocalPosition(local);
    return n->AddComponent<fab::OutputConnector>();
  }
  fab::InputConnector* In(fab::GeometryObject* owner, const engine::Vector3& local = {0, 0, 0}) {
    engine::Node* n = engine::Node::Create("In", owner->node());
    n->SetLocalPosition(local);
    return n->AddComponent<fab::InputConnector>();
  }

  // A full conveyor of `length` metres along +Z from a box at `from` into a sink.
  struct Line {
    TestBox* source_obj;
    TestSink* sink;
    fab::OutputConnector* out;
    fab::InputConnector* in;
    std::shared_ptr<Conveyor> conveyor;
  };
  Line MakeLine(float length, const engine::Vector3& from = {0, 1, 0}) {
    Line l;
    l.source_obj = Object<TestBox>("Source", from);
    l.sink = Object<TestSink>("Sink", from + engine::Vector3(0, 0, length));
    l.out = Out(l.source_obj);
    l.in = In(l.sink);
    l.conveyor = fab::Connector::ConnectConveyor(l.out, l.in);
    return l;
  }

  fab::ItemTypeIndex Type(const char* name) { return geometry->GetTypeIndex(Item(name)); }
  CItem Ore(float position) { return CItem{Type("iron_ore"), position}; }
  CItem Empty(float position) { return CItem{fab::ItemTypeIndex(0), position}; }

  static std::vector<float> Positions(const Conveyor& c) {
    std::vector<float> out;
    c.ForEachItem([&](const CItem& it) { out.push_back(it.position01); });
    return out;
  }
  // Floating items made so far, started or not.
  static size_t FloatingCount() { return engine::FindObjectsOfType<fab::FloatingItem>(true).size(); }
  std::vector<fab::FloatingItem*> Floating() const {
    return engine::FindObjectsOfType<fab::FloatingItem>(true);
  }
  // A static scenery box of edge `size` at `p`.
  engine::Node* Wall(const engine::Vector3& p, const engine::Vector3& size) {
    engine::Node* n = engine::Node::Create("Wall");
    n->SetLayer(fab::Geometry::SCALING_STATIC_LAYER);
    n->SetPosition(p);
    n->AddComponent<engine::BoxCollider>()->SetSize(size);
    return n;
  }
};

}  // namespace fabtest
