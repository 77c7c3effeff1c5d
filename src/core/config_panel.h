// ConfigPanel: the recipe chooser shown on a configurable machine (the assembler) while a controller
// points at its panel. In hover mode it shows the machine's recipe; while the trigger is held it lays
// every assembler recipe out in a row beside it, follows the hand sideways (scrolling the row when the
// hand is held far out) and on release sets the recipe under the hand. IConfigurableMachine is what the
// panel sees of the machine.
#pragma once

#include <functional>
#include <map>
#include <vector>

#include "engine/component.h"
#include "engine/math.h"
#include "vrui/controller_tracker.h"

namespace engine {
class Image;
class RawImage;
class Text;
class Node;
}  // namespace engine

namespace fab {

class Recipe;

class IConfigurableMachine {
 public:
  virtual ~IConfigurableMachine() = default;
  virtual Recipe* GetCurrentRecipe() const = 0;
  virtual void ChangeRecipe(Recipe* new_recipe) = 0;
};

class ConfigPanel : public engine::Component {
 public:
  static constexpr float SCROLL_DEAD_ZONE = 0.4f;
  static constexpr float SCROLL_SPEED = 1.8f;

  engine::Ref<engine::Image> recipePanelImage;
  engine::Ref<engine::Text> recipeText;
  engine::Ref<engine::RawImage> imageI1, imageI2, imageO;
  engine::Ref<engine::Text> totalI1, totalI2;
  engine::Color colorOther{0.75f, 0.78f, 0.82f, 1};
  engine::Color colorHover{0.85f, 0.95f, 1.0f, 1};
  engine::Color colorPress{1.0f, 0.9f, 0.55f, 1};
  template <class F>
  static void Fields(F& f) {
    f.Add(FAB_FIELD(ConfigPanel, recipePanelImage))
        .Add(FAB_FIELD(ConfigPanel, recipeText))
        .Add(FAB_FIELD(ConfigPanel, imageI1))
        .Add(FAB_FIELD(ConfigPanel, imageI2))
        .Add(FAB_FIELD(ConfigPanel, imageO))
        .Add(FAB_FIELD(ConfigPanel, totalI1))
        .Add(FAB_FIELD(ConfigPanel, totalI2))
        .Add(FAB_FIELD(ConfigPanel, colorOther))
        .Add(FAB_FIELD(ConfigPanel, colorHover))
        .Add(FAB_FIELD(ConfigPanel, colorPress));
  }

  // Ordered by `ordering`, stable; set once at world creation.
  static inline std::vector<Recipe*> assembler_recipes;
  static void SetupAssemblerRecipes(const std::vector<Recipe*>& recipes);

  VelourUI::IControllerTrackerPtr ht;
  IConfigurableMachine* cfg_machine = nullptr;
  engine::Ref<engine::Component> cfg_component;  // the machine as a component, to see it go
  Recipe* current_recipe = nullptr;
  std::map<int, engine::Ref<engine::Node>> extras;
  int extra_selected = 0;
  std::function<Recipe*(int)> get_recipe_from_index;
  engine::Vector2 positionImageI1{0, 0};
  engine::Vector3 trigger_down_pos{0, 0, 0};

  void Enter(VelourUI::IControllerTrackerPtr tracker, IConfigurableMachine* machine, engine::Component* as_component);
  void SetHoverMode();
  void FillPanel(Recipe* recipe, const engine::Color& colour);
  void ClearExtras();

  void Ht_onTriggerDown(VelourUI::Controller* ctrl);
  void Ht_onTriggerDrag(VelourUI::Controller* ctrl);
  void Ht_onTriggerUp(VelourUI::Controller* ctrl);
  void Ht_onLeave(VelourUI::Controller* ctrl);
  void OnDestroy() override;

  // The offset under a global point: its x in the row's frame over the panel width, rounded.
  int OffsetAt(const engine::Vector3& global) const;
  float PanelWidth() const;

 private:
  void Unsubscribe();
  void ColourExtra(int offset, const engine::Color& colour);
};

}  // namespace fab
