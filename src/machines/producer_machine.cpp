/*
 * Runs the production cycle of recipe machines frame by frame and saves, loads and dumps its
 * state. ReceiveItem accepts an item and sets working_on_recipe; from then on
 * LateControllersUpdate calls UpdateOneStep, which moves working_progress from 0 to 1, pushes the
 * result and clears the recipe through FinishProduction. A non-null recipe is what marks a machine
 * as busy. Constructor uses the base cycle as it stands, while Forge replaces UpdateOneStep to
 * spread several inputs and outputs over one run.
 */
#include "machines/producer_machine.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/connector.h"
#include "engine/component.h"
#include "engine/time.h"
#include "game/controller_sound.h"
#include "save/sf_load.h"
#include "save/sf_save.h"

namespace fab {

// --- ProducerMachine ---

void ProducerMachine::StartProducing(Recipe* recipe) {
  working_on_recipe = recipe;
  working_progress = 0;
}

// The recipe is cleared before ProductionDone runs, so an override gets the old progress as an
// argument and finds the machine idle.
void ProducerMachine::FinishProduction() {
  const float prev = working_progress;
  highlight = 0;
  working_progress = 0;
  working_on_recipe = nullptr;
  ProductionDone(prev);
}

void ProducerMachine::InterruptProducing() {
  working_on_recipe = nullptr;
  working_progress = 0;
  highlight = 0;
}

ProgressPanel::ProgressText ProducerMachine::GetProgressText() const {
  // The exact comparisons work because UpdateOneStep leaves progress at precisely 0 until a start
  // and sets it to precisely 1 when the push fails.
  if (progress() && (working_progress == 0.0f || working_progress == 1.0f))
    return ProgressPanel::ProgressText::WaitingForOutputSpace;
  return ProgressPanel::ProgressText::NoText;
}

bool ProducerMachine::OutputBlocked() { return output_space_.Blocked(GetOutputConnector()); }

bool ProducerMachine::PushOutput(ItemDescription* item) {
  OutputConnector* out = GetOutputConnector();
  return out && out->PushItem(item);
}

void ProducerMachine::PlayItemEnter(InputConnector* conn) {
  if (!conn) return;
  if (ControllerSound* tpl = ControllerSound::prefab(); tpl->itemEnterEffect)
    tpl->itemEnterEffect->PlayAtPhysicsPos(conn->PhysicsPos());
}

// Progress 0 means accepted but not begun, and 1 means finished but not delivered. A held unit is
// retried on the next update: progress rises past 1, the push is tried again and a failure sets it
// back to 1.
void ProducerMachine::UpdateOneStep() {
  float dt = engine::Time::deltaTime;
  if (working_progress == 0.0f) {
    if (OutputBlocked()) {
      WaitingForOutputSpace();
      return;
    }
    ReallyStartProducing();
    // The first step counts half a frame and is at least 1e-10, so progress leaves 0 even when
    // deltaTime is 0; otherwise ReallyStartProducing would run again on the next update.
    dt = std::max(dt * 0.5f, 1e-10f);
  }
  working_progress += dt / working_on_recipe->time;
  if (working_progress < 1.0f) {
    highlight = working_progress;
    return;
  }
  if (PushOutput(working_on_recipe->outputs[0].item)) {
    FinishProduction();
    EmitSound();
  } else {
    highlight = 1;
    working_progress = 1;
    WaitingForOutputSpace();
  }
}

void ProducerMachine::LateControllersUpdate() {
  if (progress()) UpdateOneStep();
  Machine::LateControllersUpdate();
}

void ProducerMachine::SF_Emit(SFSave& save) {
  Machine::SF_Emit(save);
  // The common part writes every other value; negative infinity is saved here.
  if (highlight == NO_HIGHLIGHT) save.geom_obj->add_highlight(highlight);
  if (progress()) {
    save.geom_obj->add_progress(working_progress);
    save.geom_obj->add_working_on_recipe(SFSave::ToInt(working_on_recipe));
  }
}

void ProducerMachine::SF_Load(SFLoad& load, const FabrikonSave::GeomObj* s_geomobj) {
  Machine::SF_Load(load, s_geomobj);
  highlight = s_geomobj->highlight();
  // Reset first, so that a recipe id of 0 or one not found in the catalogue leaves the machine
  // idle at progress 0, whatever progress was stored.
  working_on_recipe = nullptr;
  working_progress = 0;
  if (Recipe* r = load.GetRecipe(s_geomobj->working_on_recipe())) {
    working_on_recipe = r;
    working_progress = s_geomobj->progress();
  }
}

void ProducerMachine::DumpState(nlohmann::json& state) const {
  state["recipe"] = working_on_recipe ? nlohmann::json(working_on_recipe->name) : nlohmann::json(nullptr);
  state["progress"] = working_progress;
}

// --- Constructor ---

bool Constructor::ReceiveItem(InputConnector* conn, ItemDescription* item) {
  if (progress() || OutputBlocked()) return false;
  auto it = simple_recipes_by_item().find(item);
  if (it == simple_recipes_by_item().end()) return false;
  StartProducing(it->second);
  PlayItemEnter(conn);
  return true;
}

void Constructor::EmitSound() {
  if (ControllerSound* tpl = ControllerSound::prefab(); tpl->constructorEffect)
    tpl->constructorEffect->PlayAtPhysicsPos(node()->position());
}

// --- Forge ---

InputConnector* Forge::fuel_input() {
  if (!fuel_looked_up_) {
    fuel_looked_up_ = true;
    auto ins = node()->GetComponentsInChildren<InputConnector>(true);
    if (!ins.empty()) fuel_input_ = ins.front();
  }
  return fuel_input_.get();
}

bool Forge::ReceiveItem(InputConnector* conn, ItemDescription* item) {
  const bool on_fuel = conn == fuel_input();
  if (!progress()) {
    if (on_fuel) {
      if (item && item->isFuel) {
        // Negative infinity has to become 0 first, or the max below would jump straight to -1. An
        // offer lowers the value by 3 times deltaTime, while the late update raises it by one
        // deltaTime.
        if (highlight == NO_HIGHLIGHT || highlight > 0) highlight = 0;
        highlight = std::max(highlight - 3.0f * engine::Time::deltaTime, -1.0f);
      }
      return false;
    }
    if (OutputBlocked()) return false;
    auto it = simple_recipes_by_item().find(item);
    if (it == simple_recipes_by_item().end()) return false;
    // Fuel is popped last, after output space and recipe are settled, so a refused item costs no
    // fuel.
    InputConnector* fuel = fuel_input();
    if (!fuel || !fuel->TryPopItemWaitingAtInputConnector([](ItemDescription* d) { return d && d->isFuel; }))
      return false;
    highlight = 0;
    n_got_inputs = 1;
    n_producing_output = 1;
    blocked_for_input = false;
    StartProducing(it->second);
    PlayItemEnter(conn);
    return true;
  }
  if (on_fuel) return false;
  const Recipe::Stack& in = working_on_recipe->inputs[0];
  if (item == in.item) {
    // The next input is accepted a little before it is needed. With 2 inputs and 1 received, that
    // is from progress (1 - 0.2371134) / 2, about 0.38, while the run would stall at 0.5.
    if (n_got_inputs < in.count && working_progress * in.count >= n_got_inputs - EARLY_INPUT) {
      PlayItemEnter(conn);
      ++n_got_inputs;
      return true;
    }
    return false;
  }
  // A starved forge that is offered an item of another recipe abandons its run, and the inputs
  // already taken are lost. The item is still refused now; a later offer can start its recipe.
  if (blocked_for_input && simple_recipes_by_item().count(item)) FinishProduction();
  return false;
}

// Output k of n is due at progress k / n and needs that share of the inputs. With 2 inputs and 4
// outputs, one input covers outputs 1 and 2, due at 0.25 and 0.5; then progress is held at 0.5 and
// blocked_for_input is set until the second input arrives. The loop lets one long frame deliver
// several outputs.
void Forge::UpdateOneStep() {
  const int c = working_on_recipe->inputs[0].count;
  const int n = working_on_recipe->outputs[0].count;
  ItemDescription* out_item = working_on_recipe->outputs[0].item;
  blocked_for_input = false;
  working_progress += engine::Time::deltaTime / working_on_recipe->time;
  float p = working_progress;
  while (n * n_got_inputs >= c * n_producing_output) {
    if (p * n < n_producing_output) {
      highlight = p;
      return;
    }
    if (!PushOutput(out_item)) {
      // Pulled back to the due point, so waiting for space gains no progress and the same output
      // is tried on the next update.
      highlight = working_progress = static_cast<float>(n_producing_output) / n;
      return;
    }
    ControllerSound* tpl = ControllerSound::prefab();
    if (n_producing_output >= n) {
      FinishProduction();
      if (tpl->forgeFinalEffect) tpl->forgeFinalEffect->PlayAtPhysicsPos(node()->position());
      return;
    }
    if (tpl->forgeProgressEffect) tpl->forgeProgressEffect->PlayAtPhysicsPos(node()->position());
    ++n_producing_output;
    p = working_progress;
  }
  if (p * c >= n_got_inputs) {
    blocked_for_input = true;
    highlight = working_progress = static_cast<float>(n_got_inputs) / c;
  } else {
    highlight = p;
  }
}

void Forge::ProductionDone(float) {
  n_got_inputs = 0;
  n_producing_output = 0;
}

void Forge::LateControllersUpdate() {
  ProducerMachine::LateControllersUpdate();
  if (highlight < 0 && highlight != NO_HIGHLIGHT) highlight = std::min(highlight + engine::Time::deltaTime, 0.0f);
}

engine::Vector4 Forge::ComputeHighlightProjExtra(engine::Node*) {
  constexpr float TWO_PI = 6.2831855f, INV_TWO_PI = 0.15915494f;
  if (highlight < 0) return {0, 0, 0, 25.0f / (highlight - 0.001f)};
  float h = std::clamp(highlight, 0.0f, 1.0f);
  // Wraps the upper half to negative values so that the angle stays within -pi to pi: 0.75 becomes
  // -0.25, which gives about 1.57.
  if (h >= 0.5f) h -= 1.0f;
  const float c = working_on_recipe ? static_cast<float>(working_on_recipe->inputs[0].count) : 0.0f;
  const float n = working_on_recipe ? static_cast<float>(working_on_recipe->outputs[0].count) : 0.0f;
  return {h * -TWO_PI, -c * INV_TWO_PI, -n * INV_TWO_PI, -25.0f};
}

void Forge::SF_Emit(SFSave& save) {
  ProducerMachine::SF_Emit(save);
  save.geom_obj->add_input_info(n_got_inputs);
  save.geom_obj->add_output_info(n_producing_output);
}

void Forge::SF_Load(SFLoad& load, const FabrikonSave::GeomObj* s_geomobj) {
  ProducerMachine::SF_Load(load, s_geomobj);
  // blocked_for_input is not stored, since the next UpdateOneStep works it out from progress and
  // these two counters.
  n_got_inputs = s_geomobj->input_info();
  n_producing_output = s_geomobj->output_info();
}

void Forge::DumpState(nlohmann::json& state) const {
  ProducerMachine::DumpState(state);
  state["inputs_in"] = n_got_inputs;
  state["producing_output"] = n_producing_output;
  state["blocked_for_input"] = blocked_for_input;
}

REGISTER_COMPONENT(Constructor);
REGISTER_COMPONENT(Forge);

}  // namespace fab
