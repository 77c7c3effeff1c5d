// SceneDescription: a content asset naming one engine scene that belongs to the game's world (a level).
// Every description of the folder "FabrikonScenes" is loaded additively by the game scene's world at its
// start; the active one among them is switched by portals and by the save reader, behind a fade.
// Included by core/world.h, whose additional-geometry marker names the description of its content.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "engine/fields.h"
#include "engine/object.h"

namespace fab {

class SceneDescription final : public engine::Object {
 public:
  std::string sceneName;

  template <class F>
  static void Fields(F& f) {
    f.Add(FAB_FIELD(SceneDescription, sceneName));
  }
  // A description without a scene name cannot be loaded or switched to.
  void OnLoaded(engine::LoadContext& ctx);

  // The content folder of the descriptions (tests point it elsewhere).
  static inline std::string folder = "FabrikonScenes";

  static std::vector<SceneDescription*> LoadAllSceneDescriptions();
  // Loads additively, in sorted order of names, every described scene not loaded or loading yet.
  static void EnsureAllScenesLoaded();
  // Black at once, then (one-shot) this becomes the active scene and the screen fades in over 5 s.
  void SwitchWithFadeIn();
  // Makes the target's scene the active one; `done` is queued as a one-shot in every case, so a fade
  // waiting on it ends even when the target is missing.
  static void SwitchToScene(SceneDescription* target, std::function<void()> done);
  bool IsActiveScene() const;

  static constexpr float FADE_IN_SECONDS = 5.0f;
};

}  // namespace fab
