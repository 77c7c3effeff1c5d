// Goal: a fixed receiver placed by the scene that asks for one item. A standalone goal (count > 0)
// takes and counts deliveries and writes the progress into the game title; a dependent goal (count <= 0)
// only reports that its item waits, and the mines that depend on it take the item when they start.
#pragma once

#include <cstdint>

#include "core/catalogue.h"
#include "core/geometry_object.h"

namespace fab {

class Goal : public GeometryObject {
 public:
  static constexpr float H_WAIT = 0.15f;
  static constexpr float big_pi = 3.1416027545928955f;

  int32_t goalId = 0;
  Recipe::Stack goal;
  bool goalIgnoredForInfoSheet = false;
  template <class F>
  static void Fields(F& f) {
    f.Add(FAB_FIELD(Goal, goalId)).Add(FAB_FIELD(Goal, goal)).Add(FAB_FIELD(Goal, goalIgnoredForInfoSheet));
  }

  float alpha = 0;
  int32_t achieved_so_far = 0;
  bool output_waiting = false;
  float anim_start_time = 0;

  bool GoalIsAchieved() const { return goal.count > 0 && achieved_so_far >= goal.count; }
  bool GoalInfoSheetIsGreen() const { return goal.count > 0 ? achieved_so_far >= goal.count : achieved_so_far != 0; }
  bool GoalIsStandalone(int& achieved) const {
    achieved = achieved_so_far;
    return goal.count > 0;
  }
  int32_t GoalAchievedSoFar() const { return achieved_so_far; }
  // The goal's item waits at the end of the input; it is left there.
  bool GoalReadyAndWaiting();
  // A dependent mine takes the waiting item.
  void GoalAcceptNow();
  // Fed through conveyors from a source that works by itself (a mine or a magnet collector); with
  // `require_pole`, through a pole on such a chain.
  bool AutomationWasAchievedSimple(bool require_pole);

  InputConnector* conn() const { return GetInputConnector(); }

  bool ReceiveItem(InputConnector* connector, ItemDescription* item) override;
  void LateControllersUpdate() override;
  engine::Vector4 NullProjExtra() const override;
  engine::Vector4 ComputeHighlightProjExtra(engine::Node* view) override;
  bool IsBlipDetectorItem(ItemDescription* item) const override { return item && item == goal.item; }
  FabrikonSave::ObjType SF_ObjType() const override { return FabrikonSave::ObjType::Goal; }
  bool SF_Load_IgnorePos() const override { return true; }
  bool SF_StaysWithScene() const override { return true; }
  int32_t SF_SceneId() const override { return goalId; }
  void SF_Emit(SFSave& save) override;
  void SF_Load(SFLoad& load, const FabrikonSave::GeomObj* s_geomobj) override;
  void DumpState(nlohmann::json& state) const override;

 private:
  float ProjZ() const;
  float ProjW() const;
};

}  // namespace fab
