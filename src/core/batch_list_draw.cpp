// The mesh-and-material set-up of MatrixBatchList, apart so the list itself needs no renderer.
#include "core/batch_list.h"
#include "engine/render/graphics.h"

namespace fab {

void MatrixBatchList::Setup(engine::Mesh* mesh, engine::Material* material) {
  engine::Ref<engine::Mesh> m(mesh);
  engine::Ref<engine::Material> mat(material);
  Setup([m, mat](const std::vector<engine::Matrix4x4>& ms) {
    if (!m || !mat) return;
    for (int i = 0; i < m->subMeshCount(); ++i)
      engine::Graphics::DrawMeshInstanced(m.get(), i, mat.get(), std::span<const engine::Matrix4x4>(ms));
  });
}

}  // namespace fab
