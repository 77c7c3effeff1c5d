/*
 * Gives a VR manager its per-controller input records and its camera rig, reusing a rig that
 * already exists and otherwise instantiating one from content.
 */
#include "vrui/vr_manager.h"

#include "engine/content.h"
#include "engine/scene.h"
#include "engine/xr/camera_rig.h"

namespace VelourUI {

ControllerState* VelourVRManager::NewControllerState(Controller* ctrl) {
  return &ctrl->GetAdditionalData(ctrl_states);
}

engine::Node* VelourVRManager::LoadCameraRig(const std::string& name) {
  // A rig already in the scenes wins, whatever `name` says.
  if (engine::XrCameraRig* rig = engine::FindObjectOfType<engine::XrCameraRig>(true)) return rig->node();
  auto* tpl = engine::Content::Load<engine::Template>("CameraRigs/" + name);
  engine::Node* rig = engine::Instantiate(tpl, nullptr);
  if (!rig)
    throw engine::ContentError("CameraRigs/" + name + ": the camera rig template could not be instantiated");
  engine::DontDestroyOnLoad(rig);
  return rig;
}

}  // namespace VelourUI
