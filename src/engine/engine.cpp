/*
 * Runs the program frame by frame: components register in per-callback lists, and RunFrame
 * advances time, starts queued components and walks those lists between the routines and hooks.
 * The methods share one EngineState, reached through E(). A component removed during a frame
 * leaves a null, so list indices hold during a walk, and the gaps are closed at the end of the
 * frame or in Reset. A std::exception from a component callback is logged and the walk goes on.
 */
#include "engine/engine.h"

#include <algorithm>
#include <utility>

#include "engine/content.h"
#include "engine/log.h"
#include "engine/routine.h"
#include "engine/scene.h"
#include "engine/time.h"

namespace engine {

// Per-frame call lists; components register when they wake and leave a null slot when freed.
struct ComponentSlots {
  std::vector<Component*> all, update, late, fixed;
  // Held by Ref because a component may be gone before its turn; RunStarts skips a Ref that yields
  // null.
  std::vector<Ref<Component>> start_queue;
  bool needs_compaction = false;

  static void RunStarts();

  // Slides live pointers down over the nulls in order and writes each new index back: [A, null, B]
  // becomes [A, B], and B's slot goes from 2 to 1. Must not run while a list is being walked.
  static void Compact(std::vector<Component*>& v, int Component::*slot) {
    size_t w = 0;
    for (size_t r = 0; r < v.size(); ++r) {
      if (!v[r]) continue;
      v[w] = v[r];
      v[w]->*slot = static_cast<int>(w);
      ++w;
    }
    v.resize(w);
  }
  void CompactAll() {
    if (!needs_compaction) return;
    Compact(all, &Component::all_slot_);
    Compact(update, &Component::update_slot_);
    Compact(late, &Component::late_slot_);
    Compact(fixed, &Component::fixed_slot_);
    needs_compaction = false;
  }
  static void Add(std::vector<Component*>& v, Component* c, int Component::*slot) {
    c->*slot = static_cast<int>(v.size());
    v.push_back(c);
  }
  // Nulls the entry instead of erasing it, so a pass in progress skips nobody. A slot of -1,
  // meaning not in this list, changes nothing.
  void Remove(std::vector<Component*>& v, Component* c, int Component::*slot) {
    int i = c->*slot;
    if (i >= 0 && i < static_cast<int>(v.size()) && v[i] == c) {
      v[i] = nullptr;
      needs_compaction = true;
    }
    c->*slot = -1;
  }

  static void RunList(std::vector<Component*>& v, void (Component::*fn)(), const char* what) {
    const size_t n = v.size();  // components added during the pass run from the next one
    for (size_t i = 0; i < n; ++i) {
      Component* c = v[i];
      // Read at its turn, so a component removed earlier in the pass is skipped. One that woke
      // after this frame's RunStarts waits until its Start has run.
      if (!c || !c->started_ || c->IsDestroyPending() || !c->isActiveAndEnabled()) continue;
      try {
        (c->*fn)();
      } catch (const std::exception& e) {
        Log::Error("{} of {} on '{}' failed: {}", what, c->type().name, c->node()->name, e.what());
      }
    }
  }
};

namespace {
struct EngineState {
  ComponentSlots slots;
  Engine::FrameClock clock;
  double fixed_step = 1.0 / 60.0;
  Engine::Hooks hooks;
  Event before_render;
  bool quit = false;
  std::optional<ContentError> start_failure;
};
EngineState& E() {
  static EngineState e;
  return e;
}
}  // namespace

void Engine::SetFrameClock(FrameClock clock) { E().clock = std::move(clock); }
void Engine::SetFixedStep(double seconds) { E().fixed_step = seconds; }
Engine::Hooks& Engine::hooks() { return E().hooks; }
Event& Engine::onBeforeRender() { return E().before_render; }

void Engine::RegisterLive(Component* c) {
  auto& s = E().slots;
  if (c->all_slot_ >= 0) return;
  ComponentSlots::Add(s.all, c, &Component::all_slot_);
  if (c->type_->has_update) ComponentSlots::Add(s.update, c, &Component::update_slot_);
  if (c->type_->has_late_update) ComponentSlots::Add(s.late, c, &Component::late_slot_);
  if (c->type_->has_fixed_update) ComponentSlots::Add(s.fixed, c, &Component::fixed_slot_);
}

void Engine::UnregisterLive(Component* c) {
  auto& s = E().slots;
  if (c->all_slot_ < 0) return;
  s.Remove(s.all, c, &Component::all_slot_);
  s.Remove(s.update, c, &Component::update_slot_);
  s.Remove(s.late, c, &Component::late_slot_);
  s.Remove(s.fixed, c, &Component::fixed_slot_);
}

// The flag prevents double queueing. RunStarts clears it, so a component found inactive at its
// turn is dropped but can be queued again.
void Engine::QueueStart(Component* c) {
  if (c->start_queued_ || c->started_) return;
  c->start_queued_ = true;
  E().slots.start_queue.emplace_back(c);
}

size_t Engine::LiveComponentCount() {
  size_t n = 0;
  for (Component* c : E().slots.all) n += c != nullptr;
  return n;
}

namespace {
}  // namespace

void ComponentSlots::RunStarts() {
  auto& q = E().slots.start_queue;
  // Start may create components that need Start too: loop until quiet.
  while (!q.empty()) {
    // Swapped out because Start may append to the queue, which would invalidate the loop; the
    // additions form the next batch of the same frame.
    std::vector<Ref<Component>> batch;
    batch.swap(q);
    for (auto& r : batch) {
      Component* c = r.get();
      if (!c) continue;
      c->start_queued_ = false;
      if (c->started_ || c->IsDestroyPending() || !c->isActiveAndEnabled()) continue;
      // Set before the call: a Start that throws is not retried, and the component still gets its
      // updates.
      c->started_ = true;
      try {
        c->Start();
      } catch (const ContentError& e) {
        Log::Error("Start of {} on '{}' failed: {} [{}]", c->type().name, c->node()->name, e.what(),
                   ContentErrorCodeName(e.code()));
        Engine::NoteStartFailure(e);
      } catch (const std::exception& e) {
        Log::Error("Start of {} on '{}' failed: {}", c->type().name, c->node()->name, e.what());
      }
    }
  }
}

void Engine::RunFrame() {
  auto& e = E();
  auto& slots = e.slots;

  // 1. time, scene loads, Start
  double dt = e.clock ? e.clock() : e.fixed_step;
  // The negated test catches NaN as well as negative values.
  if (!(dt >= 0)) dt = e.fixed_step;
  Time::unscaledDeltaTime = static_cast<float>(dt);
  Time::unscaledTime += dt;
  // The cap bounds how many physics steps a long frame can cause: with a cap of 0.1 and a time
  // scale of 2, a 0.5 s frame adds 0.2 s.
  const double scaled = std::min(dt, static_cast<double>(Time::maximumDeltaTime)) * Time::timeScale;
  Time::deltaTime = static_cast<float>(scaled);
  Time::time += scaled;
  ++Time::frameCount;
  SceneManager::ProcessPendingLoads();
  ComponentSlots::RunStarts();

  // 2. physics steps
  const double fixed = Time::fixedDeltaTime;
  // A step of zero would never let the loop catch up with Time::time.
  if (fixed > 0) {
    // With a step of 0.02 and 0.05 s pending, two steps run and 0.01 s carries over to later
    // frames.
    while (Time::fixedTime + fixed <= Time::time + 1e-5) {  // float steps against double time
      Time::fixedTime += fixed;
      ++Time::physicsStepCount;
      Time::inFixedStep = true;
      // Code inside the step reads the step's length as deltaTime; the frame's value returns
      // before Update.
      const float frame_dt = Time::deltaTime;
      Time::deltaTime = static_cast<float>(fixed);
      ComponentSlots::RunList(slots.fixed, &Component::FixedUpdate, "FixedUpdate");
      Routines::RunAfterPhysicsStep();
      e.hooks.physicsStep.Invoke();
      Time::deltaTime = frame_dt;
      Time::inFixedStep = false;
    }
  }

  // 3. Update and the routines waiting for it
  ComponentSlots::RunList(slots.update, &Component::Update, "Update");
  Routines::RunAfterUpdate();

  // 4. LateUpdate
  ComponentSlots::RunList(slots.late, &Component::LateUpdate, "LateUpdate");

  // 5. before render
  e.before_render.Invoke();

  // 6. render
  e.hooks.render.Invoke();

  // 7. end of frame
  Routines::RunEndOfFrame();
  e.hooks.beforeDestroy.Invoke();
  FlushDestroyed();
  // Comes after the list walks and after destruction, which leaves the null slots.
  slots.CompactAll();
  e.hooks.afterFrame.Invoke();
}

void Engine::ApplicationPause(bool paused) {
  auto all = E().slots.all;
  // Refs to a snapshot, because a callback may register or destroy components during the loop.
  std::vector<Ref<Component>> refs(all.begin(), all.end());
  for (auto& r : refs) {
    Component* c = r.get();
    if (!c || !c->isActiveAndEnabled()) continue;
    try {
      c->OnApplicationPause(paused);
    } catch (const std::exception& ex) {
      Log::Error("OnApplicationPause of {} failed: {}", c->type().name, ex.what());
    }
  }
}

// Unlike ApplicationPause, this also reaches disabled and inactive components.
void Engine::ApplicationQuit() {
  auto all = E().slots.all;
  std::vector<Ref<Component>> refs(all.begin(), all.end());
  for (auto& r : refs) {
    Component* c = r.get();
    if (!c) continue;
    try {
      c->OnApplicationQuit();
    } catch (const std::exception& ex) {
      Log::Error("OnApplicationQuit of {} failed: {}", c->type().name, ex.what());
    }
  }
}

std::optional<ContentError> Engine::TakeStartFailure() {
  return std::exchange(E().start_failure, std::nullopt);
}
void Engine::NoteStartFailure(const ContentError& error) {
  if (!E().start_failure) E().start_failure = error;
}

bool Engine::quitRequested() { return E().quit; }
void Engine::RequestQuit() { E().quit = true; }

// Order matters: scene objects are flushed while assets still exist, and the content cache is
// emptied before the assets it points to are destroyed. Subscribers of before_render are dropped,
// whereas those of the hooks stay.
void Engine::Reset() {
  auto& e = E();
  Routines::Clear();
  SceneManager::Reset();
  FlushDestroyed();
  Content::ClearCache();
  DestroyAllAssets();
  e.slots.CompactAll();
  e.slots.start_queue.clear();
  e.before_render.Clear();
  e.hooks.reset.Invoke();
  e.clock = nullptr;
  e.fixed_step = 1.0 / 60.0;
  e.quit = false;
  e.start_failure.reset();
  Time::Reset();
}

}  // namespace engine
