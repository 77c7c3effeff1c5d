/*
 * Keeps the sources that hold a backend voice and the enabled listeners in one shared state, made
 * on first need, and translates source calls into voice calls on the chosen backend. A source
 * takes a voice the first time it plays and holds it through stops until it is destroyed, the
 * engine resets or the backend shuts down. Settings changed between plays reach a sounding voice
 * at the end of the frame, when the state pushes the listener pose and voice parameters and then
 * advances the backend's clock.
 */
#include "engine/audio/audio.h"

#include <algorithm>

#include "engine/audio/audio_internal.h"
#include "engine/audio/backend_internal.h"
#include "engine/engine.h"
#include "engine/log.h"
#include "engine/node.h"
#include "engine/time.h"

namespace engine {

using audio_internal::Backend;
using audio_internal::ListenerPose;
using audio_internal::VoiceParams;
using audio_internal::VoiceState;

// For a source in `sources`, `sources[s->slot_] == s` and `voice_` is nonzero. Code that adds,
// moves or removes an entry must keep both in step, since removal finds its entry by slot.
struct AudioState {
  std::unique_ptr<Backend> backend;
  std::vector<AudioSource*> sources;  // those holding a voice; AudioSource::slot_ indexes this
  std::vector<AudioListener*> listeners;
  float master = 1;
  bool capture = false;

  // Clamps copies and leaves the fields as they were set. The far distance is raised to the
  // already clamped near one, so a minDistance of 10 with a maxDistance of 5 gives 10 and 10. A
  // source without a node plays from the origin.
  static VoiceParams ParamsOf(const AudioSource& s) {
    VoiceParams p;
    p.gain = s.mute ? 0.0f : std::clamp(s.volume, 0.0f, 1.0f);
    p.pitch = std::clamp(s.pitch, 0.0f, 3.0f);
    p.loop = s.loop;
    p.spatialBlend = std::clamp(s.spatialBlend, 0.0f, 1.0f);
    p.minDistance = std::max(s.minDistance, 0.0f);
    p.maxDistance = std::max(s.maxDistance, p.minDistance);
    if (s.node()) p.position = s.node()->position();
    return p;
  }

  // Sends the listener pose and every sounding source's settings and position to the backend.
  void Sync() {
    // With no listener enabled the pose stays at the origin, unrotated, and the master gain is
    // still sent.
    ListenerPose pose;
    if (AudioListener* l = AudioListener::current(); l && l->node()) {
      pose.position = l->node()->position();
      pose.rotation = l->node()->rotation();
    }
    pose.gain = master;
    backend->SetListener(pose);
    for (AudioSource* s : sources) {
      // A stopped voice stays in the list for reuse by the next Play, so it is passed over here
      // rather than removed.
      const VoiceState state = backend->State(s->voice_);
      if (state == VoiceState::Stopped) continue;
      if (s->voice_clip_ != s->clip.get()) {
        backend->Stop(s->voice_);  // the clip was replaced while it played
        continue;
      }
      backend->Update(s->voice_, ParamsOf(*s));
    }
  }

  // Sync comes before Advance so that the stretch of sound being advanced uses this frame's
  // positions and volumes.
  void EndOfFrame() {
    if (!backend) return;
    Sync();
    backend->Advance(Time::unscaledDeltaTime);
  }

  // Sources keep their settings; their voices are gone.
  void DropVoices() {
    // Must run while the backend still exists, because the voice ids mean nothing to a later one.
    // Zeroing them makes each source ask for a new voice on its next Play.
    for (AudioSource* s : sources) {
      if (backend) backend->DestroyVoice(s->voice_);
      s->voice_ = 0;
      s->voice_clip_ = nullptr;
      s->slot_ = -1;
    }
    sources.clear();
  }

  void OnEngineReset() {
    DropVoices();
    listeners.clear();
    master = 1;
    capture = false;
    if (backend) backend->SetCapture(false);
  }
};

namespace {

// Never freed: clips and sources freed during process exit may still call in.
AudioState* g_state = nullptr;

// The hooks are added only here, once, together with the state they read. Queries and teardown
// paths test g_state instead of calling this, so they don't create the state.
AudioState& S() {
  if (!g_state) {
    g_state = new AudioState;
    Engine::hooks().afterFrame.Add([] { g_state->EndOfFrame(); });
    Engine::hooks().reset.Add([] { g_state->OnEngineReset(); });
  }
  return *g_state;
}

Backend* CurrentBackend() { return g_state ? g_state->backend.get() : nullptr; }

}  // namespace

namespace audio_internal {
void ForgetClip(const AudioClip* clip) {
  if (Backend* b = CurrentBackend()) b->ForgetClip(clip);
}
}  // namespace audio_internal

const char* ToString(AudioBackendKind kind) {
  switch (kind) {
    case AudioBackendKind::Auto:
      return "auto";
    case AudioBackendKind::OpenAL:
      return "openal";
    case AudioBackendKind::Loopback:
      return "loopback";
    case AudioBackendKind::Null:
      return "null";
  }
  return "?";
}

// --- Audio ---

AudioBackendKind Audio::Init(AudioBackendKind kind) {
  AudioState& s = S();
  // A request for a different kind is ignored while a backend is open; Shutdown has to come first.
  if (s.backend) return s.backend->kind();
  if (kind != AudioBackendKind::Null) {
    std::string error;
    s.backend = audio_internal::MakeOpenALBackend(kind == AudioBackendKind::Loopback, error);
    if (s.backend) {
      Log::Info("audio: {}", s.backend->name());
    } else if (kind == AudioBackendKind::Auto) {
      Log::Info("audio: {}: using the null backend (silent)", error);
    } else {
      Log::Warning("audio: {} was asked for but {}: using the null backend (silent)", ToString(kind), error);
    }
  } else {
    Log::Info("audio: null backend (silent)");
  }
  // Reached with no backend either because Null was asked for or because OpenAL failed to open, so
  // Init always leaves one in place.
  if (!s.backend) s.backend = audio_internal::MakeNullBackend();
  // Capture may have been switched on before any backend existed; the stored flag is applied now.
  s.backend->SetCapture(s.capture);
  return s.backend->kind();
}

void Audio::Shutdown() {
  if (!g_state || !g_state->backend) return;
  g_state->DropVoices();
  g_state->backend.reset();
}

bool Audio::initialized() { return CurrentBackend() != nullptr; }
AudioBackendKind Audio::backend() {
  return CurrentBackend() ? CurrentBackend()->kind() : AudioBackendKind::Null;
}
std::string Audio::backendName() { return CurrentBackend() ? CurrentBackend()->name() : "none"; }

void Audio::SetMasterVolume(float volume) { S().master = std::clamp(volume, 0.0f, 1.0f); }
float Audio::masterVolume() { return g_state ? g_state->master : 1.0f; }
size_t Audio::voiceCount() { return g_state ? g_state->sources.size() : 0; }

void Audio::SetLoopbackCapture(bool on) {
  S().capture = on;
  if (Backend* b = CurrentBackend()) b->SetCapture(on);
}

std::vector<float> Audio::TakeLoopbackCapture() {
  Backend* b = CurrentBackend();
  return b ? b->TakeCapture() : std::vector<float>{};
}

std::vector<float> Audio::RenderLoopback(int frames) {
  Backend* b = CurrentBackend();
  if (!b || b->kind() != AudioBackendKind::Loopback) return {};
  // Rendering happens outside the frame loop, so the current poses and settings have to be sent
  // first.
  g_state->Sync();
  return b->Render(frames);
}

// --- AudioSource ---

AudioSource::~AudioSource() { ReleaseVoice(); }

int AudioSource::LiveVoice() const { return CurrentBackend() ? voice_ : 0; }

// After this call both g_state and its backend exist, which Play relies on when it dereferences
// them.
int AudioSource::EnsureVoice() {
  if (voice_) return voice_;
  AudioState& s = S();
  if (!s.backend) Audio::Init(AudioBackendKind::Null);
  voice_ = s.backend->CreateVoice();
  slot_ = static_cast<int>(s.sources.size());
  s.sources.push_back(this);
  return voice_;
}

void AudioSource::ReleaseVoice() {
  if (!voice_ || !g_state) return;
  AudioState& s = *g_state;
  if (s.backend) s.backend->DestroyVoice(voice_);
  // Removes in constant time by moving the last entry into the gap: releasing A from [A, B, C]
  // leaves [C, B] with C's slot now 0. If this source is itself the last, the move changes nothing
  // and its slot is reset below.
  if (slot_ >= 0 && slot_ < static_cast<int>(s.sources.size()) && s.sources[slot_] == this) {
    s.sources[slot_] = s.sources.back();
    s.sources[slot_]->slot_ = slot_;
    s.sources.pop_back();
  }
  voice_ = 0;
  voice_clip_ = nullptr;
  slot_ = -1;
}

void AudioSource::Play() {
  if (!isActiveAndEnabled()) {
    Log::Warning("audio: the source on '{}' is inactive or disabled and cannot play",
                 node() ? node()->name : "");
    return;
  }
  AudioClip* c = clip.get();
  if (!c) {
    Stop();
    return;
  }
  const int v = EnsureVoice();
  Backend& b = *g_state->backend;
  const VoiceState state = b.State(v);
  // Only a pause of the same clip resumes. If the clip was swapped while paused, Play falls
  // through and starts the new one from 0.
  if (state == VoiceState::Paused && voice_clip_ == c) {
    b.Update(v, AudioState::ParamsOf(*this));
    b.Resume(v);
    return;
  }
  // A time set beforehand counts only from Stopped and is used up by this Play, so the one after
  // it begins at 0 again.
  const double from = state == VoiceState::Stopped ? start_time_ : 0.0;
  start_time_ = 0;
  voice_clip_ = c;
  // When the backend has no room, clearing the clip makes isPlaying and isPaused report false.
  if (!b.Start(v, c, from, AudioState::ParamsOf(*this))) voice_clip_ = nullptr;
}

void AudioSource::Pause() {
  if (int v = LiveVoice()) CurrentBackend()->Pause(v);
}

void AudioSource::UnPause() {
  // A clip replaced during the pause must not bring the old sound back.
  if (int v = LiveVoice(); v && voice_clip_ == clip.get()) CurrentBackend()->Resume(v);
}

void AudioSource::Stop() {
  if (int v = LiveVoice()) CurrentBackend()->Stop(v);
  // Also discards a start time set while stopped, even if the source never had a voice.
  start_time_ = 0;
}

bool AudioSource::isPlaying() const {
  const int v = LiveVoice();
  return v && voice_clip_ && voice_clip_ == clip.get() && CurrentBackend()->State(v) == VoiceState::Playing;
}

bool AudioSource::isPaused() const {
  const int v = LiveVoice();
  return v && voice_clip_ && voice_clip_ == clip.get() && CurrentBackend()->State(v) == VoiceState::Paused;
}

float AudioSource::time() const {
  const int v = LiveVoice();
  // Without a sounding voice for the current clip, the answer is where the next Play from Stopped
  // would begin.
  if (v && voice_clip_ == clip.get() && CurrentBackend()->State(v) != VoiceState::Stopped)
    return static_cast<float>(CurrentBackend()->Offset(v));
  return start_time_;
}

void AudioSource::SetTime(float seconds) {
  const AudioClip* c = clip.get();
  float t = std::max(seconds, 0.0f);
  // Setting 2.5 on a 2-second clip gives 2; with no clip there is no upper limit.
  if (c) t = std::min(t, static_cast<float>(c->length()));
  const int v = LiveVoice();
  if (v && voice_clip_ == c && CurrentBackend()->State(v) != VoiceState::Stopped) {
    CurrentBackend()->Seek(v, t);
  } else {
    start_time_ = t;
  }
}

void AudioSource::OnEnable() {
  if (playOnAwake && clip) Play();
}

void AudioSource::OnDisable() { Stop(); }

void AudioSource::OnDestroy() { ReleaseVoice(); }

// --- AudioListener ---

void AudioListener::OnEnable() {
  auto& l = S().listeners;
  // Erasing first keeps a listener in the list at most once and moves it to the back, the place
  // current() reads. Disabling it hands hearing back to the one enabled before it.
  l.erase(std::remove(l.begin(), l.end(), this), l.end());
  l.push_back(this);
}

void AudioListener::OnDisable() {
  if (!g_state) return;
  auto& l = g_state->listeners;
  l.erase(std::remove(l.begin(), l.end(), this), l.end());
}

AudioListener* AudioListener::current() {
  return g_state && !g_state->listeners.empty() ? g_state->listeners.back() : nullptr;
}

REGISTER_COMPONENT(AudioSource);
REGISTER_COMPONENT(AudioListener);

}  // namespace engine
