// MetalScript: the mesh point editor. It sits on a node with a MeshFilter and a BoxCollider and turns that
// mesh into a model reshaped by hand: a hovering hand picks the nearest vertex, edge or triangle (through
// MeshPickIndex); the trigger drags the picked points, and with them every point fixed by a selection box;
// the trigger pulled where nothing is picked draws that box; the grip moves the model; the touch surface
// (on sticks: the stick pushed up or down) zooms it about the nearest vertex. A thumbstick click undoes
// the last point move. The mesh is kept as "<mesh name>.obj" in the data folder, rewritten when a move
// ends and read back at start. Markers are drawn as one instanced batch per state, not one node a point.
#pragma once

#include <deque>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/component.h"
#include "engine/math.h"
#include "engine/object.h"
#include "engine/render/material.h"
#include "game/mesh_pick.h"

namespace engine {
class BoxCollider;
class Material;
class Mesh;
class Node;
class Template;
}  // namespace engine
namespace VelourUI {
class Controller;
}

namespace fab {

class MetalScript : public engine::Component {
 public:
  enum class SelState : uint8_t { NotSelected = 0, Hovering = 1, Selected = 2, Fixed = 3 };
  static engine::Color StateColor(SelState s);

  static constexpr float DISTANCE_VERTEX_MIN = MeshPickRules::DISTANCE_VERTEX_MIN;
  static constexpr float DISTANCE_EDGE_MIN = MeshPickRules::DISTANCE_EDGE_MIN;
  static constexpr float DISTANCE_TRIANGLE_MIN = MeshPickRules::DISTANCE_TRIANGLE_MIN;
  // World metres of collider beyond the mesh's bounds, so a hand hovers before it touches the surface.
  static constexpr float COLLIDER_MARGIN = 1.5f;
  // Stick controllers report no touch surface: a stick pushed this far counts as touched.
  static constexpr float STICK_TOUCH = 0.1f;
  static constexpr size_t UNDO_DEPTH = 100;
  static constexpr const char* BAD_SUFFIX = ".bad";

  engine::Template* selectedPointPrefab = nullptr;
  engine::Template* pointerDeform = nullptr;
  engine::Template* pointerMove = nullptr;
  engine::Template* selectionCubePrefab = nullptr;

  template <class F>
  static void Fields(F& f) {
    f.Add(FAB_FIELD(MetalScript, selectedPointPrefab))
        .Add(FAB_FIELD(MetalScript, pointerDeform))
        .Add(FAB_FIELD(MetalScript, pointerMove))
        .Add(FAB_FIELD(MetalScript, selectionCubePrefab));
  }

  struct Local {
    engine::Ref<engine::Node> current_pointer;
    engine::Vector3 pointer_scale{1, 1, 1};
    // Empty optional: the trigger is not held.
    std::optional<std::set<int>> dragging;
    engine::Vector3 prev_position{0, 0, 0};
    engine::Vector3 org_position{0, 0, 0};
    engine::Ref<engine::Node> selection_cube;
    bool is_gripping = false;
    bool scroll_touched = false;
    engine::Vector2 scroll_prev{0, 0};
    // Where the dragged points stood at the trigger press, for undo.
    std::vector<std::pair<int, engine::Vector3>> before;
  };

  // Own copy of the filter's mesh: content meshes are shared assets.
  engine::Mesh* mesh = nullptr;
  std::vector<engine::Vector3> vertices;
  std::vector<int> triangles;
  std::vector<Local> locals;
  std::vector<SelState> sel_states;
  // 1 where a vertex shows its marker; made with sel_states at the first enter.
  std::vector<uint8_t> g_points;
  bool _must_save = false;

  void Start() override;
  void Update() override;
  void LateUpdate() override;

  // Stores `vertices` in the mesh, recomputes its normals and bounds, and fits the collider. `moved` (the
  // points that moved; empty when only the model's scale changed) updates the pick index in place;
  // without it the index is rebuilt.
  void UpdatedMeshVertices(const std::vector<int>* moved = nullptr);
  MeshPick FindSelection(VelourUI::Controller* c) const;
  // The hints of a hovering hand for n picked points (-1: nothing picked).
  struct Hints {
    std::string trigger, grip, touchpad;
  };
  static Hints HoverHints(int n);

  // Undo of point moves: the points of the last move go back; false (logged) when there is none.
  bool Undo();
  size_t undoDepth() const { return undo_.size(); }
  // "<mesh name>.obj" in the data folder.
  std::string filePath() const { return file_path_; }
  bool WriteFile();
  void SaveIfChanged();

  // Markers of the last marker step, per state (Hovering, Selected, Fixed), as world matrices.
  const std::vector<engine::Matrix4x4>& MarkerMatrices(SelState s) const {
    return markers_[static_cast<int>(s) - 1];
  }
  void CreateSelStates();
  void UpdateMarkers();

 private:
  void Ht_onEnter(VelourUI::Controller* c);
  void Ht_onLeave(VelourUI::Controller* c);
  void Ht_onTriggerDown(VelourUI::Controller* c);
  void Ht_onTriggerUp(VelourUI::Controller* c);
  void Ht_onGripDown(VelourUI::Controller* c);
  void Ht_onGripDrag(VelourUI::Controller* c);
  void Ht_onGripUp(VelourUI::Controller* c);
  void Ht_onControllersUpdate(const std::vector<VelourUI::Controller*>& ctrls);

  void ResetLocal(Local& l);
  void SetHoverPointer(VelourUI::Controller* c, Local& l);
  engine::Vector3 ModelPoint(VelourUI::Controller* c) const;
  bool AnyDragging(const VelourUI::Controller* except) const;
  void ReadFile();
  void DrawMarkers();

  engine::BoxCollider* collider_ = nullptr;
  MeshPickIndex index_;
  std::string file_path_;
  std::deque<std::vector<std::pair<int, engine::Vector3>>> undo_;
  std::vector<bool> stick_was_down_;
  std::vector<engine::Matrix4x4> markers_[3];
  engine::Mesh* marker_mesh_ = nullptr;
  engine::Material* marker_material_ = nullptr;
  engine::Vector3 marker_scale_{0.01f, 0.01f, 0.01f};
  engine::MaterialPropertyBlock marker_blocks_[3];
  int marker_layer_ = 0;
  int64_t markers_frame_ = -2;  // the last frame of the marker step
};

}  // namespace fab
