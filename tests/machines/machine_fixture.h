// MachineTest: the factory world of tests/core (TestWorld with small objects) with scripted hands, as in the dispatch
// tests, placed in the physics frame, and machines built in code: a node on the
// geometry layer with a box collider, a rigid body and connectors, whose machine component starts once
// the world is loaded. Hands act through the real dispatch of FabrikonController.
#pragma once

#include <memory>
#include <vector>

#include "core/factory_fixture.h"
#include "engine/physics/rigidbody.h"
#include "machines/machine.h"
#include "engine/xr/scripted_runtime.h"
#include "vrui/velour.h"

namespace fabtest {

// A machine that takes no items and saves nothing. Pinned: always kinematic; loose: never kinematic once
// released; otherwise the game's rule (kinematic while held or with nothing attached).
class DragMachine : public fab::Machine {
 public:
  enum class Body { Pinned, Loose, Game };
  Body body = Body::Pinned;
  bool MustBeFrozen(int n) const override {
    if (body == Body::Game) return Machine::MustBeFrozen(n);
    return grab || body == Body::Pinned;
  }
  FabrikonSave::ObjType SF_ObjType() const override { return FabrikonSave::ObjType::Unknown; }
};

class MachineTest : public FactoryTest {
 protected:
  struct Conn {
    bool output;
    engine::Vector3 local;
    bool manual = false;
  };

  void StartWorld() {
    FactoryTest::StartWorld();
    rt_ = engine::Xr::Scripted();
    ctrls_ = VelourUI::Velour::GetControllers();
    for (int h = 0; h < 2; ++h) rt_->SetHandPose(h, engine::XrPose{PARK[h], engine::QUATERNION_IDENTITY});
    Step();
    for (int h = 0; h < 2; ++h) offset_[h] = ctrls_[h]->position() - PARK[h];
  }

  // A machine of kind T at a physics position, its connectors in order; ready after a few frames.
  template <class T>
  T* MakeMachine(const char* name, const engine::Vector3& position, const std::vector<Conn>& conns,
                 bool dynamic_body = false) {
    engine::Node* n = engine::Node::Create(name, registry_node);
    n->SetLayer(fab::Geometry::SCALING_GEOMETRY_LAYER);
    n->SetPosition(position);
    n->AddComponent<engine::BoxCollider>()->SetSize(engine::Vector3(0.5f));
    auto* rb = n->AddComponent<engine::Rigidbody>();
    rb->SetUseGravity(false);
    rb->SetKinematic(!dynamic_body);
    // Before the connectors: they find their owner when they wake.
    T* machine = n->AddComponent<T>();
    for (const Conn& c : conns) {
      engine::Node* cn = engine::Node::Create(c.output ? "Out" : "In", n);
      cn->SetLocalPosition(c.local);
      fab::Connector* conn = c.output ? static_cast<fab::Connector*>(cn->AddComponent<fab::OutputConnector>())
                                      : static_cast<fab::Connector*>(cn->AddComponent<fab::InputConnector>());
      conn->isManual = c.manual;
    }
    return machine;
  }

  // Hand `h` with its hotspot at a point of the physics frame (read in the next frame).
  void Hand(int h, const engine::Vector3& physics) {
    rt_->SetHandPose(h, engine::XrPose{world->GetGlobalPos(physics) - offset_[h], engine::QUATERNION_IDENTITY});
  }
  void Trigger(int h, float v) { rt_->SetIndexTrigger(h, v); }
  void Park(int h) { Hand(h, PARK[h]); }

  // Takes `m` with hand 0 at its centre: hover, then trigger down.
  void Grab(fab::Machine* m) {
    Hand(0, m->node()->position());
    Step(2);
    Trigger(0, 1);
    Step();
    ASSERT_TRUE(m->grab) << "the trigger did not take the machine";
  }
  // Moves the held machine by `delta` over `frames` frames.
  void DragBy(const engine::Vector3& from, const engine::Vector3& delta, int frames) {
    for (int i = 1; i <= frames; ++i) {
      Hand(0, from + delta * (static_cast<float>(i) / frames));
      Step();
    }
  }

  // Conveyors with both ends.
  int FullConveyors() const {
    int n = 0;
    for (Conveyor* c : geometry->conveyors)
      if (c->source && c->target) ++n;
    return n;
  }

  // Where the hands wait, far from every machine (as in the dispatch tests).
  static inline const engine::Vector3 PARK[2] = {{-10, 1, 0}, {10, 1, 0}};
  engine::ScriptedRuntime* rt_ = nullptr;
  std::vector<VelourUI::Controller*> ctrls_;
  engine::Vector3 offset_[2];
};

}  // namespace fabtest
