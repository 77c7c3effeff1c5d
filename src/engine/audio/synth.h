// Clip synthesis: builds an AudioClip from a small JSON description. Content files under sounds/ are
// loaded this way (Content::Load<AudioClip>("sounds/chime")). A description:
//   { "length": 1.5,            seconds (required)
//     "volume": 0.5,            peak level of the finished clip, 0..1 (parts' volumes are relative)
//     "loop": false,            true: the clip joins end to start without a click (see below)
//     "channels": 1,            1 or 2 (parts can then pan)
//     "sampleRate": 48000,      8000..96000
//     "lowPass": 3000,          optional cut-off in Hz of a gentle low-pass (12 dB/octave) on the mix
//     "seed": 1,                noise seed
//     "parts": [ <part>... ] }  or the fields of a single part at the top level
// A part:
//   { "waveform": "sine",       sine, square, saw, triangle or noise
//     "pitch": "D5",            Hz or a note name ("A4" = 440 Hz, "F#3", "Bb2"); or the pair
//     "startPitch", "endPitch", a sweep, exponential unless "sweep": "linear"; noise without pitch is white,
//                               with a pitch it is smooth random steps at that rate
//     "start": 0, "length": 1,  seconds; the length defaults to the rest of the clip
//     "attack", "decay", "sustain", "release":  seconds, seconds, level 0..1, seconds
//     "volume": 1, "pan": 0,    relative level; -1 left .. 1 right (stereo clips)
//     "lowPass": 0,             the part's own low-pass cut-off in Hz
//     "duty": 0.5,              square only
//     "vibratoRate", "vibratoDepth" (Hz, semitones), "tremoloRate", "tremoloDepth" (Hz, 0..1) }
// Loops: parts wrap around the end; a part as long as the loop keeps its phase (its pitch and modulation
// rates are nudged to whole cycles per loop) and filters run circularly, so the seam is continuous.
// Every other part fades in and out over at least 2 ms, and a one-shot clip fades its last 3 ms.
// Unknown fields and bad values are ContentErrors naming the file and the field.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "engine/audio/audio_clip.h"
#include "engine/fields.h"

namespace engine {

// Builds the clip as an engine-owned asset named `name`; errors go through ctx.
AudioClip* SynthesizeClip(const Json& description, LoadContext& ctx, const std::string& name);

// The frequency of a note name ("A4" = 440 Hz, "C#5", "Eb3"); false when `note` is not one.
bool NoteFrequency(std::string_view note, double& hz);

}  // namespace engine
