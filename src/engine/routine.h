// Routines: work that waits across frames, written as C++20 coroutines and owned by a component.
//
//   engine::Routine Blink(Light* l) {
//     for (;;) { l->on = !l->on; co_await engine::Seconds(0.5f); }
//   }
//   component->StartRoutine(Blink(light));
//
// A routine runs at once until its first wait. `co_await OtherRoutine()` runs a nested routine to its end.
// Resumption points in the frame: NextFrame, Frames, Seconds, RealSeconds and Until after Update;
// NextPhysicsStep after FixedUpdate of the next physics step; EndOfFrame after rendering.
#pragma once

#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <utility>

namespace engine {

class Component;

enum class RoutineWait { None, NextFrame, Frames, Seconds, RealSeconds, EndOfFrame, PhysicsStep, Until };

using RoutineHandle = uint64_t;

namespace detail {
struct RoutineState;
// The routine being resumed right now; awaiters record their wait on it.
RoutineState* CurrentRoutine();
void SetWait(RoutineState* s, RoutineWait kind, double value, std::function<bool()> pred);
void PushNested(RoutineState* s, std::coroutine_handle<> h);
void PopNested(RoutineState* s);
}  // namespace detail

class [[nodiscard]] Routine {
 public:
  struct promise_type {
    std::coroutine_handle<> continuation;
    std::exception_ptr error;
    detail::RoutineState* state = nullptr;

    Routine get_return_object() { return Routine(std::coroutine_handle<promise_type>::from_promise(*this)); }
    std::suspend_always initial_suspend() noexcept { return {}; }
    struct FinalAwaiter {
      bool await_ready() noexcept { return false; }
      std::coroutine_handle<> await_suspend(std::coroutine_handle<promise_type> h) noexcept {
        auto& p = h.promise();
        if (p.continuation) {
          detail::PopNested(p.state);
          return p.continuation;
        }
        return std::noop_coroutine();
      }
      void await_resume() noexcept {}
    };
    FinalAwaiter final_suspend() noexcept { return {}; }
    void return_void() {}
    void unhandled_exception() { error = std::current_exception(); }
  };

  Routine() = default;
  explicit Routine(std::coroutine_handle<promise_type> h) : handle_(h) {}
  Routine(Routine&& o) noexcept : handle_(std::exchange(o.handle_, {})) {}
  Routine& operator=(Routine&& o) noexcept {
    if (this != &o) {
      Reset();
      handle_ = std::exchange(o.handle_, {});
    }
    return *this;
  }
  Routine(const Routine&) = delete;
  Routine& operator=(const Routine&) = delete;
  ~Routine() { Reset(); }

  bool valid() const { return static_cast<bool>(handle_); }
  std::coroutine_handle<promise_type> Release() { return std::exchange(handle_, {}); }

  // Awaiting a routine runs it nested; an error inside it travels to the awaiting routine.
  bool await_ready() const noexcept { return !handle_ || handle_.done(); }
  std::coroutine_handle<> await_suspend(std::coroutine_handle<> parent) {
    auto& p = handle_.promise();
    p.continuation = parent;
    p.state = detail::CurrentRoutine();
    detail::PushNested(p.state, handle_);
    return handle_;
  }
  void await_resume() {
    if (handle_ && handle_.promise().error) std::rethrow_exception(handle_.promise().error);
  }

 private:
  void Reset() {
    if (handle_) handle_.destroy();
    handle_ = {};
  }
  std::coroutine_handle<promise_type> handle_;
};

// --- awaitables ---
struct WaitAwaiter {
  explicit WaitAwaiter(RoutineWait k, double v = 0, std::function<bool()> p = {})
      : kind(k), value(v), pred(std::move(p)) {}
  RoutineWait kind;
  double value;
  std::function<bool()> pred;
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<>) { detail::SetWait(detail::CurrentRoutine(), kind, value, pred); }
  void await_resume() const noexcept {}
};

inline WaitAwaiter NextFrame() { return WaitAwaiter(RoutineWait::NextFrame); }
inline WaitAwaiter Frames(int n) { return WaitAwaiter(RoutineWait::Frames, n); }
inline WaitAwaiter Seconds(double t) { return WaitAwaiter(RoutineWait::Seconds, t); }
inline WaitAwaiter RealSeconds(double t) { return WaitAwaiter(RoutineWait::RealSeconds, t); }
inline WaitAwaiter EndOfFrame() { return WaitAwaiter(RoutineWait::EndOfFrame); }
inline WaitAwaiter NextPhysicsStep() { return WaitAwaiter(RoutineWait::PhysicsStep); }
inline WaitAwaiter Until(std::function<bool()> pred) { return WaitAwaiter(RoutineWait::Until, 0, std::move(pred)); }

// The scheduler the frame drives; game code uses Component::StartRoutine.
class Routines {
 public:
  static RoutineHandle Start(Component* owner, Routine routine);
  static void Stop(RoutineHandle handle);
  static void StopAll(Component* owner);
  static bool IsRunning(RoutineHandle handle);
  // Resumes routines waiting at one point of the frame.
  static void RunAfterUpdate();
  static void RunAfterPhysicsStep();
  static void RunEndOfFrame();
  static size_t Count();
  static void Clear();
  // RealSeconds waits read the wall clock; a headless run whose frames advance by a fixed step passes
  // the frame clock instead, so its scripts play the same however fast the machine draws. Null: wall clock.
  static void SetRealClock(double (*clock)());
  static double RealNow();
};

}  // namespace engine
