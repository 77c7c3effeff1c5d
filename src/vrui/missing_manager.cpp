/*
 * Lets the game run without a headset: one plain node serves as both head and camera rig and
 * carries the audio listener, and a before-render handler still drives the per-frame Velour update
 * until the destructor removes it.
 */
#include "vrui/missing_manager.h"

#include <stdexcept>

#include "engine/audio/audio.h"
#include "engine/engine.h"
#include "vrui/velour.h"

namespace VelourUI {

Velour_MissingManager::Velour_MissingManager() {
  engine::Node* n = engine::Node::Create("MissingVR");
  head_transform = n;
  camerarig_transform = n;
  before_render_id_ = engine::Engine::onBeforeRender().Add([] { Velour::_OnNewPosesApplied(); });
  n->AddComponent<engine::AudioListener>();
}

Velour_MissingManager::~Velour_MissingManager() {
  if (before_render_id_) engine::Engine::onBeforeRender().Remove(before_render_id_);
}

bool Velour_MissingManager::GetControllerTransforms(engine::Node** left_tr, engine::Node** right_tr) {
  *left_tr = nullptr;
  *right_tr = nullptr;
  // False makes Velour::InitControllers empty its controller lists.
  return false;
}

bool Velour_MissingManager::UpdateControllerState(Controller* ctrl, ControllerState* ctrl_state) {
  throw std::logic_error("Velour_MissingManager.UpdateControllerState is not implemented");
}

}  // namespace VelourUI
