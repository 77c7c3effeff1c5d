// CPU particles: simulation and camera-facing instance matrices.
#include "engine/render/particles.h"

#include "engine/node.h"
#include "engine/random.h"
#include "engine/render/render_internal.h"
#include "engine/time.h"

namespace engine {

ParticleSystem::~ParticleSystem() { render::Register(this, false); }
void ParticleSystem::OnEnable() { render::Register(this, true); }
void ParticleSystem::OnDisable() { render::Register(this, false); }

// A negative lifetime takes startLifetime, but a lifetime of exactly 0 does not: the check on life
// drops that particle, which also keeps the division by p.lifetime in BuildInstances away from
// zero.
void ParticleSystem::Emit(const EmitParams& p) {
  if (static_cast<int>(particles_.size()) >= maxParticles) return;
  const float life = p.lifetime >= 0 ? p.lifetime : startLifetime;
  if (life <= 0) return;
  particles_.push_back(Particle{p.position, p.velocity, p.color, p.size, 0, life});
}

void ParticleSystem::EmitBurst(int count, const Vector3& position, float speed, const Color& color,
                               float size) {
  for (int i = 0; i < count; ++i) {
    EmitParams p;
    p.position = position;
    p.velocity = Random::onUnitSphere() * speed;
    p.color = color;
    p.size = size;
    Emit(p);
  }
}

void ParticleSystem::Simulate(float dt) {
  if (dt <= 0) return;
  size_t out = 0;
  // Survivors are compacted in place. out never passes i, so a write lands only on a slot already
  // read, and the particles keep their order.
  for (size_t i = 0; i < particles_.size(); ++i) {
    Particle p = particles_[i];
    p.age += dt;
    if (p.age >= p.lifetime) continue;
    // Velocity changes before position, so this step's force already counts: from rest with a
    // force of 10 and dt 0.1, velocity becomes 1 and the particle moves 0.1.
    p.velocity += forceOverLifetime * dt;
    p.position += p.velocity * dt;
    particles_[out++] = p;
  }
  particles_.resize(out);
}

void ParticleSystem::LateUpdate() { Simulate(Time::deltaTime); }

Matrix4x4 ParticleSystem::SpaceToWorld() const {
  if (Node* n = simulationSpace.get()) return n->localToWorldMatrix();
  return Matrix4x4(1.0f);
}

void ParticleSystem::BuildInstances(const Quaternion& cameraRotation, std::vector<Matrix4x4>& out) const {
  out.clear();
  out.reserve(particles_.size());
  const Matrix4x4 space = SpaceToWorld();
  // The length of the first column is the scale along the space's x axis, so under a non-uniform
  // scale x alone sizes the quads.
  const float space_scale = Magnitude(Vector3(space[0]));
  const glm::mat3 facing = glm::mat3_cast(cameraRotation);
  for (const Particle& p : particles_) {
    // Fade out over the last 30 % of the life.
    const float left = 1 - p.age / p.lifetime;
    // At 85 % of the life left is 0.15 and fade 0.5; up to 70 % the clamp holds it at 1.
    const float fade = Clamp01(left / 0.3f);
    const float s = p.size * space_scale;
    Matrix4x4 m(Vector4(facing[0] * s, 0), Vector4(facing[1] * s, 0), Vector4(facing[2] * s, 0),
                Vector4(MultiplyPoint3x4(space, p.position), 1));
    m[0][3] = p.color.x;
    m[1][3] = p.color.y;
    m[2][3] = p.color.z;
    m[3][3] = p.color.w * fade;
    out.push_back(m);
  }
}

}  // namespace engine
