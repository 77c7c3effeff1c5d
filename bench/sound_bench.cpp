// The factory's sound on the null backend: 1,000 humming machines spread over 60 m around the head, the
// output conveyor of each carrying one of 8 item types with a layer clip. Per frame the ambience
// (EverSound::Update, its group update at its own rate) plus three positional effect plays, against the
// straightforward form: a looping positional hum per machine whose volume is set from its distance to the
// head every frame. Frames whose Update ran the group update are counted apart (group_us). Frames run
// for real in between (conveyors, play positions); only the sound work is timed. allocs counts heap
// allocations in the timed regions after warm-up (not counted under the address sanitizer, which owns
// the allocation functions).
//
//   bench_sound [--frames N]   (default 2000)
//
// Last line: sound machines=1000 conveyors=<n> frame_us=<median> group_us=<median> naive_us=<median>
// ratio=<naive/frame> allocs=<n>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "alloc_counter.h"
#include "bench_stats.h"
#include "core/connector.h"
#include "core/conveyor.h"
#include "core/geometry.h"
#include "core/geometry_object.h"
#include "core/world.h"
#include "engine/audio/audio.h"
#include "engine/content.h"
#include "engine/engine.h"
#include "engine/log.h"
#include "engine/math.h"
#include "engine/random.h"
#include "engine/scene.h"
#include "engine/time.h"
#include "engine/xr/scripted_runtime.h"
#include "engine/xr/xr_runtime.h"
#include "game/controller_sound.h"
#include "game/ever_sound.h"
#include "game/sound_effect.h"
#include "vrui/velour.h"

namespace fab {
class BenchHum : public GeometryObject {
 public:
  engine::Vector4 NullProjExtra() const override { return {}; }
  engine::Vector4 ComputeHighlightProjExtra(engine::Node*) override { return {}; }
  FabrikonSave::ObjType SF_ObjType() const override { return FabrikonSave::ObjType::Unknown; }
};
REGISTER_COMPONENT(BenchHum);
class BenchSink : public BenchHum {
 public:
  bool ReceiveItem(InputConnector*, ItemDescription*) override { return false; }
};
REGISTER_COMPONENT(BenchSink);
}  // namespace fab

namespace {

using engine::Node;
using engine::Vector3;
using Clock = std::chrono::steady_clock;

constexpr int MACHINES = 1000;
constexpr float RADIUS = 60.0f;
constexpr int WARMUP = 200;

double Us(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  int frames = 2000;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--frames") == 0) frames = std::max(1, std::atoi(argv[i + 1]));

  engine::Log::SetMinLevel(engine::LogLevel::Error);
  engine::Engine::Reset();
  engine::Content::SetRoots({FAB_DEFAULT_CONTENT_DIR});
  engine::SceneManager::CreateScene("bench");
  engine::Engine::SetFixedStep(1.0 / 72.0);
  engine::Random::InitState(7);
  engine::Audio::Init(engine::AudioBackendKind::Null);
  engine::Xr::SetRuntime(std::make_unique<engine::ScriptedRuntime>());
  engine::Xr::Scripted()->SetHeadPose({Vector3(0, 1.6f, 0), engine::QUATERNION_IDENTITY});

  Node* registry = Node::Create("Geometry");
  fab::Geometry* geometry = registry->AddComponent<fab::Geometry>();
  registry->AddComponent<fab::Conveyors>();
  engine::Instantiate(engine::Content::Load<engine::Template>("FabrikonItems/world/World"));
  VelourUI::Velour::GetControllers();
  engine::Engine::RunFrames(4);  // the scene start: a new game

  const char* layer_items[] = {"iron_ore",   "copper_ore", "coal", "stone",
                               "iron_ingot", "glass",      "gear", "iron_plate"};
  std::vector<fab::ItemTypeIndex> types;
  for (const char* name : layer_items)
    types.push_back(geometry->GetTypeIndex(
        engine::Content::Load<fab::ItemDescription>(std::string("FabrikonItems/") + name)));

  std::vector<Node*> machines;
  for (int i = 0; i < MACHINES; ++i) {
    // Uniform over the disc around the head.
    const float r = RADIUS * std::sqrt(engine::Random::value());
    const float a = engine::Random::Range(0.0f, 6.2831853f);
    const Vector3 at(r * std::cos(a), engine::Random::Range(0.5f, 2.5f), r * std::sin(a));
    Node* m = Node::Create("Hum", registry);
    m->SetPosition(at);
    m->AddComponent<fab::BenchHum>();
    Node* out = Node::Create("Out", m);
    auto* oc = out->AddComponent<fab::OutputConnector>();
    const float b = engine::Random::Range(0.0f, 6.2831853f);
    Node* sink = Node::Create("Sink", registry);
    sink->SetPosition(at + Vector3(1.5f * std::cos(b), 0, 1.5f * std::sin(b)));
    sink->AddComponent<fab::BenchSink>();
    auto* ic = Node::Create("In", sink)->AddComponent<fab::InputConnector>();
    auto c = fab::Connector::ConnectConveyor(oc, ic);
    for (int k = 0; k < 3; ++k) c->PushFirst({types[i % types.size()], 0.2f + 0.3f * k});
    machines.push_back(m);
  }
  engine::Engine::RunFrames(2);
  const size_t conveyors = geometry->conveyors.Count();

  Node* ambience = Node::Create("Ambience");
  auto* base = ambience->AddComponent<engine::AudioSource>();
  base->clip = engine::Content::Load<engine::AudioClip>("sounds/ambient_base");
  base->loop = true;
  auto* ever = ambience->AddComponent<fab::EverSound>();
  engine::Engine::RunFrames(1);  // its Start
  ever->SetEnabled(false);       // from here on called (and timed) below

  fab::ControllerSound* fx = fab::ControllerSound::prefab();
  fab::SoundEffect* effects[] = {fx->itemEnterEffect, fx->mineEffect, fx->goalEffect};
  Node* head = VelourUI::Velour::GetHeadTransform();

  std::vector<double> frame_us, group_us, naive_us;
  frame_us.reserve(frames);
  group_us.reserve(frames);
  naive_us.reserve(frames);
  long allocs = 0;

  for (int f = 0; f < WARMUP + frames; ++f) {
    engine::Engine::RunFrame();
    const Vector3 p = machines[f % MACHINES]->position();
    const long before = fabbench::Allocations();
    const double due = ever->next_group_update;
    const auto t0 = Clock::now();
    ever->Update();
    for (fab::SoundEffect* e : effects) e->PlayAtPhysicsPos(p);
    const auto t1 = Clock::now();
    if (f >= WARMUP) {
      allocs += fabbench::Allocations() - before;
      // Frames that ran the group update count apart.
      (ever->next_group_update != due ? group_us : frame_us).push_back(Us(t1 - t0));
    }
  }
  int layers_playing = 0;
  for (auto& s : ever->_asrcs) layers_playing += s && s->isPlaying();

  // The straightforward form: every machine hums, positioned, its volume set from distance each frame.
  engine::Destroy(ambience);
  auto* hum = engine::Content::Load<engine::AudioClip>("sounds/machine_hum");
  std::vector<engine::AudioSource*> hums;
  for (Node* m : machines) {
    auto* s = m->AddComponent<engine::AudioSource>();
    s->clip = hum;
    s->loop = true;
    s->spatialBlend = 1;
    s->SetTime(engine::Random::Range(0.0f, 1.5f));
    s->Play();
    hums.push_back(s);
  }
  for (int f = 0; f < WARMUP + frames; ++f) {
    engine::Engine::RunFrame();
    const auto t0 = Clock::now();
    const Vector3 ear = fab::World::instance->GetPhysicsPos(head->position());
    for (engine::AudioSource* s : hums) {
      const float d = glm::length(s->node()->position() - ear);
      s->volume = engine::Clamp01(1.0f - d / std::sqrt(fab::EverSound::ignoredDistance2));
    }
    const auto t1 = Clock::now();
    if (f >= WARMUP) naive_us.push_back(Us(t1 - t0));
  }

  const double frame = fabbench::Median(frame_us), group = fabbench::Median(group_us),
               naive = fabbench::Median(naive_us);
  std::printf("layers_playing=%d group_updates=%zu voices_naive=%zu\n", layers_playing, group_us.size(),
              engine::Audio::voiceCount());
  std::printf(
      "sound machines=%d conveyors=%zu frame_us=%.2f group_us=%.2f naive_us=%.2f ratio=%.2f allocs=%ld\n",
      MACHINES, conveyors, frame, group, naive, frame > 0 ? naive / frame : 0.0, allocs);
  engine::Engine::Reset();
  return 0;
}
