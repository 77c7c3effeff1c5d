/*
 * Carries a message from Log::Write to stderr first and then, under the dispatch lock, through a
 * copied list of listeners. One leaked State holds the settings and the listener list, and a
 * per-thread flag tells code running inside a listener from everything else. That flag decides
 * whether Write stops after stderr and whether RemoveListener waits for the dispatch lock. Where
 * both locks are held, the dispatch lock is taken before the listeners lock, and new code must
 * keep that order.
 */
#include "engine/log.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

namespace engine {
namespace {

struct Entry {
  int id;
  Log::Listener listener;
  // Set under the listeners lock but read during a dispatch without it, hence atomic.
  std::atomic<bool> removed{false};
};

struct State {
  std::atomic<LogLevel> min_level{LogLevel::Info};
  std::atomic<bool> stderr_enabled{true};
  // Held for a whole dispatch so listeners see one message at a time, in order.
  std::mutex dispatch_mutex;
  // Guards listeners and next_id; never held while a listener runs.
  std::mutex listeners_mutex;
  // Shared so that an entry erased in the middle of a dispatch stays alive in the snapshot still
  // being walked.
  std::vector<std::shared_ptr<Entry>> listeners;
  int next_id = 1;
  std::mutex stderr_mutex;
};

// Never destroyed: static destructors elsewhere may still log at exit.
State& GetState() {
  static State* state = new State();
  return *state;
}

thread_local bool in_dispatch = false;

void WriteStderr(LogLevel level, std::string_view message) {
  State& s = GetState();
  if (!s.stderr_enabled.load(std::memory_order_relaxed)) return;
  std::string line;
  // The longest tag, "[warning] ", takes 10 characters and the newline one more, so 12 extra cover
  // every level.
  line.reserve(message.size() + 12);
  line += '[';
  line += ToString(level);
  line += "] ";
  line += message;
  line += '\n';
  // Only the write is locked; the line is already complete, so lines from several threads do not
  // mix.
  std::lock_guard<std::mutex> lock(s.stderr_mutex);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

std::string_view ToString(LogLevel level) {
  switch (level) {
    case LogLevel::Debug:
      return "debug";
    case LogLevel::Info:
      return "info";
    case LogLevel::Warning:
      return "warning";
    case LogLevel::Error:
      return "error";
  }
  return "unknown";
}

void Log::Write(LogLevel level, std::string_view message) {
  if (!IsEnabled(level)) return;
  WriteStderr(level, message);
  if (in_dispatch) return;  // logged by a listener: stderr only, so no recursion and no self-deadlock

  State& s = GetState();
  std::lock_guard<std::mutex> dispatch(s.dispatch_mutex);
  std::vector<std::shared_ptr<Entry>> snapshot;
  {
    std::lock_guard<std::mutex> lock(s.listeners_mutex);
    if (s.listeners.empty()) return;
    // Listeners run from this copy after the lock is released, so they can add or remove listeners
    // without deadlock.
    snapshot = s.listeners;
  }
  struct DispatchFlag {
    DispatchFlag() { in_dispatch = true; }
    ~DispatchFlag() { in_dispatch = false; }
  } flag;
  for (const auto& entry : snapshot) {
    // An earlier listener of this same message may have removed this one after the copy was taken.
    if (entry->removed.load()) continue;
    try {
      entry->listener(level, message);
    } catch (const std::exception& e) {
      WriteStderr(LogLevel::Error, fmt::format("log listener {} threw: {}", entry->id, e.what()));
    } catch (...) {
      WriteStderr(LogLevel::Error, fmt::format("log listener {} threw a non-standard exception", entry->id));
    }
  }
}

void Log::Exception(const std::exception& e, std::string_view context) {
  if (context.empty()) {
    Write(LogLevel::Error, e.what());
  } else {
    Write(LogLevel::Error, fmt::format("{}: {}", context, e.what()));
  }
}

int Log::AddListener(Listener listener) {
  State& s = GetState();
  auto entry = std::make_shared<Entry>();
  entry->listener = std::move(listener);
  std::lock_guard<std::mutex> lock(s.listeners_mutex);
  entry->id = s.next_id++;
  s.listeners.push_back(std::move(entry));
  // entry was moved from above, so the id is read back from the list while the lock still holds.
  return s.listeners.back()->id;
}

void Log::RemoveListener(int id) {
  State& s = GetState();
  {
    std::lock_guard<std::mutex> lock(s.listeners_mutex);
    auto it =
        std::find_if(s.listeners.begin(), s.listeners.end(), [id](const auto& e) { return e->id == id; });
    if (it == s.listeners.end()) return;
    (*it)->removed.store(true);
    s.listeners.erase(it);
  }
  // Wait out a dispatch running on another thread that may still be calling the listener.
  if (!in_dispatch) {
    std::lock_guard<std::mutex> wait(s.dispatch_mutex);
  }
}

void Log::SetMinLevel(LogLevel level) { GetState().min_level.store(level); }
LogLevel Log::MinLevel() { return GetState().min_level.load(std::memory_order_relaxed); }
void Log::SetStderrEnabled(bool enabled) { GetState().stderr_enabled.store(enabled); }

}  // namespace engine
