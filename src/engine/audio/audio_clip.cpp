/*
 * Checks and holds a clip's samples, tells the sound backend when a clip goes away, and packs
 * float samples into a WAV image in memory.
 */
#include "engine/audio/audio_clip.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "engine/audio/audio_internal.h"

namespace engine {

AudioClip::AudioClip(std::string name, std::vector<float> samples, int channels, int sampleRate)
    : Object(std::move(name)), samples_(std::move(samples)), channels_(channels), sample_rate_(sampleRate) {
  // The channel count is checked first, so the modulo below can't divide by zero. The checks read
  // samples_ because the parameter has already been moved from.
  if (channels != 1 && channels != 2) throw std::invalid_argument("an audio clip has 1 or 2 channels");
  if (sampleRate < 8000 || sampleRate > 192000)
    throw std::invalid_argument("an audio clip's sample rate is 8000..192000 Hz");
  if (samples_.size() % static_cast<size_t>(channels) != 0)
    throw std::invalid_argument("an audio clip's samples end in a partial frame");
}

// The body runs before samples_ is destroyed, so the backend lets go of the clip while its data
// still exists.
AudioClip::~AudioClip() { audio_internal::ForgetClip(this); }

float AudioClip::Peak() const {
  float peak = 0;
  for (float s : samples_) peak = std::max(peak, std::fabs(s));
  return peak;
}

std::vector<uint8_t> EncodeWav(const std::vector<float>& samples, int channels, int sampleRate) {
  std::vector<uint8_t> out;
  out.reserve(44 + samples.size() * 2);
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  auto u16 = [&](uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
  };
  auto tag = [&](const char* t) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(t[i]));
  };
  const uint32_t data_bytes = static_cast<uint32_t>(samples.size() * 2);
  tag("RIFF");
  // This size leaves out the first 8 of the 44 header bytes: 100 stereo frames make 400 data
  // bytes, 436 here and 444 in total.
  u32(36 + data_bytes);
  tag("WAVE");
  tag("fmt ");
  u32(16);
  u16(1);
  u16(static_cast<uint16_t>(channels));
  u32(static_cast<uint32_t>(sampleRate));
  u32(static_cast<uint32_t>(sampleRate * channels * 2));
  u16(static_cast<uint16_t>(channels * 2));
  u16(16);
  tag("data");
  u32(data_bytes);
  // Scaling by 32767 keeps both ends within 16 bits, with -1 becoming -32767. A sample of 0.5
  // gives 16383.5, rounds to 16384 and is written low byte first as 00 40.
  for (float s : samples)
    u16(static_cast<uint16_t>(static_cast<int16_t>(std::lround(std::clamp(s, -1.0f, 1.0f) * 32767.0f))));
  return out;
}

}  // namespace engine
