// AudioSource states and timing on the null backend and, where OpenAL Soft has it, the loopback device
// (both advance play positions by frame time, so one table serves both).
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "audio_test_util.h"
#include "engine/content.h"
#include "engine/node.h"
#include "engine/time.h"

namespace {

using engine::Audio;
using engine::AudioBackendKind;
using engine::AudioSource;
using engine::Node;

// Drives AudioSource objects through play, pause, seek, stop and loop and checks state and
// position after a known number of 1/60 s frames. The table test runs one source through the rows
// in order, once for each backend, so a row begins where the row above left off. The later tests
// use the null backend alone and cover enabling, copying, clip changes, voice counts and the life
// of the backend itself. In the fixtures a backend is opened before a source is made. The last
// test runs in a child process because it needs OpenAL in a fresh state.
enum class Act { None, Play, Pause, UnPause, Stop, Seek, LoopOn };

// An action, the frames that follow it and the state expected after them. Inserting or moving a
// row changes the start of the rows below: the 0.35 row relies on the seek to 0.25 above it, plus
// 6/60 s.
struct Row {
  const char* what;
  Act act;
  float seek;  // for Seek
  int frames;  // stepped after the action, at 1/60 s each
  bool playing;
  bool paused;
  // Expected position in seconds. Without looping, 0.9 + 9/60 = 1.05 passes the 1 s end, so the
  // source stops and reads 0. With looping, 0.3 + 54/60 = 1.2 wraps to 0.2, and 120 more frames
  // are two whole laps, which leave it at 0.2.
  float time;
};

// A 1 s clip, frames of 1/60 s.
const Row TIMELINE[] = {
    {"a new source is stopped at 0", Act::None, 0, 0, false, false, 0.0f},
    {"a stopped source stays at 0", Act::None, 0, 10, false, false, 0.0f},
    {"play advances with frame time", Act::Play, 0, 30, true, false, 0.5f},
    {"pause holds the position", Act::Pause, 0, 30, false, true, 0.5f},
    {"pause twice changes nothing", Act::Pause, 0, 1, false, true, 0.5f},
    {"unpause resumes where it paused", Act::UnPause, 0, 15, true, false, 0.75f},
    {"seek while playing jumps", Act::Seek, 0.25f, 0, true, false, 0.25f},
    {"and plays on from there", Act::None, 0, 6, true, false, 0.35f},
    {"play while playing restarts", Act::Play, 0, 6, true, false, 0.1f},
    {"seek near the end", Act::Seek, 0.9f, 0, true, false, 0.9f},
    {"a clip that does not loop ends", Act::None, 0, 9, false, false, 0.0f},
    {"unpause when stopped does nothing", Act::UnPause, 0, 3, false, false, 0.0f},
    {"time set while stopped is where play starts", Act::Seek, 0.5f, 2, false, false, 0.5f},
    {"play starts at the time set", Act::Play, 0, 3, true, false, 0.55f},
    {"stop returns to 0", Act::Stop, 0, 3, false, false, 0.0f},
    {"pause when stopped does nothing", Act::Pause, 0, 1, false, false, 0.0f},
    {"play after stop starts at 0", Act::Play, 0, 12, true, false, 0.2f},
    {"pause then play resumes", Act::Pause, 0, 5, false, true, 0.2f},
    {"play on a paused source resumes", Act::Play, 0, 6, true, false, 0.3f},
    {"looping wraps past the end", Act::LoopOn, 0, 54, true, false, 0.2f},
    {"and keeps wrapping", Act::None, 0, 120, true, false, 0.2f},
};

class AudioSourceTimeline : public fabtest::AudioTest,
                            public ::testing::WithParamInterface<AudioBackendKind> {};

TEST_P(AudioSourceTimeline, FollowsPlayPauseSeekStopAndLoopTable) {
  OpenBackend(GetParam());
  // Init may open another backend than the one asked for, so the test looks at what is really open
  // and skips rather than repeat the null run under the loopback name.
  if (Audio::backend() != GetParam())
    GTEST_SKIP() << "backend " << engine::ToString(GetParam()) << " missing";
  Node* n = Node::Create("speaker");
  auto* src = n->AddComponent<AudioSource>();
  src->clip = fabtest::MakeTone(1.0);
  // The loopback limit of 2 ms is 96 samples of the 48 kHz clip, yet far below one 16.7 ms frame,
  // so a position that is one frame off still fails.
  const float tolerance = GetParam() == AudioBackendKind::Null ? 1e-4f : 2e-3f;
  for (const Row& row : TIMELINE) {
    // The checks below don't stop the loop, so one wrong row can make later ones fail too. The
    // first row named in the output is the one to look at.
    SCOPED_TRACE(row.what);
    switch (row.act) {
      case Act::None:
        break;
      case Act::Play:
        src->Play();
        break;
      case Act::Pause:
        src->Pause();
        break;
      case Act::UnPause:
        src->UnPause();
        break;
      case Act::Stop:
        src->Stop();
        break;
      case Act::Seek:
        src->SetTime(row.seek);
        break;
      case Act::LoopOn:
        // Set while the source is already playing, without another Play, so looping must take
        // effect in the middle of a clip.
        src->loop = true;
        break;
    }
    // Rows with 0 frames check the state straight after the action: a seek must show in time()
    // before a frame has run.
    Step(row.frames);
    EXPECT_EQ(src->isPlaying(), row.playing);
    EXPECT_EQ(src->isPaused(), row.paused);
    EXPECT_NEAR(src->time(), row.time, tolerance);
  }
}

// Position counts seconds of the clip, not of real time: 30 frames at pitch 2 give 0.5 * 2 = 1.0.
// The same 30 frames at pitch 0.5 add 0.25, which gives 1.25. The clip lasts 2 s so that it
// doesn't end on the way.
TEST_P(AudioSourceTimeline, PitchScalesThePlayRate) {
  OpenBackend(GetParam());
  if (Audio::backend() != GetParam()) GTEST_SKIP();
  auto* src = Node::Create("speaker")->AddComponent<AudioSource>();
  src->clip = fabtest::MakeTone(2.0);
  src->pitch = 2;
  src->Play();
  Step(30);
  EXPECT_NEAR(src->time(), 1.0f, 3e-3f);
  src->pitch = 0.5f;
  Step(30);
  EXPECT_NEAR(src->time(), 1.25f, 3e-3f);
}

// The last argument names each run after its backend. gtest accepts only letters, digits and
// underscores there, so ToString must keep to those for these two kinds.
INSTANTIATE_TEST_SUITE_P(Backends, AudioSourceTimeline,
                         ::testing::Values(AudioBackendKind::Null, AudioBackendKind::Loopback),
                         [](const auto& info) { return std::string(engine::ToString(info.param)); });

// Fixture for the tests that need one backend only. The null backend needs no sound device, and
// the narrow 1e-4 s limit applies to it.
class AudioSourceTest : public fabtest::AudioTest {
 protected:
  void SetUp() override {
    AudioTest::SetUp();
    OpenBackend(AudioBackendKind::Null);
  }
};

TEST_F(AudioSourceTest, PlayOnAwakePlaysOnEachEnableAndDisablingStops) {
  auto owned = Node::CreateDetached("speaker");
  // Taken before the move below, after which owned no longer holds the node.
  Node* n = owned.get();
  auto* src = n->AddComponent<AudioSource>();
  src->clip = fabtest::MakeTone(1.0);
  src->playOnAwake = true;
  // The clip and playOnAwake are set while the node is still detached, so both are in place when
  // attaching makes it live.
  Node::Attach(std::move(owned), nullptr);
  EXPECT_TRUE(src->isPlaying());
  Step(30);
  // Deactivating stops the source and doesn't pause it: the position falls from 0.5 to 0, and
  // after reactivation 6 frames give 0.1, not 0.6.
  n->SetActive(false);
  EXPECT_FALSE(src->isPlaying());
  EXPECT_EQ(src->time(), 0.0f);
  n->SetActive(true);
  EXPECT_TRUE(src->isPlaying());
  Step(6);
  EXPECT_NEAR(src->time(), 0.1f, 1e-4f);
}

TEST_F(AudioSourceTest, DisabledSourceDoesNotPlayAndSaysSo) {
  Node* n = Node::Create("speaker");
  auto* src = n->AddComponent<AudioSource>();
  src->clip = fabtest::MakeTone(1.0);
  src->SetEnabled(false);
  src->Play();
  Step();
  EXPECT_FALSE(src->isPlaying());
  EXPECT_TRUE(LoggedContaining("cannot play"));
}

TEST_F(AudioSourceTest, PlayWithoutClipStaysStopped) {
  auto* src = Node::Create("speaker")->AddComponent<AudioSource>();
  src->Play();
  Step();
  EXPECT_FALSE(src->isPlaying());
  EXPECT_EQ(src->time(), 0.0f);
}

TEST_F(AudioSourceTest, CopiesAreIndependentSources) {
  Node* original = Node::Create("speaker");
  auto* a = original->AddComponent<AudioSource>();
  a->clip = fabtest::MakeTone(1.0);
  a->volume = 0.3f;
  a->loop = true;
  a->Play();
  // The original is 0.2 s into the clip when it is copied. Had the copy taken over that position,
  // it would read 0.4 at the end and not 12/60 = 0.2.
  Step(12);
  Node* copy = engine::Instantiate(original);
  auto* b = copy->GetComponent<AudioSource>();
  ASSERT_NE(b, a);
  // The copy refers to the same clip object; the samples are not duplicated.
  EXPECT_EQ(b->clip.get(), a->clip.get());
  EXPECT_FLOAT_EQ(b->volume, 0.3f);
  EXPECT_TRUE(b->loop);
  EXPECT_FALSE(b->isPlaying());  // a copy starts stopped
  b->Play();
  Step(6);
  a->Stop();
  Step(6);
  EXPECT_FALSE(a->isPlaying());
  EXPECT_TRUE(b->isPlaying());
  EXPECT_NEAR(b->time(), 0.2f, 1e-4f);
  // Still two, although the original has been stopped: stopping a source doesn't lower the count.
  EXPECT_EQ(Audio::voiceCount(), 2u);
}

TEST_F(AudioSourceTest, ReplacingTheClipStopsThePlayingOne) {
  auto* src = Node::Create("speaker")->AddComponent<AudioSource>();
  src->clip = fabtest::MakeTone(1.0);
  src->Play();
  Step(3);
  src->clip = fabtest::MakeTone(2.0);
  // Checked before a frame has run: assigning the clip is itself what stops the source. The new
  // clip then waits for a Play and starts at 0.
  EXPECT_FALSE(src->isPlaying());
  Step(3);
  EXPECT_FALSE(src->isPlaying());
  src->Play();
  Step(6);
  EXPECT_TRUE(src->isPlaying());
  EXPECT_NEAR(src->time(), 0.1f, 1e-4f);
}

TEST_F(AudioSourceTest, FreedClipStopsItsSources) {
  auto* src = Node::Create("speaker")->AddComponent<AudioSource>();
  auto* clip = fabtest::MakeTone(1.0);
  src->clip = clip;
  src->Play();
  Step(3);
  engine::Destroy(clip);
  // The handle and the play state are checked after one frame, not straight after Destroy.
  Step();
  EXPECT_FALSE(src->clip);
  EXPECT_FALSE(src->isPlaying());
}

TEST_F(AudioSourceTest, DestroyedSourceGivesBackItsVoice) {
  Node* n = Node::Create("speaker");
  auto* src = n->AddComponent<AudioSource>();
  src->clip = fabtest::MakeTone(1.0);
  src->Play();
  EXPECT_EQ(Audio::voiceCount(), 1u);
  engine::Destroy(n);
  Step();
  EXPECT_EQ(Audio::voiceCount(), 0u);
}

TEST_F(AudioSourceTest, EngineResetDropsVoicesAndKeepsTheBackendUsable) {
  auto* src = Node::Create("speaker")->AddComponent<AudioSource>();
  src->clip = fabtest::MakeTone(1.0);
  src->Play();
  engine::Audio::SetMasterVolume(0.2f);
  // After the reset src is not touched again. The rest of the test works with a new scene and a
  // new source.
  engine::Engine::Reset();
  EXPECT_EQ(Audio::voiceCount(), 0u);
  EXPECT_TRUE(Audio::initialized());
  EXPECT_EQ(Audio::backend(), AudioBackendKind::Null);
  EXPECT_FLOAT_EQ(Audio::masterVolume(), 1.0f);
  engine::SceneManager::CreateScene("Again");
  auto* again = Node::Create("speaker")->AddComponent<AudioSource>();
  again->clip = fabtest::MakeTone(1.0);
  again->Play();
  Step(6);
  EXPECT_TRUE(again->isPlaying());
  EXPECT_NEAR(again->time(), 0.1f, 1e-4f);
}

TEST_F(AudioSourceTest, InitKeepsTheFirstBackend) {
  // The fixture has already opened the null backend, so Init returns that one whatever is asked
  // for. This is why OpenBackend calls Shutdown first.
  EXPECT_EQ(Audio::Init(AudioBackendKind::Loopback), AudioBackendKind::Null);
  EXPECT_EQ(Audio::Init(AudioBackendKind::Auto), AudioBackendKind::Null);
  EXPECT_EQ(Audio::backendName(), "null");
}

TEST_F(AudioSourceTest, ShutdownStopsSourcesThatPlayAgainOnTheNextBackend) {
  auto* src = Node::Create("speaker")->AddComponent<AudioSource>();
  src->clip = fabtest::MakeTone(1.0);
  src->Play();
  Audio::Shutdown();
  EXPECT_FALSE(Audio::initialized());
  EXPECT_FALSE(src->isPlaying());
  // Frames may run with no backend open. They don't count towards the position: only the 6 frames
  // after Play do.
  Step(3);
  src->Play();  // opens the null backend by itself
  Step(6);
  EXPECT_TRUE(Audio::initialized());
  EXPECT_TRUE(src->isPlaying());
  EXPECT_NEAR(src->time(), 0.1f, 1e-4f);
}

TEST_F(AudioSourceTest, TimeSetBeyondTheClipIsClamped) {
  auto* src = Node::Create("speaker")->AddComponent<AudioSource>();
  src->clip = fabtest::MakeTone(1.0);
  src->SetTime(-3);
  EXPECT_EQ(src->time(), 0.0f);
  src->SetTime(5);
  // 5 is cut to the clip length of 1.0 and -3 to 0, so the exact end is a position that can be
  // set.
  EXPECT_FLOAT_EQ(src->time(), 1.0f);
  src->Play();  // at the very end: it ends on the next frame
  Step();
  EXPECT_FALSE(src->isPlaying());
}

TEST_F(AudioSourceTest, ContentSourceLoadsItsClipAndSettings) {
  engine::Json j = engine::Json::parse(R"({
    "name": "Hum", "components": [ { "type": "AudioSource", "clip": "sounds/machine_hum", "volume": 0.4,
      "loop": true, "spatialBlend": 1, "minDistance": 0.5, "maxDistance": 20, "playOnAwake": true } ] })");
  engine::LoadContext ctx;
  ctx.file = "inline";
  auto tree = engine::Content::BuildTree(j, ctx);
  // Building the tree doesn't start the sound; attaching it does, through playOnAwake.
  Node* n = Node::Attach(std::move(tree), nullptr);
  auto* src = n->GetComponent<AudioSource>();
  ASSERT_NE(src, nullptr);
  ASSERT_TRUE(src->clip);
  EXPECT_TRUE(src->loop);
  EXPECT_FLOAT_EQ(src->spatialBlend, 1.0f);
  EXPECT_FLOAT_EQ(src->minDistance, 0.5f);
  EXPECT_TRUE(src->isPlaying());
}

// Auto must fall back to the silent backend, with one line, when OpenAL finds no device. OpenAL reads its
// driver list once per process, so this runs in a fresh process.
TEST(AudioFallback, AutoWithoutDeviceUsesNullAndSaysWhy) {
  // In this style gtest starts the test program again for the child and doesn't just fork, so the
  // child doesn't inherit an OpenAL that has already read its drivers.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Only the exit code comes back from the child, so the three conditions are folded into 0 or 1.
  // The changed environment variable stays in the child as well.
  EXPECT_EXIT(
      {
        setenv("ALSOFT_DRIVERS", "no-such-driver", 1);
        int lines = 0;
        bool named = false;
        engine::Log::AddListener([&](engine::LogLevel, std::string_view line) {
          // A prefix test: rfind from position 0 can match only at the start of the line. Other
          // log lines are not counted.
          if (line.rfind("audio:", 0) == 0) {
            ++lines;
            named = line.find("null backend") != std::string_view::npos;
          }
        });
        const bool ok = engine::Audio::Init(AudioBackendKind::Auto) == AudioBackendKind::Null;
        std::_Exit(ok && lines == 1 && named ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
