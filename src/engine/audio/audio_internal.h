// Calls between the audio files that are not part of the public API.
#pragma once

namespace engine {
class AudioClip;
namespace audio_internal {
// A clip is being freed; safe at any time, also after the sound system is gone.
void ForgetClip(const AudioClip* clip);
}  // namespace audio_internal
}  // namespace engine
