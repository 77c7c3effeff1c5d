// AudioClip: PCM sound data (mono or stereo, 32-bit float samples, interleaved), an engine-owned asset.
// Clips are made by code (NewAsset<AudioClip>(...)) or loaded from content ("sounds/chime", synthesised
// from JSON by synth.h). A clip is immutable once made; the sound backend uploads it on first play and
// forgets it when the clip is freed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/object.h"

namespace engine {

class AudioClip final : public Object {
 public:
  // `samples` holds frameCount * channels values in -1..1, frames interleaved. Throws std::invalid_argument
  // for a channel count other than 1 or 2, a sample rate outside 8000..192000 or a partial last frame.
  AudioClip(std::string name, std::vector<float> samples, int channels, int sampleRate);
  ~AudioClip() override;

  int channels() const { return channels_; }
  int sampleRate() const { return sample_rate_; }
  int64_t frameCount() const { return static_cast<int64_t>(samples_.size()) / channels_; }
  // Seconds.
  double length() const { return static_cast<double>(frameCount()) / sample_rate_; }
  const std::vector<float>& samples() const { return samples_; }
  // Largest absolute sample value.
  float Peak() const;

 private:
  std::vector<float> samples_;
  int channels_;
  int sample_rate_;
};

// A 16-bit PCM WAV file image of interleaved float samples (clipped to -1..1), for offline inspection.
std::vector<uint8_t> EncodeWav(const std::vector<float>& samples, int channels, int sampleRate);

}  // namespace engine
