/*
 * Runs an item source in one of two modes. An automatic mine advances a timer in the late update
 * and pushes into its output, while a manual one gives up that output and is charged by the hover
 * tracker's callbacks until it ejects an item. In both modes highlight carries the state that
 * ComputeHighlightProjExtra turns into shader values: the timer's fraction for the first, the
 * charge for the second.
 */
#include "machines/mine.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/connector.h"
#include "core/world.h"
#include "engine/time.h"
#include "game/controller_sound.h"
#include "game/fabrikon_controller.h"
#include "machines/goal.h"
#include "save/sf_load.h"
#include "save/sf_save.h"
#include "vrui/controller.h"
#include "vrui/controller_tracker.h"

namespace fab {

void Mine::Start() {
  GeometryObject::Start();
  auto outs = node()->GetComponentsInChildren<OutputConnector>(true);
  if (!outs.empty()) conn = outs.front();
}

void Mine::StartWhenWorldReady() {
  GeometryObject::StartWhenWorldReady();
  if (!isManual) return;
  if (auto tracker = FabrikonController::HoverScalingGeometryTracker(this, 0.0f)) {
    tracker->onEnter().Add(this, &Mine::Ht_onEnter);
    tracker->onLeave().Add(this, &Mine::Ht_onLeave);
    tracker->onTriggerDown().Add(this, &Mine::Ht_onTriggerDown);
    tracker->onTriggerDrag().Add(this, &Mine::Ht_onTriggerDrag);
    tracker->onTriggerUp().Add(this, &Mine::Ht_onTriggerUp);
  }
  if (OutputConnector* c = conn.get()) c->RemoveCompletely();
  conn.reset();
}

void Mine::LateControllersUpdate() {
  // The step goes first so that the base update runs with this frame's highlight.
  if (!isManual) AutomaticStep();
  GeometryObject::LateControllersUpdate();
}

void Mine::AutomaticStep() {
  OutputConnector* out = conn.get();
  if (output_space_.Blocked(out)) {
    highlight = 0;
    progress = 0;
    return;
  }
  ControllerSound* tpl = ControllerSound::prefab();
  // For a dependent mine, zero progress means its goals have not been accepted yet; a null or
  // unready goal ends the step here.
  if (progress == 0.0f && isDependent()) {
    highlight = 0;
    for (const auto& ref : dependentGoals) {
      Goal* g = ref.get();
      if (g && g->GoalReadyAndWaiting()) continue;
      if (World::MustShowTransparentCZ(alpha))
        if (World* w = World::instance)
          w->DrawTransparentCZ(itemDescription, node()->TransformPoint({0, 0.55f, 0}), alpha);
      return;
    }
    World::HideTransparentCZ(alpha, true, false);
    for (const auto& ref : dependentGoals) ref->GoalAcceptNow();
    // Just above zero, so that the following frames do not ask the goals for items again.
    progress = 1e-6f;
    if (tpl->goalDependentEffect) tpl->goalDependentEffect->PlayAtPhysicsPos(node()->position());
  }
  progress += engine::Time::deltaTime;
  if (progress >= time) {
    if (out->PushItem(itemDescription)) {
      // The overshoot carries over to keep the pace: with time 2, progress 2.03 becomes 0.03.
      // Dependent mines return to zero and wait for their goals again.
      progress = isDependent() ? 0.0f : progress - time;
      if (tpl->mineEffect) tpl->mineEffect->PlayAtPhysicsPos(node()->position());
    }
    // After a refused push the timer waits at full and tries again next frame.
    progress = std::min(progress, time.value);
  }
  highlight = progress / time;
}

namespace {
constexpr float TWO_PI = 6.2831855f;
}

engine::Vector4 Mine::NullProjExtra() const {
  return isManual ? engine::Vector4(80, 8, 100, 0) : engine::Vector4(0, 100, -100, 100);
}

engine::Vector4 Mine::ComputeHighlightProjExtra(engine::Node*) {
  const float x = 1 - highlight;
  // While the manual charge climbs from 0.5 to 1.5, x falls from 0.5 to -0.5, so the third value
  // goes from pi to -pi.
  return isManual ? engine::Vector4(80, 8, x * TWO_PI, 0.12f) : engine::Vector4(20, x * 7.5f, -100, 100);
}

// --- manual mine ---

void Mine::Ht_onEnter(VelourUI::Controller* ctrl) {
  highlight = 0.1f;
  ctrl->HapticPulse(FabrikonController::HAPTIC_HOVER);
  if (ControllerSound* snd = ControllerSound::Get(*ctrl); snd && snd->hoverConveyorItemSound)
    snd->hoverConveyorItemSound->Play();
}

void Mine::Ht_onLeave(VelourUI::Controller*) { highlight = 0; }

void Mine::Ht_onTriggerDown(VelourUI::Controller*) { highlight = 0.5f; }

void Mine::Ht_onTriggerDrag(VelourUI::Controller* ctrl) {
  // Below the 0.5 that trigger-down sets, the press is spent: ejection drops the charge to 0.1, so
  // another item needs a new press. With time 2, a hold of about two seconds ejects one.
  if (highlight < 0.5f) return;
  highlight += engine::Time::deltaTime / time;
  ctrl->HapticPulse(FabrikonController::HAPTIC_REPEATED);
  if (highlight <= 1.5f) return;
  highlight = 0.1f;
  EjectItem(itemDescription, node()->up(), node()->TransformPoint({0, 0.4f, 0}));
}

void Mine::Ht_onTriggerUp(VelourUI::Controller*) { highlight = 0.1f; }

// --- saving ---

void Mine::SF_Emit(SFSave& save) {
  GeometryObject::SF_Emit(save);
  save.geom_obj->add_selected_recipe_or_id(mineId);
  save.geom_obj->add_progress(progress);
}

void Mine::SF_Load(SFLoad& load, const FabrikonSave::GeomObj* s_geomobj) {
  GeometryObject::SF_Load(load, s_geomobj);
  progress = s_geomobj->progress();
}

void Mine::DumpState(nlohmann::json& state) const {
  state["item"] = itemDescription ? itemDescription->name : std::string();
  state["manual"] = isManual;
  state["progress"] = progress;
}

REGISTER_COMPONENT(Mine);

}  // namespace fab
