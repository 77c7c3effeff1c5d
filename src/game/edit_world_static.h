// EditWorldStatic: the in-headset box editor for static scenery. It sits on the world scaler's node (which
// then drags the world with the grip), places or draws boxes with the trigger and keeps them in
// "world.json" in the data folder, rewritten through an atomic replace after every change. CubeBehaviour is
// the grabbable box itself: moved, or resized from a corner in box mode, deleted with a touchpad press.
// Clicking the thumbstick undoes the last edit (the touchpad press deletes, the menu button leaves).
//
// SaveFile is read strictly: a file that does not parse or holds a non-finite or misshapen value is
// refused whole, set aside as "world.json.bad", and the editor starts empty.
#pragma once

#include <deque>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/component.h"
#include "engine/math.h"
#include "engine/object.h"
#include "vrui/grabbable_object.h"

namespace engine {
class Node;
class Template;
}  // namespace engine
namespace VelourUI {
class Controller;
}

namespace fab {

// One box, in the editor node's local coordinates. A zero scale means the template's own scale.
struct Cube {
  engine::Vector3 position{0, 0, 0};
  engine::Quaternion rotation{1, 0, 0, 0};
  engine::Vector3 scale{0, 0, 0};
  bool operator==(const Cube&) const = default;
};

struct SaveFile {
  std::vector<Cube> cubes;

  // Thrown by Parse; `key` is the JSON path of the bad value ("cubes[2].scale.y").
  class Rejected : public std::runtime_error {
   public:
    Rejected(std::string key, const std::string& reason)
        : std::runtime_error(key + ": " + reason), key_(std::move(key)) {}
    const std::string& key() const { return key_; }

   private:
    std::string key_;
  };

  // Missing keys keep the defaults of a new SaveFile / Cube; rotations come back normalised.
  static SaveFile Parse(std::string_view text);
  // std::invalid_argument for a non-finite value: the file never holds one.
  std::string ToJson() const;
};

class EditWorldStatic : public engine::Component {
 public:
  static constexpr const char* FILE_NAME = "world.json";
  static constexpr const char* BAD_SUFFIX = ".bad";
  static constexpr size_t UNDO_DEPTH = 100;
  // Fractions of editScale.
  static constexpr float CLICK_DISTANCE = 0.015f;
  static constexpr float DEFAULT_SIZE_SPREAD = 20.0f;
  static constexpr float DEFAULT_SIZE_MIN = 0.1f;
  static constexpr float MIN_SIZE = 0.01f;

  engine::Template* cubePrefab = nullptr;
  bool setScale = false;
  std::string saveAssetPath;
  float editScale = 1.0f;

  template <class F>
  static void Fields(F& f) {
    f.Add(FAB_FIELD(EditWorldStatic, cubePrefab))
        .Add(FAB_FIELD(EditWorldStatic, setScale))
        .Add(FAB_FIELD(EditWorldStatic, saveAssetPath))
        .Add(FAB_FIELD(EditWorldStatic, editScale));
  }

  SaveFile sf;
  std::string fullpath;
  bool _must_save = false;

  void Start() override;
  void Update() override;
  // The game scene loaded after the editor plays with the regular controls.
  void OnDestroy() override;

  engine::Node* AddCube(const Cube& cube, bool temp);
  // The boxes as they stand now, in hierarchy order.
  std::vector<Cube> CurrentCubes() const;
  // Rebuilds sf.cubes and writes the file; false (logged) when the boxes hold a non-finite value.
  bool WriteFile();

  // --- undo ---
  // Keeps `before` as the state to go back to; the oldest is dropped past UNDO_DEPTH.
  void PushUndo(std::vector<Cube> before);
  // Restores the boxes before the last edit; false (logged) when there is nothing to undo.
  bool Undo();
  size_t undoDepth() const { return undo_.size(); }

  bool drawing() const { return drawing_; }

 private:
  void Ht_onTriggerDown(VelourUI::Controller* c);
  void Ht_onTriggerDrag(VelourUI::Controller* c);
  void Ht_onTriggerUp(VelourUI::Controller* c);
  void Ht_onControllersUpdate(const std::vector<VelourUI::Controller*>& ctrls);
  void ReadFile();
  void RemovePreview();
  engine::Vector3 LocalOf(VelourUI::Controller* c) const;

  // Box mode drawing.
  bool drawing_ = false;
  engine::Vector3 start_{0, 0, 0};
  engine::Ref<engine::Node> preview_;
  Cube cube_;
  bool has_cube_ = false;
  engine::Vector3 default_size_{0, 0, 0};

  std::deque<std::vector<Cube>> undo_;
  std::vector<bool> stick_was_down_;
};

class CubeBehaviour : public VelourUI::GrabbableObject {
 public:
  bool setScale = false;
  engine::Vector3 corner1{0, 0, 0};
  engine::Vector3 factor{1, 1, 1};
  engine::Ref<EditWorldStatic> editor;

  CubeBehaviour() { showOutline = false; }

  void RegisterTracker() override;
  void OnTriggerDown(VelourUI::Controller* controller) override;
  void OnTriggerDrag(VelourUI::Controller* controller) override;
  void OnTriggerUp(VelourUI::Controller* controller) override;

  // Corner resize: the box spanning `corner1` and the grabbed corner moved to `q` (parent coordinates).
  // False, with the reason, when the result is not finite; sizes stay at least `min_size`.
  static bool ResizeBox(const engine::Vector3& corner1, const engine::Vector3& factor,
                        const engine::Vector3& q, float min_size, engine::Vector3* position,
                        engine::Vector3* scale, std::string* reason);

 private:
  void Ht_onTouchPressDown(VelourUI::Controller* controller);
  std::vector<Cube> before_;
  bool grabbed_ = false;
};

}  // namespace fab
