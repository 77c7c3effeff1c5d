#include "engine/event.h"

#include <algorithm>

#include "engine/log.h"

namespace engine {

int Event::Add(std::function<void()> fn) {
  int id = next_id_++;
  entries_.push_back({id, std::move(fn)});
  return id;
}

void Event::Remove(int id) {
  entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [id](auto& e) { return e.id == id; }),
                 entries_.end());
}

void Event::Invoke() {
  if (entries_.empty()) return;
  auto copy = entries_;  // callbacks may add or remove entries
  for (auto& e : copy) {
    try {
      e.fn();
    } catch (const std::exception& ex) {
      Log::Error("event callback failed: {}", ex.what());
    }
  }
}

}  // namespace engine
