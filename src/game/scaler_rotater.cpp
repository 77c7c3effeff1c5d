#include "game/scaler_rotater.h"

#include <memory>
#include <vector>

#include "engine/content.h"
#include "vrui/controller.h"

namespace fab {

namespace {
std::vector<std::shared_ptr<ScalerRotater::ClawOnController>>& Claws() {
  static std::vector<std::shared_ptr<ScalerRotater::ClawOnController>> claws;
  return claws;
}
}  // namespace

ScalerRotater::ClawOnController& ScalerRotater::GetClaw(const VelourUI::Controller& ctrl) {
  return ctrl.GetAdditionalData(Claws());
}

void ScalerRotater::SetTargetPoint(const VelourUI::Controller& ctrl, const engine::Vector4& global_target_point) {
  GetClaw(ctrl).target_point = global_target_point;
}

void ScalerRotater::SetClaw(const VelourUI::Controller& ctrl, const engine::Template* claw_prefab) {
  ClawOnController& claw = GetClaw(ctrl);
  if (engine::Node* old = claw.clawtr.get()) engine::Destroy(old);
  claw.clawtr.reset();
  if (!claw_prefab || !claw_prefab->root()) return;
  engine::Node* parent = ctrl.hotspot() ? ctrl.hotspot() : ctrl.node();
  const engine::Node* root = claw_prefab->root();
  claw.clawtr = engine::Instantiate(root, parent, root->localPosition(), root->localRotation(), false);
}

void ScalerRotater::SetBackgroundSoundEffect(const VelourUI::Controller& ctrl, engine::AudioSource* asrc) {
  ClawOnController& claw = GetClaw(ctrl);
  engine::AudioSource* current = claw.background_sound.get();
  if (current == asrc && (!asrc || asrc->isPlaying())) return;
  if (current) current->Pause();
  claw.background_sound = asrc;
  if (asrc) asrc->Play();
}

}  // namespace fab
