// The physics components: loaded from templates, in the world only while enabled and instantiated.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>

#include "physics_fixture.h"

namespace {

using engine::BoxCollider;
using engine::CapsuleCollider;
using engine::Collider;
using engine::Node;
using engine::Physics;
using engine::Rigidbody;
using engine::SphereCollider;
using engine::SpringJoint;
using engine::Vector3;
using fabtest::PhysicsContentTest;
using fabtest::PhysicsTest;

// One template exercises each way a component finds its partners: a collider joins the body on its
// parent node, and a joint finds its connected body by node name.
TEST_F(PhysicsContentTest, ComponentsLoadFromTemplates) {
  auto dir = data_dir_ / "content";
  std::filesystem::create_directories(dir / "PhysicsTest");
  std::ofstream(dir / "PhysicsTest" / "pair.json") << R"({
    "name": "Pair", "components": [ { "type": "Rigidbody", "mass": 2, "drag": 0.5, "useGravity": false,
      "isKinematic": true } ],
    "children": [
      { "name": "Hull", "layer": 9, "components": [ { "type": "BoxCollider", "size": [1, 2, 3],
        "center": [0, 1, 0] } ] },
      { "name": "Zone", "layer": 13, "components": [ { "type": "CapsuleCollider", "isTrigger": true,
        "radius": 0.25, "height": 3, "direction": 2 } ] },
      { "name": "Other", "position": [5, 0, 0], "components": [ { "type": "Rigidbody" },
        { "type": "SphereCollider", "radius": 0.3 } ] },
      { "name": "Joint", "components": [ { "type": "SpringJoint", "connectedBody": "Other", "spring": 0.1,
        "damper": 5, "massScale": 0, "enableCollision": true } ] } ] })";
  // The file is written and its root added before Load, which looks the template up by its path
  // below the root.
  engine::Content::AddRoot(dir, true);
  auto* tpl = engine::Content::Load<engine::Template>("PhysicsTest/pair");
  Node* n = engine::Instantiate(tpl);
  auto* rb = n->GetComponent<Rigidbody>();
  ASSERT_NE(rb, nullptr);
  EXPECT_FLOAT_EQ(rb->mass, 2);
  EXPECT_TRUE(rb->isKinematic);
  auto* hull = n->Find("Hull")->GetComponent<BoxCollider>();
  EXPECT_EQ(hull->size, Vector3(1, 2, 3));
  // Hull has no Rigidbody of its own, so its collider attaches to the one on the root node.
  EXPECT_EQ(hull->attachedRigidbody(), rb);
  auto* zone = n->Find("Zone")->GetComponent<CapsuleCollider>();
  EXPECT_TRUE(zone->isTrigger);
  EXPECT_EQ(zone->direction, 2);
  auto* joint = n->Find("Joint")->GetComponent<SpringJoint>();
  // The file gives the name "Other"; in the instance this must be the body of the instance's own
  // child, not one belonging to the template.
  EXPECT_EQ(joint->connectedBody.get(), n->Find("Other")->GetComponent<Rigidbody>());
  EXPECT_FLOAT_EQ(joint->massScale, 0);
  // Hull spans y 0 to 2 and z -1.5 to 1.5, so this point is just inside a far corner region. The
  // next one lies at y -0.2, below Hull but within the 0.25 radius of Zone, whose capsule runs
  // along z. Together they show that center, size, height and direction reached the shapes.
  EXPECT_EQ(Names(Physics::OverlapSphere({0, 1.95f, 1.4f}, 0.02f)), std::set<std::string>{"Hull"});
  EXPECT_EQ(Names(Physics::OverlapSphere({0, -0.2f, 1.3f}, 0.02f)), std::set<std::string>{"Zone"});
}

TEST_F(PhysicsTest, ComponentsLeaveTheWorldWhenDisabledOrDestroyed) {
  Node* n = Box("Crate", {0, 0, 0}, {1, 1, 1});
  Rigidbody* rb = Body(n);
  Step(1);
  EXPECT_EQ(Physics::ColliderCount(), 1u);
  EXPECT_EQ(Physics::BodyCount(), 1u);
  rb->SetEnabled(false);  // the collider stays, now static
  // Read after the first step, which has already let the crate drop a little, so it is compared
  // with this height and not with 0.
  const float y = n->position().y;
  Step(10);
  EXPECT_EQ(Physics::BodyCount(), 0u);
  EXPECT_FLOAT_EQ(n->position().y, y);
  EXPECT_EQ(n->GetComponent<Collider>()->attachedRigidbody(), nullptr);
  rb->SetEnabled(true);
  Step(10);
  EXPECT_LT(n->position().y, y);
  engine::Destroy(n);
  // Destroy takes effect with the frame, so the counts are read after one more step.
  Step(1);
  EXPECT_EQ(Physics::ColliderCount(), 0u);
  EXPECT_EQ(Physics::BodyCount(), 0u);
  EXPECT_FALSE(Physics::CheckSphere({0, 0, 0}, 10));
}

TEST_F(PhysicsTest, TemplatesGetNoBodiesUntilInstantiated) {
  auto tpl = Node::CreateDetached("Template");
  tpl->AddComponent<SphereCollider>();
  tpl->AddComponent<Rigidbody>()->useGravity = false;
  EXPECT_EQ(Physics::ColliderCount(), 0u);
  // The copy is in the world as soon as Instantiate returns: the counts and the query below follow
  // without a step.
  Node* copy = engine::Instantiate(tpl.get(), nullptr, {1, 2, 3}, engine::QUATERNION_IDENTITY);
  EXPECT_EQ(Physics::ColliderCount(), 1u);
  EXPECT_EQ(Physics::BodyCount(), 1u);
  EXPECT_EQ(Names(Physics::OverlapSphere({1, 2, 3}, 0.1f)), std::set<std::string>{copy->name});
}

}  // namespace
