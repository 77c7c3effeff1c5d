// Mine: the scene's source of raw items; placed by the scene and never dragged. An automatic mine pushes
// one item into its output every `time` seconds (optionally waiting for the items of the goals it
// depends on); a manual mine, which has no output, throws an item out while the trigger is held on it.
#pragma once

#include <cstdint>
#include <vector>

#include "core/geometry_object.h"
#include "engine/fields.h"
#include "machines/output_space.h"

namespace VelourUI {
class Controller;
}

namespace fab {

class Goal;

// Seconds that must be above zero; anything else is a content error naming the file and field.
struct PositiveSeconds {
  float value = 1.0f;
  operator float() const { return value; }
};

class Mine : public GeometryObject {
 public:
  int32_t mineId = 0;
  ItemDescription* itemDescription = nullptr;
  PositiveSeconds time;
  bool isManual = false;
  std::vector<engine::Ref<Goal>> dependentGoals;
  template <class F>
  static void Fields(F& f) {
    f.Add(FAB_FIELD(Mine, mineId))
        .Add(FAB_FIELD(Mine, itemDescription))
        .Add(FAB_FIELD(Mine, time))
        .Add(FAB_FIELD(Mine, isManual))
        .Add(FAB_FIELD(Mine, dependentGoals));
  }

  float progress = 0;
  float alpha = 0;
  engine::Ref<OutputConnector> conn;

  bool isDependent() const { return !dependentGoals.empty(); }

  void Start() override;
  void StartWhenWorldReady() override;
  void LateControllersUpdate() override;
  engine::Vector4 NullProjExtra() const override;
  engine::Vector4 ComputeHighlightProjExtra(engine::Node* view) override;
  bool IsBlipDetectorItem(ItemDescription* item) const override { return item && item == itemDescription; }
  std::optional<Recipe::Kind> GetMachineKind() const override { return Recipe::Kind::Mine; }
  FabrikonSave::ObjType SF_ObjType() const override { return FabrikonSave::ObjType::Mine; }
  bool SF_Load_IgnorePos() const override { return true; }
  bool SF_StaysWithScene() const override { return true; }
  int32_t SF_SceneId() const override { return mineId; }
  void SF_Emit(SFSave& save) override;
  void SF_Load(SFLoad& load, const FabrikonSave::GeomObj* s_geomobj) override;
  void DumpState(nlohmann::json& state) const override;

  // The manual mine's hand handlers.
  void Ht_onEnter(VelourUI::Controller* ctrl);
  void Ht_onLeave(VelourUI::Controller* ctrl);
  void Ht_onTriggerDown(VelourUI::Controller* ctrl);
  void Ht_onTriggerDrag(VelourUI::Controller* ctrl);
  void Ht_onTriggerUp(VelourUI::Controller* ctrl);

 private:
  void AutomaticStep();
  OutputSpace output_space_;
};

}  // namespace fab

template <>
struct engine::FieldTraits<fab::PositiveSeconds> {
  static void Load(fab::PositiveSeconds& v, const Json& j, LoadContext& ctx) {
    FieldTraits<float>::Load(v.value, j, ctx);
    if (!(v.value > 0.0f)) ctx.Fail("must be above 0");
  }
  static void Copy(fab::PositiveSeconds& dst, const fab::PositiveSeconds& src, const CloneMap&) { dst = src; }
};
