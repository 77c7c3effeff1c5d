/*
 * Joins separately loaded engine scenes into one game world: described levels are loaded
 * additively, one of them is made active behind a black screen, and the start point nearest the
 * player's head tells which level a place belongs to. A static initializer plugs these functions
 * into World, SFSave and SFLoad before the program proper runs. A level switch goes through three
 * stages: black at once, a queued scene change, then a queued fade back in. The components do
 * their work in Start, and static scenery is split there into a displayed half under the world
 * node and a colliding half under the registry.
 */
#include "game/scenes.h"

#include <algorithm>
#include <limits>
#include <map>
#include <memory>

#include "core/geometry.h"
#include "core/world.h"
#include "engine/content.h"
#include "engine/engine.h"
#include "engine/log.h"
#include "engine/physics/collider.h"
#include "engine/render/mesh_renderer.h"
#include "engine/routine.h"
#include "engine/scene.h"
#include "save/sf_load.h"
#include "save/sf_save.h"
#include "vrui/velour.h"

namespace fab {

REGISTER_ASSET(SceneDescription);
REGISTER_COMPONENT(StartPoint);
REGISTER_COMPONENT(StartingPoint);
REGISTER_COMPONENT(LoadingScene);
REGISTER_COMPONENT(StaticWorld);

namespace {

// Additive loads asked for and not finished yet, so that a second call in the same frame loads nothing twice.
std::map<std::string, std::shared_ptr<engine::SceneLoad>>& PendingLoads() {
  // A function-local static is built on first use, whatever the order of static initializers.
  // Finished loads stay in the map until they are replaced or the engine resets, so readers must
  // check isDone.
  static std::map<std::string, std::shared_ptr<engine::SceneLoad>> m;
  return m;
}

SceneDescription* DescriptionNamed(const std::string& name) {
  SceneDescription* found = nullptr;
  // A later description with the same name replaces an earlier one, as the save reader's table does.
  for (SceneDescription* d : SceneDescription::LoadAllSceneDescriptions())
    if (d->sceneName == name) found = d;
  return found;
}

void VelourFade(float alpha, float duration) {
  VelourUI::Velour::FadeToColor(engine::Color(0, 0, 0, alpha), duration);
}

// Through the world's hook, so that every fade of the game goes one way.
void FadeScreen(float alpha, float duration) {
  if (auto& fade = World::hooks().fadeScreen) fade(alpha, duration);
}

// The casts also match classes derived from these two.
bool IsRenderPart(const engine::Component& c) {
  return dynamic_cast<const engine::MeshRenderer*>(&c) || dynamic_cast<const engine::MeshFilter*>(&c);
}

// The two World hooks are set only if still empty, so one installed earlier wins; the save hooks
// are overwritten unconditionally.
const bool kHooks = [] {
  World::Hooks& h = World::hooks();
  if (!h.ensureAdditionalScenesLoaded)
    h.ensureAdditionalScenesLoaded = &SceneDescription::EnsureAllScenesLoaded;
  if (!h.fadeScreen) h.fadeScreen = &VelourFade;
  SFSave::nearest_start_point = [] {
    SFSave::StartPoint out;
    SceneDescription* d = nullptr;
    StartPoint::FindClosest(out.position, d);
    // The scene name keeps its default when there is no start point near or the nearest one has no
    // description.
    if (d) out.scene_name = d->sceneName;
    return out;
  };
  SFLoad::scene_names = [] {
    std::vector<std::string> names;
    for (SceneDescription* d : SceneDescription::LoadAllSceneDescriptions()) names.push_back(d->sceneName);
    return names;
  };
  SFLoad::switch_to_scene = [](const std::string& name) {
    // An unknown name does nothing at all; in particular the screen is not blackened, since no
    // switch would follow to bring it back.
    if (SceneDescription* d = DescriptionNamed(name)) d->SwitchWithFadeIn();
  };
  // An unfinished entry kept across a reset would make EnsureAllScenesLoaded skip that scene for
  // good.
  engine::Engine::hooks().reset.Add([] { PendingLoads().clear(); });
  return true;
}();

}  // namespace

// --- scene descriptions ---

void SceneDescription::OnLoaded(engine::LoadContext& ctx) {
  if (sceneName.empty()) {
    ctx.field_path = {"sceneName"};
    ctx.Fail(engine::ContentErrorCode::Invalid, "a scene description needs a scene name");
  }
}

std::vector<SceneDescription*> SceneDescription::LoadAllSceneDescriptions() {
  // A content tree without levels (tools, tests) has no such folder.
  if (engine::Content::List(folder).empty()) return {};
  return engine::Content::LoadAll<SceneDescription>(folder);
}

void SceneDescription::EnsureAllScenesLoaded() {
  std::vector<std::string> names;
  for (SceneDescription* d : LoadAllSceneDescriptions()) names.push_back(d->sceneName);
  // std::unique drops only adjacent duplicates, so the sort has to come first: B, A, B becomes A,
  // B, B and then A, B, and a scene named by two descriptions is loaded once.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  auto& pending = PendingLoads();
  for (const std::string& name : names) {
    if (engine::SceneManager::GetSceneByName(name)) continue;
    auto it = pending.find(name);
    // A finished entry whose scene is no longer found falls through and is loaded again.
    if (it != pending.end() && !it->second->isDone) continue;
    pending[name] = engine::SceneManager::LoadSceneAdditive(name);
  }
}

void SceneDescription::SwitchWithFadeIn() {
  FadeScreen(1.0f, 0.0f);
  // The one-shot runs later, so it holds a Ref instead of a bare this. If the Ref is null by then,
  // SwitchToScene logs the error and still queues the fade in.
  engine::Ref<SceneDescription> self(this);
  World::OneShotEvent([self] { SwitchToScene(self.get(), [] { FadeScreen(0.0f, FADE_IN_SECONDS); }); });
}

void SceneDescription::SwitchToScene(SceneDescription* target, std::function<void()> done) {
  if (!target) {
    engine::Log::Error("SwitchToScene(null)");
  } else if (engine::Scene* s = engine::SceneManager::GetSceneByName(target->sceneName)) {
    engine::SceneManager::SetActiveScene(s);
  } else {
    engine::Log::Error("SwitchToScene: scene '{}' is not loaded", target->sceneName);
  }
  if (done) World::OneShotEvent(std::move(done));
}

bool SceneDescription::IsActiveScene() const {
  engine::Scene* s = engine::SceneManager::GetActiveScene();
  return s && s->name() == sceneName;
}

// --- start points ---

void StartPoint::Start() {
  // A description set in the content wins. Otherwise the walk starts at this node itself and stops
  // at the first GeometryAdditional, even if that one has no description.
  if (sceneDescription) return;
  for (engine::Node* n = node(); n; n = n->parent())
    if (auto* add = n->GetComponent<GeometryAdditional>()) {
      sceneDescription = add->sceneDescription;
      return;
    }
}

bool StartPoint::FindClosest(engine::Vector3& position, SceneDescription*& scene_description) {
  position = engine::Vector3(0.0f);
  scene_description = nullptr;
  Geometry* g = World::geometry;
  if (!g || !g->node()) return false;
  // Start points sit under the registry, in the physics frame, so the head's global position is
  // converted before comparing. Without a head transform the distances are taken from the origin.
  engine::Vector3 head(0.0f);
  if (engine::Node* h = VelourUI::Velour::GetHeadTransform())
    head = World::instance ? World::instance->GetPhysicsPos(h->position()) : h->position();
  StartPoint* best = nullptr;
  float best_d2 = std::numeric_limits<float>::infinity();
  for (StartPoint* sp : g->node()->GetComponentsInChildren<StartPoint>()) {
    // Squared distances give the same order without a root: 2 and 3 compare as 4 and 9.
    const float d2 = glm::dot(sp->node()->position() - head, sp->node()->position() - head);
    if (d2 < best_d2) {
      best_d2 = d2;
      best = sp;
    }
  }
  if (!best) return false;
  position = best->node()->position();
  scene_description = best->sceneDescription;
  return true;
}

void StartingPoint::Start() {
  if (World* w = World::instance) w->node()->SetPosition(node()->position());
  // The whole node goes, with its children, even when there was no world to move.
  engine::Destroy(node());
}

// --- loading ---

namespace {
// The name is taken by value because the coroutine outlives the call; a reference could dangle
// after the first wait.
engine::Routine LoadAfterOneFrame(std::string scene) {
  co_await engine::NextFrame();
  engine::SceneManager::LoadScene(scene);
}
}  // namespace

void LoadingScene::Start() { StartRoutine(LoadAfterOneFrame(editWorldStatic ? EDIT_SCENE : GAME_SCENE)); }

// --- static scenery ---

void StaticWorld::Start() {
  if (is_copy) {
    engine::Log::Error("ignored StaticWorld component with is_copy=true");
    return;
  }
  World* world = World::instance;
  Geometry* g = World::geometry;
  if (!world || !g) {
    engine::Log::Error("StaticWorld '{}': no world or registry in the scene", node()->name);
    return;
  }
  engine::Node* shown = node();
  // The local pose is read before the parent changes and written to both halves. The world node
  // maps physics to global space, so equal local poses make the colliders match what is displayed.
  const engine::Vector3 p = shown->localPosition();
  const engine::Quaternion r = shown->localRotation();
  const engine::Vector3 s = shown->localScale();
  shown->SetParent(world->node(), false);
  shown->SetLocalPositionAndRotation(p, r);
  shown->SetLocalScale(s);

  // Colliders only: renderers, mesh holders and this component are never copied.
  const StaticWorld* self = this;
  // The clone must be taken before the colliders below are destroyed, as it gets its own from
  // them. This component is left out because a copied one would run Start in its turn.
  auto copy =
      engine::CloneTree(shown, [self](const engine::Component& c) { return &c != self && !IsRenderPart(c); });
  engine::Node* collider_root = engine::Node::Attach(std::move(copy), g->node());
  collider_root->SetLocalPositionAndRotation(p, r);
  collider_root->SetLocalScale(s);
  collision_copy = collider_root;

  for (engine::MeshRenderer* mr : shown->GetComponentsInChildren<engine::MeshRenderer>(true))
    mr->node()->SetLayer(0);
  for (engine::Collider* c : shown->GetComponentsInChildren<engine::Collider>(true)) {
    // Off at once: the display copy must not collide for the rest of this frame either.
    c->SetEnabled(false);
    engine::Destroy(c);
  }
  // Only the component goes; the node stays as the displayed half.
  engine::Destroy(this);
}

}  // namespace fab
