/*
 * Runs the game on a headset through OpenXR, turning the runtime's poses, views and controller
 * actions into the engine's own types and handing its swapchain images out as render targets.
 * Start builds everything from instance to action spaces, and a failure part-way is torn down
 * again. Each frame then goes through BeginFrame (events, waiting, timing), SyncFrame (poses,
 * input, image acquisition), drawing into ViewTarget, and EndFrame (release and submission), in
 * that order. Session state events decide whether frames run, whether the game is paused and when
 * it should quit. The state shared by these steps lives in Impl, where frame_begun and each eye's
 * acquired index record what EndFrame still has to close.
 */
#include "engine/xr/openxr_runtime.h"

#include <openxr/openxr.h>
#include <openxr/openxr_reflection.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "engine/engine.h"
#include "engine/log.h"
#include "engine/render/texture.h"
#include "engine/render/window.h"
#include "engine/xr/openxr_internal.h"

namespace engine {

namespace {

// The cases are generated from the OpenXR headers' own list of results, so the names follow the
// SDK in use. Codes outside that list, such as those of a newer runtime, give "unknown result".
const char* ResultName(XrResult r) {
  switch (r) {
#define FAB_RESULT_CASE(name, value) \
  case value:                        \
    return #name;
    XR_LIST_ENUM_XrResult(FAB_RESULT_CASE)
#undef FAB_RESULT_CASE
        default : return "unknown result";
  }
}

// The text goes to the log and out through SessionState(). XR_SESSION_STATE_UNKNOWN, the value
// before the first event, falls to the default.
const char* StateName(XrSessionState s) {
  switch (s) {
    case XR_SESSION_STATE_IDLE:
      return "idle";
    case XR_SESSION_STATE_READY:
      return "ready";
    case XR_SESSION_STATE_SYNCHRONIZED:
      return "synchronized";
    case XR_SESSION_STATE_VISIBLE:
      return "visible";
    case XR_SESSION_STATE_FOCUSED:
      return "focused";
    case XR_SESSION_STATE_STOPPING:
      return "stopping";
    case XR_SESSION_STATE_LOSS_PENDING:
      return "loss pending";
    case XR_SESSION_STATE_EXITING:
      return "exiting";
    default:
      return "unknown";
  }
}

// OpenXR is right-handed with -Z forward, the engine left-handed with +Z forward: mirror through the XY
// plane. The one place poses cross between the two.
XrPose ToEngine(const XrPosef& p) {
  // Mirroring Z negates the position's z, and for the rotation the x and y parts, while w and z
  // stay. A point at (1, 2, -3), three metres ahead in OpenXR, becomes (1, 2, 3), three metres
  // ahead here.
  return {Vector3(p.position.x, p.position.y, -p.position.z),
          Quaternion(p.orientation.w, -p.orientation.x, -p.orientation.y, p.orientation.z)};
}

// Both valid bits are required, because a pose with just one of them has undefined numbers in the
// other half. The separate "tracked" bits are not asked for, so a pose the runtime estimates
// during a short tracking loss still passes.
bool Located(XrSpaceLocationFlags f) {
  return (f & XR_SPACE_LOCATION_ORIENTATION_VALID_BIT) && (f & XR_SPACE_LOCATION_POSITION_VALID_BIT);
}

// Suggested bindings: the Touch layout, and the nearest equivalent on each other common controller.
struct Binding {
  const char* action;  // Impl::Actions member name below
  const char* path;    // below /user/hand/<hand>/
  int hand;            // -1: both hands
};
// One controller type and all paths suggested for it. OpenXR takes the bindings of a profile in a
// single call, each call replacing the last, so they are kept together.
struct Profile {
  const char* path;
  std::vector<Binding> bindings;
};

// Built on the first call and kept for the life of the program. An action with no entry in a
// profile stays inactive on that controller and reads as released: the simple controller has no
// "stick", so its thumbstick remains at zero. Each action string must match a name in
// Impl::actions, as Find compares the text.
const std::vector<Profile>& Profiles() {
  static const std::vector<Profile> profiles = {
      {"/interaction_profiles/oculus/touch_controller",
       {{"grip", "input/grip/pose", -1},
        {"aim", "input/aim/pose", -1},
        {"index", "input/trigger/value", -1},
        {"hand", "input/squeeze/value", -1},
        {"stick", "input/thumbstick", -1},
        {"stick_click", "input/thumbstick/click", -1},
        {"first", "input/x/click", XrHand::LEFT},
        {"second", "input/y/click", XrHand::LEFT},
        {"first", "input/a/click", XrHand::RIGHT},
        {"second", "input/b/click", XrHand::RIGHT},
        {"menu", "input/menu/click", XrHand::LEFT},
        {"haptic", "output/haptic", -1}}},
      {"/interaction_profiles/valve/index_controller",
       {{"grip", "input/grip/pose", -1},
        {"aim", "input/aim/pose", -1},
        {"index", "input/trigger/value", -1},
        {"hand", "input/squeeze/value", -1},
        {"stick", "input/thumbstick", -1},
        {"stick_click", "input/thumbstick/click", -1},
        {"first", "input/a/click", -1},
        {"second", "input/b/click", -1},
        {"haptic", "output/haptic", -1}}},
      {"/interaction_profiles/htc/vive_controller",
       {{"grip", "input/grip/pose", -1},
        {"aim", "input/aim/pose", -1},
        {"index", "input/trigger/value", -1},
        {"hand", "input/squeeze/click", -1},
        {"stick", "input/trackpad", -1},
        {"stick_click", "input/trackpad/click", -1},
        {"second", "input/menu/click", -1},
        {"haptic", "output/haptic", -1}}},
      {"/interaction_profiles/microsoft/motion_controller",
       {{"grip", "input/grip/pose", -1},
        {"aim", "input/aim/pose", -1},
        {"index", "input/trigger/value", -1},
        {"hand", "input/squeeze/click", -1},
        {"stick", "input/thumbstick", -1},
        {"stick_click", "input/thumbstick/click", -1},
        {"first", "input/trackpad/click", -1},
        {"second", "input/menu/click", -1},
        {"haptic", "output/haptic", -1}}},
      {"/interaction_profiles/khr/simple_controller",
       {{"grip", "input/grip/pose", -1},
        {"aim", "input/aim/pose", -1},
        {"index", "input/select/click", -1},
        {"second", "input/menu/click", -1},
        {"haptic", "output/haptic", -1}}},
  };
  return profiles;
}

}  // namespace

// Holds all OpenXR handles and per-frame state, which keeps the OpenXR types out of the public
// class. A null handle means "not created", and Destroy relies on that.
struct OpenXrRuntime::Impl {
  // One swapchain per eye, with a RenderTexture wrapped around each of its images.
  struct Eye {
    XrSwapchain swapchain = XR_NULL_HANDLE;
    int width = 0, height = 0;
    std::vector<std::unique_ptr<RenderTexture>> images;
    // Index into images between SyncFrame's acquire and EndFrame's release, otherwise -1.
    // ViewTarget gives no texture while it is -1.
    int acquired = -1;
  };
  // Grip and aim are tracked separately, and each pose holds its last located value. Check the
  // matching flag before using a pose, as HandPose and AimPose do.
  struct Hand {
    XrPath path = XR_NULL_PATH;
    XrSpace grip_space = XR_NULL_HANDLE, aim_space = XR_NULL_HANDLE;
    bool tracked = false, aim_tracked = false;
    XrPose grip, aim;
    XrHandInput input;
  };
  // The name serves as the key for Find and also as the OpenXR action name and its localized name.
  struct Action {
    const char* name;
    XrActionType type;
    XrAction handle = XR_NULL_HANDLE;
  };

  // Created at the beginning of Start, since the extension name it supplies is needed before there
  // is an instance.
  std::unique_ptr<openxr::GraphicsBinding> gfx;
  XrInstance instance = XR_NULL_HANDLE;
  XrSystemId system = XR_NULL_SYSTEM_ID;
  XrSession session = XR_NULL_HANDLE;
  XrSessionState state = XR_SESSION_STATE_UNKNOWN;
  // All poses are located relative to base, and the projection layer is submitted in it too.
  // view_space follows the head.
  XrSpace base = XR_NULL_HANDLE, view_space = XR_NULL_HANDLE;
  XrActionSet action_set = XR_NULL_HANDLE;
  // The type fixes which xrGetActionState call may read an action. Pose actions are read through
  // action spaces instead, and "haptic" is an output.
  std::vector<Action> actions = {
      {"grip", XR_ACTION_TYPE_POSE_INPUT},      {"aim", XR_ACTION_TYPE_POSE_INPUT},
      {"index", XR_ACTION_TYPE_FLOAT_INPUT},    {"hand", XR_ACTION_TYPE_FLOAT_INPUT},
      {"stick", XR_ACTION_TYPE_VECTOR2F_INPUT}, {"stick_click", XR_ACTION_TYPE_BOOLEAN_INPUT},
      {"first", XR_ACTION_TYPE_BOOLEAN_INPUT},  {"second", XR_ACTION_TYPE_BOOLEAN_INPUT},
      {"menu", XR_ACTION_TYPE_BOOLEAN_INPUT},   {"haptic", XR_ACTION_TYPE_VIBRATION_OUTPUT},
  };
  std::array<Hand, XrHand::COUNT> hands;
  std::array<Eye, 2> eyes;

  bool available = false;
  // True from a successful xrBeginSession until the session stops. BeginFrame makes no frame calls
  // without it.
  bool running = false;
  bool focused = false;
  bool paused = false;  // ApplicationPause(true) was sent
  bool wants_quit = false;
  // Set once xrBeginFrame succeeds and cleared by EndFrame. It keeps begin and end paired, as
  // OpenXR requires.
  bool frame_begun = false;
  // The runtime's wish for this frame. When false the frame must still be ended, but without
  // images.
  bool should_render = false;
  bool views_valid = false;
  bool head_tracked = false;
  bool has_play_area = false;
  Vector2 play_area{0, 0};
  // The predicted time at which this frame is shown. Views, head and hands are all located for it,
  // and xrEndFrame must be given the same value.
  XrTime display_time = 0;
  // Seconds per frame. The starting value serves until the runtime reports its own, and it also
  // sets the sleep while no session runs.
  double period = 1.0 / 72.0;
  // Kept in OpenXR's form, hence the global ::XrView rather than the engine's XrView: EndFrame
  // sends pose and fov back unconverted.
  std::array<::XrView, 2> views{};
  XrPose head;
  std::string failure;

  // Gives XR_NULL_HANDLE for an unknown name, and for a known one until CreateActions has run. The
  // list is short enough for a linear search on each read.
  XrAction Find(const char* name) const {
    for (const auto& a : actions)
      if (std::strcmp(a.name, name) == 0) return a.handle;
    return XR_NULL_HANDLE;
  }

  // True when `r` succeeded; else remembers why, and quits when the session or instance is gone.
  bool Check(XrResult r, const char* what) {
    if (XR_SUCCEEDED(r)) return true;
    if (r == XR_ERROR_SESSION_LOST || r == XR_ERROR_INSTANCE_LOST) {
      // Logged just for the first loss, as later calls in the same frame are likely to fail in the
      // same way.
      if (!wants_quit) Log::Warning("openxr: {} ({}): leaving", what, ResultName(r));
      wants_quit = true;
    } else {
      Log::Debug("openxr: {} failed ({})", what, ResultName(r));
    }
    return false;
  }

  // Returns false so that a step can store its reason and leave in one statement.
  bool Fail(const std::string& why) {
    failure = why;
    return false;
  }
  bool Fail(const char* what, XrResult r) { return Fail(fmt::format("{} failed ({})", what, ResultName(r))); }

  bool Start();
  bool CreateSpaces();
  bool CreateSwapchains();
  bool CreateActions();
  void Destroy();
  void PollEvents();
  void OnState(XrSessionState s);
  void SetFocused(bool f);
  void ReadHands();
  void ClearHands();
};

// Goes from loader to instance, headset, graphics and session, each step needing the one before.
// On failure it leaves what it has made in place, and the caller runs Destroy.
bool OpenXrRuntime::Impl::Start() {
  gfx = openxr::MakeGraphicsBinding();
  // OpenXR lists are read in two calls: with capacity 0 for the count, then with an array of that
  // size.
  uint32_t n = 0;
  if (XrResult r = xrEnumerateInstanceExtensionProperties(nullptr, 0, &n, nullptr); XR_FAILED(r))
    return Fail(r == XR_ERROR_RUNTIME_UNAVAILABLE ? std::string("no OpenXR runtime is installed or active")
                                                  : fmt::format("no runtime answered ({})", ResultName(r)));
  std::vector<XrExtensionProperties> exts(n, {XR_TYPE_EXTENSION_PROPERTIES});
  if (XrResult r = xrEnumerateInstanceExtensionProperties(nullptr, n, &n, exts.data()); XR_FAILED(r))
    return Fail("xrEnumerateInstanceExtensionProperties", r);
  bool has_gfx = false;
  // Checked up front so the message can name the missing extension, as xrCreateInstance would fail
  // without saying which one.
  for (auto& e : exts) has_gfx = has_gfx || std::strcmp(e.extensionName, gfx->Extension()) == 0;
  if (!has_gfx) return Fail(fmt::format("the runtime lacks {}", gfx->Extension()));

  XrInstanceCreateInfo ci{XR_TYPE_INSTANCE_CREATE_INFO};
  std::snprintf(ci.applicationInfo.applicationName, XR_MAX_APPLICATION_NAME_SIZE, "Fabrikon");
  ci.applicationInfo.applicationVersion = 1;
  std::snprintf(ci.applicationInfo.engineName, XR_MAX_ENGINE_NAME_SIZE, "Fabrikon engine");
  ci.applicationInfo.engineVersion = 1;
  ci.applicationInfo.apiVersion = XR_MAKE_VERSION(1, 0, 0);
  const char* ext = gfx->Extension();
  ci.enabledExtensionCount = 1;
  ci.enabledExtensionNames = &ext;
  if (XrResult r = xrCreateInstance(&ci, &instance); XR_FAILED(r)) {
    // Keeps the handle null after a failure, so that Destroy does not pass on a value the failed
    // call may have left.
    instance = XR_NULL_HANDLE;
    return Fail(r == XR_ERROR_RUNTIME_UNAVAILABLE
                    ? std::string("no OpenXR runtime is installed or active")
                    : fmt::format("xrCreateInstance failed ({})", ResultName(r)));
  }
  XrSystemGetInfo si{XR_TYPE_SYSTEM_GET_INFO};
  si.formFactor = XR_FORM_FACTOR_HEAD_MOUNTED_DISPLAY;
  if (XrResult r = xrGetSystem(instance, &si, &system); XR_FAILED(r))
    return Fail(r == XR_ERROR_FORM_FACTOR_UNAVAILABLE
                    ? std::string("no headset is connected")
                    : fmt::format("xrGetSystem failed ({})", ResultName(r)));

  uint32_t views_n = 0;
  if (XrResult r = xrEnumerateViewConfigurationViews(
          instance, system, XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO, 0, &views_n, nullptr);
      XR_FAILED(r) || views_n != 2)
    return Fail("the headset has no stereo view configuration");
  // The size is fixed at two because the call above has already refused any other count, and eyes
  // has two entries.
  std::vector<XrViewConfigurationView> vc(2, {XR_TYPE_VIEW_CONFIGURATION_VIEW});
  if (XrResult r = xrEnumerateViewConfigurationViews(
          instance, system, XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO, 2, &views_n, vc.data());
      XR_FAILED(r))
    return Fail("xrEnumerateViewConfigurationViews", r);
  for (int e = 0; e < 2; ++e) {
    // The recommended size is per eye and sets the size of the swapchains made later.
    eyes[e].width = static_cast<int>(vc[e].recommendedImageRectWidth);
    eyes[e].height = static_cast<int>(vc[e].recommendedImageRectHeight);
  }

  std::string why;
  // Prepare has to run before xrCreateSession: it makes the required graphics query and fills the
  // structure that sci.next points to.
  if (!gfx->Prepare(instance, system, why)) return Fail(why);
  XrSessionCreateInfo sci{XR_TYPE_SESSION_CREATE_INFO};
  sci.next = gfx->SessionBinding();
  sci.systemId = system;
  if (XrResult r = xrCreateSession(instance, &sci, &session); XR_FAILED(r)) {
    session = XR_NULL_HANDLE;
    return Fail("xrCreateSession", r);
  }
  // The short circuit stops at the first failure, so `failure` holds that step's reason. All three
  // need the session created above.
  return CreateSpaces() && CreateSwapchains() && CreateActions();
}

// Prefers the stage space, whose origin lies on the floor of the play area. Without it the local
// space is used, whose origin is near the head's starting position, so heights differ between the
// two.
bool OpenXrRuntime::Impl::CreateSpaces() {
  uint32_t n = 0;
  if (XrResult r = xrEnumerateReferenceSpaces(session, 0, &n, nullptr); XR_FAILED(r))
    return Fail("xrEnumerateReferenceSpaces", r);
  std::vector<XrReferenceSpaceType> types(n);
  if (XrResult r = xrEnumerateReferenceSpaces(session, n, &n, types.data()); XR_FAILED(r))
    return Fail("xrEnumerateReferenceSpaces", r);
  bool stage = false;
  for (auto t : types) stage = stage || t == XR_REFERENCE_SPACE_TYPE_STAGE;
  XrReferenceSpaceCreateInfo rci{XR_TYPE_REFERENCE_SPACE_CREATE_INFO};
  // An identity rotation needs w = 1. The zero-initialised quaternion is not a valid rotation and
  // the runtime would refuse it.
  rci.poseInReferenceSpace.orientation.w = 1;
  rci.referenceSpaceType = stage ? XR_REFERENCE_SPACE_TYPE_STAGE : XR_REFERENCE_SPACE_TYPE_LOCAL;
  if (XrResult r = xrCreateReferenceSpace(session, &rci, &base); XR_FAILED(r))
    return Fail("xrCreateReferenceSpace", r);
  rci.referenceSpaceType = XR_REFERENCE_SPACE_TYPE_VIEW;
  if (XrResult r = xrCreateReferenceSpace(session, &rci, &view_space); XR_FAILED(r))
    return Fail("xrCreateReferenceSpace(view)", r);
  if (stage) {
    // Bounds exist for the stage space alone, so a headset with just the local space reports no
    // play area. The size is read once here and does not follow later changes of the boundary.
    XrExtent2Df bounds{};
    XrResult r = xrGetReferenceSpaceBoundsRect(session, XR_REFERENCE_SPACE_TYPE_STAGE, &bounds);
    // XR_SPACE_BOUNDS_UNAVAILABLE is a success code: the boundary is not known (yet).
    has_play_area = r == XR_SUCCESS && bounds.width > 0 && bounds.height > 0;
    if (has_play_area) play_area = Vector2(bounds.width, bounds.height);
  }
  return true;
}

// Makes one single-layer colour swapchain per eye in the format the binding picks. On failure the
// swapchains already made stay in eyes for Destroy.
bool OpenXrRuntime::Impl::CreateSwapchains() {
  uint32_t n = 0;
  if (XrResult r = xrEnumerateSwapchainFormats(session, 0, &n, nullptr); XR_FAILED(r))
    return Fail("xrEnumerateSwapchainFormats", r);
  std::vector<int64_t> formats(n);
  if (XrResult r = xrEnumerateSwapchainFormats(session, n, &n, formats.data()); XR_FAILED(r))
    return Fail("xrEnumerateSwapchainFormats", r);
  bool srgb = false;
  const int64_t format = gfx->PickColorFormat(formats, srgb);
  // Zero is the binding's answer for "none fits".
  if (!format) return Fail("the runtime offers no RGBA8 swapchain format");
  for (auto& eye : eyes) {
    XrSwapchainCreateInfo sci{XR_TYPE_SWAPCHAIN_CREATE_INFO};
    sci.usageFlags = XR_SWAPCHAIN_USAGE_COLOR_ATTACHMENT_BIT | XR_SWAPCHAIN_USAGE_SAMPLED_BIT;
    sci.format = format;
    sci.sampleCount = 1;
    sci.width = static_cast<uint32_t>(eye.width);
    sci.height = static_cast<uint32_t>(eye.height);
    sci.faceCount = 1;
    sci.arraySize = 1;
    sci.mipCount = 1;
    if (XrResult r = xrCreateSwapchain(session, &sci, &eye.swapchain); XR_FAILED(r)) {
      // Reset so that Destroy skips this eye.
      eye.swapchain = XR_NULL_HANDLE;
      return Fail("xrCreateSwapchain", r);
    }
    std::string why;
    const std::vector<uint32_t> names = gfx->Images(eye.swapchain, why);
    if (names.empty()) return Fail(why);
    // The runtime chooses how many images a swapchain has. The wrappers are stored in its order,
    // so the index from xrAcquireSwapchainImage selects the right one directly.
    for (uint32_t name : names) {
      eye.images.push_back(RenderTexture::WrapNative(name, eye.width, eye.height, 24));
      eye.images.back()->name = "openxr eye image";
    }
  }
  Log::Debug("openxr: swapchains {}x{} {}", eyes[0].width, eyes[0].height, srgb ? "sRGB" : "RGBA8");
  return true;
}

// The order is fixed by OpenXR: actions are created and bindings suggested first, then the set is
// attached, which freezes both. A new action therefore has to be added before the attach call.
bool OpenXrRuntime::Impl::CreateActions() {
  XrActionSetCreateInfo asci{XR_TYPE_ACTION_SET_CREATE_INFO};
  std::snprintf(asci.actionSetName, XR_MAX_ACTION_SET_NAME_SIZE, "gameplay");
  std::snprintf(asci.localizedActionSetName, XR_MAX_LOCALIZED_ACTION_SET_NAME_SIZE, "Gameplay");
  if (XrResult r = xrCreateActionSet(instance, &asci, &action_set); XR_FAILED(r))
    return Fail("xrCreateActionSet", r);
  const char* hand_names[2] = {"/user/hand/left", "/user/hand/right"};
  // Index 0 is the left hand and 1 the right. The binding table compares the same index with
  // XrHand::LEFT and XrHand::RIGHT, so the two numberings must agree.
  for (int h = 0; h < 2; ++h)
    if (XrResult r = xrStringToPath(instance, hand_names[h], &hands[h].path); XR_FAILED(r))
      return Fail("xrStringToPath", r);
  const XrPath both[2] = {hands[0].path, hands[1].path};
  for (auto& a : actions) {
    XrActionCreateInfo aci{XR_TYPE_ACTION_CREATE_INFO};
    std::snprintf(aci.actionName, XR_MAX_ACTION_NAME_SIZE, "%s", a.name);
    std::snprintf(aci.localizedActionName, XR_MAX_LOCALIZED_ACTION_NAME_SIZE, "%s", a.name);
    aci.actionType = a.type;
    // Registering both hands lets one action serve them separately. A read or a haptic pulse then
    // names the hand it means by its subaction path.
    aci.countSubactionPaths = 2;
    aci.subactionPaths = both;
    if (XrResult r = xrCreateAction(action_set, &aci, &a.handle); XR_FAILED(r))
      return Fail("xrCreateAction", r);
  }
  for (const Profile& p : Profiles()) {
    std::vector<XrActionSuggestedBinding> list;
    for (const Binding& b : p.bindings)
      for (int h = 0; h < 2; ++h) {
        // A binding with hand -1 is added for both hands, giving two entries from one row.
        // "input/x/click" is marked LEFT, so it becomes just /user/hand/left/input/x/click, which
        // is needed because the right Touch controller has no X button.
        if (b.hand >= 0 && b.hand != h) continue;
        XrPath path = XR_NULL_PATH;
        const std::string full = std::string(hand_names[h]) + "/" + b.path;
        if (XR_FAILED(xrStringToPath(instance, full.c_str(), &path))) continue;
        list.push_back({Find(b.action), path});
      }
    XrInteractionProfileSuggestedBinding s{XR_TYPE_INTERACTION_PROFILE_SUGGESTED_BINDING};
    if (XR_FAILED(xrStringToPath(instance, p.path, &s.interactionProfile))) continue;
    s.countSuggestedBindings = static_cast<uint32_t>(list.size());
    s.suggestedBindings = list.data();
    // A runtime may not know every profile; the others still count.
    if (XrResult r = xrSuggestInteractionProfileBindings(instance, &s); XR_FAILED(r))
      Log::Debug("openxr: bindings for {} refused ({})", p.path, ResultName(r));
  }
  // A session accepts this call once, so all action sets have to be in it.
  XrSessionActionSetsAttachInfo attach{XR_TYPE_SESSION_ACTION_SETS_ATTACH_INFO};
  attach.countActionSets = 1;
  attach.actionSets = &action_set;
  if (XrResult r = xrAttachSessionActionSets(session, &attach); XR_FAILED(r))
    return Fail("xrAttachSessionActionSets", r);
  for (auto& hand : hands) {
    // Each hand gets two spaces from the same create info: the grip follows the held controller,
    // the aim its pointing ray. The subaction path ties them to this hand.
    XrActionSpaceCreateInfo sci{XR_TYPE_ACTION_SPACE_CREATE_INFO};
    sci.subactionPath = hand.path;
    sci.poseInActionSpace.orientation.w = 1;
    sci.action = Find("grip");
    if (XrResult r = xrCreateActionSpace(session, &sci, &hand.grip_space); XR_FAILED(r))
      return Fail("xrCreateActionSpace", r);
    sci.action = Find("aim");
    if (XrResult r = xrCreateActionSpace(session, &sci, &hand.aim_space); XR_FAILED(r))
      return Fail("xrCreateActionSpace", r);
  }
  return true;
}

// Releases children before their parents: swapchains and spaces, then the action set, the session
// and the instance. Null handles are skipped and destroyed ones reset, so it works after a partial
// Start and can be called twice.
void OpenXrRuntime::Impl::Destroy() {
  for (auto& eye : eyes) {
    eye.images.clear();  // the wrappers go before their textures
    if (eye.swapchain) xrDestroySwapchain(eye.swapchain);
    eye.swapchain = XR_NULL_HANDLE;
  }
  for (auto& hand : hands) {
    if (hand.grip_space) xrDestroySpace(hand.grip_space);
    if (hand.aim_space) xrDestroySpace(hand.aim_space);
    hand.grip_space = hand.aim_space = XR_NULL_HANDLE;
  }
  if (view_space) xrDestroySpace(view_space);
  if (base) xrDestroySpace(base);
  view_space = base = XR_NULL_HANDLE;
  // Destroying the set also destroys its actions, so they need no calls of their own.
  if (action_set) xrDestroyActionSet(action_set);
  action_set = XR_NULL_HANDLE;
  if (session) xrDestroySession(session);
  session = XR_NULL_HANDLE;
  if (instance) xrDestroyInstance(instance);
  instance = XR_NULL_HANDLE;
  running = false;
  available = false;
}

// Turns focus changes into engine pause calls. Gaining focus at startup sends nothing, losing it
// sends ApplicationPause(true), and regaining it sends ApplicationPause(false). Repeated values
// return at once.
void OpenXrRuntime::Impl::SetFocused(bool f) {
  if (f == focused) return;
  focused = f;
  // Input is released before the pause is announced, so no button appears held while the game is
  // paused.
  if (!f) ClearHands();
  // The first focus is no return from a pause: the game starts unpaused.
  if (!f && !paused) {
    paused = true;
    Engine::ApplicationPause(true);
  } else if (f && paused) {
    paused = false;
    Engine::ApplicationPause(false);
  }
}

// Follows the session's life as the runtime dictates it: a session may begin only in READY and
// must be ended in STOPPING. After a stop the session still exists, and another READY event begins
// it again.
void OpenXrRuntime::Impl::OnState(XrSessionState s) {
  state = s;
  Log::Debug("openxr: session {}", StateName(s));
  switch (s) {
    case XR_SESSION_STATE_READY: {
      XrSessionBeginInfo bi{XR_TYPE_SESSION_BEGIN_INFO};
      bi.primaryViewConfigurationType = XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO;
      // Without a begun session no frame could ever be shown, so a failure here asks the game to
      // quit.
      if (XrResult r = xrBeginSession(session, &bi); XR_FAILED(r)) {
        Log::Warning("openxr: xrBeginSession failed ({}): leaving", ResultName(r));
        wants_quit = true;
      } else {
        running = true;
      }
      break;
    }
    case XR_SESSION_STATE_FOCUSED:
      SetFocused(true);
      break;
    case XR_SESSION_STATE_SYNCHRONIZED:
    case XR_SESSION_STATE_VISIBLE:
      // Losing focus pauses; reaching visible on the way up does not.
      if (focused) SetFocused(false);
      break;
    case XR_SESSION_STATE_STOPPING:
      // Pauses the game first, then ends the session. The `running` check below avoids ending a
      // session that was never begun.
      SetFocused(false);
      if (running) Check(xrEndSession(session), "xrEndSession");
      running = false;
      break;
    case XR_SESSION_STATE_LOSS_PENDING:
    case XR_SESSION_STATE_EXITING:
      SetFocused(false);
      if (!wants_quit) Log::Info("openxr: session {}: leaving", StateName(s));
      wants_quit = true;
      break;
    default:
      break;
  }
}

// Empties the whole event queue each time, so several state changes can be handled within one
// frame.
void OpenXrRuntime::Impl::PollEvents() {
  if (!instance) return;
  XrEventDataBuffer ev{XR_TYPE_EVENT_DATA_BUFFER};
  // An empty queue returns XR_EVENT_UNAVAILABLE, which is also a success code. Testing with
  // XR_SUCCEEDED here would loop forever.
  while (xrPollEvent(instance, &ev) == XR_SUCCESS) {
    switch (ev.type) {
      case XR_TYPE_EVENT_DATA_SESSION_STATE_CHANGED: {
        auto* e = reinterpret_cast<const XrEventDataSessionStateChanged*>(&ev);
        if (e->session == session) OnState(e->state);
        break;
      }
      case XR_TYPE_EVENT_DATA_INSTANCE_LOSS_PENDING:
        if (!wants_quit) Log::Info("openxr: instance loss pending: leaving");
        wants_quit = true;
        break;
      default:
        break;
    }
    // xrPollEvent overwrites the buffer including its type, which must be set back before the next
    // call.
    ev = XrEventDataBuffer{XR_TYPE_EVENT_DATA_BUFFER};
  }
}

// Marks both hands untracked with nothing pressed. The stored poses remain but are no longer given
// out.
void OpenXrRuntime::Impl::ClearHands() {
  for (auto& h : hands) {
    h.tracked = h.aim_tracked = false;
    h.input = XrHandInput{};
  }
}

// Refreshes both hands for display_time: actions are synced once, then each hand is located and
// its inputs read. Without focus, or when the sync fails, both hands are cleared so no press gets
// stuck.
void OpenXrRuntime::Impl::ReadHands() {
  if (!focused) {
    ClearHands();
    return;
  }
  XrActiveActionSet active{action_set, XR_NULL_PATH};
  XrActionsSyncInfo sync{XR_TYPE_ACTIONS_SYNC_INFO};
  sync.countActiveActionSets = 1;
  sync.activeActionSets = &active;
  // Action states and action spaces change only through this call, so it has to come before the
  // reads below.
  if (!Check(xrSyncActions(session, &sync), "xrSyncActions")) {
    ClearHands();
    return;
  }
  for (auto& h : hands) {
    XrSpaceLocation loc{XR_TYPE_SPACE_LOCATION};
    h.tracked =
        XR_SUCCEEDED(xrLocateSpace(h.grip_space, base, display_time, &loc)) && Located(loc.locationFlags);
    if (h.tracked) h.grip = ToEngine(loc.pose);
    // The structure is reset so the flags of the grip query cannot carry over into the aim query.
    loc = XrSpaceLocation{XR_TYPE_SPACE_LOCATION};
    h.aim_tracked =
        XR_SUCCEEDED(xrLocateSpace(h.aim_space, base, display_time, &loc)) && Located(loc.locationFlags);
    if (h.aim_tracked) h.aim = ToEngine(loc.pose);
    // Starts from nothing pressed, since the buttons below are merged in with |=.
    h.input = XrHandInput{};
    // An untracked hand reads as released.
    if (!h.tracked) continue;
    XrActionStateGetInfo gi{XR_TYPE_ACTION_STATE_GET_INFO};
    // Limits the reads below to this hand. Without it they would combine both hands.
    gi.subactionPath = h.path;
    // Both helpers reuse gi and change just its action. An inactive action, for instance one with
    // no binding on this controller, reads as 0 or false.
    auto get_float = [&](const char* name) {
      gi.action = Find(name);
      XrActionStateFloat st{XR_TYPE_ACTION_STATE_FLOAT};
      return XR_SUCCEEDED(xrGetActionStateFloat(session, &gi, &st)) && st.isActive ? st.currentState : 0.0f;
    };
    auto get_bool = [&](const char* name) {
      gi.action = Find(name);
      XrActionStateBoolean st{XR_TYPE_ACTION_STATE_BOOLEAN};
      return XR_SUCCEEDED(xrGetActionStateBoolean(session, &gi, &st)) && st.isActive && st.currentState;
    };
    h.input.indexTrigger = std::clamp(get_float("index"), 0.0f, 1.0f);
    // Some profiles bind this to a click. OpenXR converts a click to 0 or 1 for a float action, so
    // the grip is then either open or fully squeezed.
    h.input.handTrigger = std::clamp(get_float("hand"), 0.0f, 1.0f);
    gi.action = Find("stick");
    XrActionStateVector2f stick{XR_TYPE_ACTION_STATE_VECTOR2F};
    if (XR_SUCCEEDED(xrGetActionStateVector2f(session, &gi, &stick)) && stick.isActive)
      // Mirroring Z leaves left and right, up and down where they are: the stick reads as given.
      h.input.thumbstick = Vector2(std::clamp(stick.currentState.x, -1.0f, 1.0f),
                                   std::clamp(stick.currentState.y, -1.0f, 1.0f));
    if (get_bool("first")) h.input.buttons |= XrButton::FIRST;
    if (get_bool("second")) h.input.buttons |= XrButton::SECOND;
    if (get_bool("stick_click")) h.input.buttons |= XrButton::THUMBSTICK;
    if (get_bool("menu")) h.input.buttons |= XrButton::MENU;
  }
}

OpenXrRuntime::OpenXrRuntime() : impl_(std::make_unique<Impl>()) {}

// Closes an open frame without layers, then destroys everything. The result of xrEndFrame is not
// looked at, because the teardown follows either way.
OpenXrRuntime::~OpenXrRuntime() {
  Impl& m = *impl_;
  // A frame begun must be ended before the session goes.
  if (m.frame_begun && m.session) {
    XrFrameEndInfo end{XR_TYPE_FRAME_END_INFO};
    end.displayTime = m.display_time;
    end.environmentBlendMode = XR_ENVIRONMENT_BLEND_MODE_OPAQUE;
    xrEndFrame(m.session, &end);
  }
  m.Destroy();
}

// Returns true at once when already started. After a failure it may be called again: the old
// reason and quit request are cleared, and Destroy has removed the partial setup.
bool OpenXrRuntime::Start() {
  Impl& m = *impl_;
  if (m.available) return true;
  m.failure.clear();
  m.wants_quit = false;
  if (!m.Start()) {
    m.Destroy();
    // Destroy leaves `failure` alone, so the reason can still be logged here and read through
    // failure() afterwards.
    Log::Warning("openxr: not available: {}", m.failure);
    return false;
  }
  m.available = true;
  // xrWaitFrame paces the loop at the headset's rate; a window swap waiting for the monitor would hold it
  // to the monitor's.
  Window::SetVsync(false);
  // The properties serve the log line alone, so failing to get them does not fail the start.
  XrInstanceProperties props{XR_TYPE_INSTANCE_PROPERTIES};
  if (XR_SUCCEEDED(xrGetInstanceProperties(m.instance, &props)))
    Log::Info("openxr: runtime '{}', eyes {}x{}", props.runtimeName, m.eyes[0].width, m.eyes[0].height);
  return true;
}

const std::string& OpenXrRuntime::failure() const { return impl_->failure; }
std::string OpenXrRuntime::SessionState() const { return StateName(impl_->state); }
bool OpenXrRuntime::IsAvailable() const { return impl_->available; }
bool OpenXrRuntime::WantsQuit() const { return impl_->wants_quit; }

// Tells whether a runtime seems to be set up without loading one or creating an instance. It looks
// for the setting or file and does not check that the runtime works.
bool OpenXrRuntime::RuntimeConfigured() {
  if (const char* env = std::getenv("XR_RUNTIME_JSON"); env && *env) return true;
  // The loader's search on Linux: $XDG_CONFIG_HOME (else ~/.config), $XDG_CONFIG_DIRS (else /etc/xdg), /etc.
  std::vector<std::filesystem::path> dirs;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x)
    dirs.emplace_back(x);
  else if (const char* home = std::getenv("HOME"); home && *home)
    dirs.emplace_back(std::filesystem::path(home) / ".config");
  // The list is split at colons and empty entries are skipped: "/a::/b" gives /a and /b. An unset
  // or empty variable leaves /etc/xdg.
  std::string xdg_dirs = "/etc/xdg";
  if (const char* x = std::getenv("XDG_CONFIG_DIRS"); x && *x) xdg_dirs = x;
  for (size_t start = 0; start <= xdg_dirs.size();) {
    size_t end = xdg_dirs.find(':', start);
    if (end == std::string::npos) end = xdg_dirs.size();
    if (end > start) dirs.emplace_back(xdg_dirs.substr(start, end - start));
    start = end + 1;
  }
  dirs.emplace_back("/etc");
  // With an error code, exists() returns false for a directory that cannot be read instead of
  // throwing.
  std::error_code ec;
  for (const auto& d : dirs)
    if (std::filesystem::exists(
            d / "openxr" / std::to_string(XR_VERSION_MAJOR(XR_CURRENT_API_VERSION)) / "active_runtime.json",
            ec))
      return true;
  return false;
}

// Handles events, then waits for the headset and opens a frame. It returns the frame's length in
// seconds, and returns the last known length when no frame could be opened; frame_begun tells
// SyncFrame and EndFrame which of the two happened.
double OpenXrRuntime::BeginFrame() {
  Impl& m = *impl_;
  if (!m.available) return m.period;
  m.PollEvents();
  if (!m.running || m.wants_quit) {
    // Nothing paces the loop while the session is not running; do not spin.
    if (!m.wants_quit) std::this_thread::sleep_for(std::chrono::duration<double>(m.period));
    return m.period;
  }
  XrFrameWaitInfo wi{XR_TYPE_FRAME_WAIT_INFO};
  XrFrameState fs{XR_TYPE_FRAME_STATE};
  // Blocks until the runtime wants the next frame, which is what paces the game. It has to come
  // before xrBeginFrame and supplies the display time.
  if (!m.Check(xrWaitFrame(m.session, &wi, &fs), "xrWaitFrame")) return m.period;
  XrFrameBeginInfo bi{XR_TYPE_FRAME_BEGIN_INFO};
  if (!m.Check(xrBeginFrame(m.session, &bi), "xrBeginFrame")) return m.period;
  m.frame_begun = true;
  m.display_time = fs.predictedDisplayTime;
  m.should_render = fs.shouldRender == XR_TRUE;
  // Nanoseconds become seconds: 11111111 gives about 0.0111, or 90 frames per second. A runtime
  // that reports 0 leaves the previous value in place.
  if (fs.predictedDisplayPeriod > 0) m.period = static_cast<double>(fs.predictedDisplayPeriod) * 1e-9;
  return m.period;
}

// Locates views, head and hands for the frame BeginFrame opened, then acquires an image per eye if
// there is something to draw. The flags are cleared first, so a failed query cannot leave last
// frame's result looking valid.
void OpenXrRuntime::SyncFrame() {
  Impl& m = *impl_;
  m.views_valid = false;
  m.head_tracked = false;
  // With no open frame there is no valid display time to locate anything for, so the hands read as
  // untracked.
  if (!m.frame_begun) {
    m.ClearHands();
    return;
  }
  XrViewLocateInfo li{XR_TYPE_VIEW_LOCATE_INFO};
  li.viewConfigurationType = XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO;
  li.displayTime = m.display_time;
  li.space = m.base;
  XrViewState vs{XR_TYPE_VIEW_STATE};
  uint32_t n = 0;
  // The runtime fills these structures, and each needs its type tag set beforehand.
  m.views = {::XrView{XR_TYPE_VIEW}, ::XrView{XR_TYPE_VIEW}};
  if (m.Check(xrLocateViews(m.session, &li, &vs, 2, &n, m.views.data()), "xrLocateViews") && n == 2)
    m.views_valid = (vs.viewStateFlags & XR_VIEW_STATE_ORIENTATION_VALID_BIT) &&
                    (vs.viewStateFlags & XR_VIEW_STATE_POSITION_VALID_BIT);
  XrSpaceLocation loc{XR_TYPE_SPACE_LOCATION};
  // The head is located apart from the eyes, so HeadPose can work even when the views are not
  // valid.
  if (XR_SUCCEEDED(xrLocateSpace(m.view_space, m.base, m.display_time, &loc)) && Located(loc.locationFlags)) {
    m.head_tracked = true;
    m.head = ToEngine(loc.pose);
  }
  // Done before the return below, so input keeps working in frames that are not drawn.
  m.ReadHands();
  if (!m.should_render || !m.views_valid) return;
  for (auto& eye : m.eyes) {
    uint32_t index = 0;
    XrSwapchainImageAcquireInfo ai{XR_TYPE_SWAPCHAIN_IMAGE_ACQUIRE_INFO};
    // The eye keeps -1 after a failure. EndFrame then submits no layer, because a stereo layer
    // needs both eyes.
    if (!m.Check(xrAcquireSwapchainImage(eye.swapchain, &ai, &index), "xrAcquireSwapchainImage")) continue;
    eye.acquired = static_cast<int>(index);
    // Acquiring only names the image; the compositor may still be reading it. Drawing has to wait
    // until this call returns.
    XrSwapchainImageWaitInfo wi{XR_TYPE_SWAPCHAIN_IMAGE_WAIT_INFO};
    wi.timeout = XR_INFINITE_DURATION;
    m.Check(xrWaitSwapchainImage(eye.swapchain, &wi), "xrWaitSwapchainImage");
  }
}

// Closes the frame BeginFrame opened: releases the images, then submits one stereo layer, or none
// if nothing was drawn. Call it after the drawing is finished, since a released image may no
// longer be written. Without an open frame it does nothing.
void OpenXrRuntime::EndFrame() {
  Impl& m = *impl_;
  if (!m.frame_begun) return;
  m.frame_begun = false;
  bool all_acquired = true;
  for (auto& eye : m.eyes) {
    // The other eye's image is still released, even though the frame will then go out without a
    // layer.
    if (eye.acquired < 0) {
      all_acquired = false;
      continue;
    }
    XrSwapchainImageReleaseInfo ri{XR_TYPE_SWAPCHAIN_IMAGE_RELEASE_INFO};
    m.Check(xrReleaseSwapchainImage(eye.swapchain, &ri), "xrReleaseSwapchainImage");
  }
  std::array<XrCompositionLayerProjectionView, 2> pv{};
  XrCompositionLayerProjection layer{XR_TYPE_COMPOSITION_LAYER_PROJECTION};
  const XrCompositionLayerBaseHeader* layers[1] = {reinterpret_cast<XrCompositionLayerBaseHeader*>(&layer)};
  const bool submit = m.should_render && m.views_valid && all_acquired;
  if (submit) {
    for (int e = 0; e < 2; ++e) {
      pv[e] = {XR_TYPE_COMPOSITION_LAYER_PROJECTION_VIEW};
      // These must be the same pose and fov the eye was drawn with, because the compositor
      // corrects for head motion since then.
      pv[e].pose = m.views[e].pose;
      pv[e].fov = m.views[e].fov;
      pv[e].subImage.swapchain = m.eyes[e].swapchain;
      pv[e].subImage.imageRect = {{0, 0}, {m.eyes[e].width, m.eyes[e].height}};
    }
    layer.space = m.base;
    layer.viewCount = 2;
    layer.views = pv.data();
  }
  // The indexes are reset even when a release failed, so ViewTarget gives out no texture until the
  // next acquire.
  for (auto& eye : m.eyes) eye.acquired = -1;
  XrFrameEndInfo end{XR_TYPE_FRAME_END_INFO};
  end.displayTime = m.display_time;
  end.environmentBlendMode = XR_ENVIRONMENT_BLEND_MODE_OPAQUE;
  // An open frame is ended even with nothing to show. Zero layers is valid and leaves this
  // application's picture empty for that frame.
  end.layerCount = submit ? 1 : 0;
  end.layers = submit ? layers : nullptr;
  m.Check(xrEndFrame(m.session, &end), "xrEndFrame");
}

bool OpenXrRuntime::HeadPose(XrPose& out) const {
  if (!impl_->head_tracked) return false;
  out = impl_->head;
  return true;
}

// Before a successful Start there are no views. Afterwards the count is 2, even in frames without
// valid poses.
int OpenXrRuntime::ViewCount() const { return impl_->available ? 2 : 0; }

// Gives an eye's pose and field of view in engine form. Without valid views it falls back to the
// head pose if there is one, with the default field of view.
XrView OpenXrRuntime::View(int index) const {
  const Impl& m = *impl_;
  XrView v;
  if (index < 0 || index > 1) return v;
  if (!m.views_valid) {
    if (m.head_tracked) v.pose = m.head;
    return v;
  }
  const ::XrView& xv = m.views[index];
  v.pose = ToEngine(xv.pose);
  // The angles are signed radians from the view axis and become tangents, the edges at distance 1.
  // An eye open 45 degrees to the left has angleLeft of about -0.785, which gives -1.
  v.fov = {std::tan(xv.fov.angleLeft), std::tan(xv.fov.angleRight), std::tan(xv.fov.angleUp),
           std::tan(xv.fov.angleDown)};
  return v;
}

// Non-null between SyncFrame and EndFrame when an image was acquired for this eye. The texture
// belongs to the runtime object, so callers must not keep or delete it.
RenderTexture* OpenXrRuntime::ViewTarget(int index) {
  if (index < 0 || index > 1) return nullptr;
  auto& eye = impl_->eyes[index];
  return eye.acquired >= 0 ? eye.images[eye.acquired].get() : nullptr;
}

// The range test comes first, so a bad index never reaches the array. `out` is left unchanged when
// the result is false.
bool OpenXrRuntime::HandPose(int hand, XrPose& out) const {
  if (hand < 0 || hand >= XrHand::COUNT || !impl_->hands[hand].tracked) return false;
  out = impl_->hands[hand].grip;
  return true;
}

// May succeed while HandPose fails, or the other way round, because the two spaces are located
// separately.
bool OpenXrRuntime::AimPose(int hand, XrPose& out) const {
  if (hand < 0 || hand >= XrHand::COUNT || !impl_->hands[hand].aim_tracked) return false;
  out = impl_->hands[hand].aim;
  return true;
}

XrHandInput OpenXrRuntime::HandInput(int hand) const {
  if (hand < 0 || hand >= XrHand::COUNT) return {};
  return impl_->hands[hand].input;
}

// Plays the samples as a single pulse on one hand, and an empty span stops the current one.
// Nothing is sent without focus.
void OpenXrRuntime::SubmitHaptics(int hand, std::span<const uint8_t> samples) {
  Impl& m = *impl_;
  if (!m.running || !m.focused || hand < 0 || hand >= XrHand::COUNT) return;
  XrHapticActionInfo info{XR_TYPE_HAPTIC_ACTION_INFO};
  info.action = m.Find("haptic");
  info.subactionPath = m.hands[hand].path;
  if (samples.empty()) {
    m.Check(xrStopHapticFeedback(m.session, &info), "xrStopHapticFeedback");
    return;
  }
  // The sample buffer becomes one vibration: as long as the samples last, as strong as their mean.
  double sum = 0;
  // Samples range from 0 to 255 and amplitude from 0 to 1. The samples 255, 255, 0, 0 sum to 510,
  // have a mean of 127.5 and give 0.5.
  for (uint8_t s : samples) sum += s;
  XrHapticVibration v{XR_TYPE_HAPTIC_VIBRATION};
  // The sample count times the seconds per sample gives the length, converted to nanoseconds. The
  // finer shape of the samples is lost.
  v.duration = static_cast<XrDuration>(
      std::llround(static_cast<double>(samples.size()) * HapticsSamplePeriod() * 1e9));
  // Leaves the frequency to the runtime, which knows what suits the controller.
  v.frequency = XR_FREQUENCY_UNSPECIFIED;
  v.amplitude = static_cast<float>(sum / static_cast<double>(samples.size()) / 255.0);
  m.Check(xrApplyHapticFeedback(m.session, &info, reinterpret_cast<const XrHapticBaseHeader*>(&v)),
          "xrApplyHapticFeedback");
}

// Width and depth in metres as read when the session was created. False, with `out` unchanged,
// when no boundary was known then.
bool OpenXrRuntime::PlayAreaSize(Vector2& out) const {
  if (!impl_->has_play_area) return false;
  out = impl_->play_area;
  return true;
}

}  // namespace engine
