// The tracker dispatch of Controller: the per-frame update (_UpdateAllControllers), the steps it runs
// inside ReadControllerState, and the operations on a controller's current trackers. The event order here
// is what the game's handlers rely on.
#include "vrui/controller.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

#include "engine/content.h"
#include "engine/engine.h"
#include "engine/log.h"
#include "engine/node.h"
#include "engine/physics/collider.h"
#include "engine/time.h"
#include "vrui/vr_manager.h"

namespace VelourUI {

using engine::Vector3;

namespace {
bool Handles(const ControllerTracker* t, uint32_t event_set) { return t && (t->event_sets & event_set) != 0; }

double Now() { return engine::Time::unscaledTime; }

// Storage of one per-frame update, kept across frames so that a steady frame allocates nothing. A handler
// that runs the update again takes the next one.
struct UpdateScratch {
  struct Entry {
    ControllerTrackerPtr tracker;
    float top;       // best priority over both hands
    uint32_t order;  // place before sorting
    uint8_t hands;   // WITH_C0 | WITH_C1
  };
  std::vector<Controller*> frame, tracked;
  std::vector<Entry> entries;
  std::vector<ControllerTrackerPtr> previous, globals;
  std::array<std::vector<Controller*>, 4> with;  // by hands bits
};
constexpr uint8_t WITH_C0 = 1, WITH_C1 = 2;

// Held by pointer, so that a nested update growing the vector leaves the UpdateScratch objects of
// outer leases where they are.
std::vector<std::unique_ptr<UpdateScratch>> g_scratch;
size_t g_scratch_depth = 0;

// Leases nest like a stack: _UpdateAllControllers holds slot 0 for its frame list while
// CallControllersUpdate, called within it, works in slot 1. A controllers-update handler that runs
// the whole update again starts at slot 2. The vectors come back with whatever their last user
// left in them, so clear or assign them before use.
class ScratchLease {
 public:
  ScratchLease() {
    if (g_scratch_depth == g_scratch.size()) g_scratch.push_back(std::make_unique<UpdateScratch>());
    s_ = g_scratch[g_scratch_depth++].get();
  }
  ~ScratchLease() { --g_scratch_depth; }
  ScratchLease(const ScratchLease&) = delete;
  ScratchLease& operator=(const ScratchLease&) = delete;
  UpdateScratch& operator*() const { return *s_; }
  UpdateScratch* operator->() const { return s_; }

 private:
  UpdateScratch* s_;
};

// Counts the controllers updates (the pass stamped on listed trackers) and the times a controller's overlap
// list was emptied or refilled.
uint64_t g_update_pass = 0;
// Raised by ClearOverlaps, which CollectHoverCandidates calls before it refills the list, so one
// comparison tells CallControllersUpdate whether its entries still mirror the lists.
uint64_t g_overlap_changes = 0;

// A pending one-shot survives the controllers being made again after a scene change, but not an engine reset.
const bool RESET_HOOKED = [] {
  engine::Engine::hooks().reset.Add([] { Controller::after_controllers_update = nullptr; });
  return true;
}();

// A priority function may throw (a capsule with an unknown axis); the tracker is then not a candidate.
bool Priority(ControllerTracker& t, Controller* c, float* out) {
  if (!t.compute_priority) return false;
  try {
    *out = t.compute_priority(c);
  } catch (const std::exception& e) {
    t.Report(e);
    return false;
  }
  // NEG_INFINITY is how a function declines, and also where the search for the best starts. NaN
  // has to go as well: it compares false with everything, which would break the ordering std::sort
  // needs in CallControllersUpdate.
  return *out != NEG_INFINITY && !std::isnan(*out);
}
}  // namespace

void Controller::_InitControllers(std::shared_ptr<VelourVRManager> manager) {
  manager_ = std::move(manager);
  _ResetTrackers();
}

// --- queries ---

engine::Component* Controller::CurrentHoverTracker() const {
  return tracker_hover ? tracker_hover->component() : nullptr;
}

engine::Component* Controller::GetActiveTriggerMonoBehaviour() const {
  return active_trigger ? active_trigger->component() : nullptr;
}

bool Controller::ActiveWith(const IGlobalControllerTracker* ct) const {
  if (!ct) return false;
  return tracker_hover.get() == ct || active_trigger.get() == ct || active_grip.get() == ct ||
         active_touchpad.get() == ct;
}

void Controller::ClearOverlaps() {
  overlapping_trackers.clear();
  ++g_overlap_changes;
}

// The result points into overlapping_trackers and is valid until that list changes. Null means not
// overlapped, which a priority of 0 could not express.
const float* Controller::OverlapPriority(const ControllerTracker* t) const {
  for (auto& [tr, p] : overlapping_trackers)
    if (tr.get() == t) return &p;
  return nullptr;
}

float Controller::DistanceToColliderCore(const engine::Collider* collider) const {
  return ControllerTrackers::DistanceToColliderCore(current_position, collider);
}
float Controller::DistanceToColliderCore(const std::vector<engine::Collider*>& colliders) const {
  return ControllerTrackers::DistanceToColliderCore(current_position, colliders);
}
float Controller::DistanceToColliderCore(const std::vector<engine::Ref<engine::Collider>>& colliders) const {
  return ControllerTrackers::DistanceToColliderCore(current_position, colliders);
}

// --- hover lock and forced endings ---

void Controller::GrabHover(bool active) {
  if (!tracker_hover) return;
  if (active)
    tracker_hover_lock |= MANUAL_LOCK;
  else
    tracker_hover_lock &= ~MANUAL_LOCK;
}

void Controller::ForceLeave(const IGlobalControllerTracker* single_tracker) {
  // Empty slots never match, even when null asks for everything. The test runs afresh before each
  // step, so an action already ended by an earlier handler is skipped.
  auto mine = [single_tracker](const ControllerTrackerPtr& t) {
    return t && (!single_tracker || t.get() == single_tracker);
  };
  if (mine(active_trigger)) DeactivateTrigger();
  if (mine(active_grip)) DeactivateGrip();
  if (mine(active_touchpad)) DeactivateTouchpad();
  if (mine(tracker_hover)) LeaveNow();
}

void Controller::ForceLeave() {
  const std::vector<Controller*> all = Controller::GetControllers();
  for (Controller* c : all)
    if (c) c->ForceLeave(nullptr);
}

// --- reading: releases and hover candidates ---

void Controller::ReleaseHandling() {
  if (active_trigger && !(bitmask_buttons & BIT_TRIGGER)) DeactivateTrigger();
  if (active_grip && !(bitmask_buttons & BIT_GRIP)) DeactivateGrip();
  // A touch action lasts while the finger rests on the surface, but a press (Action1) ends as soon
  // as the surface is no longer pressed. With touch still set and BIT_TOUCHPAD clear, Action1 ends
  // and Action2 goes on.
  if (active_touchpad &&
      (!(bitmask_buttons & BIT_TOUCHPAD_TOUCHED) ||
       (!(bitmask_buttons & BIT_TOUCHPAD) && active_touchpad_state == ActiveTouchpadState::Action1)))
    DeactivateTouchpad();
}

// tracker_hover itself stays: with no next choice, _UpdateAllControllers sends the leave later in
// the frame, in its usual place before the enters.
void Controller::ClearHoverChoice() {
  tracker_hover_next = nullptr;
  tracker_hover_next_priority = NEG_INFINITY;
  tracker_hover_lock = 0;
}

void Controller::CollectHoverCandidates() {
  std::vector<engine::Collider*> colliders = GetOverlappingColliders(current_position);

  // Each collider's node and its ancestors; climbing stops at a node already collected. The lists are
  // kept from frame to frame, so that a steady frame allocates nothing here.
  std::vector<engine::Node*>& nodes = probe_nodes_;
  std::vector<engine::Node*>& seen = probe_seen_;  // sorted
  nodes.clear();
  seen.clear();
  for (engine::Collider* col : colliders) {
    if (!col) continue;
    for (engine::Node* n = col->node(); n; n = n->parent()) {
      auto at = std::lower_bound(seen.begin(), seen.end(), n);
      // Each earlier climb reached the root or another collected node, so the ancestors of this
      // one are in the list too.
      if (at != seen.end() && *at == n) break;
      // `seen` is ordered by address for the search; `nodes` keeps discovery order, which
      // overlapping_trackers and the tie-breaking in CallControllersUpdate depend on.
      seen.insert(at, n);
      nodes.push_back(n);
    }
  }

  ClearOverlaps();
  ControllerTracker* best = nullptr;
  float best_priority = NEG_INFINITY;
  for (engine::Node* n : nodes) {
    for (size_t i = 0; i < n->components().size(); ++i) {
      engine::Component* comp = n->components()[i].get();
      if (comp->IsDestroyPending()) continue;
      auto it = hover_trackers.find(comp->GetInstanceID());
      if (it == hover_trackers.end()) continue;
      ControllerTrackerPtr t = it->second;
      float priority;
      if (!Priority(*t, this, &priority)) continue;
      overlapping_trackers.emplace_back(t, priority);
      t->PickIfBetter(priority, best, best_priority);
    }
  }

  // Any lock bit keeps the present hover even when the probe has left it. The candidates above are
  // still collected, so other overlapped trackers get their controllers update.
  if (tracker_hover_lock != 0) {
    tracker_hover_next = tracker_hover;
    tracker_hover_next_priority = POS_INFINITY;
  } else {
    tracker_hover_next = nullptr;
    tracker_hover_next_priority = best_priority;
    for (auto& [tr, p] : overlapping_trackers)
      if (tr.get() == best) tracker_hover_next = tr;
  }
}

// --- presses ---

ControllerTrackerPtr Controller::FindHandler(uint32_t event_set) {
  if (tracker_hover && Handles(tracker_hover.get(), event_set)) return tracker_hover;

  ControllerTracker* best = nullptr;
  ControllerTrackerPtr best_ptr;
  float best_priority = NEG_INFINITY;
  // Walked in place, not over a copy. Priority functions may register trackers (those made during the walk
  // wait for the next press) or purge the registry, so after one ran the walk finds its place again by key.
  const int made_before = ControllerTracker::NUMBERING;
  for (auto it = global_trackers.begin(); it != global_trackers.end();) {
    const uint64_t id = it->first;
    ControllerTracker* candidate = it->second.get();
    if (candidate->creation_order > made_before || !Handles(candidate, event_set) ||
        !candidate->isActiveAndEnabled()) {
      ++it;
      continue;
    }
    const ControllerTrackerPtr t = it->second;
    float priority;
    if (Priority(*t, this, &priority)) {
      ControllerTracker* before = best;
      t->PickIfBetter(priority, best, best_priority);
      if (best != before) best_ptr = t;
    }
    // Finds the first key above `id` whether or not `id` is still there. With keys 3, 5 and 8, if
    // the function of 5 purges 5 and 8, upper_bound(5) is the end and the walk stops.
    it = global_trackers.upper_bound(id);
  }
  if (!best_ptr) return nullptr;
  if (best_ptr->isConcurrent()) return best_ptr;
  // Only the winner is checked. If the other hand is using it, the press goes to nobody rather
  // than to the next best tracker.
  for (Controller* other : Controller::GetControllers())
    if (other && other != this && other->ActiveWith(best_ptr.get())) return nullptr;
  return best_ptr;
}

ControllerTrackerPtr Controller::HandleButtonDown(EControllerButton btn, uint32_t event_set) {
  if (!(bitmask_buttons_down & ButtonBit(btn))) return nullptr;
  ControllerTrackerPtr t = FindHandler(event_set);
  if (!t) return nullptr;
  // Locked before the handler runs. The button's bit doubles as the lock bit, so ButtonBit has to
  // agree with the LOCK_ values that the Deactivate methods clear. Menu takes no lock, because a
  // menu click has no ending that would release it.
  if (btn != EControllerButton::Menu && t == tracker_hover) tracker_hover_lock |= ButtonBit(btn);
  switch (btn) {
    case EControllerButton::Menu:
      t->_Call(t->_i_onMenuClick, this);
      break;
    case EControllerButton::Grip:
      t->_Call(t->_i_onGripDown, this);
      break;
    case EControllerButton::Trigger:
      t->_Call(t->_i_onTriggerDown, this);
      break;
    default:
      break;  // the touch surface has no press event of its own here
  }
  return t;
}

void Controller::CallButtonDown() {
  if (bitmask_buttons_down != 0) {
    if (!active_trigger) active_trigger = HandleButtonDown(EControllerButton::Trigger, EEventSet::Trigger);
    if (!active_grip) active_grip = HandleButtonDown(EControllerButton::Grip, EEventSet::Grip);
    HandleButtonDown(EControllerButton::Menu, EEventSet::Menu);

    if (bitmask_buttons_down & BIT_TOUCHPAD_TOUCHED) {
      touch_original_pos2 = touchpadPosition();
      if (active_touchpad_state == ActiveTouchpadState::None) {
        active_touchpad = FindHandler(EEventSet::TouchpadAction2 | EEventSet::TouchpadAction3);
        if (active_touchpad) {
          if (active_touchpad == tracker_hover) tracker_hover_lock |= LOCK_TOUCHPAD;
          active_touchpad_state = ActiveTouchpadState::SmallDelay;
          touch_original_pos3 = current_position;
          const uint32_t sets = active_touchpad->event_sets;
          const int actions = ((sets & EEventSet::TouchpadAction1) != 0) +
                              ((sets & EEventSet::TouchpadAction2) != 0) +
                              ((sets & EEventSet::TouchpadAction3) != 0);
          // With two or more actions the touch gets 0.25 s to show which one is meant. With a
          // single action the added 1e-20 is lost in rounding (10.0 + 1e-20 is 10.0), so a lone
          // Action3 starts further down in this same call.
          active_touchpad_timeout = Now() + (actions >= 2 ? TOUCH_DRAG_DELAY : 1e-20);
        }
      }
    }

    if (bitmask_buttons_down & BIT_TOUCHPAD) {
      ControllerTrackerPtr t =
          active_touchpad ? active_touchpad
                          : HandleButtonDown(EControllerButton::Touchpad, EEventSet::TouchpadAction1);
      if (t && Handles(t.get(), EEventSet::TouchpadAction1)) {
        // Closes a running touch or scroll first, so its ending precedes the press. It resets the
        // state to None, hence the new state is set after it.
        StopTouchpadAction();
        active_touchpad = t;
        active_touchpad_state = ActiveTouchpadState::Action1;
        t->_Call(t->_i_onTouchPressDown, this);
      }
    }
  }

  // A continuing touch that has not become an action yet.
  if (!(bitmask_buttons & BIT_TOUCHPAD_TOUCHED)) return;
  if (active_touchpad_state == ActiveTouchpadState::Action1 ||
      active_touchpad_state == ActiveTouchpadState::Action2 ||
      active_touchpad_state == ActiveTouchpadState::Action3)
    return;
  // A touch that began over no handler can still find one as the hand moves. It can then start a
  // scroll but not Action3, which needs the SmallDelay state set when a touch begins.
  ControllerTrackerPtr t = active_touchpad
                               ? active_touchpad
                               : FindHandler(EEventSet::TouchpadAction2 | EEventSet::TouchpadAction3);
  if (!t) return;
  if (Handles(t.get(), EEventSet::TouchpadAction2) &&
      glm::length(touch_original_pos2 - touchpadPosition()) > SCROLL_THRESHOLD) {
    active_touchpad_state = ActiveTouchpadState::Action2;
    // While scrolling, this field holds no time but the touch travel left until the next haptic
    // tick; 0 makes the first movement tick. touch_original_pos2 still marks the start of the
    // touch, so the first onTouchScroll carries the travel already made, for example 0.3.
    active_touchpad_timeout = 0;
    active_touchpad = t;
    if (t == tracker_hover) tracker_hover_lock |= LOCK_TOUCHPAD;
    scrollWheelVisible |= SWV_SCROLLING;
    UpdateScrollWheel();
  }
  if (active_touchpad_state != ActiveTouchpadState::SmallDelay ||
      !Handles(t.get(), EEventSet::TouchpadAction3))
    return;
  // Waiting ends at whichever comes first, the timeout or more than 0.08 m of motion.
  if (Now() < active_touchpad_timeout &&
      glm::length(current_position - touch_original_pos3) <= TOUCH_DRAG_MOTION)
    return;
  active_touchpad_state = ActiveTouchpadState::Action3;
  active_touchpad = t;
  // Touch-and-drag handlers see the position where the touch began.
  const Vector3 now_pos = current_position;
  current_position = touch_original_pos3;
  t->_Call(t->_i_onTouchDown, this);
  current_position = now_pos;
}

// --- controllers update ---

void Controller::CallControllersUpdate(const std::vector<Controller*>& controllers) {
  // With fewer than two controllers nothing is delivered, and after_controllers_update stays
  // pending.
  if (controllers.size() < 2) return;
  Controller* c0 = controllers[0];
  Controller* c1 = controllers[1];
  ScratchLease lease;
  UpdateScratch& s = *lease;

  // This frame's hover trackers, each once (c1's in discovery order, then c0's others), with its best
  // priority over both hands and the hands that overlap it.
  const uint64_t pass = ++g_update_pass;
  s.entries.clear();
  for (auto [c, hand] : {std::pair{c1, WITH_C1}, std::pair{c0, WITH_C0}}) {
    for (auto& [t, p] : c->overlapping_trackers) {
      if (t->update_pass != pass) {
        t->update_pass = pass;
        t->update_slot = static_cast<uint32_t>(s.entries.size());
        s.entries.push_back({t, p, static_cast<uint32_t>(s.entries.size()), 0});
      }
      UpdateScratch::Entry& e = s.entries[t->update_slot];
      // If c1 lists A at 1 and B at 2 while c0 lists B at 5 and C at 3, the slots are A, B, C with
      // tops 1, 5, 3. B carries both hand bits, and sorting gives B, C, A.
      e.top = std::max(e.top, p);
      e.hands |= hand;
    }
  }
  // Highest priority first; equal ones keep their order.
  std::sort(s.entries.begin(), s.entries.end(),
            [](const UpdateScratch::Entry& a, const UpdateScratch::Entry& b) {
              return a.top != b.top ? a.top > b.top : a.order < b.order;
            });
  // Sorting moved the entries, so each tracker's slot is written again for `hands`. In the example
  // above, B goes from slot 1 to slot 0.
  for (size_t i = 0; i < s.entries.size(); ++i) s.entries[i].tracker->update_slot = static_cast<uint32_t>(i);

  const uint64_t overlaps = g_overlap_changes;
  // The hands overlapping `t` now: from the entries while the overlap lists are as they were, else (a
  // handler made the controllers again or ran this update itself) from the lists.
  auto hands = [&](const ControllerTracker* t) -> uint8_t {
    // Both counters matter: a cleared list raises the first, and a nested update gives trackers
    // new stamps and slots, which would index the wrong entries here.
    if (g_overlap_changes == overlaps && g_update_pass == pass)
      return t->update_pass == pass ? s.entries[t->update_slot].hands : 0;
    return (c0->OverlapPriority(t) ? WITH_C0 : 0) | (c1->OverlapPriority(t) ? WITH_C1 : 0);
  };
  s.with[0].clear();
  s.with[WITH_C0].assign({c0});
  s.with[WITH_C1].assign({c1});
  s.with[WITH_C0 | WITH_C1].assign({c0, c1});

  for (const UpdateScratch::Entry& e : s.entries) {
    ControllerTracker& t = *e.tracker;
    t._Call(t._i_onControllersUpdate, s.with[hands(&t)]);
  }

  // A handler may reset the registries (controllers made again after a scene change): walk a copy.
  s.previous.assign(called_controllers_update.begin(), called_controllers_update.end());
  // A tracker that was overlapped last frame and is not now gets one closing call with no
  // controllers. It is absent from the list rebuilt below, so the next frame does not repeat it.
  for (auto& t : s.previous)
    if (hands(t.get()) == 0) t->_Call(t->_i_onControllersUpdate, s.with[0]);
  s.previous.clear();

  called_controllers_update.clear();
  for (const UpdateScratch::Entry& e : s.entries) called_controllers_update.push_back(e.tracker);
  s.entries.clear();
  c0->ClearOverlaps();
  c1->ClearOverlaps();

  std::vector<Controller*>& tracked = s.tracked;
  tracked.clear();
  for (Controller* c : controllers)
    if (c->is_tracking_active) tracked.push_back(c);

  // Handlers may register trackers or reset the registries: walk a copy.
  s.globals.clear();
  for (auto& [id, t] : global_trackers) s.globals.push_back(t);
  for (auto& t : s.globals) t->_Call(t->_i_onControllersUpdate, tracked);
  s.globals.clear();

  if (after_controllers_update) {
    // Taken out before the call, so a handler can set a new one-shot for the next update without
    // it being wiped.
    ControllersUpdateEvent once = std::move(after_controllers_update);
    after_controllers_update = nullptr;
    try {
      once(tracked);
    } catch (const std::exception& e) {
      engine::Log::Exception(e, "after_controllers_update");
    }
  }
}

// --- moves ---

void Controller::CallControllerMove() {
  // The local copies keep the tracker at hand when a handler ends the action and empties the
  // member. A press made this frame gets its first drag here as well.
  if (auto t = active_trigger) t->_Call(t->_i_onTriggerDrag, this);
  if (auto t = active_grip) t->_Call(t->_i_onGripDrag, this);
  if (auto t = active_touchpad) {
    switch (active_touchpad_state) {
      case ActiveTouchpadState::None:
      case ActiveTouchpadState::SmallDelay:
        break;
      case ActiveTouchpadState::Action1:
        t->_Call(t->_i_onTouchPressDrag, this);
        break;
      case ActiveTouchpadState::Action2: {
        const engine::Vector2 pos = touchpadPosition();
        const engine::Vector2 delta = pos - touch_original_pos2;
        touch_original_pos2 = pos;
        t->_Call(t->_i_onTouchScroll, this, delta);
        if (!(t->event_sets & EEventSet::TouchScrollSilent)) {
          // Travel counts down from 0.1. Movements of 0.04 leave 0.06, 0.02 and -0.02, so the
          // third one ticks and the count starts again at 0.1.
          active_touchpad_timeout -= glm::length(delta);
          if (active_touchpad_timeout < 0) {
            HapticPulse(SCROLL_TICK_MICROSEC);
            active_touchpad_timeout = SCROLL_TICK_TRAVEL;
          }
        }
        break;
      }
      case ActiveTouchpadState::Action3:
        t->_Call(t->_i_onTouchDrag, this);
        break;
    }
  }
  if (auto t = tracker_hover) {
    // A hover held by GrabHover or by a touch still undecided keeps its move-overs. A pressed
    // trigger (lock 0x1) stops them, as its tracker gets drags instead.
    uint32_t allowed = MANUAL_LOCK;
    if (active_touchpad_state == ActiveTouchpadState::SmallDelay) allowed |= LOCK_TOUCHPAD;
    if ((tracker_hover_lock & ~allowed) == 0) t->_Call(t->_i_onMoveOver, this);
  }
}

// --- endings ---

void Controller::DeactivateTrigger() {
  ControllerTrackerPtr t = active_trigger;
  if (!t || (ending_ & LOCK_TRIGGER)) return;
  ending_ |= LOCK_TRIGGER;
  // active_trigger stays set during the handler, so queries still name it as the active tracker;
  // ending_ stops a nested call from coming back here.
  t->_Call(t->_i_onTriggerUp, this);
  ending_ &= ~LOCK_TRIGGER;
  // The lock belongs to the hover, so it is released just when the ended action was the hover's.
  // Releases run before CollectHoverCandidates, so the hover can change in this same frame.
  if (t == tracker_hover) tracker_hover_lock &= ~LOCK_TRIGGER;
  active_trigger = nullptr;
}

void Controller::DeactivateGrip() {
  ControllerTrackerPtr t = active_grip;
  if (!t || (ending_ & LOCK_GRIP)) return;
  ending_ |= LOCK_GRIP;
  t->_Call(t->_i_onGripUp, this);
  ending_ &= ~LOCK_GRIP;
  if (t == tracker_hover) tracker_hover_lock &= ~LOCK_GRIP;
  active_grip = nullptr;
}

void Controller::DeactivateTouchpad() {
  if (ending_ & LOCK_TOUCHPAD) return;
  ending_ |= LOCK_TOUCHPAD;
  const Vector3 now_pos = current_position;
  if (active_touchpad_state == ActiveTouchpadState::SmallDelay && active_touchpad) {
    // A short tap that never became an action is reported as a whole touch at its start position.
    active_touchpad_state = ActiveTouchpadState::Action3;
    current_position = touch_original_pos3;
    ControllerTrackerPtr t = active_touchpad;
    t->_Call(t->_i_onTouchDown, this);
    t->_Call(t->_i_onTouchDrag, this);
  }
  // Sends onTouchUp for the short tap above as well, because its state is now Action3. The
  // position is restored afterwards, so down, drag and up report the same place.
  StopTouchpadAction();
  current_position = now_pos;
  if (active_touchpad && active_touchpad == tracker_hover) tracker_hover_lock &= ~LOCK_TOUCHPAD;
  active_touchpad = nullptr;
  ending_ &= ~LOCK_TOUCHPAD;
}

void Controller::StopTouchpadAction() {
  // This needs a bit apart from LOCK_TOUCHPAD, because DeactivateTouchpad holds that one while it
  // calls here.
  if (ending_ & STOPPING_TOUCHPAD) return;
  ending_ |= STOPPING_TOUCHPAD;
  ControllerTrackerPtr t = active_touchpad;
  switch (active_touchpad_state) {
    case ActiveTouchpadState::Action3:
      if (t) t->_Call(t->_i_onTouchUp, this);
      break;
    case ActiveTouchpadState::Action2:
      // Clears just the scrolling bit; a wheel asked for through SetScrollWheel stays visible.
      scrollWheelVisible &= ~SWV_SCROLLING;
      UpdateScrollWheel();
      break;
    case ActiveTouchpadState::Action1:
      if (t) t->_Call(t->_i_onTouchPressUp, this);
      break;
    default:
      break;
  }
  active_touchpad_state = ActiveTouchpadState::None;
  // The finger may still be on the surface after a press ends, so a scroll that follows is
  // measured from here.
  touch_original_pos2 = touchpadPosition();
  ending_ &= ~STOPPING_TOUCHPAD;
}

void Controller::LeaveNow() {
  // Emptied before onLeave runs, so the handler no longer sees itself as the hover and a nested
  // ForceLeave cannot send a second leave.
  ControllerTrackerPtr t = std::move(tracker_hover);
  tracker_hover = nullptr;
  tracker_hover_lock = 0;
  if (t) t->_Call(t->_i_onLeave, this);
  SetPointer(std::string_view());
}

// --- the frame ---

void Controller::_UpdateAllControllers(const std::vector<Controller*>& controllers_in) {
  // Handlers may change the facade's list (a scene change): work on this frame's copy.
  ScratchLease lease;
  std::vector<Controller*>& controllers = lease->frame;
  controllers.assign(controllers_in.begin(), controllers_in.end());
  // One null entry cancels the frame for both controllers; onLateUpdateAllControllers still runs.
  if (std::find(controllers.begin(), controllers.end(), nullptr) != controllers.end()) controllers.clear();
  for (Controller* c : controllers) c->UpdateControllerModel();
  // Both hands are read before anything is settled, because the choice below compares them.
  // Releases are delivered in here.
  for (Controller* c : controllers) c->ReadControllerState();

  if (controllers.size() >= 2) {
    Controller* c0 = controllers[0];
    Controller* c1 = controllers[1];
    ControllerTrackerPtr t = c0->tracker_hover_next;
    if (t && t == c1->tracker_hover_next && !t->isConcurrent()) {
      // The first matching rule decides: c1's manual lock, c0's lock of any kind, c1's lock, a
      // click on c1, a click on c0, the higher priority, then touch. If c0 holds 0x4000 and c1
      // holds 0x1, c0 keeps the tracker; if both hold 0x4000, c1 does.
      Controller* keeper;
      if (c1->tracker_hover_lock & MANUAL_LOCK)
        keeper = c1;
      else if (c0->tracker_hover_lock != 0)
        keeper = c0;
      else if (c1->tracker_hover_lock != 0)
        keeper = c1;
      else if (c1->IsClickingNow())
        keeper = c1;
      else if (c0->IsClickingNow())
        keeper = c0;
      else if (c0->tracker_hover_next_priority != c1->tracker_hover_next_priority)
        keeper = c0->tracker_hover_next_priority > c1->tracker_hover_next_priority ? c0 : c1;
      else
        keeper = (c0->bitmask_buttons & BIT_TOUCHPAD_TOUCHED) ? c0 : c1;
      Controller* loser = keeper == c0 ? c1 : c0;
      // The loser's actions on this tracker end before the keeper can press it. Left without a
      // next choice, the loser also leaves in the loop below if it was hovering.
      if (t == loser->active_trigger) loser->DeactivateTrigger();
      if (t == loser->active_grip) loser->DeactivateGrip();
      if (t == loser->active_touchpad) loser->DeactivateTouchpad();
      loser->tracker_hover_next = nullptr;
    }
  }

  // The leaves of both hands come before any enter, so a tracker passing from one hand to the
  // other sees onLeave before onEnter.
  for (Controller* c : controllers)
    if (c->tracker_hover && c->tracker_hover != c->tracker_hover_next) c->LeaveNow();
  for (Controller* c : controllers) {
    // An unchanged hover is still set at this point and gets no second onEnter.
    if (c->tracker_hover_next && !c->tracker_hover) {
      c->tracker_hover = c->tracker_hover_next;
      ControllerTrackerPtr t = c->tracker_hover;
      t->_Call(t->_i_onEnter, c);
    }
  }
  for (Controller* c : controllers) c->CallButtonDown();
  CallControllersUpdate(controllers);
  for (Controller* c : controllers) c->CallControllerMove();

  if (onLateUpdateAllControllers) {
    try {
      onLateUpdateAllControllers();
    } catch (const std::exception& e) {
      engine::Log::Exception(e, "onLateUpdateAllControllers");
    }
  }
}

}  // namespace VelourUI
