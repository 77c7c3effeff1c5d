// MeshRenderer: registration with the frame's renderer list, property blocks per slot, world bounds.
#include "engine/render/mesh_renderer.h"

#include "engine/node.h"
#include "engine/render/render_internal.h"

namespace engine {

// Unregisters here as well as in OnDisable, so the render list does not keep a pointer to a
// destroyed renderer.
MeshRenderer::~MeshRenderer() { render::Register(this, false); }
void MeshRenderer::OnEnable() { render::Register(this, true); }
void MeshRenderer::OnDisable() { render::Register(this, false); }
// Only slot 0 changes; materials of further slots stay.
void MeshRenderer::SetSharedMaterial(Material* m) {
  if (materials.empty())
    materials.push_back(m);
  else
    materials[0] = m;
}
// Stores a copy, so the caller keeps ownership of its block. A negative slot addresses the shared
// block.
void MeshRenderer::SetPropertyBlock(const MaterialPropertyBlock* block, int slot) {
  const bool has = block && !block->isEmpty();
  if (slot < 0) {
    has_shared_block_ = has;
    shared_block_ = has ? *block : MaterialPropertyBlock{};
    return;
  }
  if (static_cast<size_t>(slot) >= slot_blocks_.size()) {
    // Removing a block that was never stored needs no growth.
    if (!has) return;
    // Both vectors must keep the same length, since the flag guards the block at the same index.
    // Setting slot 2 first makes three entries, with 0 and 1 flagged as empty. Growth can move
    // blocks, so pointers from PropertyBlockFor do not survive it.
    slot_blocks_.resize(slot + 1);
    slot_has_block_.resize(slot + 1, false);
  }
  slot_has_block_[slot] = has;
  slot_blocks_[slot] = has ? *block : MaterialPropertyBlock{};
}
// A slot's own block replaces the shared one entirely; the two are not merged.
const MaterialPropertyBlock* MeshRenderer::PropertyBlockFor(int slot) const {
  if (slot >= 0 && static_cast<size_t>(slot) < slot_blocks_.size() && slot_has_block_[slot])
    return &slot_blocks_[slot];
  return has_shared_block_ ? &shared_block_ : nullptr;
}
bool MeshRenderer::HasPropertyBlock(int slot) const {
  if (slot < 0) return has_shared_block_;
  return static_cast<size_t>(slot) < slot_blocks_.size() && slot_has_block_[slot];
}
// Unlike PropertyBlockFor, a slot of 0 or more does not fall back to the shared block here.
void MeshRenderer::GetPropertyBlock(MaterialPropertyBlock& out, int slot) const {
  const MaterialPropertyBlock* b = slot < 0 ? (has_shared_block_ ? &shared_block_ : nullptr)
                                            : (HasPropertyBlock(slot) ? &slot_blocks_[slot] : nullptr);
  out = b ? *b : MaterialPropertyBlock{};
}
Mesh* MeshRenderer::mesh() const {
  // Repeated until a filter is found, so one added later is still picked up.
  if (!filter_ && node()) filter_ = node()->GetComponent<MeshFilter>();
  MeshFilter* f = filter_.get();
  return f ? f->mesh : nullptr;
}
Bounds MeshRenderer::worldBounds() const {
  Mesh* mesh = this->mesh();
  if (!mesh) return Bounds{};
  const Bounds& b = mesh->bounds();
  const Matrix4x4& m = node()->localToWorldMatrix();
  Vector3 c = MultiplyPoint3x4(m, b.center);
  glm::mat3 a(m);
  Vector3 e(0);
  // Summing the absolute scaled axes gives the axis-aligned box around the transformed one:
  // extents of 1 turned 45 degrees about Z become about 1.41 in x and y.
  for (int i = 0; i < 3; ++i) e += glm::abs(a[i] * b.extents[i]);
  return Bounds{c, e};
}
// Property blocks are not listed in Fields, so they are copied by hand. `filter_` is left out
// because the clone must find the filter on its own node.
void MeshRenderer::OnCloned(const Component& source) {
  auto& src = static_cast<const MeshRenderer&>(source);
  slot_blocks_ = src.slot_blocks_;
  slot_has_block_ = src.slot_has_block_;
  shared_block_ = src.shared_block_;
  has_shared_block_ = src.has_shared_block_;
}

}  // namespace engine
