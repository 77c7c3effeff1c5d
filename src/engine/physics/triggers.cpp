// Triggers: the trigger contacts of each step, as enter, stay and exit calls to the components of both
// sides, in registration order.
#include <algorithm>
#include <exception>

#include "engine/log.h"
#include "engine/physics/world_internal.h"

namespace engine::physics_detail {

namespace {

// Finds the collider behind one side of a contact. A lone object carries its rec directly; a body
// needs the child index of the contact point, which is a position in `children`. Any other object,
// or an index out of range, gives null and the caller skips the point.
ColliderRec* RecOf(const btCollisionObject* o, int child) {
  if (o->getUserIndex() == USER_COLLIDER_OBJECT) return static_cast<ColliderRec*>(o->getUserPointer());
  if (o->getUserIndex() == USER_BODY) {
    auto* b = static_cast<BodyRec*>(o->getUserPointer());
    if (child >= 0 && child < static_cast<int>(b->children.size())) return b->children[child];
  }
  return nullptr;
}

bool PairLess(const PairKey& x, const PairKey& y) {
  if (x.a->order != y.a->order) return x.a->order < y.a->order;
  return x.b->order < y.b->order;
}

// Calls the trigger handler on the components of `self`'s node and of its body's node.
void Deliver(Collider* self, Collider* other, int kind) {
  // Held as refs in a list of their own, because a handler may add or destroy components while the
  // loop runs.
  std::vector<Ref<Component>> targets;
  Node* n = self->node();
  for (auto& c : n->components()) targets.emplace_back(c.get());
  if (Rigidbody* rb = self->attachedRigidbody(); rb && rb->node() != n)
    for (auto& c : rb->node()->components()) targets.emplace_back(c.get());
  Ref<Collider> other_ref(other);
  for (auto& t : targets) {
    Component* c = t.get();
    if (!c || c->IsDestroyPending() || !c->isActiveAndEnabled()) continue;
    if (!other_ref.get()) return;
    try {
      if (kind == 0)
        c->OnTriggerEnter(other);
      else if (kind == 1)
        c->OnTriggerStay(other);
      else
        c->OnTriggerExit(other);
    } catch (const std::exception& ex) {
      Log::Error("trigger handler of {} on '{}' failed: {}", c->type().name, c->node()->name, ex.what());
    }
  }
}

}  // namespace

void World::ReportTriggers() {
  std::vector<PairKey> now;
  const int count = dispatcher.getNumManifolds();
  for (int i = 0; i < count; ++i) {
    btPersistentManifold* m = dispatcher.getManifoldByIndexInternal(i);
    const btCollisionObject* o0 = m->getBody0();
    const btCollisionObject* o1 = m->getBody1();
    if (o0->hasContactResponse() && o1->hasContactResponse()) continue;
    for (int p = 0; p < m->getNumContacts(); ++p) {
      const btManifoldPoint& pt = m->getContactPoint(p);
      // Bullet also keeps points whose shapes are near but still apart; only real penetration
      // counts as touching.
      if (pt.getDistance() >= 0) continue;
      ColliderRec* a = RecOf(o0, pt.m_index0);
      ColliderRec* b = RecOf(o1, pt.m_index1);
      if (!a || !b || a == b) continue;
      if (!(a->IsTrigger() || b->IsTrigger())) continue;
      if (!(layer_masks[a->layer] & LayerBit(b->layer))) continue;
      // One fixed order per pair, so that the same two colliders compare equal whichever side
      // Bullet listed first. The sort and `unique` then fold several contact points into one
      // entry.
      if (a->order > b->order) std::swap(a, b);
      now.push_back({a, b});
    }
  }
  std::sort(now.begin(), now.end(), PairLess);
  now.erase(std::unique(now.begin(), now.end()), now.end());

  struct Event {
    Ref<Collider> a, b;
    int kind;  // 0 enter, 1 stay, 2 exit
  };
  std::vector<Event> events;
  size_t i = 0, k = 0;
  const auto& prev = trigger_pairs;
  std::vector<PairKey> exits;
  while (i < now.size() || k < prev.size()) {
    // Merges two sorted lists. With now = {A, C} and prev = {A, B}, A gets a stay, B goes to the
    // exits, and C gets an enter and a stay in the same step.
    if (k >= prev.size() || (i < now.size() && PairLess(now[i], prev[k]))) {
      events.push_back({now[i].a->c, now[i].b->c, 0});
      events.push_back({now[i].a->c, now[i].b->c, 1});
      ++i;
    } else if (i >= now.size() || PairLess(prev[k], now[i])) {
      exits.push_back(prev[k]);
      ++k;
    } else {
      events.push_back({now[i].a->c, now[i].b->c, 1});
      ++i;
      ++k;
    }
  }
  for (auto& e : exits) events.push_back({e.a->c, e.b->c, 2});
  // Clear before set: a collider in both the old and the new list must end up marked.
  for (const PairKey& p : trigger_pairs) p.a->in_trigger_pair = p.b->in_trigger_pair = false;
  for (const PairKey& p : now) p.a->in_trigger_pair = p.b->in_trigger_pair = true;
  // Stored before any handler runs, so a handler that removes a collider edits the new list
  // through DropPairs.
  trigger_pairs = std::move(now);

  for (auto& e : events) {
    Collider* a = e.a.get();
    Collider* b = e.b.get();
    if (!a || !b || !Access::Rec(a) || !Access::Rec(b)) continue;
    Deliver(a, b, e.kind);
    // The first delivery may have destroyed or unregistered either side, so both are looked up
    // again.
    if (!e.a.get() || !e.b.get() || !Access::Rec(e.a.get()) || !Access::Rec(e.b.get())) continue;
    Deliver(b, a, e.kind);
  }
}

void World::DropPairs(ColliderRec* r) {
  // Most colliders touch no trigger: their removal must not walk every trigger pair.
  if (!r->in_trigger_pair) return;
  std::erase_if(trigger_pairs, [r](const PairKey& p) { return p.a == r || p.b == r; });
}

}  // namespace engine::physics_detail
