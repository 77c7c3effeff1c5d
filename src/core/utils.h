// Small shared helpers of the simulation: squared point-to-segment distance, the stable in-place list
// filter, swapping, array concatenation, finiteness tests and destruction through the engine.
#pragma once

#include <utility>
#include <vector>

#include "engine/math.h"

namespace engine {
class Object;
class Node;
class Component;
}  // namespace engine

namespace fab {

// The engine's helper under the name the simulation uses.
struct MyVectorExtensions {
  template <glm::length_t L>
  static float DistanceToSegment2(const glm::vec<L, float>& p, const glm::vec<L, float>& p1,
                                  const glm::vec<L, float>& p2) {
    return engine::DistanceToSegment2(p, p1, p2);
  }
};

struct MiscUtils {
  // Stable in-place filter: keep calls the condition exactly once per item, in order.
  template <class T, class Pred>
  static void KeepItemsInList(std::vector<T>& list, Pred&& keep) {
    size_t dst = 0;
    for (size_t src = 0; src < list.size(); ++src) {
      if (keep(list[src])) {
        if (dst != src) list[dst] = std::move(list[src]);
        ++dst;
      }
    }
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(dst), list.end());
  }

  template <class T>
  static void Swap(T& a, T& b) {
    using std::swap;
    swap(a, b);
  }
};

struct MyArrayExtensions {
  template <class T>
  static std::vector<T> Concat(const std::vector<T>& a1, const std::vector<T>& a2) {
    std::vector<T> out;
    out.reserve(a1.size() + a2.size());
    out.insert(out.end(), a1.begin(), a1.end());
    out.insert(out.end(), a2.begin(), a2.end());
    return out;
  }
  template <class T>
  static std::vector<T> Concat(const std::vector<T>& a1, const std::vector<T>& a2, const std::vector<T>& a3) {
    std::vector<T> out;
    out.reserve(a1.size() + a2.size() + a3.size());
    out.insert(out.end(), a1.begin(), a1.end());
    out.insert(out.end(), a2.begin(), a2.end());
    out.insert(out.end(), a3.begin(), a3.end());
    return out;
  }
};

struct CheckFinite {
  static bool IsFinite(float f) { return engine::IsFinite(f); }
  static bool IsFinite(const engine::Vector2& v) { return engine::IsFinite(v); }
  static bool IsFinite(const engine::Vector3& v) { return engine::IsFinite(v); }
};

// Destruction through the engine: takes effect at the end of the frame; null is ignored.
struct DestroyExtensions {
  static void DestroyGameObject(engine::Node* node);
  static void DestroyComponent(engine::Component* component);
  static void DestroyTexture(engine::Object* texture);
};

}  // namespace fab
