/*
 * Plays short effects through a small pool of cloned audio sources: a request takes an idle clone,
 * moves it to the wanted place and starts it, and is dropped if none is idle. The clones of all
 * effects hang under one shared node that outlives scene changes.
 */
#include "game/sound_effect.h"

#include "core/world.h"
#include "engine/log.h"
#include "engine/scene.h"

namespace fab {

REGISTER_COMPONENT(SoundEffect);

namespace {
engine::Ref<engine::Node>& ParentRef() {
  static engine::Ref<engine::Node> parent;
  return parent;
}
}  // namespace

engine::Node* SoundEffect::parent() {
  engine::Ref<engine::Node>& ref = ParentRef();
  // A node about to be destroyed still has a valid reference, but would take new copies down with
  // it.
  if (!ref || ref->IsDestroyPending()) {
    engine::Node* n = engine::Node::Create(PARENT_NAME);
    engine::DontDestroyOnLoad(n);
    ref = n;
  }
  return ref.get();
}

engine::AudioSource* SoundEffect::TryGetCopy() {
  auto* source = node()->GetComponent<engine::AudioSource>();
  if (!source) {
    if (!warned_no_source_) engine::Log::Warning("SoundEffect {}: no audio source beside it", node()->name);
    warned_no_source_ = true;
    return nullptr;
  }
  // Slots fill one by one: the second copy is made only when the first is still playing.
  for (auto& slot : copies) {
    if (!slot) {
      engine::Node* n = engine::Node::Create(node()->name, parent());
      auto* copy = n->AddComponent<engine::AudioSource>();
      engine::CopyFields(engine::ComponentTypeOf<engine::AudioSource>().fields, copy, source, {});
      // Plays only when asked.
      copy->playOnAwake = false;
      slot = copy;
    }
    if (!slot->isPlaying()) return slot.get();
  }
  return nullptr;
}

void SoundEffect::PlayAtPhysicsPos(const engine::Vector3& physics_pos) {
  World* w = World::instance;
  PlayAtGlobalPos(w ? w->GetGlobalPos(physics_pos) : physics_pos);
}

void SoundEffect::PlayAtGlobalPos(const engine::Vector3& global_pos, float volume) {
  engine::AudioSource* copy = TryGetCopy();
  if (!copy) return;
  copy->node()->SetPosition(global_pos);
  if (volume >= 0.0f) copy->volume = volume;
  copy->Play();
}

}  // namespace fab
