/*
 * Runs the tutorial as numbered panels driven by one integer stored in the geometry: zero or above
 * is the current step, and a negative value is the complement of the step at which the tutorial
 * was switched off. StartTutorial has to collect the panels and the machines they reveal before
 * the other static functions have anything to act on. The current panel watches its goal in
 * FixedUpdate and, when it is met, Complete advances the number, which shows and hides panels and
 * machines. The close button switches the whole tutorial off and on again.
 */
#include "game/tutorial.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/connector.h"
#include "core/geometry.h"
#include "core/world.h"
#include "engine/log.h"
#include "engine/random.h"
#include "engine/render/mesh_renderer.h"
#include "engine/scene.h"
#include "engine/time.h"
#include "engine/ui/canvas.h"
#include "engine/ui/canvas_rendering.h"
#include "engine/ui/image.h"
#include "engine/ui/rect_transform.h"
#include "engine/ui/text.h"
#include "game/controller_sound.h"
#include "game/scaler_rotater.h"
#include "machines/goal.h"
#include "machines/mine.h"
#include "vrui/controller.h"

namespace fab {

REGISTER_COMPONENT(TutorialStep);
REGISTER_COMPONENT(TutorialCloseBtn);

static const bool TUTORIAL_HOOKED = [] {
  World::hooks().hideTutorials = &TutorialStep::InitHideTutorials;
  World::hooks().startTutorial = &TutorialStep::StartTutorial;
  return true;
}();

namespace {
const engine::Color BURST_COLOR = engine::Color(1.0f, 0.9f, 0.59f, 1.0f) * 0.85f;
constexpr float BURST_SPEED = 1.5f;
constexpr float BURST_SPREAD = 0.8f;
constexpr float BUMP_START = 0.9f;
constexpr float BUMP_END = 0.9999f;
constexpr float BUMP_DEPTH = 200.0f;

void SetLayerRecursively(engine::Node* n, int layer) {
  n->SetLayer(layer);
  for (int i = 0; i < n->childCount(); ++i) SetLayerRecursively(n->GetChild(i), layer);
}

void StoreProgress(int p) {
  if (Geometry* g = World::geometry) g->game_tutorial_progress = p;
}
}  // namespace

// Without a geometry the progress counts as 0, so the tutorial then counts as visible.
int TutorialStep::Progress() { return World::geometry ? World::geometry->game_tutorial_progress : 0; }

bool TutorialStep::TutorialIsVisible() { return Progress() >= 0; }

void TutorialStep::InitHideTutorials() {
  for (TutorialStep* s : engine::FindObjectsOfType<TutorialStep>(false)) s->node()->SetActive(false);
}

void TutorialStep::StartTutorial() {
  tutorial_steps.clear();
  auto_enable_goals.clear();
  for (TutorialStep* s : engine::FindObjectsOfType<TutorialStep>(true)) tutorial_steps.emplace_back(s);
  // Keeps one entry for each object with the lowest step that names it: a goal named by steps 4
  // and 2 is entered with 2 and so appears at step 2.
  auto enter = [](GeometryObject* obj, int value) {
    if (!obj) return;
    for (auto& [o, v] : auto_enable_goals) {
      if (o.get() != obj) continue;
      v = std::min(v, value);
      return;
    }
    auto_enable_goals.emplace_back(obj, value);
  };
  for (auto& s : tutorial_steps) {
    enter(s->goal.get(), s->tutorialProgress);
    enter(s->mine.get(), s->tutorialProgress);
  }
  // A scene without panels keeps the progress it was saved with.
  if (tutorial_steps.empty()) return;
  const int progress = Progress();
  if (progress < 0)
    ToggleOnOrOff(false);
  else
    SetTutorialProgress(progress);
}

void TutorialStep::SetTutorialProgress(int progress, TutorialStep** first_visible) {
  int p = FINISHED;
  // Snaps to the lowest panel number not below the request, so numbers may have gaps: with panels
  // 0, 1 and 4, a request for 2 gives 4, and a request for 5 gives FINISHED.
  for (auto& s : tutorial_steps)
    if (s && s->tutorialProgress >= progress) p = std::min(p, s->tutorialProgress);
  StoreProgress(p);
  TutorialStep* first = nullptr;
  for (auto& ref : tutorial_steps) {
    TutorialStep* s = ref.get();
    if (!s) continue;
    if (s->tutorialProgress == p) {
      s->Show(true);
      if (!first) first = s;
    } else if (p > FINISHED - 1 || s->tutorialProgress >= p) {
      // Hides panels still to come and, once the tutorial is finished, earlier ones too, even
      // those marked to stay.
      s->Show(false);
    } else {
      s->Show(s->doesNotDisappear);
    }
  }
  if (first_visible) *first_visible = first;
  // Works in both directions: an object entered with 2 is hidden at progress 1 and revealed from 2
  // on.
  for (auto& [obj, value] : auto_enable_goals)
    if (obj) Reached(p >= value, obj.get());
}

void TutorialStep::ToggleOnOrOff(bool enable) {
  int progress = Progress();
  if (enable) {
    if (progress < 0) progress = ~progress;
    SetTutorialProgress(progress);
    return;
  }
  // Kept panels show as they do while the tutorial is on; also when a game saved with the tutorial off
  // starts, so that its close button can be found again.
  for (auto& s : tutorial_steps)
    if (s) s->Show(s->tutorialProgress == KEPT_WHEN_OFF && s->doesNotDisappear);
  // With the tutorial off no step would ever reveal the remaining objects, so they are all
  // revealed now.
  for (auto& [obj, value] : auto_enable_goals)
    if (obj) Reached(true, obj.get());
  // The complement keeps the step and marks it as off, and also works for step 0, which becomes
  // -1. Step 3 is stored as -4, and ~(-4) gives 3 again. A value already negative is left alone,
  // since a second complement would switch the tutorial on.
  if (progress >= 0) StoreProgress(~progress);
}

// Hides or reveals a machine without deactivating its node: its first renderer, its first
// connector and, for a goal, its alpha are switched. Each progress change calls this again, so a
// revealed goal is raised to -1 only from below and otherwise keeps its alpha.
void TutorialStep::Reached(bool reach, GeometryObject* gobj) {
  if (!gobj) return;
  if (engine::MeshRenderer* r = gobj->GetFirstRenderer()) r->SetEnabled(reach);
  std::vector<Connector*> connectors = gobj->GetAllConnectors();
  if (!connectors.empty()) connectors.front()->isDeactivated = !reach;
  if (auto* g = dynamic_cast<Goal*>(gobj)) {
    if (!reach)
      g->alpha = -std::numeric_limits<float>::infinity();
    else if (g->alpha < -1)
      g->alpha = -1;
  }
}

bool TutorialStep::IsShown(GeometryObject* gobj) {
  engine::MeshRenderer* r = gobj ? gobj->GetFirstRenderer() : nullptr;
  // An object without a renderer, or no object at all, counts as shown.
  return !r || r->enabled();
}

void TutorialStep::Start() {
  // Each image gets its own material, because setting the render queue on a shared one would
  // change everything else drawn with it.
  for (engine::Image* img : node()->GetComponentsInChildren<engine::Image>(true)) {
    img->material =
        engine::Material::Copy(img->material ? img->material : engine::CanvasRendering::DefaultMaterial(false));
    img->material->renderQueue = materialShaderQueue;
  }
  for (engine::Text* t : node()->GetComponentsInChildren<engine::Text>(true)) t->renderQueue = materialShaderQueue;
  if (!World::loaded_ok) node()->SetActive(false);
}

void TutorialStep::FixedUpdate() {
  Goal* g = goal.get();
  // A kept earlier panel stays visible but no longer watches: the progress only moves forward.
  if (!g || tutorialProgress != Progress()) return;
  const int count = g->GoalAchievedSoFar();
  // The conditions below are tested only when the count has changed since the last look.
  if (count == last_seen) return;
  bool done = false;
  // The manual count is tried first and suffices alone. With a manual count of 3 and
  // goalAutomationDone set, a count of 3 completes the step, while a count of 2 still does so if
  // the automation test passes.
  if (goalManualProgress > 0 && count >= goalManualProgress)
    done = true;
  else if (goalAutomationDone)
    done = g->AutomationWasAchievedSimple(false) || g->GoalIsAchieved();
  else if (goalAutomationViaPole)
    done = g->AutomationWasAchievedSimple(true);
  last_seen = count;
  if (done) Complete();
}

void TutorialStep::Complete() {
  if (tutorialProgress != Progress()) return;
  TutorialStep* next = nullptr;
  // The request is one higher, but the next panel may have a larger number; next stays null when
  // no panel is left.
  SetTutorialProgress(tutorialProgress + 1, &next);
  World* w = World::instance;
  if (!next || !w) return;
  auto* rect = [&]() -> engine::RectTransform* {
    auto canvases = node()->GetComponentsInChildren<engine::Canvas>(true);
    return canvases.empty() ? nullptr : canvases.front()->node()->GetComponent<engine::RectTransform>();
  }();
  if (!rect) return;
  const engine::Vector2 size = rect->size();
  engine::Node* r = rect->node();
  const engine::Vector3 from = w->GetPhysicsPos(r->position());
  // All particles share this velocity toward the next panel, and the random part added below is at
  // most 0.8 long, so their speeds lie between 0.7 and 2.3.
  const engine::Vector3 direction =
      engine::Normalize(w->GetPhysicsPos(next->node()->position()) - from) * BURST_SPEED;
  for (int i = 0; i < BURST_PARTICLES; ++i) {
    // A random point of the panel's rectangle in its own plane: for a width of 400, x runs from
    // -200 to 200.
    const engine::Vector3 local(engine::Random::Range(-size.x / 2, size.x / 2),
                                engine::Random::Range(-size.y / 2, size.y / 2), 0.0f);
    const engine::Vector3 p = w->GetPhysicsPos(r->TransformPoint(local));
    const engine::Vector3 v = direction + engine::Random::insideUnitSphere() * BURST_SPREAD;
    w->EmitSingleParticle(p, BURST_COLOR, &v);
  }
}

void TutorialStep::Show(bool show) {
  engine::Node* n = node();
  if (!show) {
    n->SetActive(false);
    return;
  }
  // Progress changes call Show on panels already visible; returning here keeps the bump from
  // starting over.
  if (n->activeSelf()) return;
  World* w = World::instance;
  // On the first showing the global pose becomes the local pose under the world node, so the
  // panel's authored place is read as a physics position and follows the world when it is dragged
  // or scaled. Later showings find the parent already set and must not convert again.
  if (w && n->parent() != w->node()) {
    const engine::Vector3 p = n->position();
    const engine::Quaternion q = n->rotation();
    n->SetParent(w->node(), false);
    n->SetLocalPosition(p);
    n->SetLocalRotation(q);
    SetLayerRecursively(n, 0);
  }
  n->SetActive(true);
  StartRoutine(Bump());
}

// At f = 0.9 the panel has 0.9 of full size and its first image sits at depth (1 - 0.9) * 200 =
// 20; at 1 the offset is gone.
void TutorialStep::ApplyBump(float f) {
  node()->SetLocalScale(engine::Vector3(f, f, f));
  auto images = node()->GetComponentsInChildren<engine::Image>(true);
  if (!images.empty()) images.front()->node()->SetLocalPosition(engine::Vector3(0, 0, (1 - f) * BUMP_DEPTH));
}

engine::Routine TutorialStep::Bump() {
  float f = BUMP_START;
  ApplyBump(f);
  for (;;) {
    co_await engine::NextFrame();
    // The gap to 1 shrinks by e^-dt, so the pace does not depend on the frame rate: from 0.9 it
    // reaches about 0.963 after one second, and passes BUMP_END after about 6.9 seconds.
    f = 1 + (f - 1) * std::exp(-engine::Time::deltaTime);
    if (f > BUMP_END) break;
    ApplyBump(f);
  }
}

// --- the close button ---

void TutorialCloseBtn::Start() { StartRoutine(Setup()); }

engine::Routine TutorialCloseBtn::Setup() {
  auto texts = node()->GetComponentsInChildren<engine::Text>(true);
  if (!texts.empty()) {
    text = texts.front();
    initial_color = text->color;
  }
  while (!World::instance) co_await engine::NextFrame();
  if (auto* canvas = node()->GetComponentInParent<engine::Canvas>(true)) {
    engine::Node* cn = canvas->node();
    // Read before the parent changes. The scale is the accumulated one, so that scaled former
    // parents still count once the canvas hangs under the world node.
    const engine::Vector3 p = cn->position(), s = cn->lossyScale();
    const engine::Quaternion q = cn->rotation();
    cn->SetParent(World::instance->node(), false);
    cn->SetLocalPosition(p);
    cn->SetLocalRotation(q);
    cn->SetLocalScale(s);
  }
  co_await engine::NextFrame();
  auto tracker = VelourUI::Controller::HoverTracker(this);
  if (!tracker) co_return;
  // The handlers are attached last, so they cannot run before the text and its initial color have
  // been read.
  tracker->onEnter().Add(this, &TutorialCloseBtn::Ht_onEnter);
  tracker->onLeave().Add(this, &TutorialCloseBtn::Ht_onLeave);
  tracker->onTriggerDown().Add(this, &TutorialCloseBtn::Ht_onTriggerDown);
  tracker->onTriggerUp().Add(this, &TutorialCloseBtn::Ht_onTriggerUp);
}

void TutorialCloseBtn::SetTextColor(const engine::Color& c) {
  if (text) text->color = c;
}

void TutorialCloseBtn::Ht_onEnter(VelourUI::Controller* c) {
  if (World* w = World::instance) ScalerRotater::SetClaw(*c, w->clawDotPrefab);
  SetTextColor(hoverColor);
  c->HapticPulse(400);
}

void TutorialCloseBtn::Ht_onLeave(VelourUI::Controller* c) { SetTextColor(initial_color); }

void TutorialCloseBtn::Ht_onTriggerDown(VelourUI::Controller* c) {
  SetTextColor(clickColor);
  if (auto* s = ControllerSound::Get(*c); s && s->uiHover2Sound) s->uiHover2Sound->Play();
}

void TutorialCloseBtn::Ht_onTriggerUp(VelourUI::Controller* c) {
  // The sign of the stored progress decides the direction, so the same button closes the tutorial
  // and later resumes it at the same step.
  TutorialStep::ToggleOnOrOff(!TutorialStep::TutorialIsVisible());
  SetTextColor(hoverColor);
  if (auto* s = ControllerSound::Get(*c); s && s->uiSelectSound) s->uiSelectSound->Play();
}

}  // namespace fab
