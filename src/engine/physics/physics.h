// Physics: the world of rigid bodies, colliders and springs (on Bullet), and the queries against it.
// The world steps once per fixed step after FixedUpdate (Engine hook physicsStep): drag, springs, the step,
// poses written back to dynamic bodies' nodes, then trigger contacts. Queries see every node's current
// pose, including nodes moved by code since the last step.
//
// Layer collision matrix: every pair of layers collides unless content says otherwise. The content file
// "physics/layers.json" (optional) holds { "ignore": [[a, b], ...] } with layers 0..31; it is read when
// the world is created (first use after each Engine::Reset). IgnoreLayerCollision changes it from code.
// The matrix filters contacts and trigger reports (per collider, also inside compound bodies); queries are
// filtered by their own layer mask only.
//
// Trigger contacts: a trigger collider reports OnTriggerEnter once, OnTriggerStay every physics step
// (the entering one included) and OnTriggerExit once, for every collider whose shape overlaps it
// (narrow phase, penetration depth > 0). Pairs need a body on at least one side: triggers do not see
// static colliders, and static triggers do not see each other. Calls go to the active, enabled components
// of both collider nodes and of the nodes of their bodies, with the other collider as argument. A
// collider that is disabled or destroyed leaves its pairs without an exit call.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/math.h"
#include "engine/physics/collider.h"
#include "engine/physics/rigidbody.h"
#include "engine/physics/spring_joint.h"

namespace engine {

enum class QueryTriggers { Collide, Ignore };

inline constexpr uint32_t ALL_LAYERS = 0xFFFFFFFFu;

struct RaycastHit {
  Vector3 point{0, 0, 0};
  Vector3 normal{0, 0, 0};
  float distance = 0;
  Collider* collider = nullptr;
};

class Physics {
 public:
  static inline Vector3 gravity{0, -9.81f, 0};

  // Colliders on `layerMask` whose shape overlaps the sphere (touching counts), each once.
  static std::vector<Collider*> OverlapSphere(const Vector3& center, float radius,
                                              uint32_t layerMask = ALL_LAYERS,
                                              QueryTriggers triggers = QueryTriggers::Collide);
  // Same answers as OverlapSphere, without building the list; stops at the first collider found.
  static bool CheckSphere(const Vector3& center, float radius, uint32_t layerMask = ALL_LAYERS,
                          QueryTriggers triggers = QueryTriggers::Collide);
  // Whether any collider on `layerMask` may lie in the box lo..hi: the broadphase bounds only, so a
  // false answer is certain and a true one may be a near miss.
  static bool AnyColliderInBounds(const Vector3& lo, const Vector3& hi, uint32_t layerMask = ALL_LAYERS,
                                  QueryTriggers triggers = QueryTriggers::Collide);
  // Grows whenever a collider on one of the layers is added, removed, moved or reshaped: an answer about
  // those layers stays true while the stamp does not change.
  static uint64_t LayerStamp(uint32_t layerMask);
  // The same overlap through Bullet's general contact test; kept to compare against (tests, benchmark).
  static std::vector<Collider*> OverlapSphereContactTest(const Vector3& center, float radius,
                                                         uint32_t layerMask = ALL_LAYERS,
                                                         QueryTriggers triggers = QueryTriggers::Collide);

  // The nearest collider the ray enters within maxDistance. A collider containing the origin is not hit.
  static bool Raycast(const Vector3& origin, const Vector3& direction, RaycastHit* hit = nullptr,
                      float maxDistance = 1e30f, uint32_t layerMask = ALL_LAYERS,
                      QueryTriggers triggers = QueryTriggers::Collide);
  // Raycast from start towards end, no further than end.
  static bool Linecast(const Vector3& start, const Vector3& end, RaycastHit* hit = nullptr,
                       uint32_t layerMask = ALL_LAYERS, QueryTriggers triggers = QueryTriggers::Collide);
  // Every collider the ray enters within maxDistance, nearest first.
  static std::vector<RaycastHit> RaycastAll(const Vector3& origin, const Vector3& direction,
                                            float maxDistance, uint32_t layerMask = ALL_LAYERS,
                                            QueryTriggers triggers = QueryTriggers::Collide);

  static void IgnoreLayerCollision(int layer1, int layer2, bool ignore = true);
  static bool GetIgnoreLayerCollision(int layer1, int layer2);
  // Layers that collide with `layer`, as a mask.
  static uint32_t GetLayerCollisionMask(int layer);

  // Brings the world up to date with the nodes now (queries and steps do this themselves).
  static void SyncTransforms();
  // On: the pairs of one collider or body are found by walking every pair of the world, as Bullet's own
  // cache does (the benchmark's baseline); off, each proxy's own list of partners is used.
  static inline bool walkAllPairs = false;
  // Number of colliders and bodies the world holds (for tests and diagnostics).
  static size_t ColliderCount();
  static size_t BodyCount();
};

}  // namespace engine
