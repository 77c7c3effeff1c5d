// The ambience on the null backend: layer weights from the conveyors around the head, ranking, the fades
// between the base track and the layers, and the one instance across scenes and worlds.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "engine/render/mesh.h"

#include "core/factory_fixture.h"
#include "engine/audio/audio.h"
#include "engine/scene.h"
#include "game/ever_sound.h"
#include "vrui/velour.h"

namespace fab {
namespace {

using engine::AudioSource;
using engine::Node;
using engine::Vector3;

class EverSoundTest : public fabtest::FactoryTest {
 protected:
  void ConfigureContent() override { UseTestCatalogue("SoundTest/Items", "CoreTest/Recipes"); }

  void SetUp() override {
    FactoryTest::SetUp();
    StartWorld();
  }

  EverSound* MakeAmbience(const char* name = "Ambience") {
    Node* n = Node::Create(name);
    auto* base = n->AddComponent<AudioSource>();
    base->clip = engine::Content::Load<engine::AudioClip>("SoundTest/sounds/base");
    base->loop = true;
    return n->AddComponent<EverSound>();
  }

  Vector3 Ear() const { return world->GetPhysicsPos(VelourUI::Velour::GetHeadTransform()->position()); }

  // A conveyor of 2 m along +Z whose nearest point is `distance` m to the side of the head, holding one
  // item of `type` (nothing when null) that waits at its refusing target.
  Line Near(const char* type, float distance) {
    Line l = MakeLine(2.0f, Ear() + Vector3(distance, 0, -1));
    l.sink->accepting = false;
    if (type) l.conveyor->PushFirst(CItem{Type(type), 0.5f});
    return l;
  }

  int Layer(EverSound* s, const char* type) {
    return s->_sound_index.at(Type(type)._index) - 1;
  }
  float Weight(EverSound* s, const char* type) {
    s->PerformGroupUpdate();
    return s->_volumes.at(Layer(s, type));
  }
  static std::string ClipOf(EverSound* s, int layer) { return s->_asrcs.at(layer)->clip->name; }
};

// A conveyor's weight is its squared distance to the head, measured to the nearest point of its segment.
TEST_F(EverSoundTest, WeightIsTheSquaredDistanceToTheSegment) {
  EverSound* s = MakeAmbience();
  Step(1);
  struct Case {
    const char* name;
    Vector3 from;  // relative to the head; the conveyor runs 2 m along +Z
    float weight;
  };
  const Case cases[] = {
      {"beside the middle", {2, 0, -1}, 4.0f},
      {"beside, close", {0.3f, 0, -1}, 0.09f},
      {"ahead of the source end", {0, 0, 1.5f}, 2.25f},
      {"behind the target end", {0, 1, -3.5f}, 1 + 1.5f * 1.5f},
      {"through the head", {0, 0, -1}, 0.0f},
  };
  for (const Case& c : cases) {
    Line l = MakeLine(2.0f, Ear() + c.from);
    l.sink->accepting = false;
    l.conveyor->PushFirst(CItem{Type("t1"), 0.5f});
    EXPECT_NEAR(Weight(s, "t1"), c.weight, 1e-4f) << c.name;
    Connector::DisconnectConveyor(l.conveyor.get());
  }
}

TEST_F(EverSoundTest, WeightsOfOneTypeAddUpAndOtherTypesHaveTheirOwnLayers) {
  EverSound* s = MakeAmbience();
  Step(1);
  Near("t1", 0.5f);
  Near("t1", 1.0f);
  Near("t2", 2.0f);
  EXPECT_NEAR(Weight(s, "t1"), 1.25f, 1e-4f);
  EXPECT_NEAR(Weight(s, "t2"), 4.0f, 1e-4f);
  EXPECT_EQ(s->_asrcs.size(), 2u);
  EXPECT_EQ(ClipOf(s, Layer(s, "t1")), "tone_300");
  EXPECT_EQ(ClipOf(s, Layer(s, "t2")), "tone_400");
}

// 2 m maps to full volume, 0.3 m stays silent, 13 m is not heard at all (not even a source is made), and
// conveyors that carry nothing heard, or that miss an end, count for nothing.
TEST_F(EverSoundTest, TargetsFromWeights) {
  struct Case {
    const char* name;
    const char* type;
    float distance;
    bool dangling;
    int sources;
    float target;
  };
  const Case cases[] = {
      {"2 m", "t1", 2.0f, false, 1, 1.0f},
      {"0.3 m", "t1", 0.3f, false, 1, 0.0f},
      {"weight 0.44", "t1", std::sqrt(0.44f), false, 1, std::pow(0.5f, 0.3f)},
      {"13 m", "t1", 13.0f, false, 0, 0.0f},
      {"an item without sound", "t8_silent", 2.0f, false, 0, 0.0f},
      {"only empty items", "0_empty", 2.0f, false, 0, 0.0f},
      {"no target", "t1", 2.0f, true, 0, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EverSound* s = MakeAmbience();
    Step(1);
    std::shared_ptr<Conveyor> c_conveyor;
    if (c.dangling) {
      c_conveyor = Connector::ConnectEmptyConveyor(Out(Object<fabtest::TestBox>("Stub", Ear() + Vector3(c.distance, 0, 0))));
      c_conveyor->PushFirst(CItem{Type(c.type), 0.5f});
    } else {
      c_conveyor = Near(c.type, c.distance).conveyor;
    }
    Step(20);  // past the next group update
    ASSERT_EQ(s->_asrcs.size(), static_cast<size_t>(c.sources));
    if (c.sources) {
      EXPECT_NEAR(s->_volumes[0], c.target, 1e-4f);
    }
    engine::Destroy(s->node());
    if (c.dangling)
      c_conveyor->KeepItemsWhere([](const CItem&) { return false; });
    else
      Connector::DisconnectConveyor(c_conveyor.get());
    Step(1);
  }
}

TEST_F(EverSoundTest, FiveTypesNearOnlyFourPlay) {
  EverSound* s = MakeAmbience();
  Step(1);
  const char* types[] = {"t1", "t2", "t3", "t4", "t5"};
  const float distances[] = {1.0f, 1.2f, 0.9f, 1.5f, 1.1f};  // t3 is the weakest
  for (int i = 0; i < 5; ++i) Near(types[i], distances[i]);
  Step(600);  // base out, layers in
  int playing = 0;
  for (const char* t : types) {
    const int layer = Layer(s, t);
    playing += s->_asrcs[layer]->isPlaying();
    EXPECT_FLOAT_EQ(s->_current_volumes[layer], std::string(t) == "t3" ? 0.0f : 1.0f) << t;
  }
  EXPECT_EQ(playing, 4);
  EXPECT_FALSE(s->_asrcs[Layer(s, "t3")]->isPlaying());
}

// The ranking adds 0.8 of a layer's current volume to its weight: a new type slightly heavier than the
// weakest playing one stays out, a clearly heavier one takes its place.
TEST_F(EverSoundTest, APlayingLayerKeepsItsPlace) {
  EverSound* s = MakeAmbience();
  Step(1);
  Near("t1", 1.0f);
  Near("t2", std::sqrt(2.0f));
  Near("t3", std::sqrt(3.0f));
  Near("t4", 2.0f);
  Step(600);
  for (const char* t : {"t1", "t2", "t3", "t4"}) ASSERT_FLOAT_EQ(s->_current_volumes[Layer(s, t)], 1.0f) << t;

  Line slightly = Near("t5", std::sqrt(1.2f));
  Step(300);
  EXPECT_FLOAT_EQ(s->_current_volumes[Layer(s, "t1")], 1.0f);
  EXPECT_FLOAT_EQ(s->_current_volumes[Layer(s, "t5")], 0.0f);

  Connector::DisconnectConveyor(slightly.conveyor.get());
  Near("t6", std::sqrt(3.5f));
  Step(300);
  EXPECT_FLOAT_EQ(s->_current_volumes[Layer(s, "t6")], 1.0f);
  EXPECT_FLOAT_EQ(s->_current_volumes[Layer(s, "t1")], 0.0f);
  EXPECT_TRUE(s->_asrcs[Layer(s, "t1")]->isPaused());
}

TEST_F(EverSoundTest, AnEmptiedConveyorIsHeardForTwelveSeconds) {
  EverSound* s = MakeAmbience();
  Step(1);
  Line l = Near(nullptr, 2.0f);
  l.conveyor->PushFirst(CItem{Type("t1"), 0.99f});
  Step(5);
  ASSERT_EQ(l.sink->received.size(), 0u);
  l.sink->accepting = true;
  Step(3);
  ASSERT_EQ(l.sink->received.size(), 1u);
  ASSERT_EQ(l.conveyor->Count(), 0);
  const double left = l.conveyor->left_time;
  EXPECT_NEAR(Weight(s, "t1"), 4.0f, 1e-4f);
  while (engine::Time::time < left + 11.9) Step(1);
  EXPECT_NEAR(Weight(s, "t1"), 4.0f, 1e-4f) << "at " << engine::Time::time - left << " s";
  while (engine::Time::time < left + 12.0) Step(1);
  EXPECT_EQ(Weight(s, "t1"), 0.0f) << "at " << engine::Time::time - left << " s";
}

// The base track fades out at 0.39 per second before any layer moves; when every layer is back at 0 it
// waits 3 s and returns from 0 upwards.
TEST_F(EverSoundTest, BaseTrackHandsOverToTheLayersAndReturns) {
  EverSound* s = MakeAmbience();
  Step(1);
  AudioSource* base = s->snowAudioSource.get();
  ASSERT_TRUE(base && base->isPlaying());
  EXPECT_EQ(s->_current_snow_volume, 1.0f);
  Line l = Near("t1", 2.0f);
  const float step = 0.39f / 60.0f;
  while (s->_current_snow_volume == 1.0f) {
    Step(1);
    ASSERT_LT(engine::Time::time, 1.0) << "the next group update hears the conveyor";
  }
  EXPECT_NEAR(s->_current_snow_volume, 1 - step, 1e-6f);

  float last_base = s->_current_snow_volume;
  int frames_down = 0;
  while (s->_current_snow_volume > 0) {
    Step(1);
    ++frames_down;
    ASSERT_LT(frames_down, 200);
    EXPECT_NEAR(last_base - s->_current_snow_volume, std::min(step, last_base), 1e-5f);
    EXPECT_EQ(s->_current_volumes[0], 0.0f) << "the layer waits for the base";
    EXPECT_FLOAT_EQ(base->volume, s->_current_snow_volume);
    last_base = s->_current_snow_volume;
  }
  EXPECT_TRUE(base->isPaused());
  Step(1);
  EXPECT_NEAR(s->_current_volumes[0], step, 1e-6f);
  EXPECT_TRUE(s->_asrcs[0]->isPlaying());
  Step(200);
  EXPECT_EQ(s->_current_volumes[0], 1.0f);

  // Carried away: the layer fades out and pauses, the base waits 3 s.
  l.source_obj->node()->SetPosition(l.source_obj->node()->position() + Vector3(100, 0, 0));
  l.sink->node()->SetPosition(l.sink->node()->position() + Vector3(100, 0, 0));
  while (s->_current_volumes[0] > 0) Step(1);
  const double silent_at = engine::Time::time;
  EXPECT_TRUE(s->_asrcs[0]->isPaused());
  while (s->_current_snow_volume == 0) {
    Step(1);
    ASSERT_LT(engine::Time::time - silent_at, 4.0);
  }
  EXPECT_NEAR(engine::Time::time - silent_at, 3.0, 1.5 / 60);
  EXPECT_NEAR(s->_current_snow_volume, step, 1e-6f);
  EXPECT_TRUE(base->isPlaying());
  Step(1);
  EXPECT_NEAR(s->_current_snow_volume, 2 * step, 1e-6f);
}

// Clips start at a random point at least 0.5 s before their end; one shorter than that starts at 0.
TEST_F(EverSoundTest, LayersStartAtARandomPointClipsShorterThanHalfASecondAtZero) {
  EverSound* s = MakeAmbience();
  Step(1);
  for (int i = 0; i < 5; ++i) {
    const int layer = s->FetchAudioSource(engine::Content::Load<engine::AudioClip>("SoundTest/sounds/short"));
    EXPECT_EQ(s->_asrcs[layer]->time(), 0.0f);
    s->_asrcs.clear();
  }
  std::vector<float> starts;
  for (const char* tone : {"tone_300", "tone_400", "tone_500", "tone_600"}) {
    auto* clip = engine::Content::Load<engine::AudioClip>(std::string("SoundTest/sounds/") + tone);
    AudioSource* src = s->_asrcs[s->FetchAudioSource(clip)].get();
    EXPECT_FALSE(src->isPlaying());
    EXPECT_TRUE(src->loop);
    EXPECT_EQ(src->spatialBlend, 0.0f);
    EXPECT_GE(src->time(), 0.0f);
    EXPECT_LE(src->time(), clip->length() - 0.5f);
    starts.push_back(src->time());
  }
  EXPECT_NE(starts[0], starts[1]);
  const size_t n = s->_asrcs.size();
  s->FetchAudioSource(engine::Content::Load<engine::AudioClip>("SoundTest/sounds/tone_300"));
  EXPECT_EQ(s->_asrcs.size(), n) << "one source per clip";
}

TEST_F(EverSoundTest, OneInstanceAcrossSceneLoads) {
  EverSound* first = MakeAmbience("First");
  engine::Ref<EverSound> ref(first);
  EverSound* second = MakeAmbience("Second");
  EXPECT_EQ(EverSound::instance(), first);
  engine::Ref<Node> second_node(second->node());
  Step(1);
  EXPECT_FALSE(second_node) << "a second instance destroys its object";
  engine::SceneManager::LoadSceneNow("Empty");
  Step(1);
  ASSERT_TRUE(ref);
  EXPECT_EQ(EverSound::instance(), first);
  EXPECT_TRUE(first->snowAudioSource->isPlaying());
}

// The type lookup belongs to one world: a new registry numbers its types afresh and its layers follow.
TEST_F(EverSoundTest, ANewWorldsTypesPlayTheirOwnLayers) {
  EverSound* s = MakeAmbience();
  Step(1);
  Near("t1", 2.0f);
  Near("t2", 1.5f);
  Step(20);
  ASSERT_EQ(s->_asrcs.size(), 2u);
  const int t2_layer = Layer(s, "t2");
  EXPECT_EQ(ClipOf(s, t2_layer), "tone_400");

  engine::Destroy(registry_node);
  engine::Destroy(world_node);
  Step(1);
  BuildWorld();
  StartWorld();
  ASSERT_EQ(World::geometry, geometry);
  // t2 is the first type of this world: it has the index t1 had in the last one.
  Near("t2", 1.5f);
  ASSERT_EQ(Type("t2")._index, 1);
  Step(20);
  EXPECT_EQ(s->_asrcs.size(), 2u) << "sources stay";
  EXPECT_EQ(Layer(s, "t2"), t2_layer);
  EXPECT_GT(s->_volumes[t2_layer], 0.0f);
  EXPECT_EQ(s->_volumes[1 - t2_layer], 0.0f) << "t1's layer stays silent";
}

TEST_F(EverSoundTest, NoWorldNoLayers) {
  EverSound* s = MakeAmbience();
  Near("t1", 2.0f);
  Step(20);
  ASSERT_GT(s->_volumes.at(0), 0.0f);
  engine::Destroy(world_node);
  Step(20);
  EXPECT_EQ(s->_volumes[0], 0.0f);
}

// The real mixing path (OpenAL Soft's loopback device): every test clip is a pure tone of its own pitch,
// so each layer's level is read from the captured mix at its pitch. Skipped without the extension.
class EverSoundLoopbackTest : public EverSoundTest {
 protected:
  static constexpr int RATE = engine::Audio::LOOPBACK_RATE;
  static constexpr size_t WINDOW = RATE / 10;  // whole cycles of every test tone

  void SetUp() override {
    engine::Audio::Shutdown();
    engine::Audio::Init(engine::AudioBackendKind::Loopback);
    if (engine::Audio::backend() != engine::AudioBackendKind::Loopback) GTEST_SKIP() << "no loopback device";
    EverSoundTest::SetUp();
  }
  void TearDown() override {
    EverSoundTest::TearDown();
    engine::Audio::Shutdown();
  }

  // Amplitude of the `hz` component in the left channel of interleaved stereo, frames [from, from + n).
  static double ToneLevel(const std::vector<float>& mix, size_t from, size_t n, double hz) {
    const double c = 2 * std::cos(2 * std::numbers::pi * hz / RATE);
    double s1 = 0, s2 = 0;
    for (size_t i = 0; i < n; ++i) {
      const double s0 = mix[2 * (from + i)] + c * s1 - s2;
      s2 = s1;
      s1 = s0;
    }
    return 2 * std::sqrt(std::max(0.0, s1 * s1 + s2 * s2 - c * s1 * s2)) / static_cast<double>(n);
  }
  // Levels per 0.1 s window of everything mixed since the last take.
  static std::vector<double> Levels(const std::vector<float>& mix, double hz) {
    std::vector<double> out;
    for (size_t f = 0; (f + WINDOW) * 2 <= mix.size(); f += WINDOW) out.push_back(ToneLevel(mix, f, WINDOW, hz));
    return out;
  }
  // The base tone's level at volume 1, from half a second of the base alone.
  double FullLevel() {
    engine::Audio::SetLoopbackCapture(true);
    engine::Audio::TakeLoopbackCapture();
    Step(30);
    std::vector<double> l = Levels(engine::Audio::TakeLoopbackCapture(), 200);
    EXPECT_FALSE(l.empty());
    return l.empty() ? 1.0 : l.back();
  }
};

TEST_F(EverSoundLoopbackTest, TheBaseFallsAtItsSpeedBeforeALayerRises) {
  EverSound* s = MakeAmbience();
  Step(1);
  const double full = FullLevel();
  ASSERT_GT(full, 0.05);
  Near("t1", 2.0f);
  Step(6 * 60);
  const std::vector<float> mix = engine::Audio::TakeLoopbackCapture();
  const std::vector<double> base = Levels(mix, 200), layer = Levels(mix, 300);
  ASSERT_EQ(s->_current_volumes[0], 1.0f);

  // A line through the windows where the base is between 0.8 and 0.2 of its full level.
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  int n = 0;
  for (size_t i = 0; i < base.size(); ++i) {
    const double y = base[i] / full;
    if (y > 0.05) {
      EXPECT_LT(layer[i] / full, 0.02) << "window " << i << ": the layer waits for the base";
    }
    if (y > 0.8 || y < 0.2) continue;
    const double x = (i + 0.5) * 0.1;
    sx += x, sy += y, sxx += x * x, sxy += x * y;
    ++n;
  }
  ASSERT_GE(n, 10);
  const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
  EXPECT_NEAR(-slope, 0.39, 0.39 * 0.05);
  EXPECT_NEAR(layer.back() / full, 1.0, 0.05) << "the layer at full volume";
  EXPECT_LT(base.back() / full, 0.01);
}

TEST_F(EverSoundLoopbackTest, TwoLayersMixAtTheirTargets) {
  EverSound* s = MakeAmbience();
  Step(1);
  const double full = FullLevel();
  Near("t1", 2.0f);
  Near("t2", std::sqrt(0.44f));  // weight 0.44: target 0.5^0.3
  Step(7 * 60);
  ASSERT_NEAR(s->_volumes[Layer(s, "t2")], std::pow(0.5f, 0.3f), 1e-4f);
  engine::Audio::TakeLoopbackCapture();
  Step(30);
  const std::vector<float> mix = engine::Audio::TakeLoopbackCapture();
  EXPECT_NEAR(Levels(mix, 300).back() / full, 1.0, 0.05);
  EXPECT_NEAR(Levels(mix, 400).back() / full, std::pow(0.5, 0.3), 0.05);
  EXPECT_LT(Levels(mix, 200).back() / full, 0.01) << "the base is out";
}

TEST_F(EverSoundLoopbackTest, APausedLayerResumesWhereItPaused) {
  EverSound* s = MakeAmbience();
  Step(1);
  const double full = FullLevel();
  Line l = Near("t1", 2.0f);
  Step(6 * 60);
  AudioSource* layer = s->_asrcs.at(0).get();
  ASSERT_EQ(s->_current_volumes[0], 1.0f);

  const Vector3 away(100, 0, 0);
  l.source_obj->node()->SetPosition(l.source_obj->node()->position() + away);
  l.sink->node()->SetPosition(l.sink->node()->position() + away);
  while (!layer->isPaused()) Step(1);
  const float paused_at = layer->time();
  Step(7 * 60);  // the base returns meanwhile
  ASSERT_EQ(s->_current_snow_volume, 1.0f);
  EXPECT_TRUE(layer->isPaused());
  EXPECT_EQ(layer->time(), paused_at);

  l.source_obj->node()->SetPosition(l.source_obj->node()->position() - away);
  l.sink->node()->SetPosition(l.sink->node()->position() - away);
  while (!layer->isPlaying()) Step(1);
  const float dt = 1.0f / 60;
  EXPECT_GE(layer->time(), paused_at);
  EXPECT_LE(layer->time(), paused_at + 2 * dt) << "resumed, not restarted";
  engine::Audio::TakeLoopbackCapture();
  Step(4 * 60);
  EXPECT_NEAR(Levels(engine::Audio::TakeLoopbackCapture(), 300).back() / full, 1.0, 0.05);
}

}  // namespace
}  // namespace fab
