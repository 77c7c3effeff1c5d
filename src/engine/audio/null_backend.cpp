// The silent backend: keeps each voice's state and play position and advances it by frame time, so
// tests and machines without a sound card see the same timing a device would give.
#include <algorithm>
#include <cmath>

#include "engine/audio/backend_internal.h"

namespace engine::audio_internal {

namespace {

// Plays nothing, but keeps a record per voice that Advance moves forward. Voice numbers start at 1
// and go through Get, which answers null for a number outside the list or an unused slot, so calls
// on such voices change nothing. Clips are borrowed pointers: ForgetClip has to run before a clip
// is destroyed.
class NullBackend final : public Backend {
 public:
  AudioBackendKind kind() const override { return AudioBackendKind::Null; }
  std::string name() const override { return "null"; }

  int CreateVoice() override { return AcquireVoiceSlot(voices_); }

  void DestroyVoice(int voice) override {
    if (Voice* v = Get(voice)) *v = Voice{};
  }

  bool Start(int voice, const AudioClip* clip, double offset, const VoiceParams& params) override {
    Voice* v = Get(voice);
    if (!v || !clip) return false;
    v->clip = clip;
    v->params = params;
    v->state = VoiceState::Playing;
    // With a 2 s clip, an offset of 5 is clamped to 2, the end: a looping voice then starts over
    // at 0, and a one-shot is finished at once. Start still returns true in that case.
    v->offset = std::clamp(offset, 0.0, clip->length());
    if (v->offset >= clip->length()) {
      if (params.loop) {
        v->offset = 0;
      } else {
        Finish(*v);
      }
    }
    return true;
  }

  void Pause(int voice) override {
    if (Voice* v = Get(voice); v && v->state == VoiceState::Playing) v->state = VoiceState::Paused;
  }
  void Resume(int voice) override {
    if (Voice* v = Get(voice); v && v->state == VoiceState::Paused) v->state = VoiceState::Playing;
  }
  void Stop(int voice) override {
    if (Voice* v = Get(voice)) {
      v->state = VoiceState::Stopped;
      v->offset = 0;
    }
  }
  VoiceState State(int voice) override {
    Voice* v = Get(voice);
    return v ? v->state : VoiceState::Stopped;
  }
  double Offset(int voice) override {
    Voice* v = Get(voice);
    return v && v->state != VoiceState::Stopped ? v->offset : 0.0;
  }
  void Seek(int voice, double seconds) override {
    Voice* v = Get(voice);
    if (!v || v->state == VoiceState::Stopped || !v->clip) return;
    // Seeking to the very end leaves the state alone; the next Advance wraps or finishes the
    // voice.
    v->offset = std::clamp(seconds, 0.0, v->clip->length());
  }
  void Update(int voice, const VoiceParams& params) override {
    if (Voice* v = Get(voice)) v->params = params;
  }
  void SetListener(const ListenerPose&) override {}

  void Advance(double seconds) override {
    for (Voice& v : voices_) {
      if (!v.used || v.state != VoiceState::Playing || !v.clip) continue;
      const double length = v.clip->length();
      // Pitch 0 freezes the position without leaving the Playing state.
      v.offset += seconds * std::clamp(v.params.pitch, 0.0f, 3.0f);
      if (v.offset < length) continue;
      // A 2 s loop at 1.9 advanced by 0.5 at pitch 1 reaches 2.4 and wraps to 0.4; fmod also
      // covers a step longer than several loops. The length check keeps an empty clip away from
      // fmod by zero, which gives NaN.
      if (v.params.loop && length > 0) {
        v.offset = std::fmod(v.offset, length);
      } else {
        Finish(v);
      }
    }
  }

  void ForgetClip(const AudioClip* clip) override {
    for (Voice& v : voices_)
      if (v.used && v.clip == clip) {
        Finish(v);
        v.clip = nullptr;
      }
  }

 private:
  struct Voice {
    bool used = false;
    const AudioClip* clip = nullptr;
    VoiceState state = VoiceState::Stopped;
    double offset = 0;
    VoiceParams params;
  };

  static void Finish(Voice& v) {
    v.state = VoiceState::Stopped;
    v.offset = 0;
  }

  Voice* Get(int voice) {
    if (voice <= 0 || voice > static_cast<int>(voices_.size())) return nullptr;
    Voice& v = voices_[voice - 1];
    return v.used ? &v : nullptr;
  }

  std::vector<Voice> voices_;
};

}  // namespace

std::unique_ptr<Backend> MakeNullBackend() { return std::make_unique<NullBackend>(); }

}  // namespace engine::audio_internal
