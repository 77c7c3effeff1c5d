/*
 * Keeps a list of suspended coroutines and resumes them when their waits are over. Start runs a
 * routine at once; a wait inside it reaches SetWait, which records the kind and deadline on
 * g_current, and control returns to Resume. Later RunAfterUpdate, RunAfterPhysicsStep and
 * RunEndOfFrame go through the list with RunPhase, which resumes the entries that Ready accepts.
 * Finish destroys the coroutine frames, while list entries are removed only at the end of a pass
 * or by Clear.
 */
#include "engine/routine.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "engine/component.h"
#include "engine/log.h"
#include "engine/node.h"
#include "engine/time.h"

namespace engine {

namespace detail {

struct RoutineState {
  RoutineHandle id = 0;
  Ref<Component> owner;
  // Owned here once Start has released it from its Routine. The handles in stack are borrowed,
  // since each nested frame belongs to a Routine object.
  std::coroutine_handle<Routine::promise_type> top;
  std::vector<std::coroutine_handle<>> stack;  // nested routines, innermost last
  RoutineWait wait = RoutineWait::None;
  double value = 0;           // frames left, or the time to wake at
  int64_t since_frame = 0;    // frame in which the wait began
  int64_t since_step = 0;     // physics step count when the wait began
  std::function<bool()> pred;
  bool stopped = false;
  bool running = false;
};

namespace {
// Held by unique_ptr so that RoutineState addresses survive growth of the vector; promises and
// g_current keep raw pointers to them.
std::vector<std::unique_ptr<RoutineState>> g_routines;
RoutineState* g_current = nullptr;
RoutineHandle g_next_id = 1;
int64_t g_end_of_frame_pass = 0;  // frames whose end-of-frame pass already ran
}  // namespace

RoutineState* CurrentRoutine() { return g_current; }

void SetWait(RoutineState* s, RoutineWait kind, double value, std::function<bool()> pred) {
  if (!s) return;
  s->wait = kind;
  s->since_frame = Time::frameCount;
  s->since_step = Time::physicsStepCount;
  s->pred = std::move(pred);
  // The two time waits store an absolute deadline: Seconds(0.5) begun at time 2.0 stores 2.5.
  // Other kinds keep the plain value, such as a frame count.
  switch (kind) {
    case RoutineWait::Seconds: s->value = Time::time + value; break;
    case RoutineWait::RealSeconds: s->value = Routines::RealNow() + value; break;
    default: s->value = value; break;
  }
}

void PushNested(RoutineState* s, std::coroutine_handle<> h) {
  if (s) s->stack.push_back(h);
}
void PopNested(RoutineState* s) {
  if (s && !s->stack.empty()) s->stack.pop_back();
}

}  // namespace detail

using detail::RoutineState;

namespace {

void Finish(RoutineState* s) {
  s->stopped = true;
  if (s->top) {
    s->top.destroy();  // destroys nested frames through their Routine objects
    s->top = {};
  }
  s->stack.clear();
}

// Resumes once; returns when the routine waits again or ends.
void Resume(RoutineState* s) {
  if (s->stopped || s->running) return;
  // A routine may start another from inside, which nests Resume, so the outer one is put back
  // afterwards.
  RoutineState* prev = detail::g_current;
  detail::g_current = s;
  s->running = true;
  s->wait = RoutineWait::None;
  // The innermost nested routine is the one waiting; when it ends, its final awaiter pops it and
  // continues the parent directly.
  std::coroutine_handle<> h = s->stack.empty() ? std::coroutine_handle<>(s->top) : s->stack.back();
  h.resume();
  s->running = false;
  detail::g_current = prev;
  // Stop only sets the flag on a running routine, as its frame must not be destroyed while it
  // executes.
  if (s->stopped && s->top && !s->top.done()) {
    Finish(s);  // stopped from inside
    return;
  }
  if (s->top && s->top.done()) {
    if (auto err = s->top.promise().error) {
      try {
        std::rethrow_exception(err);
      } catch (const std::exception& e) {
        Component* c = s->owner.get();
        Log::Error("routine of {} on '{}' failed: {}", c ? c->type().name : "?", c && c->node() ? c->node()->name : "?",
                   e.what());
      } catch (...) {
        Log::Error("routine failed with an unknown error");
      }
    }
    Finish(s);
  }
}

bool Ready(RoutineState* s, int phase) {
  if (s->stopped || s->running) return false;
  Component* owner = s->owner.get();
  if (!owner || owner->IsDestroyPending()) return false;
  switch (s->wait) {
    case RoutineWait::None: return false;
    case RoutineWait::NextFrame: return phase == 0 && Time::frameCount > s->since_frame;
    // Frames(3) begun in frame 10 is ready in frame 13.
    case RoutineWait::Frames: return phase == 0 && Time::frameCount - s->since_frame >= static_cast<int64_t>(s->value);
    // The frame check makes even Seconds(0) wait for a later frame.
    case RoutineWait::Seconds: return phase == 0 && Time::frameCount > s->since_frame && Time::time >= s->value;
    case RoutineWait::RealSeconds:
      return phase == 0 && Time::frameCount > s->since_frame && Routines::RealNow() >= s->value;
    case RoutineWait::Until: {
      if (phase != 0 || Time::frameCount <= s->since_frame) return false;
      try {
        return !s->pred || s->pred();
      } catch (const std::exception& e) {
        Log::Error("routine wait condition failed: {}", e.what());
        s->stopped = true;
        return false;
      }
    }
    case RoutineWait::PhysicsStep: return phase == 1 && Time::physicsStepCount > s->since_step;
    case RoutineWait::EndOfFrame:
      // A wait begun in frame 10 before its end-of-frame pass is ready in that pass, as the last
      // pass recorded is still an earlier frame. Begun after that pass, it waits for frame 11.
      return phase == 2 && (Time::frameCount > s->since_frame || detail::g_end_of_frame_pass < Time::frameCount);
  }
  return false;
}

void RunPhase(int phase) {
  // Routines started during the pass wait for the next one.
  const size_t n = detail::g_routines.size();
  // Indexed because a resumed routine may call Start, whose push_back can invalidate iterators.
  for (size_t i = 0; i < n && i < detail::g_routines.size(); ++i) {
    RoutineState* s = detail::g_routines[i].get();
    if (Ready(s, phase)) Resume(s);
  }
  // Drop finished routines and those whose owner is gone.
  auto& v = detail::g_routines;
  for (auto& s : v)
    if (!s->stopped && !s->owner) Finish(s.get());
  v.erase(std::remove_if(v.begin(), v.end(), [](auto& s) { return s->stopped && !s->running; }), v.end());
}

}  // namespace

RoutineHandle Routines::Start(Component* owner, Routine routine) {
  if (!routine.valid()) return 0;
  auto s = std::make_unique<RoutineState>();
  s->id = detail::g_next_id++;
  s->owner = owner;
  s->top = routine.Release();
  s->top.promise().state = s.get();
  RoutineState* raw = s.get();
  // Listed before it first runs, so Stop and StopAll can find it from inside that first stretch.
  detail::g_routines.push_back(std::move(s));
  if (!owner || !owner->isActiveAndEnabled()) {
    Log::Warning("StartRoutine on an inactive component does nothing");
    Finish(raw);
    return 0;
  }
  Resume(raw);
  // Zero also when the routine ran to its end without waiting, as nothing is left to stop.
  return raw->stopped ? 0 : raw->id;
}

void Routines::Stop(RoutineHandle handle) {
  for (auto& s : detail::g_routines)
    if (s->id == handle && !s->stopped) {
      if (s->running) {
        s->stopped = true;  // finished after it next suspends
      } else {
        Finish(s.get());
      }
    }
}

void Routines::StopAll(Component* owner) {
  for (auto& s : detail::g_routines)
    if (!s->stopped && s->owner.get() == owner) {
      if (s->running) {
        s->stopped = true;
      } else {
        Finish(s.get());
      }
    }
}

bool Routines::IsRunning(RoutineHandle handle) {
  for (auto& s : detail::g_routines)
    if (s->id == handle) return !s->stopped;
  return false;
}

void Routines::RunAfterUpdate() { RunPhase(0); }
void Routines::RunAfterPhysicsStep() { RunPhase(1); }
void Routines::RunEndOfFrame() {
  RunPhase(2);
  detail::g_end_of_frame_pass = Time::frameCount;
}

namespace {
double (*g_real_clock)() = nullptr;
}  // namespace

// A RealSeconds deadline is stored as a reading of the clock in use when the wait began, so
// switching clocks during a wait shifts its end.
void Routines::SetRealClock(double (*clock)()) { g_real_clock = clock; }
double Routines::RealNow() { return g_real_clock ? g_real_clock() : Time::realtimeSinceStartup(); }

size_t Routines::Count() {
  size_t n = 0;
  for (auto& s : detail::g_routines) n += !s->stopped;
  return n;
}

void Routines::Clear() {
  for (auto& s : detail::g_routines) Finish(s.get());
  // g_next_id keeps its value, so a handle from before Clear does not match a routine started
  // later.
  detail::g_routines.clear();
}

}  // namespace engine
