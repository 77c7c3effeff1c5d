// Helpers for the sound tests: a fixture that opens a chosen backend, tone clips and level measures.
#pragma once

#include <cmath>
#include <numbers>
#include <vector>

#include "engine/audio/audio.h"
#include "engine_fixture.h"

namespace fabtest {

inline engine::AudioClip* MakeTone(double seconds, double hz = 440, int rate = 48000) {
  std::vector<float> s(static_cast<size_t>(std::llround(seconds * rate)));
  for (size_t i = 0; i < s.size(); ++i)
    s[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / rate));
  return engine::NewAsset<engine::AudioClip>("tone", std::move(s), 1, rate);
}

// Root-mean-square level of one channel of interleaved samples.
inline double Rms(const std::vector<float>& s, int channel, int channels = 2) {
  double sum = 0;
  size_t n = 0;
  for (size_t i = static_cast<size_t>(channel); i < s.size(); i += static_cast<size_t>(channels), ++n)
    sum += static_cast<double>(s[i]) * s[i];
  return n ? std::sqrt(sum / static_cast<double>(n)) : 0.0;
}

// The engine fixture with the sound backend `kind` opened for the test (the previous one is closed).
class AudioTest : public EngineTest {
 protected:
  void OpenBackend(engine::AudioBackendKind kind) {
    engine::Audio::Shutdown();
    engine::Audio::Init(kind);
  }
  void TearDown() override {
    EngineTest::TearDown();
    engine::Audio::Shutdown();
  }
};

}  // namespace fabtest
