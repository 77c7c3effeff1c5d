// The tutorial in its fixture level (tests/content/scenes/TutorialTest): which panels, goals and mines
// show at each progress, completing steps from their goals, the burst and the bump, turning the tutorial
// off and on (also with the close button and the real dispatch) and the progress in saves.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "engine/render/mesh.h"

#include "core/connector.h"
#include "core/geometry.h"
#include "core/world.h"
#include "engine/render/mesh_renderer.h"
#include "engine/render/particles.h"
#include "engine/render/renderer.h"
#include "engine/scene.h"
#include "engine/ui/canvas.h"
#include "engine/ui/canvas_rendering.h"
#include "engine/ui/image.h"
#include "engine/ui/text.h"
#include "engine/xr/scripted_runtime.h"
#include "engine/xr/xr_runtime.h"
#include "engine_fixture.h"
#include "game/controller_sound.h"
#include "game/scaler_rotater.h"
#include "game/tutorial.h"
#include "machines/goal.h"
#include "machines/mine.h"
#include "save/save_manager.h"
#include "vrui/velour.h"

namespace fab {
namespace {

using engine::Node;
using engine::Vector3;

class TutorialTest : public fabtest::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    engine::Renderer::Init(engine::RenderBackendKind::Recording);
    engine::Xr::SetRuntime(std::make_unique<engine::ScriptedRuntime>());
    Load();
  }

  // The fixture level from its start to the tutorial's start (a new game, or the slot's save).
  void Load() {
    engine::SceneManager::LoadSceneNow("TutorialTest");
    VelourUI::Velour::GetControllers();
    Step(6);
    ASSERT_TRUE(World::loaded_ok);
  }

  template <class T>
  static T* Find(const char* name) {
    Node* n = VelourUI::Velour::FindPossiblyInactive(name);
    return n ? n->GetComponent<T>() : nullptr;
  }
  // Steps are found by number wherever they were moved.
  static TutorialStep* StepNo(int n) {
    for (TutorialStep* s : engine::FindObjectsOfType<TutorialStep>(true))
      if (s->tutorialProgress == n) return s;
    return nullptr;
  }
  static int Progress() { return World::geometry->game_tutorial_progress; }
  static bool Shown(TutorialStep* s) { return s->node()->activeSelf(); }
  // Drawn, and its connector may be joined.
  static bool Shown(GeometryObject* o) {
    engine::MeshRenderer* r = o->GetFirstRenderer();
    const std::vector<Connector*> conns = o->GetAllConnectors();
    return r && r->enabled() && (conns.empty() || !conns.front()->isDeactivated);
  }
  // The panels and objects shown, by name.
  static std::string Visible() {
    std::string out;
    for (int n : {-2, 0, 10, 20, 30})
      if (Shown(StepNo(n))) out += "step" + std::to_string(n) + " ";
    for (const char* o : {"Geometry/HandMine", "Geometry/OreGoal", "Geometry/IronMine", "Geometry/AutoGoal",
                          "Geometry/PlateGoal"})
      if (Shown(Find<GeometryObject>(o))) out += std::string(o).substr(9) + " ";
    return out;
  }
  static int Particles() { return World::instance->expandContractParticleSystem->particleCount(); }
};

TEST_F(TutorialTest, ANewGameStartsAtTheFirstStep) {
  EXPECT_EQ(Progress(), 0);
  EXPECT_EQ(Visible(), "step-2 step0 HandMine OreGoal ");
  EXPECT_EQ(Find<Goal>("Geometry/AutoGoal")->alpha, -INFINITY);
  EXPECT_TRUE(std::isfinite(Find<Goal>("Geometry/OreGoal")->alpha)) << "fades in";
}

// Every panel, shown or not, is drawn at its step's queue: images (with their own material copy) and texts.
TEST_F(TutorialTest, PanelsDrawAtTheirStepsQueue) {
  for (TutorialStep* step : engine::FindObjectsOfType<TutorialStep>(true)) {
    SCOPED_TRACE(step->node()->name);
    const int q = step->materialShaderQueue;
    const bool was_active = step->node()->activeSelf();
    step->node()->SetActive(true);
    for (engine::Canvas* canvas : step->node()->GetComponentsInChildren<engine::Canvas>(true)) {
      engine::CanvasRendering::Rebuild(canvas);
      Node* drawer = canvas->node()->Find("Canvas Mesh");
      ASSERT_TRUE(drawer);
      auto* r = drawer->GetComponent<engine::MeshRenderer>();
      ASSERT_TRUE(r && !r->materials.empty());
      for (engine::Material* m : r->materials) EXPECT_EQ(m->renderQueue, q) << m->name;
    }
    step->node()->SetActive(was_active);
  }
}

// What SetTutorialProgress shows for a progress value: the first step at or after it, earlier steps that
// stay, and the goals and mines of every step reached (AutoGoal from step 10 on, though step 30 names it
// too).
TEST_F(TutorialTest, ProgressShowsTheCurrentStepAndWhatItReached) {
  struct Case {
    int progress;
    bool keep_step0;
    int stored;
    int first_visible;  // -1: none
    const char* visible;
  };
  const Case cases[] = {
      {0, true, 0, 0, "step-2 step0 HandMine OreGoal "},
      {5, true, 10, 10, "step-2 step0 step10 HandMine OreGoal IronMine AutoGoal "},
      {5, false, 10, 10, "step-2 step10 HandMine OreGoal IronMine AutoGoal "},
      {10, true, 10, 10, "step-2 step0 step10 HandMine OreGoal IronMine AutoGoal "},
      {20, true, 20, 20, "step-2 step0 step20 HandMine OreGoal IronMine AutoGoal PlateGoal "},
      {21, false, 30, 30, "step-2 step30 HandMine OreGoal IronMine AutoGoal PlateGoal "},
      {31, true, 10000, -1, "HandMine OreGoal IronMine AutoGoal PlateGoal "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.progress);
    StepNo(0)->doesNotDisappear = c.keep_step0;
    TutorialStep* first = StepNo(0);
    TutorialStep::SetTutorialProgress(c.progress, &first);
    EXPECT_EQ(Progress(), c.stored);
    EXPECT_EQ(first, c.first_visible < 0 ? nullptr : StepNo(c.first_visible));
    EXPECT_EQ(Visible(), c.visible);
  }
  EXPECT_EQ(TutorialStep::auto_enable_goals.size(), 5u);
  for (auto& [obj, value] : TutorialStep::auto_enable_goals)
    if (obj->node()->name == "AutoGoal") {
      EXPECT_EQ(value, 10);
    }
}

TEST_F(TutorialTest, CompletingAStepBurstsTowardsTheNextAndBumpsItIn) {
  TutorialStep::SetTutorialProgress(10);
  Step(2);
  TutorialStep* s10 = StepNo(10);
  TutorialStep* s20 = StepNo(20);
  const int before = Particles();
  s10->Complete();
  EXPECT_EQ(Progress(), 20) << "the next step's number, not 11";
  EXPECT_FALSE(Shown(s10));
  ASSERT_TRUE(Shown(s20));
  ASSERT_EQ(Particles() - before, TutorialStep::BURST_PARTICLES);

  World* w = World::instance;
  Node* panel = s10->node()->Find("Panel");
  const Vector3 from = w->GetPhysicsPos(panel->position());
  const Vector3 dir = engine::Normalize(w->GetPhysicsPos(s20->node()->position()) - from) * 1.5f;
  const float half_diagonal = std::sqrt(200.0f * 200 + 100 * 100) * panel->lossyScale().x;
  const engine::Color colour = engine::Color(1, 0.9f, 0.59f, 1) * 0.85f;
  const auto& ps = w->expandContractParticleSystem->particles();
  for (size_t i = ps.size() - TutorialStep::BURST_PARTICLES; i < ps.size(); ++i) {
    EXPECT_LE(glm::length(ps[i].position - from), half_diagonal + 1e-4f);
    EXPECT_LE(glm::length(ps[i].velocity - dir), 0.8f + 1e-4f);
    EXPECT_EQ(ps[i].color, colour);
  }

  // The bump: scale 0.9 at once, then 1 - 0.1 e^(-t); the first image sits (1 - f) x 200 behind.
  EXPECT_EQ(s20->node()->parent(), w->node()) << "moves with the world";
  EXPECT_EQ(s20->node()->layer(), 0);
  auto* image = s20->node()->GetComponentsInChildren<engine::Image>(true).front();
  float f = 0.9f;
  for (int frame = 0; frame < 4; ++frame) {
    EXPECT_NEAR(s20->node()->localScale().x, f, 1e-5f) << frame;
    EXPECT_NEAR(image->node()->localPosition().z, (1 - f) * 200, 1e-3f) << frame;
    Step(1);
    f = 1 + (f - 1) * std::exp(-engine::Time::deltaTime);
  }
  Step(60 * 10);
  EXPECT_GT(s20->node()->localScale().x, 0.9998f);
  EXPECT_LT(image->node()->localPosition().z, 0.03f);
}

TEST_F(TutorialTest, StepsCompleteFromTheirGoalsAndOnlyWhenTheCountChanges) {
  Goal* ore = Find<Goal>("Geometry/OreGoal");
  Goal* automated = Find<Goal>("Geometry/AutoGoal");
  ore->achieved_so_far = 1;  // one delivered by hand: step 0 asks for 1
  Step(2);
  EXPECT_EQ(Progress(), 10);

  automated->achieved_so_far = 1;
  Step(2);
  EXPECT_EQ(Progress(), 10) << "neither automated nor achieved";
  EXPECT_EQ(StepNo(10)->last_seen, 1);
  automated->goal.count = 1;  // achieved now, but the count did not change
  Step(10);
  EXPECT_EQ(Progress(), 10);
  automated->achieved_so_far = 2;
  Step(2);
  EXPECT_EQ(Progress(), 20);
}

// A kept earlier panel stays in view but no longer watches its goal: the progress never moves back.
TEST_F(TutorialTest, AKeptEarlierPanelDoesNotCompleteAgain) {
  TutorialStep::SetTutorialProgress(20);
  ASSERT_TRUE(Shown(StepNo(0)));
  Find<Goal>("Geometry/OreGoal")->achieved_so_far = 3;
  Step(5);
  EXPECT_EQ(Progress(), 20);
  StepNo(0)->Complete();
  EXPECT_EQ(Progress(), 20);
}

TEST_F(TutorialTest, TurningOffRevealsEverythingAndOnResumes) {
  TutorialStep::SetTutorialProgress(20);
  TutorialStep::ToggleOnOrOff(false);
  EXPECT_EQ(Progress(), -21);
  EXPECT_FALSE(TutorialStep::TutorialIsVisible());
  EXPECT_EQ(Visible(), "step-2 HandMine OreGoal IronMine AutoGoal PlateGoal ");
  TutorialStep::ToggleOnOrOff(false);
  EXPECT_EQ(Progress(), -21) << "off twice stays off";
  TutorialStep::ToggleOnOrOff(true);
  EXPECT_EQ(Progress(), 20);
  EXPECT_EQ(Visible(), "step-2 step0 step20 HandMine OreGoal IronMine AutoGoal PlateGoal ");
}

class TutorialButtonTest : public TutorialTest {
 protected:
  // Hand 1's hotspot at a global point (read in the next frame).
  void HandAt(const Vector3& global) {
    auto* rt = engine::Xr::Scripted();
    VelourUI::Controller* c = VelourUI::Velour::GetControllers()[1];
    const Vector3 park(0.3f, 1.0f, 0.0f);
    rt->SetHandPose(1, engine::XrPose{park, engine::QUATERNION_IDENTITY});
    Step(1);
    const Vector3 offset = c->position() - park;
    rt->SetHandPose(1, engine::XrPose{global - offset, engine::QUATERNION_IDENTITY});
    Step(2);
  }
};

TEST_F(TutorialButtonTest, TheCloseButtonTurnsTheTutorialOffAndOn) {
  auto* btn = engine::FindObjectOfType<TutorialCloseBtn>(true);
  ASSERT_TRUE(btn && btn->text);
  EXPECT_EQ(btn->initial_color, engine::Color(0.7f, 0.8f, 1, 1));
  EXPECT_EQ(btn->node()->GetComponentInParent<engine::Canvas>()->node()->parent(), World::instance->node());
  VelourUI::Controller* c = VelourUI::Velour::GetControllers()[1];
  auto* rt = engine::Xr::Scripted();

  HandAt(btn->node()->position());
  ASSERT_EQ(c->CurrentHoverTracker(), btn);
  EXPECT_EQ(btn->text->color, btn->hoverColor);
  engine::Node* claw = ScalerRotater::GetClaw(*c).clawtr.get();
  ASSERT_TRUE(claw);
  EXPECT_EQ(claw->name, "Cursor");

  for (int expected : {-1, 0}) {
    rt->SetIndexTrigger(1, 1);
    Step(2);
    EXPECT_EQ(btn->text->color, btn->clickColor);
    EXPECT_TRUE(ControllerSound::Get(*c)->uiHover2Sound->isPlaying());
    rt->SetIndexTrigger(1, 0);
    Step(2);
    EXPECT_EQ(Progress(), expected);
    EXPECT_EQ(btn->text->color, btn->hoverColor);
    EXPECT_TRUE(ControllerSound::Get(*c)->uiSelectSound->isPlaying());
  }
  EXPECT_EQ(Visible(), "step-2 step0 HandMine OreGoal ");
  HandAt(Vector3(0, 1, -3));
  EXPECT_EQ(btn->text->color, btn->initial_color);
}

// The progress goes into the save and comes back with the level: current, turned off, finished.
TEST_F(TutorialTest, ProgressIsSavedAndRestored) {
  struct Case {
    const char* name;
    void (*set)();
    int progress;
    const char* visible;
  };
  const Case cases[] = {
      {"at step 20", [] { TutorialStep::SetTutorialProgress(20); }, 20,
       "step-2 step0 step20 HandMine OreGoal IronMine AutoGoal PlateGoal "},
      {"turned off at 20",
       [] {
         TutorialStep::SetTutorialProgress(20);
         TutorialStep::ToggleOnOrOff(false);
       },
       -21, "step-2 HandMine OreGoal IronMine AutoGoal PlateGoal "},
      {"finished", [] { TutorialStep::SetTutorialProgress(31); }, 10000,
       "HandMine OreGoal IronMine AutoGoal PlateGoal "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.set();
    ASSERT_TRUE(SaveManager::instance());
    SaveManager::instance()->SaveNow();
    Load();
    EXPECT_EQ(Progress(), c.progress);
    EXPECT_EQ(Visible(), c.visible);
  }
}

}  // namespace
}  // namespace fab
