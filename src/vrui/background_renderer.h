// BackgroundRenderer: one entry of deferred rendering work (a dialog's texture refresh and the like),
// served round-robin from a background and a foreground queue within a small time budget per frame
// (about 1 ms on average; an overrun is paid back in later frames). The step (LateUpdate) is run by
// whoever renders through the queues, from their per-frame controllers update; only the first call in a
// frame works. Each entry runs at most once per step and has one place in the queues: moving it to the
// other queue queues it there at once and its old place is skipped. State is dropped on Engine::Reset.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>

namespace VelourUI {

class BackgroundRenderer : public std::enable_shared_from_this<BackgroundRenderer> {
 public:
  using OnRenderDelegate = std::function<void()>;

  static constexpr double TIME_PER_FRAME = 0.001;
  static constexpr double MAX_TIME_BUDGET = 0.0017;

  // A new entry in the foreground (true) or background queue, queued at once.
  static std::shared_ptr<BackgroundRenderer> Create(OnRenderDelegate onRender, bool inForeground);

  bool inForeground() const { return m_queue == 1; }
  void SetInForeground(bool foreground);
  // Queues the entry in its queue; a place it had before is skipped.
  void Enqueue();
  // No more work; the entry is dropped when next served.
  void Stop() { onRender = nullptr; }
  bool stopped() const { return !onRender; }

  static void LateUpdate();

  OnRenderDelegate onRender;

  // --- shared state, visible to tests ---
  struct Place {
    std::shared_ptr<BackgroundRenderer> entry;
    uint64_t ticket;
  };
  static std::array<std::deque<Place>, 2>& queues();
  static inline double last_time = -std::numeric_limits<double>::infinity();
  static inline int next_queue = 0;
  static inline double time_budget = 0;
  // The real-time clock the budget is measured with (seconds since start-up).
  static inline std::function<double()> clock;

 private:
  explicit BackgroundRenderer(OnRenderDelegate fn, bool fg) : onRender(std::move(fn)), m_queue(fg ? 1 : 0) {}
  static double Now();

  int m_queue = 0;
  uint64_t ticket_ = 0;       // the ticket of the entry's one live place
  uint64_t served_step_ = 0;  // the step that last ran it
};

}  // namespace VelourUI
