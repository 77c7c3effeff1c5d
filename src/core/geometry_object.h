// GeometryObject: the abstract base of everything that stands in the factory world (machines, mines,
// goals, poles, portals, the portal sink). It registers in the registry, becomes ready once the world is
// loaded (moved under the registry node, renderers mirrored into a visible copy under the world node),
// finds its connectors, keeps the visible copy in step with the physics copy every frame, shows its
// highlight through the "ProjectionExtra" shader value, freezes or frees its rigid body as its conveyor
// connections change, and writes and reads the common part of its save record. Each kind overrides the
// virtual operations; the simulation's late step calls LateControllersUpdate on every registered object.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/catalogue.h"
#include "core/intrusive_list.h"
#include "engine/component.h"
#include "engine/math.h"
#include "engine/node.h"
#include "save/fabrikon_save_generated.h"

namespace engine {
class MeshRenderer;
class MaterialPropertyBlock;
}  // namespace engine

namespace fab {

class Connector;
class InputConnector;
class OutputConnector;
class SFSave;
class SFLoad;

class GeometryObject : public engine::Component {
 public:
  static constexpr float NO_HIGHLIGHT = -std::numeric_limits<float>::infinity();
  static constexpr const char* BUILDINGS_FOLDER = "FabrikonBuildings";

  // NO_HIGHLIGHT: nothing to update. 0: switched off, the neutral projection is applied once and the
  // value becomes NO_HIGHLIGHT. Anything else: highlighted, its meaning chosen by the kind.
  float highlight = NO_HIGHLIGHT;
  IntrusiveListNode<GeometryObject> geom_objs_node;

  // Registration: joins the registry; when the world is already loaded, queues the readiness step.
  void Start() override;
  // Leaves the registry and destroys the visible copy.
  void OnDestroy() override;

  // --- virtual operations, in the order kinds override them ---

  // Readiness step: under the registry node, renderers moved into a visible copy under the world node.
  // Kinds extend it and call the base first.
  virtual void StartWhenWorldReady();
  virtual bool ReceiveItem(InputConnector* connector, ItemDescription* item) { return false; }
  // The projection value that shows no highlight.
  virtual engine::Vector4 NullProjExtra() const = 0;
  // The projection value of the current highlight, for the visible copy `view`.
  virtual engine::Vector4 ComputeHighlightProjExtra(engine::Node* view) = 0;
  virtual void AttachExternalRenderer(engine::Node* node) { _external_transform = node; }
  // Once per frame from the simulation's late step, once the world is loaded.
  virtual void LateControllersUpdate();
  virtual bool MustBeFrozen(int attached_connectors) const { return attached_connectors == 0; }
  virtual engine::Color HighlightedColor() const { return engine::COLOR_CLEAR; }
  virtual bool IsBlipDetectorItem(ItemDescription* item) const { return false; }
  virtual std::optional<Recipe::Kind> GetMachineKind() const { return std::nullopt; }
  virtual FabrikonSave::ObjType SF_ObjType() const = 0;
  // Starts the GeomObj table (save.geom_obj) and adds the common part. Kinds create their vectors and
  // strings before calling it and add their own scalars after it.
  virtual void SF_Emit(SFSave& save);
  // True for kinds that keep their scene pose on load (mines, goals).
  virtual bool SF_Load_IgnorePos() const { return false; }
  // True for kinds that belong to the level (mines, goals): a load keeps the scene's object and matches it
  // to its saved record by SF_ObjType and SF_SceneId instead of making a new one from a template.
  virtual bool SF_StaysWithScene() const { return false; }
  // The id a kept object is matched by (mineId, goalId); also what it saves as SelectedRecipeOrId.
  virtual int32_t SF_SceneId() const { return 0; }
  virtual void SF_Load(SFLoad& load, const FabrikonSave::GeomObj* s_geomobj);

  // The kind's own values for the world dump of scripts ("state"); nothing by default.
  virtual void DumpState(nlohmann::json& state) const {}
  // Objects of save type Unknown are not saved.
  bool SF_Ignored() const { return SF_ObjType() == FabrikonSave::ObjType::Unknown; }
  // SF_Emit, then ends the table.
  flatbuffers::Offset<FabrikonSave::GeomObj> SF_SaveGeomObj(SFSave& save);
  // Puts this template's object at index SF_ObjType, first growing a short list to SF_ObjType + 8.
  void SF_SetupPrefab(std::vector<GeometryObject*>& prefabs_by_objtype);
  // The object on the root of every template of the folder; a template without one is skipped with a
  // warning.
  static std::vector<GeometryObject*> LoadAllBuildingPrefabs(const std::string& folder = BUILDINGS_FOLDER);
  // Conveyor joints pull machines only; a machine may refuse to be dragged by its conveyor lines.
  virtual bool IsMachine() const { return false; }
  virtual bool ConveyorLinesDontDragMe() const { return false; }
  // Throws an item out as a floating item: along `direction` when given (never more than 90 degrees
  // off), else a random one; from `position`, else the object's own.
  void EjectItem(ItemDescription* item, const std::optional<engine::Vector3>& direction = std::nullopt,
                 const std::optional<engine::Vector3>& position = std::nullopt);

  // For objects that stay in the scene when a new game starts: readiness as a one-shot action.
  void KeepExistingObjectForNewGame();

  // Connectors on this node and its descendants (inactive ones too), in scene order.
  std::vector<Connector*> GetAllConnectors() const;
  std::vector<InputConnector*> GetInputConnectors() const;
  std::vector<OutputConnector*> GetOutputConnectors() const;
  InputConnector* GetInputConnector() const;
  OutputConnector* GetOutputConnector() const;

  // Kinematic with no conveyor attached (by default); otherwise dynamic, with double the initial drag
  // while fewer than two are attached. Run as a one-shot action after connections change.
  void UpdateRigidbody();

  // Applies the neutral projection (and a changed HighlightedColor) again on the next frame.
  void InvalidateProjColor();
  // Sets "ProjectionExtra" and "HighlightColor" on every renderer of GetProjRenderers.
  void SetProjectionExtra(const engine::Vector4& v);
  // The visible copy's renderers whose material has "ProjectionExtra"; collected once the copy exists.
  const std::vector<engine::Ref<engine::MeshRenderer>>& GetProjRenderers();
  engine::MeshRenderer* GetFirstRenderer();
  // The renderer of the visible copy's node at `path` (relative); a ContentError when there is none.
  engine::MeshRenderer* GetRenderer(const std::string& path) const;
  engine::Node* GetExternalTransform() const { return _external_transform.get(); }

 protected:
  engine::Ref<engine::Node> _external_transform;
  std::optional<std::vector<engine::Ref<engine::MeshRenderer>>> _proj_renderers;
  float _initial_drag = 0.0f;

  // Shared by every object; ids looked up on first use.
  static engine::MaterialPropertyBlock& _mpb();
  static int _projection_extra();
  static int _prop_highlightcolor();
};

}  // namespace fab
