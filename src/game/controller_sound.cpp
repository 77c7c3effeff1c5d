/*
 * Gives each controller its own copy of a sound template, made on the first request and returned
 * again afterwards. The loaded template and the table of copies are shared by the whole process.
 */
#include "game/controller_sound.h"

#include "engine/content.h"
#include "vrui/controller.h"

namespace fab {

REGISTER_COMPONENT(ControllerSound);

namespace {
engine::Ref<engine::Template>& CachedTemplate() {
  static engine::Ref<engine::Template> tpl;
  return tpl;
}
std::vector<engine::Ref<ControllerSound>>& PerController() {
  static std::vector<engine::Ref<ControllerSound>> table;
  return table;
}
}  // namespace

void ControllerSound::Start() {
  machineHoverVolume.clear();
  // A missing source still gets an entry, 0, so that indexes match those of machineHoverSound.
  for (const auto& s : machineHoverSound) machineHoverVolume.push_back(s ? s->volume : 0.0f);
}

ControllerSound* ControllerSound::prefab() {
  engine::Ref<engine::Template>& tpl = CachedTemplate();
  if (!tpl) tpl = engine::Content::Load<engine::Template>(PREFAB_PATH);
  auto* sound = tpl->root()->GetComponent<ControllerSound>();
  // Throwing here lets Get use the result without a null check.
  if (!sound) throw engine::ContentError(std::string(PREFAB_PATH) + ": the root has no ControllerSound");
  return sound;
}

ControllerSound* ControllerSound::Get(const VelourUI::Controller& ctrl) {
  engine::Ref<ControllerSound>& slot = ctrl.GetAdditionalData(PerController());
  if (!slot) {
    ControllerSound* tpl = prefab();
    engine::Node* copy =
        engine::Instantiate(tpl->node(), ctrl.node(), engine::ZERO3, engine::QUATERNION_IDENTITY, false);
    slot = copy->GetComponent<ControllerSound>();
  }
  return slot.get();
}

}  // namespace fab
