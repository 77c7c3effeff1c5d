// A small OpenXR runtime for the tests: the loader picks it through XR_RUNTIME_JSON (manifest
// fab_test_xr_runtime.json beside the library). It offers one head-mounted display with two controllers
// of one interaction profile, GL texture swapchains in the caller's context, a session that walks its
// states, reference spaces with stage bounds, and actions whose values and poses come from a JSON
// timeline written in OpenXR's own frame (right-handed, -Z forward).
//
// FAB_TEST_XR_CONFIG names the timeline file (absent: defaults, hands at rest); FAB_TEST_XR_RECORD names
// the file written when the instance goes: the session states seen, haptic calls and the layers each
// frame submitted (with every image read back as blank or not).
//
// Config:
//   {"system": true, "wait": true, "hz": 72, "stage": [w, d] | null, "eye": [w, h], "ipd": 0.064,
//    "profile": "/interaction_profiles/oculus/touch_controller", "read_images": true,
//    "keep_left_image": "file.ppm" (the left eye of the last frame), "formats": [GL formats offered],
//    "fov": {"left": -0.8, "right": 0.7, "up": 0.75, "down": -0.85},        (radians, left eye; mirrored)
//    "timeline": [{"frame": N, "head": POSE, "left": HAND, "right": HAND,
//                  "focus": false | true, "loss_pending": true, "exit": true}, ...]}
//   POSE = {"position": [x, y, z], "orientation": [x, y, z, w]}
//   HAND = {"grip/pose": POSE | null, "aim/pose": POSE, "<input path below /input/>": value, ...}
// Keys apply from their frame on (the count of xrWaitFrame calls), merged over the earlier ones; a null
// member removes it (a hand without "grip/pose" is untracked; a null hand is gone).
#include <epoxy/gl.h>
#include <epoxy/glx.h>

#define XR_USE_GRAPHICS_API_OPENGL
#define XR_USE_PLATFORM_XLIB
#include <openxr/openxr.h>
#include <openxr/openxr_platform.h>
#include <openxr/openxr_reflection.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

using nlohmann::json;

// Loader interface (the loader's runtime document); Debian ships no header for it.
extern "C" {
// Mirrors the loader's own declarations, so order, field types and values must stay as they are.
// The negotiation at the end of the file checks structType, structVersion and structSize against
// these definitions before it reads or writes anything else.
typedef enum XrLoaderInterfaceStructs {
  XR_LOADER_INTERFACE_STRUCT_UNINTIALIZED = 0,
  XR_LOADER_INTERFACE_STRUCT_LOADER_INFO,
  XR_LOADER_INTERFACE_STRUCT_API_LAYER_REQUEST,
  XR_LOADER_INTERFACE_STRUCT_RUNTIME_REQUEST,
  XR_LOADER_INTERFACE_STRUCT_API_LAYER_CREATE_INFO,
  XR_LOADER_INTERFACE_STRUCT_API_LAYER_NEXT_INFO,
  XR_LOADER_INTERFACE_STRUCTS_MAX_ENUM = 0x7FFFFFFF
} XrLoaderInterfaceStructs;

#define XR_LOADER_INFO_STRUCT_VERSION 1
// Filled by the loader: the range of interface versions it can speak. structSize must equal sizeof
// of this struct or negotiation fails, so adding or retyping a field here would break every load.
typedef struct XrNegotiateLoaderInfo {
  XrLoaderInterfaceStructs structType;
  uint32_t structVersion;
  size_t structSize;
  uint32_t minInterfaceVersion;
  uint32_t maxInterfaceVersion;
  XrVersion minApiVersion;
  XrVersion maxApiVersion;
} XrNegotiateLoaderInfo;

#define XR_RUNTIME_INFO_STRUCT_VERSION 1
// Filled half by each side: the loader sets the first three fields, and this runtime answers with
// the last three once negotiation succeeds.
typedef struct XrNegotiateRuntimeRequest {
  XrLoaderInterfaceStructs structType;
  uint32_t structVersion;
  size_t structSize;
  uint32_t runtimeInterfaceVersion;
  XrVersion runtimeApiVersion;
  PFN_xrGetInstanceProcAddr getInstanceProcAddr;
} XrNegotiateRuntimeRequest;

#define XR_CURRENT_LOADER_RUNTIME_VERSION 1
}

namespace {

// The only system id handed out. It is non-zero because 0 is XR_NULL_SYSTEM_ID in OpenXR.
constexpr XrSystemId SYSTEM_ID = 1;
// GL internal formats, held as int64_t because OpenXR passes swapchain formats in that type.
// CreateSwapchain accepts just these three, whatever list the config offers.
constexpr int64_t FORMAT_SRGB8_ALPHA8 = 0x8C43;
constexpr int64_t FORMAT_RGBA8 = 0x8058;
constexpr int64_t FORMAT_DEPTH24 = 0x81A6;

// ---- small pose math (OpenXR frame) ----
XrQuaternionf Mul(const XrQuaternionf& a, const XrQuaternionf& b) {
  // Hamilton product a * b. As rotations, b is applied first and then a, so swapping the arguments
  // changes the result.
  return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
          a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}
// Equals the inverse for unit quaternions only. Nothing here normalizes, so orientations in the
// timeline have to be unit length or Rotate would also scale.
XrQuaternionf Conj(const XrQuaternionf& q) { return {-q.x, -q.y, -q.z, q.w}; }
// Computes q * v * conj(q) with v as a pure quaternion. A quarter turn about +Y, q = (0, 0.7071,
// 0, 0.7071), takes the forward vector (0, 0, -1) to (-1, 0, 0).
XrVector3f Rotate(const XrQuaternionf& q, const XrVector3f& v) {
  XrQuaternionf p{v.x, v.y, v.z, 0};
  XrQuaternionf r = Mul(Mul(q, p), Conj(q));
  return {r.x, r.y, r.z};
}
// The result is in the frame a itself is expressed in: b's position is turned by a before a's
// position is added. With a at (0, 1.6, 0), unrotated, and b at (0.032, 0, 0) it gives (0.032,
// 1.6, 0).
XrPosef Compose(const XrPosef& a, const XrPosef& b) {  // b expressed in a
  XrVector3f p = Rotate(a.orientation, b.position);
  return {Mul(a.orientation, b.orientation), {a.position.x + p.x, a.position.y + p.y, a.position.z + p.z}};
}
// The translation has to be turned back by the inverse rotation as well as negated; then
// Compose(Invert(a), a) is the identity for a unit orientation.
XrPosef Invert(const XrPosef& a) {
  XrQuaternionf c = Conj(a.orientation);
  XrVector3f p = Rotate(c, a.position);
  return {c, {-p.x, -p.y, -p.z}};
}
XrPosef Identity() { return {{0, 0, 0, 1}, {0, 0, 0}}; }

// Either member may be missing and keeps its identity value, so a pose with only a position faces
// straight ahead. Arrays that are present must have all their numbers: three for position, four
// for orientation in x, y, z, w order.
XrPosef PoseFromJson(const json& j) {
  XrPosef p = Identity();
  if (j.contains("position")) {
    auto& a = j["position"];
    p.position = {a[0].get<float>(), a[1].get<float>(), a[2].get<float>()};
  }
  if (j.contains("orientation")) {
    auto& a = j["orientation"];
    p.orientation = {a[0].get<float>(), a[1].get<float>(), a[2].get<float>(), a[3].get<float>()};
  }
  return p;
}
json PoseToJson(const XrPosef& p) {
  return {{"position", {p.position.x, p.position.y, p.position.z}},
          {"orientation", {p.orientation.x, p.orientation.y, p.orientation.z, p.orientation.w}}};
}

// ---- objects behind the handles ----
struct Session;
// Declared ahead because Action points back to the set that owns it.
struct ActionSet;

// The XrAction handle is the address of this object. It lives exactly as long as its set, and the
// set pointer does not own.
struct Action {
  ActionSet* set;
  std::string name;
  XrActionType type;
  std::vector<XrPath> subactions;
};

// Owns its actions through unique_ptr, so their addresses, which are the handles given out, stay
// put when the vector grows.
struct ActionSet {
  std::string name;
  std::vector<std::unique_ptr<Action>> actions;
  // Set by AttachSessionActionSets and never cleared. From then on CreateAction and
  // SuggestInteractionProfileBindings refuse the set, even after the session has gone.
  bool attached = false;
};

// One type for both kinds of XrSpace. A reference space has a ref and no action; an action space
// has an action, an optional subaction path and the MAX marker in ref. PoseInStage tells them
// apart by these fields.
struct Space {
  Session* session;
  XrReferenceSpaceType ref = XR_REFERENCE_SPACE_TYPE_MAX_ENUM;  // MAX: an action space
  Action* action = nullptr;
  XrPath subaction = XR_NULL_PATH;
  // Fixed pose of the space relative to what it follows, taken from the create info and applied
  // last in PoseInStage.
  XrPosef offset = Identity();
};

// A ring of GL textures with the bookkeeping for acquire and release. Images go out in index order
// and come back oldest first.
struct Swapchain {
  Session* session;
  int64_t format;
  uint32_t width, height;
  std::vector<GLuint> images;
  // Index the next acquire hands out; it wraps at the image count.
  uint32_t next = 0;
  // Images acquired and not yet released, oldest at the front.
  std::deque<uint32_t> acquired;
  // Image that a submitted layer refers to. -1 means none has been released yet, and EndFrame
  // rejects a layer using such a swapchain.
  int64_t last_released = -1;
};

struct Instance;

// State of the one session an instance may have. BeginSession and EndSession switch running,
// WaitFrame advances the frame count and the cues, and EndFrame moves the state one step on.
struct Session {
  Instance* instance;
  XrSessionState state = XR_SESSION_STATE_IDLE;
  bool running = false;
  // Stops StepState from moving the session towards focus once the application has asked to leave.
  bool exit_requested = false;
  // Last "focus" cue seen. It takes effect in StepState, at the end of a frame, and not at the
  // moment the cue is read.
  bool focus_wanted = true;
  // True between BeginFrame and EndFrame, so a frame ended without a begin, or begun twice, can be
  // told.
  bool frame_begun = false;
  // Number of WaitFrame calls so far. The frame in progress is therefore this value minus one,
  // which is what Current uses to index the timeline.
  int64_t frames_waited = 0;
  // In nanoseconds counted from frame 0, not a wall clock time. It stays 0 until the first
  // WaitFrame.
  XrTime last_display_time = 0;
  std::chrono::steady_clock::time_point clock_start;
  // Not owned: the action sets belong to the instance. The spaces and swapchains below, in
  // contrast, are destroyed along with the session.
  std::vector<ActionSet*> attached;
  std::set<Space*> spaces;
  std::set<Swapchain*> swapchains;
};

// Root of everything: holds the path table, the action sets, the event queue, the parsed config
// and the record that is written out on destruction.
struct Instance {
  // Slot 0 is taken by the empty string because 0 is XR_NULL_PATH, so the first real path gets id
  // 1.
  std::vector<std::string> paths{""};  // index = XrPath
  std::map<std::string, XrPath> path_ids;
  std::set<ActionSet*> action_sets;
  // profile -> (action, binding path)
  std::map<XrPath, std::vector<std::pair<Action*, XrPath>>> bindings;
  Session* session = nullptr;
  // CreateSession fails until GetOpenGLGraphicsRequirementsKHR has set this, as OpenXR demands
  // that call first.
  bool graphics_requirements_asked = false;
  std::deque<XrEventDataBuffer> events;
  json config;
  // The arrays exist from the start, so the record has all four members even when nothing
  // happened.
  json record = {{"states", json::array()},
                 {"haptics", json::array()},
                 {"frames", json::array()},
                 {"swapchains", json::array()}};
  std::string record_file;
};

// Registries of live objects. Handles are plain object addresses, so each create must insert here
// and each destroy must erase before deleting; otherwise Lookup would accept a dead handle or
// refuse a good one.
std::set<Instance*> g_instances;
std::set<Session*> g_sessions;
std::set<ActionSet*> g_sets;
std::set<Action*> g_actions;
std::set<Space*> g_spaces;
std::set<Swapchain*> g_swapchains;

// Turns a handle back into an object. Only the address is compared, nothing is dereferenced, so a
// null, destroyed or made-up handle gives nullptr and the caller can answer with HANDLE_INVALID.
template <class T>
T* Lookup(const std::set<T*>& live, void* handle) {
  T* p = static_cast<T*>(handle);
  return live.count(p) ? p : nullptr;
}
Instance* GetInstance(XrInstance h) { return Lookup(g_instances, h); }
Session* GetSession(XrSession h) { return Lookup(g_sessions, h); }

// Gives the same string the same id for the life of the instance, which lets paths be compared as
// numbers. Ids are indices into paths, so entries must never be removed or reordered.
XrPath Intern(Instance* in, const std::string& s) {
  auto it = in->path_ids.find(s);
  if (it != in->path_ids.end()) return it->second;
  XrPath id = in->paths.size();
  in->paths.push_back(s);
  in->path_ids[s] = id;
  return id;
}
// An unknown id gives an empty string, the same as the null path.
std::string PathString(Instance* in, XrPath p) { return p < in->paths.size() ? in->paths[p] : std::string(); }

// The two-call pattern of OpenXR's enumerate functions. With three items, capacity 0 reports count
// 3 and succeeds, capacity 2 reports 3 but returns SIZE_INSUFFICIENT and leaves out untouched, and
// capacity 3 or more copies them all.
template <class T>
XrResult FillArray(uint32_t capacity, uint32_t* count, T* out, const std::vector<T>& items) {
  if (!count) return XR_ERROR_VALIDATION_FAILURE;
  *count = static_cast<uint32_t>(items.size());
  if (capacity == 0) return XR_SUCCESS;
  if (capacity < items.size()) return XR_ERROR_SIZE_INSUFFICIENT;
  for (size_t i = 0; i < items.size(); ++i) out[i] = items[i];
  return XR_SUCCESS;
}

// These words appear in the record under "states" and in each frame's "state", so tests may depend
// on the spelling.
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
      return "loss_pending";
    case XR_SESSION_STATE_EXITING:
      return "exiting";
    default:
      return "unknown";
  }
}

double Hz(const Instance* in) { return in->config.value("hz", 72.0); }
// Rounded to whole nanoseconds; at the default 72 Hz a frame lasts 13888889 ns.
XrDuration PeriodNs(const Instance* in) { return static_cast<XrDuration>(std::llround(1e9 / Hz(in))); }

// The single place where a state changes, so that the field, the event queue and the record agree.
// Setting the current state again does nothing: no event and no record entry.
void SetState(Session* s, XrSessionState state) {
  if (s->state == state) return;
  s->state = state;
  XrEventDataBuffer buf{};
  // Every OpenXR event is written into the same generic buffer and recognized by its type, so the
  // buffer is filled in through the specific struct.
  auto* e = reinterpret_cast<XrEventDataSessionStateChanged*>(&buf);
  e->type = XR_TYPE_EVENT_DATA_SESSION_STATE_CHANGED;
  e->session = reinterpret_cast<XrSession>(s);
  e->state = state;
  // Time of the frame before when the change comes from a cue, since WaitFrame runs cues before it
  // moves this value on.
  e->time = s->last_display_time;
  s->instance->events.push_back(buf);
  s->instance->record["states"].push_back(StateName(state));
}

// The timeline merged up to `frame`.
json StateAt(const Instance* in, int64_t frame) {
  json state = json::object();
  if (!in->config.contains("timeline")) return state;
  // Keys are merged in the order they are listed, not sorted by frame. For a later frame to win
  // over an earlier one, the list has to be in ascending order. A key without "frame" counts as
  // frame 0.
  for (const auto& key : in->config["timeline"]) {
    if (key.value("frame", 0) > frame) continue;
    // Works on a copy with the cue members taken out, because cues belong to one frame and must
    // not carry over into the merged state.
    json k = key;
    k.erase("frame");
    k.erase("focus");
    k.erase("loss_pending");
    k.erase("exit");
    // JSON merge patch goes down into objects, replaces arrays whole and drops members set to
    // null. If frame 0 gives "left" a grip pose and "trigger/value" 1, and frame 10 sets only
    // "trigger/value" to null, then from frame 10 on the hand still has its pose but no trigger
    // value.
    state.merge_patch(k);
  }
  return state;
}

// Default hand: 0.2 m to its side, 1 m up and 0.3 m ahead, with grip and aim at the same pose and
// no inputs.
json RestHand(bool left) {
  const float x = left ? -0.2f : 0.2f;
  json pose = {{"position", {x, 1.0, -0.3}}, {"orientation", {0, 0, 0, 1}}};
  return {{"grip/pose", pose}, {"aim/pose", pose}};
}

// What the timeline says at the session's current frame, with defaults for missing parts.
json Current(const Session* s) {
  // WaitFrame has already counted the frame in progress, hence the minus one. Before the first
  // wait this is frame 0.
  json st = StateAt(s->instance, s->frames_waited > 0 ? s->frames_waited - 1 : 0);
  json out = {{"head", st.contains("head") ? st["head"] : json{{"position", {0, 1.6, 0}}}}};
  // The rest pose stands in only when the timeline does not mention the hand. A hand that is given
  // in part is taken as it is and gets no default poses.
  out["left"] = st.contains("left") ? st["left"] : RestHand(true);
  out["right"] = st.contains("right") ? st["right"] : RestHand(false);
  return out;
}

// Cues of the keys at exactly `frame`.
void RunCues(Session* s, int64_t frame) {
  const auto& cfg = s->instance->config;
  if (!cfg.contains("timeline")) return;
  for (const auto& key : cfg["timeline"]) {
    if (key.value("frame", 0) != frame) continue;
    if (key.contains("focus")) s->focus_wanted = key["focus"].get<bool>();
    if (key.value("loss_pending", false)) SetState(s, XR_SESSION_STATE_LOSS_PENDING);
    // Stopping makes sense only for a running session; the application is then expected to call
    // EndSession, which requires this state.
    if (key.value("exit", false) && s->running) SetState(s, XR_SESSION_STATE_STOPPING);
  }
}

// One step a frame towards focused (or visible while focus is away).
void StepState(Session* s) {
  if (!s->running || s->exit_requested) return;
  switch (s->state) {
    case XR_SESSION_STATE_READY:
      SetState(s, XR_SESSION_STATE_SYNCHRONIZED);
      break;
    case XR_SESSION_STATE_SYNCHRONIZED:
      SetState(s, XR_SESSION_STATE_VISIBLE);
      break;
    case XR_SESSION_STATE_VISIBLE:
      if (s->focus_wanted) SetState(s, XR_SESSION_STATE_FOCUSED);
      break;
    case XR_SESSION_STATE_FOCUSED:
      if (!s->focus_wanted) SetState(s, XR_SESSION_STATE_VISIBLE);
      break;
    default:
      break;
  }
}

// Maps a top level path to the hand names used in the timeline. Anything else gives an empty
// string, which matches no hand.
std::string HandOf(Instance* in, XrPath subaction) {
  std::string p = PathString(in, subaction);
  if (p == "/user/hand/left") return "left";
  if (p == "/user/hand/right") return "right";
  return "";
}

// The config alone decides which profile the pretend controllers have. Bindings suggested for
// other profiles are stored but have no effect.
XrPath ActiveProfile(Instance* in) {
  return Intern(in,
                in->config.value("profile", std::string("/interaction_profiles/oculus/touch_controller")));
}

// Sources bound to `action` for the active profile, as (hand, input path below /input/ or /output/).
std::vector<std::pair<std::string, std::string>> Sources(Instance* in, Action* a, XrPath subaction) {
  std::vector<std::pair<std::string, std::string>> out;
  auto it = in->bindings.find(ActiveProfile(in));
  if (it == in->bindings.end()) return out;
  for (auto& [action, path] : it->second) {
    if (action != a) continue;
    std::string p = PathString(in, path);
    for (const char* hand : {"left", "right"}) {
      std::string prefix = std::string("/user/hand/") + hand + "/";
      // rfind with start position 0 can match only at the beginning, so this is a prefix test.
      if (p.rfind(prefix, 0) != 0) continue;
      // A null subaction path means no filter, so both hands contribute.
      if (subaction != XR_NULL_PATH && HandOf(in, subaction) != hand) continue;
      std::string rest = p.substr(prefix.size());
      for (const char* kind : {"input/", "output/"})
        if (rest.rfind(kind, 0) == 0) out.emplace_back(hand, rest.substr(std::strlen(kind)));
    }
  }
  return out;
}

// Returns a pointer into cur, so cur must outlive its use. nullptr stands for a hand that is
// absent.
const json* HandState(const json& cur, const std::string& hand) {
  if (!cur.contains(hand) || cur[hand].is_null()) return nullptr;
  return &cur[hand];
}

// Lets one timeline value serve boolean and float actions alike: true reads as 1, false as 0, a
// number as itself, and an absent or otherwise typed value as 0.
float ReadFloat(const json& hand, const std::string& input) {
  if (!hand.contains(input)) {
    // A float read from a button source: ".../click" gives 0 or 1.
    return 0;
  }
  const json& v = hand[input];
  if (v.is_boolean()) return v.get<bool>() ? 1.0f : 0.0f;
  if (v.is_number()) return v.get<float>();
  return 0;
}

// Checks only that the action's set is attached to this session; whether SyncActions has been
// called plays no part.
bool ActionStateSynced(Session* s, Action* a) {
  for (ActionSet* set : s->attached)
    if (set == a->set) return true;
  return false;
}

// ---- recording ----
// `keep`: also writes the image as a binary PPM file (rows top to bottom), for a look at what was submitted.
json ReadImage(GLuint tex, uint32_t w, uint32_t h, const std::string& keep) {
  GLint prev_read = 0;
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &prev_read);
  GLuint fbo = 0;
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
  glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
  // One uint32_t holds the four bytes of an RGBA pixel, which makes comparing pixels a single
  // integer test.
  std::vector<uint32_t> pixels(static_cast<size_t>(w) * h);
  // Rows of 4-byte pixels are always a multiple of 4 long, so this alignment adds no padding and
  // the tightly packed vector fits exactly.
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glReadPixels(0, 0, static_cast<GLsizei>(w), static_cast<GLsizei>(h), GL_RGBA, GL_UNSIGNED_BYTE,
               pixels.data());
  glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(prev_read));
  glDeleteFramebuffers(1, &fbo);
  if (!keep.empty()) {
    std::ofstream f(keep, std::ios::binary | std::ios::trunc);
    f << "P6\n" << w << " " << h << "\n255\n";
    // GL returns the bottom row first and PPM wants the top row first, so rows are written from h
    // - 1 down to 0. The test before the decrement keeps the unsigned counter from running below
    // zero. Three of the four bytes are written, leaving out alpha.
    for (uint32_t y = h; y-- > 0;)
      for (uint32_t x = 0; x < w; ++x) f.write(reinterpret_cast<const char*>(&pixels[y * w + x]), 3);
  }
  // Blank means that all pixels equal the first one, alpha included. An image cleared to a single
  // colour of any kind therefore counts as blank.
  bool blank = true;
  for (uint32_t p : pixels)
    if (p != pixels[0]) {
      blank = false;
      break;
    }
  return {{"blank", blank}, {"width", w}, {"height", h}};
}

// Writes nothing unless a record file was named. It is called once, from DestroyInstance, so a
// process that ends without destroying its instance leaves no record.
void WriteRecord(Instance* in) {
  if (in->record_file.empty()) return;
  std::ofstream f(in->record_file, std::ios::trunc);
  f << in->record.dump(1) << "\n";
}

// ---- instance ----
XrResult XRAPI_CALL EnumerateInstanceExtensionProperties(const char* layer, uint32_t capacity,
                                                         uint32_t* count, XrExtensionProperties* props) {
  if (layer) return XR_ERROR_API_LAYER_NOT_PRESENT;
  std::vector<XrExtensionProperties> list(1);
  list[0].type = XR_TYPE_EXTENSION_PROPERTIES;
  list[0].next = nullptr;
  std::snprintf(list[0].extensionName, sizeof list[0].extensionName, "%s",
                XR_KHR_OPENGL_ENABLE_EXTENSION_NAME);
  list[0].extensionVersion = XR_KHR_opengl_enable_SPEC_VERSION;
  // FillArray assigns whole structs, which would overwrite the caller's next pointer. It is copied
  // into the item first so that it survives.
  if (props && capacity >= list.size())
    for (auto& l : list) l.next = props[0].next;
  return FillArray(capacity, count, props, list);
}

// Reads both environment variables here, once per instance, so a test must set them before
// creating it. The instance is owned by the handle and freed in DestroyInstance.
XrResult XRAPI_CALL CreateInstance(const XrInstanceCreateInfo* info, XrInstance* out) {
  if (!info || !out) return XR_ERROR_VALIDATION_FAILURE;
  // Any extension other than the OpenGL one is refused before anything is allocated.
  for (uint32_t i = 0; i < info->enabledExtensionCount; ++i)
    if (std::strcmp(info->enabledExtensionNames[i], XR_KHR_OPENGL_ENABLE_EXTENSION_NAME) != 0)
      return XR_ERROR_EXTENSION_NOT_PRESENT;
  auto* in = new Instance();
  // An empty variable counts as unset. A file that is missing or holds bad JSON makes parse throw;
  // the half-made instance is then freed and creation fails, so a broken timeline cannot pass as
  // the defaults.
  if (const char* cfg = std::getenv("FAB_TEST_XR_CONFIG"); cfg && *cfg) {
    std::ifstream f(cfg);
    try {
      in->config = json::parse(f);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "fab test runtime: bad config %s: %s\n", cfg, e.what());
      delete in;
      return XR_ERROR_RUNTIME_FAILURE;
    }
  } else {
    in->config = json::object();
  }
  if (const char* rec = std::getenv("FAB_TEST_XR_RECORD")) in->record_file = rec;
  g_instances.insert(in);
  *out = reinterpret_cast<XrInstance>(in);
  return XR_SUCCESS;
}

// Declared ahead because DestroyInstance closes a session that is still open.
XrResult XRAPI_CALL DestroySession(XrSession session);

// The session goes first, since it refers to the action sets and adds to the record; the record is
// written after that, and the instance is freed last.
XrResult XRAPI_CALL DestroyInstance(XrInstance instance) {
  Instance* in = GetInstance(instance);
  if (!in) return XR_ERROR_HANDLE_INVALID;
  if (in->session) DestroySession(reinterpret_cast<XrSession>(in->session));
  for (ActionSet* set : in->action_sets) {
    // The actions must leave the registry before their set is deleted, because deleting the set
    // frees them.
    for (auto& a : set->actions) g_actions.erase(a.get());
    g_sets.erase(set);
    delete set;
  }
  WriteRecord(in);
  g_instances.erase(in);
  delete in;
  return XR_SUCCESS;
}

XrResult XRAPI_CALL GetInstanceProperties(XrInstance instance, XrInstanceProperties* props) {
  if (!GetInstance(instance)) return XR_ERROR_HANDLE_INVALID;
  props->runtimeVersion = XR_MAKE_VERSION(0, 1, 0);
  std::snprintf(props->runtimeName, sizeof props->runtimeName, "Fabrikon test runtime");
  return XR_SUCCESS;
}

// Hands out one event a call in the order they were queued. XR_EVENT_UNAVAILABLE is a success code
// in OpenXR and tells the caller to stop polling.
XrResult XRAPI_CALL PollEvent(XrInstance instance, XrEventDataBuffer* buf) {
  Instance* in = GetInstance(instance);
  if (!in) return XR_ERROR_HANDLE_INVALID;
  if (in->events.empty()) return XR_EVENT_UNAVAILABLE;
  *buf = in->events.front();
  in->events.pop_front();
  return XR_SUCCESS;
}

XrResult XRAPI_CALL ResultToString(XrInstance, XrResult value, char buffer[XR_MAX_RESULT_STRING_SIZE]) {
  const char* name = nullptr;
// The reflection header's list macro calls this once for each known result, giving one case per
// name. Values outside the list fall to the default and keep name null.
#define FAB_RESULT_CASE(n, v) \
  case v:                     \
    name = #n;                \
    break;
  switch (value) { XR_LIST_ENUM_XrResult(FAB_RESULT_CASE) default : break; }
#undef FAB_RESULT_CASE
  if (name)
    std::snprintf(buffer, XR_MAX_RESULT_STRING_SIZE, "%s", name);
  else
    std::snprintf(buffer, XR_MAX_RESULT_STRING_SIZE, "XR_UNKNOWN_%s_%d", value < 0 ? "FAILURE" : "SUCCESS",
                  static_cast<int>(value));
  return XR_SUCCESS;
}

XrResult XRAPI_CALL StructureTypeToString(XrInstance, XrStructureType value,
                                          char buffer[XR_MAX_STRUCTURE_NAME_SIZE]) {
  const char* name = nullptr;
// Same technique as in ResultToString, applied to the structure types.
#define FAB_TYPE_CASE(n, v) \
  case v:                   \
    name = #n;              \
    break;
  switch (value) { XR_LIST_ENUM_XrStructureType(FAB_TYPE_CASE) default : break; }
#undef FAB_TYPE_CASE
  std::snprintf(buffer, XR_MAX_STRUCTURE_NAME_SIZE, "%s", name ? name : "XR_UNKNOWN_STRUCTURE_TYPE");
  return XR_SUCCESS;
}

// Only the leading slash is checked; the rest of the path is taken as given.
XrResult XRAPI_CALL StringToPath(XrInstance instance, const char* str, XrPath* out) {
  Instance* in = GetInstance(instance);
  if (!in) return XR_ERROR_HANDLE_INVALID;
  if (!str || str[0] != '/') return XR_ERROR_PATH_FORMAT_INVALID;
  *out = Intern(in, str);
  return XR_SUCCESS;
}

XrResult XRAPI_CALL PathToString(XrInstance instance, XrPath path, uint32_t capacity, uint32_t* count,
                                 char* buffer) {
  Instance* in = GetInstance(instance);
  if (!in) return XR_ERROR_HANDLE_INVALID;
  if (path == XR_NULL_PATH || path >= in->paths.size()) return XR_ERROR_PATH_INVALID;
  const std::string& s = in->paths[path];
  std::vector<char> chars(s.begin(), s.end());
  // The terminator counts towards the size, as OpenXR requires: "/user/hand/left" has 15
  // characters and reports 16.
  chars.push_back('\0');
  return FillArray(capacity, count, buffer, chars);
}

// ---- system ----
XrResult XRAPI_CALL GetSystem(XrInstance instance, const XrSystemGetInfo* info, XrSystemId* id) {
  Instance* in = GetInstance(instance);
  if (!in) return XR_ERROR_HANDLE_INVALID;
  // Setting "system" to false in the config plays a machine with no headset connected. The caller
  // sees the same error as for an unsupported form factor.
  if (info->formFactor != XR_FORM_FACTOR_HEAD_MOUNTED_DISPLAY || !in->config.value("system", true))
    return XR_ERROR_FORM_FACTOR_UNAVAILABLE;
  *id = SYSTEM_ID;
  return XR_SUCCESS;
}

XrResult XRAPI_CALL GetSystemProperties(XrInstance instance, XrSystemId id, XrSystemProperties* props) {
  if (!GetInstance(instance)) return XR_ERROR_HANDLE_INVALID;
  if (id != SYSTEM_ID) return XR_ERROR_SYSTEM_INVALID;
  props->systemId = id;
  props->vendorId = 0xFAB;
  std::snprintf(props->systemName, sizeof props->systemName, "Fabrikon test headset");
  // CreateSwapchain enforces the same 4096 limit with its own literals, and the view configuration
  // reports it too, so the three have to be changed together.
  props->graphicsProperties.maxSwapchainImageWidth = 4096;
  props->graphicsProperties.maxSwapchainImageHeight = 4096;
  props->graphicsProperties.maxLayerCount = 16;
  props->trackingProperties.orientationTracking = XR_TRUE;
  props->trackingProperties.positionTracking = XR_TRUE;
  return XR_SUCCESS;
}

XrResult XRAPI_CALL EnumerateViewConfigurations(XrInstance instance, XrSystemId id, uint32_t capacity,
                                                uint32_t* count, XrViewConfigurationType* out) {
  if (!GetInstance(instance)) return XR_ERROR_HANDLE_INVALID;
  if (id != SYSTEM_ID) return XR_ERROR_SYSTEM_INVALID;
  return FillArray(capacity, count, out, std::vector{XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO});
}

XrResult XRAPI_CALL GetViewConfigurationProperties(XrInstance instance, XrSystemId id,
                                                   XrViewConfigurationType type,
                                                   XrViewConfigurationProperties* props) {
  if (!GetInstance(instance)) return XR_ERROR_HANDLE_INVALID;
  if (type != XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO) return XR_ERROR_VIEW_CONFIGURATION_TYPE_UNSUPPORTED;
  props->viewConfigurationType = type;
  props->fovMutable = XR_FALSE;
  return XR_SUCCESS;
}

XrResult XRAPI_CALL EnumerateViewConfigurationViews(XrInstance instance, XrSystemId id,
                                                    XrViewConfigurationType type, uint32_t capacity,
                                                    uint32_t* count, XrViewConfigurationView* views) {
  Instance* in = GetInstance(instance);
  if (!in) return XR_ERROR_HANDLE_INVALID;
  if (type != XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO) return XR_ERROR_VIEW_CONFIGURATION_TYPE_UNSUPPORTED;
  // Recommended size per eye when the config has no "eye".
  uint32_t w = 320, h = 352;
  if (in->config.contains("eye")) {
    w = in->config["eye"][0].get<uint32_t>();
    h = in->config["eye"][1].get<uint32_t>();
  }
  // Width and height each come as recommended then maximum, followed by the recommended and
  // maximum sample counts, both 1. The two eyes get the same values.
  XrViewConfigurationView v{XR_TYPE_VIEW_CONFIGURATION_VIEW, nullptr, w, 4096, h, 4096, 1, 1};
  if (views && capacity >= 2) v.next = views[0].next;
  return FillArray(capacity, count, views, std::vector{v, v});
}

XrResult XRAPI_CALL EnumerateEnvironmentBlendModes(XrInstance instance, XrSystemId, XrViewConfigurationType,
                                                   uint32_t capacity, uint32_t* count,
                                                   XrEnvironmentBlendMode* out) {
  if (!GetInstance(instance)) return XR_ERROR_HANDLE_INVALID;
  return FillArray(capacity, count, out, std::vector{XR_ENVIRONMENT_BLEND_MODE_OPAQUE});
}

XrResult XRAPI_CALL GetOpenGLGraphicsRequirementsKHR(XrInstance instance, XrSystemId id,
                                                     XrGraphicsRequirementsOpenGLKHR* req) {
  Instance* in = GetInstance(instance);
  if (!in) return XR_ERROR_HANDLE_INVALID;
  if (id != SYSTEM_ID) return XR_ERROR_SYSTEM_INVALID;
  req->minApiVersionSupported = XR_MAKE_VERSION(3, 3, 0);
  req->maxApiVersionSupported = XR_MAKE_VERSION(4, 6, 0);
  // Unlocks CreateSession.
  in->graphics_requirements_asked = true;
  return XR_SUCCESS;
}

// ---- session ----
XrResult XRAPI_CALL CreateSession(XrInstance instance, const XrSessionCreateInfo* info, XrSession* out) {
  Instance* in = GetInstance(instance);
  if (!in) return XR_ERROR_HANDLE_INVALID;
  if (info->systemId != SYSTEM_ID) return XR_ERROR_SYSTEM_INVALID;
  if (!in->graphics_requirements_asked) return XR_ERROR_GRAPHICS_REQUIREMENTS_CALL_MISSING;
  if (in->session) return XR_ERROR_LIMIT_REACHED;
  const XrGraphicsBindingOpenGLXlibKHR* binding = nullptr;
  // The graphics binding is not a field of the create info but an element of its next chain, to be
  // found by its type.
  for (auto* n = static_cast<const XrBaseInStructure*>(info->next); n; n = n->next)
    if (n->type == XR_TYPE_GRAPHICS_BINDING_OPENGL_XLIB_KHR)
      binding = reinterpret_cast<const XrGraphicsBindingOpenGLXlibKHR*>(n);
  if (!binding || !binding->xDisplay || !binding->glxContext) return XR_ERROR_GRAPHICS_DEVICE_INVALID;
  // The binding must name the context current on this thread, its drawable and the config it was made with.
  if (glXGetCurrentContext() != binding->glxContext || glXGetCurrentDrawable() != binding->glxDrawable ||
      !binding->glxFBConfig)
    return XR_ERROR_GRAPHICS_DEVICE_INVALID;
  // The two ids start out different, so if the GLX queries leave them unset they do not compare
  // equal by accident.
  int config_id = 0, context_config_id = -1, visual = 0;
  glXGetFBConfigAttrib(binding->xDisplay, binding->glxFBConfig, GLX_FBCONFIG_ID, &config_id);
  glXQueryContext(binding->xDisplay, binding->glxContext, GLX_FBCONFIG_ID, &context_config_id);
  glXGetFBConfigAttrib(binding->xDisplay, binding->glxFBConfig, GLX_VISUAL_ID, &visual);
  // The config named in the binding must be the one the context was made with, and the visual id
  // must belong to that config.
  if (config_id != context_config_id || static_cast<uint32_t>(visual) != binding->visualid)
    return XR_ERROR_GRAPHICS_DEVICE_INVALID;
  auto* s = new Session();
  s->instance = in;
  s->clock_start = std::chrono::steady_clock::now();
  in->session = s;
  g_sessions.insert(s);
  *out = reinterpret_cast<XrSession>(s);
  // A new session is already idle, so the SetState below sees no change and records nothing. The
  // entry is therefore added by hand, and the first event the application gets is ready.
  in->record["states"].push_back("idle");
  SetState(s, XR_SESSION_STATE_IDLE);
  SetState(s, XR_SESSION_STATE_READY);
  return XR_SUCCESS;
}

XrResult XRAPI_CALL DestroySpace(XrSpace space);
XrResult XRAPI_CALL DestroySwapchain(XrSwapchain sc);

// Takes the spaces and swapchains down with the session, then clears the instance's pointer so
// that another session can be created. DestroyInstance comes this way too, so "session_destroyed"
// does not tell who closed the session.
XrResult XRAPI_CALL DestroySession(XrSession session) {
  Session* s = GetSession(session);
  if (!s) return XR_ERROR_HANDLE_INVALID;
  // Iterates over a copy because DestroySpace erases from s->spaces, which would invalidate the
  // iterator. The swapchains below need the same.
  for (Space* sp : std::set<Space*>(s->spaces)) DestroySpace(reinterpret_cast<XrSpace>(sp));
  for (Swapchain* sc : std::set<Swapchain*>(s->swapchains))
    DestroySwapchain(reinterpret_cast<XrSwapchain>(sc));
  s->instance->session = nullptr;
  s->instance->record["session_destroyed"] = true;
  g_sessions.erase(s);
  delete s;
  return XR_SUCCESS;
}

// Works only from the ready state. Since only CreateSession sets that state, a session can be
// begun once.
XrResult XRAPI_CALL BeginSession(XrSession session, const XrSessionBeginInfo* info) {
  Session* s = GetSession(session);
  if (!s) return XR_ERROR_HANDLE_INVALID;
  if (s->running) return XR_ERROR_SESSION_RUNNING;
  if (s->state != XR_SESSION_STATE_READY) return XR_ERROR_SESSION_NOT_READY;
  if (info->primaryViewConfigurationType != XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO)
    return XR_ERROR_VIEW_CONFIGURATION_TYPE_UNSUPPORTED;
  s->running = true;
  // Restarts the frame clock, so the time between creating and beginning the session does not make
  // the first frames late.
  s->clock_start = std::chrono::steady_clock::now();
  return XR_SUCCESS;
}

// Accepted only after an exit request or an exit cue has brought the session to stopping. The idle
// and exiting events are queued together, in that order.
XrResult XRAPI_CALL EndSession(XrSession session) {
  Session* s = GetSession(session);
  if (!s) return XR_ERROR_HANDLE_INVALID;
  if (!s->running) return XR_ERROR_SESSION_NOT_RUNNING;
  if (s->state != XR_SESSION_STATE_STOPPING) return XR_ERROR_SESSION_NOT_STOPPING;
  s->running = false;
  SetState(s, XR_SESSION_STATE_IDLE);
  SetState(s, XR_SESSION_STATE_EXITING);
  return XR_SUCCESS;
}

// Goes to stopping at once, from whatever state the running session is in; the application still
// has to see the event and call EndSession.
XrResult XRAPI_CALL RequestExitSession(XrSession session) {
  Session* s = GetSession(session);
  if (!s) return XR_ERROR_HANDLE_INVALID;
  if (!s->running) return XR_ERROR_SESSION_NOT_RUNNING;
  s->exit_requested = true;
  SetState(s, XR_SESSION_STATE_STOPPING);
  return XR_SUCCESS;
}

// ---- frames ----
XrResult XRAPI_CALL WaitFrame(XrSession session, const XrFrameWaitInfo*, XrFrameState* state) {
  Session* s = GetSession(session);
  if (!s) return XR_ERROR_HANDLE_INVALID;
  if (!s->running) return XR_ERROR_SESSION_NOT_RUNNING;
  const XrDuration period = PeriodNs(s->instance);
  // The old value is this frame's number, counted from 0.
  const int64_t n = s->frames_waited++;
  if (s->instance->config.value("wait", true))
    std::this_thread::sleep_until(s->clock_start + std::chrono::nanoseconds(period * n));
  RunCues(s, n);
  // One period after the frame's release time, so frame 2 at 72 Hz is displayed at 41666667 ns.
  // Depending only on the frame number makes runs repeatable.
  s->last_display_time = period * (n + 1);
  state->predictedDisplayTime = s->last_display_time;
  state->predictedDisplayPeriod = period;
  // Worked out after the cues, so an exit cue turns rendering off in the very frame it names.
  state->shouldRender =
      s->state == XR_SESSION_STATE_VISIBLE || s->state == XR_SESSION_STATE_FOCUSED ? XR_TRUE : XR_FALSE;
  return XR_SUCCESS;
}

// A second begin without an end in between throws the earlier frame away, which OpenXR reports
// with the success code XR_FRAME_DISCARDED; the new frame counts as begun.
XrResult XRAPI_CALL BeginFrame(XrSession session, const XrFrameBeginInfo*) {
  Session* s = GetSession(session);
  if (!s) return XR_ERROR_HANDLE_INVALID;
  if (!s->running) return XR_ERROR_SESSION_NOT_RUNNING;
  const bool discarded = s->frame_begun;
  s->frame_begun = true;
  return discarded ? XR_FRAME_DISCARDED : XR_SUCCESS;
}

// Turns the submitted layers into one entry of the record, then lets the session state advance. If
// a layer is invalid it returns early: the frame is then over, but it is not recorded and the
// state does not move.
XrResult XRAPI_CALL EndFrame(XrSession session, const XrFrameEndInfo* info) {
  Session* s = GetSession(session);
  if (!s) return XR_ERROR_HANDLE_INVALID;
  if (!s->running) return XR_ERROR_SESSION_NOT_RUNNING;
  if (!s->frame_begun) return XR_ERROR_CALL_ORDER_INVALID;
  // Cleared before the layers are looked at, so a rejected frame needs a new BeginFrame too.
  s->frame_begun = false;
  Instance* in = s->instance;
  const bool read = in->config.value("read_images", true);
  // The state is the one during this frame, since StepState runs afterwards.
  json frame = {{"time", info->displayTime}, {"state", StateName(s->state)}, {"layers", json::array()}};
  for (uint32_t i = 0; i < info->layerCount; ++i) {
    const XrCompositionLayerBaseHeader* layer = info->layers[i];
    if (!layer) return XR_ERROR_LAYER_INVALID;
    // Other layer types are legal and keep their place in the list, but no details are recorded.
    if (layer->type != XR_TYPE_COMPOSITION_LAYER_PROJECTION) {
      frame["layers"].push_back({{"type", "other"}});
      continue;
    }
    auto* proj = reinterpret_cast<const XrCompositionLayerProjection*>(layer);
    json views = json::array();
    for (uint32_t v = 0; v < proj->viewCount; ++v) {
      const XrCompositionLayerProjectionView& pv = proj->views[v];
      Swapchain* sc = Lookup(g_swapchains, pv.subImage.swapchain);
      // A layer shows the most recently released image, so at least one release must have come
      // first.
      if (!sc || sc->last_released < 0) return XR_ERROR_LAYER_INVALID;
      json view = {{"pose", PoseToJson(pv.pose)},
                   {"fov", {pv.fov.angleLeft, pv.fov.angleRight, pv.fov.angleUp, pv.fov.angleDown}},
                   {"image", sc->last_released}};
      // Only view 0, the left eye, is kept. Each frame overwrites the file, so the last one
      // remains. The file is written by ReadImage and thus needs "read_images" to be on.
      const std::string keep = v == 0 ? in->config.value("keep_left_image", std::string()) : std::string();
      // Reads the whole swapchain image, not just the rectangle named by the view. update merges
      // "blank", "width" and "height" into the view's entry.
      if (read) view.update(ReadImage(sc->images[sc->last_released], sc->width, sc->height, keep));
      views.push_back(view);
    }
    frame["layers"].push_back({{"type", "projection"}, {"views", views}});
  }
  in->record["frames"].push_back(frame);
  StepState(s);
  return XR_SUCCESS;
}

// ---- views and spaces ----
XrResult XRAPI_CALL EnumerateReferenceSpaces(XrSession session, uint32_t capacity, uint32_t* count,
                                             XrReferenceSpaceType* out) {
  Session* s = GetSession(session);
  if (!s) return XR_ERROR_HANDLE_INVALID;
  std::vector<XrReferenceSpaceType> list{XR_REFERENCE_SPACE_TYPE_VIEW, XR_REFERENCE_SPACE_TYPE_LOCAL};
  // The same rule as HasStage below: with no "stage" in the config the stage is there, and an
  // explicit null takes it away.
  if (s->instance->config.contains("stage") ? !s->instance->config["stage"].is_null() : true)
    list.push_back(XR_REFERENCE_SPACE_TYPE_STAGE);
  return FillArray(capacity, count, out, list);
}

// Decides whether a stage space can be created and has bounds.
bool HasStage(Instance* in) { return !in->config.contains("stage") || !in->config["stage"].is_null(); }

XrResult XRAPI_CALL GetReferenceSpaceBoundsRect(XrSession session, XrReferenceSpaceType type,
                                                XrExtent2Df* out) {
  Session* s = GetSession(session);
  if (!s) return XR_ERROR_HANDLE_INVALID;
  if (type != XR_REFERENCE_SPACE_TYPE_STAGE || !HasStage(s->instance)) {
    *out = {0, 0};
    // A success code in OpenXR, not an error, so callers have to compare against it to notice that
    // there are no bounds.
    return XR_SPACE_BOUNDS_UNAVAILABLE;
  }
  // Width and depth in metres, 3 by 2.5 unless the config says otherwise.
  const json stage = s->instance->config.value("stage", json{3.0, 2.5});
  *out = {stage[0].get<float>(), stage[1].get<float>()};
  return XR_SUCCESS;
}

// The space is registered twice: with the session, which destroys it when it goes, and globally,
// for handle checks.
XrResult XRAPI_CALL CreateReferenceSpace(XrSession session, const XrReferenceSpaceCreateInfo* info,
                                         XrSpace* out) {
  Session* s = GetSession(session);
  if (!s) return XR_ERROR_HANDLE_INVALID;
  const auto t = info->referenceSpaceType;
  if (t != XR_REFERENCE_SPACE_TYPE_VIEW && t != XR_REFERENCE_SPACE_TYPE_LOCAL &&
      !(t == XR_REFERENCE_SPACE_TYPE_STAGE && HasStage(s->instance)))
    return XR_ERROR_REFERENCE_SPACE_UNSUPPORTED;
  auto* sp = new Space{s, t, nullptr, XR_NULL_PATH, info->poseInReferenceSpace};
  s->spaces.insert(sp);
  g_spaces.insert(sp);
  *out = reinterpret_cast<XrSpace>(sp);
  return XR_SUCCESS;
}

// The action's set need not be attached yet; until it is, the space is simply untracked.
XrResult XRAPI_CALL CreateActionSpace(XrSession session, const XrActionSpaceCreateInfo* info, XrSpace* out) {
  Session* s = GetSession(session);
  if (!s) return XR_ERROR_HANDLE_INVALID;
  Action* a = Lookup(g_actions, info->action);
  if (!a) return XR_ERROR_HANDLE_INVALID;
  if (a->type != XR_ACTION_TYPE_POSE_INPUT) return XR_ERROR_ACTION_TYPE_MISMATCH;
  auto* sp = new Space{s, XR_REFERENCE_SPACE_TYPE_MAX_ENUM, a, info->subactionPath, info->poseInActionSpace};
  s->spaces.insert(sp);
  g_spaces.insert(sp);
  *out = reinterpret_cast<XrSpace>(sp);
  return XR_SUCCESS;
}

XrResult XRAPI_CALL DestroySpace(XrSpace space) {
  Space* sp = Lookup(g_spaces, space);
  if (!sp) return XR_ERROR_HANDLE_INVALID;
  sp->session->spaces.erase(sp);
  g_spaces.erase(sp);
  delete sp;
  return XR_SUCCESS;
}

// Pose of a space in the stage frame; false when untracked.
bool PoseInStage(Space* sp, const json& cur, XrPosef& out) {
  XrPosef base = Identity();
  if (sp->ref == XR_REFERENCE_SPACE_TYPE_VIEW) {
    base = PoseFromJson(cur["head"]);
  } else if (sp->action) {
    Instance* in = sp->session->instance;
    if (!ActionStateSynced(sp->session, sp->action)) return false;
    auto sources = Sources(in, sp->action, sp->subaction);
    if (sources.empty()) return false;
    // Only the first source counts. With both hands bound and no subaction path, the space follows
    // whichever was suggested first.
    const json* hand = HandState(cur, sources[0].first);
    if (!hand || !hand->contains(sources[0].second) || (*hand)[sources[0].second].is_null()) return false;
    base = PoseFromJson((*hand)[sources[0].second]);
  }
  // The offset is expressed in the followed pose, so it goes on the right.
  out = Compose(base, sp->offset);
  return true;
}

// The time argument is ignored: poses come from the timeline's current frame. An untracked space
// is not an error; the call succeeds with no flags set, and the caller has to check them.
XrResult XRAPI_CALL LocateSpace(XrSpace space, XrSpace baseSpace, XrTime, XrSpaceLocation* loc) {
  Space* sp = Lookup(g_spaces, space);
  Space* base = Lookup(g_spaces, baseSpace);
  if (!sp || !base) return XR_ERROR_HANDLE_INVALID;
  const json cur = Current(sp->session);
  XrPosef a, b;
  if (!PoseInStage(sp, cur, a) || !PoseInStage(base, cur, b)) {
    loc->locationFlags = 0;
    loc->pose = Identity();
    return XR_SUCCESS;
  }
  // Goes from the base space to the stage and from there to the wanted space. With an unrotated
  // base at (0, 0, -1) and a space at (0, 1.6, -1.5) the position comes out as (0, 1.6, -0.5).
  loc->pose = Compose(Invert(b), a);
  loc->locationFlags = XR_SPACE_LOCATION_ORIENTATION_VALID_BIT | XR_SPACE_LOCATION_POSITION_VALID_BIT |
                       XR_SPACE_LOCATION_ORIENTATION_TRACKED_BIT | XR_SPACE_LOCATION_POSITION_TRACKED_BIT;
  return XR_SUCCESS;
}

// Gives the two eye poses in the requested space, from the timeline's head pose. The count is
// reported as 2 even when the buffer is too small.
XrResult XRAPI_CALL LocateViews(XrSession session, const XrViewLocateInfo* info, XrViewState* state,
                                uint32_t capacity, uint32_t* count, XrView* views) {
  Session* s = GetSession(session);
  Space* base = Lookup(g_spaces, info->space);
  if (!s || !base) return XR_ERROR_HANDLE_INVALID;
  if (info->viewConfigurationType != XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO)
    return XR_ERROR_VIEW_CONFIGURATION_TYPE_UNSUPPORTED;
  *count = 2;
  if (capacity == 0) return XR_SUCCESS;
  if (capacity < 2) return XR_ERROR_SIZE_INSUFFICIENT;
  const json cur = Current(s);
  const json& cfg = s->instance->config;
  const float ipd = cfg.value("ipd", 0.064f);
  const json fov = cfg.value("fov", json{{"left", -0.8}, {"right", 0.7}, {"up", 0.75}, {"down", -0.85}});
  XrPosef b;
  if (!PoseInStage(base, cur, b)) {
    // With an untracked base space no view is written; the cleared flags tell the caller not to
    // use them.
    state->viewStateFlags = 0;
    return XR_SUCCESS;
  }
  const XrPosef head = Compose(Invert(b), PoseFromJson(cur["head"]));
  for (int e = 0; e < 2; ++e) {
    const float side = e == 0 ? -1.0f : 1.0f;
    // Each eye sits half the distance to its side along the head's own x axis: at the default
    // 0.064, the left at -0.032 and the right at +0.032. The shift turns with the head because it
    // is composed on the right.
    views[e].pose = Compose(head, XrPosef{{0, 0, 0, 1}, {side * ipd / 2, 0, 0}});
    // Angles are in radians and negative to the left. With the defaults the left eye spans -0.8 to
    // 0.7 and the right eye -0.7 to 0.8.
    const float l = fov["left"].get<float>(), r = fov["right"].get<float>();
    // The right eye mirrors the left one.
    views[e].fov = {e == 0 ? l : -r, e == 0 ? r : -l, fov["up"].get<float>(), fov["down"].get<float>()};
  }
  state->viewStateFlags = XR_VIEW_STATE_ORIENTATION_VALID_BIT | XR_VIEW_STATE_POSITION_VALID_BIT |
                          XR_VIEW_STATE_ORIENTATION_TRACKED_BIT | XR_VIEW_STATE_POSITION_TRACKED_BIT;
  return XR_SUCCESS;
}

// ---- swapchains ----
XrResult XRAPI_CALL EnumerateSwapchainFormats(XrSession session, uint32_t capacity, uint32_t* count,
                                              int64_t* formats) {
  if (!GetSession(session)) return XR_ERROR_HANDLE_INVALID;
  Session* s = GetSession(session);
  // Order matters, as OpenXR lists formats from most to least preferred. A "formats" entry in the
  // config replaces the whole list.
  std::vector<int64_t> list{FORMAT_SRGB8_ALPHA8, FORMAT_RGBA8, FORMAT_DEPTH24};
  if (s->instance->config.contains("formats"))
    list = s->instance->config["formats"].get<std::vector<int64_t>>();
  return FillArray(capacity, count, formats, list);
}

XrResult XRAPI_CALL CreateSwapchain(XrSession session, const XrSwapchainCreateInfo* info, XrSwapchain* out) {
  Session* s = GetSession(session);
  if (!s) return XR_ERROR_HANDLE_INVALID;
  std::vector<int64_t> offered(8);
  uint32_t n = 0;
  // Asks the enumerate function so that a list narrowed by the config also limits what can be
  // created.
  EnumerateSwapchainFormats(session, static_cast<uint32_t>(offered.size()), &n, offered.data());
  offered.resize(n);
  // Being offered is not enough: the upload settings below are known only for these three formats.
  if (std::find(offered.begin(), offered.end(), info->format) == offered.end() ||
      (info->format != FORMAT_SRGB8_ALPHA8 && info->format != FORMAT_RGBA8 && info->format != FORMAT_DEPTH24))
    return XR_ERROR_SWAPCHAIN_FORMAT_UNSUPPORTED;
  // Recorded before the size checks, so a request refused for its size still shows up in the
  // record, while one with an unsupported format does not.
  s->instance->record["swapchains"].push_back(
      {{"format", info->format}, {"width", info->width}, {"height", info->height}});
  if (info->width == 0 || info->height == 0 || info->width > 4096 || info->height > 4096 ||
      info->arraySize != 1 || info->faceCount != 1 || info->mipCount != 1)
    return XR_ERROR_VALIDATION_FAILURE;
  auto* sc = new Swapchain{s, info->format, info->width, info->height, {}, 0, {}, -1};
  sc->images.resize(3);
  // Makes the textures in the context current on this thread, which is the caller's own.
  glGenTextures(3, sc->images.data());
  const bool depth = info->format == FORMAT_DEPTH24;
  for (GLuint tex : sc->images) {
    glBindTexture(GL_TEXTURE_2D, tex);
    // Allocates storage without data. Even so, GL wants the pixel format to match the kind of
    // internal format, hence the separate depth values.
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(info->format), static_cast<GLsizei>(info->width),
                 static_cast<GLsizei>(info->height), 0, depth ? GL_DEPTH_COMPONENT : GL_RGBA,
                 depth ? GL_UNSIGNED_INT : GL_UNSIGNED_BYTE, nullptr);
    // GL's default minifying filter uses mipmaps; with only level 0 present the texture would be
    // incomplete and could not be sampled.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  }
  glBindTexture(GL_TEXTURE_2D, 0);
  s->swapchains.insert(sc);
  g_swapchains.insert(sc);
  *out = reinterpret_cast<XrSwapchain>(sc);
  return XR_SUCCESS;
}

XrResult XRAPI_CALL DestroySwapchain(XrSwapchain swapchain) {
  Swapchain* sc = Lookup(g_swapchains, swapchain);
  if (!sc) return XR_ERROR_HANDLE_INVALID;
  // GL calls need a current context, so without one the textures are left to go with their context
  // and only the bookkeeping is freed.
  if (glXGetCurrentContext()) glDeleteTextures(static_cast<GLsizei>(sc->images.size()), sc->images.data());
  sc->session->swapchains.erase(sc);
  g_swapchains.erase(sc);
  delete sc;
  return XR_SUCCESS;
}

// Does not go through FillArray because the caller's elements carry a type and next pointer that
// must be kept; only the texture name is written.
XrResult XRAPI_CALL EnumerateSwapchainImages(XrSwapchain swapchain, uint32_t capacity, uint32_t* count,
                                             XrSwapchainImageBaseHeader* images) {
  Swapchain* sc = Lookup(g_swapchains, swapchain);
  if (!sc) return XR_ERROR_HANDLE_INVALID;
  *count = static_cast<uint32_t>(sc->images.size());
  if (capacity == 0) return XR_SUCCESS;
  if (capacity < sc->images.size()) return XR_ERROR_SIZE_INSUFFICIENT;
  auto* gl = reinterpret_cast<XrSwapchainImageOpenGLKHR*>(images);
  for (size_t i = 0; i < sc->images.size(); ++i) {
    // The caller has to set the type of each element beforehand; it shows that the array really
    // has the OpenGL layout.
    if (gl[i].type != XR_TYPE_SWAPCHAIN_IMAGE_OPENGL_KHR) return XR_ERROR_VALIDATION_FAILURE;
    gl[i].image = sc->images[i];
  }
  return XR_SUCCESS;
}

XrResult XRAPI_CALL AcquireSwapchainImage(XrSwapchain swapchain, const XrSwapchainImageAcquireInfo*,
                                          uint32_t* index) {
  Swapchain* sc = Lookup(g_swapchains, swapchain);
  if (!sc) return XR_ERROR_HANDLE_INVALID;
  // All three images may be out at once; a fourth acquire without a release fails.
  if (sc->acquired.size() >= sc->images.size()) return XR_ERROR_CALL_ORDER_INVALID;
  *index = sc->next;
  sc->acquired.push_back(sc->next);
  // Cycles 0, 1, 2, 0 and so on, independent of the order of releases.
  sc->next = (sc->next + 1) % sc->images.size();
  return XR_SUCCESS;
}

// Returns at once and changes nothing; it only checks that there is an acquired image to wait for.
XrResult XRAPI_CALL WaitSwapchainImage(XrSwapchain swapchain, const XrSwapchainImageWaitInfo*) {
  Swapchain* sc = Lookup(g_swapchains, swapchain);
  if (!sc) return XR_ERROR_HANDLE_INVALID;
  if (sc->acquired.empty()) return XR_ERROR_CALL_ORDER_INVALID;
  return XR_SUCCESS;
}

XrResult XRAPI_CALL ReleaseSwapchainImage(XrSwapchain swapchain, const XrSwapchainImageReleaseInfo*) {
  Swapchain* sc = Lookup(g_swapchains, swapchain);
  if (!sc) return XR_ERROR_HANDLE_INVALID;
  if (sc->acquired.empty()) return XR_ERROR_CALL_ORDER_INVALID;
  // Releases the oldest acquired image: after acquiring 0 and 1, the first release makes image 0
  // the one that layers show.
  sc->last_released = sc->acquired.front();
  sc->acquired.pop_front();
  return XR_SUCCESS;
}

// ---- actions ----
XrResult XRAPI_CALL CreateActionSet(XrInstance instance, const XrActionSetCreateInfo* info,
                                    XrActionSet* out) {
  Instance* in = GetInstance(instance);
  if (!in) return XR_ERROR_HANDLE_INVALID;
  // Owned by the instance through action_sets and freed by DestroyActionSet or DestroyInstance.
  auto* set = new ActionSet{info->actionSetName, {}, false};
  in->action_sets.insert(set);
  g_sets.insert(set);
  *out = reinterpret_cast<XrActionSet>(set);
  return XR_SUCCESS;
}

// Bindings go first: the filter reads each action's set pointer, so it has to run while the
// actions are still alive. Then the actions leave the registry, and deleting the set frees them.
XrResult XRAPI_CALL DestroyActionSet(XrActionSet handle) {
  ActionSet* set = Lookup(g_sets, handle);
  if (!set) return XR_ERROR_HANDLE_INVALID;
  for (Instance* in : g_instances) {
    // erase returns 0 for an instance that does not own the set, which skips its bindings.
    if (!in->action_sets.erase(set)) continue;
    for (auto& [profile, list] : in->bindings)
      std::erase_if(list, [&](auto& b) { return b.first->set == set; });
  }
  for (auto& a : set->actions) g_actions.erase(a.get());
  g_sets.erase(set);
  delete set;
  return XR_SUCCESS;
}

// Refused once the set is attached, since attached sets are fixed in OpenXR.
XrResult XRAPI_CALL CreateAction(XrActionSet handle, const XrActionCreateInfo* info, XrAction* out) {
  ActionSet* set = Lookup(g_sets, handle);
  if (!set) return XR_ERROR_HANDLE_INVALID;
  if (set->attached) return XR_ERROR_ACTIONSETS_ALREADY_ATTACHED;
  auto a = std::make_unique<Action>();
  a->set = set;
  a->name = info->actionName;
  a->type = info->actionType;
  a->subactions.assign(info->subactionPaths, info->subactionPaths + info->countSubactionPaths);
  *out = reinterpret_cast<XrAction>(a.get());
  // The raw pointer has to be taken before the move below empties the unique_ptr. The object's
  // address does not change with the move.
  g_actions.insert(a.get());
  set->actions.push_back(std::move(a));
  return XR_SUCCESS;
}

XrResult XRAPI_CALL DestroyAction(XrAction) { return XR_SUCCESS; }  // freed with its set

// The list is built aside and stored only when all its actions have checked out, so a failed call
// leaves earlier suggestions as they were. A second call for the same profile replaces the first
// instead of adding to it.
XrResult XRAPI_CALL SuggestInteractionProfileBindings(XrInstance instance,
                                                      const XrInteractionProfileSuggestedBinding* s) {
  Instance* in = GetInstance(instance);
  if (!in) return XR_ERROR_HANDLE_INVALID;
  std::vector<std::pair<Action*, XrPath>> list;
  for (uint32_t i = 0; i < s->countSuggestedBindings; ++i) {
    Action* a = Lookup(g_actions, s->suggestedBindings[i].action);
    if (!a) return XR_ERROR_HANDLE_INVALID;
    if (a->set->attached) return XR_ERROR_ACTIONSETS_ALREADY_ATTACHED;
    list.emplace_back(a, s->suggestedBindings[i].binding);
  }
  in->bindings[s->interactionProfile] = std::move(list);
  return XR_SUCCESS;
}

// Links sets to the session, which makes their actions readable and their spaces trackable.
XrResult XRAPI_CALL AttachSessionActionSets(XrSession session, const XrSessionActionSetsAttachInfo* info) {
  Session* s = GetSession(session);
  if (!s) return XR_ERROR_HANDLE_INVALID;
  if (!s->attached.empty()) return XR_ERROR_ACTIONSETS_ALREADY_ATTACHED;
  for (uint32_t i = 0; i < info->countActionSets; ++i) {
    ActionSet* set = Lookup(g_sets, info->actionSets[i]);
    if (!set) return XR_ERROR_HANDLE_INVALID;
    set->attached = true;
    s->attached.push_back(set);
  }
  // Queued to prompt the application to ask for the interaction profile, as a real runtime does
  // when controllers are recognized.
  XrEventDataBuffer buf{};
  auto* e = reinterpret_cast<XrEventDataInteractionProfileChanged*>(&buf);
  e->type = XR_TYPE_EVENT_DATA_INTERACTION_PROFILE_CHANGED;
  e->session = session;
  s->instance->events.push_back(buf);
  return XR_SUCCESS;
}

XrResult XRAPI_CALL GetCurrentInteractionProfile(XrSession session, XrPath topLevel,
                                                 XrInteractionProfileState* out) {
  Session* s = GetSession(session);
  if (!s) return XR_ERROR_HANDLE_INVALID;
  if (s->attached.empty()) return XR_ERROR_ACTIONSET_NOT_ATTACHED;
  // A profile is reported only if bindings were suggested for the configured one; otherwise the
  // null path is returned. Both hands get the same answer.
  const bool bound = s->instance->bindings.count(ActiveProfile(s->instance)) > 0;
  out->interactionProfile = bound ? ActiveProfile(s->instance) : XR_NULL_PATH;
  (void)topLevel;
  return XR_SUCCESS;
}

// Takes no snapshot: the get-state calls read the timeline on their own, so values follow
// WaitFrame. It only checks the sets and reports the lack of focus, which is a success code.
XrResult XRAPI_CALL SyncActions(XrSession session, const XrActionsSyncInfo* info) {
  Session* s = GetSession(session);
  if (!s) return XR_ERROR_HANDLE_INVALID;
  if (!s->running) return XR_ERROR_SESSION_NOT_RUNNING;
  for (uint32_t i = 0; i < info->countActiveActionSets; ++i) {
    ActionSet* set = Lookup(g_sets, info->activeActionSets[i].actionSet);
    if (!set) return XR_ERROR_HANDLE_INVALID;
    if (!set->attached) return XR_ERROR_ACTIONSET_NOT_ATTACHED;
  }
  if (s->state != XR_SESSION_STATE_FOCUSED) return XR_SESSION_NOT_FOCUSED;
  return XR_SUCCESS;
}

// The sources of an action with their hand states, for the get-state calls.
template <class F>
XrResult ForEachSource(XrSession session, const XrActionStateGetInfo* info, XrActionType type, F f) {
  Session* s = GetSession(session);
  if (!s) return XR_ERROR_HANDLE_INVALID;
  Action* a = Lookup(g_actions, info->action);
  if (!a) return XR_ERROR_HANDLE_INVALID;
  if (!ActionStateSynced(s, a)) return XR_ERROR_ACTIONSET_NOT_ATTACHED;
  if (a->type != type) return XR_ERROR_ACTION_TYPE_MISMATCH;
  // Actions read as inactive while the session is not focused.
  if (s->state != XR_SESSION_STATE_FOCUSED) return XR_SUCCESS;
  const json cur = Current(s);
  for (auto& [hand, input] : Sources(s->instance, a, info->subactionPath))
    if (const json* h = HandState(cur, hand)) f(*h, input);
  return XR_SUCCESS;
}

XrResult XRAPI_CALL GetActionStateBoolean(XrSession session, const XrActionStateGetInfo* info,
                                          XrActionStateBoolean* st) {
  st->currentState = XR_FALSE;
  st->changedSinceLastSync = XR_FALSE;
  st->lastChangeTime = 0;
  st->isActive = XR_FALSE;
  return ForEachSource(session, info, XR_ACTION_TYPE_BOOLEAN_INPUT,
                       [&](const json& hand, const std::string& in) {
                         st->isActive = XR_TRUE;
                         if (ReadFloat(hand, in) > 0.5f) st->currentState = XR_TRUE;
                       });
}

XrResult XRAPI_CALL GetActionStateFloat(XrSession session, const XrActionStateGetInfo* info,
                                        XrActionStateFloat* st) {
  st->currentState = 0;
  st->changedSinceLastSync = XR_FALSE;
  st->lastChangeTime = 0;
  st->isActive = XR_FALSE;
  return ForEachSource(session, info, XR_ACTION_TYPE_FLOAT_INPUT,
                       [&](const json& hand, const std::string& in) {
                         st->isActive = XR_TRUE;
                         const float v = ReadFloat(hand, in);
                         // With several sources the one furthest from zero wins and keeps its
                         // sign: -0.9 and 0.4 give -0.9.
                         if (std::fabs(v) > std::fabs(st->currentState)) st->currentState = v;
                       });
}

XrResult XRAPI_CALL GetActionStateVector2f(XrSession session, const XrActionStateGetInfo* info,
                                           XrActionStateVector2f* st) {
  st->currentState = {0, 0};
  st->changedSinceLastSync = XR_FALSE;
  st->lastChangeTime = 0;
  st->isActive = XR_FALSE;
  return ForEachSource(session, info, XR_ACTION_TYPE_VECTOR2F_INPUT,
                       [&](const json& hand, const std::string& in) {
                         st->isActive = XR_TRUE;
                         // A later source overwrites an earlier one, so with both hands bound and
                         // no subaction path the last one holding an array decides.
                         if (hand.contains(in) && hand[in].is_array())
                           st->currentState = {hand[in][0].get<float>(), hand[in][1].get<float>()};
                       });
}

// Active only if the hand has this very pose in the timeline, so it goes inactive when tracking is
// lost, unlike the other three calls.
XrResult XRAPI_CALL GetActionStatePose(XrSession session, const XrActionStateGetInfo* info,
                                       XrActionStatePose* st) {
  st->isActive = XR_FALSE;
  return ForEachSource(session, info, XR_ACTION_TYPE_POSE_INPUT,
                       [&](const json& hand, const std::string& in) {
                         if (hand.contains(in) && !hand[in].is_null()) st->isActive = XR_TRUE;
                       });
}

// Nothing vibrates; the call is kept in the record for the test to check. It is recorded outside
// focus too, with "focused" telling the two apart. The hand is the full subaction path, or empty
// when none was given.
XrResult XRAPI_CALL ApplyHapticFeedback(XrSession session, const XrHapticActionInfo* info,
                                        const XrHapticBaseHeader* haptic) {
  Session* s = GetSession(session);
  if (!s) return XR_ERROR_HANDLE_INVALID;
  Action* a = Lookup(g_actions, info->action);
  if (!a) return XR_ERROR_HANDLE_INVALID;
  if (a->type != XR_ACTION_TYPE_VIBRATION_OUTPUT) return XR_ERROR_ACTION_TYPE_MISMATCH;
  if (haptic->type != XR_TYPE_HAPTIC_VIBRATION) return XR_ERROR_VALIDATION_FAILURE;
  auto* v = reinterpret_cast<const XrHapticVibration*>(haptic);
  s->instance->record["haptics"].push_back({{"hand", PathString(s->instance, info->subactionPath)},
                                            {"duration_ns", v->duration},
                                            {"frequency", v->frequency},
                                            {"amplitude", v->amplitude},
                                            {"focused", s->state == XR_SESSION_STATE_FOCUSED}});
  return XR_SUCCESS;
}

XrResult XRAPI_CALL StopHapticFeedback(XrSession session, const XrHapticActionInfo*) {
  return GetSession(session) ? XR_SUCCESS : XR_ERROR_HANDLE_INVALID;
}

// Declared ahead because the table below holds the function itself.
XrResult XRAPI_CALL GetInstanceProcAddr(XrInstance instance, const char* name, PFN_xrVoidFunction* function);

struct Entry {
  const char* name;
  PFN_xrVoidFunction fn;
};
// Builds the public name from the function's own, so WaitFrame is found as "xrWaitFrame". The
// functions above must therefore be called exactly like their OpenXR counterparts without the
// prefix.
#define FAB_ENTRY(n) \
  { "xr" #n, reinterpret_cast<PFN_xrVoidFunction>(&n) }
// Everything the loader can reach. A new function has no effect until it is listed here.
const Entry ENTRIES[] = {
    FAB_ENTRY(GetInstanceProcAddr),
    FAB_ENTRY(EnumerateInstanceExtensionProperties),
    FAB_ENTRY(CreateInstance),
    FAB_ENTRY(DestroyInstance),
    FAB_ENTRY(GetInstanceProperties),
    FAB_ENTRY(PollEvent),
    FAB_ENTRY(ResultToString),
    FAB_ENTRY(StructureTypeToString),
    FAB_ENTRY(StringToPath),
    FAB_ENTRY(PathToString),
    FAB_ENTRY(GetSystem),
    FAB_ENTRY(GetSystemProperties),
    FAB_ENTRY(EnumerateViewConfigurations),
    FAB_ENTRY(GetViewConfigurationProperties),
    FAB_ENTRY(EnumerateViewConfigurationViews),
    FAB_ENTRY(EnumerateEnvironmentBlendModes),
    FAB_ENTRY(GetOpenGLGraphicsRequirementsKHR),
    FAB_ENTRY(CreateSession),
    FAB_ENTRY(DestroySession),
    FAB_ENTRY(BeginSession),
    FAB_ENTRY(EndSession),
    FAB_ENTRY(RequestExitSession),
    FAB_ENTRY(WaitFrame),
    FAB_ENTRY(BeginFrame),
    FAB_ENTRY(EndFrame),
    FAB_ENTRY(EnumerateReferenceSpaces),
    FAB_ENTRY(GetReferenceSpaceBoundsRect),
    FAB_ENTRY(CreateReferenceSpace),
    FAB_ENTRY(CreateActionSpace),
    FAB_ENTRY(DestroySpace),
    FAB_ENTRY(LocateSpace),
    FAB_ENTRY(LocateViews),
    FAB_ENTRY(EnumerateSwapchainFormats),
    FAB_ENTRY(CreateSwapchain),
    FAB_ENTRY(DestroySwapchain),
    FAB_ENTRY(EnumerateSwapchainImages),
    FAB_ENTRY(AcquireSwapchainImage),
    FAB_ENTRY(WaitSwapchainImage),
    FAB_ENTRY(ReleaseSwapchainImage),
    FAB_ENTRY(CreateActionSet),
    FAB_ENTRY(DestroyActionSet),
    FAB_ENTRY(CreateAction),
    FAB_ENTRY(DestroyAction),
    FAB_ENTRY(SuggestInteractionProfileBindings),
    FAB_ENTRY(AttachSessionActionSets),
    FAB_ENTRY(GetCurrentInteractionProfile),
    FAB_ENTRY(SyncActions),
    FAB_ENTRY(GetActionStateBoolean),
    FAB_ENTRY(GetActionStateFloat),
    FAB_ENTRY(GetActionStateVector2f),
    FAB_ENTRY(GetActionStatePose),
    FAB_ENTRY(ApplyHapticFeedback),
    FAB_ENTRY(StopHapticFeedback),
};
#undef FAB_ENTRY

// The instance is not looked at, so functions needed before one exists, such as xrCreateInstance,
// resolve with a null handle. Unknown names clear the output and return an error.
XrResult XRAPI_CALL GetInstanceProcAddr(XrInstance instance, const char* name, PFN_xrVoidFunction* function) {
  if (!name || !function) return XR_ERROR_VALIDATION_FAILURE;
  for (const Entry& e : ENTRIES)
    if (std::strcmp(e.name, name) == 0) {
      *function = e.fn;
      return XR_SUCCESS;
    }
  *function = nullptr;
  return XR_ERROR_FUNCTION_UNSUPPORTED;
}

}  // namespace

// The one entry point the loader looks up by name in the library, so it needs C linkage and
// default visibility. All other calls are reached through the function pointer it returns.
extern "C" __attribute__((visibility("default"))) XrResult xrNegotiateLoaderRuntimeInterface(
    const XrNegotiateLoaderInfo* loaderInfo, XrNegotiateRuntimeRequest* request) {
  if (!loaderInfo || loaderInfo->structType != XR_LOADER_INTERFACE_STRUCT_LOADER_INFO ||
      loaderInfo->structVersion != XR_LOADER_INFO_STRUCT_VERSION ||
      loaderInfo->structSize != sizeof(XrNegotiateLoaderInfo))
    return XR_ERROR_INITIALIZATION_FAILED;
  if (!request || request->structType != XR_LOADER_INTERFACE_STRUCT_RUNTIME_REQUEST ||
      request->structVersion != XR_RUNTIME_INFO_STRUCT_VERSION ||
      request->structSize != sizeof(XrNegotiateRuntimeRequest))
    return XR_ERROR_INITIALIZATION_FAILED;
  // The loader's range must include version 1, the only one spoken here.
  if (loaderInfo->minInterfaceVersion > XR_CURRENT_LOADER_RUNTIME_VERSION ||
      loaderInfo->maxInterfaceVersion < XR_CURRENT_LOADER_RUNTIME_VERSION)
    return XR_ERROR_INITIALIZATION_FAILED;
  request->runtimeInterfaceVersion = XR_CURRENT_LOADER_RUNTIME_VERSION;
  // The API version of the headers this was built with.
  request->runtimeApiVersion = XR_CURRENT_API_VERSION;
  request->getInstanceProcAddr = &GetInstanceProcAddr;
  return XR_SUCCESS;
}
