// Light: one directional light for the lit shaders (the first enabled one in the scene; it shines along
// its node's +Z), and RenderSettings, the ambient colour added to lit surfaces. Without a light the lit
// shaders get a default light from above.
#pragma once

#include "engine/component.h"
#include "engine/math.h"

namespace engine {

class Light final : public Component {
 public:
  Color color{1, 0.96f, 0.9f, 1};
  float intensity = 1;
  template <class F>
  static void Fields(F& f) {
    f.Add(FAB_FIELD(Light, color));
    f.Add(FAB_FIELD(Light, intensity));
  }
  // The light that lit shaders use this frame (the first enabled one), or null.
  static Light* Active();

  ~Light() override;
  void OnEnable() override;
  void OnDisable() override;
};

struct RenderSettings {
  static inline Color ambientLight{0.35f, 0.37f, 0.42f, 1};
  // Reset by Engine::Reset.
  static void ResetDefaults() { ambientLight = Color(0.35f, 0.37f, 0.42f, 1); }
};

}  // namespace engine
