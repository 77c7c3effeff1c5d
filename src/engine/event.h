// Callback lists: the engine's hooks (Event) and the scene manager's load and unload listeners are made of
// them.
#pragma once

#include <algorithm>
#include <exception>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace engine {

namespace detail {
// Ids are unique across all lists, so removing with another list's id does nothing.
int NextCallbackId();
void LogCallbackError(const std::string& what, const char* error);
}  // namespace detail

// A list of callbacks; adding returns an id for removal. Safe to change while it is being called.
template <class... Args>
class CallbackList {
 public:
  // `what` names the callbacks in the error line of one that throws.
  explicit CallbackList(std::string what = "event callback") : what_(std::move(what)) {}

  int Add(std::function<void(Args...)> fn) {
    int id = detail::NextCallbackId();
    entries_.push_back({id, std::move(fn)});
    return id;
  }
  void Remove(int id) {
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [id](auto& e) { return e.id == id; }),
                   entries_.end());
  }
  // Each callback's error is logged and the rest still run.
  void Invoke(Args... args) {
    if (entries_.empty()) return;
    auto copy = entries_;  // callbacks may add or remove entries
    for (auto& e : copy) {
      try {
        e.fn(args...);
      } catch (const std::exception& ex) {
        detail::LogCallbackError(what_, ex.what());
      }
    }
  }
  size_t size() const { return entries_.size(); }
  void Clear() { entries_.clear(); }

 private:
  struct Entry {
    int id;
    std::function<void(Args...)> fn;
  };
  std::vector<Entry> entries_;
  std::string what_;
};

using Event = CallbackList<>;

}  // namespace engine
