// The render demo's components.
#include "engine/render/demo.h"

#include "engine/node.h"
#include "engine/render/graphics.h"
#include "engine/time.h"

namespace engine {

void InstancedBubbleField::Update() {
  if (!bubbleMesh || !bubbleMaterial || count <= 0) return;
  // Keeps the batch at 1 or more, since the drawing loop advances by it and would not end with 0.
  const int batch = Clamp(batchSize, 1, Graphics::MAX_INSTANCES);
  const Matrix4x4& root = node()->localToWorldMatrix();
  // Columns and rows follow the shape of the box: 1000 bubbles in 8 x 4 give sqrt(2000), cut to 44
  // columns, and 23 rows, the last one partly filled.
  const float t = static_cast<float>(Time::time);
  // A fixed lattice keeps the field identical from run to run; bubbles bob and items spin in them.
  const int cols = std::max(1, static_cast<int>(std::sqrt(count * size.x / std::max(size.z, 0.01f))));
  const int rows = (count + cols - 1) / cols;
  bubbles_.clear();
  items_.clear();
  for (int i = 0; i < count; ++i) {
    const int cx = i % cols, cz = i / cols;
    // A single column or row sits in the middle, which also avoids dividing by zero.
    const float fx = cols > 1 ? static_cast<float>(cx) / (cols - 1) : 0.5f;
    const float fz = rows > 1 ? static_cast<float>(cz) / (rows - 1) : 0.5f;
    const float phase = static_cast<float>(i) * 0.618f;
    Vector3 p((fx - 0.5f) * size.x, size.y * 0.5f * std::sin(fx * 6.0f + fz * 4.0f + t * 1.5f + phase * 0.2f),
              (fz - 0.5f) * size.z);
    bubbles_.push_back(root * TRS(p, QUATERNION_IDENTITY, Vector3(bubbleScale)));
    if (itemMesh && itemMaterial)
      items_.push_back(root * TRS(p, Euler(30.0f, t * 90.0f + phase * 57.0f, 10.0f), Vector3(itemScale)));
  }
  const int layer = node()->layer();
  auto draw = [&](Mesh* mesh, Material* mat, const std::vector<Matrix4x4>& list) {
    // 1000 matrices in batches of 500 make two draws per submesh; the last batch takes what is
    // left.
    for (size_t first = 0; first < list.size(); first += static_cast<size_t>(batch)) {
      const int n = static_cast<int>(std::min<size_t>(batch, list.size() - first));
      for (int sub = 0; sub < mesh->subMeshCount(); ++sub)
        Graphics::DrawMeshInstanced(mesh, sub, mat, list.data() + first, n, nullptr, layer);
    }
  };
  if (itemMesh && itemMaterial) draw(itemMesh, itemMaterial, items_);
  draw(bubbleMesh, bubbleMaterial, bubbles_);
}

void ParticleBurst::Start() {
  Burst();
  // Set even when interval is 0, where Update ignores it.
  next_ = Time::time + interval;
}

void ParticleBurst::Update() {
  if (interval > 0 && Time::time >= next_) {
    Burst();
    // Counts from now and not from the missed time, so a long frame causes one burst and no series
    // of catch-up bursts.
    next_ = Time::time + interval;
  }
}

void ParticleBurst::Burst() {
  auto* ps = GetComponent<ParticleSystem>();
  if (!ps) return;
  // With a simulation space set, the burst starts at the origin, otherwise at the node's world
  // position.
  Vector3 at = ps->simulationSpace ? Vector3(0) : node()->position();
  ps->EmitBurst(count, at, speed, color, size);
}

REGISTER_COMPONENT(InstancedBubbleField);
REGISTER_COMPONENT(ParticleBurst);

}  // namespace engine
