// The pair cache: Bullet's hashed pairs, plus each proxy's partners so that one proxy's pairs are found
// without walking every pair of the world.
#include <algorithm>

#include "engine/physics/physics.h"
#include "engine/physics/world_internal.h"

namespace engine::physics_detail {

// Keeps a partner list per proxy beside Bullet's hashed pairs, so that work on one proxy touches
// just its own pairs. Each pair is listed under both proxies, and both entries must come and go
// with it. Bullet may refuse a pair or already have it, so a changed pair count is what shows that
// the lists need updating.
btBroadphasePair* PairCache::addOverlappingPair(btBroadphaseProxy* p0, btBroadphaseProxy* p1) {
  const int before = getNumOverlappingPairs();
  btBroadphasePair* pair = btHashedOverlappingPairCache::addOverlappingPair(p0, p1);
  if (getNumOverlappingPairs() != before) {
    partners[p0].push_back(p1);
    partners[p1].push_back(p0);
  }
  return pair;
}

namespace {

void Forget(std::unordered_map<const btBroadphaseProxy*, std::vector<btBroadphaseProxy*>>& partners,
            btBroadphaseProxy* self, btBroadphaseProxy* other) {
  auto it = partners.find(self);
  if (it == partners.end()) return;
  auto& v = it->second;
  if (auto at = std::find(v.begin(), v.end(), other); at != v.end()) {
    *at = v.back();
    // The last entry fills the gap, so the order of partners is not kept.
    v.pop_back();
  }
  // Empty lists go too, so no key is left for a proxy without pairs.
  if (v.empty()) partners.erase(it);
}

}  // namespace

void* PairCache::removeOverlappingPair(btBroadphaseProxy* p0, btBroadphaseProxy* p1, btDispatcher* d) {
  const int before = getNumOverlappingPairs();
  void* info = btHashedOverlappingPairCache::removeOverlappingPair(p0, p1, d);
  if (getNumOverlappingPairs() != before) {
    Forget(partners, p0, p1);
    Forget(partners, p1, p0);
  }
  return info;
}

void PairCache::removeOverlappingPairsContainingProxy(btBroadphaseProxy* p, btDispatcher* d) {
  // Bullet's walk removes through the virtual removeOverlappingPair, which keeps the partner lists
  // right in this mode too.
  if (Physics::walkAllPairs) return btHashedOverlappingPairCache::removeOverlappingPairsContainingProxy(p, d);
  auto it = partners.find(p);
  if (it == partners.end()) return;
  // The list is taken out before the loop, leaving just the other side's entry to forget for each
  // pair.
  const std::vector<btBroadphaseProxy*> others = std::move(it->second);
  partners.erase(it);
  for (btBroadphaseProxy* o : others) {
    btHashedOverlappingPairCache::removeOverlappingPair(p, o, d);
    Forget(partners, o, p);
  }
}

void PairCache::cleanProxyFromPairs(btBroadphaseProxy* p, btDispatcher* d) {
  if (Physics::walkAllPairs) return btHashedOverlappingPairCache::cleanProxyFromPairs(p, d);
  auto it = partners.find(p);
  if (it == partners.end()) return;
  // Cleaning keeps the pairs, so the list can be walked in place.
  for (btBroadphaseProxy* o : it->second)
    if (btBroadphasePair* pair = findPair(p, o)) cleanOverlappingPair(*pair, d);
}

}  // namespace engine::physics_detail
