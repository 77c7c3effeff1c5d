// Event: the callback lists the engine's hooks are made of.
#pragma once

#include <functional>
#include <vector>

namespace engine {

// A list of callbacks; adding returns an id for removal. Safe to change while it is being called.
class Event {
 public:
  int Add(std::function<void()> fn);
  void Remove(int id);
  void Invoke();  // each callback's error is logged and the rest still run
  size_t size() const { return entries_.size(); }
  void Clear() { entries_.clear(); }

 private:
  struct Entry {
    int id;
    std::function<void()> fn;
  };
  std::vector<Entry> entries_;
  int next_id_ = 1;
};

}  // namespace engine
