// ParticleSystem: CPU particles drawn as camera-facing quads, instanced, with its node's layer. Particles
// live in a simulation space: the world, or a node (positions and velocities in that node's local space,
// so they follow it). Each frame (LateUpdate) particles age, gain `forceOverLifetime` (an acceleration in
// the simulation space) and move; dead ones are removed. Drawn with `material` (default: the
// "particle" shader, additive), each quad tinted by its colour and faded out over its last 30 % of life.
#pragma once

#include <vector>

#include "engine/node.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"

namespace engine {

class ParticleSystem final : public Component {
 public:
  struct EmitParams {
    Vector3 position{0, 0, 0};  // in the simulation space
    Vector3 velocity{0, 0, 0};
    Color color{1, 1, 1, 1};
    float size = 0.1f;    // quad edge length in simulation-space units
    float lifetime = -1;  // seconds; negative: startLifetime
  };
  struct Particle {
    Vector3 position;
    Vector3 velocity;
    Color color;
    float size;
    float age;
    float lifetime;
  };

  Material* material = nullptr;
  float startLifetime = 1;
  Vector3 forceOverLifetime{0, 0, 0};
  int maxParticles = 10000;  // emissions beyond this are dropped
  // Null: the world.
  Ref<Node> simulationSpace;
  template <class F>
  static void Fields(F& f) {
    f.Add(FAB_FIELD(ParticleSystem, material));
    f.Add(FAB_FIELD(ParticleSystem, startLifetime));
    f.Add(FAB_FIELD(ParticleSystem, forceOverLifetime));
    f.Add(FAB_FIELD(ParticleSystem, maxParticles));
    f.Add(FAB_FIELD(ParticleSystem, simulationSpace));
  }

  void Emit(const EmitParams& p);
  // count particles at `position` with random directions of the given speed.
  void EmitBurst(int count, const Vector3& position, float speed, const Color& color, float size);
  void Clear() { particles_.clear(); }
  int particleCount() const { return static_cast<int>(particles_.size()); }
  const std::vector<Particle>& particles() const { return particles_; }

  // Advances every particle by dt (LateUpdate calls it with Time::deltaTime).
  void Simulate(float dt);
  // The simulation space to world matrix.
  Matrix4x4 SpaceToWorld() const;

  // Camera-facing instance matrices for a camera at `cameraRotation`; the particle's colour rides in the
  // matrix's bottom row (r, g, b, a in [0][3], [1][3], [2][3], [3][3]), which the particle shader restores.
  void BuildInstances(const Quaternion& cameraRotation, std::vector<Matrix4x4>& out) const;

  ~ParticleSystem() override;
  void LateUpdate() override;
  void OnEnable() override;
  void OnDisable() override;

 private:
  std::vector<Particle> particles_;
};

}  // namespace engine
