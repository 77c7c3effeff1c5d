// The interface each sound backend implements (null_backend.cpp, openal_backend.cpp). A voice is one
// playing slot; AudioSource owns at most one. Main thread only. Positions are in world coordinates
// (left-handed); the OpenAL backend converts them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/audio/audio.h"
#include "engine/math.h"

namespace engine::audio_internal {

struct VoiceParams {
  float gain = 1;  // volume, 0 when muted
  float pitch = 1;
  bool loop = false;
  float spatialBlend = 0;
  float minDistance = 1;
  float maxDistance = 500;
  Vector3 position{0, 0, 0};

  bool operator==(const VoiceParams&) const = default;
};

enum class VoiceState { Stopped, Playing, Paused };

struct ListenerPose {
  Vector3 position{0, 0, 0};
  Quaternion rotation{1, 0, 0, 0};
  float gain = 1;
};

class Backend {
 public:
  virtual ~Backend() = default;
  virtual AudioBackendKind kind() const = 0;
  virtual std::string name() const = 0;

  virtual int CreateVoice() = 0;  // never 0
  virtual void DestroyVoice(int voice) = 0;
  // Plays `clip` from `offset` seconds; false when the backend has no room for another playing voice.
  virtual bool Start(int voice, const AudioClip* clip, double offset, const VoiceParams& params) = 0;
  virtual void Pause(int voice) = 0;
  virtual void Resume(int voice) = 0;
  virtual void Stop(int voice) = 0;
  virtual VoiceState State(int voice) = 0;
  virtual double Offset(int voice) = 0;  // seconds into the clip; 0 when stopped
  virtual void Seek(int voice, double seconds) = 0;
  virtual void Update(int voice, const VoiceParams& params) = 0;
  virtual void SetListener(const ListenerPose& pose) = 0;
  // Called once per frame with the frame's unscaled seconds, after the updates above.
  virtual void Advance(double seconds) = 0;
  // The clip is being freed: stop the voices that use it and drop its data.
  virtual void ForgetClip(const AudioClip* clip) = 0;

  // Loopback only.
  virtual void SetCapture(bool on) {}
  virtual std::vector<float> TakeCapture() { return {}; }
  virtual std::vector<float> Render(int frames) { return {}; }
};

// Reuses the first unused slot (reset to a fresh one) or appends one; returns its voice id, index + 1.
template <class Slot>
int AcquireVoiceSlot(std::vector<Slot>& slots) {
  for (size_t i = 0; i < slots.size(); ++i)
    if (!slots[i].used) {
      slots[i] = Slot{};
      slots[i].used = true;
      return static_cast<int>(i) + 1;
    }
  slots.push_back(Slot{});
  slots.back().used = true;
  return static_cast<int>(slots.size());
}

std::unique_ptr<Backend> MakeNullBackend();
// Null, with `error` set, when the device (or, for loopback, the extension) is not there.
std::unique_ptr<Backend> MakeOpenALBackend(bool loopback, std::string& error);

}  // namespace engine::audio_internal
