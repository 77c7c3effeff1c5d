/*
 * Keeps one tracker per component in two maps, hover and global, and decides how strongly each
 * tracker bids for a controller. GetOrBuildTracker makes or finds the tracker. From then on, the
 * handler lists report each change back to it, so that event_sets shows which event families have
 * handlers. The priority function is either a constant or a maximum minus the distance to the
 * component's colliders, and PickIfBetter compares the results. Distances are measured to a
 * collider's inner core instead of its surface, so they keep changing while the controller is
 * inside the shape. Dead trackers are swept out now and then, during lookups.
 */
#include "vrui/controller_tracker.h"

#include <cmath>
#include <stdexcept>
#include <typeinfo>

#include "engine/component.h"
#include "engine/log.h"
#include "engine/node.h"
#include "engine/physics/collider.h"
#include "vrui/controller.h"
#include "vrui/velour.h"

namespace VelourUI {

using engine::Collider;
using engine::Component;
using engine::Vector3;

namespace detail {
// Reached from HandlerList after an append or a successful removal, so callers who add handlers
// don't have to touch event_sets themselves.
void HandlersChanged(ControllerTracker* owner) { owner->RefreshEventSets(); }
}  // namespace detail

ControllerTracker::ControllerTracker(Component* component, bool is_hover) : tracker(component) {
  NUMBERING += 1;
  creation_order = NUMBERING;
  // A list without an owner changes silently and its event bit would go stale. The raw pointer
  // stays valid because a tracker can't be copied and its lists are members.
  for (auto* list :
       {&_i_onEnter, &_i_onMoveOver, &_i_onLeave, &_i_onTriggerDown, &_i_onTriggerDrag, &_i_onTriggerUp,
        &_i_onGripDown, &_i_onGripDrag, &_i_onGripUp, &_i_onMenuClick, &_i_onTouchPressDown,
        &_i_onTouchPressDrag, &_i_onTouchPressUp, &_i_onTouchDown, &_i_onTouchDrag, &_i_onTouchUp})
    list->owner_ = this;
  _i_onTouchScroll.owner_ = this;
  _i_onControllersUpdate.owner_ = this;
  if (is_hover) {
    event_sets = EEventSet::Hover;
    // With a maximum of 0 the priority is minus the distance: 0.2 from the core gives -0.2, 0.05
    // gives -0.05, so the nearer component wins.
    SetPriorityFromDistance(0);
  } else {
    event_sets = 0;
    SetPriority(0);
  }
}

void ControllerTracker::RefreshEventSets() {
  // Sets or clears one family's bit and leaves the others alone, so Hover, IsConcurrent and
  // TouchScrollSilent survive a refresh. The enter, move-over, leave and controllers-update lists
  // have no bit here.
  auto family = [this](uint32_t bit, bool used) {
    if (used)
      event_sets |= bit;
    else
      event_sets &= ~bit;
  };
  family(EEventSet::Trigger,
         !_i_onTriggerDown.empty() || !_i_onTriggerDrag.empty() || !_i_onTriggerUp.empty());
  family(EEventSet::Grip, !_i_onGripDown.empty() || !_i_onGripDrag.empty() || !_i_onGripUp.empty());
  family(EEventSet::Menu, !_i_onMenuClick.empty());
  family(EEventSet::TouchpadAction1,
         !_i_onTouchPressDown.empty() || !_i_onTouchPressDrag.empty() || !_i_onTouchPressUp.empty());
  family(EEventSet::TouchpadAction2, !_i_onTouchScroll.empty());
  family(EEventSet::TouchpadAction3,
         !_i_onTouchDown.empty() || !_i_onTouchDrag.empty() || !_i_onTouchUp.empty());
}

void ControllerTracker::SetPriority(float value) {
  compute_priority = [value](Controller*) { return value; };
}

void ControllerTracker::SetPriorityFromDistance(float maximum) {
  // The colliders are collected once, at this call. Ones added to the node later don't count until
  // the method is called again; destroyed ones are skipped when the distance is taken.
  std::vector<engine::Ref<Collider>> colliders;
  for (Collider* c : ControllerTrackers::CollidersOf(tracker.get())) colliders.emplace_back(c);
  compute_priority = [maximum, colliders = std::move(colliders)](Controller* ctrl) {
    return maximum - ctrl->DistanceToColliderCore(colliders);
  };
}

void ControllerTracker::SetConcurrent(bool concurrent) {
  if (concurrent)
    event_sets |= EEventSet::IsConcurrent;
  else
    event_sets &= ~uint32_t(EEventSet::IsConcurrent);
}

void ControllerTracker::SetHapticScrollEnabled(bool enabled) {
  if (enabled)
    event_sets &= ~uint32_t(EEventSet::TouchScrollSilent);
  else
    event_sets |= EEventSet::TouchScrollSilent;
}

bool ControllerTracker::isActiveAndEnabled() const {
  Component* c = tracker.get();
  return c && !c->IsDestroyPending() && c->isActiveAndEnabled();
}

void ControllerTracker::PickIfBetter(float priority, ControllerTracker*& best, float& best_priority) {
  // While best is null an equal priority doesn't win. A search that starts at negative infinity
  // therefore leaves out trackers that answer negative infinity, which means not available.
  if (priority > best_priority ||
      (priority == best_priority && best && creation_order > best->creation_order)) {
    best = this;
    best_priority = priority;
  }
}

static std::string TrackerName(const ControllerTracker& t) {
  Component* c = t.tracker.get();
  // A handler may have destroyed its own component before throwing, so the report has to cope with
  // a null one.
  if (!c) return "(destroyed component)";
  std::string node = c->node() ? c->node()->name : std::string("?");
  return c->type().name + " on '" + node + "'";
}

void ControllerTracker::Report(const std::exception& e) const {
  engine::Log::Error("controller event handler of {} failed: {} ({})", TrackerName(*this), e.what(),
                     engine::detail::DemangledName(typeid(e)));
}

void ControllerTracker::ReportUnknown() const {
  engine::Log::Error("controller event handler of {} failed with an unknown exception", TrackerName(*this));
}

// --- the registries, statics of Controller ---

IControllerTrackerPtr Controller::HoverTracker(Component* component) {
  return GetOrBuildTracker(component, true);
}

IGlobalControllerTrackerPtr Controller::GlobalTracker(Component* component) {
  return GetOrBuildTracker(component, false);
}

ControllerTrackerPtr Controller::GetOrBuildTracker(Component* component, bool is_hover) {
  Velour::_EnsureStarted();
  if (!component || component->IsDestroyPending()) {
    engine::Log::Error(
        "Cannot call HoverTracker() or GlobalTracker() with a monobehaviour object that is null or was "
        "destroyed");
    return nullptr;
  }
  Map& map = is_hover ? hover_trackers : global_trackers;
  // operator[] leaves an empty slot for a new id, which the next line fills. Later calls for the
  // same component get the same tracker, with its handlers.
  auto& slot = map[component->GetInstanceID()];
  if (!slot) slot = std::make_shared<ControllerTracker>(component, is_hover);
  // Copied out first because the sweep below replaces both maps and would leave the slot reference
  // dangling.
  ControllerTrackerPtr result = slot;
  auto_free_trackers -= 1;
  if (auto_free_trackers <= 0) {
    hover_trackers = RemoveDeadTrackers(hover_trackers);
    global_trackers = RemoveDeadTrackers(global_trackers);
    // The sweep comes around after a number of calls that grows with the registries, which keeps
    // its average cost per call low. With 30 trackers left, the next one is 30 / 2 + 16 = 31 calls
    // away.
    auto_free_trackers = static_cast<int>((hover_trackers.size() + global_trackers.size()) / 2 + 16);
  }
  return result;
}

Controller::Map Controller::RemoveDeadTrackers(const Map& map) {
  Map out;
  for (auto& [id, t] : map) {
    Component* c = t->tracker.get();
    if (c && !c->IsDestroyPending()) out.emplace(id, t);
  }
  return out;
}

void Controller::_ResetTrackers() {
  hover_trackers.clear();
  global_trackers.clear();
  auto_free_trackers = 16;
  called_controllers_update.clear();
}

ControllerTracker* Controller::FindHoverTracker(const Component* component) {
  auto it = hover_trackers.find(component->GetInstanceID());
  return it == hover_trackers.end() ? nullptr : it->second.get();
}

std::vector<Collider*> ControllerTrackers::CollidersOf(Component* component) {
  if (!component || !component->node()) return {};
  return component->node()->GetComponentsInChildren<Collider>(false);
}

// --- distance to a collider's core ---

static float DistanceToBoxCore(const Vector3& position, const engine::BoxCollider& box) {
  const engine::Node& node = *box.node();
  Vector3 local = node.InverseTransformPoint(position) - box.center;
  const Vector3 size = box.size;
  // The core is the box shrunk by half its smallest side on every face. A 4 x 2 x 2 box has m = 2
  // and half extents 1, 0, 0, so its core is a segment of length 2 along x; a cube's core is its
  // centre.
  const float m = std::min(size.x, std::min(size.y, size.z));
  for (int i = 0; i < 3; ++i) {
    const float half = (size[i] - m) / 2;
    local[i] = std::clamp(local[i], -half, half);
  }
  // Clamping happens in the box's own axes, but the length is taken in the global frame so that
  // the node's scale counts.
  return glm::length(node.TransformPoint(local + box.center) - position);
}

static float DistanceToCapsuleCore(const Vector3& position, const engine::CapsuleCollider& cap) {
  const engine::Node& node = *cap.node();
  int a, b1, b2;
  switch (cap.direction) {
    case 0:
      a = 0, b1 = 1, b2 = 2;
      break;
    case 1:
      a = 1, b1 = 2, b2 = 0;
      break;
    case 2:
      a = 2, b1 = 0, b2 = 1;
      break;
    default:
      throw std::logic_error("capsule axis direction " + std::to_string(cap.direction) + " not implemented");
  }
  auto unit = [](int axis) {
    Vector3 v(0, 0, 0);
    v[axis] = 1;
    return v;
  };
  const Vector3 c = node.TransformPoint(cap.center);
  Vector3 h = node.TransformVector(unit(a)) * (cap.height / 2);
  // The radius takes the larger scale of the two cross axes, so uneven scaling still leaves a
  // round section.
  const float s =
      std::max(glm::length(node.TransformVector(unit(b1))), glm::length(node.TransformVector(unit(b2))));
  const float r = s * cap.radius;
  const float len = glm::length(h);
  // A capsule no longer than it is wide is treated as a sphere, which also keeps the shortening
  // below from dividing by zero.
  if (len <= r) return glm::length(position - c);
  // Cuts the half axis back to the centre of the end cap. At height 2 and radius 0.5, unscaled,
  // len is 1 and h becomes 0.5 long, so the core runs 0.5 to either side of the centre.
  h *= (len - r) / len;
  const Vector3 d = position - c;
  const float dh = glm::dot(d, h), hh = glm::dot(h, h);
  Vector3 core;
  if (dh >= hh)
    core = c + h;
  else if (dh <= -hh)
    core = c - h;
  else
    core = c + h * (dh / hh);
  return glm::length(position - core);
}

float ControllerTrackers::DistanceToColliderCore(const Vector3& position, const Collider* collider) {
  switch (collider->kind()) {
    case Collider::Kind::Box:
      return DistanceToBoxCore(position, static_cast<const engine::BoxCollider&>(*collider));
    case Collider::Kind::Sphere:
      return glm::length(position - collider->WorldCenter());
    case Collider::Kind::Capsule:
      return DistanceToCapsuleCore(position, static_cast<const engine::CapsuleCollider&>(*collider));
  }
  // Every shape we have is symmetric about its centre, so that is its bounding-box centre too.
  return glm::length(position - collider->WorldCenter());
}

float ControllerTrackers::DistanceToColliderCore(const Vector3& position,
                                                 const std::vector<Collider*>& colliders) {
  if (colliders.empty()) return 0;
  float best = std::numeric_limits<float>::infinity();
  for (const Collider* c : colliders)
    if (c) best = std::min(best, DistanceToColliderCore(position, c));
  return best;
}

float ControllerTrackers::DistanceToColliderCore(const Vector3& position,
                                                 const std::vector<engine::Ref<Collider>>& colliders) {
  float best = std::numeric_limits<float>::infinity();
  for (const auto& ref : colliders)
    if (Collider* c = ref.get(); c && !c->IsDestroyPending())
      best = std::min(best, DistanceToColliderCore(position, c));
  // With no live collider left the distance counts as 0, so a distance priority then equals its
  // maximum.
  return std::isinf(best) ? 0.0f : best;
}

}  // namespace VelourUI
