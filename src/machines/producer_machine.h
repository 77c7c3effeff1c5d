// ProducerMachine: the production cycle shared by machines that turn input items into output items by a
// recipe (accept, wait for output space, run, hold the finished unit until the output takes it), and the
// two machines that choose their recipe from the arriving item: Constructor (one in, one out) and Forge
// (a fuel input, staged inputs and outputs).
#pragma once

#include <cstdint>

#include "core/catalogue.h"
#include "core/progress_panel.h"
#include "machines/machine.h"
#include "machines/output_space.h"

namespace fab {

class ProducerMachine : public Machine {
 public:
  float working_progress = 0;
  Recipe* working_on_recipe = nullptr;

  bool progress() const { return working_on_recipe != nullptr; }

  void StartProducing(Recipe* recipe);
  void FinishProduction();
  void InterruptProducing();
  ProgressPanel::ProgressText GetProgressText() const;

  // One frame of production, while producing.
  virtual void UpdateOneStep();
  virtual void ReallyStartProducing() {}
  virtual void WaitingForOutputSpace() {}
  virtual void ProductionDone(float prev_working_progress) {}
  virtual void EmitSound() = 0;

  void LateControllersUpdate() override;
  void SF_Emit(SFSave& save) override;
  void SF_Load(SFLoad& load, const FabrikonSave::GeomObj* s_geomobj) override;
  void DumpState(nlohmann::json& state) const override;

 protected:
  bool OutputBlocked();
  bool PushOutput(ItemDescription* item);
  // The item-enter sound at the connector an item came in by.
  static void PlayItemEnter(InputConnector* conn);

 private:
  OutputSpace output_space_;
};

class Constructor : public ProducerMachine {
 public:
  static SimpleRecipeTable& simple_recipes_by_item() { return SimpleRecipes::ByItem(Recipe::Kind::Constructor); }

  bool ReceiveItem(InputConnector* conn, ItemDescription* item) override;
  void EmitSound() override;
  std::optional<Recipe::Kind> GetMachineKind() const override { return Recipe::Kind::Constructor; }
  FabrikonSave::ObjType SF_ObjType() const override { return FabrikonSave::ObjType::Constructor; }
};

class Forge : public ProducerMachine {
 public:
  static constexpr float EARLY_INPUT = 0.2371134f;
  static SimpleRecipeTable& simple_recipes_by_item() { return SimpleRecipes::ByItem(Recipe::Kind::Forge); }

  uint8_t n_got_inputs = 0;
  uint8_t n_producing_output = 0;
  bool blocked_for_input = false;

  // The first input connector in hierarchy order; found once.
  InputConnector* fuel_input();

  bool ReceiveItem(InputConnector* conn, ItemDescription* item) override;
  void UpdateOneStep() override;
  void ProductionDone(float prev_working_progress) override;
  void EmitSound() override {}
  void LateControllersUpdate() override;
  engine::Vector4 NullProjExtra() const override { return {100, 0, 0, -1}; }
  engine::Vector4 ComputeHighlightProjExtra(engine::Node* view) override;
  std::optional<Recipe::Kind> GetMachineKind() const override { return Recipe::Kind::Forge; }
  FabrikonSave::ObjType SF_ObjType() const override { return FabrikonSave::ObjType::Forge; }
  void SF_Emit(SFSave& save) override;
  void SF_Load(SFLoad& load, const FabrikonSave::GeomObj* s_geomobj) override;
  void DumpState(nlohmann::json& state) const override;

 private:
  engine::Ref<InputConnector> fuel_input_;
  bool fuel_looked_up_ = false;
};

}  // namespace fab
