/*
 * Builds a mono or stereo clip from a JSON sound description. ReadDescription checks the clip's
 * fields, then reads the parts through ReadPart, or the clip itself as its only part; a bad field
 * ends the load with its path. Synthesize renders the parts one by one with RenderPart, adds them
 * into one buffer per channel, filters the sum and scales it so that its peak equals the clip's
 * volume. In a looping clip, a pitched part that fills the loop is tuned to whole cycles, and
 * sound running past the end wraps to the start.
 */
#include "engine/audio/synth.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <numbers>
#include <set>
#include <vector>

#include "engine/content.h"

namespace engine {

namespace {

constexpr double TWO_PI = 2.0 * std::numbers::pi;
constexpr double MIN_EDGE_FADE = 0.002;  // seconds: a part never starts or stops abruptly
constexpr double END_FADE = 0.003;       // seconds: a one-shot clip's last samples fade out
constexpr double MAX_LENGTH = 60.0;
// Synthesis time grows with the summed length of the parts; this keeps one file from stalling the load.
constexpr double MAX_TOTAL_PART_LENGTH = 4 * MAX_LENGTH;

enum class Wave { Sine, Square, Saw, Triangle, Noise };

// Times are in seconds, low_pass is in Hz with 0 for none, and vibrato_depth is in semitones. A
// negative length stands for the rest of the clip until ReadPart replaces it.
struct Part {
  Wave wave = Wave::Sine;
  double f0 = 0, f1 = 0;  // Hz; 0 for white noise
  bool exponential = true;
  double start = 0, length = -1;
  double attack = 0, decay = 0, sustain = 1, release = 0;
  double volume = 1, pan = 0, low_pass = 0, duty = 0.5;
  double vibrato_rate = 0, vibrato_depth = 0, tremolo_rate = 0, tremolo_depth = 0;
  uint64_t seed = 0;
};

struct Description {
  int rate = 48000;
  int channels = 1;
  double length = 0;
  double volume = 0.5;
  bool loop = false;
  double low_pass = 0;
  uint64_t seed = 1;
  std::vector<Part> parts;
};

const std::set<std::string> CLIP_KEYS = {"length",     "volume",  "loop", "channels",
                                         "sampleRate", "lowPass", "seed", "parts"};
const std::set<std::string> PART_KEYS = {
    "waveform", "pitch",       "startPitch",   "endPitch",    "sweep",        "start", "length",
    "attack",   "decay",       "sustain",      "release",     "volume",       "pan",   "lowPass",
    "duty",     "vibratoRate", "vibratoDepth", "tremoloRate", "tremoloDepth", "seed"};

// Reads fields with messages that name the field.
class Reader {
 public:
  Reader(const Json& j, LoadContext& ctx) : j_(j), ctx_(ctx) {}

  void CheckKeys(const std::set<std::string>& a, const std::set<std::string>* b = nullptr) {
    for (auto& [key, value] : j_.items())
      if (!a.count(key) && !(b && b->count(key))) Fail(key, "unknown field", ContentErrorCode::UnknownField);
  }

  bool Has(const std::string& key) const { return j_.contains(key); }

  double Number(const std::string& key, double fallback, double lo, double hi) {
    if (!Has(key)) return fallback;
    const Json& v = j_.at(key);
    if (!v.is_number()) Fail(key, "expected a number", ContentErrorCode::WrongType);
    const double d = v.get<double>();
    // Written as a negated in-range test so that NaN fails too. The fallback is returned above
    // without this check, which lets ReadPart use -1 to mean absent.
    if (!(d >= lo && d <= hi))
      Fail(key, fmt::format("must be between {} and {}", lo, hi), ContentErrorCode::OutOfRange);
    return d;
  }

  bool Bool(const std::string& key, bool fallback) {
    if (!Has(key)) return fallback;
    const Json& v = j_.at(key);
    if (!v.is_boolean()) Fail(key, "expected true or false", ContentErrorCode::WrongType);
    return v.get<bool>();
  }

  std::string String(const std::string& key, const std::string& fallback) {
    if (!Has(key)) return fallback;
    const Json& v = j_.at(key);
    if (!v.is_string()) Fail(key, "expected a string", ContentErrorCode::WrongType);
    return v.get<std::string>();
  }

  double Pitch(const std::string& key) {
    const Json& v = j_.at(key);
    double hz = 0;
    if (v.is_number()) {
      hz = v.get<double>();
      if (!(hz >= 1 && hz <= 20000))
        Fail(key, "must be between 1 and 20000 Hz", ContentErrorCode::OutOfRange);
    } else if (v.is_string()) {
      if (!NoteFrequency(v.get<std::string>(), hz) || hz > 20000)
        Fail(key, "'" + v.get<std::string>() + "' is not a note name (like \"A4\", \"F#3\", \"Bb5\")");
    } else {
      Fail(key, "expected a frequency in Hz or a note name", ContentErrorCode::WrongType);
    }
    return hz;
  }

  [[noreturn]] void Fail(const std::string& key, const std::string& message,
                         ContentErrorCode code = ContentErrorCode::Invalid) {
    ctx_.field_path.push_back(key);
    ctx_.Fail(code, message);
  }

 private:
  const Json& j_;
  LoadContext& ctx_;
};

// With single set, j is the clip object itself acting as its only part. Its length, volume and
// lowPass belong to the clip and are not read again here, or the filter would run twice; start
// stays 0 and the part fills the clip.
Part ReadPart(const Json& j, LoadContext& ctx, const Description& desc, bool single, size_t index) {
  if (!j.is_object()) ctx.Fail("expected an object");
  Reader r(j, ctx);
  if (single) {
    r.CheckKeys(PART_KEYS, &CLIP_KEYS);
  } else {
    r.CheckKeys(PART_KEYS);
  }
  Part p;
  const std::string wave = r.String("waveform", "sine");
  if (wave == "sine") {
    p.wave = Wave::Sine;
  } else if (wave == "square") {
    p.wave = Wave::Square;
  } else if (wave == "saw") {
    p.wave = Wave::Saw;
  } else if (wave == "triangle") {
    p.wave = Wave::Triangle;
  } else if (wave == "noise") {
    p.wave = Wave::Noise;
  } else {
    r.Fail("waveform", "unknown waveform '" + wave + "' (sine, square, saw, triangle, noise)",
           ContentErrorCode::UnknownType);
  }
  if (r.Has("pitch") && (r.Has("startPitch") || r.Has("endPitch")))
    r.Fail("pitch", "give either pitch or startPitch/endPitch");
  if (r.Has("pitch")) {
    p.f0 = p.f1 = r.Pitch("pitch");
  } else if (r.Has("startPitch")) {
    p.f0 = r.Pitch("startPitch");
    p.f1 = r.Has("endPitch") ? r.Pitch("endPitch") : p.f0;
  } else if (r.Has("endPitch")) {
    r.Fail("endPitch", "needs startPitch");
  } else if (p.wave != Wave::Noise) {
    // Only noise may go without a pitch; f0 then stays 0, which RenderPart takes as white noise.
    r.Fail("pitch", "required for waveform '" + wave + "'");
  }
  const std::string sweep = r.String("sweep", "exponential");
  if (sweep != "exponential" && sweep != "linear") r.Fail("sweep", "expected \"exponential\" or \"linear\"");
  p.exponential = sweep == "exponential";
  if (!single) {
    p.start = r.Number("start", 0, 0, desc.length);
    p.length = r.Number("length", -1, 0, MAX_LENGTH);
  }
  // A part starting at 0.5 in a 2 s clip gets 1.5 s. An explicit length of 0 stays 0, and
  // Synthesize skips the part.
  if (p.length < 0) p.length = std::max(desc.length - p.start, 0.0);
  p.attack = r.Number("attack", 0, 0, MAX_LENGTH);
  p.decay = r.Number("decay", 0, 0, MAX_LENGTH);
  p.sustain = r.Number("sustain", 1, 0, 1);
  p.release = r.Number("release", 0, 0, MAX_LENGTH);
  if (!single) p.volume = r.Number("volume", 1, 0, 10);
  p.pan = r.Number("pan", 0, -1, 1);
  if (!single) p.low_pass = r.Number("lowPass", 0, 0, 20000);
  p.duty = r.Number("duty", 0.5, 0.01, 0.99);
  p.vibrato_rate = r.Number("vibratoRate", 0, 0, 100);
  p.vibrato_depth = r.Number("vibratoDepth", 0, 0, 12);
  p.tremolo_rate = r.Number("tremoloRate", 0, 0, 100);
  p.tremolo_depth = r.Number("tremoloDepth", 0, 0, 1);
  // Parts differ in their default noise: clip seed 1 gives the part at index 2 the seed 7919 + 2 =
  // 7921. The largest default, about 3.4e13, is still exact in a double.
  p.seed =
      static_cast<uint64_t>(r.Number("seed", static_cast<double>(desc.seed * 7919 + index), 0, 4294967295.0));
  return p;
}

Description ReadDescription(const Json& j, LoadContext& ctx) {
  if (!j.is_object()) ctx.Fail(ContentErrorCode::WrongType, "a sound description is a JSON object");
  Reader r(j, ctx);
  Description s;
  if (!r.Has("length")) r.Fail("length", "required");
  // The length and seed must be read before the parts, whose defaults and limits depend on them.
  s.length = r.Number("length", 0, 0.001, MAX_LENGTH);
  s.volume = r.Number("volume", 0.5, 0, 1);
  s.loop = r.Bool("loop", false);
  const double channels = r.Number("channels", 1, 1, 2);
  if (channels != 1 && channels != 2) r.Fail("channels", "expected 1 or 2");
  s.channels = static_cast<int>(channels);
  const double rate = r.Number("sampleRate", 48000, 8000, 96000);
  if (rate != std::floor(rate)) r.Fail("sampleRate", "expected a whole number");
  s.rate = static_cast<int>(rate);
  s.low_pass = r.Number("lowPass", 0, 0, 20000);
  s.seed = static_cast<uint64_t>(r.Number("seed", 1, 0, 4294967295.0));
  if (r.Has("parts")) {
    r.CheckKeys(CLIP_KEYS);
    const Json& parts = j.at("parts");
    if (!parts.is_array() || parts.empty()) r.Fail("parts", "expected a non-empty array of parts");
    ctx.field_path.push_back("parts");
    for (size_t i = 0; i < parts.size(); ++i) {
      ctx.field_path.push_back("[" + std::to_string(i) + "]");
      s.parts.push_back(ReadPart(parts[i], ctx, s, false, i));
      ctx.field_path.pop_back();
    }
    double total = 0;
    for (const Part& p : s.parts) total += p.length;
    if (total > MAX_TOTAL_PART_LENGTH)
      ctx.Fail(
          ContentErrorCode::OutOfRange,
          fmt::format("the parts add up to {:.1f} s of sound; at most {} s", total, MAX_TOTAL_PART_LENGTH));
    ctx.field_path.pop_back();
  } else {
    s.parts.push_back(ReadPart(j, ctx, s, true, 0));
  }
  return s;
}

// splitmix64: small, fast and the same on every platform.
struct Rng {
  uint64_t state;
  double Next() {  // -1..1
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return static_cast<double>(z >> 11) / static_cast<double>(1ull << 52) - 1.0;
  }
};

// Band-limited step correction for square and saw edges.
double PolyBlep(double t, double dt) {
  if (dt <= 0) return 0;
  if (t < dt) {
    t /= dt;
    return t + t - t * t - 1.0;
  }
  if (t > 1.0 - dt) {
    t = (t - 1.0) / dt;
    return t * t + t + t + 1.0;
  }
  return 0;
}

double Frac(double x) { return x - std::floor(x); }

// Two one-pole stages; circular runs once to settle the state from the end so the start matches it.
void LowPass(std::vector<double>& x, double cutoff, int rate, bool circular) {
  if (cutoff <= 0 || x.empty()) return;
  const double a = 1.0 - std::exp(-TWO_PI * cutoff / rate);
  for (int stage = 0; stage < 2; ++stage) {
    double y = 0;
    if (circular)
      for (double v : x) y += a * (v - y);
    for (double& v : x) {
      y += a * (v - y);
      v = y;
    }
  }
}

// Whole cycles of a rate over `seconds`, at least one.
double WholeCycles(double rate, double seconds) {
  // Vibrato of 5.3 Hz over a 0.5 s loop is 2.65 cycles, rounded to 3, so it runs at 6 Hz. A rate
  // of 0 stays off rather than being raised to one cycle.
  if (rate <= 0) return 0;
  return std::max(1.0, std::round(rate * seconds)) / seconds;
}

// frames must be above 0, since the length in seconds is used as a divisor. The result holds the
// part's samples plus, for a filtered part that does not fill a loop, a short tail in which the
// filter dies away.
std::vector<double> RenderPart(const Part& part, const Description& desc, int64_t frames, bool spans_loop) {
  const int rate = desc.rate;
  const double plen = static_cast<double>(frames) / rate;
  double attack = part.attack, decay = part.decay, release = part.release;
  // A part that fills a loop gets no forced fades, as they would cut a dip into the sound at the
  // seam.
  if (!spans_loop) {
    attack = std::max(attack, MIN_EDGE_FADE);
    release = std::max(release, MIN_EDGE_FADE);
  }
  // Stages too long for the part shrink together: 0.3, 0.3 and 0.4 s in a 0.5 s part become 0.15,
  // 0.15 and 0.2.
  if (const double sum = attack + decay + release; sum > plen && sum > 0) {
    attack *= plen / sum;
    decay *= plen / sum;
    release *= plen / sum;
  }
  const double vib_rate = spans_loop ? WholeCycles(part.vibrato_rate, plen) : part.vibrato_rate;
  const double trem_rate = spans_loop ? WholeCycles(part.tremolo_rate, plen) : part.tremolo_rate;

  auto frequency = [&](double t) {
    // Halfway from 200 to 800 Hz the exponential sweep is at 400 Hz, the linear one at 500. The
    // exponential form needs both ends above 0.
    double f = part.exponential && part.f0 > 0 && part.f1 > 0
                   ? part.f0 * std::pow(part.f1 / part.f0, t / plen)
                   : part.f0 + (part.f1 - part.f0) * t / plen;
    if (part.vibrato_depth > 0 && vib_rate > 0)
      f *= std::pow(2.0, part.vibrato_depth / 12.0 * std::sin(TWO_PI * vib_rate * t));
    return f;
  };
  auto sustained = [&](double t) {
    if (t < attack) {
      const double s = std::sin(0.5 * std::numbers::pi * t / attack);
      return s * s;
    }
    if (t < attack + decay) {
      const double x = 1.0 - (t - attack) / decay;
      return part.sustain + (1.0 - part.sustain) * x * x;
    }
    return part.sustain;
  };
  const double release_at = plen - release;
  const double release_level = sustained(release_at);
  auto envelope = [&](double t) {
    if (t < release_at || release <= 0) return sustained(t);
    const double x = 1.0 - std::min((t - release_at) / release, 1.0);
    return release_level * x * x;
  };

  // A part that fills a loop ends on a whole number of cycles so its phase joins up.
  double scale = 1;
  int64_t noise_steps = 0;  // stepped noise in a loop repeats its values after this many steps
  const bool pitched = part.f0 > 0;
  if (spans_loop && pitched) {
    double cycles = 0;
    // Adds the same steps as the sample loop below, so scaling by whole / cycles brings the phase
    // to a whole number at the seam: 440.3 cycles become 440, with the frequency lowered by about
    // 0.07 % throughout.
    for (int64_t i = 0; i < frames; ++i) cycles += frequency(static_cast<double>(i) / rate) / rate;
    const double whole = std::max(1.0, std::round(cycles));
    if (cycles > 0) scale = whole / cycles;
    noise_steps = static_cast<int64_t>(whole);
  }

  // Five time constants of the filter, at most 1/20 s: a 1000 Hz filter at 48000 samples per
  // second gets 38 + 1 = 39 samples. A part that fills a loop has its filter run around the loop
  // instead.
  const int64_t tail =
      part.low_pass > 0 && !spans_loop
          ? std::min<int64_t>(static_cast<int64_t>(5.0 * rate / (TWO_PI * part.low_pass)) + 1, rate / 20)
          : 0;
  std::vector<double> out(static_cast<size_t>(frames + tail), 0.0);
  Rng rng{part.seed};
  std::vector<double> steps;  // random values of stepped noise
  // Values are drawn on demand and in order; in a loop the index wraps, so the last step blends
  // into the first.
  auto step_value = [&](int64_t i) {
    if (noise_steps > 0) i %= noise_steps;
    while (static_cast<int64_t>(steps.size()) <= i) steps.push_back(rng.Next());
    return steps[static_cast<size_t>(i)];
  };
  double phase = 0;
  for (int64_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double dphase = frequency(t) * scale / rate;
    double v = 0;
    switch (part.wave) {
      case Wave::Sine:
        v = std::sin(TWO_PI * phase);
        break;
      case Wave::Triangle:
        v = 1.0 - 4.0 * std::fabs(Frac(phase + 0.25) - 0.5);
        break;
      case Wave::Saw: {
        // Shifted by half a cycle so that the saw starts at 0 and drops mid-cycle. PolyBlep is
        // subtracted because that edge goes down.
        const double x = Frac(phase + 0.5);
        v = 2.0 * x - 1.0 - PolyBlep(x, dphase);
        break;
      }
      case Wave::Square: {
        const double x = Frac(phase);
        v = x < part.duty ? 1.0 : -1.0;
        // One correction for the rise at 0 and one for the fall at duty; the Frac shifts the cycle
        // so that the fall sits at 0.
        v += PolyBlep(x, dphase) - PolyBlep(Frac(x + 1.0 - part.duty), dphase);
        break;
      }
      case Wave::Noise:
        if (!pitched) {
          v = rng.Next();
        } else {
          // One random value per cycle, blended into the next along a cosine curve, so the pitch
          // sets how fast the noise changes.
          const int64_t k = static_cast<int64_t>(std::floor(phase));
          const double x = phase - static_cast<double>(k);
          const double w = 0.5 - 0.5 * std::cos(std::numbers::pi * x);
          v = step_value(k) * (1.0 - w) + step_value(k + 1) * w;
        }
        break;
    }
    double amp = envelope(t) * part.volume;
    if (part.tremolo_depth > 0 && trem_rate > 0)
      amp *= 1.0 - part.tremolo_depth * 0.5 * (1.0 - std::cos(TWO_PI * trem_rate * t));
    out[static_cast<size_t>(i)] = v * amp;
    // Phase is summed step by step because the frequency may change from sample to sample;
    // multiplying t by the current frequency would give a sweep the wrong pitch.
    phase += dphase;
  }
  LowPass(out, part.low_pass, rate, spans_loop);
  return out;
}

std::vector<float> Synthesize(const Description& desc) {
  const int64_t frames = std::max<int64_t>(1, std::llround(desc.length * desc.rate));
  const int ch = desc.channels;
  std::vector<std::vector<double>> mix(static_cast<size_t>(ch),
                                       std::vector<double>(static_cast<size_t>(frames), 0.0));
  for (const Part& part : desc.parts) {
    const int64_t start = std::llround(part.start * desc.rate);
    int64_t length = std::llround(part.length * desc.rate);
    // Parts that round to no samples are skipped; RenderPart would divide by zero.
    if (length <= 0) continue;
    const bool spans_loop = desc.loop && length >= frames;
    if (spans_loop) length = frames;
    const std::vector<double> samples = RenderPart(part, desc, length, spans_loop);
    // Constant-power panning: the centre gives both sides cos(45 degrees) * sqrt2 = 1, and hard
    // left gives 1.41 and 0. Mono ignores pan.
    const double angle = (part.pan + 1.0) * std::numbers::pi / 4.0;
    const double gains[2] = {ch == 2 ? std::cos(angle) * std::numbers::sqrt2 : 1.0,
                             ch == 2 ? std::sin(angle) * std::numbers::sqrt2 : 1.0};
    for (size_t i = 0; i < samples.size(); ++i) {
      int64_t at = start + static_cast<int64_t>(i);
      if (desc.loop) {
        // In a 1 s loop, a 0.3 s part starting at 0.9 puts its last 0.2 s at the beginning; a
        // one-shot clip cuts it off.
        at %= frames;
      } else if (at >= frames) {
        break;
      }
      for (int c = 0; c < ch; ++c) mix[c][static_cast<size_t>(at)] += samples[i] * gains[c];
    }
  }
  double peak = 0;
  for (auto& channel : mix) {
    LowPass(channel, desc.low_pass, desc.rate, desc.loop);
    if (!desc.loop) {
      const int64_t fade = std::min<int64_t>(frames, std::llround(END_FADE * desc.rate));
      for (int64_t i = 0; i < fade; ++i) {
        // x reaches 1 on the last sample, whose factor is then 0; at 48000 samples per second the
        // fade covers 144 samples.
        const double x = static_cast<double>(i + 1) / static_cast<double>(fade);
        channel[static_cast<size_t>(frames - fade + i)] *= 0.5 + 0.5 * std::cos(std::numbers::pi * x);
      }
    }
    for (double v : channel) peak = std::max(peak, std::fabs(v));
  }
  // A peak of 2.5 with volume 0.5 gives a gain of 0.2. Part volumes thus matter only relative to
  // each other, and a silent mix stays silent instead of dividing by zero.
  const double gain = peak > 0 ? desc.volume / peak : 0.0;
  std::vector<float> out(static_cast<size_t>(frames * ch));
  for (int64_t i = 0; i < frames; ++i)
    for (int c = 0; c < ch; ++c)
      out[static_cast<size_t>(i * ch + c)] = static_cast<float>(mix[c][static_cast<size_t>(i)] * gain);
  return out;
}

}  // namespace

// Accepts a capital letter A to G, an optional # or b, an optional minus and exactly one octave
// digit. hz is written only on success.
bool NoteFrequency(std::string_view note, double& hz) {
  static constexpr int SEMITONES[7] = {9, 11, 0, 2, 4, 5, 7};  // A B C D E F G
  if (note.size() < 2) return false;
  const char letter = note[0];
  if (letter < 'A' || letter > 'G') return false;
  int semitone = SEMITONES[letter - 'A'];
  size_t i = 1;
  if (note[i] == '#') {
    ++semitone;
    ++i;
  } else if (note[i] == 'b') {
    --semitone;
    ++i;
  }
  if (i >= note.size()) return false;
  bool negative = false;
  if (note[i] == '-') {
    negative = true;
    ++i;
  }
  if (i + 1 != note.size() || note[i] < '0' || note[i] > '9') return false;
  const int octave = (negative ? -1 : 1) * (note[i] - '0');
  // F#3 gives 12 * 4 + 6 = 54 and so about 185 Hz; Cb4 has semitone -1 and gives 59, the same as
  // B3.
  const int midi = 12 * (octave + 1) + semitone;
  hz = 440.0 * std::pow(2.0, (midi - 69) / 12.0);
  return true;
}

AudioClip* SynthesizeClip(const Json& description, LoadContext& ctx, const std::string& name) {
  const Description desc = ReadDescription(description, ctx);
  return NewAsset<AudioClip>(name, Synthesize(desc), desc.channels, desc.rate);
}

namespace {
// The variable exists to run this during static initialization, so RegisterLoader has to work
// before main starts.
const bool registered = [] {
  Content::RegisterLoader(typeid(AudioClip), "AudioClip", [](const Content::LoadRequest& req) -> Object* {
    const auto slash = req.path.rfind('/');
    return SynthesizeClip(*req.json, *req.ctx,
                          slash == std::string::npos ? req.path : req.path.substr(slash + 1));
  });
  return true;
}();
}  // namespace

}  // namespace engine
