// Velour_OculusVRManager: the runtime manager for two Touch-style controllers, on the engine's VR runtime
// layer (engine::XrRuntime, whichever backend is active: headset, desktop simulation or script). It loads
// the camera rig, maps the avatar snapshot to ControllerState (trigger above 0.6, grip above 0.8),
// sends haptic sample buffers, fades the view with a quad in front of the centre eye, and reports the
// play-area size. ComponentColors is the colour table of one controller model.
#pragma once

#include <array>
#include <memory>

#include "engine/render/render_types.h"
#include "engine/routine.h"
#include "vrui/vr_manager.h"

namespace engine {
class XrCameraRig;
class XrAvatar;
class Material;
class Texture2D;
}  // namespace engine

namespace VelourUI {

struct ComponentColors {
  static constexpr int COUNT = 16;
  engine::Ref<engine::Texture2D> tex;
  std::array<engine::Color32, COUNT> cols{};
  bool modified = true;
  // Copies cols into tex (uploading it) when modified; returns tex.
  engine::Texture2D* Apply();
};

class Velour_OculusVRManager : public VelourVRManager,
                               public std::enable_shared_from_this<Velour_OculusVRManager> {
 public:
  static constexpr float TRIGGER_THRESHOLD = 0.6f;
  static constexpr float GRIP_THRESHOLD = 0.8f;
  static constexpr int HAPTICS_BUFFER_SIZE = 64;
  static constexpr int HAPTICS_MAX_SAMPLES = 15;
  static constexpr int HAPTICS_LONG_PULSE_US = 1200;
  static constexpr int HAPTICS_US_PER_SAMPLE = 80;
  static constexpr const char* FADE_MATERIAL = "VelourUI/Manual Fade Material";

  // Loads the rig template "CameraRigs/<rig_template>" unless a rig is loaded already.
  explicit Velour_OculusVRManager(const std::string& rig_template);
  ~Velour_OculusVRManager() override;

  void InitializeControllers() override;
  Controller::Model GetControllerModel(Controller* ctrl) override { return Controller::Model::OculusTouch; }
  bool GetControllerTransforms(engine::Node** left_tr, engine::Node** right_tr) override;
  bool UpdateControllerState(Controller* ctrl, ControllerState* ctrl_state) override;
  void HapticPulse(Controller* ctrl, int durationMicroSec) override;
  void FadeToColor(const engine::Color& screen_color, float time) override;
  engine::Vector2 GetPlayAreaSize() override;
  std::optional<std::string> GetStartupErrorMessage() override { return std::nullopt; }
  bool NeedsReloading() override;

  ComponentColors& GetComponentColors(Controller* ctrl);
  void SetComponentColor(Controller* ctrl, Controller::EColorizableComponent component,
                         const engine::Color& color);

  // Samples sent for a pulse of this length.
  static int HapticSampleCount(int durationMicroSec);

  engine::XrCameraRig* cameraRig() const;
  engine::Node* screenFade() const { return screen_fade.get(); }
  engine::Material* screenFadeMaterial() const;

 private:
  static engine::Routine FadeRoutine(engine::Ref<engine::Node> quad, engine::Ref<engine::Material> material,
                                     engine::Color target, double start, float duration);
  void OnBeforeRender();

  engine::Ref<engine::XrCameraRig> camera_rig;
  engine::Ref<engine::XrAvatar> avatar;
  engine::Ref<engine::Node> screen_fade;
  engine::Ref<engine::Material> screen_fade_material;
  engine::RoutineHandle screen_fade_coro = 0;
  std::vector<std::shared_ptr<ComponentColors>> component_colors;
  std::unique_ptr<uint8_t[]> m_nativeBuffer;
  int before_render_id_ = 0;
};

}  // namespace VelourUI
