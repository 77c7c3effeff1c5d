// Components of the render demo scene (content/scenes/RenderDemo.json): a field of instanced bubbles with
// items inside, drawn each frame through Graphics::DrawMeshInstanced in batches, and a particle burst.
// They exercise the layer the way the game's conveyors and effects do.
#pragma once

#include <vector>

#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/render/particles.h"

namespace engine {

class InstancedBubbleField final : public Component {
 public:
  int count = 1000;
  int batchSize = 500;
  Vector3 size{8, 1, 4};  // the box the bubbles float in, centred on the node
  float bubbleScale = 0.22f;
  float itemScale = 0.09f;
  Mesh* bubbleMesh = nullptr;
  Material* bubbleMaterial = nullptr;
  Mesh* itemMesh = nullptr;
  Material* itemMaterial = nullptr;
  template <class F>
  static void Fields(F& f) {
    f.Add(FAB_FIELD(InstancedBubbleField, count));
    f.Add(FAB_FIELD(InstancedBubbleField, batchSize));
    f.Add(FAB_FIELD(InstancedBubbleField, size));
    f.Add(FAB_FIELD(InstancedBubbleField, bubbleScale));
    f.Add(FAB_FIELD(InstancedBubbleField, itemScale));
    f.Add(FAB_FIELD(InstancedBubbleField, bubbleMesh));
    f.Add(FAB_FIELD(InstancedBubbleField, bubbleMaterial));
    f.Add(FAB_FIELD(InstancedBubbleField, itemMesh));
    f.Add(FAB_FIELD(InstancedBubbleField, itemMaterial));
  }
  void Update() override;

 private:
  std::vector<Matrix4x4> bubbles_, items_;
};

// Emits `count` particles from its node's ParticleSystem at start, and again every `interval` seconds
// when interval > 0.
class ParticleBurst final : public Component {
 public:
  int count = 300;
  float speed = 2.5f;
  float size = 0.08f;
  Color color{1, 0.7f, 0.25f, 1};
  float interval = 0;
  template <class F>
  static void Fields(F& f) {
    f.Add(FAB_FIELD(ParticleBurst, count));
    f.Add(FAB_FIELD(ParticleBurst, speed));
    f.Add(FAB_FIELD(ParticleBurst, size));
    f.Add(FAB_FIELD(ParticleBurst, color));
    f.Add(FAB_FIELD(ParticleBurst, interval));
  }
  void Start() override;
  void Update() override;

 private:
  void Burst();
  double next_ = 0;
};

}  // namespace engine
