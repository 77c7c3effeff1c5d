// ControllerSound: each controller's own set of interface and interaction sounds, instantiated from one
// content template under the controller on first use, and the shared sound effects that machines play at
// world positions through the template itself (prefab). Sources and effects are children of the template
// root; their clips and settings are content.
#pragma once

#include <vector>

#include "engine/audio/audio.h"
#include "engine/component.h"
#include "game/sound_effect.h"

namespace VelourUI {
class Controller;
}

namespace fab {

class ControllerSound : public engine::Component {
 public:
  static constexpr const char* PREFAB_PATH = "FabrikonControllerSound/ControllerSound";

  engine::Ref<engine::AudioSource> gripSound;
  engine::Ref<engine::AudioSource> uiHoverSound;
  engine::Ref<engine::AudioSource> uiHover2Sound;
  engine::Ref<engine::AudioSource> uiSelectSound;
  std::vector<engine::Ref<engine::AudioSource>> machineHoverSound;
  engine::Ref<engine::AudioSource> portalHoverSound;
  engine::Ref<engine::AudioSource> portalActivationSound;
  engine::Ref<engine::AudioSource> hoverFloatingItemSound;
  engine::Ref<engine::AudioSource> hoverConveyorItemSound;
  engine::Ref<engine::AudioSource> hover2ItemSound;
  engine::Ref<engine::AudioSource> expandMachineSound;
  engine::Ref<SoundEffect> createConveyorEffect;
  engine::Ref<SoundEffect> destroyConveyorEffect;
  engine::Ref<SoundEffect> constructorEffect;
  engine::Ref<SoundEffect> assemblerEffect;
  engine::Ref<SoundEffect> forgeProgressEffect;
  engine::Ref<SoundEffect> forgeFinalEffect;
  engine::Ref<SoundEffect> goalEffect;
  engine::Ref<SoundEffect> goalCompleteEffect;
  engine::Ref<SoundEffect> goalDependentEffect;
  engine::Ref<SoundEffect> mineEffect;
  engine::Ref<SoundEffect> itemEnterEffect;
  engine::Ref<SoundEffect> itemPassthroughEffect;

  template <class F>
  static void Fields(F& f) {
    f.Add(FAB_FIELD(ControllerSound, gripSound))
        .Add(FAB_FIELD(ControllerSound, uiHoverSound))
        .Add(FAB_FIELD(ControllerSound, uiHover2Sound))
        .Add(FAB_FIELD(ControllerSound, uiSelectSound))
        .Add(FAB_FIELD(ControllerSound, machineHoverSound))
        .Add(FAB_FIELD(ControllerSound, portalHoverSound))
        .Add(FAB_FIELD(ControllerSound, portalActivationSound))
        .Add(FAB_FIELD(ControllerSound, hoverFloatingItemSound))
        .Add(FAB_FIELD(ControllerSound, hoverConveyorItemSound))
        .Add(FAB_FIELD(ControllerSound, hover2ItemSound))
        .Add(FAB_FIELD(ControllerSound, expandMachineSound))
        .Add(FAB_FIELD(ControllerSound, createConveyorEffect))
        .Add(FAB_FIELD(ControllerSound, destroyConveyorEffect))
        .Add(FAB_FIELD(ControllerSound, constructorEffect))
        .Add(FAB_FIELD(ControllerSound, assemblerEffect))
        .Add(FAB_FIELD(ControllerSound, forgeProgressEffect))
        .Add(FAB_FIELD(ControllerSound, forgeFinalEffect))
        .Add(FAB_FIELD(ControllerSound, goalEffect))
        .Add(FAB_FIELD(ControllerSound, goalCompleteEffect))
        .Add(FAB_FIELD(ControllerSound, goalDependentEffect))
        .Add(FAB_FIELD(ControllerSound, mineEffect))
        .Add(FAB_FIELD(ControllerSound, itemEnterEffect))
        .Add(FAB_FIELD(ControllerSound, itemPassthroughEffect));
  }

  // The volumes of machineHoverSound as the template sets them, kept when the instance starts (machine
  // hover sounds change their volumes while playing).
  std::vector<float> machineHoverVolume;

  void Start() override;

  // The controller's instance, made on first use under the controller at local position zero.
  static ControllerSound* Get(const VelourUI::Controller& ctrl);
  // The template's own component (loaded once and cached): the shared effects play through it.
  static ControllerSound* prefab();
};

}  // namespace fab
