// OutputSpace: the output connector's Blocked test as machines ask it every frame, with the scenery
// query remembered while neither the connector nor any static collider has moved (the physics layer
// stamp). Same answers as OutputConnector::Blocked.
#pragma once

#include <cstdint>

#include "engine/math.h"

namespace fab {

class OutputConnector;

class OutputSpace {
 public:
  // Off makes every test query the physics world (the benchmark's baseline).
  static inline bool remember_scenery = true;

  bool Blocked(const OutputConnector* out);

 private:
  engine::Vector3 pos_{0, 0, 0};
  uint64_t stamp_ = 0;
  bool known_ = false;
  bool space_ = false;
};

}  // namespace fab
