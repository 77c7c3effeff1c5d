// Internal to the physics layer: what the components tell the world. The world (world.cpp) is the only
// file that includes Bullet.
#pragma once

namespace engine {
class Collider;
class Rigidbody;
class SpringJoint;
}  // namespace engine

namespace engine::physics_detail {

void AddCollider(Collider* c);
void RemoveCollider(Collider* c);
void ColliderChanged(Collider* c);
void AddBody(Rigidbody* rb);
void RemoveBody(Rigidbody* rb);
void BodyChanged(Rigidbody* rb);
void AddSpring(SpringJoint* j);
void RemoveSpring(SpringJoint* j);
void SpringChanged();

}  // namespace engine::physics_detail

#include "engine/physics/collider.h"
#include "engine/physics/rigidbody.h"

namespace engine::physics_detail {

struct Access {
  static ColliderRec* Rec(const Collider* c) { return c->rec_; }
  static void SetRec(Collider* c, ColliderRec* r) { c->rec_ = r; }
  static BodyRec* Rec(const Rigidbody* b) { return b->rec_; }
  static void SetRec(Rigidbody* b, BodyRec* r) { b->rec_ = r; }
};

}  // namespace engine::physics_detail
