// Velour_MissingManager: the manager for a system without any headset runtime: no controllers, no
// haptics or fades, and a fixed message for the user. The facade uses it when the runtime layer reports
// that no VR system is available.
#pragma once

#include "vrui/vr_manager.h"

namespace VelourUI {

class Velour_MissingManager : public VelourVRManager {
 public:
  static constexpr const char* MESSAGE =
      "No compatible VR headset detected.\n\nConnect it now and restart this program to try again.";

  Velour_MissingManager();
  ~Velour_MissingManager() override;

  void InitializeControllers() override {}
  Controller::Model GetControllerModel(Controller* ctrl) override { return Controller::Model::NoVRFound; }
  bool GetControllerTransforms(engine::Node** left_tr, engine::Node** right_tr) override;
  // Never reached: there are no controllers. Throws std::logic_error.
  bool UpdateControllerState(Controller* ctrl, ControllerState* ctrl_state) override;
  void HapticPulse(Controller* ctrl, int durationMicroSec) override {}
  void FadeToColor(const engine::Color& screen_color, float time) override {}
  engine::Vector2 GetPlayAreaSize() override { return {0, 0}; }
  std::optional<std::string> GetStartupErrorMessage() override { return std::string(MESSAGE); }
  bool NeedsReloading() override { return false; }

 private:
  int before_render_id_ = 0;
};

}  // namespace VelourUI
