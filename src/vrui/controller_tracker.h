// Controller trackers: the subscription of one component to the controller events it wants (hover, trigger,
// grip, menu, touch surface, per-frame controllers update), its priority function and the delivery of one
// event. The registries of hover and global trackers are statics of Controller (defined in
// controller_tracker.cpp); the per-frame dispatch that chooses trackers and orders the events is
// controller_dispatch.cpp. Components get their tracker through
// Controller::HoverTracker(this) / Controller::GlobalTracker(this) and add handlers:
//
//   auto t = Controller::HoverTracker(this);
//   t->onEnter().Add(this, &Machine::Ht_onEnter);
//   t->onTriggerDown().Add(this, &Machine::Ht_onTriggerDown);
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/math.h"
#include "engine/object.h"

namespace engine {
class Component;
class Collider;
}  // namespace engine

namespace VelourUI {

class Controller;
class ControllerTracker;

// The families of events a tracker takes part in (bit set).
struct EEventSet {
  enum : uint32_t {
    Hover = 1,
    Trigger = 2,
    Grip = 4,
    Menu = 8,
    TouchpadAction1 = 32,   // pressing the touch surface
    TouchpadAction2 = 64,   // scrolling on the touch surface
    TouchpadAction3 = 128,  // touching and dragging
    IsConcurrent = 256,
    TouchScrollSilent = 512,
  };
};

using ControllerEvent = std::function<void(Controller*)>;
using ControllersUpdateEvent = std::function<void(const std::vector<Controller*>&)>;
using ControllerVec2Event = std::function<void(Controller*, engine::Vector2)>;
// Negative infinity: the tracker is not available to this controller.
using GetPriorityDelegate = std::function<float(Controller*)>;

inline constexpr float NEG_INFINITY = -std::numeric_limits<float>::infinity();
inline constexpr float POS_INFINITY = std::numeric_limits<float>::infinity();

namespace detail {
void HandlersChanged(ControllerTracker* owner);
}

// An ordered list of handlers (multicast). Adding appends; removing takes out the last equal entry; invoking
// calls them in order over a snapshot, so handlers may add or remove handlers while being called.
template <class... Args>
class HandlerList {
 public:
  using Fn = std::function<void(Args...)>;
  using Id = int;

  // A callable; the returned id removes it again.
  Id Add(Fn fn) {
    Entry e;
    const Id id = ++next_id_;
    e.key.id = id;
    e.fn = std::make_shared<const Fn>(std::move(fn));
    Append(std::move(e));
    return id;
  }
  // obj->method; equal to every other entry of the same object and method.
  template <class T>
  void Add(T* obj, void (T::*method)(Args...)) {
    Entry e;
    e.key = MemberKey(obj, method);
    e.fn = std::make_shared<const Fn>([obj, method](Args... a) { (obj->*method)(a...); });
    Append(std::move(e));
  }
  bool Remove(Id id) {
    Key k;
    k.id = id;
    return RemoveKey(k);
  }
  template <class T>
  bool Remove(T* obj, void (T::*method)(Args...)) {
    return RemoveKey(MemberKey(obj, method));
  }

  bool empty() const { return entries_.empty(); }
  size_t size() const { return entries_.size(); }

  // Calls the handlers in order; an exception stops the list and propagates to the caller.
  void Invoke(Args... args) const {
    const size_t n = entries_.size();
    if (n == 0) return;
    // The snapshot of a short list stays on the stack: most lists hold one or two handlers.
    std::array<std::shared_ptr<const Fn>, INLINE_SNAPSHOT> local;
    std::vector<std::shared_ptr<const Fn>> heap;
    std::shared_ptr<const Fn>* snapshot = local.data();
    if (n > INLINE_SNAPSHOT) {
      heap.resize(n);
      snapshot = heap.data();
    }
    for (size_t i = 0; i < n; ++i) snapshot[i] = entries_[i].fn;
    for (size_t i = 0; i < n; ++i) (*snapshot[i])(args...);
  }

 private:
  friend class ControllerTracker;
  static constexpr size_t INLINE_SNAPSHOT = 8;
  struct Key {
    const void* object = nullptr;
    std::array<unsigned char, 2 * sizeof(void*)> method{};
    Id id = 0;
    bool operator==(const Key&) const = default;
  };
  struct Entry {
    Key key;
    std::shared_ptr<const Fn> fn;
  };

  template <class T, class M>
  static Key MemberKey(T* obj, M method) {
    static_assert(sizeof(M) <= sizeof(Key::method), "member pointer larger than expected");
    Key k;
    k.object = obj;
    std::memcpy(k.method.data(), &method, sizeof(M));
    return k;
  }
  void Append(Entry e) {
    entries_.push_back(std::move(e));
    if (owner_) detail::HandlersChanged(owner_);
  }
  bool RemoveKey(const Key& k) {
    for (size_t i = entries_.size(); i-- > 0;) {
      if (entries_[i].key == k) {
        entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
        if (owner_) detail::HandlersChanged(owner_);
        return true;
      }
    }
    return false;
  }

  std::vector<Entry> entries_;
  ControllerTracker* owner_ = nullptr;
  Id next_id_ = 0;
};

using ControllerEventList = HandlerList<Controller*>;
using ControllersUpdateEventList = HandlerList<const std::vector<Controller*>&>;
using ControllerVec2EventList = HandlerList<Controller*, engine::Vector2>;

// What a global tracker offers its component.
class IGlobalControllerTracker {
 public:
  virtual ~IGlobalControllerTracker() = default;

  virtual const GetPriorityDelegate& computePriority() const = 0;
  virtual void SetComputePriority(GetPriorityDelegate fn) = 0;
  virtual void SetPriority(float value) = 0;
  virtual void SetPriorityFromDistance(float maximum) = 0;
  virtual bool isHover() const = 0;
  virtual bool isConcurrent() const = 0;
  virtual void SetConcurrent(bool concurrent) = 0;
  virtual bool isActiveAndEnabled() const = 0;
  virtual bool isHapticScrollEnabled() const = 0;
  virtual void SetHapticScrollEnabled(bool enabled) = 0;

  virtual ControllersUpdateEventList& onControllersUpdate() = 0;
  virtual ControllerEventList& onTriggerDown() = 0;
  virtual ControllerEventList& onTriggerDrag() = 0;
  virtual ControllerEventList& onTriggerUp() = 0;
  virtual ControllerEventList& onGripDown() = 0;
  virtual ControllerEventList& onGripDrag() = 0;
  virtual ControllerEventList& onGripUp() = 0;
  virtual ControllerEventList& onMenuClick() = 0;
  virtual ControllerEventList& onTouchPressDown() = 0;
  virtual ControllerEventList& onTouchPressDrag() = 0;
  virtual ControllerEventList& onTouchPressUp() = 0;
  virtual ControllerVec2EventList& onTouchScroll() = 0;
  virtual ControllerEventList& onTouchDown() = 0;
  virtual ControllerEventList& onTouchDrag() = 0;
  virtual ControllerEventList& onTouchUp() = 0;
};

// What a hover tracker offers its component: the global operations plus enter, move-over and leave.
class IControllerTracker : public IGlobalControllerTracker {
 public:
  virtual ControllerEventList& onEnter() = 0;
  virtual ControllerEventList& onMoveOver() = 0;
  virtual ControllerEventList& onLeave() = 0;
};

class ControllerTracker final : public IControllerTracker {
 public:
  ControllerTracker(engine::Component* component, bool is_hover);
  ControllerTracker(const ControllerTracker&) = delete;
  ControllerTracker& operator=(const ControllerTracker&) = delete;

  // The component this tracker belongs to (null once it is destroyed).
  engine::Component* component() const { return tracker.get(); }

  const GetPriorityDelegate& computePriority() const override { return compute_priority; }
  void SetComputePriority(GetPriorityDelegate fn) override { compute_priority = std::move(fn); }
  void SetPriority(float value) override;
  void SetPriorityFromDistance(float maximum) override;
  bool isHover() const override { return (event_sets & EEventSet::Hover) != 0; }
  bool isConcurrent() const override { return (event_sets & EEventSet::IsConcurrent) != 0; }
  void SetConcurrent(bool concurrent) override;
  bool isActiveAndEnabled() const override;
  bool isHapticScrollEnabled() const override { return (event_sets & EEventSet::TouchScrollSilent) == 0; }
  void SetHapticScrollEnabled(bool enabled) override;

  ControllersUpdateEventList& onControllersUpdate() override { return _i_onControllersUpdate; }
  ControllerEventList& onEnter() override { return _i_onEnter; }
  ControllerEventList& onMoveOver() override { return _i_onMoveOver; }
  ControllerEventList& onLeave() override { return _i_onLeave; }
  ControllerEventList& onTriggerDown() override { return _i_onTriggerDown; }
  ControllerEventList& onTriggerDrag() override { return _i_onTriggerDrag; }
  ControllerEventList& onTriggerUp() override { return _i_onTriggerUp; }
  ControllerEventList& onGripDown() override { return _i_onGripDown; }
  ControllerEventList& onGripDrag() override { return _i_onGripDrag; }
  ControllerEventList& onGripUp() override { return _i_onGripUp; }
  ControllerEventList& onMenuClick() override { return _i_onMenuClick; }
  ControllerEventList& onTouchPressDown() override { return _i_onTouchPressDown; }
  ControllerEventList& onTouchPressDrag() override { return _i_onTouchPressDrag; }
  ControllerEventList& onTouchPressUp() override { return _i_onTouchPressUp; }
  ControllerVec2EventList& onTouchScroll() override { return _i_onTouchScroll; }
  ControllerEventList& onTouchDown() override { return _i_onTouchDown; }
  ControllerEventList& onTouchDrag() override { return _i_onTouchDrag; }
  ControllerEventList& onTouchUp() override { return _i_onTouchUp; }

  // Becomes `best` when `priority` is higher, or equal and this tracker was made later.
  void PickIfBetter(float priority, ControllerTracker*& best, float& best_priority);

  // Delivers one event: nothing when the list is empty or the component is not active and enabled; an
  // exception from a handler is reported and ends this delivery only.
  template <class... A, class... P>
  void _Call(const HandlerList<A...>& event, P&&... args) {
    if (event.empty() || !isActiveAndEnabled()) return;
    try {
      event.Invoke(std::forward<P>(args)...);
    } catch (const std::exception& e) {
      Report(e);
    } catch (...) {
      ReportUnknown();
    }
  }
  void Report(const std::exception& e) const;

  engine::Ref<engine::Component> tracker;
  int creation_order = 0;
  uint32_t event_sets = 0;
  GetPriorityDelegate compute_priority;

  ControllersUpdateEventList _i_onControllersUpdate;
  ControllerEventList _i_onEnter, _i_onMoveOver, _i_onLeave;
  ControllerEventList _i_onTriggerDown, _i_onTriggerDrag, _i_onTriggerUp;
  ControllerEventList _i_onGripDown, _i_onGripDrag, _i_onGripUp;
  ControllerEventList _i_onMenuClick;
  ControllerEventList _i_onTouchPressDown, _i_onTouchPressDrag, _i_onTouchPressUp;
  ControllerVec2EventList _i_onTouchScroll;
  ControllerEventList _i_onTouchDown, _i_onTouchDrag, _i_onTouchUp;

  static inline int NUMBERING = 0;

  // Left by the controllers update (controller_dispatch.cpp): the update that last listed this tracker and
  // its place in that update's list.
  uint64_t update_pass = 0;
  uint32_t update_slot = 0;

 private:
  friend void detail::HandlersChanged(ControllerTracker*);
  void RefreshEventSets();
  void ReportUnknown() const;
};

using ControllerTrackerPtr = std::shared_ptr<ControllerTracker>;
using IControllerTrackerPtr = std::shared_ptr<IControllerTracker>;
using IGlobalControllerTrackerPtr = std::shared_ptr<IGlobalControllerTracker>;

// Geometry the distance priorities stand on.
namespace ControllerTrackers {
// Distance from `position` to the collider's core (global frame); 0 for an empty list.
float DistanceToColliderCore(const engine::Vector3& position, const engine::Collider* collider);
float DistanceToColliderCore(const engine::Vector3& position,
                             const std::vector<engine::Collider*>& colliders);
// Same over colliders kept across frames; destroyed ones are skipped.
float DistanceToColliderCore(const engine::Vector3& position,
                             const std::vector<engine::Ref<engine::Collider>>& colliders);
// The colliders of a node and its active descendants.
std::vector<engine::Collider*> CollidersOf(engine::Component* component);
}  // namespace ControllerTrackers

}  // namespace VelourUI
