/*
 * Sends up bubbles using coroutines: Shoot starts one Bubble routine after another, and each
 * swells at the node and then drifts upwards. Bubbles have no nodes of their own; every frame each
 * routine adds a matrix to the shared batch, which LateUpdate flushes.
 */
#include "game/intro_bubble_shooter.h"

#include <algorithm>
#include <cmath>

#include "engine/log.h"
#include "engine/node.h"
#include "engine/random.h"
#include "engine/time.h"
#include "vrui/controller.h"
#include "vrui/velour.h"

namespace fab {

using engine::Vector3;

void IntroBubbleShooter::Start() { StartRoutine(Shoot()); }

void IntroBubbleShooter::LateUpdate() { _batch_bubble.Flush(); }

engine::Routine IntroBubbleShooter::Shoot() {
  if (!ssBubbleMesh || !ssBubbleMaterial) {
    engine::Log::Error("IntroBubbleShooter {}: no bubble mesh or material", node()->name);
    co_return;
  }
  _batch_bubble.Setup(ssBubbleMesh, ssBubbleMaterial);
  co_await engine::Seconds(engine::Random::Range(0.1f, 5.0f));
  for (;;) {
    // Not awaited, so a new bubble can start while earlier ones are still rising.
    StartRoutine(Bubble());
    co_await engine::Seconds(engine::Random::Range(4.0f, 10.0f));
  }
}

Vector3 IntroBubbleShooter::PushedFromPointers(Vector3 pos) {
  constexpr float MIN2 = 0.0001f;
  constexpr float MAX2 = PUSH_DISTANCE * PUSH_DISTANCE;
  for (VelourUI::Controller* c : VelourUI::Velour::GetControllers()) {
    if (!c->isTrackingActive()) continue;
    // The offset from the pointing line, which extends both ways, so bubbles behind the hand are
    // pushed too.
    const Vector3 p = engine::ProjectOnPlane(pos - c->position(), c->forward());
    const float m2 = glm::dot(p, p);
    // On the line itself there is no direction to push in.
    if (m2 > MIN2 && m2 < MAX2) pos += p * (PUSH_DISTANCE / std::sqrt(m2) - 1.0f) * PUSH_FRACTION;
  }
  return pos;
}

engine::Routine IntroBubbleShooter::Bubble() {
  Vector3 pos = node()->position();
  float radius = START_RADIUS;
  for (;;) {
    _batch_bubble.Add(engine::TRS(pos, engine::QUATERNION_IDENTITY, Vector3(radius)));
    co_await engine::NextFrame();
    radius += SWELL_SPEED * engine::Time::deltaTime;
    if (radius >= FULL_RADIUS) break;
  }
  Vector3 wind(0, 0, 0);
  float t1 = 0;
  const float y_stop = pos.y + engine::Random::Range(5.0f, 15.0f);
  while (pos.y < y_stop) {
    _batch_bubble.Add(engine::TRS(pos, engine::QUATERNION_IDENTITY, Vector3(FULL_RADIUS)));
    co_await engine::NextFrame();
    const float dt = engine::Time::deltaTime;
    pos += wind * dt;
    t1 -= dt;
    if (t1 <= 0) {
      // Carries the overshoot into the next interval: -0.01 gives 0.19 s, while a long frame
      // leaving -0.5 gives the minimum of 0.1 s.
      t1 = std::max(0.1f, t1 + 0.2f);
      // The damping limits the wind: its speed cannot exceed 1.6, where 0.8 * (1.6 + 0.4) is 1.6
      // again.
      wind = (wind + engine::Random::insideUnitSphere() * 0.4f) * 0.8f;
    }
    pos = PushedFromPointers(pos);
    pos.y += RISE_SPEED * dt;
  }
}

REGISTER_COMPONENT(IntroBubbleShooter);

}  // namespace fab
