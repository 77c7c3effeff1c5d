// LogisticsTest: MachineTest with the shipped building templates: routing machines, detectors, magnets,
// collectors and poles made from FabrikonBuildings as a player's unfolded item would make them, and
// helpers that join their connectors to test sources and sinks.
#pragma once

#include <string>

#include "core/floating_item.h"
#include "engine/content.h"
#include "engine/instantiate.h"
#include "machine_fixture.h"

namespace fabtest {

class LogisticsTest : public MachineTest {
 protected:
  // An object from the building template `name` at a physics pose.
  template <class T>
  T* Build(const std::string& name, const engine::Vector3& position,
           const engine::Quaternion& rotation = engine::QUATERNION_IDENTITY) {
    auto* tpl = engine::Content::Load<engine::Template>("FabrikonBuildings/" + name);
    engine::Node* n = engine::Instantiate(tpl->root(), registry_node);
    n->SetPositionAndRotation(position, rotation);
    T* obj = n->GetComponent<T>();
    EXPECT_NE(obj, nullptr) << name << " has no component of the asked kind";
    return obj;
  }
  // A sink `length` metres beyond the output along +x, joined to it; call once connectors have stubs.
  TestSink* SinkAfter(fab::OutputConnector* out, float length = 2.0f) {
    auto* sink = Object<TestSink>("Sink", out->PhysicsPos() + engine::Vector3(length, 0, 0));
    fab::InputConnector* in = In(sink);
    Step(4);
    fab::Conveyors::MakeNewConveyor(out, in);
    return sink;
  }
  // A source box `length` metres before the input, joined to it.
  fab::OutputConnector* SourceBefore(fab::InputConnector* in, float length = 2.0f) {
    auto* box = Object<TestBox>("Source", in->PhysicsPos() - engine::Vector3(length, 0, 0));
    fab::OutputConnector* out = Out(box);
    Step(4);
    fab::Conveyors::MakeNewConveyor(out, in);
    return out;
  }
  // A floating item of `item` at a physics point, at rest; started in the next frame.
  fab::FloatingItem* Float(const char* item, const engine::Vector3& at) {
    engine::Node* n = engine::Instantiate(world->floatingItemPrefab->root(), registry_node);
    n->SetPosition(at);
    auto* f = n->GetComponent<fab::FloatingItem>();
    f->itemDescription = Item(item);
    return f;
  }
  // Puts an item at the end of the input's conveyor, waiting to be offered.
  void Waiting(fab::InputConnector* in, const char* item) {
    in->conveyor->PushFirst(CItem{Type(item), 1.0f});
  }
};

}  // namespace fabtest
