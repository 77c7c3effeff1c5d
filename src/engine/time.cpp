/*
 * Supplies real time from a monotonic clock, or from a pinned test value, and puts the frame
 * clocks back to their starting values.
 */
#include "engine/time.h"

#include <chrono>

namespace engine {

namespace {
const auto kStart = std::chrono::steady_clock::now();
double g_test_realtime = -1;
}  // namespace

double Time::realtimeSinceStartup() {
  if (g_test_realtime >= 0) return g_test_realtime;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - kStart).count();
}

void Time::SetRealtimeForTests(double seconds) { g_test_realtime = seconds; }

// Leaves kStart and a pinned test time alone, so realtimeSinceStartup carries on unaffected.
void Time::Reset() {
  time = 0;
  deltaTime = 0;
  unscaledDeltaTime = 0;
  unscaledTime = 0;
  timeScale = 1;
  fixedDeltaTime = 0.02f;
  fixedTime = 0;
  maximumDeltaTime = 1.0f / 3.0f;
  frameCount = 0;
  physicsStepCount = 0;
  timeSinceLevelLoad_start = 0;
  inFixedStep = false;
}

}  // namespace engine
