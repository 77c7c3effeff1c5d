// Layers and pair filtering: the layer collision matrix (from content, changed from code) and which pairs
// of Bullet objects, and of compound children, may touch at all.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>

#include "engine/content.h"
#include "engine/log.h"
#include "engine/physics/physics.h"
#include "engine/physics/world_internal.h"

namespace engine::physics_detail {

namespace {

// Decides which pairs may touch, using 32 masks in which bit b of row a means that layers a and b
// collide. PairAllowed judges whole Bullet objects by the union of their layers, and
// ChildPairAllowed then judges single colliders inside compounds. The masks must stay symmetric,
// because lookups read one side's row. Existing pairs are not judged again by themselves, so
// whoever changes a mask, a body's layers or its kind has to call Refilter, as
// IgnoreLayerCollision does.
bool ValidLayer(int layer) { return layer >= 0 && layer <= 31; }

// One side of a broadphase pair, as the filter sees it.
struct Side {
  // Null for a static collider.
  BodyRec* body = nullptr;
  bool trigger = false;
  // One bit for a collider's own object, the union of its colliders' layers for a body.
  uint32_t layers = 0;
};

// An object with neither user index yields an empty side; its zero mask makes PairAllowed refuse
// it.
Side SideOf(const btCollisionObject* o) {
  Side s;
  if (o->getUserIndex() == USER_COLLIDER_OBJECT) {
    auto* r = static_cast<ColliderRec*>(o->getUserPointer());
    s.body = r->body;
    s.trigger = r->placed_trigger;
    s.layers = LayerBit(r->layer);
  } else if (o->getUserIndex() == USER_BODY) {
    auto* b = static_cast<BodyRec*>(o->getUserPointer());
    s.body = b;
    s.layers = b->layers;
  }
  return s;
}

}  // namespace

void World::LoadLayerMatrix() {
  const std::string path = "physics/layers";
  if (!Content::Exists(path)) return;
  try {
    auto json = Content::ReadJson(path + ".json");
    const Json* ignore = json->is_object() && json->contains("ignore") ? &(*json)["ignore"] : nullptr;
    if (!ignore || !ignore->is_array()) throw ContentError("field 'ignore' must be an array of layer pairs");
    uint32_t masks[32];
    // Rows are built in a local copy and stored after the last entry passes, so a bad entry
    // halfway leaves layer_masks untouched.
    for (auto& m : masks) m = ALL_LAYERS;
    for (size_t i = 0; i < ignore->size(); ++i) {
      const Json& p = (*ignore)[i];
      if (!p.is_array() || p.size() != 2 || !p[0].is_number_integer() || !p[1].is_number_integer())
        throw ContentError("ignore[" + std::to_string(i) + "] must be a pair of layer numbers");
      const int a = p[0].get<int>(), b = p[1].get<int>();
      if (!ValidLayer(a) || !ValidLayer(b))
        throw ContentError("ignore[" + std::to_string(i) + "] has a layer outside 0..31");
      // The pair [3, 5] clears bit 5 in row 3 and bit 3 in row 5.
      masks[a] &= ~LayerBit(b);
      masks[b] &= ~LayerBit(a);
    }
    std::copy(std::begin(masks), std::end(masks), std::begin(layer_masks));
  } catch (const std::exception& e) {
    Log::Error("{}.json: {}; every layer collides with every layer", path, e.what());
  }
}

// Needed because a compound's union can pass for the sake of one child: if layers 2 and 3 ignore
// each other, a body with layers 1 and 2 still pairs with layer 3, and its layer 2 child is
// refused here. Shapes without a collider record are let through.
bool World::ChildPairAllowed(const btCollisionShape* s0, const btCollisionShape* s1) {
  auto* a = static_cast<const ColliderRec*>(s0->getUserPointer());
  auto* b = static_cast<const ColliderRec*>(s1->getUserPointer());
  if (!a || !b || !g_world) return true;
  return (g_world->layer_masks[a->layer] & LayerBit(b->layer)) != 0;
}

bool World::LayersCollide(uint32_t a, uint32_t b) const {
  // Walks the set bits of a: 0b101 tests rows 0 and 2 against b. An empty mask, as of a body
  // without colliders, collides with nothing.
  for (int l = 0; a && l < 32; ++l, a >>= 1)
    if ((a & 1) && (layer_masks[l] & b)) return true;
  return false;
}

uint64_t World::BodyPairKey(const BodyRec* a, const BodyRec* b) {
  uint64_t x = a->order, y = b->order;
  // Sorting makes the key the same both ways: orders 7 and 3 give (3 << 32) ^ 7. Keys stay
  // distinct while orders fit in 32 bits.
  if (x > y) std::swap(x, y);
  return (x << 32) ^ y;
}

bool World::PairAllowed(const btCollisionObject* o0, const btCollisionObject* o1) const {
  const Side a = SideOf(o0), b = SideOf(o1);
  if (!a.body && !b.body) return false;
  // Colliders of one body never meet each other, its triggers included.
  if (a.body == b.body) return false;
  // Triggers are settled before the movement and no_collide tests, so kinematic bodies and
  // excluded body pairs can still produce trigger reports.
  if (a.trigger || b.trigger) {
    if (!a.body || !b.body) {
      // A trigger sees bodies only; a static trigger sees only the colliders of bodies.
      const Side& other = a.trigger ? b : a;
      if (!other.body) return false;
    }
    return LayersCollide(a.layers, b.layers);
  }
  const bool a_moves = a.body && !a.body->kinematic, b_moves = b.body && !b.body->kinematic;
  // Solid contact needs a dynamic body on at least one side, as nothing else can be pushed.
  if (!a_moves && !b_moves) return false;
  if (a.body && b.body && no_collide.count(BodyPairKey(a.body, b.body))) return false;
  return LayersCollide(a.layers, b.layers);
}

void World::CleanPairs(btCollisionObject* o) {
  // Drops the pairs' cached algorithms and contacts but keeps the pairs themselves.
  if (auto* h = o->getBroadphaseHandle()) pair_cache.cleanProxyFromPairs(h, &dispatcher);
}

void World::Refilter(btCollisionObject* o) {
  btBroadphaseProxy* h = o->getBroadphaseHandle();
  if (!h) return;
  if (auto it = pair_cache.partners.find(h); it != pair_cache.partners.end()) {
    // A copy, because removing a pair edits this list and may erase its map entry.
    const std::vector<btBroadphaseProxy*> others = it->second;
    for (btBroadphaseProxy* p : others)
      if (!pair_cache.needsBroadphaseCollision(h, p)) pair_cache.removeOverlappingPair(h, p, &dispatcher);
  }
  // The broadphase keeps a pair for every two overlapping tree leaves (fattened bounds), so look with
  // the leaf's bounds, not the tight ones.
  struct Adder : btBroadphaseAabbCallback {
    PairCache* cache;
    btBroadphaseProxy* self;
    bool process(const btBroadphaseProxy* p) override {
      // Adding runs the filter itself and returns an existing pair unchanged, so neither forbidden
      // nor duplicate pairs arise.
      if (p != self) cache->addOverlappingPair(self, const_cast<btBroadphaseProxy*>(p));
      return true;
    }
  } adder;
  adder.cache = &pair_cache;
  adder.self = h;
  const btDbvtNode* leaf = static_cast<btDbvtProxy*>(h)->leaf;
  const btVector3 lo = leaf ? leaf->volume.Mins() : h->m_aabbMin;
  const btVector3 hi = leaf ? leaf->volume.Maxs() : h->m_aabbMax;
  broadphase.aabbTest(lo, hi, adder);
}

}  // namespace engine::physics_detail

namespace engine {

using physics_detail::LayerBit;
using physics_detail::W;

void Physics::IgnoreLayerCollision(int layer1, int layer2, bool ignore) {
  if (!physics_detail::ValidLayer(layer1) || !physics_detail::ValidLayer(layer2)) {
    Log::Error("IgnoreLayerCollision: layers must be 0..31, got {} and {}", layer1, layer2);
    return;
  }
  auto& w = W();
  const uint32_t before1 = w.layer_masks[layer1], before2 = w.layer_masks[layer2];
  auto set = [&](int a, int b) {
    if (ignore)
      w.layer_masks[a] &= ~LayerBit(b);
    else
      w.layer_masks[a] |= LayerBit(b);
  };
  set(layer1, layer2);
  set(layer2, layer1);
  // Without a real change the costly pass over the world is skipped.
  if (before1 == w.layer_masks[layer1] && before2 == w.layer_masks[layer2]) return;
  // Pairs that exist keep their contacts unless refiltered: the matrix is asked only when a pair is made.
  for (auto& r : w.colliders)
    if (r->object) w.Refilter(r->object.get());
  for (auto& b : w.bodies)
    if (b->in_world) w.Refilter(b->body.get());
}

bool Physics::GetIgnoreLayerCollision(int layer1, int layer2) {
  if (!physics_detail::ValidLayer(layer1) || !physics_detail::ValidLayer(layer2)) return false;
  // One row is enough because both directions are written together.
  return !(W().layer_masks[layer1] & LayerBit(layer2));
}

uint32_t Physics::GetLayerCollisionMask(int layer) {
  if (!physics_detail::ValidLayer(layer)) return 0;
  return W().layer_masks[layer];
}

}  // namespace engine
