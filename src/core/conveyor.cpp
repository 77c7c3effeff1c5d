/*
 * Moves items along conveyors once per frame and draws them, and lets controllers point at and
 * grab items. A conveyor keeps its items in two vectors that together form one queue ordered from
 * source to target, with positions stored as fractions of the line. Each frame
 * LateControllersUpdate walks the registered conveyors: ProcessConveyor steps the items from the
 * target end backwards, hands arrivals to the target's object and turns blocked ones into floating
 * items. The same walk collects line segments and feeds a spatial grid that later answers
 * nearest-conveyor searches. File-level state (the walk snapshot, batch table, scenery stamp and
 * grid) is shared by these steps, so their order within the frame matters.
 */
#include "core/conveyor.h"

#include <cmath>
#include <algorithm>
#include <limits>
#include <unordered_map>

#include "core/connector.h"
#include "core/floating_item.h"
#include "core/geometry.h"
#include "core/geometry_object.h"
#include "core/utils.h"
#include "core/world.h"
#include "engine/content.h"
#include "engine/engine.h"
#include "engine/log.h"
#include "engine/physics/collider.h"
#include "engine/physics/physics.h"
#include "engine/random.h"
#include "engine/render/graphics.h"
#include "engine/render/mesh.h"
#include "engine/time.h"
#include "game/controller_sound.h"
#include "game/fabrikon_controller.h"
#include "game/scaler_rotater.h"
#include "machines/grab_item.h"
#include "vrui/controller.h"
#include "vrui/controller_tracker.h"
#include "vrui/velour.h"

namespace fab {

using engine::Matrix4x4;
using engine::Vector3;

// True only when both ends belong to the same non-null object; a stub, or two ends without an
// object, gives false. ProcessConveyor repeats this test inline for the speed, while the line
// colour comes from here, so the two must stay alike.
bool Conveyors::Conveyor::DoubleSpeed() const {
  OutputConnector* s = source.get();
  InputConnector* t = target.get();
  return s && t && s->geom_obj && s->geom_obj == t->geom_obj;
}

// The queue runs through reverse_items from back to front and then through forward_items from
// front to back. The first item is therefore the back of reverse_items, which is cheap to remove;
// only when that vector is empty does the front of forward_items go, shifting the rest.
Conveyors::ConveyorItem Conveyors::Conveyor::PopFirst() {
  RequireItems("PopFirst");
  ConveyorItem removed;
  if (!reverse_items.empty()) {
    removed = reverse_items.back();
    reverse_items.pop_back();
  } else {
    removed = forward_items.front();
    forward_items.erase(forward_items.begin());
  }
  RecordHasLeft(removed.type_index);
  return removed;
}

// Takes the item nearest the target. With forward_items empty, the other items move over from
// reverse_items: for the order A, B, C stored as {C, B, A}, forward_items becomes {A, B} and C is
// returned. Item indices can change here, so do not keep an index across a call.
Conveyors::ConveyorItem Conveyors::Conveyor::PopLast() {
  RequireItems("PopLast");
  ConveyorItem removed;
  if (!forward_items.empty()) {
    removed = forward_items.back();
    forward_items.pop_back();
  } else {
    // Relies on RequireItems above, since size() - 1 would wrap around on an empty vector.
    // Stopping at 1 leaves out element 0, the item being removed.
    for (size_t i = reverse_items.size() - 1; i >= 1; --i) forward_items.push_back(reverse_items[i]);
    removed = reverse_items[0];
    reverse_items.clear();
  }
  RecordHasLeft(removed.type_index);
  return removed;
}

// Call this after the removal: it records type and time only if the conveyor is now empty, so it
// remembers the item that emptied it. Empty items leave no record.
void Conveyors::Conveyor::RecordHasLeft(ItemTypeIndex type) {
  if (Count() == 0 && !type.IsEmpty()) {
    left_type_index = type;
    left_time = engine::Time::time;
  }
}

void Conveyors::Conveyor::KeepItemsWhere(const std::function<bool(const ConveyorItem&)>& keep) {
  MiscUtils::KeepItemsInList(reverse_items, keep);
  MiscUtils::KeepItemsInList(forward_items, keep);
}

// Tries to fit the item in at its position with at least `mindelta` metres to its neighbours,
// shifting the new item but not the others. On success `item` holds the adjusted position even
// when `really_insert` is false, which makes that a dry run. On failure neither the item nor the
// conveyor changes.
bool Conveyors::Conveyor::InsertItem(ConveyorItem& item, float mindelta, bool really_insert) {
  std::vector<ConveyorItem> list;
  list.reserve(Count() + 1);
  int k = -1;
  ForEachItem([&](const ConveyorItem& it) {
    // The strict comparison puts the new item after those already at the same position.
    if (k < 0 && it.position01 > item.position01) {
      k = static_cast<int>(list.size());
      list.push_back(item);
    }
    list.push_back(it);
  });
  if (k < 0) {
    k = static_cast<int>(list.size());
    list.push_back(item);
  }
  const int n = static_cast<int>(list.size());

  float a, b;
  OutputConnector* s = source.get();
  InputConnector* t = target.get();
  if (s && t) {
    // Turns metres into a fraction of the line. On a 2 m line a mindelta of 0.2 gives 0.1: between
    // neighbours at 0.4 and 0.7 the item may sit from 0.5 to 0.6, so one asked for at 0.45 lands
    // on 0.5. Between 0.4 and 0.55 the bounds cross (0.5 > 0.45) and the insertion fails.
    const float d = mindelta / std::max(engine::Distance(s->PhysicsPos(), t->PhysicsPos()), 0.00001f);
    if (k - 1 > 0) {
      // An empty item next to the new one does not set the bound; the item beyond it does. An
      // empty item at index 0 has nothing behind it and is used as it is.
      const ConveyorItem& prev = list[k - 1].type_index.IsEmpty() ? list[k - 2] : list[k - 1];
      b = prev.position01 + d;
    } else if (k - 1 == 0) {
      b = list[0].position01 + d;
    } else {
      b = 0;
    }
    int j = k + 1;
    if (j < n && list[j].type_index.IsEmpty()) ++j;
    a = j < n ? list[j].position01 - d : 1.0f;
    if (b > a) return false;
  } else {
    // A stub holds at most one inserted item, at position 0, because it has no length to spread
    // items over.
    if (Count() > 0) return false;
    a = b = 0;
  }

  if (b > item.position01) {
    item.position01 = b;
  } else if (a < item.position01) {
    item.position01 = a;
  }
  list[k].position01 = item.position01;
  if (really_insert) {
    // The merged list is already in queue order, so it becomes forward_items whole and
    // reverse_items must be emptied, or its items would appear twice.
    reverse_items.clear();
    forward_items = std::move(list);
  }
  return true;
}

// Finds the item by exact float equality, so `item` must carry the position as read from this
// conveyor, with no step in between. It replaces the first match and returns false when the item
// has moved or gone.
bool Conveyors::Conveyor::ChangeItemInPlace(const ConveyorItem& item) {
  for (int i = StartIndex(); i < EndIndex(); ++i) {
    if (GetItem(i).position01 == item.position01) {
      SetItem(i, item);
      return true;
    }
  }
  return false;
}

namespace {
// The scenery stamp of this step, read again after anything that may have moved colliders: a dropped
// item (a new body) or a target that took an item.
uint64_t g_stamp = 0;
bool g_stamp_stale = true;

// Reads the physics stamp at most once between invalidations. Code that adds a body or lets an
// object react must set g_stamp_stale, or SceneryFree goes on trusting answers from before the
// change.
uint64_t SceneryStamp() {
  if (g_stamp_stale) {
    g_stamp = engine::Physics::LayerStamp(Conveyors::STATIC_AND_MAGNET_MASK);
    g_stamp_stale = false;
  }
  return g_stamp;
}

// Each type's batch during the step, looked up once per step rather than per item.
std::vector<MatrixBatchList*> g_batches;
}  // namespace

// --- item renderer ---

Conveyors::Conveyor::ItemRenderer::ItemRenderer(const Vector3& start, const Vector3& end, float angle,
                                                bool nondetachable_)
    : source_pos(start), target_pos(end), nondetachable(nondetachable_) {
  // The look rotation along the line with up (cos a, 2, sin a), built as its matrix: this runs for every
  // conveyor every frame.
  mat = Matrix4x4(ITEM_SCALE);
  // Matrix4x4(ITEM_SCALE) puts the scale on the whole diagonal, so w has to go back to 1.
  mat[3][3] = 1.0f;
  if (start != end) {
    const Vector3 f = engine::Normalize(end - start);
    float sin_a, cos_a;
    ::sincosf(angle, &sin_a, &cos_a);
    const Vector3 r = glm::cross(Vector3(cos_a, 2.0f, sin_a), f);
    const float rlen = glm::length(r);
    // When the line runs parallel to the tilted up vector the cross product vanishes; the items
    // then keep the unrotated, scaled matrix instead of dividing by almost zero. A stub, where
    // start equals end, keeps it too.
    if (f != Vector3(0) && rlen >= 1e-6f) {
      const Vector3 rn = r / rlen;
      const Vector3 u = glm::cross(f, rn);
      mat[0] = engine::Vector4(rn * ITEM_SCALE, 0.0f);
      mat[1] = engine::Vector4(u * ITEM_SCALE, 0.0f);
      mat[2] = engine::Vector4(f * ITEM_SCALE, 0.0f);
    }
  }
  // Items are drawn in the global frame: its rotation part and the segment are mapped once here.
  const Matrix4x4& g = World::current_physics_to_global_matrix;
  const glm::mat3 g3(g);
  global_ = Matrix4x4(g3 * glm::mat3(mat));
  global_start_ = g3 * start + Vector3(g[3]);
  // Left unnormalised on purpose of the arithmetic: multiplied by position01 it gives the offset
  // from the start, so 0.5 lands in the middle of the segment.
  global_dir_ = g3 * (end - start);
  // Outside the step g_batches is empty, so a renderer made there has a batch count of 0.
  batches_ = g_batches.data();
  batch_count_ = g_batches.size();
}

Matrix4x4 Conveyors::Conveyor::ItemRenderer::GetMatrix(float position01) const {
  Matrix4x4 m = mat;
  m[3] = engine::Vector4(GetPoint(position01), 1.0f);
  return m;
}

// Fetches the batch through the item type instead of the per-step table, so it also works for a
// type that has no entry in that table.
void Conveyors::Conveyor::ItemRenderer::AddLookingUp(const ConveyorItem& item) const {
  Geometry* g = World::geometry;
  if (!g) return;
  Matrix4x4 m = global_;
  m[3] = engine::Vector4(global_start_ + global_dir_ * item.position01, 1.0f);
  g->GetItemRtType(item.type_index)->batch.Add(m);
}

bool Conveyors::Conveyor::ItemRenderer::Blocked(float position01, float radius, uint32_t mask) const {
  return engine::Physics::CheckSphere(GetPoint(position01), radius, mask, engine::QueryTriggers::Collide);
}

// False means the item has already become a floating item; the caller must then remove it from the
// queue, or it would exist twice.
bool Conveyors::Conveyor::ItemRenderer::StayPutQuerying(const ConveyorItem& item, float radius_factor) const {
  if (Blocked(item.position01, ITEM_RADIUS * radius_factor, STATIC_AND_MAGNET_MASK)) {
    CreateDetachedItem(item);
    return false;
  }
  return true;
}

// Creates the floating item at the item's place on the line but leaves the conveyor's queue alone;
// removing the entry is the caller's job. Without a world, geometry or prefab it logs a warning
// and returns null, and callers still drop the entry.
FloatingItem* Conveyors::Conveyor::ItemRenderer::CreateDetachedItem(const ConveyorItem& item) const {
  World* w = World::instance;
  Geometry* g = World::geometry;
  if (!w || !g || !w->floatingItemPrefab) {
    engine::Log::Warning("conveyor: no floating-item template; an item is lost");
    return nullptr;
  }
  g_stamp_stale = true;
  engine::Node* n = engine::Instantiate(w->floatingItemPrefab, g->node());
  n->SetPositionAndRotation(GetPoint(item.position01), engine::GetRotation(mat));
  FloatingItem* fi = n->GetComponent<FloatingItem>();
  if (!fi) fi = n->AddComponent<FloatingItem>();
  fi->itemDescription = g->GetItemDescription(item.type_index);
  return fi;
}

FloatingItem* Conveyors::Conveyor::ItemRenderer::CreateDetachedItem(const ConveyorItem& item,
                                                                     const Vector3& velocity) const {
  FloatingItem* fi = CreateDetachedItem(item);
  if (fi) fi->SetInitialVelocity(velocity);
  return fi;
}

// --- simulation ---

void Conveyors::Conveyor::GetPhysicsBounds(Vector3& p1, Vector3& p2) const {
  OutputConnector* s = source.get();
  InputConnector* t = target.get();
  // A stub yields the same point for both ends, and a conveyor with no ends yields the origin.
  // ProcessConveyor holds a copy of this rule that must match.
  p2 = t ? t->PhysicsPos() : s ? s->PhysicsPos() : Vector3(0, 0, 0);
  p1 = s ? s->PhysicsPos() : p2;
}

Conveyors::Conveyor::ItemRenderer Conveyors::Conveyor::MakeItemRenderer() const {
  Vector3 p1, p2;
  GetPhysicsBounds(p1, p2);
  return ItemRenderer(p1, p2, angle, false);
}

Matrix4x4 Conveyors::Conveyor::GetItemMatrix(float position01) const {
  return MakeItemRenderer().GetMatrix(position01);
}

// Not a pure query: when ReceiveItem returns true the object has taken the item, so the caller has
// to pop it. The stamp goes stale whatever the answer, as the object may have moved colliders
// while deciding.
bool Conveyors::Conveyor::TargetAccepts(const ConveyorItem& item) const {
  InputConnector* t = target.get();
  Geometry* g = World::geometry;
  if (!t || !t->geom_obj || !g) return false;
  g_stamp_stale = true;
  return t->geom_obj->ReceiveItem(t, g->GetItemDescription(item.type_index));
}

// Tells whether the box around the segment, widened by `reach`, holds no scenery or magnet
// collider. The box of a diagonal line covers much more than the line, so false only means that
// the items must be checked one by one. A reach of 0.1 is measured as 0.125: a later 0.12 reuses
// the answer, while 0.13 queries again.
bool Conveyors::Conveyor::SceneryFree(const Vector3& p1, const Vector3& p2, float reach) {
  const uint64_t stamp = SceneryStamp();
  SceneryCache& c = scenery_cache_;
  if (c.stamp == stamp && c.p1 == p1 && c.p2 == p2 && c.reach >= reach) return c.free;
  // Measured a little wider than asked, so small changes of the frame time keep the answer.
  const float r = reach * 1.25f;
  const Vector3 lo = glm::min(p1, p2) - Vector3(r), hi = glm::max(p1, p2) + Vector3(r);
  c.free = !engine::Physics::AnyColliderInBounds(lo, hi, STATIC_AND_MAGNET_MASK, engine::QueryTriggers::Collide);
  // Read after the query, so the answer is filed under the stamp in force once the query has run.
  // g_stamp follows, so that the next call compares against the same value.
  c.stamp = engine::Physics::LayerStamp(STATIC_AND_MAGNET_MASK);
  g_stamp = c.stamp;
  c.p1 = p1;
  c.p2 = p2;
  c.reach = r;
  return c.free;
}

// Runs one step and returns true when both ends are connected. The ends are passed back so the
// caller can draw the line and update the grid without reading the connectors again. Items are
// handled from the target backwards, since each one's room depends on where the item ahead ended
// up.
bool Conveyors::Conveyor::ProcessConveyor(Vector3& p1, Vector3& p2) {
  prev_linear_length = linear_length;
  OutputConnector* const s = source.get();
  InputConnector* const t = target.get();
  p2 = t ? t->PhysicsPos() : s ? s->PhysicsPos() : Vector3(0, 0, 0);
  p1 = s ? s->PhysicsPos() : p2;
  const bool double_speed = s && t && s->geom_obj && s->geom_obj == t->geom_obj;

  if (!s || !t) {
    linear_length = 0;
    if (Count() == 0) return false;
    const ConveyorItem last = PeekLast();
    // Only a stub with a target offers its item to an object; one with just a source keeps it
    // waiting. The order of the tests matters, because TargetAccepts hands the item over.
    if (!t || last.type_index.IsEmpty() || !TargetAccepts(last)) {
      angle = 0;
      ItemRenderer r(p1, p2, 0.0f, double_speed);
      if (last.type_index.IsEmpty() || r.StayPut(last, DANGLING_RADIUS_FACTOR)) {
        r.Add(last);
        return false;
      }
      // StayPut failed, so the item is no longer the conveyor's and must leave the queue.
      g_stamp_stale = true;
      PopLast();
      return false;
    }
    PopLast();
    return false;
  }

  // The floor keeps the divisions by length below finite when both ends coincide.
  linear_length = std::max(engine::Distance(p1, p2), 0.00001f);
  if (Count() == 0) return true;
  const float dt = engine::Time::deltaTime;
  angle += dt * engine::Random::value() * 0.5f;
  // Dropping whole turns keeps the float small enough for tiny per-frame additions to register,
  // and leaves sine and cosine as they were apart from rounding.
  if (angle > 500.0f) angle = std::fmod(angle, 2.0f * engine::PI);

  ItemRenderer r(p1, p2, angle, double_speed);
  // Distances become fractions of the line, so the real speed does not depend on length: a 0.02 m
  // step is 0.01 on a 2 m line and 0.005 on a 4 m one.
  const float D = SEPARATION / linear_length;
  float step = dt * BASE_SPEED / linear_length;
  if (double_speed) step *= DOUBLE_SPEED_FACTOR;
  if (skip_clear_conveyors) {
    // Every query of this step lies within the item radius of the segment, or of its ends extended by
    // one step; outside that range the renderer still queries.
    const float step_m = step * linear_length;
    if (SceneryFree(p1, p2, ITEM_RADIUS + step_m)) {
      r.scenery_free = true;
      // The clearance holds only for positions from -step to 1 + step, matching the reach measured
      // above.
      r.free_lo = -step;
      r.free_hi = 1.0f + step;
    }
  }

  // E is the position the next item must stay D behind. Once the last item has left, E = 1 + D
  // lets the follower advance right up to 1.
  const float ending = 1.0f + D;
  float E;
  int next;
  {
    const int i = EndIndex() - 1;
    ConveyorItem item = GetItem(i);
    bool popped = false;
    // An empty item holds its place: it neither moves nor is offered to the target, but the items
    // behind still queue up after it.
    if (item.type_index.IsEmpty()) {
      E = item.position01;
      r.Add(item);
    } else {
      const bool kept = item.position01 >= 1.0f ? r.StayPut(item, MOVING_RADIUS_FACTOR)
                                                : r.MoveForwardStep(item, step);
      if (!kept) {
        g_stamp_stale = true;
        PopLast();
        popped = true;
        // An item at the end is offered again on each step until the target takes it; meanwhile it
        // waits at 1 and the queue closes up behind it.
        E = ending;
      } else if (item.position01 >= 1.0f && TargetAccepts(item)) {
        PopLast();
        popped = true;
        E = ending;
      } else {
        E = item.position01;
        if (E >= 1.0f) item.position01 = 1.0f;
        SetItem(i, item);
        r.Add(item);
      }
    }
    // A pop may renumber the queue; nothing below pops again.
    next = popped ? EndIndex() - 1 : i - 1;
  }

  // Items lost in the middle are marked with infinity, which no real position reaches, and removed
  // together after the loop. Erasing them at once would shift the indices that the loop is using.
  constexpr float REMOVED = std::numeric_limits<float>::infinity();
  const float crunched = CRUNCHED_LINE / linear_length;
  bool marked = false;
  ItemTypeIndex marked_type;
  for (int j = next; j >= StartIndex(); --j) {
    ConveyorItem item = GetItem(j);
    if (item.type_index.IsEmpty()) {
      E = item.position01;
      r.Add(item);
      continue;
    }
    // The step is cut to the room left. With D = 0.1, the item ahead at 0.8 and this one at 0.65,
    // the room is 0.05, so a step of 0.08 is cut and the item stops at 0.7. A negative value means
    // the items are closer than the separation, as when the ends have moved together.
    const float m = std::min(E - D - item.position01, step);
    bool keep;
    if (m > 0) {
      keep = r.MoveForwardStep(item, m);
      if (keep) SetItem(j, item);
    } else if (m < crunched) {
      // Squeezed beyond the limit, the item drops out. Fractions stay while the line shrinks: with
      // a 0.2 m separation, items at 0.5 and 0.6 just fit on 2 m, but on 1 m D becomes 0.2 and the
      // room is -0.1.
      r.CreateDetachedItem(item);
      keep = false;
    } else {
      keep = r.StayPut(item, MOVING_RADIUS_FACTOR);
    }
    if (keep) {
      E = item.position01;
      r.Add(item);
      continue;
    }
    if (!marked) {
      marked = true;
      marked_type = item.type_index;
    }
    g_stamp_stale = true;
    // The items behind still keep their distance from the spot where this one was lost; they can
    // close the gap from the next step on.
    E = item.position01;
    item.position01 = REMOVED;
    SetItem(j, item);
  }
  // Runs after the removal because RecordHasLeft looks at the count. The type kept is that of the
  // marked item closest to the target.
  if (marked) {
    KeepItemsWhere([](const ConveyorItem& it) { return it.position01 != REMOVED; });
    RecordHasLeft(marked_type);
  }
  return true;
}

// Empties the conveyor, each item flying off with a velocity blended by its position: from v0 = 0
// to v1 = 2 m/s, an item at 0.25 gets 0.5 m/s. Call it while both ends are still set, because the
// item positions are computed from them.
void Conveyors::Conveyor::DetachAllItems(const Vector3& v0, const Vector3& v1) {
  const ItemRenderer r = MakeItemRenderer();
  for (int i = EndIndex() - 1; i >= StartIndex(); --i) {
    const ConveyorItem& item = GetItem(i);
    r.CreateDetachedItem(item, v0 + item.position01 * (v1 - v0));
  }
  reverse_items.clear();
  forward_items.clear();
  g_stamp_stale = true;
}

bool Conveyors::Conveyor::TryFindClosestItem(const Vector3& p, ConveyorItem& item, Vector3& center) const {
  center = Vector3(0, 0, 0);
  if (Count() == 0) return false;
  Vector3 p1, p2;
  GetPhysicsBounds(p1, p2);
  const Vector3 d = p2 - p1;
  // On a stub the direction is zero; the lower bound on the divisor then makes the fraction 0
  // instead of NaN.
  const float f = engine::Clamp01(engine::Dot(p - p1, d) / std::max(engine::Dot(d, d), 1e-10f));
  int a = StartIndex(), b = EndIndex() - 1;
  int pick;
  if (f <= GetItem(a).position01) {
    pick = a;
  } else if (f >= GetItem(b).position01) {
    pick = b;
  } else {
    // Invariant: position(a) < f < position(b).
    while (b - a > 1) {
      const int m = a + (b - a) / 2;
      if (GetItem(m).position01 <= f) a = m;
      else b = m;
    }
    pick = f - GetItem(a).position01 <= GetItem(b).position01 - f ? a : b;
  }
  item = GetItem(pick);
  center = p1 + d * item.position01;
  return true;
}

// Succeeds when exactly one end is set and that connector still points back at this conveyor.
// `connector` may be non-null even when the result is false, so test the result.
bool Conveyors::Conveyor::TryFindDetachedConnector(Connector*& connector) const {
  OutputConnector* s = source.get();
  InputConnector* t = target.get();
  connector = nullptr;
  if ((s != nullptr) == (t != nullptr)) return false;
  connector = s ? static_cast<Connector*>(s) : static_cast<Connector*>(t);
  return connector->conveyor.get() == this;
}

bool Conveyors::Conveyor::SpaceForItem(const Vector3& position, float radius_factor, uint32_t layer_mask) {
  return !engine::Physics::CheckSphere(position, ITEM_RADIUS * radius_factor, layer_mask,
                                       engine::QueryTriggers::Collide);
}

void Conveyors::Conveyor::AddMatricesOfSomeItems(const std::function<bool(const ConveyorItem&)>& condition,
                                                 const std::function<void(const Matrix4x4&)>& consumer) const {
  const ItemRenderer r = MakeItemRenderer();
  ForEachItem([&](const ConveyorItem& item) {
    // The item matrix is in the physics frame; the consumer receives it in the global frame.
    if (condition(item)) consumer(World::current_physics_to_global_matrix * r.GetMatrix(item.position01));
  });
}

void Conveyors::AddMatricesOfItemsOfType(ItemDescription* descr,
                                         const std::function<void(const Matrix4x4&)>& consumer) {
  Geometry* g = World::geometry;
  if (!g || !descr) return;
  const ItemTypeIndex type = g->GetTypeIndex(descr);
  for (Conveyor* c : g->conveyors)
    c->AddMatricesOfSomeItems([type](const ConveyorItem& item) { return item.type_index == type; }, consumer);
}

// --- the line mesh ---

Conveyors::LineMesh::~LineMesh() { engine::Destroy(mesh_.get()); }

engine::Mesh* Conveyors::LineMesh::mesh() {
  if (!mesh_) {
    auto* m = engine::NewAsset<engine::Mesh>("conveyor lines");
    m->MarkDynamic();
    mesh_ = m;
  }
  return mesh_.get();
}

// Adds a quad whose two vertices at each end share a position and differ only in their uv, which
// carries the direction and a signed fourth value. The order, two at p1 and then two at p2, is the
// one PrepareTriangles expects.
void Conveyors::LineMesh::AddLineSegment(const Vector3& p1, const Vector3& p2, engine::Color32 c1,
                                         engine::Color32 c2) {
  const Vector3 d = p2 - p1;
  vertices.push_back(p1);
  uvs.emplace_back(d, 1.0f);
  colors.push_back(c1);
  vertices.push_back(p1);
  uvs.emplace_back(-d, -1.0f);
  colors.push_back(c1);
  vertices.push_back(p2);
  uvs.emplace_back(d, -1.25f);
  colors.push_back(c2);
  vertices.push_back(p2);
  uvs.emplace_back(-d, 1.25f);
  colors.push_back(c2);
}

void Conveyors::LineMesh::UpdateMesh() {
  engine::Mesh* m = mesh();
  const int n = static_cast<int>(vertices.size());
  // The indices depend only on the vertex count, so they are rebuilt only when it changes. With no
  // lines left the mesh is cleared, and DrawLines then skips it.
  if (m->vertexCount() != n) {
    m->Clear();
    m->MarkDynamic();
    if (n > 0) {
      m->SetVertices(vertices);
      m->SetUVs(0, uvs);
      m->SetColors(colors);
      m->SetTriangles(PrepareTriangles(n), 0, true);
    }
  } else if (n > 0) {
    m->SetVertices(vertices);
    m->SetUVs(0, uvs);
    m->SetColors(colors);
    // The segments may have moved although their number stayed the same, so the bounds must be
    // computed anew.
    m->RecalculateBounds();
  }
  vertices.clear();
  uvs.clear();
  colors.clear();
}

// Two triangles for each complete group of four vertices: 10 vertices give 2 quads and 12 indices,
// and the 2 left over are ignored.
std::vector<uint32_t> Conveyors::LineMesh::PrepareTriangles(int vertex_count) {
  std::vector<uint32_t> out;
  out.reserve(static_cast<size_t>(std::max(vertex_count, 0) / 4) * 6);
  for (uint32_t k = 0; k + 3 < static_cast<uint32_t>(std::max(vertex_count, 0)); k += 4) {
    out.insert(out.end(), {k, k + 1, k + 3, k, k + 3, k + 2});
  }
  return out;
}

// --- the component ---

namespace {
// While the step walks the conveyors, unregistered ones are kept here so none is freed under it.
bool g_stepping = false;
std::vector<std::shared_ptr<Conveyors::Conveyor>> g_unregistered;
// A snapshot of raw pointers, so that registering or unregistering during the step cannot disturb
// the loop. g_unregistered keeps the removed ones alive until the step ends.
std::vector<Conveyors::Conveyor*> g_walk;

// Where the conveyors are, for the nearest-conveyor search: each conveyor of the registry, in registry
// order, in every cell its segment's box grown by MARGIN touches. The drawing pass rebuilds it when a
// conveyor's ends left their box by more than half the margin, the order changed or the registry did. A
// search takes the conveyors of the cells around the point and measures them at their current ends in
// registry order, so it answers as the walk over every conveyor does while no end has moved by half the
// margin since the pass (a teleport is followed by the next frame's pass).
struct SegmentGrid {
  static constexpr float CELL = 4.0f;
  static constexpr float MARGIN = 1.0f;
  // More cells than this around a point (a far scaled-down world): the plain walk is cheaper.
  static constexpr int MAX_CELLS = 512;
  // In `entries` the box is already grown by MARGIN; in `pass` it is the bare box of the ends.
  struct Entry {
    Conveyors::Conveyor* conv;
    Vector3 lo, hi;
  };
  std::vector<Entry> entries;
  std::unordered_map<uint64_t, std::vector<uint32_t>> cells;
  // The registry count the grid was built for; UINT64_MAX marks it unusable. The raw pointers in
  // `entries` may be followed only while Usable() holds, since a matching count means that no
  // conveyor has been unregistered since.
  uint64_t changes = UINT64_MAX;
  bool dirty = true;
  // The pass's ends, in walk order.
  std::vector<Entry> pass;
  std::vector<uint32_t> candidates;
  // Holds, per entry, the stamp of the last search that met it, so a conveyor listed in several
  // cells is taken once without clearing the array for each search.
  std::vector<uint32_t> seen;
  uint32_t stamp = 0;

  // Rounds down, so -0.5 falls in cell -1 rather than 0. The clamp to a million cells keeps the
  // index within the 21 bits that Key gives each axis.
  static int Cell(float v) { return static_cast<int>(std::floor(std::clamp(v / CELL, -1.0e6f, 1.0e6f))); }
  static uint64_t Key(int x, int y, int z) {
    // Adding 2^20 makes the index non-negative before masking: cell -1 becomes 1048575, clear of
    // cell 0 at 1048576.
    auto u = [](int v) { return static_cast<uint64_t>(static_cast<uint32_t>(v + (1 << 20)) & 0x1FFFFF); };
    return u(x) | (u(y) << 21) | (u(z) << 42);
  }
  void Clear() {
    entries.clear();
    cells.clear();
    pass.clear();
    changes = UINT64_MAX;
    dirty = true;
  }
  bool Usable() const { return changes == Conveyors::registry_changes; }

  // During the pass: the conveyor at walk position `order` has these ends.
  void Note(Conveyors::Conveyor* c, const Vector3& p1, const Vector3& p2) {
    const Vector3 lo = glm::min(p1, p2), hi = glm::max(p1, p2);
    const uint32_t order = static_cast<uint32_t>(pass.size());
    pass.push_back({c, lo, hi});
    // The ends are stored before this exit, because FinishPass needs the whole pass to rebuild the
    // grid.
    if (dirty) return;
    if (c->grid_slot_ != order || order >= entries.size() || entries[order].conv != c) {
      dirty = true;
      return;
    }
    const Entry& e = entries[order];
    const float half = MARGIN * 0.5f;
    // Only outward movement counts. If the low x was 3, the stored one is 2 and the grid is
    // rebuilt once the new one drops below 2.5. A line that shrinks stays inside its cells and
    // merely turns up as a needless candidate.
    if (glm::any(glm::lessThan(lo, e.lo + Vector3(half))) || glm::any(glm::greaterThan(hi, e.hi - Vector3(half))))
      dirty = true;
  }

  // After the pass; `changes_before` is the registry's count from before the pass started.
  void FinishPass(uint64_t changes_before) {
    // Catches what Note cannot see: a registry change during the walk, or a conveyor missing from
    // the end of it.
    if (changes_before != Conveyors::registry_changes || entries.size() != pass.size()) dirty = true;
    if (dirty) {
      entries.clear();
      cells.clear();
      for (const Entry& p : pass) {
        if (!p.conv->IsValid()) continue;
        p.conv->grid_slot_ = static_cast<uint32_t>(entries.size());
        const Entry e{p.conv, p.lo - Vector3(MARGIN), p.hi + Vector3(MARGIN)};
        for (int x = Cell(e.lo.x); x <= Cell(e.hi.x); ++x)
          for (int y = Cell(e.lo.y); y <= Cell(e.hi.y); ++y)
            for (int z = Cell(e.lo.z); z <= Cell(e.hi.z); ++z)
              cells[Key(x, y, z)].push_back(static_cast<uint32_t>(entries.size()));
        entries.push_back(e);
      }
      dirty = entries.size() != pass.size();
    }
    // Stores the count from before the pass. If the registry changed meanwhile the counts differ
    // and Usable() stays false, so searches use the plain walk until a later pass.
    changes = dirty ? UINT64_MAX : changes_before;
    pass.clear();
  }

  // False when the grid cannot answer; else the conveyors near `p` within `radius`, in registry order.
  bool Candidates(const Vector3& p, float radius) {
    const int x0 = Cell(p.x - radius), x1 = Cell(p.x + radius);
    const int y0 = Cell(p.y - radius), y1 = Cell(p.y + radius);
    const int z0 = Cell(p.z - radius), z1 = Cell(p.z + radius);
    // The 64-bit product cannot overflow: the clamp in Cell allows at most 2,000,001 cells per
    // axis, about 8e18 in total. A 0.38 m radius touches at most 2 cells per axis, hence 8.
    if (static_cast<int64_t>(x1 - x0 + 1) * (y1 - y0 + 1) * (z1 - z0 + 1) > MAX_CELLS) return false;
    candidates.clear();
    if (seen.size() < entries.size()) seen.resize(entries.size(), 0);
    // When the counter wraps to 0, old marks could match new stamps, so they are reset and
    // counting restarts at 1.
    if (++stamp == 0) {
      std::fill(seen.begin(), seen.end(), 0);
      stamp = 1;
    }
    for (int x = x0; x <= x1; ++x)
      for (int y = y0; y <= y1; ++y)
        for (int z = z0; z <= z1; ++z) {
          auto it = cells.find(Key(x, y, z));
          if (it == cells.end()) continue;
          for (uint32_t i : it->second) {
            if (seen[i] == stamp) continue;
            seen[i] = stamp;
            candidates.push_back(i);
          }
        }
    // Slots follow registry order, so sorting makes equally distant conveyors resolve as in the
    // plain walk, where the earlier one wins.
    std::sort(candidates.begin(), candidates.end());
    return true;
  }
};
SegmentGrid g_grid;
}  // namespace

// Does nothing for a conveyor that is not valid any more. It can release the registry's reference,
// so a caller that goes on using the conveyor needs a shared pointer of its own.
void Conveyors::Unregister(Conveyor& conveyor) {
  if (!conveyor.IsValid()) return;
  if (g_stepping) g_unregistered.push_back(conveyor.registry_keepalive_);
  if (Geometry* g = World::geometry; g && conveyor.conveyors_node.list() == &g->conveyors) {
    g->UnregisterConveyor(conveyor);
  } else {
    conveyor.conveyors_node.Unlink();
    // Moved to a local first, so that if this is the last reference the conveyor is destroyed at
    // the end of the scope and not while its own member is being changed.
    std::shared_ptr<Conveyor> keep = std::move(conveyor.registry_keepalive_);
  }
}

void Conveyors::Start() {
  subscribed_ = this;
  // The handler is global and may outlive this component; going through the reference turns a late
  // call into a no-op.
  engine::Ref<Conveyors> self(this);
  VelourUI::Controller::onLateUpdateAllControllers = [self] {
    if (Conveyors* c = self.get()) c->LateControllersUpdate();
  };
  // The hands find hover trackers through the colliders they touch, and conveyors have none: an inactive
  // collider under this node, listed among the colliders every hand probes, makes the component a
  // candidate everywhere; its priority decides.
  if (World* w = World::instance) {
    engine::Node* probe = engine::Node::Create("ConveyorHover", node());
    probe->SetActive(false);
    w->extraFabrikonColliders.emplace_back(probe->AddComponent<engine::SphereCollider>());
  }
  auto tracker = VelourUI::Controller::HoverTracker(this);
  tracker->SetComputePriority([this](VelourUI::Controller* ctrl) { return ComputeCtrlPriority(ctrl); });
  tracker->SetConcurrent(true);
  tracker->onEnter().Add(this, &Conveyors::Ht_onEnter);
  tracker->onLeave().Add(this, &Conveyors::Ht_onLeave);
  tracker->onMoveOver().Add(this, &Conveyors::Ht_onMoveOver);
  tracker->onTriggerDown().Add(this, &Conveyors::Ht_onTriggerDown);
  tracker->onTriggerDrag().Add(this, &Conveyors::Ht_onTriggerDrag);
  tracker->onTriggerUp().Add(this, &Conveyors::Ht_onTriggerUp);
}

// --- pointing at items ---

Conveyors::Conveyor* Conveyors::CtrlOnConveyor::Selected() const {
  std::shared_ptr<Conveyor> c = conv.lock();
  // A registered conveyor is kept alive by the registry.
  return c && c->IsValid() ? c.get() : nullptr;
}

// Besides returning the priority, this stores the selected conveyor and item in the controller's
// record, which the hover and trigger handlers read. While the trigger is held the record is
// locked: the selection stays frozen and the priority is infinite, so this tracker keeps the
// controller.
float Conveyors::ComputeCtrlPriority(VelourUI::Controller* ctrl) {
  CtrlOnConveyor& rec = ctrl->GetAdditionalData(ctrls_on_conveyor);
  if (rec.locked) return VelourUI::POS_INFINITY;
  World* world = World::instance;
  const Vector3 p = world ? world->GetPhysicsPos(*ctrl) : ctrl->position();
  const ConveyorAtPosition at = ComputeConveyorAtPosition(p);
  ConveyorItem item;
  Vector3 center;
  if (at.conv && at.conv->TryFindClosestItem(p, item, center) && !item.type_index.IsEmpty()) {
    const float dist = engine::Distance(p, center);
    if (dist < ConveyorSelectionRadius()) {
      // Items move between calls, so the same type on the same conveyor within SAME_ITEM_DISTANCE
      // counts as the same item; the length turns the fraction into metres. The flag stays set
      // until Ht_onMoveOver has given its pulse and sound.
      if (at.conv != rec.Selected() || item.type_index != rec.conv_item.type_index ||
          std::abs(item.position01 - rec.conv_item.position01) * at.conv->linear_length > SAME_ITEM_DISTANCE)
        rec.changed_selected_item = true;
      rec.conv = at.conv->weak_from_this();
      rec.conv_item = item;
      // The scale turns the distance into global units, so nearer items win at any zoom: 0.5 m
      // away at scale 0.1 gives 0.1 - 0.05 = 0.05.
      return 0.1f - dist * World::current_scale;
    }
  }
  rec.conv.reset();
  return VelourUI::NEG_INFINITY;
}

void Conveyors::Ht_onEnter(VelourUI::Controller* ctrl) { ctrl->GetAdditionalData(ctrls_on_conveyor).entered = true; }

void Conveyors::Ht_onLeave(VelourUI::Controller* ctrl) { ctrl->GetAdditionalData(ctrls_on_conveyor).entered = false; }

void Conveyors::Ht_onMoveOver(VelourUI::Controller* ctrl) {
  CtrlOnConveyor& rec = ctrl->GetAdditionalData(ctrls_on_conveyor);
  Conveyor* c = rec.Selected();
  World* world = World::instance;
  if (!c || !world) {
    ScalerRotater::SetTargetPoint(*ctrl, ScalerRotater::NO_TARGET);
    return;
  }
  if (rec.changed_selected_item) {
    ctrl->HapticPulse(FabrikonController::HAPTIC_HOVER);
    rec.changed_selected_item = false;
    if (auto* snd = ControllerSound::Get(*ctrl); snd && snd->hoverConveyorItemSound) snd->hoverConveyorItemSound->Play();
  }
  Vector3 p1, p2;
  c->GetPhysicsBounds(p1, p2);
  const Vector3 d = p2 - p1;
  // The fourth component tells the two cases apart: 0 for a direction along the line, 1 for a
  // point, used when the ends lie within a millimetre of each other.
  if (engine::Dot(d, d) > 1e-6f)
    ScalerRotater::SetTargetPoint(*ctrl, engine::Vector4(world->GetGlobalVec(d), 0.0f));
  else
    ScalerRotater::SetTargetPoint(*ctrl, engine::Vector4(world->GetGlobalPos(p1), 1.0f));
}

void Conveyors::Ht_onTriggerDown(VelourUI::Controller* ctrl) {
  // Refreshes the selection to the current hand position. It has to come before the lock, which
  // would make the call return early with the old one.
  ComputeCtrlPriority(ctrl);
  CtrlOnConveyor& rec = ctrl->GetAdditionalData(ctrls_on_conveyor);
  rec.locked = true;
  Conveyor* c = rec.Selected();
  Geometry* g = World::geometry;
  if (!rec.entered || !c || !g || Connector::IsCompletelyDisconnected(*c)) {
    // The record stays locked until the trigger is released, even though nothing was grabbed.
    rec.entered = false;
    return;
  }
  const Matrix4x4 m = c->GetItemMatrix(rec.conv_item.position01);
  GrabItem* gi = GrabItem::MakeGrabItem(Vector3(m[3]), engine::GetRotation(m));
  rec.gi = gi;
  gi->TriggerDown(ctrl, g->GetItemRtType(rec.conv_item.type_index));
  gi->GrabConveyorItem(ctrl, c, rec.conv_item);
}

void Conveyors::Ht_onTriggerDrag(VelourUI::Controller* ctrl) {
  if (GrabItem* gi = ctrl->GetAdditionalData(ctrls_on_conveyor).gi.get()) gi->TriggerDrag(ctrl);
}

void Conveyors::Ht_onTriggerUp(VelourUI::Controller* ctrl) {
  CtrlOnConveyor& rec = ctrl->GetAdditionalData(ctrls_on_conveyor);
  GrabItem* gi = rec.gi.get();
  // The record is reset before the grabbed item handles the release, so that code already finds
  // the controller unlocked. The reference may have become null if the item was destroyed during
  // the drag.
  rec.gi = nullptr;
  rec.locked = false;
  if (gi) gi->TriggerUp(ctrl);
}

void Conveyors::OnDestroy() {
  // A newer instance may have installed its own handler already; only the instance that installed
  // the current one removes it.
  if (subscribed_ == this) {
    subscribed_ = nullptr;
    VelourUI::Controller::onLateUpdateAllControllers = nullptr;
  }
}

void Conveyors::LateControllersUpdate() {
  if (!World::loaded_ok) return;
  VelourUI::Velour::GetControllers();
  if (Geometry* g = World::geometry)
    for (GeometryObject* obj : g->geom_objs) obj->LateControllersUpdate();
  UpdateAndDrawConveyors();
  Connector::DrawConnectors();
  if (updateMips) updateMips();
}

// Grows with the world's inverse scale but not below 0.38 m: at an inverse scale of 5 the floor
// applies (0.2 < 0.38), at 20 the radius is 0.8.
float Conveyors::ConveyorSelectionRadius() { return std::max(0.38f, 0.04f * World::current_inv_scale); }

Conveyors::ConveyorAtPosition Conveyors::ComputeConveyorAtPosition(
    const engine::Vector3& p, const std::function<bool(const Conveyor&)>& accept) {
  const float radius = ConveyorSelectionRadius();
  ConveyorAtPosition out;
  out.dist2 = radius * radius;
  Geometry* g = World::geometry;
  if (!g) return out;
  auto consider = [&](Conveyor* c) {
    engine::Vector3 p1, p2;
    c->GetPhysicsBounds(p1, p2);
    const float d2 = engine::DistanceToSegment2(p, p1, p2);
    // Starting from the squared radius, only a strictly closer conveyor replaces the best one. A
    // conveyor that `accept` refuses does not narrow the search, so one farther away can still be
    // chosen.
    if (!(d2 < out.dist2) || (accept && !accept(*c))) return;
    out.conv = c;
    out.dist2 = d2;
    const engine::Vector3 d = p2 - p1;
    const float len2 = engine::Dot(d, d);
    // On a stub the fraction has no meaning, so the middle is reported.
    out.fraction = len2 > 1e-6f ? engine::Clamp01(engine::Dot(p - p1, d) / len2) : 0.5f;
  };
  if (!walk_all_conveyors && g_grid.Usable() && g_grid.Candidates(p, radius)) {
    for (uint32_t i : g_grid.candidates) consider(g_grid.entries[i].conv);
    return out;
  }
  for (Conveyor* c : g->conveyors) consider(c);
  return out;
}

void Conveyors::UpdateAndDrawConveyors() {
  Geometry* g = World::geometry;
  if (!g) return;
  g_walk.clear();
  for (Conveyor* c : g->conveyors) g_walk.push_back(c);
  // Types registered during the step are looked up.
  g_batches.clear();
  for (auto& t : g->items_rt_types) g_batches.push_back(&t->batch);
  g_stepping = true;
  g_stamp_stale = true;
  const uint64_t changes_before = registry_changes;
  // Cleans up on each way out of the function. g_stepping goes false before the kept conveyors are
  // released, so anything unregistered by their destruction is no longer added to the list being
  // cleared.
  struct EndStep {
    ~EndStep() {
      g_stepping = false;
      g_batches.clear();
      g_unregistered.clear();
    }
  } end_step;
  const size_t n = g_walk.size();
  for (size_t i = 0; i < n; ++i) {
    // The step is bound by memory: fetch ahead the conveyors, their items and connectors, then the
    // connectors' nodes, each stage reading only what an earlier one fetched.
    if (i + 12 < n) __builtin_prefetch(g_walk[i + 12]);
    if (i + 8 < n) {
      const Conveyor* ahead = g_walk[i + 8];
      if (!ahead->forward_items.empty()) __builtin_prefetch(ahead->forward_items.data());
      if (!ahead->reverse_items.empty()) __builtin_prefetch(ahead->reverse_items.data());
      ahead->source.Prefetch();
      ahead->target.Prefetch();
    }
    if (i + 6 < n) {
      // Two lines each: the node pointer sits past the first.
      const Conveyor* ahead = g_walk[i + 6];
      if (const OutputConnector* s = ahead->source.get()) {
        __builtin_prefetch(s);
        __builtin_prefetch(reinterpret_cast<const char*>(s) + 64);
      }
      if (const InputConnector* t = ahead->target.get()) {
        __builtin_prefetch(t);
        __builtin_prefetch(reinterpret_cast<const char*>(t) + 64);
      }
    }
    if (i + 3 < n) {
      const Conveyor* ahead = g_walk[i + 3];
      if (const OutputConnector* s = ahead->source.get()) s->node()->PrefetchPose();
      if (const InputConnector* t = ahead->target.get()) t->node()->PrefetchPose();
    }
    Conveyor* c = g_walk[i];
    // An earlier conveyor's step may have unregistered this one; its memory is still held, but it
    // must not move or draw items.
    if (!c->IsValid()) continue;
    Vector3 p1, p2;
    c->ProcessConveyor(p1, p2);
    g_grid.Note(c, p1, p2);
    if (p1 != p2) {
      const engine::Color32 col = c->DoubleSpeed() ? DOUBLE_SPEED_LINE_COLOR : LINE_COLOR;
      line_mesh.AddLineSegment(p1, p2, col, col);
    }
  }
  // Must run before end_step releases the unregistered conveyors, since the rebuild looks at the
  // conveyors noted during the walk.
  g_grid.FinishPass(changes_before);
  DrawHighlights();
  FloatingItem::AddAllFloatingItems();
  Geometry::ItemRtType::FlushAll();
  DrawLines();
}

void Conveyors::DrawHighlights() {
  World* w = World::instance;
  if (!w || !w->bubbleMesh || !w->highlightObjectMaterial) return;
  for (const CtrlOnConveyor& rec : ctrls_on_conveyor) {
    // No highlight while the trigger is held.
    if (!rec.entered || rec.locked) continue;
    const Conveyor* c = rec.Selected();
    if (!c) continue;
    engine::Graphics::DrawMesh(w->bubbleMesh,
                               World::current_physics_to_global_matrix * c->GetItemMatrix(rec.conv_item.position01) *
                                   glm::scale(Matrix4x4(1.0f), Vector3(HIGHLIGHT_SCALE)),
                               w->highlightObjectMaterial, 0);
  }
}

void Conveyors::DrawLines() {
  // Runs even without segments, so that the last frame's lines disappear and the collected
  // vertices do not pile up.
  line_mesh.UpdateMesh();
  if (!lineMaterial) lineMaterial = engine::Content::Load<engine::Material>("materials/line");
  line_block.SetFloat("_LaserScale", initialLaserScale * World::current_scale);
  engine::Mesh* m = line_mesh.mesh();
  if (m->vertexCount() > 0)
    engine::Graphics::DrawMesh(m, World::current_physics_to_global_matrix, lineMaterial, 0, nullptr, 0,
                               &line_block);
}

// Registers the reset during static initialisation; the bool exists only to run the lambda. The
// file-level containers hold pointers into the world, so they must be emptied before another one
// is used.
static const bool kConveyorsResetHook = [] {
  engine::Engine::hooks().reset.Add([] {
    g_walk.clear();
    g_batches.clear();
    g_unregistered.clear();
    g_stepping = false;
    g_stamp_stale = true;
    g_grid.Clear();
  });
  return true;
}();

REGISTER_COMPONENT(Conveyors);

}  // namespace fab
