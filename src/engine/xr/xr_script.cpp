/*
 * Turns a JSON timeline into time-sorted channels of keys and tells what a device looks like at a
 * given time. Loading passes from LoadFile through ParseText and Parse to ParseTrack, and the
 * first problem throws XrScriptError, so a script that comes back has been checked throughout.
 * Evaluate then searches the channels by time, which relies on the key order enforced while
 * parsing, and looks up node-relative keys again on each call. Commands live in one process-wide
 * registry that is read both when parsing and when running, so a command must be registered before
 * a script that names it is parsed.
 */
#include "engine/xr/xr_script.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>

#include "engine/engine.h"
#include "engine/files.h"
#include "engine/log.h"
#include "engine/node.h"
#include "engine/scene.h"

namespace engine {

namespace {

// Built on first use, so a registration made during static initialisation in another file finds
// the map ready, with "quit" already in it.
std::map<std::string, XrScript::CommandType>& Commands() {
  static std::map<std::string, XrScript::CommandType> commands = [] {
    std::map<std::string, XrScript::CommandType> m;
    // The empty field list makes "quit" refuse extra members, and the empty validator is skipped
    // by Parse.
    m["quit"] = {{}, {}, [](const Json&) { Engine::RequestQuit(); }};
    return m;
  }();
  return commands;
}

using Code = XrScriptErrorCode;

// Being noreturn, it lets callers use a value straight after its check. An empty `where` drops
// that part of the message; otherwise it reads like "script a.json: head[2].t: must not be
// negative".
[[noreturn]] void Fail(const std::string& source, const std::string& where, const std::string& what,
                       Code code = Code::Invalid) {
  throw XrScriptError("script " + source + ": " + (where.empty() ? "" : where + ": ") + what, code);
}

// Poses farther out than this are mistakes; far larger ones overflow to infinities in the pose maths.
constexpr double MAX_POSITION = 1e5;
// Times past this (about 11 days) are mistakes too, and would keep a headless run going for ever.
constexpr double MAX_TIME = 1e6;
// Larger files are refused before parsing: a script is a few kilobytes.
constexpr uintmax_t MAX_SCRIPT_BYTES = uintmax_t{64} << 20;

// NaN has to stop here: comparisons with it are false, so it would pass the "too small" and "too
// large" tests of the callers.
double Number(const Json& j, const std::string& source, const std::string& where) {
  if (!j.is_number()) Fail(source, where, "expected a number", Code::WrongType);
  double d = j.get<double>();
  if (!std::isfinite(d)) Fail(source, where, "expected a finite number", Code::OutOfRange);
  return d;
}

// The range is tested on the double, before narrowing, and both ends are accepted.
float Unit(const Json& j, const std::string& source, const std::string& where, float lo) {
  double d = Number(j, source, where);
  if (d < lo || d > 1) Fail(source, where, fmt::format("must be between {} and 1", lo), Code::OutOfRange);
  return static_cast<float>(d);
}

bool Bool(const Json& j, const std::string& source, const std::string& where) {
  if (!j.is_boolean()) Fail(source, where, "expected true or false", Code::WrongType);
  return j.get<bool>();
}

// Accepts lo to hi elements inclusive. An error in one element carries its index, as in
// "right[1].position[2]".
std::vector<float> Numbers(const Json& j, const std::string& source, const std::string& where, size_t lo,
                           size_t hi) {
  if (!j.is_array() || j.size() < lo || j.size() > hi)
    Fail(source, where,
         lo == hi ? fmt::format("expected an array of {} numbers", lo)
                  : fmt::format("expected an array of {} to {} numbers", lo, hi),
         Code::WrongType);
  std::vector<float> out;
  for (size_t i = 0; i < j.size(); ++i) {
    const std::string at = where + "[" + std::to_string(i) + "]";
    double d = Number(j[i], source, at);
    // Beyond the float range the value would turn infinite, and every pose after it NaN.
    if (std::abs(d) > std::numeric_limits<float>::max()) Fail(source, at, "out of range", Code::OutOfRange);
    out.push_back(static_cast<float>(d));
  }
  return out;
}

// Rotations go through Slerp because a plain weighted sum of two quaternions would not keep unit
// length. Other types are weighted: 2 and 6 at f = 0.25 give 2 * 0.75 + 6 * 0.25 = 3.
template <class T>
T Blend(const T& a, const T& b, float f) {
  if constexpr (std::is_same_v<T, Quaternion>) {
    return Slerp(a, b, f);
  } else {
    return a * (1 - f) + b * f;  // b - a overflows for far-apart finite values
  }
}

}  // namespace

// The switch has no default, so compilers can warn when an enumerator is added without a name; "?"
// is left for values outside the enum.
const char* XrScriptErrorCodeName(XrScriptErrorCode code) {
  switch (code) {
    case XrScriptErrorCode::Invalid:
      return "invalid";
    case XrScriptErrorCode::Unreadable:
      return "unreadable";
    case XrScriptErrorCode::TooLarge:
      return "too-large";
    case XrScriptErrorCode::Malformed:
      return "malformed";
    case XrScriptErrorCode::WrongType:
      return "wrong-type";
    case XrScriptErrorCode::OutOfRange:
      return "out-of-range";
    case XrScriptErrorCode::UnknownField:
      return "unknown-field";
    case XrScriptErrorCode::MissingField:
      return "missing-field";
    case XrScriptErrorCode::OutOfOrder:
      return "out-of-order";
    case XrScriptErrorCode::UnknownCommand:
      return "unknown-command";
  }
  return "?";
}

// A second registration under the same name replaces the first. Parsed commands keep only the
// name, so they run the replacement too.
void XrScript::RegisterCommand(const std::string& name, CommandType type) {
  Commands()[name] = std::move(type);
}
bool XrScript::HasCommand(const std::string& name) { return Commands().count(name) != 0; }
// Looks the name up again, since a Command can also be filled in without Parse. `args` must be
// set, as Parse does; a type without a `run` function does nothing.
void XrScript::RunCommand(const Command& command) {
  auto it = Commands().find(command.name);
  if (it == Commands().end())
    throw XrScriptError("unknown command '" + command.name + "'", Code::UnknownCommand);
  if (it->second.run) it->second.run(*command.args);
}

// Spreads each JSON key over the channels it names, all with the same time and interpolation. A
// channel therefore skips keys that do not name it: with positions at t 0 and 4 and only a
// rotation at t 2, the position moves straight from 0 to 4.
void XrScript::ParseTrack(const Json& j, const std::string& where, Track& track) {
  // `where` is "<source>|<track>"; split for messages.
  const std::string source = where.substr(0, where.find('|'));
  const std::string name = where.substr(where.find('|') + 1);
  if (!j.is_array()) Fail(source, name, "expected an array of keys", Code::WrongType);
  double last_t = 0;
  for (size_t i = 0; i < j.size(); ++i) {
    const std::string at = name + "[" + std::to_string(i) + "]";
    const Json& k = j[i];
    if (!k.is_object()) Fail(source, at, "expected an object", Code::WrongType);
    static const std::set<std::string> allowed = {
        "t",     "position", "rotation", "relativeTo", "trigger", "grip",         "thumbstick",
        "first", "second",   "stick",    "menu",       "tracked", "interpolation"};
    // Without this check a misspelt field would be ignored and its channel would quietly lack a
    // key.
    for (auto& [key, value] : k.items())
      if (!allowed.count(key)) Fail(source, at, "unknown field '" + key + "'", Code::UnknownField);
    if (!k.contains("t")) Fail(source, at, "missing field 't'", Code::MissingField);
    double t = Number(k["t"], source, at + ".t");
    if (t < 0) Fail(source, at + ".t", "must not be negative", Code::OutOfRange);
    if (t > MAX_TIME) Fail(source, at + ".t", fmt::format("at most {:g} s", MAX_TIME), Code::OutOfRange);
    // Equal times are allowed and make a jump: from that time on the later key counts. As the keys
    // are in order, so is each channel filled from them, and Sample's binary search depends on
    // that.
    if (t < last_t) Fail(source, at + ".t", "keys must be in time order", Code::OutOfOrder);
    last_t = t;
    Interpolation interp = Interpolation::Linear;
    if (k.contains("interpolation")) {
      const Json& v = k["interpolation"];
      // A value that is not a string matches none of the names and ends in the same error as an
      // unknown name.
      std::string s = v.is_string() ? v.get<std::string>() : std::string();
      if (s == "linear") {
        interp = Interpolation::Linear;
      } else if (s == "smooth") {
        interp = Interpolation::Smooth;
      } else if (s == "step") {
        interp = Interpolation::Step;
      } else {
        Fail(source, at + ".interpolation", "expected \"linear\", \"smooth\" or \"step\"");
      }
    }
    std::string rel;
    if (k.contains("relativeTo")) {
      if (!k["relativeTo"].is_string() || k["relativeTo"].get<std::string>().empty())
        Fail(source, at + ".relativeTo", "expected a node path", Code::WrongType);
      rel = k["relativeTo"].get<std::string>();
      // Only positions and rotations carry the node path, so with neither of them the field would
      // have no effect.
      if (!k.contains("position") && !k.contains("rotation"))
        Fail(source, at + ".relativeTo", "needs a position or a rotation");
    }
    if (k.contains("position")) {
      auto v = Numbers(k["position"], source, at + ".position", 3, 3);
      // Checked per component so that the message can name the one that is too far out.
      for (size_t c = 0; c < 3; ++c)
        if (std::abs(v[c]) > MAX_POSITION)
          Fail(source, at + ".position[" + std::to_string(c) + "]",
               fmt::format("must be within -{0:g}..{0:g} m", MAX_POSITION), Code::OutOfRange);
      track.position.push_back({t, interp, Vector3(v[0], v[1], v[2]), rel});
    }
    if (k.contains("rotation")) {
      auto v = Numbers(k["rotation"], source, at + ".rotation", 3, 4);
      Quaternion q;
      if (v.size() == 3) {
        q = Euler(v[0], v[1], v[2]);
      } else {
        // Scaled down first: the squared length of huge components overflows and normalises to zero.
        const float big = std::max({std::abs(v[0]), std::abs(v[1]), std::abs(v[2]), std::abs(v[3])});
        if (!(big > 0))
          Fail(source, at + ".rotation", "a rotation needs a non-zero length", Code::OutOfRange);
        // The JSON order is x, y, z, w but this constructor takes w first. For example [0, 0, 0,
        // 2] has big = 2 and becomes w = 1 with x, y and z zero.
        q = glm::normalize(Quaternion(v[3] / big, v[0] / big, v[1] / big, v[2] / big));
      }
      track.rotation.push_back({t, interp, q, rel});
    }
    if (k.contains("trigger"))
      track.trigger.push_back({t, interp, Unit(k["trigger"], source, at + ".trigger", 0), {}});
    if (k.contains("grip")) track.grip.push_back({t, interp, Unit(k["grip"], source, at + ".grip", 0), {}});
    if (k.contains("thumbstick")) {
      auto v = Numbers(k["thumbstick"], source, at + ".thumbstick", 2, 2);
      for (float f : v)
        if (f < -1 || f > 1)
          Fail(source, at + ".thumbstick", "each axis must be between -1 and 1", Code::OutOfRange);
      track.thumbstick.push_back({t, interp, Vector2(v[0], v[1]), {}});
    }
    // Booleans are stored as Step whatever the key's "interpolation" says, because there is
    // nothing between false and true.
    auto flag = [&](const char* field, Channel<bool>& ch) {
      if (k.contains(field))
        ch.push_back({t, Interpolation::Step, Bool(k[field], source, at + "." + field), {}});
    };
    flag("tracked", track.tracked);
    flag("first", track.first);
    flag("second", track.second);
    flag("stick", track.stick);
    flag("menu", track.menu);
  }
}

// Fills a local script, so a throw leaves no half-read one behind. Devices that are not mentioned
// keep empty tracks, and Evaluate then leaves their fields unset.
XrScript XrScript::Parse(const Json& j, const std::string& source) {
  XrScript s;
  s.source_ = source;
  if (!j.is_object()) Fail(source, "", "expected a JSON object", Code::WrongType);
  static const std::set<std::string> allowed = {"head",     "left", "right",      "commands",
                                                "playArea", "name", "description"};
  for (auto& [key, value] : j.items())
    if (!allowed.count(key)) Fail(source, "", "unknown field '" + key + "'", Code::UnknownField);
  const char* names[3] = {"head", "left", "right"};
  double end = 0;
  for (int d = 0; d < 3; ++d) {
    if (!j.contains(names[d])) continue;
    ParseTrack(j[names[d]], source + "|" + names[d], s.tracks_[d]);
    // ParseTrack has already made sure that each key is an object with a numeric "t", so this
    // lookup cannot fail.
    for (auto& k : j[names[d]]) end = std::max(end, k["t"].get<double>());
  }
  if (j.contains("playArea")) {
    auto v = Numbers(j["playArea"], source, "playArea", 2, 2);
    if (v[0] < 0 || v[1] < 0) Fail(source, "playArea", "sizes must not be negative", Code::OutOfRange);
    s.play_area_ = Vector2(v[0], v[1]);
  }
  if (j.contains("commands")) {
    const Json& cs = j["commands"];
    if (!cs.is_array()) Fail(source, "commands", "expected an array of commands", Code::WrongType);
    // Commands have a time order of their own, independent of the tracks; those with equal times
    // keep their order in the file.
    double last_t = 0;
    for (size_t i = 0; i < cs.size(); ++i) {
      const std::string at = "commands[" + std::to_string(i) + "]";
      const Json& c = cs[i];
      if (!c.is_object()) Fail(source, at, "expected an object", Code::WrongType);
      if (!c.contains("t")) Fail(source, at, "missing field 't'", Code::MissingField);
      if (!c.contains("command") || !c["command"].is_string())
        Fail(source, at, "missing field 'command'", Code::MissingField);
      double t = Number(c["t"], source, at + ".t");
      if (t < 0) Fail(source, at + ".t", "must not be negative", Code::OutOfRange);
      if (t > MAX_TIME) Fail(source, at + ".t", fmt::format("at most {:g} s", MAX_TIME), Code::OutOfRange);
      if (t < last_t) Fail(source, at + ".t", "commands must be in time order", Code::OutOfOrder);
      last_t = t;
      std::string name = c["command"].get<std::string>();
      auto it = Commands().find(name);
      if (it == Commands().end()) Fail(source, at, "unknown command '" + name + "'", Code::UnknownCommand);
      // "t" and "command" belong to every command, so a type's field list leaves them out. A
      // "file" member on "quit" is refused here.
      for (auto& [key, value] : c.items())
        if (key != "t" && key != "command" &&
            std::find(it->second.fields.begin(), it->second.fields.end(), key) == it->second.fields.end())
          Fail(source, at, "unknown field '" + key + "' for command '" + name + "'", Code::UnknownField);
      if (it->second.validate) {
        // Validators give only a short reason, so it is thrown again with the script and the
        // command's index in front. XrScriptError must be caught first, being a std::exception as
        // well; its code is kept, while other exceptions become Invalid.
        try {
          it->second.validate(c);
        } catch (const XrScriptError& e) {
          Fail(source, at, e.what(), e.code());
        } catch (const std::exception& e) {
          Fail(source, at, e.what());
        }
      }
      // The arguments are copied out of the parsed document, so they outlive it, and copies of the
      // script share the one object.
      s.commands_.push_back({t, name, std::make_shared<const Json>(c)});
      end = std::max(end, t);
    }
  }
  s.end_time_ = end;
  return s;
}

XrScript XrScript::ParseText(const std::string& text, const std::string& source) {
  Json j;
  try {
    j = Json::parse(text);
  } catch (const Json::parse_error& e) {
    // The library's text says where: "parse error at line 3, column 7: ...".
    std::string what = e.what();
    // The library starts its text with a bracketed tag such as "[json.exception.parse_error.101]
    // "; everything up to and including it is cut. If no bracket is found, the text stays whole.
    if (auto close = what.find("] "); close != std::string::npos) what.erase(0, close + 2);
    Fail(source, "", "not valid JSON: " + what, Code::Malformed);
  }
  return Parse(j, source);
}

XrScript XrScript::LoadFile(const std::filesystem::path& file) {
  std::string text;
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  // On failure file_size returns the largest possible value, so without the `ec` test a missing
  // file would be reported as too large. Such a file goes on to the read, which reports it as
  // Unreadable.
  if (!ec && size > MAX_SCRIPT_BYTES)
    Fail(file.string(), "",
         fmt::format("{} bytes; a script holds at most {} MiB", size, MAX_SCRIPT_BYTES >> 20),
         Code::TooLarge);
  try {
    text = Files::ReadAllText(file);
  } catch (const std::exception& e) {
    throw XrScriptError(std::string("script ") + file.string() + ": " + e.what(), Code::Unreadable);
  }
  // Parsing stays outside the try block so that its own error codes are not turned into
  // Unreadable.
  return ParseText(text, file.string());
}

XrScript XrScript::Demo() {
  // The right trigger shows how channels skip keys: it has none at t 2, so it rises evenly from 0
  // at t 0 to 1 at t 3 (0.5 at t 1.5), holds until t 4 and is back at 0 at t 4.5.
  static const char* DEMO = R"({
    "name": "demo",
    "head": [ { "t": 0, "position": [0, 1.6, 0], "rotation": [10, 0, 0] },
              { "t": 2, "rotation": [15, -25, 0], "interpolation": "smooth" },
              { "t": 4, "rotation": [10, 25, 0], "interpolation": "smooth" },
              { "t": 6, "rotation": [10, 0, 0], "interpolation": "smooth" } ],
    "left":  [ { "t": 0, "position": [-0.2, 1.25, 0.35], "rotation": [20, 0, 0] },
               { "t": 4, "position": [-0.3, 1.35, 0.45], "interpolation": "smooth" },
               { "t": 8, "position": [-0.2, 1.25, 0.35], "interpolation": "smooth" } ],
    "right": [ { "t": 0, "position": [0.2, 1.25, 0.35], "rotation": [20, 0, 0], "trigger": 0 },
               { "t": 2, "position": [0.1, 1.35, 0.55], "interpolation": "smooth" },
               { "t": 3, "trigger": 1 },
               { "t": 4, "trigger": 1, "position": [0.35, 1.4, 0.5], "interpolation": "smooth" },
               { "t": 4.5, "trigger": 0 },
               { "t": 8, "position": [0.2, 1.25, 0.35], "interpolation": "smooth" } ],
    "commands": [ { "t": 8.3, "command": "quit" } ]
  })";
  return ParseText(DEMO, "<demo>");
}

// Empty parts are dropped, so "/Level//Mine/" finds the same node as "Level/Mine"; a path with no
// parts gives null.
Node* FindScriptNode(const std::string& path) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    if (j > i) parts.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  if (parts.empty()) return nullptr;
  std::vector<Scene*> scenes;
  // The order of this list decides which scene wins when several have a matching root: active,
  // other loaded ones, then persistent. The searches below keep a scene from being listed twice.
  if (Scene* active = SceneManager::GetActiveScene()) scenes.push_back(active);
  for (Scene* s : SceneManager::LoadedScenes())
    if (std::find(scenes.begin(), scenes.end(), s) == scenes.end()) scenes.push_back(s);
  if (Scene* p = SceneManager::PersistentScene())
    if (std::find(scenes.begin(), scenes.end(), p) == scenes.end()) scenes.push_back(p);
  for (Scene* s : scenes) {
    for (Node* r : s->GetRootNodes()) {
      if (r->name != parts[0] || r->IsDestroyPending()) continue;
      Node* cur = r;
      // Follows the first child with the right name at each level. If a part is missing, `cur`
      // becomes null and the search goes on with the next root of the same name.
      for (size_t k = 1; cur && k < parts.size(); ++k) {
        Node* next = nullptr;
        for (int c = 0; c < cur->childCount(); ++c)
          if (cur->GetChild(c)->name == parts[k]) {
            next = cur->GetChild(c);
            break;
          }
        cur = next;
      }
      if (cur) return cur;
    }
  }
  return nullptr;
}

namespace {

// Script node paths that were missing once; each is reported a single time.
std::set<std::string>& ReportedMissing() {
  static std::set<std::string> s;
  return s;
}

// Runs again for each sample, so a node that appears later is picked up, and the set keeps a
// missing one from filling the log. Null tells the caller to use the key's value unchanged.
Node* ResolveRelative(const std::string& path, const std::string& source) {
  Node* n = FindScriptNode(path);
  if (!n && ReportedMissing().insert(source + "|" + path).second)
    Log::Error("script {}: node '{}' not found; its keys are read in the tracking space", source, path);
  return n;
}

// The channel's value at time t; only the two keys around t are converted.
template <class K, class Convert>
auto Sample(const std::vector<K>& keys, double t, Convert convert)
    -> std::optional<decltype(convert(keys[0]))> {
  using V = decltype(convert(keys[0]));
  if (keys.empty()) return std::nullopt;
  // Finds the first key later than t, so i - 1 is the last key at or before it. With keys at 0, 2
  // and 4, t = 2 gives i = 2: the key at 2 is `a` and f is 0.
  size_t i = std::upper_bound(keys.begin(), keys.end(), t, [](double v, const K& k) { return v < k.t; }) -
             keys.begin();
  // Outside the keys the nearest value holds: the first key's before the start, the last key's
  // after the end.
  if (i == 0) return convert(keys.front());
  if (i >= keys.size()) return convert(keys.back());
  const K& a = keys[i - 1];
  const K& b = keys[i];
  float f = b.t > a.t ? static_cast<float>((t - a.t) / (b.t - a.t)) : 1.0f;
  if constexpr (std::is_same_v<V, bool>) {
    return convert(a);
  } else {
    // The later key's mode applies, since it says how that key is reached from the one before.
    switch (b.interp) {
      case XrScript::Interpolation::Step:
        return convert(a);
      case XrScript::Interpolation::Smooth:
        f = SmoothStep(0, 1, f);
        break;
      case XrScript::Interpolation::Linear:
        break;
    }
    // Both keys are converted before blending, so a move from a fixed point to a node-relative one
    // is blended in a single space.
    return Blend(convert(a), convert(b), f);
  }
}

}  // namespace

// A device number outside 0 to 2 gives a sample with nothing set. Calls can differ for the same t,
// because the nodes that keys refer to may have moved.
XrScript::DeviceSample XrScript::Evaluate(int device, double t, const Matrix4x4& toTracking) const {
  DeviceSample out;
  if (device < 0 || device > 2) return out;
  const Track& tr = tracks_[device];
  auto run = [&](const auto& channel, auto convert) { return Sample(channel, t, convert); };
  auto same = [](const auto& k) { return static_cast<std::decay_t<decltype(k.value)>>(k.value); };
  const Quaternion to_tracking_rot = GetRotation(toTracking);
  out.position = run(tr.position, [&](const Key<Vector3>& k) {
    Vector3 p = k.value;
    if (!k.relative_to.empty())
      if (Node* n = ResolveRelative(k.relative_to, source_))
        p = MultiplyPoint3x4(toTracking, n->TransformPoint(p));
    return p;
  });
  out.rotation = run(tr.rotation, [&](const Key<Quaternion>& k) {
    Quaternion q = k.value;
    // Read from right to left: the key's rotation within the node, the node's world rotation, then
    // the turn into the tracking space. Another order would give a different result.
    if (!k.relative_to.empty())
      if (Node* n = ResolveRelative(k.relative_to, source_)) q = to_tracking_rot * n->rotation() * q;
    return q;
  });
  out.trigger = run(tr.trigger, same);
  out.grip = run(tr.grip, same);
  out.thumbstick = run(tr.thumbstick, same);
  out.tracked = run(tr.tracked, same);
  out.first = run(tr.first, same);
  out.second = run(tr.second, same);
  out.stick = run(tr.stick, same);
  out.menu = run(tr.menu, same);
  return out;
}

}  // namespace engine
