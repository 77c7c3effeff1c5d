/*
 * Lets hands reshape a mesh: it copies the source into a welded point list, shows it through a
 * mesh of its own and keeps it in an OBJ file. Changes flow from `vertices` to the mesh, the pick
 * index and the collider through UpdatedMeshVertices. Trigger events set up and end state held for
 * each hand in `locals`, while the point dragging, box selection, zoom and marking happen in
 * Ht_onControllersUpdate. Gestures end in ResetLocal, which turns the saved start positions into
 * an undo step and asks for a save.
 */
#include "game/metal_script.h"

#include <cmath>
#include <filesystem>
#include <limits>
#include <unordered_map>

#include "engine/content.h"
#include "engine/files.h"
#include "engine/log.h"
#include "engine/node.h"
#include "engine/physics/collider.h"
#include "engine/render/graphics.h"
#include "engine/render/mesh.h"
#include "engine/render/mesh_renderer.h"
#include "engine/time.h"
#include "engine/ui/text.h"
#include "engine/xr/xr_runtime.h"
#include "game/mesh_obj.h"
#include "vrui/controller.h"

namespace fab {

using engine::Vector2;
using engine::Vector3;
using VelourUI::Controller;

REGISTER_COMPONENT(MetalScript);

namespace {

bool Finite(const Vector3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// "meshes/rock" -> "rock": a plain name that stays inside the data folder.
std::string PlainName(const std::string& name) {
  // The stem drops folders and the extension, and other characters become underscores: "meshes/my
  // rock.fbx" gives "my_rock". Meshes that reduce to the same name share one file.
  std::string s = std::filesystem::path(name).stem().string();
  for (char& ch : s)
    if (!(std::isalnum(static_cast<unsigned char>(ch)) || ch == '_' || ch == '-')) ch = '_';
  return s.empty() ? "mesh" : s;
}

// Points closer than WELD are one point: primitives repeat them along seams and at poles, and a point
// editor that moved only one copy would tear the surface. Triangles left with a repeated corner go.
constexpr float WELD = 1e-5f;

// Keeps the first point of each cluster and maps the others to it. Points are compared with kept
// points, not with each other: of three points 0.8e-5 apart in a row, the second joins the first,
// but the third is 1.6e-5 from it and is kept.
void Weld(std::vector<Vector3>& vertices, std::vector<int>& triangles) {
  auto key = [](int x, int y, int z) {
    // The low 21 bits of each cell number. Distant cells can share a key, which does no harm
    // because the distance test below decides.
    auto u = [](int a) { return static_cast<uint64_t>(static_cast<uint32_t>(a) & 0x1FFFFF); };
    return (u(x) << 42) | (u(y) << 21) | u(z);
  };
  // Cells are four times WELD wide, so a point within WELD of a kept one lies in the same cell or
  // a direct neighbour, and 27 cells are enough to search.
  auto cell = [](float f) { return static_cast<int>(std::floor(f / (4 * WELD))); };
  std::unordered_map<uint64_t, std::vector<int>> grid;
  std::vector<Vector3> kept;
  std::vector<int> remap(vertices.size());
  for (size_t i = 0; i < vertices.size(); ++i) {
    const Vector3& p = vertices[i];
    const int cx = cell(p.x), cy = cell(p.y), cz = cell(p.z);
    int found = -1;
    for (int dx = -1; dx <= 1 && found < 0; ++dx)
      for (int dy = -1; dy <= 1 && found < 0; ++dy)
        for (int dz = -1; dz <= 1 && found < 0; ++dz) {
          auto it = grid.find(key(cx + dx, cy + dy, cz + dz));
          if (it == grid.end()) continue;
          for (int k : it->second)
            if (engine::SqrMagnitude(kept[k] - p) <= WELD * WELD) {
              found = k;
              break;
            }
        }
    if (found < 0) {
      found = static_cast<int>(kept.size());
      kept.push_back(p);
      grid[key(cx, cy, cz)].push_back(found);
    }
    // Maps the old index to the new one, for renumbering the triangles below.
    remap[i] = found;
  }
  std::vector<int> tris;
  tris.reserve(triangles.size());
  for (size_t t = 0; t + 2 < triangles.size(); t += 3) {
    const int a = remap[triangles[t]], b = remap[triangles[t + 1]], c = remap[triangles[t + 2]];
    if (a == b || b == c || a == c) continue;
    tris.insert(tris.end(), {a, b, c});
  }
  vertices = std::move(kept);
  triangles = std::move(tris);
}

}  // namespace

engine::Color MetalScript::StateColor(SelState s) {
  switch (s) {
    case SelState::Hovering:
      return {1, 0, 0, 1};
    case SelState::Selected:
      return {0.32f, 0.32f, 1, 1};
    case SelState::Fixed:
      return {0.64f, 1, 0.32f, 1};
    default:
      return {0, 0, 0, 0};
  }
}

MetalScript::Hints MetalScript::HoverHints(int n) {
  // A negative n means that nothing is under the hand, where the trigger starts a box instead of a
  // move.
  if (n < 0) return {"Box selection", "Move model", "Zoom"};
  if (n == 1) return {"Move point", "Move model", "Zoom"};
  return {"Move " + std::to_string(n) + " points", "Move model", "Zoom"};
}

void MetalScript::Start() {
  auto* filter = node()->GetComponent<engine::MeshFilter>();
  engine::Mesh* source = filter ? filter->mesh : nullptr;
  // Without a mesh no handler is registered and file_path_ stays empty, so nothing is ever
  // written.
  if (!source) {
    engine::Log::Error("MetalScript: no mesh on '{}'", node()->name);
    return;
  }
  file_path_ = (engine::Files::DataDir() / (PlainName(source->name) + ".obj")).string();
  vertices = source->vertices();
  // The triangle submeshes are merged into one list; those with another topology are left out.
  triangles.clear();
  for (int s = 0; s < source->subMeshCount(); ++s)
    if (source->GetTopology(s) == engine::MeshTopology::Triangles)
      for (uint32_t i : source->GetIndices(s)) triangles.push_back(static_cast<int>(i));
  // Welding comes before ReadFile, because a saved file replaces both lists and is taken as it
  // stands.
  Weld(vertices, triangles);
  ReadFile();
  // A mesh of its own, so edits do not reach other users of the source mesh.
  mesh = engine::NewAsset<engine::Mesh>(source->name + " (edited)");
  mesh->MarkDynamic();
  mesh->SetVertices(vertices);
  // The triangles are set just this once: edits move points but do not change which points a
  // triangle joins.
  std::vector<uint32_t> idx(triangles.begin(), triangles.end());
  mesh->SetTriangles(idx);
  filter->mesh = mesh;
  collider_ = node()->GetComponent<engine::BoxCollider>();
  if (!collider_) collider_ = node()->AddComponent<engine::BoxCollider>();

  // The prefab is not instantiated. Its mesh, material and scale are read for the instanced draw,
  // and without it no markers appear.
  if (selectedPointPrefab) {
    engine::Node* root = selectedPointPrefab->root();
    auto* mf = root->GetComponent<engine::MeshFilter>();
    auto* mr = root->GetComponent<engine::MeshRenderer>();
    marker_mesh_ = mf ? mf->mesh : nullptr;
    marker_material_ = mr ? mr->sharedMaterial() : nullptr;
    marker_scale_ = root->localScale();
  }
  // States 1 to 3 map to slots 0 to 2, here and in UpdateMarkers, so the order of the SelState
  // values matters.
  for (int s = 1; s <= 3; ++s) marker_blocks_[s - 1].SetColor("_Color", StateColor(static_cast<SelState>(s)));
  marker_layer_ = node()->layer();

  // Builds the pick index, which must exist before a hand can ask for a selection.
  UpdatedMeshVertices();

  auto t = Controller::HoverTracker(this);
  if (!t) return;
  t->SetConcurrent(true);
  t->onEnter().Add(this, &MetalScript::Ht_onEnter);
  t->onControllersUpdate().Add(this, &MetalScript::Ht_onControllersUpdate);
  t->onLeave().Add(this, &MetalScript::Ht_onLeave);
  t->onTriggerDown().Add(this, &MetalScript::Ht_onTriggerDown);
  t->onTriggerUp().Add(this, &MetalScript::Ht_onTriggerUp);
  t->onGripDown().Add(this, &MetalScript::Ht_onGripDown);
  t->onGripDrag().Add(this, &MetalScript::Ht_onGripDrag);
  t->onGripUp().Add(this, &MetalScript::Ht_onGripUp);
}

// --- the file ---

void MetalScript::ReadFile() {
  if (!engine::Files::Exists(file_path_)) return;
  try {
    ObjMesh m = ObjMesh::Parse(engine::Files::ReadAllText(file_path_), file_path_);
    // Thrown into the handler below, so a file without triangles is treated like one that cannot
    // be parsed.
    if (m.vertices.empty() || m.triangles.empty()) throw engine::ContentError(file_path_ + ": no triangles");
    // Replaced after the checks, so a rejected file leaves the welded source mesh in use.
    vertices = std::move(m.vertices);
    triangles = std::move(m.triangles);
    engine::Log::Info("MetalScript: read {} points from {}", vertices.size(), file_path_);
  } catch (const engine::ContentError& e) {
    engine::Log::Error("MetalScript: {} rejected: {}; kept as {}{}", file_path_, e.what(), file_path_,
                       BAD_SUFFIX);
    try {
      // Moving the file aside keeps the next save from overwriting it.
      engine::Files::Move(file_path_, file_path_ + BAD_SUFFIX);
    } catch (const engine::FileError& fe) {
      engine::Log::Error("MetalScript: {}", fe.what());
    }
  } catch (const engine::FileError& e) {
    engine::Log::Error("MetalScript: {}", e.what());
  }
}

bool MetalScript::WriteFile() {
  ObjMesh m{vertices, triangles};
  try {
    m.Save(file_path_);
  } catch (const std::invalid_argument& e) {
    engine::Log::Error("MetalScript: not written: {}", e.what());
    return false;
  } catch (const engine::FileError& e) {
    engine::Log::Error("MetalScript: {}", e.what());
    return false;
  }
  return true;
}

void MetalScript::Update() {
  engine::XrRuntime* rt = engine::Xr::Runtime();
  for (Controller* c : Controller::GetControllers()) {
    const int i = c ? c->index() : -1;
    if (i < 0) continue;
    if (static_cast<int>(stick_was_down_.size()) <= i) stick_was_down_.resize(i + 1, false);
    // Without a runtime the stick counts as released.
    const bool down = rt && (rt->HandInput(i).buttons & engine::XrButton::THUMBSTICK) != 0;
    // Acts on the change from up to down, so holding the stick in undoes a single step.
    if (down && !stick_was_down_[i]) Undo();
    stick_was_down_[i] = down;
  }
  // Also writes changes that were undone, or whose drag ended, while no hand was hovering.
  SaveIfChanged();
}

void MetalScript::SaveIfChanged() {
  if (!_must_save || file_path_.empty()) return;
  // Cleared before the write, so a failing write is logged once and tried again at the next edit
  // rather than every frame.
  _must_save = false;
  WriteFile();
}

// The slack of one frame leaves room for a hand step that runs later in the same frame and draws
// the markers itself.
void MetalScript::LateUpdate() {
  // Frames without a hovering hand get no marker step: draw the markers as they last stood.
  if (markers_frame_ < engine::Time::frameCount - 1) DrawMarkers();
}

// --- mesh and picking ---

void MetalScript::UpdatedMeshVertices(const std::vector<int>* moved) {
  // A null `moved` means that everything is new and the index is rebuilt. An empty list means that
  // no point changed, as after a zoom: the index works in model coordinates and stays valid, but
  // the collider's margin still has to follow the scale.
  if (!mesh) return;
  mesh->SetVertices(vertices);
  mesh->RecalculateNormals();
  mesh->RecalculateBounds();
  if (!moved)
    index_.Build(vertices, triangles);
  else if (!moved->empty())
    index_.PointsMoved(vertices, *moved);
  if (collider_) {
    const engine::Bounds b = mesh->bounds();
    const Vector3 s = node()->lossyScale();
    // The margin is meant in world units, so it is divided by the node's scale: at scale 0.5 the
    // local margin is twice COLLIDER_MARGIN. An axis scaled to nearly zero gets none, which avoids
    // the division.
    auto margin = [](float k) { return std::abs(k) > 1e-6f ? COLLIDER_MARGIN / std::abs(k) : 0.0f; };
    collider_->SetCenter(b.center);
    collider_->SetSize(b.size() + Vector3(margin(s.x), margin(s.y), margin(s.z)));
  }
}

Vector3 MetalScript::ModelPoint(Controller* c) const { return node()->InverseTransformPoint(c->position()); }

MeshPick MetalScript::FindSelection(Controller* c) const { return index_.FindSelection(ModelPoint(c)); }

bool MetalScript::AnyDragging(const Controller* except) const {
  for (size_t i = 0; i < locals.size(); ++i)
    if ((!except || static_cast<int>(i) != except->index()) && locals[i].dragging) return true;
  return false;
}

// --- per controller ---

void MetalScript::ResetLocal(Local& l) {
  // The handlers call this when a gesture starts as well as when it ends, so a move cut short by a
  // grip or by leaving still becomes an undo step. Box selections have an empty `before` and leave
  // none.
  if (l.dragging && !l.before.empty()) {
    // Only a press that moved points is worth undoing.
    std::vector<std::pair<int, Vector3>> before;
    for (const auto& [v, p] : l.before)
      if (v < static_cast<int>(vertices.size()) && vertices[v] != p) before.emplace_back(v, p);
    if (!before.empty()) {
      // The oldest steps are dropped once the list exceeds UNDO_DEPTH.
      undo_.push_back(std::move(before));
      while (undo_.size() > UNDO_DEPTH) undo_.pop_front();
      _must_save = true;
    }
  }
  l.before.clear();
  l.dragging.reset();
  if (engine::Node* cube = l.selection_cube.get()) {
    // Hidden at once, so that the box is out of sight even if its destruction comes later.
    cube->SetActive(false);
    engine::Destroy(cube);
  }
  l.selection_cube.reset();
  l.is_gripping = false;
}

void MetalScript::SetHoverPointer(Controller* c, Local& l) {
  engine::Node* p = c->SetPointer(pointerDeform);
  l.current_pointer = p;
  // The unpulsed scale is remembered because the hover pulse multiplies it each frame; working
  // from the current scale would let it drift.
  l.pointer_scale = p ? p->localScale() : Vector3(1, 1, 1);
}

void MetalScript::CreateSelStates() {
  // With the size unchanged the states are kept, so a fixed selection survives a hand leaving and
  // coming back.
  if (sel_states.size() == vertices.size()) return;
  sel_states.assign(vertices.size(), SelState::NotSelected);
  g_points.assign(vertices.size(), 0);
}

void MetalScript::Ht_onEnter(Controller* c) {
  Local& l = c->GetAdditionalData(locals);
  SetHoverPointer(c, l);
  c->SetScrollWheel(true);
  CreateSelStates();
  // Makes the first touch after entering merely record its position, instead of zooming by the
  // distance from an old one.
  l.scroll_touched = false;
  ResetLocal(l);
}

void MetalScript::Ht_onLeave(Controller* c) {
  Local& l = c->GetAdditionalData(locals);
  // Closes a drag still running, so its points are recorded for undo.
  ResetLocal(l);
  c->SetPointer(static_cast<engine::Template*>(nullptr));
  l.current_pointer.reset();
  c->SetScrollWheel(false);
  c->SetControllerHints("", "", "", "", "");
}

void MetalScript::Ht_onTriggerDown(Controller* c) {
  Local& l = c->GetAdditionalData(locals);
  ResetLocal(l);
  CreateSelStates();
  const bool others = AnyDragging(c);
  l.prev_position = l.org_position = ModelPoint(c);
  // An engaged but empty set already means dragging. Whether points are moved or a box is drawn
  // depends on selection_cube.
  l.dragging.emplace();
  const MeshPick pick = FindSelection(c);
  if (pick.kind != MeshPick::Kind::None) {
    bool fixed = false;
    for (int i = 0; i < pick.count; ++i) {
      l.dragging->insert(pick.vertices[i]);
      fixed = fixed || sel_states[pick.vertices[i]] == SelState::Fixed;
    }
    // Grabbing one fixed point takes the whole fixed selection along, unless another hand is
    // dragging; then each hand moves just what it picked. With five fixed points, an edge with one
    // fixed end moves six.
    if (!others && fixed)
      for (int v = 0; v < static_cast<int>(sel_states.size()); ++v)
        if (sel_states[v] == SelState::Fixed) l.dragging->insert(v);
    l.before.reserve(l.dragging->size());
    // The positions at the press. ResetLocal compares them with the final ones and keeps those
    // that differ.
    for (int v : *l.dragging) l.before.emplace_back(v, vertices[v]);
  } else {
    if (selectionCubePrefab) {
      // A child of the model, so the box can be placed and sized in model coordinates. It starts
      // at the hand with no extent and grows in the controller update.
      engine::Node* cube = engine::Instantiate(selectionCubePrefab, node());
      cube->SetLocalPosition(l.org_position);
      cube->SetLocalScale(Vector3(0, 0, 0));
      l.selection_cube = cube;
    } else {
      engine::Log::Error("MetalScript: no selectionCubePrefab");
    }
    // Starting a box in empty space drops the previous fixed selection.
    for (SelState& s : sel_states)
      if (s == SelState::Fixed) s = SelState::NotSelected;
  }
  c->SetPointer(static_cast<engine::Template*>(nullptr));
  l.current_pointer.reset();
}

void MetalScript::Ht_onTriggerUp(Controller* c) {
  Local& l = c->GetAdditionalData(locals);
  ResetLocal(l);
  SetHoverPointer(c, l);
}

void MetalScript::Ht_onGripDown(Controller* c) {
  Local& l = c->GetAdditionalData(locals);
  ResetLocal(l);
  l.is_gripping = true;
  l.prev_position = l.org_position = ModelPoint(c);
  engine::Node* p = c->SetPointer(pointerMove);
  l.current_pointer = p;
  l.pointer_scale = p ? p->localScale() : Vector3(1, 1, 1);
}

void MetalScript::Ht_onGripDrag(Controller* c) {
  Local& l = c->GetAdditionalData(locals);
  if (!l.is_gripping) return;
  // The world position of the grabbed model point is compared with the hand, and the node is
  // shifted by the difference, which keeps that point under the hand.
  const Vector3 d = c->position() - node()->TransformPoint(l.prev_position);
  if (!Finite(d)) return;
  node()->SetPosition(node()->position() + d);
  // Read after the shift, so the next step starts from the model point now under the hand.
  l.prev_position = ModelPoint(c);
}

void MetalScript::Ht_onGripUp(Controller* c) {
  Local& l = c->GetAdditionalData(locals);
  ResetLocal(l);
  SetHoverPointer(c, l);
}

void MetalScript::Ht_onControllersUpdate(const std::vector<Controller*>& ctrls) {
  if (!mesh) return;
  CreateSelStates();
  // 1. Hover and drag marks are redone every frame; fixed points stay.
  for (SelState& s : sel_states)
    if (s == SelState::Hovering || s == SelState::Selected) s = SelState::NotSelected;

  bool changed = false;
  std::vector<int> moved;
  // 2. Zoom about the vertex nearest the hand.
  for (Controller* c : ctrls) {
    Local& l = c->GetAdditionalData(locals);
    Vector2 pos = c->touchpadPosition();
    bool touched = c->touchpadTouched();
    if (c->controllerModel() == Controller::Model::OculusTouch) {
      // The stick has no touch surface: its vertical push drives a position of its own.
      touched = engine::Magnitude(pos) > STICK_TOUCH;
      // A stick pushed fully up for one second advances the position by 1, whatever the frame
      // rate.
      pos = Vector2(pos.x, l.scroll_prev.y + pos.y * engine::Time::deltaTime);
    }
    if (touched) {
      // The first touched frame has no earlier position to compare with and just stores one.
      if (l.scroll_touched && !vertices.empty()) {
        // The exponential makes opposite strokes cancel and gives the same zoom however a stroke
        // is split over frames. A stroke of 0.2 upwards gives exp(-0.1), about 0.905, so the model
        // shrinks.
        const float f = std::exp((pos.y - l.scroll_prev.y) * -0.5f);
        const Vector3 p = ModelPoint(c);
        int best = 0;
        float best_d = std::numeric_limits<float>::infinity();
        for (int v = 0; v < static_cast<int>(vertices.size()); ++v) {
          // Squared distances rank the vertices in the same order and spare the root.
          const float d = engine::SqrMagnitude(vertices[v] - p);
          if (d < best_d) {
            best_d = d;
            best = v;
          }
        }
        const Vector3 centre = node()->TransformPoint(vertices[best]);
        const Vector3 scaled = node()->localScale() * f;
        // Keeps the chosen vertex still. With the vertex at x = 2, the node at 0 and f = 0.5 the
        // node moves to 1; the vertex's offset halves to 1, so it stays at 2.
        const Vector3 position = centre + (node()->position() - centre) * f;
        // Scale and position are checked together and applied together; one without the other
        // would make the model jump.
        if (std::isfinite(f) && Finite(scaled) && Finite(position)) {
          node()->SetLocalScale(scaled);
          node()->SetPosition(position);
          changed = true;
        }
      }
      l.scroll_prev = pos;
    }
    l.scroll_touched = touched;
  }

  // 3. Drag, selection box, pulse and hints.
  const bool anyone_dragging = AnyDragging(nullptr);
  for (Controller* c : ctrls) {
    Local& l = c->GetAdditionalData(locals);
    Hints hints;
    bool hovering = false;
    if (l.dragging && !l.selection_cube) {
      const Vector3 p = ModelPoint(c);
      const Vector3 d = p - l.prev_position;
      if (Finite(d)) {
        l.prev_position += d;
        for (int v : *l.dragging) {
          vertices[v] += d;
          // Fixed points keep their state while dragged, so the selection can be grabbed again
          // after the release.
          if (sel_states[v] != SelState::Fixed) sel_states[v] = SelState::Selected;
        }
        // A hand that has not moved causes no mesh update. Two hands holding the same point both
        // add their shift, and the index drops the duplicate entry.
        if (d != Vector3(0, 0, 0)) {
          moved.insert(moved.end(), l.dragging->begin(), l.dragging->end());
          changed = true;
        }
      }
    } else if (l.dragging) {
      const Vector3 p = ModelPoint(c);
      // The minimum and maximum let the box be drawn in any direction from the press.
      const Vector3 lo = glm::min(l.org_position, p), hi = glm::max(l.org_position, p);
      if (engine::Node* cube = l.selection_cube.get()) {
        cube->SetLocalPosition((lo + hi) * 0.5f);
        cube->SetLocalScale(hi - lo);
      }
      for (int v = 0; v < static_cast<int>(vertices.size()); ++v) {
        const Vector3& q = vertices[v];
        const bool inside = q.x >= lo.x && q.x <= hi.x && q.y >= lo.y && q.y <= hi.y && q.z >= lo.z &&
                            q.z <= hi.z;
        if (inside) {
          // Fixed marks outlast the release, because ResetLocal leaves sel_states alone.
          sel_states[v] = SelState::Fixed;
          l.dragging->insert(v);
        } else if (l.dragging->erase(v)) {
          // Reached just for points this hand's own box had taken in, so shrinking the box frees
          // them while points fixed otherwise keep their mark.
          sel_states[v] = SelState::NotSelected;
        }
      }
    } else if (!l.is_gripping) {
      hovering = true;
      const MeshPick pick = FindSelection(c);
      int n = -1;
      engine::Node* pointer = l.current_pointer.get();
      if (pick.kind != MeshPick::Kind::None) {
        bool fixed = false;
        int picked_not_fixed = 0;
        for (int i = 0; i < pick.count; ++i) {
          SelState& s = sel_states[pick.vertices[i]];
          if (s == SelState::Fixed)
            fixed = true;
          else
            ++picked_not_fixed;
          // A point another hand is dragging keeps its Selected mark.
          if (s == SelState::NotSelected) s = SelState::Hovering;
        }
        n = pick.count;
        // The same rule as at the trigger press, so the hint names the number of points a press
        // would move: five fixed points plus one unfixed end give 6.
        if (fixed && !anyone_dragging) {
          int fixed_count = 0;
          for (SelState s : sel_states) fixed_count += s == SelState::Fixed;
          n = fixed_count + picked_not_fixed;
        }
        const double t = engine::Time::time;
        // Swings between 0.5 and 1.5 once a second; at t = 0.25 s it is 1.5.
        const float pulse = static_cast<float>(0.5 * std::sin(2 * 3.14159265358979323846 * t) + 1);
        if (pointer) pointer->SetLocalScale(l.pointer_scale * pulse);
      } else if (pointer) {
        // Undoes the last pulse, which would otherwise leave the pointer at whatever size it had
        // reached.
        pointer->SetLocalScale(l.pointer_scale);
      }
      hints = HoverHints(n);
    }
    if (hovering && undoDepth() > 0) {
      // The stick click undoes: its label sits just above the stick's own hint.
      c->SetControllerHints(hints.trigger, hints.grip, hints.touchpad, "", "", [](Controller* ctrl) {
        const std::string path = ctrl->GetHintResourceBase() + "TouchpadTouched";
        // The cast gives this return the same type as the one at the end, as the lambda's return
        // type is deduced from both.
        if (ctrl->GetHintResourceBase().empty() || !engine::Content::Exists(path)) return (engine::Node*)nullptr;
        engine::Node* n = engine::Instantiate(engine::Content::Load<engine::Template>(path), ctrl->node());
        n->SetLocalPosition(n->localPosition() + Vector3(0, 0.026f, 0));
        if (auto* text = n->GetComponentInChildren<engine::Text>(true)) text->SetText("Undo");
        return n;
      });
    } else {
      // While dragging or gripping, `hints` is still empty, so this clears the labels.
      c->SetControllerHints(hints.trigger, hints.grip, hints.touchpad, "", "");
    }
  }

  // 4. A move that ended this frame (its release came first) is written now.
  if (changed) UpdatedMeshVertices(&moved);
  SaveIfChanged();
  // 5.
  UpdateMarkers();
  DrawMarkers();
  // The call without hands is the last until a hand comes back: the next frames draw from LateUpdate.
  markers_frame_ = ctrls.empty() ? -2 : engine::Time::frameCount;
}

// --- markers ---

void MetalScript::UpdateMarkers() {
  for (auto& list : markers_) list.clear();
  // Until the states match the points there is nothing to mark, and the lists stay empty.
  if (sel_states.size() != vertices.size()) return;
  const engine::Matrix4x4& m = node()->localToWorldMatrix();
  for (int v = 0; v < static_cast<int>(vertices.size()); ++v) {
    const SelState s = sel_states[v];
    g_points[v] = s != SelState::NotSelected;
    if (s == SelState::NotSelected) continue;
    // These are world matrices, so the markers scale with the model and later frames can redraw
    // the lists without going through the points again.
    markers_[static_cast<int>(s) - 1].push_back(m * engine::TRS(vertices[v], engine::QUATERNION_IDENTITY,
                                                                 marker_scale_));
  }
}

void MetalScript::DrawMarkers() {
  if (!marker_mesh_ || !marker_material_) return;
  for (int s = 0; s < 3; ++s)
    if (!markers_[s].empty())
      engine::Graphics::DrawMeshInstanced(marker_mesh_, 0, marker_material_, markers_[s], &marker_blocks_[s],
                                          marker_layer_);
}

// --- undo ---

bool MetalScript::Undo() {
  if (undo_.empty()) {
    engine::Log::Info("MetalScript: Nothing to undo");
    return false;
  }
  // Moved out before pop_back, which destroys the element. No step is recorded for the undo
  // itself, so it cannot be taken back.
  std::vector<std::pair<int, Vector3>> before = std::move(undo_.back());
  undo_.pop_back();
  std::vector<int> moved;
  for (const auto& [v, p] : before) {
    if (v >= static_cast<int>(vertices.size())) continue;
    vertices[v] = p;
    moved.push_back(v);
  }
  UpdatedMeshVertices(&moved);
  // An undo may come while no hand hovers, when no controller update would rebuild the markers.
  UpdateMarkers();
  // The undone shape is written too, by the SaveIfChanged call at the end of Update.
  _must_save = true;
  engine::Log::Info("MetalScript: undone; {} points back", moved.size());
  return true;
}

}  // namespace fab
