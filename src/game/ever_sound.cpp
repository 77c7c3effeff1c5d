/*
 * Mixes looping layers from the conveyors around the head. At each group update PerformGroupUpdate
 * writes raw weights into _volumes and RankLayers then overwrites the same array with target
 * volumes, so the two must run as a pair and in that order. StepVolumes moves the audible volumes
 * towards those targets every frame. _asrcs, _volumes and _current_volumes share one index per
 * layer, and _volumes_order lists those indices by rank. Base track and layers take turns: no
 * layer volume moves while _current_snow_volume is above 0.
 */
#include "game/ever_sound.h"

#include <algorithm>
#include <cmath>

#include "core/connector.h"
#include "core/conveyor.h"
#include "core/geometry.h"
#include "core/world.h"
#include "engine/log.h"
#include "engine/math.h"
#include "engine/random.h"
#include "engine/scene.h"
#include "engine/time.h"
#include "vrui/velour.h"

namespace fab {

REGISTER_COMPONENT(EverSound);

namespace {
// A paused source continues where it stopped; one that has not been played yet starts at the time
// set on it, which for a layer is its random offset.
void Resume(engine::AudioSource* s) {
  if (s->isPaused())
    s->UnPause();
  else if (!s->isPlaying())
    s->Play();
}
}  // namespace

void EverSound::Awake() {
  if (_instance && _instance.get() != this) {
    engine::Destroy(node());
    return;
  }
  _instance = this;
  engine::DontDestroyOnLoad(node());
}

void EverSound::Start() {
  if (_instance.get() != this) return;
  _asrcs.clear();
  _volumes.clear();
  _current_volumes.clear();
  _volumes_order.clear();
  _sound_index.clear();
  // Due immediately, so the first Update already computes weights.
  next_group_update = engine::Time::time;
  snowAudioSource = node()->GetComponent<engine::AudioSource>();
  if (!snowAudioSource) engine::Log::Warning("EverSound {}: no audio source for the base track", node()->name);
  _current_snow_volume = 1;
  if (snowAudioSource) {
    snowAudioSource->volume = 1;
    snowAudioSource->Play();
  }
}

void EverSound::OnDestroy() {
  // A duplicate destroyed in Awake also comes through here and must not clear the reference to the
  // live instance.
  if (_instance.get() == this) _instance.reset();
}

int EverSound::FetchAudioSource(engine::AudioClip* clip) {
  // Layers are matched by clip, not by item type, so two types with the same clip share one layer
  // and their weights add up.
  for (size_t i = 0; i < _asrcs.size(); ++i)
    if (_asrcs[i] && _asrcs[i]->clip.get() == clip) return static_cast<int>(i);
  engine::Node* n = engine::Node::Create("Layer " + clip->name, node());
  auto* s = n->AddComponent<engine::AudioSource>();
  s->clip = clip;
  s->playOnAwake = false;
  s->loop = true;
  s->spatialBlend = 0;
  s->volume = 0;
  // Clips shorter than the margin start at their beginning.
  s->SetTime(engine::Random::Range(0.0f, std::max(0.0f, static_cast<float>(clip->length()) - START_MARGIN)));
  // The four arrays grow together; the new layer takes the next index and the last rank.
  _asrcs.push_back(s);
  _volumes.push_back(0);
  _current_volumes.push_back(0);
  _volumes_order.push_back(static_cast<int>(_asrcs.size()) - 1);
  return static_cast<int>(_asrcs.size()) - 1;
}

void EverSound::PerformGroupUpdate() {
  // Clearing comes before the early returns, so without a world or a head the targets become 0 and
  // the layers fade out.
  std::fill(_volumes.begin(), _volumes.end(), 0.0f);
  World* world = World::instance;
  Geometry* geometry = World::geometry;
  if (!world || !geometry) return;
  if (sound_index_owner_.get() != geometry) {
    _sound_index.clear();
    sound_index_owner_ = geometry;
  }
  engine::Node* head = VelourUI::Velour::GetHeadTransform();
  if (!head) return;
  const engine::Vector3 ear = world->GetPhysicsPos(head->position());
  const double now = engine::Time::time;
  // An emptied conveyor still counts for 12 s: at time 100 it needs a left_time above 88. Early on
  // the limit is held at 0, so a left_time of 0 does not pass the strict comparison.
  const double heard_after = std::max(now - emptyConveyorStopsSoundDelay, 0.0);

  for (const Conveyors::Conveyor* cp : geometry->conveyors) {
    const Conveyors::Conveyor& c = *cp;
    if (!c.source || !c.target) continue;
    ItemTypeIndex type;
    if (c.Count() > 0)
      type = c.PeekLast().type_index;
    else if (c.left_time > heard_after)
      type = c.left_type_index;
    else
      continue;
    if (type.IsEmpty()) continue;
    engine::Vector3 p1, p2;
    c.GetPhysicsBounds(p1, p2);
    const float d2 = engine::DistanceToSegment2(ear, p1, p2);
    if (d2 > ignoredDistance2) continue;

    const size_t t = static_cast<size_t>(type._index);
    if (t >= _sound_index.size()) _sound_index.resize(t + 1, 0);
    // The reference stays valid across FetchAudioSource, which grows the layer arrays but not
    // _sound_index. A type without a sound keeps 0 and is looked up again next time.
    int& slot = _sound_index[t];
    if (slot == 0) {
      ItemDescription* descr = geometry->GetItemDescription(type);
      if (!descr || !descr->sound) continue;
      slot = FetchAudioSource(descr->sound) + 1;
    }
    _volumes[slot - 1] += d2;
  }
}

void EverSound::RankLayers() {
  // The bonus for current volume stops layers of similar weight from swapping places: one playing
  // at 0.5 gains 0.4, so a silent layer needs over 0.4 more weight to overtake it.
  auto key = [this](int i) { return _volumes[i] + weightStabilizator * _current_volumes[i]; };
  // Insertion sort: stable, so equal keys keep last time's order, and it never allocates.
  for (size_t i = 1; i < _volumes_order.size(); ++i) {
    const int moving = _volumes_order[i];
    const float k = key(moving);
    size_t j = i;
    for (; j > 0 && key(_volumes_order[j - 1]) < k; --j) _volumes_order[j] = _volumes_order[j - 1];
    _volumes_order[j] = moving;
  }
  // Runs after the sort has finished, because key reads the weights that this loop replaces.
  // Weights up to 0.14 give 0 and 0.74 or more gives 1; 0.44 gives 0.5 to the power 0.3, about
  // 0.81. Clamping first keeps a negative base out of pow.
  for (size_t r = 0; r < _volumes_order.size(); ++r) {
    float& v = _volumes[_volumes_order[r]];
    v = r < static_cast<size_t>(maxTracks) ? std::pow(engine::Clamp01((v - minWeight) / maxWeight), 0.3f) : 0.0f;
  }
}

void EverSound::StepVolumes(float dt) {
  const double now = engine::Time::time;
  // A full fade takes about 2.6 s. The lower bound keeps the step positive at a zero dt, which
  // matters where the base track restarts with its volume set to step: 0 would not count as
  // playing.
  const float step = std::max(dt * speed, 0.00001f);

  if (_current_snow_volume > 0) {
    const bool all_silent = std::all_of(_volumes.begin(), _volumes.end(), [](float v) { return v == 0.0f; });
    if (all_silent) {
      if (_current_snow_volume < 1) _current_snow_volume = std::min(_current_snow_volume + step, 1.0f);
    } else {
      _current_snow_volume = std::max(_current_snow_volume - step, 0.0f);
      // The exact comparison works because max returns exactly 0 at the end of the fade. From the
      // next frame on the layers may move.
      if (_current_snow_volume == 0) {
        if (snowAudioSource) snowAudioSource->Pause();
        _start_snow_time = now + startSnowAfterDelay;
      }
    }
    if (snowAudioSource) snowAudioSource->volume = _current_snow_volume;
    return;
  }

  bool all_zero = true;
  for (size_t i = 0; i < _asrcs.size(); ++i) {
    float& cur = _current_volumes[i];
    const float target = _volumes[i];
    engine::AudioSource* s = _asrcs[i].get();
    if (cur < target) {
      // Read before cur changes, so the source is resumed once at the start of a fade-in and not
      // on each step.
      const bool was_silent = cur == 0;
      cur = std::min(cur + step, target);
      if (was_silent && s) Resume(s);
    } else if (cur > target) {
      cur = std::max(cur - step, target);
      if (cur == 0 && s) s->Pause();
    }
    if (s) s->volume = cur;
    if (cur != 0) all_zero = false;
  }
  if (!all_zero) {
    // Each frame with an audible layer pushes the deadline on, so the base track returns only
    // after 3 s of unbroken silence.
    _start_snow_time = now + startSnowAfterDelay;
  } else if (now >= _start_snow_time) {
    _current_snow_volume = step;
    if (snowAudioSource) {
      snowAudioSource->volume = step;
      Resume(snowAudioSource.get());
    }
  }
}

void EverSound::Update() {
  if (_instance.get() != this) return;
  const double now = engine::Time::time;
  if (now >= next_group_update) {
    next_group_update = now + groupUpdateTime;
    PerformGroupUpdate();
    RankLayers();
  }
  StepVolumes(engine::Time::deltaTime);
}

}  // namespace fab
