/*
 * Shows a machine's recipe and lets a held trigger pick another from a row of copies. Enter
 * subscribes to the controller tracker and shows the current recipe; trigger down builds the row,
 * drag moves the selection, and trigger up applies it and returns to hover mode. Copies are keyed
 * by their offset from the current recipe, with 0 standing for the panel itself, and that offset
 * links the layout, the highlight and the final choice. Leaving or destruction ends the
 * subscriptions.
 */
#include "core/config_panel.h"

#include <algorithm>
#include <cmath>

#include "core/canvas_builder.h"
#include "core/catalogue.h"
#include "core/progress_panel.h"
#include "core/world.h"
#include "engine/engine.h"
#include "engine/instantiate.h"
#include "engine/content.h"
#include "engine/log.h"
#include "engine/render/texture.h"
#include "engine/time.h"
#include "engine/ui/image.h"
#include "engine/ui/raw_image.h"
#include "engine/ui/rect_transform.h"
#include "engine/ui/text.h"
#include "game/controller_sound.h"
#include "game/fabrikon_controller.h"
#include "vrui/controller.h"

namespace fab {

namespace {
// The member pointer chooses which of the controller's sounds to play; a missing controller, sound
// component or source means silence.
void Play(engine::Ref<engine::AudioSource> ControllerSound::*which, VelourUI::Controller* ctrl) {
  if (!ctrl) return;
  if (ControllerSound* snd = ControllerSound::Get(*ctrl); snd && (snd->*which)) (snd->*which)->Play();
}
void SetPicture(engine::RawImage* img, ItemDescription* item) {
  if (img) img->texture = item ? static_cast<engine::Texture*>(CanvasBuilder::Get()->GetItemImage(item)) : nullptr;
}
}  // namespace

void ConfigPanel::SetupAssemblerRecipes(const std::vector<Recipe*>& recipes) {
  assembler_recipes = recipes;
  // This order is also the left-to-right order of the row, since the trigger handler places
  // recipes by their index here.
  std::stable_sort(assembler_recipes.begin(), assembler_recipes.end(),
                   [](const Recipe* a, const Recipe* b) { return a->ordering < b->ordering; });
}

void ConfigPanel::Enter(VelourUI::IControllerTrackerPtr tracker, IConfigurableMachine* machine,
                        engine::Component* as_component) {
  // Must be recorded before SetHoverMode: FillPanel shifts imageI1 for recipes with fewer than two
  // inputs and computes from this original place.
  positionImageI1 = AnchoredPosition(imageI1.get());
  ht = std::move(tracker);
  cfg_machine = machine;
  cfg_component = as_component;
  // Each handler added here needs its counterpart in Unsubscribe.
  if (ht) {
    ht->onTriggerDown().Add(this, &ConfigPanel::Ht_onTriggerDown);
    ht->onTriggerDrag().Add(this, &ConfigPanel::Ht_onTriggerDrag);
    ht->onTriggerUp().Add(this, &ConfigPanel::Ht_onTriggerUp);
    ht->onLeave().Add(this, &ConfigPanel::Ht_onLeave);
  }
  extras.clear();
  SetHoverMode();
}

void ConfigPanel::SetHoverMode() {
  // cfg_machine is a plain pointer and cannot tell that the machine is gone; cfg_component can, so
  // both are tested before the machine is called.
  current_recipe = cfg_machine && cfg_component ? cfg_machine->GetCurrentRecipe() : nullptr;
  FillPanel(current_recipe, colorHover);
  ClearExtras();
}

void ConfigPanel::FillPanel(Recipe* recipe, const engine::Color& colour) {
  if (!recipePanelImage) return;
  recipePanelImage->color = colour;
  engine::Node* bg = recipePanelImage->node();
  // Without a recipe the contents are hidden and only the coloured background remains.
  for (int i = 0; i < bg->childCount(); ++i) bg->GetChild(i)->SetActive(recipe != nullptr);
  if (!recipe) return;
  if (recipeText) recipeText->SetText(recipe->GetRecipeName());
  const bool has_input = !recipe->inputs.empty();
  SetPicture(imageI1.get(), has_input ? recipe->inputs[0].item : nullptr);
  if (totalI1) totalI1->SetText(has_input ? std::to_string(recipe->inputs[0].count) : std::string());
  SetPicture(imageO.get(), recipe->outputs.empty() ? nullptr : recipe->outputs[0].item);
  // At most two inputs and one output are shown, whatever the recipe holds.
  if (recipe->inputs.size() >= 2) {
    SetAnchoredPosition(imageI1.get(), positionImageI1);
    if (imageI2) imageI2->node()->SetActive(true);
    SetPicture(imageI2.get(), recipe->inputs[1].item);
    if (totalI2) totalI2->SetText(std::to_string(recipe->inputs[1].count));
  } else {
    // A single input sits midway between the two input places: with imageI1 at x = -60 and imageI2
    // at x = -20 it goes to -40.
    SetAnchoredPosition(imageI1.get(), (positionImageI1 + AnchoredPosition(imageI2.get())) * 0.5f);
    if (imageI2) imageI2->node()->SetActive(false);
  }
}

void ConfigPanel::ClearExtras() {
  for (auto& [offset, n] : extras)
    if (offset != 0 && n) {
      n->SetActive(false);
      engine::Destroy(n.get());
    }
  extras.clear();
}

float ConfigPanel::PanelWidth() const {
  // The fallback width of 1 gives OffsetAt a divisor when there is no rect transform.
  engine::RectTransform* r = recipePanelImage ? engine::RectOf(recipePanelImage->node()) : nullptr;
  return r ? r->rect().width : 1.0f;
}

int ConfigPanel::OffsetAt(const engine::Vector3& global) const {
  if (!recipePanelImage) return 0;
  engine::Node* row = recipePanelImage->node()->parent();
  const engine::Vector3 local = row ? row->InverseTransformPoint(global) : global;
  // With the panel at x = 0 and a width of 200, a hand at x = 290 gives 1.45 and so offset 1,
  // while 310 gives 1.55 and offset 2. Places to the left are negative.
  return static_cast<int>(std::lround((local.x - AnchoredPosition(recipePanelImage.get()).x) / PanelWidth()));
}

void ConfigPanel::ColourExtra(int offset, const engine::Color& colour) {
  auto it = extras.find(offset);
  if (it == extras.end() || !it->second) return;
  if (auto* img = it->second->GetComponent<engine::Image>()) img->color = colour;
}

void ConfigPanel::Ht_onTriggerDown(VelourUI::Controller* ctrl) {
  if (!recipePanelImage) return;
  const auto& recipes = assembler_recipes;
  auto found = std::find(recipes.begin(), recipes.end(), current_recipe);
  // If the machine has no recipe, c is -1: the first recipe then lies at offset 1, and offset 0
  // maps to index -1, which yields null.
  const int c = found == recipes.end() ? -1 : static_cast<int>(found - recipes.begin());
  ClearExtras();
  // Inverse of the placement below: with c = 2, offset -1 gives recipe 1. The lambda copies c, so
  // it does not depend on current_recipe staying the same.
  get_recipe_from_index = [c](int offset) -> Recipe* {
    const int i = c + offset;
    return i >= 0 && i < static_cast<int>(assembler_recipes.size()) ? assembler_recipes[i] : nullptr;
  };
  engine::Node* bg = recipePanelImage->node();
  const float width = PanelWidth();
  const engine::Vector2 home = AnchoredPosition(recipePanelImage.get());
  for (int j = 0; j < static_cast<int>(recipes.size()); ++j) {
    if (j == c) continue;
    // The panel serves as its own mould: it is filled with each other recipe in turn and then
    // copied, which is why it has to be refilled with the current recipe after the loop.
    FillPanel(recipes[j], colorOther);
    engine::Node* dup = engine::Instantiate(bg, bg->parent());
    // A picture is no content field, so the copy does not carry it.
    auto from = bg->GetComponentsInChildren<engine::RawImage>(true);
    auto to = dup->GetComponentsInChildren<engine::RawImage>(true);
    for (size_t i = 0; i < from.size() && i < to.size(); ++i) to[i]->texture = from[i]->texture;
    // The copy's first input picture takes the place FillPanel has just chosen for this recipe,
    // centred or not.
    if (engine::Node* i1 = dup->Find("RawImage I1"))
      if (engine::RectTransform* r = engine::RectOf(i1)) r->SetAnchoredPosition(AnchoredPosition(imageI1.get()));
    if (engine::RectTransform* r = engine::RectOf(dup))
      r->SetAnchoredPosition(home + engine::Vector2(width * static_cast<float>(j - c), 0));
    extras[j - c] = dup;
  }
  FillPanel(current_recipe, colorPress);
  // Registered so that ColourExtra can recolour the panel like a copy; ClearExtras skips this
  // entry.
  extras[0] = bg;
  extra_selected = 0;
  ctrl->HapticPulse(FabrikonController::HAPTIC_DRAG);
  trigger_down_pos = ctrl->position();
  Play(&ControllerSound::uiHover2Sound, ctrl);
}

void ConfigPanel::Ht_onTriggerDrag(VelourUI::Controller* ctrl) {
  // An empty map means no trigger press has laid out the row, so there is nothing to drag.
  if (!recipePanelImage || extras.empty()) return;
  const engine::Vector3 right = node()->right();
  const float d = engine::Dot(ctrl->position() - trigger_down_pos, right);
  // Scrolling stops once the selection has left the row, so the row cannot run away without end.
  if (std::abs(d) > SCROLL_DEAD_ZONE && extras.count(extra_selected)) {
    const float sign = d > 0 ? 1.0f : -1.0f;
    // The row moves against the hand, at a speed growing from zero at the edge of the dead zone.
    // At d = 0.6 the amount is -(0.6 - 0.4) * 1.8, or -0.36 units per second; at d = -0.6 it is
    // +0.36.
    const float amount = -(d - SCROLL_DEAD_ZONE * sign) * engine::Time::deltaTime * SCROLL_SPEED;
    node()->SetPosition(node()->position() + right * amount);
  }
  // Computed after the scroll, because the row may have moved under a hand that stayed still.
  const int offset = OffsetAt(ctrl->position());
  if (offset == extra_selected) return;
  ColourExtra(extra_selected, colorOther);
  // Stored even where no copy exists; on release such an offset maps to no recipe and the machine
  // keeps its own.
  extra_selected = offset;
  if (extras.count(offset) && extras[offset]) {
    ColourExtra(offset, colorPress);
    ctrl->HapticPulse(FabrikonController::HAPTIC_DRAG);
    Play(&ControllerSound::uiHover2Sound, ctrl);
  }
}

void ConfigPanel::Ht_onTriggerUp(VelourUI::Controller* ctrl) {
  // Undoes the scrolling done while dragging.
  node()->SetLocalPosition({0, 0, 0});
  if (extra_selected != 0) {
    Recipe* r = get_recipe_from_index ? get_recipe_from_index(extra_selected) : nullptr;
    if (r && cfg_machine && cfg_component) cfg_machine->ChangeRecipe(r);
    Play(&ControllerSound::uiSelectSound, ctrl);
  }
  get_recipe_from_index = nullptr;
  // Comes after ChangeRecipe, so that the panel reads the new recipe back from the machine; it
  // also removes the copies.
  SetHoverMode();
}

// Resetting ht makes a second call harmless: Ht_onLeave calls this and then destroys the node,
// whose OnDestroy calls it again.
void ConfigPanel::Unsubscribe() {
  if (!ht) return;
  ht->onTriggerDown().Remove(this, &ConfigPanel::Ht_onTriggerDown);
  ht->onTriggerDrag().Remove(this, &ConfigPanel::Ht_onTriggerDrag);
  ht->onTriggerUp().Remove(this, &ConfigPanel::Ht_onTriggerUp);
  ht->onLeave().Remove(this, &ConfigPanel::Ht_onLeave);
  ht.reset();
}

void ConfigPanel::Ht_onLeave(VelourUI::Controller*) {
  Unsubscribe();
  ClearExtras();
  node()->SetActive(false);
  engine::Destroy(node());
}

void ConfigPanel::OnDestroy() { Unsubscribe(); }

// Runs during static initialisation. The reset hook empties the recipe list, which holds plain
// pointers into the catalogue.
static const bool kConfigPanelHooks = [] {
  World::hooks().setupAssemblerRecipes = &ConfigPanel::SetupAssemblerRecipes;
  engine::Engine::hooks().reset.Add([] { ConfigPanel::assembler_recipes.clear(); });
  return true;
}();

REGISTER_COMPONENT(ConfigPanel);

}  // namespace fab
