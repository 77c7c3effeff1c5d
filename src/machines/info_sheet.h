// InfoSheet: a board the player carries like a machine. One 2020-pixel square image, drawn off-screen on
// demand, shows every recipe as rows of item pictures (goal items on a reached or not-reached
// background) and, for the selected recipe, its picture with rates, the item large, the machine that
// makes it, its mines and the state of the goal that asks for it. Pointing at a picture highlights it;
// the trigger on it selects that recipe. Goals ask for redraws through UpdateImages, whose filter keeps
// deliveries to goals the sheets do not show from redrawing them.
#pragma once

#include <array>
#include <map>
#include <set>
#include <vector>

#include "core/catalogue.h"
#include "engine/render/render_types.h"
#include "engine/routine.h"
#include "machines/machine.h"

namespace engine {
class MaterialPropertyBlock;
class MeshRenderer;
class RenderTexture;
class Texture;
}  // namespace engine

namespace fab {

class InfoSheet : public Machine {
 public:
  static constexpr int X_START = 50;
  static constexpr int X_STEP = 240;
  static constexpr int Y_START = 30;
  static constexpr int Y_ITEM = 192;
  static constexpr int Y_STEP = 236;
  static constexpr int N_LINES = 4;

  struct Parameters {
    std::optional<std::array<std::vector<Recipe*>, N_LINES>> lines;
    int rt_size = 2020;
    float inv_rt_size = 1.0f / 2020;
    engine::Rect selected_highlight_rect{-1, -1, 0, 0};
  };

  Recipe* selectedRecipe = nullptr;
  template <class F>
  static void Fields(F& f) {
    f.Add(FAB_FIELD(InfoSheet, selectedRecipe));
  }

  engine::RenderTexture* rt = nullptr;
  Parameters param;
  std::unique_ptr<engine::MaterialPropertyBlock> mpb;
  engine::Ref<engine::MeshRenderer> rend1;
  int latest_hover = -1;
  // The goal line of the selected recipe as last drawn (shown in the world dump).
  std::string status_text;

  static inline int _prop_highlight_rectangle = 0;
  // Machine pictures per recipe kind; a picture whose texture went with its scene is made again.
  static inline std::map<Recipe::Kind, engine::Ref<engine::Texture>> recipe_machines;
  // The filter value standing for every change.
  static const void* const ALL;
  static inline std::set<const void*> update_filter;

  ~InfoSheet() override;

  static void UpdateImages(const void* filter);
  void UpdateImage();
  engine::Rect GetScreenRect(int x, int y) const;
  int GetLineNum(float y) const;
  int GetColNum(float x) const;
  void SetHighlightRect(const engine::Rect& r);
  bool TryGetIcon(const VelourUI::Controller& ctrl, int& x, int& y) const;
  void SwitchToRecipe(VelourUI::Controller* ctrl, Recipe* new_recipe, bool from_bottom);

  void StartWhenWorldReady() override;
  void OnDestroy() override;
  void Ht_onEnter(VelourUI::Controller* ctrl) override;
  void Ht_onMoveOver(VelourUI::Controller* ctrl) override;
  void Ht_onLeave(VelourUI::Controller* ctrl) override;
  void Ht_onTriggerDown(VelourUI::Controller* ctrl) override;
  void Ht_onTriggerDrag(VelourUI::Controller* ctrl) override;
  void Ht_onTriggerUp(VelourUI::Controller* ctrl) override;

  FabrikonSave::ObjType SF_ObjType() const override { return FabrikonSave::ObjType::InfoSheet; }
  void SF_Emit(SFSave& save) override;
  void SF_Load(SFLoad& load, const FabrikonSave::GeomObj* s_geomobj) override;
  void DumpState(nlohmann::json& state) const override;

  // The machine picture of a recipe kind, or null when no item stands for that machine.
  static engine::Texture* MachinePicture(Recipe::Kind kind);

 private:
  void BuildLines();
  engine::Routine Bump(bool from_bottom);
  engine::RoutineHandle bump_{};
  engine::Ref<engine::RenderTexture> big_picture_;
  const ItemDescription* big_item_ = nullptr;
  bool over_picture_ = false;  // the trigger went down on a picture: no drag follows
};

}  // namespace fab
