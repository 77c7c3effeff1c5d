/*
 * Takes or announces one kind of item and drives the goal's highlight from it. ReceiveItem counts
 * deliveries when goal.count is positive; otherwise it raises output_waiting and refuses the item,
 * which is checked with GoalReadyAndWaiting and taken with GoalAcceptNow. LateControllersUpdate
 * turns anim_start_time and output_waiting into the highlight value, then clears the flag, so a
 * waiting item has to be offered again to keep it up.
 */
#include "machines/goal.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "core/connector.h"
#include "core/geometry.h"
#include "core/world.h"
#include "engine/time.h"
#include "game/controller_sound.h"
#include "save/sf_load.h"
#include "save/sf_save.h"

namespace fab {

namespace {
void UpdateInfoSheets(ItemDescription* filter) {
  if (auto& hook = World::hooks().updateInfoSheetImages) hook(filter);
}
void SetTitle(std::string title) {
  if (Geometry* g = World::geometry) g->game_title = std::move(title);
}
float Now() { return static_cast<float>(engine::Time::time); }
}  // namespace

bool Goal::GoalReadyAndWaiting() {
  InputConnector* in = conn();
  bool match = false;
  // The callback returns false to leave the item in place; the answer comes out through match.
  if (in)
    in->TryPopItemWaitingAtInputConnector([&](ItemDescription* d) {
      match = d == goal.item;
      return false;
    });
  return match;
}

void Goal::GoalAcceptNow() {
  if (achieved_so_far == 0) UpdateInfoSheets(nullptr);
  // -1 means announced but none taken, so both 0 and -1 become 1, while 3 becomes 4.
  achieved_so_far = achieved_so_far < 0 ? 1 : achieved_so_far + 1;
  if (InputConnector* in = conn()) in->TryPopItemWaitingAtInputConnector([](ItemDescription*) { return true; });
  anim_start_time = Now() + std::clamp(highlight, 0.0f, 0.15f);
}

bool Goal::ReceiveItem(InputConnector*, ItemDescription* item) {
  if (!item || item != goal.item) return false;
  if (goal.count > 0) {
    ++achieved_so_far;
    UpdateInfoSheets(achieved_so_far == goal.count ? nullptr : item);
    anim_start_time = Now();
    // Deliveries past the goal are still accepted and counted, but the title stops at 100%. The
    // division truncates: 1 of 3 shows 33%.
    if (achieved_so_far <= goal.count)
      SetTitle(item->publicName + " " + std::to_string(achieved_so_far * 100 / goal.count) + "%");
    ControllerSound* tpl = ControllerSound::prefab();
    SoundEffect* effect = (achieved_so_far == goal.count ? tpl->goalCompleteEffect : tpl->goalEffect).get();
    if (effect) effect->PlayAtPhysicsPos(node()->position());
    return true;
  }
  output_waiting = true;
  // Going from 0 to -1 makes the announcement happen once, and GoalInfoSheetIsGreen reads the
  // nonzero value as ready.
  if (achieved_so_far == 0) {
    achieved_so_far = -1;
    UpdateInfoSheets(nullptr);
    SetTitle(item->publicName + " ready");
  }
  return false;
}

void Goal::LateControllersUpdate() {
  // Zero means no animation runs. Otherwise highlight follows the seconds since the start until it
  // passes 1.
  if (anim_start_time != 0) {
    highlight = Now() - anim_start_time;
    if (highlight > 1) {
      highlight = 0;
      anim_start_time = 0;
    }
    World::HideTransparentCZ(alpha, false, false);
  } else if (output_waiting) {
    highlight = std::clamp(highlight + engine::Time::deltaTime, 0.0f, H_WAIT);
  } else {
    if (highlight > 0) highlight = 0;
    if ((goal.count <= 0 || !GoalIsAchieved()) && goal.item && World::MustShowTransparentCZ(alpha))
      if (World* w = World::instance) w->DrawTransparentCZ(goal.item, node()->TransformPoint({0, 0.55f, 0}), alpha);
  }
  output_waiting = false;
  GeometryObject::LateControllersUpdate();
}

float Goal::ProjZ() const {
  if (goal.count <= 0) return -100;
  // Progress as an angle from about -π to π: with a count of 10, 0 gives -3.1416, 5 gives 0 and 10
  // gives 3.1416.
  return achieved_so_far * 6.2832055f / goal.count - big_pi;
}

float Goal::ProjW() const {
  if (goal.count == 0) return 100;
  if (goal.count < 0 || !GoalIsAchieved()) return 0.12f;
  return 0;
}

engine::Vector4 Goal::NullProjExtra() const { return {0, 100, ProjZ(), ProjW()}; }

engine::Vector4 Goal::ComputeHighlightProjExtra(engine::Node*) { return {20, highlight * 10, ProjZ(), ProjW()}; }

bool Goal::AutomationWasAchievedSimple(bool require_pole) {
  using FabrikonSave::ObjType;
  std::unordered_map<GeometryObject*, bool> seen;
  auto test = [&](auto&& self, GeometryObject* g) -> bool {
    if (auto it = seen.find(g); it != seen.end()) return it->second;
    const ObjType t = g->SF_ObjType();
    if (t == ObjType::Mine || t == ObjType::MagnetCollector) return true;
    // Entered as false before the inputs are followed, so a loop of conveyors ends here instead of
    // recursing forever.
    seen[g] = false;
    bool any = false;
    for (InputConnector* in : g->GetInputConnectors()) {
      const auto& c = in->conveyor;
      if (!c || !c->source || !c->source->geom_obj) continue;
      // No early exit: the pole check below needs the other feeders visited too.
      if (self(self, c->source->geom_obj)) any = true;
    }
    if (any) seen[g] = true;
    return any;
  };
  if (!test(test, this)) return false;
  if (!require_pole) return true;
  for (const auto& [g, automated] : seen)
    if (automated && g->SF_ObjType() == ObjType::Pole) return true;
  return false;
}

void Goal::SF_Emit(SFSave& save) {
  GeometryObject::SF_Emit(save);
  save.geom_obj->add_selected_recipe_or_id(goalId);
  save.geom_obj->add_progress(static_cast<float>(achieved_so_far));
}

void Goal::SF_Load(SFLoad& load, const FabrikonSave::GeomObj* s_geomobj) {
  GeometryObject::SF_Load(load, s_geomobj);
  // Progress is stored as a float; rounding restores the count, including the -1 mark.
  achieved_so_far = static_cast<int32_t>(std::lround(s_geomobj->progress()));
}

void Goal::DumpState(nlohmann::json& state) const {
  state["item"] = goal.item ? goal.item->name : std::string();
  state["delivered"] = achieved_so_far;
  state["required"] = goal.count;
}

REGISTER_COMPONENT(Goal);

}  // namespace fab
