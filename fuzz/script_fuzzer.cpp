// Fuzzes script timelines: the input is parsed as a script, then every device is evaluated across the
// timeline and past its end (nodes named by relativeTo exist in the scene for some of the keys). An
// accepted script must give finite poses and unit rotations; a rejected one must throw XrScriptError.
#include <cmath>
#include <cstdint>
#include <string>

#include "engine/node.h"
#include "engine/scene.h"
#include "engine/xr/xr_script.h"
#include "fuzz_support.h"

namespace {

bool Finite(const engine::Vector3& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

void Check(const engine::XrScript::DeviceSample& s) {
  if (s.position && !Finite(*s.position)) __builtin_trap();
  if (s.rotation) {
    const auto& q = *s.rotation;
    const float len = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    if (!(std::fabs(len - 1) < 1e-3f)) __builtin_trap();
  }
  for (const auto* f : {s.trigger ? &*s.trigger : nullptr, s.grip ? &*s.grip : nullptr})
    if (f && !(*f >= 0 && *f <= 1)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::Setup("script-fuzz");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::ResetEngine();
  engine::SceneManager::CreateScene("Fuzz");
  engine::Node* level = engine::Node::Create("Level");
  engine::Node* mine = engine::Node::Create("Mine", level);
  mine->SetLocalPosition(engine::Vector3(3, 0, 1));
  mine->SetLocalScale(engine::Vector3(2, 2, 2));
  fuzz::Rejecting([&] {
    const engine::XrScript script =
        engine::XrScript::ParseText(std::string(reinterpret_cast<const char*>(data), size), "fuzz.json");
    const double end = script.EndTime();
    const engine::Matrix4x4 identity(1.0f);
    for (int device = 0; device < 3; ++device)
      for (double f : {-1.0, 0.0, 0.25, 0.5, 0.999, 1.0, 1.5})
        Check(script.Evaluate(device, end * f + (f > 1 ? 1 : 0), identity));
  });
  engine::Engine::Reset();
  return 0;
}
