/*
 * Spreads queued render work over frames within a time budget. Entries wait in two queues that
 * LateUpdate serves in turn, each entry at most once per step, and those that still have a
 * delegate are queued again afterwards. The queues and counters are shared by all entries and
 * cleared on an engine reset.
 */
#include "vrui/background_renderer.h"

#include <exception>
#include <vector>

#include "engine/engine.h"
#include "engine/log.h"
#include "engine/time.h"

namespace VelourUI {

namespace {

struct SharedState {
  std::array<std::deque<BackgroundRenderer::Place>, 2> queues;
  uint64_t next_ticket = 0;
  uint64_t step = 0;
  std::vector<std::shared_ptr<BackgroundRenderer>> served;
};

SharedState& S() {
  static SharedState s;
  return s;
}

const bool RESET_HOOKED = [] {
  engine::Engine::hooks().reset.Add([] {
    S() = SharedState{};
    // No real frame time equals this, so the first LateUpdate after a reset is not taken for a
    // repeat.
    BackgroundRenderer::last_time = -std::numeric_limits<double>::infinity();
    BackgroundRenderer::next_queue = 0;
    BackgroundRenderer::time_budget = 0;
    BackgroundRenderer::clock = nullptr;
  });
  return true;
}();

}  // namespace

std::array<std::deque<BackgroundRenderer::Place>, 2>& BackgroundRenderer::queues() { return S().queues; }

double BackgroundRenderer::Now() { return clock ? clock() : engine::Time::realtimeSinceStartup(); }

std::shared_ptr<BackgroundRenderer> BackgroundRenderer::Create(OnRenderDelegate onRender, bool inForeground) {
  std::shared_ptr<BackgroundRenderer> e(new BackgroundRenderer(std::move(onRender), inForeground));
  // Needs the shared_ptr above to exist, since shared_from_this fails inside the constructor.
  e->Enqueue();
  return e;
}

void BackgroundRenderer::SetInForeground(bool foreground) {
  const int q = foreground ? 1 : 0;
  if (q == m_queue) return;
  m_queue = q;
  Enqueue();
}

void BackgroundRenderer::Enqueue() {
  // A new ticket voids the entry's earlier places, so a move need not search the old queue.
  ticket_ = ++S().next_ticket;
  S().queues[m_queue].push_back(Place{shared_from_this(), ticket_});
}

void BackgroundRenderer::LateUpdate() {
  SharedState& s = S();
  const double now = engine::Time::unscaledTime;
  if (now == last_time) return;
  last_time = now;
  time_budget += TIME_PER_FRAME;
  if (time_budget > MAX_TIME_BUDGET) time_budget = MAX_TIME_BUDGET;

  const double start = Now();
  const double budget = time_budget;
  const uint64_t step = ++s.step;
  std::vector<std::shared_ptr<BackgroundRenderer>>& served = s.served;
  served.clear();
  int empty_in_a_row = 0;
  while (Now() < start + budget) {
    std::deque<Place>& q = s.queues[next_queue];
    next_queue = 1 - next_queue;
    if (q.empty()) {
      // Two empty looks in a row mean both queues are empty.
      if (++empty_in_a_row >= 2) break;
      continue;
    }
    empty_in_a_row = 0;
    Place p = std::move(q.front());
    q.pop_front();
    BackgroundRenderer* e = p.entry.get();
    // A place left behind by a move to the other queue, or an entry that already ran in this step.
    if (p.ticket != e->ticket_ || e->served_step_ == step) continue;
    if (!e->onRender) continue;
    e->served_step_ = step;
    served.push_back(p.entry);
    try {
      // A copy: the work may stop its own entry.
      OnRenderDelegate fn = e->onRender;
      fn();
    } catch (const std::exception& ex) {
      engine::Log::Exception(ex, "background renderer");
    }
  }
  for (auto& e : served)
    if (e->onRender) e->Enqueue();
  served.clear();
  // Unused time carries over and an overrun becomes debt: a budget of 4 with 6 spent leaves -2,
  // and no work runs until later frames lift it above zero.
  time_budget = start + budget - Now();
}

}  // namespace VelourUI
