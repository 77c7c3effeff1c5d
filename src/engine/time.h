// Game time, as the frame advances it. Values are read-only for game code; the engine writes them.
#pragma once

#include <cstdint>

namespace engine {

struct Time {
  static inline double time = 0;               // game time at the start of this frame (scaled)
  static inline float deltaTime = 0;           // seconds since the last frame (scaled); fixedDeltaTime in physics
  static inline float unscaledDeltaTime = 0;
  static inline double unscaledTime = 0;
  static inline float timeScale = 1;
  static inline float fixedDeltaTime = 0.02f;
  static inline double fixedTime = 0;          // game time of the current or last physics step
  static inline float maximumDeltaTime = 1.0f / 3.0f;  // a long frame runs at most this much physics
  static inline int64_t frameCount = 0;
  static inline int64_t physicsStepCount = 0;
  static inline double timeSinceLevelLoad_start = 0;
  static inline bool inFixedStep = false;

  static double timeSinceLevelLoad() { return time - timeSinceLevelLoad_start; }
  // Seconds since the process started, from the wall clock (or the test clock when one is set).
  static double realtimeSinceStartup();
  // Tests pin real time to a value so runs are deterministic; a negative value returns to the wall clock.
  static void SetRealtimeForTests(double seconds);
  static void Reset();
};

}  // namespace engine
