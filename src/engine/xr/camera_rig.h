// XrCameraRig: the tracked play space as a node tree (content template under CameraRigs/):
//   rig root [XrCameraRig, XrAvatar]
//     TrackingSpace
//       LeftEyeAnchor, CenterEyeAnchor (head camera, audio listener), RightEyeAnchor,
//       LeftHandAnchor, RightHandAnchor
// Once per frame, before the VR toolkit reads the hands (the before-render notification), UpdateAnchors()
// places the anchors from the active XrRuntime and keeps the per-hand input snapshot that XrAvatar hands
// out. Untracked devices keep their last pose. The rig also owns the per-eye rendering of the head camera.
#pragma once

#include <array>

#include "engine/component.h"
#include "engine/engine.h"
#include "engine/node.h"
#include "engine/render/camera.h"
#include "engine/xr/xr_runtime.h"

namespace engine {

class XrCameraRig : public Component {
 public:
  Ref<Node> trackingSpace, leftEyeAnchor, centerEyeAnchor, rightEyeAnchor, leftHandAnchor, rightHandAnchor;
  // Renders the view: to the window or nowhere when the runtime has one view, else disabled while an eye
  // camera per view renders into the runtime's images.
  Ref<Camera> headCamera;

  template <class F>
  static void Fields(F& f) {
    f.Add(FAB_FIELD(XrCameraRig, trackingSpace));
    f.Add(FAB_FIELD(XrCameraRig, leftEyeAnchor));
    f.Add(FAB_FIELD(XrCameraRig, centerEyeAnchor));
    f.Add(FAB_FIELD(XrCameraRig, rightEyeAnchor));
    f.Add(FAB_FIELD(XrCameraRig, leftHandAnchor));
    f.Add(FAB_FIELD(XrCameraRig, rightHandAnchor));
    f.Add(FAB_FIELD(XrCameraRig, headCamera));
  }

  void Awake() override;
  void OnEnable() override;
  void OnDisable() override;
  void OnDestroy() override;

  // Makes the anchors the rig lacks (found by name first, else created with identity poses).
  void CreateMissingAnchors();
  // Reads the runtime and places the anchors; runs once per frame, later calls in the frame do nothing.
  void UpdateAnchors();

  Node* handAnchor(int hand) const {
    return hand == XrHand::LEFT ? leftHandAnchor.get() : rightHandAnchor.get();
  }
  bool headTracked() const { return head_tracked_; }
  bool handTracked(int hand) const { return hand >= 0 && hand < XrHand::COUNT && hand_tracked_[hand]; }
  // Input of a hand as read in this frame's UpdateAnchors.
  const XrHandInput& handInput(int hand) const { return hand_input_[hand == XrHand::LEFT ? 0 : 1]; }

  // The camera rendering eye `eye` (0 left, 1 right) while the runtime is stereo, else null.
  Camera* eyeCamera(int eye) const;

  // The rig of the loaded scenes, or null.
  static XrCameraRig* Current();

 private:
  Node* FindOrMake(Ref<Node>& slot, Node* parent, const char* name);
  void ConfigureCameras(XrRuntime* rt);

  std::array<Ref<Camera>, 2> eye_cameras_;
  bool head_camera_disabled_by_rig_ = false;

  int before_render_id_ = 0;
  int64_t updated_frame_ = -1;
  bool head_tracked_ = false;
  std::array<bool, XrHand::COUNT> hand_tracked_{};
  std::array<XrHandInput, XrHand::COUNT> hand_input_{};
};

// The per-hand input snapshot of the rig, in the shape the VR toolkit asks for.
class XrAvatar : public Component {
 public:
  struct HandPose {
    uint32_t buttonMask = 0;  // XrButton bits
    Vector2 thumbstickPosition{0, 0};
    float indexTrigger = 0;
    float handTrigger = 0;
  };
  struct Pose {
    HandPose left, right;
  };
  // This frame's snapshot (brings the rig up to date first).
  Pose GetCurrentPose() const;
};

}  // namespace engine
