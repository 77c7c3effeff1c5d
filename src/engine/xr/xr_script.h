// XrScript: a JSON timeline that drives the scripted runtime (reproducible bug reports, demos, end-to-end
// tests). Keyframes for the head and each hand, interpolated per field, and commands at given times:
//
//   { "head":  [ { "t": 0, "position": [0, 1.6, 0], "rotation": [10, 0, 0] } ],
//     "right": [ { "t": 0, "position": [0.2, 1.3, 0.3] },
//                { "t": 1, "position": [0, 0.1, 0], "relativeTo": "Level/Mine", "trigger": 0 },
//                { "t": 1.2, "trigger": 1, "interpolation": "step" } ],
//     "left":  [ { "t": 0, "tracked": false } ],
//     "commands": [ { "t": 1.5, "command": "screenshot", "file": "shot.png" },
//                   { "t": 2, "command": "quit" } ],
//     "playArea": [2.5, 2] }
//
// Key fields: t (seconds from the script's start, non-decreasing per track), position, rotation (Euler
// degrees [x,y,z] or [x,y,z,w]), relativeTo (a scene node path: position and rotation are then in that
// node's frame, evaluated every frame), trigger and grip (0..1), thumbstick ([x,y], each -1..1), first and
// second (face buttons), stick (thumbstick click), menu, tracked (bools), interpolation ("linear", the
// default, "smooth" or "step": how the fields of this key are reached from the previous key). Each field
// is its own channel: a key sets only the fields it names. Booleans switch at their key's time.
// Positions without relativeTo are in the tracking space (the world, while the rig sits at the origin).
//
// Commands are looked up by name in a registry: "quit" is built in; others ("screenshot", "save",
// "dump") register themselves with RegisterCommand. A command runs at the end of the first frame whose
// script time reaches its t. Parsing rejects unknown fields, names and bad values with a message naming
// the script and the field.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "engine/fields.h"
#include "engine/xr/xr_runtime.h"

namespace engine {

class Node;

// What is wrong with a script; tests and callers check this, messages may be reworded.
enum class XrScriptErrorCode : uint8_t {
  Invalid,     // a value the field does not accept
  Unreadable,  // the file cannot be read
  TooLarge,    // the file is past the size limit
  Malformed,   // not valid JSON
  WrongType,   // a value of the wrong JSON type or shape
  OutOfRange,  // a number outside the field's range
  UnknownField,
  MissingField,
  OutOfOrder,  // keys or commands not in time order
  UnknownCommand,
};
const char* XrScriptErrorCodeName(XrScriptErrorCode code);

class XrScriptError : public std::runtime_error {
 public:
  explicit XrScriptError(const std::string& message, XrScriptErrorCode code = XrScriptErrorCode::Invalid)
      : std::runtime_error(message), code_(code) {}
  XrScriptErrorCode code() const { return code_; }

 private:
  XrScriptErrorCode code_;
};

class XrScript {
 public:
  enum class Interpolation { Linear, Smooth, Step };

  // A registered command. `fields` are the members it accepts besides "t" and "command"; `validate`
  // (optional) checks them at parse time and throws XrScriptError with a short reason; `run` executes it.
  struct Command {
    double t = 0;
    std::string name;
    std::shared_ptr<const Json> args;  // the whole command object
  };
  struct CommandType {
    std::vector<std::string> fields;
    std::function<void(const Json& command)> validate;
    std::function<void(const Json& command)> run;
  };
  static void RegisterCommand(const std::string& name, CommandType type);
  static bool HasCommand(const std::string& name);
  // Runs a parsed command through the registry.
  static void RunCommand(const Command& command);

  // Throws XrScriptError naming `source` and the offending field.
  static XrScript Parse(const Json& j, const std::string& source);
  static XrScript ParseText(const std::string& text, const std::string& source);
  static XrScript LoadFile(const std::filesystem::path& file);
  // The short timeline played when the game runs headless without a script.
  static XrScript Demo();

  // What a device looks like at one instant; unset fields are not driven by the script.
  struct DeviceSample {
    std::optional<Vector3> position;
    std::optional<Quaternion> rotation;
    std::optional<bool> tracked;
    std::optional<float> trigger, grip;
    std::optional<Vector2> thumbstick;
    std::optional<bool> first, second, stick, menu;
  };
  // Device 0 is the head, 1 the left hand, 2 the right hand. `toTracking` maps world positions into the
  // tracking space (identity without a rig); node paths resolve in the loaded scenes.
  DeviceSample Evaluate(int device, double t, const Matrix4x4& toTracking) const;

  const std::vector<Command>& commands() const { return commands_; }
  // Time of the last key or command.
  double EndTime() const { return end_time_; }
  const std::optional<Vector2>& playArea() const { return play_area_; }
  const std::string& source() const { return source_; }

  static constexpr int HEAD = 0;
  static constexpr int LEFT = 1;
  static constexpr int RIGHT = 2;

 private:
  template <class T>
  struct Key {
    double t;
    Interpolation interp;
    T value;
    std::string relative_to;  // positions and rotations only
  };
  template <class T>
  using Channel = std::vector<Key<T>>;
  struct Track {
    Channel<Vector3> position;
    Channel<Quaternion> rotation;
    Channel<float> trigger, grip;
    Channel<Vector2> thumbstick;
    Channel<bool> tracked, first, second, stick, menu;
  };

  static void ParseTrack(const Json& j, const std::string& where, Track& track);

  std::string source_;
  Track tracks_[3];
  std::vector<Command> commands_;
  std::optional<Vector2> play_area_;
  double end_time_ = 0;
};

// Finds a node of the loaded scenes by a slash-separated path (the first part names a root, the active
// scene's roots first); inactive nodes count. Null when any part is missing.
Node* FindScriptNode(const std::string& path);

}  // namespace engine
