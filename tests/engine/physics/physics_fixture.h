// Fixture for the physics tests: a fresh engine stepping physics at 50 Hz under earth gravity, and small
// helpers that place collider nodes and bodies.
#pragma once

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "engine/node.h"
#include "engine/physics/physics.h"
#include "engine_fixture.h"

namespace fabtest {

class PhysicsTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    engine::Time::fixedDeltaTime = 0.02f;
    engine::Engine::SetFixedStep(0.02);
    engine::Physics::gravity = engine::Vector3(0, -9.81f, 0);
  }

  // A node on `layer` at `pos` (local to `parent` when there is one).
  static engine::Node* Place(const std::string& name, engine::Vector3 pos, int layer, engine::Node* parent) {
    engine::Node* n = engine::Node::Create(name, parent);
    n->SetLayer(layer);
    if (parent)
      n->SetLocalPosition(pos);
    else
      n->SetPosition(pos);
    return n;
  }
  static engine::Node* Box(const std::string& name, engine::Vector3 pos, engine::Vector3 size, int layer = 0,
                           bool trigger = false, engine::Node* parent = nullptr) {
    engine::Node* n = Place(name, pos, layer, parent);
    auto* c = n->AddComponent<engine::BoxCollider>();
    c->SetSize(size);
    c->SetTrigger(trigger);
    return n;
  }
  static engine::Node* Sphere(const std::string& name, engine::Vector3 pos, float radius, int layer = 0,
                              bool trigger = false, engine::Node* parent = nullptr) {
    engine::Node* n = Place(name, pos, layer, parent);
    auto* c = n->AddComponent<engine::SphereCollider>();
    c->SetRadius(radius);
    c->SetTrigger(trigger);
    return n;
  }
  static engine::Rigidbody* Body(engine::Node* n, float mass = 1, bool gravity = true) {
    auto* rb = n->AddComponent<engine::Rigidbody>();
    rb->SetMass(mass);
    rb->SetUseGravity(gravity);
    return rb;
  }
  static std::set<std::string> Names(const std::vector<engine::Collider*>& cs) {
    std::set<std::string> out;
    for (engine::Collider* c : cs) out.insert(c->node()->name);
    return out;
  }
};

// Physics tests that write content (under the test's data folder) before the world reads it.
class PhysicsContentTest : public PhysicsTest {
 protected:
  void WriteLayers(const std::string& text) {
    auto dir = data_dir_ / "content";
    std::filesystem::create_directories(dir / "physics");
    std::ofstream(dir / "physics" / "layers.json") << text;
    engine::Content::AddRoot(dir, true);
  }
};

}  // namespace fabtest
