// Pins the conventions of engine/math.h with numbers: axis directions, Euler order, rounding,
// thresholds and decompositions the game code relies on.
#include "engine/math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace engine {
namespace {

// Default bound on the length of the difference vector, not on each component.
constexpr float TOL = 1e-5f;

::testing::AssertionResult Near(const Vector3& actual, const Vector3& expected, float tol = TOL) {
  // A NaN component makes this comparison false, so NaN results fail instead of slipping through.
  if (glm::length(actual - expected) <= tol) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "(" << actual.x << ", " << actual.y << ", " << actual.z << ") != ("
                                       << expected.x << ", " << expected.y << ", " << expected.z << ")";
}

// Same rotation: q and −q are equal.
::testing::AssertionResult SameRotation(const Quaternion& a, const Quaternion& b, float tol = 1e-5f) {
  // For unit quaternions the absolute dot product is the cosine of half the angle between the
  // rotations. That is flat near 1: a tolerance of 1e-5 still accepts about 0.5 degrees of
  // difference, and 1e-4 about 1.6 degrees. Quaternions that are not unit length generally fail.
  if (std::fabs(std::fabs(glm::dot(a, b)) - 1.0f) <= tol) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "(w " << a.w << ", " << a.x << ", " << a.y << ", " << a.z << ") is not the rotation (w " << b.w
         << ", " << b.x << ", " << b.y << ", " << b.z << ")";
}

TEST(MathAxes, CrossOfRightAndUpIsForward) {
  // Exact comparison works because the axes hold only 0 and ±1. Swapping the operands of a cross
  // product would flip the sign, so these three lines fix the handedness.
  EXPECT_EQ(Cross(RIGHT, UP), FORWARD);
  EXPECT_EQ(Cross(UP, FORWARD), RIGHT);
  EXPECT_EQ(Cross(FORWARD, RIGHT), UP);
}

// Angles are in degrees; expected is input after the rotation.
struct EulerCase {
  Vector3 euler;
  Vector3 input;
  Vector3 expected;
};

TEST(MathEuler, RotatesZThenXThenY) {
  // The single-axis rows pin the signs: positive x tips forward down, positive y turns forward to
  // the right, positive z turns right up. In the last row z takes RIGHT to UP, x takes UP to
  // FORWARD, and y takes FORWARD back to RIGHT.
  const std::vector<EulerCase> cases = {
      {{90, 0, 0}, FORWARD, DOWN},
      {{-90, 0, 0}, FORWARD, UP},
      {{0, 90, 0}, FORWARD, RIGHT},
      {{0, -90, 0}, FORWARD, LEFT},
      {{0, 0, 90}, RIGHT, UP},
      {{0, 0, 90}, UP, LEFT},
      {{0, 180, 0}, RIGHT, LEFT},
      // Combined: the reverse order gives a different answer for each of these.
      {{90, 90, 0}, RIGHT, BACK},     // X leaves RIGHT alone, then Y turns it back
      {{0, 90, 90}, RIGHT, UP},       // Z turns RIGHT up, then Y leaves UP alone
      {{90, 0, 90}, RIGHT, FORWARD},  // Z turns RIGHT up, then X tips UP forward
      {{90, 90, 90}, RIGHT, RIGHT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "Euler(" << c.euler.x << ", " << c.euler.y << ", " << c.euler.z << ")");
    EXPECT_TRUE(Near(Euler(c.euler.x, c.euler.y, c.euler.z) * c.input, c.expected));
    EXPECT_TRUE(Near(Euler(c.euler) * c.input, c.expected));
  }
}

TEST(MathEuler, ProductAppliesRightOperandFirst) {
  Quaternion x90 = AngleAxis(90, RIGHT);
  Quaternion y90 = AngleAxis(90, UP);
  EXPECT_TRUE(Near((y90 * x90) * RIGHT, BACK));
  // Here y90 acts first and takes RIGHT to BACK, then x90 lifts BACK to UP. The line above leaves
  // RIGHT alone with x90 and then turns it to BACK, so the two orders cannot be confused.
  EXPECT_TRUE(Near((x90 * y90) * RIGHT, UP));
  EXPECT_TRUE(Near((y90 * x90) * RIGHT, y90 * (x90 * RIGHT)));
}

TEST(MathEuler, EulerAnglesInvertsEulerIntoZeroTo360) {
  struct Case {
    Vector3 in;
    Vector3 expected;
  };
  // Each angle is wrapped by whole turns: -80 becomes 280, 370 becomes 10 and -5 becomes 355.
  const std::vector<Case> cases = {
      {{0, 0, 0}, {0, 0, 0}},
      {{30, 45, 60}, {30, 45, 60}},
      {{-30, 0, 0}, {330, 0, 0}},
      {{0, -90, 0}, {0, 270, 0}},
      {{10, 200, 350}, {10, 200, 350}},
      {{-80, 370, -5}, {280, 10, 355}},
      {{45, 0, 179}, {45, 0, 179}},
      // Past ±90 pitch the same rotation is reached with pitch folded back and y, z turned by 180.
      {{100, 0, 0}, {80, 180, 180}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "in (" << c.in.x << ", " << c.in.y << ", " << c.in.z << ")");
    Vector3 e = EulerAngles(Euler(c.in));
    EXPECT_TRUE(Near(e, c.expected, 1e-3f)) << e.x << " " << e.y << " " << e.z;
    for (int i = 0; i < 3; ++i) {
      EXPECT_GE(e[i], 0.0f);
      // The range is half open. A tiny negative angle that rounds up to exactly 360 after wrapping
      // would fail here.
      EXPECT_LT(e[i], 360.0f);
    }
  }
}

TEST(MathEuler, EulerAnglesAtGimbalLockStillReproducesTheRotation) {
  // With x at ±90, y and z turn about the same line, so only their combination is determined.
  // EulerAngles puts it all into y and leaves z at 0. For (90, 30, 40) that means y = 30 - 40 =
  // -10, reported as 350; for (-90, 10, 70) the two add up to 80. The test therefore compares
  // rotations, not the input angles.
  for (Vector3 in : {Vector3(90, 30, 0), Vector3(90, 30, 40), Vector3(-90, 10, 70), Vector3(270, 0, 15)}) {
    SCOPED_TRACE(::testing::Message() << "in (" << in.x << ", " << in.y << ", " << in.z << ")");
    Quaternion q = Euler(in);
    Vector3 e = EulerAngles(q);
    EXPECT_TRUE(IsFinite(e));
    EXPECT_NEAR(e.z, 0.0f, 1e-3f);
    EXPECT_TRUE(SameRotation(Euler(e), q, 1e-4f));
  }
}

TEST(MathLookRotation, MapsForwardAndKeepsUpClose) {
  struct Case {
    Vector3 forward;
    Vector3 up;
    Vector3 expected_up;
  };
  // Forward need not be unit length, and it wins over up: the result's up is the given up with its
  // forward part removed. In the last row UP minus half of (0, 1, 1) leaves (0, 0.5, -0.5), which
  // normalises to the expected vector.
  const std::vector<Case> cases = {
      {FORWARD, UP, UP},
      {RIGHT, UP, UP},
      {BACK, UP, UP},
      {Vector3(3, 0, 4), UP, UP},
      {FORWARD, Vector3(0, 2, 1), UP},  // up is projected off forward, length ignored
      {FORWARD, RIGHT, RIGHT},
      {Vector3(0, 1, 1), UP, Normalize(Vector3(0, 1, -1))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "forward (" << c.forward.x << ", " << c.forward.y << ", " << c.forward.z << ")");
    Quaternion q = LookRotation(c.forward, c.up);
    EXPECT_NEAR(glm::length(q), 1.0f, 1e-5f);
    EXPECT_TRUE(Near(q * FORWARD, Normalize(c.forward)));
    EXPECT_TRUE(Near(q * UP, c.expected_up));
  }
  EXPECT_TRUE(SameRotation(LookRotation(RIGHT), Euler(0, 90, 0)));
  // Pitching by 90 takes FORWARD to DOWN and UP to FORWARD, which is exactly the pair passed in.
  EXPECT_TRUE(SameRotation(LookRotation(DOWN, FORWARD), Euler(90, 0, 0)));
}

TEST(MathLookRotation, ZeroForwardIsIdentityAndParallelUpStillPointsForward) {
  EXPECT_TRUE(SameRotation(LookRotation(ZERO3), QUATERNION_IDENTITY));
  // Not exactly zero, but shorter than the 1e-5 threshold of Normalize, so it counts as having no
  // direction.
  EXPECT_TRUE(SameRotation(LookRotation(Vector3(1e-6f, 0, 0)), QUATERNION_IDENTITY));
  // When up is parallel to forward, nothing is left of it after projection, so the result has to
  // come from another route without producing NaN.
  for (Vector3 f : {UP, DOWN, Vector3(0, 5, 0)}) {
    Quaternion q = LookRotation(f, UP);
    EXPECT_TRUE(IsFinite(q));
    EXPECT_NEAR(glm::length(q), 1.0f, 1e-5f);
    EXPECT_TRUE(Near(q * FORWARD, Normalize(f)));
    // The minimal turn: pitching up or down keeps the right axis.
    EXPECT_TRUE(Near(q * RIGHT, RIGHT));
  }
}

TEST(MathVector, NormalizeZeroesAtOrBelowThreshold) {
  // The threshold itself still gives zero; 1.1e-5 below is the first length here that normalises.
  // Results at or below the threshold are compared exactly, because they must be true zeros and
  // not small leftovers.
  EXPECT_EQ(Normalize(Vector3(1e-5f, 0, 0)), ZERO3);
  EXPECT_EQ(Normalize(Vector3(6e-6f, 7.9e-6f, 0)), ZERO3);  // length 9.92e-6
  EXPECT_EQ(Normalize(Vector3(9e-6f, 0, 0)), ZERO3);
  EXPECT_TRUE(Near(Normalize(Vector3(1.1e-5f, 0, 0)), RIGHT));
  EXPECT_TRUE(Near(Normalize(Vector3(0, 0, -3)), BACK));
  EXPECT_EQ(Normalize(Vector2(0, 1e-5f)), ZERO2);
  EXPECT_NEAR(Normalize(Vector2(0, 2e-5f)).y, 1.0f, 1e-6f);
  EXPECT_EQ(Normalize(Vector4(0, 0, 0, 1e-5f)), Vector4(0));
  EXPECT_NEAR(Normalize(Vector4(0, 0, 0, -2e-5f)).w, -1.0f, 1e-6f);
  // Every ordered comparison with NaN is false, so a test of the form "length <= threshold" would
  // let NaN through to the division. The accepted case has to be the one that is tested for.
  EXPECT_EQ(Normalize(Vector3(NAN, 0, 0)), ZERO3);
}

TEST(MathVector, MagnitudesDistanceAndDot) {
  EXPECT_FLOAT_EQ(Magnitude(Vector3(3, 4, 0)), 5.0f);
  EXPECT_FLOAT_EQ(SqrMagnitude(Vector3(3, 4, 0)), 25.0f);
  // The difference is (0, 3, 4), so the distance is 5.
  EXPECT_FLOAT_EQ(Distance(Vector3(1, 1, 1), Vector3(1, 4, 5)), 5.0f);
  EXPECT_FLOAT_EQ(Dot(Vector3(1, 2, 3), Vector3(4, 5, 6)), 32.0f);
  EXPECT_FLOAT_EQ(Magnitude(Vector2(6, 8)), 10.0f);
}

TEST(MathVector, ProjectOnPlaneProjectAndReflect) {
  struct Case {
    Vector3 v;
    Vector3 normal;
    Vector3 on_plane;
    Vector3 along;
  };
  // The two expected vectors of a row add up to v. For (1, 0, 0) and normal (1, 1, 0) the dot
  // product is 1 and the squared normal length is 2, so the part along the normal is half of (1,
  // 1, 0). A zero normal has no direction: nothing is projected, and v stays whole on the plane.
  const std::vector<Case> cases = {
      {{1, 2, 3}, UP, {1, 0, 3}, {0, 2, 0}},
      {{1, 2, 3}, Vector3(0, 5, 0), {1, 0, 3}, {0, 2, 0}},  // normal need not be unit
      {{1, -2, 3}, DOWN, {1, 0, 3}, {0, -2, 0}},
      {{2, 2, 0}, Vector3(1, 1, 0), {0, 0, 0}, {2, 2, 0}},
      {{1, 0, 0}, Vector3(1, 1, 0), {0.5f, -0.5f, 0}, {0.5f, 0.5f, 0}},
      {{1, 2, 3}, ZERO3, {1, 2, 3}, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "v (" << c.v.x << ", " << c.v.y << ", " << c.v.z << ")");
    EXPECT_TRUE(Near(ProjectOnPlane(c.v, c.normal), c.on_plane));
    EXPECT_TRUE(Near(Project(c.v, c.normal), c.along));
  }
  EXPECT_TRUE(Near(Reflect(Vector3(1, -1, 0), UP), Vector3(1, 1, 0)));
  // The vector points against the normal here, and reflection still flips it: which side the
  // normal faces makes no difference.
  EXPECT_TRUE(Near(Reflect(Vector3(0, 0, 2), BACK), Vector3(0, 0, -2)));
  EXPECT_TRUE(Near(Reflect(Vector3(1, 0, 0), UP), Vector3(1, 0, 0)));
}

TEST(MathVector, AngleAndSignedAngleAgreeWithAngleAxis) {
  EXPECT_NEAR(Angle(FORWARD, RIGHT), 90.0f, 1e-4f);
  EXPECT_NEAR(Angle(FORWARD, BACK), 180.0f, 1e-4f);
  EXPECT_NEAR(Angle(Vector3(1, 0, 0), Vector3(5, 5, 0)), 45.0f, 1e-4f);
  // A zero vector has no direction; the result is defined as 0 instead of the NaN that dividing by
  // its length would give.
  EXPECT_EQ(Angle(ZERO3, RIGHT), 0.0f);
  EXPECT_NEAR(Angle(RIGHT, RIGHT * 3.0f), 0.0f, 1e-3f);

  EXPECT_NEAR(SignedAngle(FORWARD, RIGHT, UP), 90.0f, 1e-4f);
  EXPECT_NEAR(SignedAngle(FORWARD, LEFT, UP), -90.0f, 1e-4f);
  // Reversing the axis reverses the sign while the size stays the same.
  EXPECT_NEAR(SignedAngle(FORWARD, RIGHT, DOWN), -90.0f, 1e-4f);
  // Positive means AngleAxis(angle, axis) turns from into to.
  float a = SignedAngle(FORWARD, Vector3(-1, 0, 1), UP);
  // The angle is about -45 here, so a sign mismatch between SignedAngle and AngleAxis would turn
  // forward to the right instead of the left.
  EXPECT_TRUE(Near(AngleAxis(a, UP) * FORWARD, Normalize(Vector3(-1, 0, 1))));
}

TEST(MathVector, DistanceToSegment2) {
  struct Case {
    Vector3 p, a, b;
    float expected;
  };
  // Expected values are squared distances. The point at x = 3 is 2 past b, giving 4; the one at
  // (-2, 1, 0) is off by 1 in both x and y from a, giving 2. In the degenerate row both ends
  // coincide, so a division by the segment's squared length would be 0 / 0; the answer is 2² + 2²
  // = 8 from the point.
  const std::vector<Case> cases = {
      {{0, 1, 0}, {-1, 0, 0}, {1, 0, 0}, 1.0f},   // over the middle
      {{0, 0, 0}, {-1, 0, 0}, {1, 0, 0}, 0.0f},   // on the segment
      {{3, 0, 0}, {-1, 0, 0}, {1, 0, 0}, 4.0f},   // past b: distance to b
      {{-2, 1, 0}, {-1, 0, 0}, {1, 0, 0}, 2.0f},  // before a: distance to a
      {{1, 2, 2}, {1, 0, 0}, {1, 0, 0}, 8.0f},    // degenerate segment is a point
      {{0.5f, 0, 3}, {0, 0, 0}, {1, 0, 0}, 9.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "p (" << c.p.x << ", " << c.p.y << ", " << c.p.z << ")");
    EXPECT_NEAR(DistanceToSegment2(c.p, c.a, c.b), c.expected, 1e-5f);
    // Swapping the ends must not change the result, which also runs both clamping branches for the
    // rows beyond an end.
    EXPECT_NEAR(DistanceToSegment2(c.p, c.b, c.a), c.expected, 1e-5f);
  }
  EXPECT_NEAR(DistanceToSegment2(Vector2(0, 2), Vector2(-1, 0), Vector2(1, 0)), 4.0f, 1e-6f);
}

TEST(MathVector, LerpMoveTowardsForVectorsAndColors) {
  EXPECT_TRUE(Near(Lerp(ZERO3, Vector3(2, 4, 6), 0.5f), Vector3(1, 2, 3)));
  EXPECT_TRUE(Near(Lerp(ZERO3, Vector3(2, 4, 6), 1.5f), Vector3(2, 4, 6)));
  EXPECT_TRUE(Near(LerpUnclamped(ZERO3, Vector3(2, 4, 6), 1.5f), Vector3(3, 6, 9)));
  EXPECT_TRUE(Near(MoveTowards(ZERO3, Vector3(0, 0, 10), 3.0f), Vector3(0, 0, 3)));
  EXPECT_TRUE(Near(MoveTowards(ZERO3, Vector3(0, 0, 10), 30.0f), Vector3(0, 0, 10)));
  // The distance is 0 as well as the step, so scaling the step by the distance would divide by
  // zero.
  EXPECT_EQ(MoveTowards(ONE3, ONE3, 0.0f), ONE3);

  Color c = Lerp(COLOR_BLACK, ColorRGBA(1, 0.5f, 0, 0), 0.5f);
  // Alpha is blended like the other channels: halfway from opaque black to alpha 0 is 0.5.
  EXPECT_EQ(c, ColorRGBA(0.5f, 0.25f, 0, 0.5f));
  // The step limits the distance over all four channels together. Only alpha differs, by 1, so it
  // takes the full 0.25.
  Color m = MoveTowards(COLOR_CLEAR, ColorRGBA(0, 0, 0, 1), 0.25f);
  EXPECT_FLOAT_EQ(m.w, 0.25f);
}

TEST(MathScalar, SmoothStepIsClampedCubic) {
  struct Case {
    float t, expected;
  };
  // The weight is t²(3 - 2t) with t clamped to 0..1. At 0.25 it is 0.0625 * 2.5 = 0.15625, so 10 +
  // 10 * 0.15625 = 11.5625.
  const std::vector<Case> cases = {
      {-1.0f, 10.0f},    {0.0f, 10.0f}, {0.25f, 11.5625f}, {0.5f, 15.0f},
      {0.75f, 18.4375f}, {1.0f, 20.0f}, {3.0f, 20.0f},
  };
  for (const auto& c : cases) EXPECT_FLOAT_EQ(SmoothStep(10, 20, c.t), c.expected) << "t " << c.t;
  EXPECT_FLOAT_EQ(SmoothStep(20, 10, 0.25f), 18.4375f);
}

TEST(MathScalar, LerpFamilyAndWrapping) {
  EXPECT_FLOAT_EQ(Lerp(2, 4, 0.5f), 3.0f);
  EXPECT_FLOAT_EQ(Lerp(2, 4, -1.0f), 2.0f);
  EXPECT_FLOAT_EQ(Lerp(2, 4, 2.0f), 4.0f);
  EXPECT_FLOAT_EQ(LerpUnclamped(2, 4, 2.0f), 6.0f);
  EXPECT_FLOAT_EQ(LerpUnclamped(2, 4, -1.0f), 0.0f);
  EXPECT_FLOAT_EQ(InverseLerp(2, 4, 3), 0.5f);
  EXPECT_FLOAT_EQ(InverseLerp(2, 4, 10), 1.0f);
  // A descending range works too: (3.5 - 4) / (2 - 4) = 0.25.
  EXPECT_FLOAT_EQ(InverseLerp(4, 2, 3.5f), 0.25f);
  // An empty range would divide by zero; 0 is returned instead.
  EXPECT_FLOAT_EQ(InverseLerp(2, 2, 3), 0.0f);
  EXPECT_FLOAT_EQ(Clamp(5.0f, 0.0f, 3.0f), 3.0f);
  EXPECT_EQ(Clamp(-5, 0, 3), 0);
  EXPECT_FLOAT_EQ(Clamp01(-0.1f), 0.0f);

  EXPECT_FLOAT_EQ(MoveTowards(0, 10, 3), 3.0f);
  EXPECT_FLOAT_EQ(MoveTowards(0, -10, 3), -3.0f);
  EXPECT_FLOAT_EQ(MoveTowards(0, 2, 3), 2.0f);

  EXPECT_FLOAT_EQ(Repeat(7, 3), 1.0f);
  // Wraps upwards into 0..3, where std::fmod would keep the sign and give -1.
  EXPECT_FLOAT_EQ(Repeat(-1, 3), 2.0f);
  EXPECT_FLOAT_EQ(Repeat(3, 3), 0.0f);
  EXPECT_FLOAT_EQ(PingPong(1, 2), 1.0f);
  // The value runs up to 2 and back down over a period of 4, so 3 lies one step into the way back:
  // 2 - |3 - 2| = 1. A negative input is wrapped into the period first, which turns -1 into 3 and
  // gives the same result.
  EXPECT_FLOAT_EQ(PingPong(3, 2), 1.0f);
  EXPECT_FLOAT_EQ(PingPong(4, 2), 0.0f);
  EXPECT_FLOAT_EQ(PingPong(-1, 2), 1.0f);

  // The plain difference is 340; the shorter way round is -20.
  EXPECT_FLOAT_EQ(DeltaAngle(10, 350), -20.0f);
  EXPECT_FLOAT_EQ(DeltaAngle(350, 10), 20.0f);
  EXPECT_FLOAT_EQ(DeltaAngle(0, 180), 180.0f);
  // Exactly half a turn is reported as +180, so the range excludes -180 and includes 180.
  EXPECT_FLOAT_EQ(DeltaAngle(0, 540), 180.0f);
  EXPECT_FLOAT_EQ(DeltaAngle(0, -190), 170.0f);
}

TEST(MathScalar, SignAndApproximately) {
  // Zero counts as positive, including negative zero, so Sign gives ±1 here and is usable as a
  // factor without wiping out a value.
  EXPECT_EQ(Sign(0.0f), 1.0f);
  EXPECT_EQ(Sign(-0.0f), 1.0f);
  EXPECT_EQ(Sign(2.5f), 1.0f);
  EXPECT_EQ(Sign(-1e-30f), -1.0f);
  EXPECT_TRUE(Approximately(1.0f, 1.0f + 1e-7f));
  EXPECT_TRUE(Approximately(0.0f, 1e-7f));
  // The tolerance grows with the operands: 0.5 is only 5e-7 of a million. Near zero a small
  // absolute bound takes over, which accepts 1e-7 and rejects 1e-5.
  EXPECT_TRUE(Approximately(1e6f, 1e6f + 0.5f));
  EXPECT_FALSE(Approximately(1.0f, 1.001f));
  EXPECT_FALSE(Approximately(0.0f, 1e-5f));
}

TEST(MathScalar, RoundingToInt) {
  struct Case {
    float in;
    int half_even, floor, ceil;
  };
  // Ties go to the even neighbour, so 0.5 gives 0, 1.5 gives 2 and 2.5 gives 2. For 0.49999997 the
  // shortcut floor(x + 0.5) would fail, because the float sum rounds up to 1. Casting an
  // out-of-range float or NaN to int is undefined in C++, so large values saturate at the int
  // limits and NaN becomes 0.
  const std::vector<Case> cases = {
      {0.5f, 0, 0, 1},
      {1.5f, 2, 1, 2},
      {2.5f, 2, 2, 3},
      {3.5f, 4, 3, 4},
      {-0.5f, 0, -1, 0},
      {-1.5f, -2, -2, -1},
      {-2.5f, -2, -3, -2},
      {0.49999997f, 0, 0, 1},
      {2.6f, 3, 2, 3},
      {-2.6f, -3, -3, -2},
      {2.4f, 2, 2, 3},
      {0.0f, 0, 0, 0},
      {-0.0f, 0, 0, 0},
      {7.0f, 7, 7, 7},
      {-7.0f, -7, -7, -7},
      {1e20f, INT_MAX, INT_MAX, INT_MAX},
      {-1e20f, INT_MIN, INT_MIN, INT_MIN},
      {NAN, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "in " << c.in);
    EXPECT_EQ(RoundHalfEven(c.in), c.half_even);
    EXPECT_EQ(RoundToInt(c.in), c.half_even);
    EXPECT_EQ(FloorToInt(c.in), c.floor);
    EXPECT_EQ(CeilToInt(c.in), c.ceil);
  }
}

TEST(MathQuaternion, SlerpHalfwayClampedAndShortest) {
  Quaternion a = QUATERNION_IDENTITY;
  Quaternion b = AngleAxis(90, UP);
  EXPECT_TRUE(SameRotation(Slerp(a, b, 0.5f), AngleAxis(45, UP)));
  EXPECT_TRUE(SameRotation(Slerp(a, b, 0.25f), AngleAxis(22.5f, UP)));
  EXPECT_TRUE(SameRotation(Slerp(a, b, 2.0f), b));
  EXPECT_TRUE(SameRotation(Slerp(a, b, -1.0f), a));
  // Without clamping, t = 2 continues the 90 degree turn to 180.
  EXPECT_TRUE(SameRotation(SlerpUnclamped(a, b, 2.0f), AngleAxis(180, UP)));
  // -b is the same rotation: the path must not go the long way round.
  EXPECT_TRUE(SameRotation(Slerp(a, -b, 0.5f), AngleAxis(45, UP)));
  // The halfway point must be 0, not 180. The dot product of these two quaternions is negative, so
  // one has to be negated before blending.
  EXPECT_TRUE(SameRotation(Slerp(AngleAxis(350, UP), AngleAxis(10, UP), 0.5f), QUATERNION_IDENTITY));
  // Equal inputs have no angle between them, and the usual slerp weights divide by its sine. The
  // nearly equal pair on the next line checks the same limit.
  EXPECT_TRUE(SameRotation(Slerp(b, b, 0.3f), b));
  EXPECT_NEAR(glm::length(Slerp(a, AngleAxis(1e-4f, UP), 0.5f)), 1.0f, 1e-6f);
}

TEST(MathQuaternion, LerpIsNormalisedAndShortest) {
  // The plain component average of these two has length cos(22.5°), about 0.924, so the length
  // check fails without the final normalisation. At t = 0.5 the direction matches Slerp by
  // symmetry.
  Quaternion q = Lerp(QUATERNION_IDENTITY, AngleAxis(90, UP), 0.5f);
  EXPECT_NEAR(glm::length(q), 1.0f, 1e-6f);
  EXPECT_TRUE(SameRotation(q, AngleAxis(45, UP)));
  EXPECT_TRUE(SameRotation(Lerp(QUATERNION_IDENTITY, -AngleAxis(90, UP), 0.5f), AngleAxis(45, UP)));
  EXPECT_TRUE(SameRotation(Lerp(QUATERNION_IDENTITY, AngleAxis(90, UP), 5.0f), AngleAxis(90, UP)));
}

TEST(MathQuaternion, ToAngleAxisInDegrees) {
  struct Case {
    Quaternion q;
    float angle;
    Vector3 axis;
  };
  // Angles come back non-negative, so -90 about UP is reported as 90 about DOWN, while 270 is not
  // shortened. Identity has no axis and reports RIGHT. For 0.01 degrees w rounds to exactly 1 in
  // float, so an angle taken from acos(w) would be 0; the vector part has to be used.
  const std::vector<Case> cases = {
      {QUATERNION_IDENTITY, 0.0f, RIGHT},
      {AngleAxis(90, UP), 90.0f, UP},
      {AngleAxis(-90, UP), 90.0f, DOWN},
      {AngleAxis(270, UP), 270.0f, UP},
      {AngleAxis(180, FORWARD), 180.0f, FORWARD},
      {AngleAxis(30, Vector3(0, 0, 5)), 30.0f, FORWARD},
      {AngleAxis(0.01f, RIGHT), 0.01f, RIGHT},
      {Quaternion(2, 0, 0, 0), 0.0f, RIGHT},  // not unit: normalised first
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "angle " << c.angle);
    // Starts at a value outside the expected results, so an output left unwritten is noticed.
    float angle = -1;
    Vector3 axis;
    ToAngleAxis(c.q, &angle, &axis);
    EXPECT_NEAR(angle, c.angle, 1e-3f);
    EXPECT_TRUE(Near(axis, c.axis));
  }
  // No axis means no rotation, whatever the angle.
  EXPECT_TRUE(SameRotation(AngleAxis(45, ZERO3), QUATERNION_IDENTITY));
}

TEST(MathQuaternion, FromToRotation) {
  EXPECT_TRUE(Near(FromToRotation(FORWARD, RIGHT) * FORWARD, RIGHT));
  EXPECT_TRUE(SameRotation(FromToRotation(FORWARD, RIGHT), AngleAxis(90, UP)));
  // Only the directions count; lengths 5 and 3 have no effect.
  EXPECT_TRUE(Near(FromToRotation(Vector3(0, 0, 5), Vector3(0, 3, 0)) * FORWARD, UP));
  EXPECT_TRUE(SameRotation(FromToRotation(UP, UP * 2.0f), QUATERNION_IDENTITY));
  EXPECT_TRUE(SameRotation(FromToRotation(ZERO3, UP), QUATERNION_IDENTITY));
}

TEST(MathQuaternion, FromToRotationOfOppositeVectors) {
  // Opposite vectors have a zero cross product, so it cannot supply the axis, and some
  // perpendicular must be chosen. The list includes the main axes because a fixed helper vector
  // would be parallel to one of them.
  for (Vector3 from : {FORWARD, RIGHT, UP, DOWN, Vector3(1, 2, 3), Vector3(-0.3f, 0.1f, 7)}) {
    SCOPED_TRACE(::testing::Message() << "from (" << from.x << ", " << from.y << ", " << from.z << ")");
    Quaternion q = FromToRotation(from, -from);
    EXPECT_TRUE(IsFinite(q));
    EXPECT_NEAR(glm::length(q), 1.0f, 1e-5f);
    EXPECT_TRUE(Near(q * Normalize(from), -Normalize(from)));
  }
  // Turning around from forward keeps up up.
  EXPECT_TRUE(Near(FromToRotation(FORWARD, BACK) * UP, UP));
}

TEST(MathQuaternion, InverseAngleAndRotateTowards) {
  Quaternion q = Euler(20, 40, 60);
  EXPECT_TRUE(SameRotation(q * Inverse(q), QUATERNION_IDENTITY));
  EXPECT_TRUE(Near(Inverse(q) * (q * Vector3(1, 2, 3)), Vector3(1, 2, 3), 1e-4f));

  EXPECT_NEAR(Angle(QUATERNION_IDENTITY, AngleAxis(90, UP)), 90.0f, 1e-3f);
  // Turning 270 one way is 90 the other way, and Angle reports the shorter.
  EXPECT_NEAR(Angle(QUATERNION_IDENTITY, AngleAxis(270, UP)), 90.0f, 1e-3f);
  EXPECT_NEAR(Angle(q, q), 0.0f, 1e-2f);
  // So close to 1 the dot product has only a few float steps left: 2 * acos of it gives about
  // 0.056 degrees, outside the tolerance.
  EXPECT_NEAR(Angle(QUATERNION_IDENTITY, AngleAxis(0.05f, RIGHT)), 0.05f, 1e-3f);

  Quaternion to = AngleAxis(90, UP);
  EXPECT_NEAR(Angle(QUATERNION_IDENTITY, RotateTowards(QUATERNION_IDENTITY, to, 30)), 30.0f, 1e-3f);
  // A step of 120 exceeds the 90 degrees left, so it stops on the target instead of passing it.
  EXPECT_TRUE(SameRotation(RotateTowards(QUATERNION_IDENTITY, to, 120), to));
  EXPECT_TRUE(SameRotation(RotateTowards(to, to, 5), to));
}

TEST(MathMatrix, TRSDecomposesAndTransforms) {
  struct Case {
    Vector3 pos;
    Quaternion rot;
    Vector3 scale;
  };
  // A negative determinant shows that a matrix mirrors, but not along which axis. GetLossyScale
  // puts the sign on x, so the mirrored row uses a negative x scale to get the same scale and
  // rotation back.
  const std::vector<Case> cases = {
      {ZERO3, QUATERNION_IDENTITY, ONE3},
      {{1, 2, 3}, Euler(0, 90, 0), {2, 2, 2}},
      {{-4, 0, 9}, Euler(30, 45, 60), {1, 3, 0.5f}},
      {{0, 1, 0}, Euler(-80, 170, 10), {0.01f, 5, 1}},
      {{5, 5, 5}, Euler(10, 20, 30), {-2, 1, 1}},  // mirrored: reported as a negative x scale
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "pos (" << c.pos.x << ", " << c.pos.y << ", " << c.pos.z << ")");
    Matrix4x4 m = TRS(c.pos, c.rot, c.scale);
    EXPECT_TRUE(Near(GetPosition(m), c.pos));
    EXPECT_TRUE(Near(GetLossyScale(m), c.scale, 1e-4f));
    EXPECT_TRUE(SameRotation(GetRotation(m), c.rot, 1e-4f));

    Vector3 p(0.3f, -1, 2);
    // TRS scales first, then rotates, then moves. MultiplyVector below leaves out the move, as a
    // direction has no position.
    Vector3 expected = c.pos + c.rot * (c.scale * p);
    EXPECT_TRUE(Near(MultiplyPoint3x4(m, p), expected, 1e-4f));
    EXPECT_TRUE(Near(MultiplyPoint(m, p), expected, 1e-4f));
    EXPECT_TRUE(Near(MultiplyVector(m, p), c.rot * (c.scale * p), 1e-4f));
    // The tolerance is wider because inverting a scale of 0.01 magnifies rounding errors a
    // hundredfold.
    EXPECT_TRUE(Near(MultiplyPoint3x4(Inverse(m), expected), p, 1e-3f));
  }
}

TEST(MathMatrix, MultiplyPointDividesByW) {
  Matrix4x4 m(1.0f);
  // glm indexes by column, then row, so this puts z into the fourth output component, and clearing
  // m[3][3] removes the constant 1. The point (2, 4, 2) gets w = 2 and becomes (1, 2, 1), while
  // MultiplyPoint3x4 ignores w.
  m[2][3] = 1.0f;  // w = z
  m[3][3] = 0.0f;
  EXPECT_TRUE(Near(MultiplyPoint(m, Vector3(2, 4, 2)), Vector3(1, 2, 1)));
  EXPECT_TRUE(Near(MultiplyPoint3x4(m, Vector3(2, 4, 2)), Vector3(2, 4, 2)));
  // z = 0 makes w zero, and the division must not let infinity or NaN out.
  EXPECT_TRUE(IsFinite(MultiplyPoint(m, Vector3(2, 4, 0))));
}

TEST(MathMatrix, IsFiniteCatchesNanAndInfinity) {
  const float inf = std::numeric_limits<float>::infinity();
  EXPECT_TRUE(IsFinite(Vector3(1, 2, 3)));
  EXPECT_FALSE(IsFinite(Vector3(1, NAN, 3)));
  EXPECT_FALSE(IsFinite(Vector3(inf, 0, 0)));
  EXPECT_TRUE(IsFinite(QUATERNION_IDENTITY));
  EXPECT_FALSE(IsFinite(Quaternion(1, 0, 0, inf)));
  EXPECT_FALSE(IsFinite(Quaternion(NAN, 0, 0, 0)));
  EXPECT_TRUE(IsFinite(MATRIX4X4_IDENTITY));
  Matrix4x4 m(1.0f);
  // Sits in the translation column, so checking only the 3x3 rotation part would miss it.
  m[3][2] = NAN;
  EXPECT_FALSE(IsFinite(m));
  // A zero matrix has no inverse. Inverse does not report this itself; the result is non-finite,
  // and IsFinite is how a caller can tell.
  EXPECT_FALSE(IsFinite(Inverse(Matrix4x4(0.0f))));
}

TEST(MathColor, FromHex) {
  EXPECT_EQ(ColorFromHex("#ff0000"), ColorRGBA(1, 0, 0));
  // Hex digits may be upper or lower case. The optional fourth pair is alpha, 0x80 = 128 here;
  // with six digits alpha is 1.
  EXPECT_EQ(ColorFromHex("#00FF0080"), ColorRGBA(0, 1, 0, 128 / 255.0f));
  EXPECT_EQ(ColorFromHex("#0000ff00"), ColorRGBA(0, 0, 1, 0));
  Color c = ColorFromHex("#336699");
  EXPECT_FLOAT_EQ(c.x, 0x33 / 255.0f);
  EXPECT_FLOAT_EQ(c.y, 0x66 / 255.0f);
  EXPECT_FLOAT_EQ(c.z, 0x99 / 255.0f);
  EXPECT_FLOAT_EQ(c.w, 1.0f);

  // Covers a missing '#', digit counts on both sides of 6 and 8, and characters that are not hex
  // digits. The rows with a space or a plus sign matter because number parsers such as strtol
  // accept both in front of digits.
  for (const char* bad : {"", "#", "ff0000", "#ff000", "#ff00000", "#ff0000000", "#gg0000", "#ff 000",
                          "#ff0000\n", " #ff0000", "red", "#+f0000"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(ColorFromHex(bad), std::invalid_argument);
  }
  try {
    ColorFromHex("#12345z");
    FAIL();
  } catch (const std::invalid_argument& e) {
    // The message has to quote the rejected text, so that a bad colour can be traced to its
    // source.
    EXPECT_NE(std::string(e.what()).find("#12345z"), std::string::npos);
  }
}

TEST(MathColor, SrgbCurves) {
  struct Case {
    float linear, gamma;
  };
  // Each pair is checked in both directions. Small values follow a straight line, 0.001 * 12.92 =
  // 0.01292, and the last pair lies where that line meets the power curve, so a gap between the
  // two pieces would show there.
  const std::vector<Case> cases = {
      {0.0f, 0.0f},       {1.0f, 1.0f},       {0.5f, 0.735357f},
      {0.2140411f, 0.5f}, {0.001f, 0.01292f}, {0.0031308f, 0.04045f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "linear " << c.linear);
    EXPECT_NEAR(LinearToGamma(c.linear), c.gamma, 2e-5f);
    EXPECT_NEAR(GammaToLinear(c.gamma), c.linear, 2e-5f);
  }
  Color g = LinearToGamma(ColorRGBA(0.5f, 0, 1, 0.5f));
  EXPECT_NEAR(g.x, 0.735357f, 2e-5f);
  // Alpha is coverage, not light, and passes through unchanged: red 0.5 becomes about 0.735 while
  // alpha stays 0.5.
  EXPECT_FLOAT_EQ(g.w, 0.5f);
  Color back = GammaToLinear(g);
  EXPECT_NEAR(back.x, 0.5f, 1e-5f);
  EXPECT_FLOAT_EQ(back.w, 0.5f);
}

}  // namespace
}  // namespace engine
