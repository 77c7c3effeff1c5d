/*
 * Lets the user edit boxes that live as child nodes of the editor; those nodes hold the current
 * state, and sf is only a copy refreshed on load and save. Start parses the file and spawns a node
 * per cube. The trigger handlers here and in CubeBehaviour then change nodes, hand the earlier
 * state to PushUndo and raise _must_save, which the next Update turns into a write through
 * CurrentCubes and WriteFile. An edit has to take its snapshot before it changes anything, since
 * Undo rebuilds all the boxes from it.
 */
#include "game/edit_world_static.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "engine/content.h"
#include "engine/files.h"
#include "engine/log.h"
#include "engine/node.h"
#include "engine/random.h"
#include "engine/xr/xr_runtime.h"
#include "game/fabrikon_controller.h"
#include "vrui/controller.h"

namespace fab {

using engine::Quaternion;
using engine::Vector3;
using nlohmann::json;
using VelourUI::Controller;

REGISTER_COMPONENT(EditWorldStatic);
REGISTER_COMPONENT(CubeBehaviour);

namespace {

bool Finite(const Vector3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
bool Finite(const Quaternion& q) { return Finite(Vector3(q.x, q.y, q.z)) && std::isfinite(q.w); }

// Reads the listed number keys of `j` (an object when present) into `out`; absent keys keep their value.
void ReadNumbers(const json& parent, const std::string& key, const std::string& at, const char* const* names,
                 float* const* out) {
  if (!parent.contains(key)) return;
  const json& j = parent[key];
  const std::string here = at + "." + key;
  if (!j.is_object()) throw SaveFile::Rejected(here, "not an object");
  // Walks both arrays in step until the nullptr that ends names; out has no end mark, so it must
  // list its fields in the same order and number.
  for (; *names; ++names, ++out) {
    if (!j.contains(*names)) continue;
    const json& v = j[*names];
    const std::string k = here + "." + *names;
    if (!v.is_number()) throw SaveFile::Rejected(k, "not a number");
    const double d = v.get<double>();
    // The second test catches a value such as 1e39, which is finite as a double but too large for
    // a float.
    if (!std::isfinite(d) || !std::isfinite(static_cast<float>(d)))
      throw SaveFile::Rejected(k, "not a finite number");
    **out = static_cast<float>(d);
  }
}

json Obj(const Vector3& v) { return {{"x", v.x}, {"y", v.y}, {"z", v.z}}; }

}  // namespace

// --- SaveFile ---

SaveFile SaveFile::Parse(std::string_view text) {
  json root;
  try {
    root = json::parse(text.begin(), text.end());
  } catch (const json::exception& e) {
    // Numbers past the double range fail here too, without naming their key.
    throw Rejected("(file)", std::string("not JSON: ") + e.what());
  }
  if (!root.is_object()) throw Rejected("(file)", "not an object");
  SaveFile out;
  if (!root.contains("cubes")) return out;
  const json& cubes = root["cubes"];
  if (!cubes.is_array()) throw Rejected("cubes", "not an array");
  static const char* const XYZ[] = {"x", "y", "z", nullptr};
  static const char* const XYZW[] = {"x", "y", "z", "w", nullptr};
  for (size_t i = 0; i < cubes.size(); ++i) {
    const std::string at = "cubes[" + std::to_string(i) + "]";
    const json& c = cubes[i];
    if (!c.is_object()) throw Rejected(at, "not an object");
    Cube cube;
    float* p[] = {&cube.position.x, &cube.position.y, &cube.position.z};
    float* r[] = {&cube.rotation.x, &cube.rotation.y, &cube.rotation.z, &cube.rotation.w};
    float* s[] = {&cube.scale.x, &cube.scale.y, &cube.scale.z};
    ReadNumbers(c, "position", at, XYZ, p);
    ReadNumbers(c, "rotation", at, XYZW, r);
    ReadNumbers(c, "scale", at, XYZ, s);
    const float len = std::sqrt(cube.rotation.x * cube.rotation.x + cube.rotation.y * cube.rotation.y +
                                cube.rotation.z * cube.rotation.z + cube.rotation.w * cube.rotation.w);
    // Written as a negated comparison so that NaN fails too. The finite test catches squares that
    // overflow: a component of 1e20 is a valid float, but its square is not.
    if (!(len > 1e-6f) || !std::isfinite(len))
      throw Rejected(at + ".rotation", "not a rotation (zero length)");
    // The constructor takes w first. A stored w of 2 with x, y and z at 0 has length 2 and becomes
    // the identity rotation.
    cube.rotation = Quaternion(cube.rotation.w / len, cube.rotation.x / len, cube.rotation.y / len,
                               cube.rotation.z / len);
    // Zero is let through because an all-zero scale stands for the template's own.
    if (cube.scale.x < 0 || cube.scale.y < 0 || cube.scale.z < 0)
      throw Rejected(at + ".scale", "negative size");
    out.cubes.push_back(cube);
  }
  return out;
}

std::string SaveFile::ToJson() const {
  json arr = json::array();
  for (size_t i = 0; i < cubes.size(); ++i) {
    const Cube& c = cubes[i];
    // nlohmann writes non-finite numbers as null, which Parse would refuse as not a number, and
    // with it the whole file.
    if (!Finite(c.position) || !Finite(c.rotation) || !Finite(c.scale))
      throw std::invalid_argument("cubes[" + std::to_string(i) + "] holds a non-finite value");
    arr.push_back(
        {{"position", Obj(c.position)},
         {"rotation", {{"x", c.rotation.x}, {"y", c.rotation.y}, {"z", c.rotation.z}, {"w", c.rotation.w}}},
         {"scale", Obj(c.scale)}});
  }
  return json{{"cubes", arr}}.dump(2) + "\n";
}

// --- EditWorldStatic ---

void EditWorldStatic::Start() {
  FabrikonController::isEditMode = true;
  fullpath = (engine::Files::DataDir() / FILE_NAME).string();
  engine::Log::Info("SAVE FILE PATH: {}", fullpath);
  ReadFile();
  for (const Cube& c : sf.cubes) AddCube(c, false);
  // Makes the first Update write the boxes back as they now stand. This creates a missing file and
  // replaces a zero scale with the one the node really has.
  _must_save = true;

  auto t = Controller::GlobalTracker(this);
  if (!t) return;
  t->onTriggerDown().Add(this, &EditWorldStatic::Ht_onTriggerDown);
  // Without box mode the press itself places the box, so there is nothing to follow during a drag.
  if (setScale) t->onTriggerDrag().Add(this, &EditWorldStatic::Ht_onTriggerDrag);
  t->onTriggerUp().Add(this, &EditWorldStatic::Ht_onTriggerUp);
  t->onControllersUpdate().Add(this, &EditWorldStatic::Ht_onControllersUpdate);
}

void EditWorldStatic::OnDestroy() { FabrikonController::isEditMode = false; }

void EditWorldStatic::ReadFile() {
  sf = SaveFile();
  if (!engine::Files::Exists(fullpath)) return;
  try {
    sf = SaveFile::Parse(engine::Files::ReadAllText(fullpath));
  } catch (const SaveFile::Rejected& e) {
    engine::Log::Error("EditWorldStatic: {} rejected: {}; kept as {}{}", FILE_NAME, e.what(), FILE_NAME,
                       BAD_SUFFIX);
    try {
      // Has to come before the save that Start schedules, because that save writes to the same
      // path.
      engine::Files::Move(fullpath, fullpath + BAD_SUFFIX);
    } catch (const engine::FileError& fe) {
      engine::Log::Error("EditWorldStatic: {}", fe.what());
    }
    sf = SaveFile();
  } catch (const engine::FileError& e) {
    engine::Log::Error("EditWorldStatic: {}", e.what());
  }
}

void EditWorldStatic::Update() {
  if (!_must_save) return;
  // Cleared before the write, so several edits in one frame cost one write, and a failed write is
  // not repeated until another edit raises the flag.
  _must_save = false;
  WriteFile();
}

bool EditWorldStatic::WriteFile() {
  SaveFile next{CurrentCubes()};
  std::string text;
  try {
    text = next.ToJson();
  } catch (const std::invalid_argument& e) {
    engine::Log::Error("EditWorldStatic: edit rejected: {}", e.what());
    return false;
  }
  // Reached only when every value is finite, so a rejected edit leaves sf alone. A failed disk
  // write below also returns false, but sf then already holds the new boxes.
  sf = std::move(next);
  try {
    engine::Files::AtomicReplace(fullpath, std::string_view(text));
  } catch (const engine::FileError& e) {
    engine::Log::Error("EditWorldStatic: {}", e.what());
    return false;
  }
  return true;
}

engine::Node* EditWorldStatic::AddCube(const Cube& cube, bool temp) {
  if (!cubePrefab) {
    engine::Log::Error("EditWorldStatic: no cubePrefab");
    return nullptr;
  }
  engine::Node* n = engine::Instantiate(cubePrefab, node());
  n->SetLocalPositionAndRotation(cube.position, cube.rotation);
  if (cube.scale != Vector3(0, 0, 0)) n->SetLocalScale(cube.scale);
  // CurrentCubes finds boxes by their CubeBehaviour, so a temporary cube, which gets none, is
  // neither saved nor part of an undo step.
  if (!temp) {
    CubeBehaviour* cb = n->AddComponent<CubeBehaviour>();
    cb->setScale = setScale;
    cb->editor = this;
  }
  return n;
}

std::vector<Cube> EditWorldStatic::CurrentCubes() const {
  std::vector<Cube> out;
  for (CubeBehaviour* cb : node()->GetComponentsInChildren<CubeBehaviour>(true)) {
    engine::Node* n = cb->node();
    // A destroyed node can still be found here while its removal is pending; without this test a
    // box deleted in this frame would be saved again.
    if (n->IsDestroyPending()) continue;
    out.push_back({n->localPosition(), n->localRotation(), n->localScale()});
  }
  return out;
}

void EditWorldStatic::PushUndo(std::vector<Cube> before) {
  undo_.push_back(std::move(before));
  while (undo_.size() > UNDO_DEPTH) undo_.pop_front();
}

bool EditWorldStatic::Undo() {
  if (undo_.empty()) {
    engine::Log::Info("EditWorldStatic: nothing to undo");
    return false;
  }
  std::vector<Cube> before = std::move(undo_.back());
  undo_.pop_back();
  // The boxes are all replaced rather than compared with the snapshot. The state being left is not
  // stored, so an undo cannot itself be undone.
  for (CubeBehaviour* cb : node()->GetComponentsInChildren<CubeBehaviour>(true)) {
    engine::Node* n = cb->node();
    n->SetActive(false);
    engine::Destroy(n);
  }
  for (const Cube& c : before) AddCube(c, false);
  _must_save = true;
  engine::Log::Info("EditWorldStatic: undone; {} boxes", before.size());
  return true;
}

// Working in the editor node's coordinates keeps boxes in place relative to the world when that
// node is moved or scaled.
Vector3 EditWorldStatic::LocalOf(Controller* c) const { return node()->InverseTransformPoint(c->position()); }

void EditWorldStatic::RemovePreview() {
  if (engine::Node* p = preview_.get()) {
    // Hidden now, so the frame draws only the new preview.
    p->SetActive(false);
    engine::Destroy(p);
  }
  preview_.reset();
}

void EditWorldStatic::Ht_onTriggerDown(Controller* c) {
  if (!setScale) {
    // The press adds the box at the template's size with a random rotation; the save waits for the
    // trigger's release.
    PushUndo(CurrentCubes());
    AddCube({LocalOf(c), engine::Random::rotationUniform(), Vector3(0, 0, 0)}, false);
    return;
  }
  drawing_ = true;
  start_ = LocalOf(c);
  preview_.reset();
  has_cube_ = false;
  Vector3 r = engine::Random::insideUnitSphere();
  // Cubing each component favours small sizes with a few large ones. With editScale 1, a component
  // of 0.5 gives 0.125 * 20 + 0.1 = 2.6, and the result lies between 0.1 and 20.1.
  r = r * r * r * (editScale * DEFAULT_SIZE_SPREAD);
  default_size_ =
      Vector3(std::abs(r.x), std::abs(r.y), std::abs(r.z)) + Vector3(editScale * DEFAULT_SIZE_MIN);
}

void EditWorldStatic::Ht_onTriggerDrag(Controller* c) {
  if (!drawing_) return;
  RemovePreview();
  Cube next;
  // Measured in world space, so the hand travel that separates a click from a drag does not depend
  // on how the world is scaled. Below the limit the size chosen at the press is used.
  if (engine::Distance(c->position(), node()->TransformPoint(start_)) < editScale * CLICK_DISTANCE) {
    next = {start_, engine::QUATERNION_IDENTITY, default_size_};
  } else {
    const Vector3 p = LocalOf(c);
    const Vector3 d = p - start_;
    const float min_size = editScale * MIN_SIZE;
    // The box spans the start point and the hand. With editScale 1, a drag from (0, 0, 0) to (2,
    // 0, -1) gives centre (1, 0, -0.5) and size (2, 0.01, 1).
    next = {(start_ + p) * 0.5f, engine::QUATERNION_IDENTITY,
            Vector3(std::max(std::abs(d.x), min_size), std::max(std::abs(d.y), min_size),
                    std::max(std::abs(d.z), min_size))};
  }
  // The old preview is already gone, so a release right after this finds no preview and adds no
  // box.
  if (!Finite(next.position) || !Finite(next.scale)) {
    engine::Log::Error("EditWorldStatic: edit rejected: the drawn box is not finite");
    return;
  }
  cube_ = next;
  has_cube_ = true;
  preview_ = AddCube(cube_, true);
}

void EditWorldStatic::Ht_onTriggerUp(Controller* c) {
  if (!setScale) {
    _must_save = true;
    return;
  }
  if (!drawing_) return;
  drawing_ = false;
  // There is no preview when no drag event came between press and release; nothing is added then.
  if (!preview_) return;
  RemovePreview();
  if (!has_cube_) return;
  PushUndo(CurrentCubes());
  AddCube(cube_, false);
  _must_save = true;
}

void EditWorldStatic::Ht_onControllersUpdate(const std::vector<Controller*>& ctrls) {
  engine::XrRuntime* rt = engine::Xr::Runtime();
  for (Controller* c : ctrls) {
    const int i = c->index();
    if (i < 0) continue;
    // Indexed by controller, so each hand's stick is tracked separately; it grows when a higher
    // index appears.
    if (static_cast<int>(stick_was_down_.size()) <= i) stick_was_down_.resize(i + 1, false);
    if (c->touchpadTouchedHint.text.empty())
      c->SetControllerHints(setScale ? "Draw box" : "Place box", "Move world", "Undo", "", "");
    const bool down = rt && (rt->HandInput(i).buttons & engine::XrButton::THUMBSTICK) != 0;
    // Acts only on the change from up to down, so holding the stick undoes one edit and not one
    // per update.
    if (down && !stick_was_down_[i]) Undo();
    stick_was_down_[i] = down;
  }
}

// --- CubeBehaviour ---

void CubeBehaviour::RegisterTracker() {
  GrabbableObject::RegisterTracker();
  if (auto t = Controller::HoverTracker(this))
    t->onTouchPressDown().Add(this, &CubeBehaviour::Ht_onTouchPressDown);
}

void CubeBehaviour::Ht_onTouchPressDown(Controller*) {
  EditWorldStatic* ed = editor.get();
  // The snapshot comes before Destroy, because CurrentCubes leaves out nodes pending destruction
  // and the undo step would lack this box.
  if (ed) ed->PushUndo(ed->CurrentCubes());
  node()->SetActive(false);
  engine::Destroy(node());
  if (ed) ed->_must_save = true;
}

void CubeBehaviour::OnTriggerDown(Controller* controller) {
  GrabbableObject::OnTriggerDown(controller);
  engine::Node* n = node();
  EditWorldStatic* ed = editor.get();
  grabbed_ = ed != nullptr;
  // Kept until release, where it is compared with the boxes to tell whether the grab changed
  // anything.
  if (ed) before_ = ed->CurrentCubes();
  const Vector3 local = n->InverseTransformPoint(controller->position());
  // In the box's own coordinates it reaches from -0.5 to 0.5 on each axis, and the corner opposite
  // the hand stays fixed. A hand at (0.3, -0.2, 0.4) fixes (-0.5, 0.5, -0.5).
  const Vector3 far(local.x > 0 ? -0.5f : 0.5f, local.y > 0 ? -0.5f : 0.5f, local.z > 0 ? -0.5f : 0.5f);
  auto in_parent = [n](const Vector3& v) {
    return n->localPosition() + n->localRotation() * (n->localScale() * v);
  };
  corner1 = in_parent(far);
  const Vector3 near_corner = in_parent(-far);
  engine::Node* parent = n->parent();
  const Vector3 q = parent ? parent->InverseTransformPoint(controller->position()) : controller->position();
  // The factor is corner offset over hand offset, so the box does not jump when grabbed away from
  // its corner. With the fixed corner at 0, the near one at 2 and the hand at 1.6, it is 1.25;
  // moving the hand to 2.4 then puts the corner at 3.
  const Vector3 d = q - corner1;
  const Vector3 e = near_corner - corner1;
  // On the fixed corner's plane the hand cannot scale that axis: keep it as it is.
  for (int i = 0; i < 3; ++i) {
    const float f = std::abs(d[i]) < 1e-6f ? 1.0f : e[i] / d[i];
    factor[i] = std::isfinite(f) ? f : 1.0f;
  }
  engine::Log::Info("{} {} {}", factor.x, factor.y, factor.z);
}

bool CubeBehaviour::ResizeBox(const Vector3& corner1, const Vector3& factor, const Vector3& q, float min_size,
                              Vector3* position, Vector3* scale, std::string* reason) {
  const Vector3 moved = corner1 + (q - corner1) * factor;
  // Ordering the corners lets the hand cross the fixed one without a negative size: corners at 0
  // and -1 give centre -0.5 and size 1.
  const Vector3 mn = glm::min(corner1, moved);
  const Vector3 mx = glm::max(corner1, moved);
  const Vector3 pos = (mn + mx) * 0.5f;
  const Vector3 size = glm::max(mx - mn, Vector3(min_size));
  // On failure position and scale are left untouched, so the caller can simply keep the old box.
  if (!Finite(pos) || !Finite(size)) {
    if (reason) *reason = "the resized box is not finite";
    return false;
  }
  *position = pos;
  *scale = size;
  return true;
}

void CubeBehaviour::OnTriggerDrag(Controller* controller) {
  engine::Node* n = node();
  if (!setScale) {
    // The base class moves the node directly, so the old pose is needed to put it back if the
    // result is not finite.
    const Vector3 before_pos = n->localPosition();
    const Quaternion before_rot = n->localRotation();
    GrabbableObject::OnTriggerDrag(controller);
    if (!Finite(n->localPosition()) || !Finite(n->localRotation())) {
      n->SetLocalPositionAndRotation(before_pos, before_rot);
      engine::Log::Error("EditWorldStatic: edit rejected: the moved box is not finite");
    }
    return;
  }
  engine::Node* parent = n->parent();
  const Vector3 q = parent ? parent->InverseTransformPoint(controller->position()) : controller->position();
  const float min_size = (editor ? editor->editScale : 1.0f) * EditWorldStatic::MIN_SIZE;
  Vector3 pos, size;
  std::string reason;
  if (!ResizeBox(corner1, factor, q, min_size, &pos, &size, &reason)) {
    engine::Log::Error("EditWorldStatic: edit rejected: {}", reason);
    return;
  }
  n->SetLocalPosition(pos);
  n->SetLocalScale(size);
}

void CubeBehaviour::OnTriggerUp(Controller* controller) {
  GrabbableObject::OnTriggerUp(controller);
  EditWorldStatic* ed = editor.get();
  if (!ed) return;
  ed->_must_save = true;
  // A grab that changed nothing adds no undo step. The snapshot is moved out here, and clearing
  // grabbed_ keeps it from being used again before the next press.
  if (grabbed_ && ed->CurrentCubes() != before_) ed->PushUndo(std::move(before_));
  grabbed_ = false;
}

}  // namespace fab
