// Intro bubbles: swelling, rising, the push away from pointing lines, and one batch for all bubbles.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/content.h"
#include "engine/render/camera.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/render/recording.h"
#include "engine/render/renderer.h"
#include "engine/time.h"
#include "game/intro_bubble_shooter.h"
#include "vrui/vr_fixture.h"

namespace fab {
namespace {

using engine::Vector3;

class IntroBubbleTest : public fabtest::VrTest {
 protected:
  void SetUp() override {
    VrTest::SetUp();
    engine::Renderer::Init(engine::RenderBackendKind::Recording);
    Park();
    StartControllers();
  }
  // Both hands far away, pointing along +Z.
  void Park() {
    for (int h = 0; h < 2; ++h)
      rt_->SetHandPose(h, engine::XrPose{Vector3(h ? 50.0f : -50.0f, 1, 0), engine::QUATERNION_IDENTITY});
  }
  IntroBubbleShooter* MakeShooter(const Vector3& at) {
    engine::Node* n = engine::Node::Create("Shooter");
    n->SetPosition(at);
    auto* s = n->AddComponent<IntroBubbleShooter>();
    s->ssBubbleMesh = engine::Content::Load<engine::Mesh>("meshes/intro_bubble");
    s->ssBubbleMaterial = engine::Content::Load<engine::Material>("materials/intro_bubble");
    return s;
  }
  // A shooter that blows only the bubbles a test starts.
  IntroBubbleShooter* MakeQuietShooter(const Vector3& at) {
    IntroBubbleShooter* s = MakeShooter(at);
    Step();
    s->StopAllRoutines();
    return s;
  }
  // One bubble, started inside the next frame as the shooter starts them.
  static engine::Routine Blow(IntroBubbleShooter* s) {
    co_await engine::NextFrame();
    co_await s->Bubble();
  }
  // The bubble draws of the main camera in the last frame.
  std::vector<const engine::RecordedDraw*> BubbleDraws(const IntroBubbleShooter* s) {
    std::vector<const engine::RecordedDraw*> out;
    for (const engine::RecordedDraw* d : engine::RenderRecording::DrawsOf(engine::Camera::main()))
      if (d->mesh.get() == s->ssBubbleMesh && d->frame == static_cast<uint64_t>(engine::Time::frameCount))
        out.push_back(d);
    return out;
  }
  std::vector<engine::Matrix4x4> Bubbles(const IntroBubbleShooter* s) {
    std::vector<engine::Matrix4x4> m;
    for (const engine::RecordedDraw* d : BubbleDraws(s)) m.insert(m.end(), d->matrices.begin(), d->matrices.end());
    return m;
  }
  static Vector3 Pos(const engine::Matrix4x4& m) { return Vector3(m[3]); }
  static float Radius(const engine::Matrix4x4& m) { return glm::length(Vector3(m[0])); }
};

TEST_F(IntroBubbleTest, SwellsForTwoPointEightSecondsThenRisesAndVanishesHigher) {
  IntroBubbleShooter* s = MakeQuietShooter(Vector3(0, 1, 3));
  s->StartRoutine(Blow(s));
  double swell_end = -1;
  float last_radius = 0, top = 0;
  const double start = engine::Time::time;
  for (int frame = 0; frame < 60 * 40; ++frame) {
    Step();
    auto b = Bubbles(s);
    if (b.empty()) break;
    ASSERT_EQ(b.size(), 1u);
    const float r = Radius(b[0]);
    if (frame == 0) {
      EXPECT_NEAR(r, IntroBubbleShooter::START_RADIUS, 1e-5f);
    }
    if (swell_end < 0 && r >= IntroBubbleShooter::FULL_RADIUS - 1e-5f) swell_end = engine::Time::time - start;
    if (swell_end < 0) {
      EXPECT_GE(r, last_radius);
      EXPECT_EQ(Pos(b[0]), Vector3(0, 1, 3)) << "a swelling bubble stays at the shooter";
    }
    last_radius = r;
    top = Pos(b[0]).y;
  }
  EXPECT_NEAR(swell_end, 2.8, 2.0 / 60);
  EXPECT_NEAR(last_radius, IntroBubbleShooter::FULL_RADIUS, 1e-5f);
  EXPECT_TRUE(Bubbles(s).empty()) << "the bubble ends";
  EXPECT_GE(top, 1 + 5 - 0.1f);
  EXPECT_LE(top, 1 + 15);
}

TEST_F(IntroBubbleTest, RisesAboutHalfAMetreASecond) {
  IntroBubbleShooter* s = MakeQuietShooter(Vector3(0, 1, 3));
  s->StartRoutine(Blow(s));
  Step(60 * 3);  // swollen
  ASSERT_EQ(Bubbles(s).size(), 1u);
  const float y0 = Pos(Bubbles(s)[0]).y;
  Step(60 * 4);
  ASSERT_EQ(Bubbles(s).size(), 1u) << "still under its stop height (at least 5 m up)";
  // The wind is damped to about 0.2 m/s in any direction; the rise is 0.5 m/s.
  EXPECT_NEAR((Pos(Bubbles(s)[0]).y - y0) / 4, IntroBubbleShooter::RISE_SPEED, 0.3f);
}

TEST_F(IntroBubbleTest, PointingLinesPushNearbyBubblesOut) {
  // The right controller at the origin pointing along +Z; the bubble offset across the line.
  rt_->SetHandPose(1, engine::XrPose{Vector3(0, 0, 0), engine::QUATERNION_IDENTITY});
  Step();
  const Vector3 c = ctrls_[1]->position();
  struct Case {
    const char* what;
    float offset;
    float expected;
  };
  const Case cases[] = {
      {"on the line: no direction to push in", 0.0f, 0.0f},
      {"within a centimetre: still on the line", 0.009f, 0.009f},
      {"0.2 m away moves 30% of the way out", 0.2f, 0.24125f},
      {"past 0.3375 m: left alone", 0.34f, 0.34f},
  };
  for (const Case& k : cases) {
    const Vector3 at = c + Vector3(k.offset, 0, 2);
    const Vector3 moved = IntroBubbleShooter::PushedFromPointers(at);
    EXPECT_NEAR(moved.x - c.x, k.expected, 1e-5f) << k.what;
    EXPECT_NEAR(moved.y, at.y, 1e-6f) << k.what;
    EXPECT_NEAR(moved.z, at.z, 1e-6f) << k.what << ": along the line nothing changes";
  }
}

TEST_F(IntroBubbleTest, ARisingBubbleNearALineIsPushedInItsFirstFrame) {
  // The right controller below the shooter pointing straight up, 0.2 m to the side of the bubble.
  const engine::Quaternion up = engine::LookRotation(Vector3(0, 1, 0), Vector3(0, 0, 1));
  rt_->SetHandPose(1, engine::XrPose{Vector3(0, 0, 3), up});
  Step();
  const Vector3 c = ctrls_[1]->position();
  IntroBubbleShooter* s = MakeQuietShooter(c + Vector3(0.2f, 1.0f, 0));
  s->StartRoutine(Blow(s));
  Vector3 before;
  for (int i = 0; i < 60 * 4; ++i) {
    Step();
    auto b = Bubbles(s);
    ASSERT_EQ(b.size(), 1u);
    // Swelling radii stay below 0.75 (by float steps near the end); rising bubbles are drawn at 0.75.
    if (Radius(b[0]) < IntroBubbleShooter::FULL_RADIUS) {
      before = Pos(b[0]);
      continue;
    }
    // The first frame drawn at full size is still where it swelled; the next one is pushed.
    EXPECT_EQ(Pos(b[0]), before);
    Step();
    const Vector3 p = Pos(Bubbles(s)[0]);
    EXPECT_NEAR(glm::length(Vector3(p.x - c.x, 0, p.z - c.z)), 0.24125f, 1e-4f);
    EXPECT_GT(p.y, before.y);
    return;
  }
  FAIL() << "never swelled";
}

TEST_F(IntroBubbleTest, AllBubblesAreDrawnInOneBatch) {
  IntroBubbleShooter* s = MakeShooter(Vector3(0, 1, 3));
  size_t most = 0;
  for (int i = 0; i < 60 * 30; ++i) {
    engine::RenderRecording::Clear();
    Step();
    auto draws = BubbleDraws(s);
    ASSERT_LE(draws.size(), 1u) << "frame " << i;
    if (!draws.empty()) most = std::max<size_t>(most, static_cast<size_t>(draws[0]->instanceCount));
  }
  EXPECT_GE(most, 2u) << "bubbles come every 4 to 10 s and live longer than that";
}

TEST_F(IntroBubbleTest, AShooterWithoutMeshBlowsNothingAndSaysSo) {
  engine::Node* n = engine::Node::Create("Bare");
  n->AddComponent<IntroBubbleShooter>();
  Step(60 * 12);
  EXPECT_TRUE(LoggedContaining("IntroBubbleShooter Bare: no bubble mesh or material"));
}

}  // namespace
}  // namespace fab
