/*
 * Runs the lifecycle callbacks of components as nodes are switched on or off, components are
 * enabled, or objects are destroyed. Refresh recomputes the stored active flag down a subtree,
 * then passes the affected components to Deactivate and Activate, which SetEnabled uses too. Flags
 * on the component keep OnEnable and OnDisable paired and limit Awake to one call. Start is queued
 * in the engine, not called here.
 */
#include "engine/component.h"

#include "engine/engine.h"
#include "engine/lifecycle_internal.h"
#include "engine/log.h"
#include "engine/node.h"
#include "engine/routine.h"
#include "engine/scene.h"

namespace engine {

namespace {
// Logs a std::exception from a callback instead of passing it on, so one failing component does
// not stop the loops over the others. Content errors in Awake and OnEnable also reach the engine
// as start failures.
void Call(Component* c, void (Component::*fn)(), const char* what) {
  try {
    (c->*fn)();
  } catch (const ContentError& e) {
    Log::Error("{} of {} on '{}' failed: {} [{}]", what, c->type().name, c->node()->name, e.what(),
               ContentErrorCodeName(e.code()));
    if (fn == &Component::Awake || fn == &Component::OnEnable) Engine::NoteStartFailure(e);
  } catch (const std::exception& e) {
    Log::Error("{} of {} on '{}' failed: {}", what, c->type().name, c->node()->name, e.what());
  }
}
}  // namespace

void Lifecycle::Activate(Component* c) {
  if (c->IsDestroyPending() || !c->node_->active_in_hierarchy_) return;
  if (!c->awake_called_) {
    c->awake_called_ = true;
    Engine::RegisterLive(c);
    Call(c, &Component::Awake, "Awake");
    // Awake may have destroyed the component or switched off its node, so both conditions are
    // tested again before OnEnable.
    if (c->IsDestroyPending() || !c->node_->active_in_hierarchy_) return;
  }
  if (c->enabled_ && !c->on_enabled_) {
    // Set before the call, so OnDisable still follows if OnEnable throws or disables the
    // component.
    c->on_enabled_ = true;
    Call(c, &Component::OnEnable, "OnEnable");
    if (!c->started_) Engine::QueueStart(c);
  }
}

void Lifecycle::Deactivate(Component* c) {
  if (c->on_enabled_) {
    c->on_enabled_ = false;
    Call(c, &Component::OnDisable, "OnDisable");
  }
}

bool Lifecycle::ShouldBeActive(const Node* n) {
  if (!n->active_self_) return false;
  // Reads the parent's stored flag, so parents must be updated before their children, as Collect
  // does.
  if (n->parent_) return n->parent_->active_in_hierarchy_;
  return n->scene_ && n->scene_->loaded_;
}

void Lifecycle::Collect(Node* n, std::vector<Ref<Component>>& on, std::vector<Ref<Component>>& off) {
  const bool want = ShouldBeActive(n);
  // An unchanged node ends the descent, because its children depend on its flag and not on
  // anything higher up.
  if (want == n->active_in_hierarchy_) return;
  n->active_in_hierarchy_ = want;
  for (auto& c : n->components_) (want ? on : off).emplace_back(c.get());
  for (auto& ch : n->children_) Collect(ch.get(), on, off);
}

void Lifecycle::Refresh(Node* n) {
  std::vector<Ref<Component>> on, off;
  Collect(n, on, off);
  // Callbacks may free or deactivate others; Refs skip the freed ones.
  for (auto& r : off) {
    if (Component* c = r.get()) {
      c->StopAllRoutines();
      Deactivate(c);
    }
  }
  for (auto& r : on)
    if (Component* c = r.get()) Activate(c);
}

void Lifecycle::TeardownComponent(Component* c) {
  c->StopAllRoutines();
  Deactivate(c);
  if (c->awake_called_) {
    Call(c, &Component::OnDestroy, "OnDestroy");
    // OnDestroy may have started routines again.
    c->StopAllRoutines();
  }
  Engine::UnregisterLive(c);
}

void Lifecycle::Teardown(Node* n) {
  std::vector<Ref<Component>> all;
  auto visit = [&](Node* x, auto& self) -> void {
    // Cleared for the whole tree before the first callback, so no callback can activate one of
    // these components through SetEnabled.
    x->active_in_hierarchy_ = false;
    for (auto& c : x->components_) all.emplace_back(c.get());
    for (auto& ch : x->children_) self(ch.get(), self);
  };
  visit(n, visit);
  for (auto& r : all)
    if (Component* c = r.get()) TeardownComponent(c);
}

void TeardownTree(Node* n) { Lifecycle::Teardown(n); }

// --- Component ---

Component::Component() = default;
Component::~Component() { Engine::UnregisterLive(this); }

void Component::SetEnabled(bool e) {
  if (enabled_ == e) return;
  enabled_ = e;
  if (!node_ || !node_->active_in_hierarchy_) return;
  if (e) {
    Lifecycle::Activate(this);
  } else {
    Lifecycle::Deactivate(this);
  }
}

bool Component::isActiveAndEnabled() const { return enabled_ && node_ && node_->active_in_hierarchy_; }

void Component::OnMarkedForDestroy() { detail::EnqueueDestroy(this); }

bool Component::FreeOwned() {
  Lifecycle::TeardownComponent(this);
  if (!node_) return false;
  node_->RemoveComponent(this);  // deletes this
  return true;
}

void ActivateComponent(Component* c) { Lifecycle::Activate(c); }

RoutineHandle Component::StartRoutine(Routine routine) { return Routines::Start(this, std::move(routine)); }
void Component::StopRoutine(RoutineHandle handle) { Routines::Stop(handle); }
void Component::StopAllRoutines() { Routines::StopAll(this); }

}  // namespace engine
