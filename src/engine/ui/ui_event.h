// UIEvent<Args...>: the listener list of a widget (a button's click, a slider's value change). Listeners
// run in the order they were added; one that throws is logged and the others still run, so a faulty
// handler never stops the widget. Safe to change while it is being invoked.
#pragma once

#include <exception>
#include <functional>
#include <utility>
#include <vector>

#include "engine/log.h"

namespace engine {

template <class... Args>
class UIEvent {
 public:
  using Listener = std::function<void(Args...)>;

  int AddListener(Listener fn) {
    entries_.push_back({next_id_, std::move(fn)});
    return next_id_++;
  }
  void RemoveListener(int id) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it)
      if (it->id == id) {
        entries_.erase(it);
        return;
      }
  }
  void RemoveAllListeners() { entries_.clear(); }
  size_t listenerCount() const { return entries_.size(); }

  void Invoke(Args... args) {
    // A copy, so listeners may add or remove listeners while running.
    auto snapshot = entries_;
    for (auto& e : snapshot) {
      try {
        e.fn(args...);
      } catch (const std::exception& ex) {
        Log::Exception(ex, "UI event listener");
      }
    }
  }

 private:
  struct Entry {
    int id;
    Listener fn;
  };
  std::vector<Entry> entries_;
  int next_id_ = 1;
};

}  // namespace engine
