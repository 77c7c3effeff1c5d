// Sound: the backend chosen at start (Audio), AudioSource (a clip played at its node) and AudioListener
// (the ears; the VR rig puts one on the head). The world is left-handed (+Z forward); only the OpenAL
// backend knows that OpenAL is right-handed.
//
// Backends: OpenAL Soft on the default device, OpenAL Soft's loopback device (mixes on demand, for tests
// and offline rendering), and a null backend that plays nothing but keeps every play position. Play
// positions advance at the end of each frame (Engine::hooks().afterFrame, after destruction) by the
// frame's unscaled time, as a sound card would; the listener pose and source positions are sent there
// too. A source asked to play before any Init gets the null backend. Engine::Reset drops every voice and
// keeps the backend.
//
// Source states: Stopped -Play-> Playing -Pause-> Paused -UnPause or Play-> Playing; Play while playing
// restarts from 0; Stop (or the end of a clip that does not loop) returns to Stopped at time 0. Time set
// while stopped is where the next Play starts. Disabling a source stops it; playOnAwake plays it each time
// it is enabled. Copies of a source (Instantiate) are independent sources that start stopped.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/audio/audio_clip.h"
#include "engine/component.h"

namespace engine {

enum class AudioBackendKind { Auto, OpenAL, Loopback, Null };

// "auto", "openal", "loopback", "null".
const char* ToString(AudioBackendKind kind);

class Audio {
 public:
  // Opens the backend once; later calls return the backend in use and change nothing. Auto and OpenAL
  // fall back to Null when no device opens; Loopback falls back to Null when the extension is missing.
  // Logs one line naming the backend (and why it fell back).
  static AudioBackendKind Init(AudioBackendKind kind = AudioBackendKind::Auto);
  // Closes the backend; sources keep their settings and stop. A later Init may choose another backend.
  static void Shutdown();
  static bool initialized();
  static AudioBackendKind backend();  // Null when not initialized
  static std::string backendName();   // e.g. "OpenAL Soft (No Output)", "null"

  // Global gain applied at the listener (0..1).
  static void SetMasterVolume(float volume);
  static float masterVolume();

  // Number of sources that hold a voice (playing, paused, or stopped after having played).
  static size_t voiceCount();

  // Loopback only: the mix's sample rate, and with capture on, what the frames mixed since the last take
  // (interleaved stereo floats; at least the last minute is kept).
  static constexpr int LOOPBACK_RATE = 48000;
  static void SetLoopbackCapture(bool on);
  static std::vector<float> TakeLoopbackCapture();
  // Loopback only: mixes `frames` stereo frames now, outside the frame loop; empty on other backends.
  static std::vector<float> RenderLoopback(int frames);
};

class AudioSource : public Component {
 public:
  Ref<AudioClip> clip;
  float volume = 1;  // 0..1
  float pitch = 1;   // 0..3; also the play-rate
  bool loop = false;
  bool mute = false;
  bool playOnAwake = false;
  float spatialBlend = 0;   // 0: heard as is (2-D), 1: positioned at the node with distance attenuation
  float minDistance = 1;    // metres of full volume
  float maxDistance = 500;  // metres beyond which attenuation stops growing

  template <class F>
  static void Fields(F& f) {
    f.Add(FAB_FIELD(AudioSource, clip))
        .Add(FAB_FIELD(AudioSource, volume))
        .Add(FAB_FIELD(AudioSource, pitch))
        .Add(FAB_FIELD(AudioSource, loop))
        .Add(FAB_FIELD(AudioSource, mute))
        .Add(FAB_FIELD(AudioSource, playOnAwake))
        .Add(FAB_FIELD(AudioSource, spatialBlend))
        .Add(FAB_FIELD(AudioSource, minDistance))
        .Add(FAB_FIELD(AudioSource, maxDistance));
  }

  ~AudioSource() override;

  void Play();
  void Pause();
  void UnPause();
  void Stop();
  bool isPlaying() const;
  bool isPaused() const;
  // Seconds into the clip.
  float time() const;
  void SetTime(float seconds);

  void OnEnable() override;
  void OnDisable() override;
  void OnDestroy() override;

 private:
  friend struct AudioState;
  int LiveVoice() const;  // 0 when the source holds no voice on the current backend
  int EnsureVoice();
  void ReleaseVoice();

  int voice_ = 0;
  const AudioClip* voice_clip_ = nullptr;  // the clip the voice was started with
  float start_time_ = 0;                   // where the next Play from Stopped begins
  int slot_ = -1;                          // index in the list of sources with voices
};

// The ears. When several are enabled, the one enabled last is heard.
class AudioListener : public Component {
 public:
  void OnEnable() override;
  void OnDisable() override;
  // The listener heard now, or null.
  static AudioListener* current();
};

}  // namespace engine
