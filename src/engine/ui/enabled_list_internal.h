// Lists of a component kind's enabled instances, in the order they were enabled.
#pragma once

#include <algorithm>
#include <vector>

namespace engine {

template <class T>
void AddOnce(std::vector<T*>& v, T* x) {
  if (std::find(v.begin(), v.end(), x) == v.end()) v.push_back(x);
}
template <class T>
void RemoveAll(std::vector<T*>& v, T* x) {
  v.erase(std::remove(v.begin(), v.end(), x), v.end());
}

}  // namespace engine
