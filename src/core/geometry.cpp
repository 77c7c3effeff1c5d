/*
 * Gives each item description a dense index on first use and keeps that type's drawing data in a
 * second table at the same index. Queued items take two stages: AddMatrix stores a matrix already
 * converted to the global frame, then FlushAll makes the type batches draw their content and pass
 * the matrices on to the shared bubble batch. The single-item methods bypass the batches and draw
 * at once through one shared property block. A registered conveyor holds a pointer to itself, so
 * leaving the registry can be what frees it.
 */
#include "core/geometry.h"

#include <stdexcept>

#include "core/world.h"
#include "engine/render/graphics.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/render/mesh_renderer.h"
#include "engine/render/shader.h"

namespace fab {

using engine::Color;
using engine::Matrix4x4;

namespace {
const Color HIGHLIGHT_CONTENT_GREY{0.5f, 0.5f, 0.5f, 1.0f};
// The teleport fade starts here at t = 0, white at alpha 0.4, and reaches the bubble material's
// own colour at t = 1.
const Color TELEPORT_BUBBLE_START{1.0f, 1.0f, 1.0f, 0.4f};

// Values stay in the block from one draw to the next, so a user must clear it or overwrite every
// property that matters.
engine::MaterialPropertyBlock& ColorBlock() {
  static engine::MaterialPropertyBlock block;
  return block;
}
int PropColor() {
  static const int id = engine::Shader::PropertyToID("_Color");
  return id;
}
int PropBgColor() {
  static const int id = engine::Shader::PropertyToID("_BgColor");
  return id;
}
}  // namespace

// --- registry ---

Geometry::TypeIndex Geometry::GetTypeIndex(ItemDescription* descr) {
  // A missing description (an item whose content is gone) must not take a type.
  if (!descr) throw std::invalid_argument("GetTypeIndex: no item description");
  // The cache sits in the description and may hold an index from another registry, so it counts
  // only if it is in range and this table has the same description there. A cached 7 fails in a
  // table of 5, and also in a table of 10 whose slot 7 holds another item.
  const int32_t cached = descr->_type_index_cache._index;
  if (cached >= 0 && cached < static_cast<int32_t>(items_description.size()) &&
      items_description[cached] == descr)
    return descr->_type_index_cache;
  // Makes the empty item index 0 and the first real item 1. The empty item fails this test itself,
  // which ends the recursion.
  if (items_description.empty() && !descr->_IsEmpty())
    GetTypeIndex(ItemDescription::FindEmptyItemDescription());
  TypeIndex index(static_cast<int32_t>(items_description.size()));
  // Built before either table grows: if the constructor throws, both keep their old length and the
  // cache is untouched.
  items_rt_types.push_back(std::make_unique<ItemRtType>(this, index, descr));
  items_description.push_back(descr);
  descr->_type_index_cache = index;
  flat_list_of_item_ids.reset();
  return index;
}

// The self-reference is a deliberate cycle; UnregisterConveyor or OnDestroy has to break it.
void Geometry::RegisterConveyor(const std::shared_ptr<Conveyors::Conveyor>& conveyor) {
  conveyors.AddLast(conveyor->conveyors_node, conveyor.get());
  conveyor->registry_keepalive_ = conveyor;
  ++Conveyors::registry_changes;
}

// A caller without its own shared pointer must not touch the conveyor after this returns.
void Geometry::UnregisterConveyor(Conveyors::Conveyor& conveyor) {
  conveyors.Remove(conveyor.conveyors_node);
  ++Conveyors::registry_changes;
  // Last: this may free the conveyor.
  std::shared_ptr<Conveyors::Conveyor> keep = std::move(conveyor.registry_keepalive_);
}

void Geometry::OnDestroy() {
  if (World::geometry == this) World::geometry = nullptr;
  geom_objs.Clear();
  visible_connectors.Clear();
  // Keeps the conveyors alive until the function ends. Releasing them inside ForEach could free
  // the list node being walked.
  std::vector<std::shared_ptr<Conveyors::Conveyor>> held;
  conveyors.ForEach([&](Conveyors::Conveyor* c) { held.push_back(std::move(c->registry_keepalive_)); });
  conveyors.Clear();
  ++Conveyors::registry_changes;
}

// --- per-type drawing data ---

Geometry::ItemRtType::ItemRtType(Geometry* owner, TypeIndex index, ItemDescription* descr)
    : type_index(index), item_descr(descr), owner_(owner) {
  if (!descr->_IsEmpty()) {
    mesh = descr->GetMesh();
    if (engine::MeshRenderer* r = descr->GetPrefabRenderer()) materials = r->materials;
    // A mesh with 3 sub-meshes and 2 materials uses the second material again for the third. With
    // no materials the list stays empty and the content is not drawn.
    const size_t sub = mesh ? static_cast<size_t>(mesh->subMeshCount()) : 0;
    while (!materials.empty() && materials.size() < sub) materials.push_back(materials.back());
  }
  if (!owner_->batch_bubble) {
    World* w = World::instance;
    owner_->batch_bubble =
        std::make_unique<MatrixBatchList>(w ? w->ssBubbleMesh : nullptr, w ? w->ssBubbleMaterial : nullptr);
  }
  // The callback captures this, so the object must keep its address; the registry holds it by
  // unique_ptr, and growing the table moves only the pointers.
  batch.Setup([this](const std::vector<Matrix4x4>& ms) { DrawBatch(ms); });
}

void Geometry::ItemRtType::DrawBatch(const std::vector<Matrix4x4>& ms) {
  if (item_descr->_IsEmpty()) {
    World* w = World::instance;
    if (!w || !w->bubbleMesh || !w->emptyBubbleMaterial) return;
    // Instanced like every other batch: empty bubbles can be as many as the items.
    engine::Graphics::DrawMeshInstanced(w->bubbleMesh, 0, w->emptyBubbleMaterial,
                                        std::span<const Matrix4x4>(ms));
    // Returning here keeps empty items out of batch_bubble, which would draw a second bubble
    // around them.
    return;
  }
  if (mesh)
    for (int i = 0; i < mesh->subMeshCount() && i < static_cast<int>(materials.size()); ++i)
      engine::Graphics::DrawMeshInstanced(mesh, i, materials[i], std::span<const Matrix4x4>(ms));
  // Runs even without a mesh, so such an item still shows its bubble.
  owner_->batch_bubble->AddRange(ms);
}

void Geometry::ItemRtType::AddMatrix(const Matrix4x4& m) {
  // Uses the frame conversion current at the time of queuing, not of flushing.
  batch.Add(World::current_physics_to_global_matrix * m);
}

void Geometry::ItemRtType::FlushAll() {
  Geometry* g = World::geometry;
  if (!g) return;
  for (auto& t : g->items_rt_types) t->Flush();
  // Has to come last, because flushing the types is what fills this batch.
  if (g->batch_bubble) g->batch_bubble->Flush();
}

engine::MaterialPropertyBlock* Geometry::ItemRtType::GetHighlightPropertyBlock(const Color& color) {
  engine::MaterialPropertyBlock& block = ColorBlock();
  if (color == Color(0, 0, 0, 0)) {
    block.Clear();
  } else {
    // Both properties are overwritten, so no clear is needed. A colour with alpha 0.6 gives a
    // background alpha of about 0.4.
    block.SetColor(PropColor(), color);
    block.SetColor(PropBgColor(), Color(color.x, color.y, color.z, color.w * 0.67f));
  }
  return &block;
}

// Draws immediately; an item also passed to AddMatrix in the same frame would appear twice.
void Geometry::ItemRtType::DrawSingleHighlightedItem(const Matrix4x4& m, const Color& color) {
  const Matrix4x4 g = World::current_physics_to_global_matrix * m;
  engine::MaterialPropertyBlock& block = ColorBlock();
  if (mesh) {
    block.Clear();
    block.SetColor(PropColor(), HIGHLIGHT_CONTENT_GREY);
    for (int i = 0; i < mesh->subMeshCount() && i < static_cast<int>(materials.size()); ++i)
      engine::Graphics::DrawMesh(mesh, g, materials[i], 0, nullptr, i, &block);
  }
  World* w = World::instance;
  if (w && w->bubbleMesh && w->highlightObjectMaterial)
    engine::Graphics::DrawMesh(w->bubbleMesh, g, w->highlightObjectMaterial, 0, nullptr, 0,
                               GetHighlightPropertyBlock(color));
}

void Geometry::ItemRtType::DrawSingleItemWithTeleportHighlight(const Matrix4x4& m, float t) {
  const Matrix4x4 g = World::current_physics_to_global_matrix * m;
  if (mesh)
    for (int i = 0; i < mesh->subMeshCount() && i < static_cast<int>(materials.size()); ++i)
      engine::Graphics::DrawMesh(mesh, g, materials[i], 0, nullptr, i);
  World* w = World::instance;
  if (!w || !w->bubbleMesh || !w->bubbleMaterial) return;
  engine::MaterialPropertyBlock& block = ColorBlock();
  // Drops a "_BgColor" that an earlier highlight may have left in the shared block.
  block.Clear();
  block.SetColor(PropColor(), engine::Lerp(TELEPORT_BUBBLE_START, w->bubbleMaterial->color(), t));
  engine::Graphics::DrawMesh(w->bubbleMesh, g, w->bubbleMaterial, 0, nullptr, 0, &block);
}

REGISTER_COMPONENT(Geometry);

}  // namespace fab
