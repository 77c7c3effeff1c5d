/*
 * Carries a placed object from registration to removal. Start joins the registry and, if the world
 * is loaded, queues the step that puts the object under the registry node and has its renderers
 * mirrored. From then on there are two nodes, the physics one and the visible copy in
 * _external_transform, and LateControllersUpdate brings the copy into step and pushes the
 * highlight to its renderers. The remaining methods search the node's connectors, set the rigid
 * body by how many are connected, handle the common save record and throw items out.
 */
#include "core/geometry_object.h"

#include "core/connector.h"
#include "core/floating_item.h"
#include "core/geometry.h"
#include "core/world.h"
#include "engine/content.h"
#include "engine/log.h"
#include "engine/physics/rigidbody.h"
#include "engine/render/material.h"
#include "engine/render/mesh_renderer.h"
#include "engine/render/shader.h"
#include "engine/random.h"
#include "engine/scene.h"
#include "save/sf_load.h"
#include "save/sf_save.h"

namespace fab {

void GeometryObject::Start() {
  // Objects of the scene may start before the world does.
  if (!World::geometry) World::geometry = engine::FindObjectOfType<Geometry>(true);
  if (Geometry* g = World::geometry) g->geom_objs.AddLast(geom_objs_node, this);
  if (World::loaded_ok) {
    // The action runs later, when the object may be gone; the reference then tests false and the
    // step is skipped.
    engine::Ref<GeometryObject> self(this);
    World::OneShotEvent([self] {
      if (self) self->StartWhenWorldReady();
    });
  }
}

void GeometryObject::OnDestroy() {
  geom_objs_node.Unlink();
  // The copy hangs under the world node, so it would outlive this object if it were not destroyed
  // here. It is null if the readiness step never made one.
  if (engine::Node* copy = _external_transform.get()) engine::Destroy(copy);
  _external_transform.reset();
}

void GeometryObject::StartWhenWorldReady() {
  Geometry* g = World::geometry;
  // An object already below the registry node keeps its place in the tree, so repeating the step
  // does not reparent it.
  if (g && !node()->IsChildOf(g->node())) node()->SetParent(g->node(), true);
  if (World* w = World::instance) w->MoveRenderers(node());
}

void GeometryObject::KeepExistingObjectForNewGame() {
  engine::Ref<GeometryObject> self(this);
  World::OneShotEvent([self] {
    if (self) self->StartWhenWorldReady();
  });
}

// --- per frame ---

void GeometryObject::LateControllersUpdate() {
  // Without a copy, highlight is left as it is, so a pending 0 waits until there is something to
  // apply it to.
  engine::Node* view = _external_transform.get();
  if (!view) return;
  // Comes before the highlight test because an object without a highlight still moves.
  World::CopyTransform(view, node());
  if (highlight == NO_HIGHLIGHT) return;
  engine::Vector4 extra;
  if (highlight != 0.0f) {
    extra = ComputeHighlightProjExtra(view);
  } else {
    extra = NullProjExtra();
    // Ends the switch-off after one frame: a highlight set from 2 to 0 sends the neutral value
    // once, and later frames stop at the test above.
    highlight = NO_HIGHLIGHT;
  }
  SetProjectionExtra(extra);
}

void GeometryObject::InvalidateProjColor() {
  // Borrows the switch-off path for one neutral update. An active highlight is sent every frame
  // anyway, and setting it to 0 would turn it off.
  if (highlight == NO_HIGHLIGHT) highlight = 0.0f;
}

// The block is not cleared between objects, so SetProjectionExtra writes both of its values on
// each call; a value set for one kind only would carry over to the next object.
engine::MaterialPropertyBlock& GeometryObject::_mpb() {
  static engine::MaterialPropertyBlock block;
  return block;
}

int GeometryObject::_projection_extra() {
  static const int id = engine::Shader::PropertyToID("ProjectionExtra");
  return id;
}

int GeometryObject::_prop_highlightcolor() {
  static const int id = engine::Shader::PropertyToID("HighlightColor");
  return id;
}

void GeometryObject::SetProjectionExtra(const engine::Vector4& v) {
  const auto& renderers = GetProjRenderers();
  if (renderers.empty()) return;
  engine::MaterialPropertyBlock& block = _mpb();
  block.SetVector(_projection_extra(), v);
  block.SetColor(_prop_highlightcolor(), HighlightedColor());
  for (const auto& r : renderers)
    if (engine::MeshRenderer* renderer = r.get()) renderer->SetPropertyBlock(&block);
}

namespace {
// A material may leave the property unset and rely on the shader's default, so both places are
// checked.
bool TakesProjection(const engine::Material* m, int id) {
  if (!m) return false;
  if (m->HasProperty(id)) return true;
  const engine::Shader* shader = m->shader.get();
  return shader && shader->defaults.Has(id);
}
}  // namespace

const std::vector<engine::Ref<engine::MeshRenderer>>& GeometryObject::GetProjRenderers() {
  // Lets the early call return a valid reference without filling the cache, which would fix an
  // empty list for good.
  static const std::vector<engine::Ref<engine::MeshRenderer>> none;
  if (_proj_renderers) return *_proj_renderers;
  engine::Node* view = _external_transform.get();
  // Before the visible copy exists there is nothing to cache yet.
  if (!view) return none;
  // Built once and then reused, even if empty; renderers added to the copy later are not picked
  // up.
  auto& list = _proj_renderers.emplace();
  for (engine::MeshRenderer* r : view->GetComponentsInChildren<engine::MeshRenderer>(true))
    if (TakesProjection(r->sharedMaterial(), _projection_extra())) list.emplace_back(r);
  return list;
}

engine::MeshRenderer* GeometryObject::GetFirstRenderer() {
  // Cached renderers may have been destroyed since, so the first live one is returned, or null.
  for (const auto& r : GetProjRenderers())
    if (r) return r.get();
  return nullptr;
}

// An empty path means the copy's own node. A missing copy, node or renderer all end in the same
// exception, so call this only once the copy exists.
engine::MeshRenderer* GeometryObject::GetRenderer(const std::string& path) const {
  engine::Node* view = _external_transform.get();
  engine::Node* target = view ? (path.empty() ? view : view->Find(path)) : nullptr;
  engine::MeshRenderer* renderer = target ? target->GetComponent<engine::MeshRenderer>() : nullptr;
  if (!renderer)
    throw engine::ContentError("GetRenderer(): " + node()->name + " has no renderer with path " + path);
  return renderer;
}

// --- connectors ---

std::vector<Connector*> GeometryObject::GetAllConnectors() const {
  return node()->GetComponentsInChildren<Connector>(true);
}

std::vector<InputConnector*> GeometryObject::GetInputConnectors() const {
  return node()->GetComponentsInChildren<InputConnector>(true);
}

std::vector<OutputConnector*> GeometryObject::GetOutputConnectors() const {
  return node()->GetComponentsInChildren<OutputConnector>(true);
}

InputConnector* GeometryObject::GetInputConnector() const {
  return node()->GetComponentInChildren<InputConnector>(true);
}

OutputConnector* GeometryObject::GetOutputConnector() const {
  return node()->GetComponentInChildren<OutputConnector>(true);
}

void GeometryObject::UpdateRigidbody() {
  // Runs as a delayed action, so the object or its body may be on the way out by now.
  if (IsDestroyPending()) return;
  auto* rb = node()->GetComponent<engine::Rigidbody>();
  if (!rb || rb->IsDestroyPending()) return;
  int attached = 0;
  for (Connector* c : GetAllConnectors())
    if (c->IsConnectedToOther()) ++attached;
  bool frozen = MustBeFrozen(attached);
  rb->SetKinematic(frozen);
  if (frozen) return;
  // The drag is recorded once, before it is first changed. Reading it again each time would
  // compound the doubling: an initial 1.5 with one connector gives 3 on every call, not 3 and then
  // 6, and returns to 1.5 with two.
  if (_initial_drag == 0.0f) _initial_drag = rb->drag;
  rb->SetDrag(attached < 2 ? 2.0f * _initial_drag : _initial_drag);
  // A body at rest would otherwise fall asleep; WakeUp rouses one that already has.
  rb->SetSleepThreshold(0.0f);
  rb->WakeUp();
}

// --- saving and loading ---

void GeometryObject::SF_Emit(SFSave& save) {
  auto& b = save.geom_obj.emplace(save.builder);
  b.add_type(SF_ObjType());
  // Position and rotation are FlatBuffers structs, stored inline, so they may be written while the
  // table is open; strings and vectors may not.
  FabrikonSave::Vec3 pos = save.CreateVec3(node()->position());
  b.add_pos(&pos);
  FabrikonSave::Rot rot = save.CreateRot(node()->rotation());
  b.add_rot(&rot);
  // With no highlight the field is left out, and loading gets the schema's default.
  if (highlight != NO_HIGHLIGHT) b.add_highlight(highlight);
}

flatbuffers::Offset<FabrikonSave::GeomObj> GeometryObject::SF_SaveGeomObj(SFSave& save) {
  // The call is virtual, so the table is finished only after the kind has added its own fields.
  // Resetting the builder then frees the slot for the next object.
  SF_Emit(save);
  auto offset = save.geom_obj->Finish();
  save.geom_obj.reset();
  return offset;
}

void GeometryObject::SF_Load(SFLoad& load, const FabrikonSave::GeomObj* s_geomobj) {
  if (!SF_Load_IgnorePos())
    node()->SetPositionAndRotation(SFLoad::Decode(s_geomobj->pos()), SFLoad::Decode(s_geomobj->rot()));
  // Restored even for kinds that keep their scene pose; the next late update with a visible copy
  // applies it.
  highlight = s_geomobj->highlight();
}

void GeometryObject::SF_SetupPrefab(std::vector<GeometryObject*>& prefabs_by_objtype) {
  size_t index = static_cast<size_t>(SF_ObjType());
  // Type 5 in an empty list gives 13 slots, the unused ones null. A second template of the same
  // type replaces the first.
  if (prefabs_by_objtype.size() <= index) prefabs_by_objtype.resize(index + 8, nullptr);
  prefabs_by_objtype[index] = this;
}

// The pointers refer to objects inside the templates, not to instances in the scene.
std::vector<GeometryObject*> GeometryObject::LoadAllBuildingPrefabs(const std::string& folder) {
  std::vector<GeometryObject*> out;
  for (engine::Template* tpl : engine::Content::LoadAll<engine::Template>(folder)) {
    if (auto* obj = tpl->root()->GetComponent<GeometryObject>()) {
      out.push_back(obj);
    } else {
      engine::Log::Warning("{}: template {} has no geometry object; skipped", folder, tpl->root()->name);
    }
  }
  return out;
}

void GeometryObject::EjectItem(ItemDescription* item, const std::optional<engine::Vector3>& direction,
                               const std::optional<engine::Vector3>& position) {
  Geometry* g = World::geometry;
  World* w = World::instance;
  if (!g || !w || !w->floatingItemPrefab || !item) {
    engine::Log::Warning("EjectItem: no world or floating-item template; the item is lost");
    return;
  }
  Geometry::ItemRtType* rt = g->GetItemRtType(item);
  engine::Quaternion r = engine::Random::rotationUniform();
  // A half turn about the item's own y axis reverses its forward. For direction (0, 0, 1), a
  // forward of (0.6, 0, -0.8) has dot product -0.8 and becomes (-0.6, 0, 0.8), with 0.8.
  if (direction && glm::dot(r * engine::Vector3(0, 0, 1), *direction) < 0)
    r = r * engine::LookRotation(engine::Vector3(0, 0, -1));
  const engine::Vector3 forward = r * engine::Vector3(0, 0, 1);
  // The small random offset keeps items ejected from one point from starting at exactly the same
  // spot.
  const engine::Vector3 at = (position ? *position : node()->position()) + forward * engine::Random::Range(0.02f, 0.05f);
  engine::Node* n = engine::Instantiate(w->floatingItemPrefab, g->node());
  n->SetPositionAndRotation(at, r);
  FloatingItem* fi = n->GetComponent<FloatingItem>();
  if (!fi) fi = n->AddComponent<FloatingItem>();
  // itemDescription is not set here, so the type must be in place before the item's Start, which
  // completes the description from it.
  fi->item_rt_type = rt;
  fi->SetInitialVelocity(forward * 1.8f);
}

}  // namespace fab
