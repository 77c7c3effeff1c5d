// EverSound: the ambience, a layered soundtrack driven by what the conveyors near the head carry. Every
// item type may have a looping clip (ItemDescription::sound); the layers of the types travelling within
// 12 m fade in, at most maxTracks at a time, and a base track (the component's own AudioSource) plays
// whenever no layer is audible. One instance per application: it survives scene loads, and a second one
// destroys itself at wake-up. Nothing calls into it; it runs from its own Update.
//
// Layer sources are children of the instance's node, one per clip, made on first need and kept for the
// instance's life. The per-type lookup (_sound_index) belongs to one registry and is dropped when the
// registry is replaced, since another world hands out type indices in another order.
#pragma once

#include <vector>

#include "engine/audio/audio.h"
#include "engine/component.h"

namespace fab {

class Geometry;

class EverSound : public engine::Component {
 public:
  static constexpr int maxTracks = 4;
  static constexpr float minWeight = 0.14f;
  static constexpr float maxWeight = 0.6f;
  static constexpr float weightStabilizator = 0.8f;
  static constexpr float speed = 0.39f;
  static constexpr float ignoredDistance2 = 144.0f;
  static constexpr float startSnowAfterDelay = 3.0f;
  static constexpr float emptyConveyorStopsSoundDelay = 12.0f;
  static constexpr float groupUpdateTime = 0.227f;
  // Clips are started at a random point, at least this long before their end.
  static constexpr float START_MARGIN = 0.5f;

  std::vector<engine::Ref<engine::AudioSource>> _asrcs;
  // Weight after a recomputation, target volume once ranked.
  std::vector<float> _volumes;
  std::vector<float> _current_volumes;
  std::vector<int> _volumes_order;
  // Layer source index + 1 per type index of the current registry; 0 when not looked up yet.
  std::vector<int> _sound_index;
  engine::Ref<engine::AudioSource> snowAudioSource;
  float _current_snow_volume = 0;
  double _start_snow_time = 0;
  double next_group_update = 0;

  // The live instance, or null.
  static EverSound* instance() { return _instance.get(); }

  void Awake() override;
  void Start() override;
  void Update() override;
  void OnDestroy() override;

  // Recomputes every layer's weight from the conveyors near the head (what Update does every
  // groupUpdateTime seconds).
  void PerformGroupUpdate();
  // The layer source for `clip`: the existing one, else a new one, stopped, at a random start.
  int FetchAudioSource(engine::AudioClip* clip);

 private:
  // Ranks the layers and turns the first maxTracks weights into target volumes, the others into 0.
  void RankLayers();
  void StepVolumes(float dt);

  static inline engine::Ref<EverSound> _instance;
  // The registry _sound_index was built for.
  engine::Ref<Geometry> sound_index_owner_;
};

}  // namespace fab
