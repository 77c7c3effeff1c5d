// MeshFilter holds the mesh of a node; MeshRenderer draws it with one material per sub-mesh (the last
// material repeats when there are fewer materials than sub-meshes) and an optional property block per
// material slot. Drawn by every camera whose culling mask has the node's layer, while the renderer is
// enabled and its node active, unless the mesh's bounds (kept by SetIndices, or SetBounds for meshes whose
// vertices change alone) fall outside the camera's view.
#pragma once

#include <vector>

#include "engine/component.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"

namespace engine {

class MeshFilter final : public Component {
 public:
  Mesh* mesh = nullptr;
  template <class F>
  static void Fields(F& f) {
    f.Add(FAB_FIELD(MeshFilter, mesh));
  }
};

class MeshRenderer final : public Component {
 public:
  std::vector<Material*> materials;
  template <class F>
  static void Fields(F& f) {
    f.Add(FAB_FIELD(MeshRenderer, materials));
  }

  Material* sharedMaterial() const { return materials.empty() ? nullptr : materials[0]; }
  void SetSharedMaterial(Material* m);

  // slot -1: the block applies to every slot without a block of its own. A null or empty block removes it.
  void SetPropertyBlock(const MaterialPropertyBlock* block, int slot = -1);
  // Copies the block of the slot (or the shared one) into `out`; clears `out` when there is none.
  void GetPropertyBlock(MaterialPropertyBlock& out, int slot = -1) const;
  bool HasPropertyBlock(int slot = -1) const;
  const MaterialPropertyBlock* PropertyBlockFor(int slot) const;

  // World bounds of the mesh (empty when there is no mesh).
  Bounds worldBounds() const;
  // The mesh of the node's MeshFilter, or null (the filter is looked up once and kept while it lives).
  Mesh* mesh() const;

  ~MeshRenderer() override;
  void OnEnable() override;
  void OnDisable() override;
  void OnCloned(const Component& source) override;

 private:
  std::vector<MaterialPropertyBlock> slot_blocks_;
  std::vector<bool> slot_has_block_;
  MaterialPropertyBlock shared_block_;
  bool has_shared_block_ = false;
  mutable Ref<MeshFilter> filter_;

 public:
  int registry_index_ = -1;  // in the renderer's list while enabled (render layer only)
};

}  // namespace engine
