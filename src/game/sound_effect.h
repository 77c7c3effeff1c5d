// SoundEffect: a short one-shot effect played at a point of the world, with at most N_COPIES overlapping
// plays. The component sits beside the AudioSource that defines the effect (clip, volume, range); each
// play takes a free copy of that source, made on first need under the "Sound effects" node, which
// survives scene changes. Played by machines, connectors and goals through ControllerSound::prefab.
#pragma once

#include <array>

#include "engine/audio/audio.h"
#include "engine/component.h"
#include "engine/math.h"
#include "engine/node.h"

namespace fab {

class SoundEffect : public engine::Component {
 public:
  static constexpr int N_COPIES = 3;
  static constexpr const char* PARENT_NAME = "Sound effects";

  std::array<engine::Ref<engine::AudioSource>, N_COPIES> copies;

  // At the global position of a point of the physics frame, with the volume unchanged.
  void PlayAtPhysicsPos(const engine::Vector3& physics_pos);
  // Sets the copy's volume when `volume` >= 0. Nothing plays while all copies are playing.
  void PlayAtGlobalPos(const engine::Vector3& global_pos, float volume = -1.0f);

  // Holds every copy; made on first need.
  static engine::Node* parent();

 private:
  // The first copy not playing, filling empty slots on the way; null when all are playing.
  engine::AudioSource* TryGetCopy();
  bool warned_no_source_ = false;
};

}  // namespace fab
