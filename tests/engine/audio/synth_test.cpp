// Clip synthesis from JSON: length, level, pitch, envelope, loops that join smoothly, the errors content
// authors see, and the shipped sound set.
#include <gtest/gtest.h>

#include <optional>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>

#include "engine/audio/synth.h"
#include "engine/content.h"
#include "engine_fixture.h"

namespace {

using engine::AudioClip;
using engine::Json;

// Turns JSON descriptions into clips and measures the samples: length, peak, frequency, envelope,
// and how well the end of a loop meets its start. Make parses and synthesizes under a fixed file
// name, and ContentErrorOf wraps it for descriptions that must be refused. MaxStep and SeamStep
// work as a pair: a loop passes when its seam is no rougher than the clip itself. The last tests
// go through the content loader, with broken files and with the shipped sounds, and then check the
// WAV encoding.
class SynthTest : public fabtest::EngineTest {
 protected:
  // The file name is made up, and nothing is read from disk. It is there so that errors have a
  // name to carry, which MistakesNameTheFileAndTheField checks.
  AudioClip* Make(const std::string& text) {
    engine::LoadContext ctx;
    ctx.file = "sounds/test.json";
    return engine::SynthesizeClip(Json::parse(text), ctx, "test");
  }
  // Empty when the text is accepted. Only ContentError is caught, so an exception of another type
  // leaves the helper and fails the test.
  std::optional<engine::ContentError> ContentErrorOf(const std::string& text) {
    try {
      Make(text);
    } catch (const engine::ContentError& e) {
      return e;
    }
    return std::nullopt;
  }
};

// Largest step between neighbouring samples of one channel, the seam from the last to the first excluded.
double MaxStep(const std::vector<float>& s, int channels, int channel) {
  double step = 0;
  // Samples are interleaved, so a channel's neighbour is `channels` places back, and the walk
  // starts at the channel's second frame. For channel 1 of a stereo clip the first pair is s[3]
  // and s[1]. With fewer than two frames the result is 0.
  for (size_t i = static_cast<size_t>(channel + channels); i < s.size(); i += static_cast<size_t>(channels))
    step = std::max(step, std::fabs(static_cast<double>(s[i]) - s[i - static_cast<size_t>(channels)]));
  return step;
}

// The jump heard when a loop starts over: the channel's first sample against its last. With 8
// stereo samples, channel 1 compares s[1] with s[7] and channel 0 compares s[0] with s[6]. The
// clip must not be empty.
double SeamStep(const std::vector<float>& s, int channels, int channel) {
  return std::fabs(static_cast<double>(s[static_cast<size_t>(channel)]) -
                   s[s.size() - static_cast<size_t>(channels - channel)]);
}

// Zero crossings per second of a mono clip between two times.
double CrossingRate(const AudioClip& c, double from, double to) {
  const auto& s = c.samples();
  // Times become sample indexes with no bounds check, so `to` must not lie beyond the end of the
  // clip.
  const size_t a = static_cast<size_t>(from * c.sampleRate()), b = static_cast<size_t>(to * c.sampleRate());
  int crossings = 0;
  for (size_t i = a + 1; i < b; ++i) crossings += (s[i - 1] < 0) != (s[i] < 0);
  // A wave crosses zero twice in each period, so the halved count is a frequency in Hz. A 440 Hz
  // tone crosses about 704 times in 0.8 s, and 704 / 0.8 / 2 = 440.
  return crossings / (to - from) / 2.0;
}

TEST_F(SynthTest, LengthRateChannelsAndPeakFollowTheDescription) {
  struct Case {
    const char* json;
    int channels, rate;
    // Frames, not samples: 0.5 s at 48000 is 24000 for the stereo case too, although it holds
    // twice as many samples.
    int64_t frames;
    // The volume is the peak of the finished mix and not a gain on each part: the two-part case
    // must still reach exactly 0.8. The case that gives no volume expects 0.5.
    float peak;
  };
  const Case cases[] = {
      {R"({"length": 0.25, "pitch": 440, "volume": 0.3})", 1, 48000, 12000, 0.3f},
      {R"({"length": 1, "sampleRate": 22050, "waveform": "square", "pitch": "A3"})", 1, 22050, 22050, 0.5f},
      {R"({"length": 0.5, "channels": 2, "volume": 0.8, "parts": [
          {"waveform": "saw", "pitch": 220, "pan": -1}, {"waveform": "noise", "volume": 0.2, "pan": 0.5}]})",
       2, 48000, 24000, 0.8f},
      {R"({"length": 2, "loop": true, "volume": 1, "parts": [{"waveform": "triangle", "pitch": 97.3}]})", 1,
       48000, 96000, 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    AudioClip* clip = Make(c.json);
    EXPECT_EQ(clip->channels(), c.channels);
    EXPECT_EQ(clip->sampleRate(), c.rate);
    EXPECT_EQ(clip->frameCount(), c.frames);
    EXPECT_NEAR(clip->length(), static_cast<double>(c.frames) / c.rate, 1e-9);
    EXPECT_NEAR(clip->Peak(), c.peak, 1e-5);
  }
}

TEST_F(SynthTest, PitchAndSweepSetTheFrequency) {
  AudioClip* a4 = Make(R"({"length": 1, "pitch": "A4"})");
  EXPECT_NEAR(CrossingRate(*a4, 0.1, 0.9), 440, 3);
  AudioClip* sweep = Make(R"({"length": 1, "startPitch": 200, "endPitch": 800})");
  // By default a sweep rises by equal ratios, 200 * 4^t here. The middle of the first tenth is t =
  // 0.05, or about 214 Hz, and that of the last is about 746 Hz. One crossing more or less in a
  // 0.1 s window shifts the result by 5 Hz, hence the wide limits.
  EXPECT_NEAR(CrossingRate(*sweep, 0.0, 0.1), 200 * std::pow(4.0, 0.05), 15);
  EXPECT_NEAR(CrossingRate(*sweep, 0.9, 1.0), 200 * std::pow(4.0, 0.95), 25);
  AudioClip* linear = Make(R"({"length": 1, "startPitch": 200, "endPitch": 800, "sweep": "linear"})");
  // Half way through, the linear sweep is at 500 Hz, where the default one would be at 400, so
  // this window tells the two apart.
  EXPECT_NEAR(CrossingRate(*linear, 0.45, 0.55), 500, 15);
}

TEST_F(SynthTest, NoteNamesMapToEqualTemperament) {
  const std::pair<const char*, double> notes[] = {{"A4", 440.0},     {"A3", 220.0},     {"C4", 261.6256},
                                                  {"F#3", 184.9972}, {"Bb2", 116.5409}, {"D6", 1174.659}};
  for (auto [name, hz] : notes) {
    double got = 0;
    EXPECT_TRUE(engine::NoteFrequency(name, got)) << name;
    EXPECT_NEAR(got, hz, 1e-3) << name;
  }
  double ignored = 0;
  // Refused in turn: an empty name, a letter outside A to G, a missing octave with and without a
  // sharp, a small letter, a second octave digit and a stray character at the end.
  for (const char* bad : {"", "H4", "A", "A#", "a4", "A44", "C#x"})
    EXPECT_FALSE(engine::NoteFrequency(bad, ignored)) << bad;
}

TEST_F(SynthTest, EnvelopeShapesTheLevelOverTime) {
  AudioClip* c = Make(
      R"({"length": 1, "pitch": 1000, "volume": 1, "attack": 0.1, "decay": 0.1, "sustain": 0.25, "release": 0.2})");
  auto level = [&](double t) {  // peak over 5 ms around t
    const auto& s = c->samples();
    // 240 samples are 5 ms at 48 kHz, or five periods of the 1000 Hz tone, so the window, which
    // starts at t, contains full crests and shows the envelope rather than the phase.
    const size_t a = static_cast<size_t>(t * 48000), b = a + 240;
    float peak = 0;
    for (size_t i = a; i < b && i < s.size(); ++i) peak = std::max(peak, std::fabs(s[i]));
    return peak;
  };
  EXPECT_LT(level(0.0), 0.05);
  EXPECT_LT(level(0.05), level(0.09));
  // The window from 0.098 to 0.103 s covers the top of the attack at 0.1 s.
  EXPECT_NEAR(level(0.098), 1.0, 0.05);
  EXPECT_NEAR(level(0.5), 0.25, 0.02);
  // Half way through a 0.2 s release that ends with the clip. A straight line down from 0.25 would
  // still be at 0.125 here, so the level has to drop faster than that.
  EXPECT_LT(level(0.9), 0.1);
  EXPECT_LT(std::fabs(c->samples().back()), 1e-3);
}

TEST_F(SynthTest, LowPassTakesTheEdgeOffNoise) {
  AudioClip* raw = Make(R"({"length": 1, "waveform": "noise", "volume": 1})");
  // Both clips ask for volume 1, so they have the same peak, and a smaller step means a smoother
  // signal and not just a quieter one.
  AudioClip* soft = Make(R"({"length": 1, "waveform": "noise", "volume": 1, "lowPass": 500})");
  // A low-passed signal moves in small steps.
  EXPECT_LT(MaxStep(soft->samples(), 1, 0), 0.25 * MaxStep(raw->samples(), 1, 0));
}

TEST_F(SynthTest, SameDescriptionGivesTheSameSamples) {
  const char* text =
      R"({"length": 0.3, "parts": [{"waveform": "noise", "pitch": 300}, {"waveform": "noise"}]})";
  // Each call synthesizes anew, so noise has to come from a repeatable sequence for the samples to
  // match exactly.
  EXPECT_EQ(Make(text)->samples(), Make(text)->samples());
  EXPECT_NE(Make(text)->samples(),
            Make(R"({"length": 0.3, "seed": 2, "parts": [{"waveform": "noise"}]})")->samples());
}

TEST_F(SynthTest, LoopsJoinWithoutAStep) {
  // Each of these would jump at the seam if the loop were cut as it is.
  const char* loops[] = {
      R"({"length": 1, "loop": true, "pitch": 441.3})",
      R"({"length": 1.37, "loop": true, "waveform": "saw", "pitch": 97.1, "lowPass": 1200})",
      R"({"length": 2, "loop": true, "parts": [{"pitch": 110.7, "vibratoRate": 0.7, "vibratoDepth": 0.3,
          "tremoloRate": 1.3, "tremoloDepth": 0.5}]})",
      R"({"length": 1, "loop": true, "lowPass": 300, "parts": [{"waveform": "noise"}]})",
      R"({"length": 1, "loop": true, "parts": [{"waveform": "noise", "pitch": 37.7}]})",
      R"({"length": 1, "loop": true, "channels": 2, "parts": [
          {"pitch": 220, "start": 0.7, "length": 0.6, "attack": 0.2, "release": 0.3, "pan": 0.8},
          {"pitch": 330.3, "volume": 0.3, "pan": -0.5}]})",
  };
  // The first loop holds 441.3 periods, so a plain cut would leave 0.3 of a period open at the
  // seam. In the stereo loop a part starts at 0.7 and lasts 0.6, so it runs 0.3 s past the end.
  for (const char* text : loops) {
    SCOPED_TRACE(text);
    AudioClip* c = Make(text);
    // Channels are checked one by one, since panned parts give them different signals. The seam
    // may be 5 percent larger than the biggest step inside the clip, and the tiny constant covers
    // rounding.
    for (int ch = 0; ch < c->channels(); ++ch)
      EXPECT_LE(SeamStep(c->samples(), c->channels(), ch),
                1.05 * MaxStep(c->samples(), c->channels(), ch) + 1e-6);
  }
}

TEST_F(SynthTest, OneShotClipsStartAndEndAtRest) {
  // A square wave jumps straight to its full level, and sustain 1 asks for no decay, so both ends
  // are quiet only if the clip is faded in and out.
  AudioClip* c = Make(R"({"length": 0.2, "waveform": "square", "pitch": 300, "sustain": 1})");
  EXPECT_LT(std::fabs(c->samples().front()), 0.01);
  EXPECT_LT(std::fabs(c->samples().back()), 0.01);
}

TEST_F(SynthTest, MistakesNameTheFileAndTheField) {
  using Code = engine::ContentErrorCode;
  // Misspelt fields are errors and are not ignored. Where a field stands matters too: sampleRate
  // belongs to the clip and is unknown inside a part. The last case asks for five parts of 60 s,
  // which is 300 s of synthesis for a clip whose own length is only 60.
  const std::pair<const char*, Code> cases[] = {
      {R"({"pitch": 440})", Code::Invalid},
      {R"({"length": -1, "pitch": 440})", Code::OutOfRange},
      {R"({"length": 1, "pitch": 440, "wavefrom": "sine"})", Code::UnknownField},
      {R"({"length": 1, "waveform": "sinus", "pitch": 440})", Code::UnknownType},
      {R"({"length": 1, "waveform": "saw"})", Code::Invalid},
      {R"({"length": 1, "pitch": "H2"})", Code::Invalid},
      {R"({"length": 1, "pitch": true})", Code::WrongType},
      {R"({"length": 1, "pitch": 440, "channels": 3})", Code::OutOfRange},
      {R"({"length": 1, "pitch": 440, "channels": 1.5})", Code::Invalid},
      {R"({"length": 1, "parts": []})", Code::Invalid},
      {R"({"length": 1, "parts": [{"pitch": 440}, {"pitch": 440, "sustain": 2}]})", Code::OutOfRange},
      {R"({"length": 1, "parts": [{"pitch": 440, "sampleRate": 8000}]})", Code::UnknownField},
      {R"({"length": 1, "pitch": 440, "endPitch": 880})", Code::Invalid},
      {R"([1, 2])", Code::WrongType},
      // Stacked minutes-long parts would stall the load.
      {R"({"length": 60, "parts": [{"pitch": 440}, {"pitch": 440}, {"pitch": 440}, {"pitch": 440},
          {"pitch": 440}]})",
       Code::OutOfRange},
  };
  for (auto [json, code] : cases) {
    const auto error = ContentErrorOf(json);
    // Ends the test at the first description that is wrongly accepted, because the lines below
    // read the error.
    ASSERT_TRUE(error) << json;
    EXPECT_EQ(error->code(), code) << json << " -> " << error->what();
    EXPECT_EQ(error->file(), "sounds/test.json") << json;
  }
}

TEST_F(SynthTest, BrokenContentFileIsAnErrorNotACrash) {
  auto root = data_dir_ / "content";
  std::filesystem::create_directories(root / "sounds");
  // The text breaks off before the closing brace. The stream is a temporary that closes at the end
  // of the statement, so the file is complete on disk before it is loaded.
  std::ofstream(root / "sounds" / "broken.json") << R"({"length": 1, "pitch": 440,)";
  std::ofstream(root / "sounds" / "bad_field.json") << R"({"length": 1, "pitch": 440, "volume": "loud"})";
  engine::Content::AddRoot(root, true);
  // A syntax error must arrive as ContentError too and not as the JSON library's own exception, so
  // callers have one type to catch.
  EXPECT_THROW(engine::Content::Load<AudioClip>("sounds/broken"), engine::ContentError);
  try {
    engine::Content::Load<AudioClip>("sounds/bad_field");
    // Reached only if the load returned without throwing.
    ADD_FAILURE() << "no error";
  } catch (const engine::ContentError& e) {
    EXPECT_EQ(e.code(), engine::ContentErrorCode::WrongType) << e.what();
    // The error names the file relative to its root and with its extension, although Load was
    // given the path without one.
    EXPECT_EQ(e.file(), "sounds/bad_field.json");
  }
}

// The shipped set: every sound loads, stays below full scale, and the loops join smoothly.
TEST_F(SynthTest, ShippedSoundsLoadAndLoopsJoin) {
  struct Expect {
    const char* path;
    // Allowed range of the clip length in seconds, both ends included.
    double min_length, max_length;
    bool loop;
  };
  // Has to list every clip under "sounds": the count at the end of the test fails when a sound is
  // added or removed without its row here.
  const Expect expected[] = {
      {"sounds/hover_tick", 0.01, 0.08, false},
      {"sounds/select_click", 0.02, 0.15, false},
      {"sounds/grab", 0.05, 0.3, false},
      {"sounds/pop", 0.03, 0.25, false},
      {"sounds/chime", 0.5, 3.0, false},
      {"sounds/machine_hum", 1.0, 4.0, true},
      {"sounds/ambient_base", 4.0, 16.0, true},
      // The controller sound set: its sounds, then its positioned effects.
      {"sounds/cs_expand_machine", 0.25, 1, false},
      {"sounds/cs_grip", 0.09, 0.36, false},
      {"sounds/cs_hover2_item", 0.06, 0.24, false},
      {"sounds/cs_hover_conveyor_item", 0.025, 0.1, false},
      {"sounds/cs_hover_floating_item", 0.03, 0.12, false},
      {"sounds/cs_machine_hover_assembler", 1, 4, true},
      {"sounds/cs_machine_hover_constructor", 1, 4, true},
      {"sounds/cs_machine_hover_forge", 1, 4, true},
      {"sounds/cs_machine_hover_mine", 1, 4, true},
      {"sounds/cs_machine_hover_other", 1, 4, true},
      {"sounds/cs_portal_activation", 0.6, 2.4, false},
      {"sounds/cs_portal_hover", 1, 4, true},
      {"sounds/cs_ui_hover", 0.02, 0.08, false},
      {"sounds/cs_ui_hover2", 0.035, 0.14, false},
      {"sounds/cs_ui_select", 0.05, 0.2, false},
      {"sounds/fx_assembler", 0.25, 1, false},
      {"sounds/fx_constructor", 0.2, 0.8, false},
      {"sounds/fx_create_conveyor", 0.175, 0.7, false},
      {"sounds/fx_destroy_conveyor", 0.15, 0.6, false},
      {"sounds/fx_detector_blip", 0.125, 0.5, false},
      {"sounds/fx_forge_final", 0.35, 1.4, false},
      {"sounds/fx_forge_progress", 0.125, 0.5, false},
      {"sounds/fx_goal", 0.15, 0.6, false},
      {"sounds/fx_goal_complete", 0.7, 2.8, false},
      {"sounds/fx_goal_dependent", 0.25, 1, false},
      {"sounds/fx_item_enter", 0.06, 0.24, false},
      {"sounds/fx_item_passthrough", 0.04, 0.16, false},
      {"sounds/fx_mine", 0.15, 0.6, false},
      {"sounds/layer_coal", 1.0, 4, true},
      {"sounds/layer_copper_ingot", 2.0, 8, true},
      {"sounds/layer_copper_ore", 1.0, 4, true},
      {"sounds/layer_copper_wire", 1.0, 4, true},
      {"sounds/layer_gear", 1.0, 4, true},
      {"sounds/layer_glass", 1.0, 4, true},
      {"sounds/layer_iron_ingot", 1.0, 4, true},
      {"sounds/layer_iron_ore", 1.0, 4, true},
      {"sounds/layer_iron_plate", 1.0, 4, true},
      {"sounds/layer_lens", 2.0, 8, true},
      {"sounds/layer_stone", 1.0, 4, true},
  };
  for (const Expect& e : expected) {
    SCOPED_TRACE(e.path);
    AudioClip* c = engine::Content::Load<AudioClip>(e.path);
    ASSERT_NE(c, nullptr);
    EXPECT_GE(c->length(), e.min_length);
    EXPECT_LE(c->length(), e.max_length);
    EXPECT_GT(c->Peak(), 0.05f);
    // The limits keep a sound from being almost silent and leave room below full scale, where
    // several sounds are mixed together.
    EXPECT_LE(c->Peak(), 0.9f);
    // A loop is judged by its seam and may end at any level. A one-shot has nothing after it, so
    // it must end close to zero or it would click.
    if (e.loop) {
      for (int ch = 0; ch < c->channels(); ++ch)
        EXPECT_LE(SeamStep(c->samples(), c->channels(), ch), 1.05 * MaxStep(c->samples(), c->channels(), ch));
    } else {
      EXPECT_LT(std::fabs(c->samples().back()), 0.01f);
    }
  }
  EXPECT_EQ(engine::Content::LoadAll<AudioClip>("sounds").size(), std::size(expected));
}

TEST_F(SynthTest, WavImageHasTheRightHeaderAndSize) {
  AudioClip* c = Make(R"({"length": 0.1, "channels": 2, "pitch": 440})");
  auto wav = engine::EncodeWav(c->samples(), c->channels(), c->sampleRate());
  // 0.1 s at 48000 is 4800 frames, each with 2 channels of 2 bytes, after a 44-byte header: 19244
  // bytes. It is an ASSERT because the lines below index into the data.
  ASSERT_EQ(wav.size(), 44u + 4800u * 2 * 2);
  EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
  // The four bytes skipped between the two tags hold the size field of the RIFF header.
  EXPECT_EQ(std::string(wav.begin() + 8, wav.begin() + 12), "WAVE");
  // The low byte of a 16-bit little-endian field, which is enough for a count this small.
  EXPECT_EQ(wav[22], 2);  // channels
}

}  // namespace
