// The list of a component kind's enabled instances, in the order they were enabled; emptied when the
// engine resets.
#pragma once

#include <algorithm>
#include <vector>

#include "engine/engine.h"

namespace engine {

template <class T>
std::vector<T*>& EnabledOf() {
  static std::vector<T*> list;
  static const bool cleared_on_reset = [] {
    Engine::hooks().reset.Add([] { list.clear(); });
    return true;
  }();
  (void)cleared_on_reset;
  return list;
}

template <class T>
void AddOnce(std::vector<T*>& v, T* x) {
  if (std::find(v.begin(), v.end(), x) == v.end()) v.push_back(x);
}
template <class T>
void RemoveAll(std::vector<T*>& v, T* x) {
  v.erase(std::remove(v.begin(), v.end(), x), v.end());
}

}  // namespace engine
