// OpenAL Soft backend, on the default device or on the loopback device (mixed on demand by Advance and
// Render, so its output is deterministic). OpenAL is right-handed: world positions and directions flip Z.
// Distance attenuation is OpenAL's inverse-distance-clamped model with the source's spatial blend as the
// rolloff factor; a blend below 1 also widens the source (AL_EXT_SOURCE_RADIUS) so it pans less. A blend
// of 0 plays listener-relative at the ears. Stereo clips are mixed as they are, without positioning.
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>

#include "engine/audio/backend_internal.h"
#include "engine/log.h"

namespace engine::audio_internal {

namespace {

constexpr ALCint LOOPBACK_RATE = Audio::LOOPBACK_RATE;
// Capture keeps at least the last minute; past two minutes the oldest minute is dropped at once.
constexpr size_t CAPTURE_KEEP_FLOATS = static_cast<size_t>(LOOPBACK_RATE) * 2 * 60;

ALfloat ToAl(float v) { return static_cast<ALfloat>(v); }

// Runs f with stderr sent to a temporary file and returns what was written there. Opening the default
// device makes OpenAL Soft and the system sound libraries it tries (ALSA above all) print their search
// on stderr, a screenful of errors on a machine without a sound card; the game says in one line instead
// which backend plays. Only the thread opening the device writes at that moment.
template <class F>
std::string WithStderrCaptured(F&& f) {
  // Text buffered before this point has to go to the real stderr, not into the capture.
  std::fflush(stderr);
  FILE* sink = std::tmpfile();
  const int saved = sink ? ::dup(STDERR_FILENO) : -1;
  // If the temporary file or either descriptor step fails, f runs without capture, so it is called
  // exactly once on both paths.
  if (saved < 0 || ::dup2(::fileno(sink), STDERR_FILENO) < 0) {
    if (saved >= 0) ::close(saved);
    if (sink) std::fclose(sink);
    f();
    return "";
  }
  f();
  std::fflush(stderr);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  std::string text;
  // The duplicated descriptor shares its file position with sink, and that now stands after the
  // captured text, so reading has to go back to the start.
  std::rewind(sink);
  char buf[1024];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, sink)) > 0;) text.append(buf, n);
  std::fclose(sink);
  return text;
}

// A voice holds an OpenAL source only from Start until it is stopped or found to have ended; idle
// sources wait in free_sources_ for the next Start. The number of sources thus follows the most
// sounds held at once, not the number of voices. Clips are uploaded on first use and cached by
// address in buffers_.
class OpenALBackend final : public Backend {
 public:
  ~OpenALBackend() override {
    // Sources go before buffers because OpenAL refuses to delete a buffer that a source still
    // uses, and both need the context current. The context is detached before it is destroyed, and
    // the device closes last. This also cleans up after an Open that failed halfway, when only
    // device_ may be set.
    if (context_) {
      alcMakeContextCurrent(context_);
      for (auto& v : voices_)
        if (v.source) alDeleteSources(1, &v.source);
      if (!free_sources_.empty())
        alDeleteSources(static_cast<ALsizei>(free_sources_.size()), free_sources_.data());
      for (auto& [clip, buffer] : buffers_) alDeleteBuffers(1, &buffer);
      alcMakeContextCurrent(nullptr);
      alcDestroyContext(context_);
    }
    if (device_) alcCloseDevice(device_);
  }

  // On failure error holds the reason, and whatever was already opened stays in the members for
  // the destructor to close.
  bool Open(bool loopback, std::string& error) {
    loopback_ = loopback;
    // OpenAL Soft's own log stays off unless the user asks for it.
    ::setenv("ALSOFT_LOGLEVEL", "0", 0);
    std::vector<ALCint> attrs;
    if (loopback) {
      if (!alcIsExtensionPresent(nullptr, "ALC_SOFT_loopback")) {
        error = "the ALC_SOFT_loopback extension is missing";
        return false;
      }
      auto open = reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(
          alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
      auto supported = reinterpret_cast<LPALCISRENDERFORMATSUPPORTEDSOFT>(
          alcGetProcAddress(nullptr, "alcIsRenderFormatSupportedSOFT"));
      render_ = reinterpret_cast<LPALCRENDERSAMPLESSOFT>(alcGetProcAddress(nullptr, "alcRenderSamplesSOFT"));
      if (!open || !supported || !render_) {
        error = "the ALC_SOFT_loopback entry points are missing";
        return false;
      }
      device_ = open(nullptr);
      if (!device_) {
        error = "the loopback device does not open";
        return false;
      }
      if (!supported(device_, LOOPBACK_RATE, ALC_STEREO_SOFT, ALC_FLOAT_SOFT)) {
        error = "the loopback device cannot mix 32-bit float stereo";
        return false;
      }
      attrs = {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT,
               ALC_FLOAT_SOFT,           ALC_FREQUENCY,   LOOPBACK_RATE};
    } else {
      const std::string probing = WithStderrCaptured([this] { device_ = alcOpenDevice(nullptr); });
      if (!probing.empty()) Log::Debug("audio: the sound libraries said while opening the device:\n{}", probing);
      if (!device_) {
        error = "no sound device opens";
        return false;
      }
    }
    // Plain stereo panning: head-related filtering would make loopback output depend on the data files.
    if (alcIsExtensionPresent(device_, "ALC_SOFT_HRTF") && loopback) {
      attrs.push_back(ALC_HRTF_SOFT);
      attrs.push_back(ALC_FALSE);
    }
    attrs.push_back(0);
    context_ = alcCreateContext(device_, attrs.data());
    if (!context_ || !alcMakeContextCurrent(context_)) {
      error = "the OpenAL context cannot be created";
      return false;
    }
    const ALCchar* dev_name = alcGetString(device_, ALC_DEVICE_SPECIFIER);
    device_name_ = dev_name ? dev_name : "";
    alDistanceModel(AL_INVERSE_DISTANCE_CLAMPED);
    alDopplerFactor(0);
    has_radius_ = alIsExtensionPresent("AL_EXT_SOURCE_RADIUS");
    // OpenAL holds an error until it is read, so one left by this setup would otherwise show up in
    // a later check.
    alGetError();
    return true;
  }

  AudioBackendKind kind() const override {
    return loopback_ ? AudioBackendKind::Loopback : AudioBackendKind::OpenAL;
  }
  std::string name() const override {
    if (loopback_) return "OpenAL Soft loopback";
    return "OpenAL Soft" + (device_name_.empty() ? std::string() : " on '" + device_name_ + "'");
  }

  int CreateVoice() override { return AcquireVoiceSlot(voices_); }

  void DestroyVoice(int voice) override {
    if (Voice* v = Get(voice)) {
      ReleaseSource(*v);
      *v = Voice{};
    }
  }

  bool Start(int voice, const AudioClip* clip, double offset, const VoiceParams& params) override {
    Voice* v = Get(voice);
    if (!v || !clip) return false;
    ALuint buffer = BufferFor(clip);
    if (!buffer) return false;
    if (!v->source && !AcquireSource(*v)) return false;
    // A restarted voice keeps its source, which is stopped first because OpenAL rejects a buffer
    // change on one that is playing or paused. Clearing applied makes Apply send the full
    // settings, and the offset is set before play so that playback begins there.
    alSourceStop(v->source);
    alSourcei(v->source, AL_BUFFER, static_cast<ALint>(buffer));
    v->clip = clip;
    v->applied = false;
    Apply(*v, params);
    alSourcef(v->source, AL_SEC_OFFSET, ToAl(static_cast<float>(std::clamp(offset, 0.0, clip->length()))));
    alSourcePlay(v->source);
    return alGetError() == AL_NO_ERROR;
  }

  void Pause(int voice) override {
    if (Voice* v = Get(voice); v && v->source && State(voice) == VoiceState::Playing)
      alSourcePause(v->source);
  }
  void Resume(int voice) override {
    // alSourcePlay on a source that is already playing starts it over, so only a paused one is let
    // through.
    if (Voice* v = Get(voice); v && v->source && State(voice) == VoiceState::Paused) alSourcePlay(v->source);
  }
  void Stop(int voice) override {
    if (Voice* v = Get(voice)) ReleaseSource(*v);
  }

  // More than a query: a source that ended by itself goes back to the pool here. v->source may
  // therefore become 0 during the call, and callers use it only when the result is not Stopped. A
  // voice without a source counts as stopped.
  VoiceState State(int voice) override {
    Voice* v = Get(voice);
    if (!v || !v->source) return VoiceState::Stopped;
    ALint state = AL_STOPPED;
    alGetSourcei(v->source, AL_SOURCE_STATE, &state);
    if (state == AL_PLAYING) return VoiceState::Playing;
    if (state == AL_PAUSED) return VoiceState::Paused;
    ReleaseSource(*v);  // ended by itself
    return VoiceState::Stopped;
  }

  double Offset(int voice) override {
    if (State(voice) == VoiceState::Stopped) return 0;
    ALfloat seconds = 0;
    alGetSourcef(Get(voice)->source, AL_SEC_OFFSET, &seconds);
    return seconds;
  }

  void Seek(int voice, double seconds) override {
    if (State(voice) == VoiceState::Stopped) return;
    Voice* v = Get(voice);
    alSourcef(v->source, AL_SEC_OFFSET,
              ToAl(static_cast<float>(std::clamp(seconds, 0.0, v->clip->length()))));
  }

  void Update(int voice, const VoiceParams& params) override {
    Voice* v = Get(voice);
    if (!v || !v->source) return;
    Apply(*v, params);
  }

  void SetListener(const ListenerPose& pose) override {
    // Kept for Apply, which needs the listener's position to set a source's width; calling
    // SetListener before Update makes the widths match the same frame.
    listener_ = pose;
    const Vector3 f = pose.rotation * Vector3(0, 0, 1);
    const Vector3 u = pose.rotation * Vector3(0, 1, 0);
    const ALfloat orientation[6] = {f.x, f.y, -f.z, u.x, u.y, -u.z};
    alListener3f(AL_POSITION, pose.position.x, pose.position.y, -pose.position.z);
    alListenerfv(AL_ORIENTATION, orientation);
    alListenerf(AL_GAIN, std::clamp(pose.gain, 0.0f, 1.0f));
  }

  void Advance(double seconds) override {
    if (!loopback_) return;
    // Fractions of a frame carry over: two steps worth 0.6 frames each mix nothing at first, then
    // one frame, and leave 0.2 pending. Without this, playback would drift behind the time passed
    // in.
    pending_frames_ += seconds * LOOPBACK_RATE;
    const int frames = static_cast<int>(std::floor(pending_frames_));
    if (frames <= 0) return;
    pending_frames_ -= frames;
    // Mixing is what moves the loopback sources forward, so it happens even when nothing is
    // captured.
    std::vector<float> mixed = Render(frames);
    if (!capture_) return;
    capture_buffer_.insert(capture_buffer_.end(), mixed.begin(), mixed.end());
    // The buffer and the part kept both hold whole left/right pairs, so the cut does not swap the
    // channels.
    if (capture_buffer_.size() > 2 * CAPTURE_KEEP_FLOATS)
      capture_buffer_.erase(capture_buffer_.begin(),
                            capture_buffer_.end() - static_cast<std::ptrdiff_t>(CAPTURE_KEEP_FLOATS));
  }

  // Must be called before the clip is destroyed: the cache goes by address, so a new clip at the
  // same address would otherwise play the old sound. Voices let go of the buffer first, or OpenAL
  // would refuse to delete it.
  void ForgetClip(const AudioClip* clip) override {
    for (auto& v : voices_)
      if (v.used && v.clip == clip) {
        ReleaseSource(v);
        v.clip = nullptr;
      }
    if (auto it = buffers_.find(clip); it != buffers_.end()) {
      alDeleteBuffers(1, &it->second);
      buffers_.erase(it);
    }
  }

  void SetCapture(bool on) override {
    // Turning capture off drops what was recorded, so TakeCapture has to come first.
    capture_ = on;
    if (!on) capture_buffer_.clear();
  }
  std::vector<float> TakeCapture() override { return std::exchange(capture_buffer_, {}); }

  // Returns frames * 2 interleaved floats and moves the sources forward by that much. A direct
  // call adds nothing to the capture and leaves pending_frames_ alone.
  std::vector<float> Render(int frames) override {
    if (!loopback_ || frames <= 0) return {};
    std::vector<float> out(static_cast<size_t>(frames) * 2);
    render_(device_, out.data(), frames);
    return out;
  }

 private:
  // A source of 0 means the voice holds none. applied tells whether the source already carries
  // params.
  struct Voice {
    bool used = false;
    ALuint source = 0;
    const AudioClip* clip = nullptr;
    VoiceParams params;
    bool applied = false;
  };

  Voice* Get(int voice) {
    if (voice <= 0 || voice > static_cast<int>(voices_.size())) return nullptr;
    Voice& v = voices_[voice - 1];
    return v.used ? &v : nullptr;
  }

  bool AcquireSource(Voice& v) {
    if (!free_sources_.empty()) {
      v.source = free_sources_.back();
      free_sources_.pop_back();
      return true;
    }
    alGetError();
    ALuint s = 0;
    alGenSources(1, &s);
    if (alGetError() != AL_NO_ERROR || !s) {
      if (!warned_full_) Log::Warning("audio: OpenAL has no room for more playing sounds");
      warned_full_ = true;
      return false;
    }
    v.source = s;
    return true;
  }

  void ReleaseSource(Voice& v) {
    if (!v.source) return;
    alSourceStop(v.source);
    // Detaching the buffer lets ForgetClip delete it while the source sits in the pool.
    alSourcei(v.source, AL_BUFFER, 0);
    free_sources_.push_back(v.source);
    v.source = 0;
    // The next source may carry another voice's settings, so the next Apply has to send them in
    // full.
    v.applied = false;
  }

  ALuint BufferFor(const AudioClip* clip) {
    if (auto it = buffers_.find(clip); it != buffers_.end()) return it->second;
    // Samples are clamped to -1..1 and scaled to 16 bits: 0.5 becomes 16383.5 and rounds to 16384,
    // and 1.7 becomes 32767. A channel count other than 2 is uploaded as mono.
    std::vector<int16_t> pcm(clip->samples().size());
    for (size_t i = 0; i < pcm.size(); ++i)
      pcm[i] = static_cast<int16_t>(std::lround(std::clamp(clip->samples()[i], -1.0f, 1.0f) * 32767.0f));
    alGetError();
    ALuint buffer = 0;
    alGenBuffers(1, &buffer);
    alBufferData(buffer, clip->channels() == 2 ? AL_FORMAT_STEREO16 : AL_FORMAT_MONO16, pcm.data(),
                 static_cast<ALsizei>(pcm.size() * sizeof(int16_t)), clip->sampleRate());
    if (alGetError() != AL_NO_ERROR) {
      Log::Warning("audio: clip '{}' cannot be uploaded to OpenAL", clip->name);
      if (buffer) alDeleteBuffers(1, &buffer);
      return 0;
    }
    buffers_[clip] = buffer;
    return buffer;
  }

  void Apply(Voice& v, const VoiceParams& p) {
    const ALuint s = v.source;
    const float blend = std::clamp(p.spatialBlend, 0.0f, 1.0f);
    const bool same = v.applied && v.params == p;
    if (!same) {
      alSourcef(s, AL_GAIN, std::clamp(p.gain, 0.0f, 1.0f));
      alSourcef(s, AL_PITCH, std::clamp(p.pitch, 0.0f, 3.0f));
      alSourcei(s, AL_LOOPING, p.loop ? AL_TRUE : AL_FALSE);
      alSourcef(s, AL_REFERENCE_DISTANCE, std::max(p.minDistance, 0.001f));
      alSourcef(s, AL_MAX_DISTANCE, std::max(p.maxDistance, p.minDistance));
      // With minDistance 1 and a source 3 away, a blend of 1 gives a gain of 1/3, while 0.5 gives
      // 1 / (1 + 0.5 * 2) = 0.5.
      alSourcef(s, AL_ROLLOFF_FACTOR, blend);
      if (blend <= 0) {
        alSourcei(s, AL_SOURCE_RELATIVE, AL_TRUE);
        alSource3f(s, AL_POSITION, 0, 0, 0);
      } else {
        alSourcei(s, AL_SOURCE_RELATIVE, AL_FALSE);
        alSource3f(s, AL_POSITION, p.position.x, p.position.y, -p.position.z);
      }
    }
    // The width depends on the listener too, which moves every frame.
    if (has_radius_ && blend > 0) {
      // At distance 8 a blend of 0.25 gives a radius of 6; a blend of 1 gives 0, a point source.
      const float distance = Distance(p.position, listener_.position);
      alSourcef(s, AL_SOURCE_RADIUS, (1.0f - blend) * distance);
    }
    v.params = p;
    v.applied = true;
  }

  ALCdevice* device_ = nullptr;
  ALCcontext* context_ = nullptr;
  std::string device_name_;
  bool loopback_ = false;
  bool has_radius_ = false;
  bool warned_full_ = false;
  LPALCRENDERSAMPLESSOFT render_ = nullptr;
  ListenerPose listener_;
  std::vector<Voice> voices_;
  std::vector<ALuint> free_sources_;
  std::unordered_map<const AudioClip*, ALuint> buffers_;
  double pending_frames_ = 0;
  bool capture_ = false;
  std::vector<float> capture_buffer_;
};

}  // namespace

std::unique_ptr<Backend> MakeOpenALBackend(bool loopback, std::string& error) {
  auto backend = std::make_unique<OpenALBackend>();
  // A backend that fails to open is destroyed here, which closes whatever it had opened; the
  // caller gets null and the reason in error.
  if (!backend->Open(loopback, error)) return nullptr;
  return backend;
}

}  // namespace engine::audio_internal
