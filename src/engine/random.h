// Seedable random numbers. One engine-wide generator (Random::...) that tests seed, and instances for
// code that needs a stream of its own.
#pragma once

#include <cstdint>

#include "engine/math.h"

namespace engine {

class RandomStream {
 public:
  explicit RandomStream(uint64_t seed = 0x9E3779B97F4A7C15ull) { Seed(seed); }
  void Seed(uint64_t seed);
  uint64_t NextU64();
  float value();                         // [0, 1]
  float Range(float minInclusive, float maxInclusive);
  int Range(int minInclusive, int maxExclusive);  // max excluded; returns min when the range is empty
  Vector3 insideUnitSphere();
  Vector3 onUnitSphere();
  Vector2 insideUnitCircle();
  Quaternion rotationUniform();

 private:
  uint64_t s_[4];
};

struct Random {
  static RandomStream& Global();
  static void InitState(uint64_t seed) { Global().Seed(seed); }
  static float value() { return Global().value(); }
  static float Range(float a, float b) { return Global().Range(a, b); }
  static int Range(int a, int b) { return Global().Range(a, b); }
  static Vector3 insideUnitSphere() { return Global().insideUnitSphere(); }
  static Vector3 onUnitSphere() { return Global().onUnitSphere(); }
  static Vector2 insideUnitCircle() { return Global().insideUnitCircle(); }
  static Quaternion rotationUniform() { return Global().rotationUniform(); }
};

}  // namespace engine
