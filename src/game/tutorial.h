// The tutorial: a chain of panels placed in the level (TutorialStep), each explaining one step and
// usually watching a goal. Only the current step's panel shows (plus earlier ones marked to stay); when
// its goal gets what the step asks, the step completes, particles fly to the next panel and that one
// bumps in. Goals and mines of later steps stay hidden and inert until the tutorial reaches them. The
// progress is the registry's game_tutorial_progress (saved with the game): 0..9999 the current step,
// 10000 finished, negative turned off (~value resumes). TutorialCloseBtn turns it off and on.
//
// The world calls InitHideTutorials at its start and StartTutorial once the save is read, through
// World::hooks(), which this file sets when the library loads.
#pragma once

#include <utility>
#include <vector>

#include "engine/component.h"
#include "engine/math.h"
#include "engine/routine.h"

namespace VelourUI {
class Controller;
}
namespace engine {
class Text;
}

namespace fab {

class Goal;
class Mine;
class GeometryObject;

class TutorialStep : public engine::Component {
 public:
  static constexpr int FINISHED = 10000;
  // Steps numbered so stay when the tutorial is turned off.
  static constexpr int KEPT_WHEN_OFF = -2;
  static constexpr int BURST_PARTICLES = 100;

  int tutorialProgress = 0;
  engine::Ref<Goal> goal;
  int goalManualProgress = 0;
  bool goalAutomationDone = false;
  bool goalAutomationViaPole = false;
  bool doesNotDisappear = false;
  engine::Ref<Mine> mine;
  int materialShaderQueue = 3000;
  template <class F>
  static void Fields(F& f) {
    f.Add(FAB_FIELD(TutorialStep, tutorialProgress))
        .Add(FAB_FIELD(TutorialStep, goal))
        .Add(FAB_FIELD(TutorialStep, goalManualProgress))
        .Add(FAB_FIELD(TutorialStep, goalAutomationDone))
        .Add(FAB_FIELD(TutorialStep, goalAutomationViaPole))
        .Add(FAB_FIELD(TutorialStep, doesNotDisappear))
        .Add(FAB_FIELD(TutorialStep, mine))
        .Add(FAB_FIELD(TutorialStep, materialShaderQueue));
  }

  int last_seen = 0;

  static inline std::vector<engine::Ref<TutorialStep>> tutorial_steps;
  // Each goal or mine some step names, with the smallest tutorialProgress among those steps; in the
  // order first named.
  static inline std::vector<std::pair<engine::Ref<GeometryObject>, int>> auto_enable_goals;

  static void InitHideTutorials();
  static void StartTutorial();
  // Moves to the first step at or after `progress` (FINISHED when none) and shows, hides and enables
  // accordingly; `first_visible` gets that step, or null.
  static void SetTutorialProgress(int progress, TutorialStep** first_visible = nullptr);
  static void ToggleOnOrOff(bool enable);
  static bool TutorialIsVisible();
  static int Progress();
  // Shows or hides a goal or mine of the tutorial and lets its connector be joined or not.
  static void Reached(bool reach, GeometryObject* gobj);
  // Whether a goal or mine is in view: what Reached last set (objects without a renderer count as shown).
  static bool IsShown(GeometryObject* gobj);

  // Moves the tutorial to the next step, with a burst of particles towards it. Only the current step
  // completes.
  void Complete();
  void Show(bool show);

  void Start() override;
  void FixedUpdate() override;

 private:
  engine::Routine Bump();
  void ApplyBump(float f);
};

class TutorialCloseBtn : public engine::Component {
 public:
  engine::Color hoverColor{1.0f, 0.85f, 0.4f, 1.0f};
  engine::Color clickColor{1.0f, 1.0f, 1.0f, 1.0f};
  template <class F>
  static void Fields(F& f) {
    f.Add(FAB_FIELD(TutorialCloseBtn, hoverColor)).Add(FAB_FIELD(TutorialCloseBtn, clickColor));
  }

  engine::Color initial_color{1, 1, 1, 1};
  engine::Ref<engine::Text> text;

  void Start() override;

  void Ht_onEnter(VelourUI::Controller* c);
  void Ht_onLeave(VelourUI::Controller* c);
  void Ht_onTriggerDown(VelourUI::Controller* c);
  void Ht_onTriggerUp(VelourUI::Controller* c);

 private:
  engine::Routine Setup();
  void SetTextColor(const engine::Color& c);
};

}  // namespace fab
