/*
 * Produces repeatable pseudo-random values from four 64-bit state words. Seed fills the words,
 * each NextU64 call advances them, and every float, integer, vector and rotation draw ends in
 * NextU64. The same seed and the same order of calls give the same results, so an added draw
 * shifts all later ones.
 */
#include "engine/random.h"

#include <cmath>

namespace engine {

namespace {
uint64_t SplitMix(uint64_t& x) {
  uint64_t z = (x += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}
uint64_t Rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
}  // namespace

void RandomStream::Seed(uint64_t seed) {
  // SplitMix advances the local copy of the seed, so the four words differ and cannot all be zero,
  // a state xoshiro never leaves.
  for (auto& s : s_) s = SplitMix(seed);
}

// xoshiro256**
uint64_t RandomStream::NextU64() {
  const uint64_t result = Rotl(s_[1] * 5, 7) * 9;
  const uint64_t t = s_[1] << 17;
  s_[2] ^= s_[0];
  s_[3] ^= s_[1];
  s_[1] ^= s_[2];
  s_[0] ^= s_[3];
  s_[2] ^= t;
  s_[3] = Rotl(s_[3], 45);
  return result;
}

// The top 24 bits divided by 2^24 - 1 make both 0 and 1 reachable.
float RandomStream::value() { return static_cast<float>((NextU64() >> 40) / double((1ull << 24) - 1)); }

float RandomStream::Range(float a, float b) { return a + (b - a) * value(); }

int RandomStream::Range(int a, int b) {
  if (b <= a) return a;
  // Widening first keeps b - a from overflowing. Range(-2, 3) has span 5 and yields -2 to 2.
  const uint64_t span = static_cast<uint64_t>(static_cast<int64_t>(b) - a);
  return static_cast<int>(a + static_cast<int64_t>(NextU64() % span));
}

Vector3 RandomStream::insideUnitSphere() {
  for (;;) {
    Vector3 v(Range(-1.f, 1.f), Range(-1.f, 1.f), Range(-1.f, 1.f));
    if (glm::dot(v, v) <= 1.0f) return v;
  }
}

Vector3 RandomStream::onUnitSphere() {
  for (;;) {
    Vector3 v = insideUnitSphere();
    float l = glm::length(v);
    // Near-zero vectors are redrawn, so the division never meets a zero length.
    if (l > 1e-4f) return v / l;
  }
}

Vector2 RandomStream::insideUnitCircle() {
  for (;;) {
    Vector2 v(Range(-1.f, 1.f), Range(-1.f, 1.f));
    if (glm::dot(v, v) <= 1.0f) return v;
  }
}

Quaternion RandomStream::rotationUniform() {
  // Shoemake's method: uniform over the rotation group.
  const double u1 = value(), u2 = value() * 2 * M_PI, u3 = value() * 2 * M_PI;
  const double a = std::sqrt(1 - u1), b = std::sqrt(u1);
  return glm::normalize(Quaternion(static_cast<float>(a * std::cos(u2)), static_cast<float>(a * std::sin(u2)),
                                   static_cast<float>(b * std::sin(u3)), static_cast<float>(b * std::cos(u3))));
}

RandomStream& Random::Global() {
  static RandomStream r;
  return r;
}

}  // namespace engine
