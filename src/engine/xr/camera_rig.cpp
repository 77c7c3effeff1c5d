/*
 * Places the head, eye and hand anchors from the active runtime once a frame and keeps the hand
 * input read with them. UpdateAnchors may be reached from the before-render callback or from
 * XrAvatar::GetCurrentPose; whichever comes first in a frame does the work. It syncs the runtime,
 * reads poses, then lets ConfigureCameras choose between the head camera and one camera per eye.
 */
#include "engine/xr/camera_rig.h"

#include "engine/scene.h"
#include "engine/time.h"

namespace engine {

REGISTER_COMPONENT(XrCameraRig);
REGISTER_COMPONENT(XrAvatar);

namespace {
Ref<XrCameraRig>& CurrentRig() {
  static Ref<XrCameraRig> rig;
  return rig;
}
}  // namespace

XrCameraRig* XrCameraRig::Current() {
  // A cached rig that is about to be destroyed is passed over, and the scene is searched for
  // another.
  if (XrCameraRig* r = CurrentRig().get(); r && !r->IsDestroyPending()) return r;
  XrCameraRig* found = FindObjectOfType<XrCameraRig>(true);
  CurrentRig() = found;
  return found;
}

void XrCameraRig::Awake() {
  CurrentRig() = this;
  if (trackingSpace) Xr::SetTrackingSpace(trackingSpace.get());
}

void XrCameraRig::OnEnable() {
  // The VR toolkit also calls UpdateAnchors() from its own before-render callback, so the order of the
  // two subscriptions does not matter.
  before_render_id_ = Engine::onBeforeRender().Add([r = Ref<XrCameraRig>(this)] {
    if (r) r->UpdateAnchors();
  });
}

void XrCameraRig::OnDisable() {
  if (before_render_id_) Engine::onBeforeRender().Remove(before_render_id_);
  before_render_id_ = 0;
}

void XrCameraRig::OnDestroy() {
  // With two rigs, destroying the older must not clear the entry or tracking space that the newer
  // has taken over.
  if (CurrentRig().get() == this) CurrentRig().reset();
  if (trackingSpace && Xr::TrackingSpace() == trackingSpace.get()) Xr::SetTrackingSpace(nullptr);
}

// A filled slot wins over the search. The loop does not stop at a match, so among children of the
// same name the last is taken.
Node* XrCameraRig::FindOrMake(Ref<Node>& slot, Node* parent, const char* name) {
  if (slot) return slot.get();
  Node* n = nullptr;
  for (int i = 0; i < parent->childCount(); ++i)
    if (parent->GetChild(i)->name == name) n = parent->GetChild(i);
  if (!n) n = Node::Create(name, parent);
  slot = n;
  return n;
}

void XrCameraRig::CreateMissingAnchors() {
  Node* ts = FindOrMake(trackingSpace, node(), "TrackingSpace");
  FindOrMake(leftEyeAnchor, ts, "LeftEyeAnchor");
  FindOrMake(centerEyeAnchor, ts, "CenterEyeAnchor");
  FindOrMake(rightEyeAnchor, ts, "RightEyeAnchor");
  FindOrMake(leftHandAnchor, ts, "LeftHandAnchor");
  FindOrMake(rightHandAnchor, ts, "RightHandAnchor");
  Xr::SetTrackingSpace(ts);
}

void XrCameraRig::UpdateAnchors() {
  if (updated_frame_ == Time::frameCount) return;
  // Stamped before the work, so a call made while the anchors are being updated returns at once.
  updated_frame_ = Time::frameCount;
  if (!trackingSpace) CreateMissingAnchors();
  Xr::SetTrackingSpace(trackingSpace.get());
  // Must precede the pose and input reads below, which would otherwise return the previous frame's
  // state.
  Xr::SyncFrameOnce();
  XrRuntime* rt = Xr::Runtime();

  XrPose head;
  head_tracked_ = rt->HeadPose(head);
  if (head_tracked_ && centerEyeAnchor)
    centerEyeAnchor->SetLocalPositionAndRotation(head.position, head.rotation);
  const int views = rt->ViewCount();
  Ref<Node>* eyes[2] = {&leftEyeAnchor, &rightEyeAnchor};
  for (int e = 0; e < 2; ++e) {
    if (!*eyes[e]) continue;
    // With fewer than two views there are no separate eye poses, so both eye anchors follow the
    // head.
    if (views >= 2) {
      XrView v = rt->View(e);
      (*eyes[e])->SetLocalPositionAndRotation(v.pose.position, v.pose.rotation);
    } else if (head_tracked_) {
      (*eyes[e])->SetLocalPositionAndRotation(head.position, head.rotation);
    }
  }
  ConfigureCameras(rt);
  for (int h = 0; h < XrHand::COUNT; ++h) {
    XrPose p;
    hand_tracked_[h] = rt->HandPose(h, p);
    hand_input_[h] = rt->HandInput(h);
    if (Node* a = handAnchor(h); a && hand_tracked_[h])
      a->SetLocalPositionAndRotation(p.position, p.rotation);
  }
}

Camera* XrCameraRig::eyeCamera(int eye) const {
  if (eye < 0 || eye > 1) return nullptr;
  Camera* c = eye_cameras_[eye].get();
  return c && c->enabled() ? c : nullptr;
}

// Three cases: images for both eyes enable the eye cameras and turn the head camera off; a stereo
// runtime lacking an image turns all of them off; a single-view runtime uses the head camera.
void XrCameraRig::ConfigureCameras(XrRuntime* rt) {
  Camera* head = headCamera.get();
  if (head) head->replacesEarlierCameras = true;
  const bool stereo_runtime = rt->ViewCount() >= 2;
  const bool stereo = stereo_runtime && rt->ViewTarget(0) && rt->ViewTarget(1);
  if (!stereo) {
    for (auto& e : eye_cameras_)
      if (e) e->SetEnabled(false);
    // A headset that wants no images this frame (not visible yet, or hidden) gets nothing rendered.
    if (stereo_runtime) {
      if (head && head->enabled()) {
        head->SetEnabled(false);
        head_camera_disabled_by_rig_ = true;
      }
      return;
    }
    // Only a camera the rig itself turned off is turned on again; one disabled by other code stays
    // disabled.
    if (head && head_camera_disabled_by_rig_) head->SetEnabled(true);
    head_camera_disabled_by_rig_ = false;
    return;
  }
  Ref<Node>* anchors[2] = {&leftEyeAnchor, &rightEyeAnchor};
  for (int e = 0; e < 2; ++e) {
    Node* anchor = anchors[e]->get();
    if (!anchor) continue;
    Camera* cam = eye_cameras_[e].get();
    if (!cam) {
      cam = anchor->AddComponent<Camera>();
      // Copied once, when the eye camera is made; later changes to the head camera's settings do
      // not reach it.
      if (head) {
        cam->nearClipPlane = head->nearClipPlane;
        cam->farClipPlane = head->farClipPlane;
        cam->cullingMask = head->cullingMask;
        cam->clearFlags = head->clearFlags;
        cam->backgroundColor = head->backgroundColor;
        cam->depth = head->depth;
      }
      eye_cameras_[e] = cam;
    }
    // The image and field of view are read every frame, so the eye camera follows the runtime when
    // either changes.
    const XrView v = rt->View(e);
    cam->targetTexture = rt->ViewTarget(e);
    cam->SetProjectionOverride(Camera::PerspectiveFromTangents(v.fov.left, v.fov.right, v.fov.up, v.fov.down,
                                                               cam->nearClipPlane, cam->farClipPlane));
    cam->SetEnabled(true);
  }
  if (head && head->enabled()) {
    head->SetEnabled(false);
    head_camera_disabled_by_rig_ = true;
  }
}

// Prefers a rig above this node, then the current one; without either the pose stays all zero.
XrAvatar::Pose XrAvatar::GetCurrentPose() const {
  Pose pose;
  XrCameraRig* rig = node() ? node()->GetComponentInParent<XrCameraRig>(true) : nullptr;
  if (!rig) rig = XrCameraRig::Current();
  if (!rig) return pose;
  rig->UpdateAnchors();
  auto fill = [&](int hand, HandPose& out) {
    const XrHandInput& in = rig->handInput(hand);
    out.buttonMask = in.buttons;
    out.thumbstickPosition = in.thumbstick;
    out.indexTrigger = in.indexTrigger;
    out.handTrigger = in.handTrigger;
  };
  fill(XrHand::LEFT, pose.left);
  fill(XrHand::RIGHT, pose.right);
  return pose;
}

}  // namespace engine
