// The real OpenAL Soft mixing path through its loopback device: where a source is heard from, how
// distance and spatial blend change its level. Skipped when the loopback extension is missing.
#include <gtest/gtest.h>

#include <algorithm>

#include "audio_test_util.h"
#include "engine/math.h"
#include "engine/node.h"

namespace {

using engine::Audio;
using engine::AudioBackendKind;
using engine::AudioListener;
using engine::AudioSource;
using engine::Node;
using engine::Vector3;

// Measures what OpenAL Soft mixes for a listener and a looping tone, by comparing the levels of
// the left and right channels. SetUp opens the loopback backend before it makes the listener and
// the tone. A test then places a speaker, plays it and calls Levels, which runs a frame before it
// renders, so changes to nodes or sources are made before that call.
class LoopbackTest : public fabtest::AudioTest {
 protected:
  void SetUp() override {
    AudioTest::SetUp();
    OpenBackend(AudioBackendKind::Loopback);
    // Skipping also leaves SetUp here, so head_ and tone_ stay null, and gtest doesn't run the
    // test body.
    if (Audio::backend() != AudioBackendKind::Loopback) GTEST_SKIP() << "no OpenAL Soft loopback device";
    head_ = Node::Create("head");
    head_->AddComponent<AudioListener>();
    tone_ = fabtest::MakeTone(1.0);
  }

  // Returns a source that is not yet playing. It loops so that the 1 s tone doesn't run out during
  // repeated measurements. Blend 1 places it in space, 0 makes it flat.
  AudioSource* Speaker(const Vector3& at, float blend = 1) {
    Node* n = Node::Create("speaker");
    n->SetPosition(at);
    auto* s = n->AddComponent<AudioSource>();
    s->clip = tone_;
    s->loop = true;
    s->spatialBlend = blend;
    return s;
  }

  // Left and right levels of 0.1 s mixed after one frame has sent the poses.
  std::pair<double, double> Levels() {
    Step();
    Audio::RenderLoopback(2400);  // let the mixer settle on the new gains
    // 4800 samples per channel hold 44 whole periods of the 440 Hz tone, so the level doesn't
    // depend on where in the wave the block begins.
    auto mixed = Audio::RenderLoopback(4800);
    return {fabtest::Rms(mixed, 0), fabtest::Rms(mixed, 1)};
  }

  Node* head_ = nullptr;
  engine::AudioClip* tone_ = nullptr;
};

enum class Side { Left, Right, Centre };

struct Placement {
  const char* what;
  float head_yaw;  // degrees about +Y
  Vector3 source;
  float blend;
  Side louder;
};

// With no turn, +X is right and +Z is ahead. A yaw of 90 turns the face to +X, which brings -Z to
// the right.
const Placement PLACEMENTS[] = {
    {"on the right", 0, {2, 0, 0}, 1, Side::Right},
    {"on the left", 0, {-2, 0, 0}, 1, Side::Left},
    {"ahead", 0, {0, 0, 2}, 1, Side::Centre},
    {"behind", 0, {0, 0, -2}, 1, Side::Centre},
    {"-Z is on the right of a head facing +X", 90, {0, 0, -2}, 1, Side::Right},
    {"+Z is on the left of a head facing +X", 90, {0, 0, 2}, 1, Side::Left},
    {"+X is on the left of a head turned around", 180, {2, 0, 0}, 1, Side::Left},
    {"a 2-D source is centred wherever it is", 0, {2, 0, 0}, 0, Side::Centre},
};

TEST_F(LoopbackTest, SourceIsHeardFromItsSideOfTheListener) {
  for (const Placement& p : PLACEMENTS) {
    SCOPED_TRACE(p.what);
    head_->SetRotation(engine::Euler(0, p.head_yaw, 0));
    AudioSource* s = Speaker(p.source, p.blend);
    s->Play();
    auto [left, right] = Levels();
    // Rules out silence first: with both levels at 0 the ratio of the centre case would be 0/0.
    ASSERT_GT(left + right, 0.01);
    switch (p.louder) {
      case Side::Right:
        EXPECT_GT(right, 1.5 * left);
        break;
      case Side::Left:
        EXPECT_GT(left, 1.5 * right);
        break;
      case Side::Centre:
        EXPECT_NEAR(left / right, 1.0, 0.05);
        break;
    }
    // The speaker must be gone before the next placement, or two tones would be measured together.
    engine::Destroy(s->node());
    Step();
  }
}

TEST_F(LoopbackTest, PartialSpatialBlendPansLessThanFull) {
  AudioSource* s = Speaker({2, 0, 0}, 1);
  s->Play();
  auto [full_l, full_r] = Levels();
  s->spatialBlend = 0.5f;
  auto [half_l, half_r] = Levels();
  EXPECT_GT(half_r, half_l);
  // Compares right-to-left ratios, so overall loudness cancels out. The lower bound on full_l
  // keeps the division finite when the far ear is silent.
  EXPECT_LT(half_r / half_l, 0.8 * full_r / std::max(full_l, 1e-6));
}

TEST_F(LoopbackTest, ListenerFollowsItsNodeInTheHierarchy) {
  Node* rig = Node::Create("rig");
  rig->SetRotation(engine::Euler(0, 180, 0));
  // Only the rig is rotated in this test, so a change of side must come through the parent.
  head_->SetParent(rig, false);
  Speaker({2, 0, 0})->Play();
  auto [left, right] = Levels();
  EXPECT_GT(left, 1.5 * right);  // the rig turned the head around
  rig->SetRotation(engine::Quaternion(1, 0, 0, 0));
  std::tie(left, right) = Levels();
  EXPECT_GT(right, 1.5 * left);
}

TEST_F(LoopbackTest, DistanceAttenuatesPositionedSourcesOnly) {
  AudioSource* s = Speaker({0, 0, 1});
  s->Play();
  auto [near_l, near_r] = Levels();
  // From 1 to 8 units away the level should fall to 1/8 = 0.125. At blend 0 the same far source
  // must return to at least 0.9 of the near level.
  s->node()->SetPosition({0, 0, 8});
  auto [far_l, far_r] = Levels();
  EXPECT_NEAR((far_l + far_r) / (near_l + near_r), 1.0 / 8.0, 0.03);  // inverse distance beyond minDistance
  s->spatialBlend = 0;
  auto [flat_l, flat_r] = Levels();
  EXPECT_GT(flat_l + flat_r, 0.9 * (near_l + near_r));
}

TEST_F(LoopbackTest, VolumeMuteAndMasterVolumeScaleTheMix) {
  // Blend 0 takes distance and direction out of the comparison, so the left channel is enough. The
  // factors multiply: 0.5 * 0.5 = 0.25.
  AudioSource* s = Speaker({0, 0, 1}, 0);
  s->Play();
  auto [full, full_r] = Levels();
  s->volume = 0.5f;
  auto [half, half_r] = Levels();
  EXPECT_NEAR(half / full, 0.5, 0.02);
  Audio::SetMasterVolume(0.5f);
  auto [quarter, quarter_r] = Levels();
  EXPECT_NEAR(quarter / full, 0.25, 0.02);
  s->mute = true;
  auto [muted, muted_r] = Levels();
  EXPECT_LT(muted, 1e-4);
}

TEST_F(LoopbackTest, StoppedAndEndedSourcesAreSilent) {
  AudioSource* s = Speaker({0, 0, 1}, 0);
  s->loop = false;
  s->clip = fabtest::MakeTone(0.05);
  s->Play();
  // The clip lasts 0.05 s, which is 3 frames, so 6 frames are well past its end.
  Step(6);
  EXPECT_FALSE(s->isPlaying());
  auto [l, r] = Levels();
  EXPECT_LT(l + r, 1e-5);
}

TEST_F(LoopbackTest, CaptureKeepsWhatTheFramesMixed) {
  Audio::SetLoopbackCapture(true);
  Speaker({0, 0, 1}, 0)->Play();
  Step(60);
  auto captured = Audio::TakeLoopbackCapture();
  // 60 frames are one second, which makes LOOPBACK_RATE samples for each of the two channels.
  // Taking the capture also empties it.
  EXPECT_EQ(captured.size(), 2u * Audio::LOOPBACK_RATE);
  EXPECT_GT(fabtest::Rms(captured, 0), 0.1);
  EXPECT_TRUE(Audio::TakeLoopbackCapture().empty());
}

}  // namespace
