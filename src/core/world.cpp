/*
 * Runs the world component: game start, one-shot actions, conversion between global and physics
 * coordinates, mirrored renderers, particles and ghost items. Awake publishes the instance and
 * sorts the recipes; Start then queues the first of three start steps, each of which queues its
 * successor, and LateUpdate runs them a frame apart until a save is loaded or a new game begins.
 * The world's node defines the physics frame. Ghosts are drawn with the matrix cached by
 * UpdateCurrentScales, so they follow the node only as far as its last call.
 */
#include "core/world.h"

#include <algorithm>
#include <limits>

#include "core/geometry.h"
#include "core/geometry_object.h"
#include "core/utils.h"
#include "engine/content.h"
#include "engine/engine.h"
#include "engine/log.h"
#include "engine/random.h"
#include "engine/render/camera.h"
#include "engine/render/graphics.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/render/mesh_renderer.h"
#include "engine/render/particles.h"
#include "engine/render/shader.h"
#include "engine/render/texture.h"
#include "engine/scene.h"
#include "engine/time.h"
#include "vrui/controller.h"

namespace fab {

using engine::Color;
using engine::Matrix4x4;
using engine::Node;
using engine::Quaternion;
using engine::Vector3;

// Being local to the function, the hooks are built on first use, so code running during static
// initialisation can fill them in whatever order the files are initialised.
World::Hooks& World::hooks() {
  static Hooks h;
  return h;
}

// Guards oneshot_event(). The functions here hold it while they touch the queue and release it
// before any action runs.
std::mutex& World::oneshot_lock() {
  static std::mutex m;
  return m;
}

std::vector<std::function<void()>>& World::oneshot_event() {
  static std::vector<std::function<void()>> q;
  return q;
}

// --- creation and scene start ---

void World::Awake() {
  loaded_ok = false;
  instance = this;
  geometry = engine::FindObjectOfType<Geometry>(true);

  // The whole catalogue is read (and its ids checked) before play: saves name item kinds by id.
  ItemDescription::LoadAllItemDescriptions();
  std::vector<Recipe*> recipes = Recipe::LoadAllRecipes();
  SimpleRecipes::AddAll(Recipe::Kind::Constructor, recipes);
  SimpleRecipes::AddAll(Recipe::Kind::Forge, recipes);
  assembler_recipes.clear();
  for (Recipe* r : recipes)
    if (r->machine == Recipe::Kind::Assembler) assembler_recipes.push_back(r);
  // The sort is stable, so recipes with equal ordering keep the order in which they were
  // collected. The hook below receives the sorted list.
  std::stable_sort(assembler_recipes.begin(), assembler_recipes.end(),
                   [](const Recipe* a, const Recipe* b) { return a->ordering < b->ordering; });
  if (hooks().setupAssemblerRecipes) hooks().setupAssemblerRecipes(assembler_recipes);
  if (hooks().installControllerClass) hooks().installControllerClass();
}

void World::Start() {
  if (!geometry) geometry = engine::FindObjectOfType<Geometry>(true);
  if (!geometry) engine::Log::Warning("World: no Geometry in the scene");
  Hooks& h = hooks();
  if (h.hideTutorials) h.hideTutorials();
  if (loadLevelScenes && h.ensureAdditionalScenesLoaded) h.ensureAdditionalScenesLoaded();
  OneShotEvent(&SceneStartFrame0);
  if (engine::Camera* head = engine::Camera::main())
    head->cullingMask &= ~Geometry::HEAD_CAMERA_HIDDEN_LAYERS;
  UpdateCurrentScales();
  if (h.fadeScreen) h.fadeScreen(1.0f, 0.0f);
}

// The scene start continues as a chain of one-shot actions, one per frame.
void World::SceneStartFrame0() {
  // Lands in the queue that RunOneShotActions has already emptied, so the next step waits for the
  // next LateUpdate.
  OneShotEvent(&SceneStartFrame1);
  if (hooks().hideTutorials) hooks().hideTutorials();
}

void World::SceneStartFrame1() {
  if (Geometry* g = geometry) {
    // Gathers the additional geometry under the main geometry's node one step before a game is
    // loaded or started. A component sitting on that very node is skipped, as a node cannot be its
    // own parent.
    for (GeometryAdditional* add : engine::FindObjectsOfType<GeometryAdditional>(true))
      if (add->node() != g->node()) add->node()->SetParent(g->node(), true);
  }
  OneShotEvent(&SceneStartFrame2);
}

void World::SceneStartFrame2() {
  Hooks& h = hooks();
  if (h.fadeScreen) h.fadeScreen(0.0f, 5.0f);
  if (h.loadSaveFileIfExists) {
    // A failed load ends the chain here: no new game is started and the tutorial is not queued.
    // For the other results too, this method leaves StartNewGame to the hook.
    if (h.loadSaveFileIfExists() == Hooks::LoadResult::Failed) return;
  } else {
    StartNewGame();
  }
  OneShotEvent([] {
    if (hooks().startTutorial) hooks().startTutorial();
  });
}

void World::StartNewGame() {
  if (geometry) geometry->game_title.reset();
  // Set before the objects are told, so whatever they call already sees a loaded game.
  loaded_ok = true;
  if (geometry) {
    for (GeometryObject* obj : geometry->geom_objs) obj->KeepExistingObjectForNewGame();
  }
}

void World::LateUpdate() { RunOneShotActions(); }

void World::OnDestroy() {
  loaded_ok = false;
  // If a newer world's Awake has already replaced the instance, its pointers must survive the
  // destruction of this one.
  if (instance == this) {
    instance = nullptr;
    geometry = nullptr;
  }
}

// --- one-shot actions ---

void World::OneShotEvent(std::function<void()> action) {
  // An empty function would throw when called, so it is never queued.
  if (!action) return;
  std::lock_guard<std::mutex> lock(oneshot_lock());
  oneshot_event().push_back(std::move(action));
}

size_t World::PendingOneShotCount() {
  std::lock_guard<std::mutex> lock(oneshot_lock());
  return oneshot_event().size();
}

void World::ClearOneShotActions() {
  std::lock_guard<std::mutex> lock(oneshot_lock());
  oneshot_event().clear();
}

void World::RunOneShotActions() {
  std::vector<std::function<void()>> taken;
  {
    std::lock_guard<std::mutex> lock(oneshot_lock());
    if (oneshot_event().empty()) return;
    // Taking the whole queue lets actions run without the lock, so they can call OneShotEvent
    // without deadlocking. If A and B are queued and A queues C, this call runs A and B, and C
    // waits for the next one.
    taken.swap(oneshot_event());
  }
  for (auto& action : taken) {
    // One failing action must not drop the others queued with it.
    try {
      action();
    } catch (const std::exception& e) {
      engine::Log::Error("one-shot action failed: {}", e.what());
    }
  }
}

// --- frames ---

Vector3 World::GetPhysicsPos(const Vector3& global) const { return node()->InverseTransformPoint(global); }

Vector3 World::GetControllerPhysicsPos(const Vector3& controllerGlobal) const {
  Vector3 p = GetPhysicsPos(controllerGlobal);
  // A controller position with a NaN or infinite part becomes the origin, which keeps such values
  // out of the callers' calculations.
  return CheckFinite::IsFinite(p) ? p : Vector3(0, 0, 0);
}

Vector3 World::GetPhysicsPos(const VelourUI::Controller& controller) const {
  return GetControllerPhysicsPos(controller.position());
}

Quaternion World::GetPhysicsRot(const VelourUI::Controller& controller) const {
  return GetPhysicsRot(controller.rotation());
}

Vector3 World::GetPhysicsVec(const Vector3& global) const { return node()->InverseTransformVector(global); }

Quaternion World::GetPhysicsRot(const Quaternion& global) const {
  // The inverse goes on the left, so GetGlobalRot, which multiplies by the node's rotation on the
  // left, gives the original rotation back.
  return engine::Inverse(node()->rotation()) * global;
}

Vector3 World::GetGlobalPos(const Vector3& physics) const { return node()->TransformPoint(physics); }

Vector3 World::GetGlobalVec(const Vector3& physics) const { return node()->TransformVector(physics); }

Quaternion World::GetGlobalRot(const Quaternion& physics) const { return node()->rotation() * physics; }

void World::UpdateCurrentScales() {
  if (!instance) return;
  current_physics_to_global_matrix = instance->node()->localToWorldMatrix();
  // The y axis stands for all three, so the node is expected to be scaled uniformly and not by
  // zero. A scale of 0.5 gives an inverse of 2.
  current_scale = instance->node()->lossyScale().y;
  current_inv_scale = 1.0f / current_scale;
}

void World::CopyTransform(Node* dst, const Node* src) {
  // Copies local values, so both nodes end up in the same place only if their parents' frames
  // agree.
  dst->SetLocalPositionAndRotation(src->localPosition(), src->localRotation());
  dst->SetLocalScale(src->localScale());
}

// --- renderer mirroring ---

namespace {

// A source node's mirror, made on first need under the mirror of its parent.
struct LazyMirror {
  Node* source;
  // Points into the caller's stack frame during the recursion; null for the topmost node, which
  // uses root_parent instead.
  LazyMirror* parent;
  Node* root_parent;
  Node* mirror = nullptr;

  // Creates missing ancestors first, so a chain a, b, c with a renderer on c alone still gets all
  // three mirrors with their transforms, while branches without renderers get none. The object's
  // renderer is attached inside the test, thus once per mirror.
  Node* Get() {
    if (!mirror) {
      mirror = Node::Create(source->name, parent ? parent->Get() : root_parent);
      World::CopyTransform(mirror, source);
      if (auto* obj = source->GetComponent<GeometryObject>()) obj->AttachExternalRenderer(mirror);
    }
    return mirror;
  }
};

void MirrorRenderers(LazyMirror& lazy) {
  Node* src = lazy.source;
  if (auto* renderer = src->GetComponent<engine::MeshRenderer>()) {
    auto* filter = src->GetComponent<engine::MeshFilter>();
    // Renderers on the lightmap-only layer get no copy but are still removed from the source
    // below.
    if (src->layer() != Geometry::LIGHTMAP_ONLY_LAYER) {
      Node* m = lazy.Get();
      m->AddComponent<engine::MeshFilter>()->mesh = filter ? filter->mesh : nullptr;
      auto* copy = m->AddComponent<engine::MeshRenderer>();
      copy->materials = renderer->materials;
      // Has to be read before the source renderer is switched off below, or every copy would start
      // disabled.
      copy->SetEnabled(renderer->enabled());
    }
    // Off at once: destruction only takes effect at the end of the frame.
    renderer->SetEnabled(false);
    engine::Destroy(renderer);
    engine::Destroy(filter);
  }
  for (int i = 0; i < src->childCount(); ++i) {
    LazyMirror child{src->GetChild(i), &lazy, nullptr};
    MirrorRenderers(child);
  }
}

}  // namespace

Node* World::MoveRenderers(Node* source) {
  if (!source) return nullptr;
  // The top mirror takes over the source's local transform directly under the world's node, so it
  // matches the source's place only if the source's parent shares that frame. The result is null
  // when nothing needed a mirror.
  LazyMirror root{source, nullptr, node()};
  MirrorRenderers(root);
  return root.mirror;
}

// --- effects ---

void World::BubblePopEffect(const Vector3& p) {
  engine::ParticleSystem* ps = expandContractParticleSystem.get();
  if (!ps) return;
  for (int i = 0; i < 20; ++i) {
    Vector3 d = engine::Random::onUnitSphere();
    engine::ParticleSystem::EmitParams e;
    // Particles start on a sphere of radius 0.3 around the point and fly straight outwards, as
    // position and velocity share one direction.
    e.position = p + 0.3f * d;
    e.velocity = d * engine::Random::Range(1.0f, 2.5f);
    e.color = Color(0.5f, 0.5f, 0.5f, 1.0f);
    ps->Emit(e);
  }
}

void World::ConveyorEffect(const Vector3& physics_p0, const Vector3& velocity0, const Vector3& physics_p1,
                           const Vector3& velocity1) {
  engine::ParticleSystem* ps = expandContractParticleSystem.get();
  if (!ps) return;
  for (int i = 0; i < 30; ++i) {
    Vector3 d = engine::Random::onUnitSphere();
    // One random fraction serves both position and velocity: at 0.25 a particle starts a quarter
    // of the way along and carries a quarter of the change in velocity, plus a random kick of
    // length 2.5.
    float t = engine::Random::value();
    engine::ParticleSystem::EmitParams e;
    e.position = physics_p0 + t * (physics_p1 - physics_p0);
    e.velocity = 2.5f * d + velocity0 + t * (velocity1 - velocity0);
    ps->Emit(e);
  }
}

void World::EmitSingleParticle(const Vector3& p, const Color& color, const Vector3* velocity) {
  engine::ParticleSystem* ps = expandContractParticleSystem.get();
  if (!ps) return;
  engine::ParticleSystem::EmitParams e;
  e.position = p;
  e.velocity = velocity ? *velocity : engine::Random::onUnitSphere();
  e.color = color;
  ps->Emit(e);
}

// --- ghosts ---

void World::HideTransparentCZ(float& alpha, bool extra_time, bool unlimited) {
  if (unlimited) {
    // Adding frame time to minus infinity leaves it unchanged, so the ghost stays hidden until
    // alpha is set anew.
    alpha = -std::numeric_limits<float>::infinity();
  } else {
    alpha = extra_time ? GHOST_DELAY_EXTRA : GHOST_DELAY;
  }
}

bool World::MustShowTransparentCZ(float& alpha) {
  // Alpha doubles as a timer: from -0.5 the ghost stays hidden for half a second, then fades in
  // over one second and stops at 1.
  if (alpha < 1.0f) alpha = std::min(alpha + engine::Time::deltaTime, 1.0f);
  return alpha > 0.0f;
}

engine::MaterialPropertyBlock* World::GetMpb() {
  static engine::MaterialPropertyBlock block;
  return &block;
}

void World::DrawTransparentCZ(ItemDescription* descr, const Vector3& position, float alpha) {
  static const int prop_bad_reception = engine::Shader::PropertyToID("_BadReception");
  static const int prop_color = engine::Shader::PropertyToID("_Color");
  static const int prop_main_tex = engine::Shader::PropertyToID("_MainTex");
  engine::Mesh* mesh = descr ? descr->GetMesh() : nullptr;
  if (!mesh) return;
  const Matrix4x4 m =
      current_physics_to_global_matrix * engine::TRS(position, engine::QUATERNION_IDENTITY, Vector3(0.7f));
  if (!descr->textureWithAlpha && transparentZMaterial)
    for (int i = 0; i < mesh->subMeshCount(); ++i)
      engine::Graphics::DrawMesh(mesh, m, transparentZMaterial, 0, nullptr, i);

  Color color = descr->transparentCColor;
  // A zero alpha marks a colour not yet looked up. The material's colour is stored in the
  // description for later draws; without a material the lookup is repeated next time.
  if (color.w == 0.0f) {
    engine::MeshRenderer* r = descr->GetPrefabRenderer();
    engine::Material* mat = r ? r->sharedMaterial() : nullptr;
    if (mat) {
      color = mat->color();
      descr->transparentCColor = color;
    }
  }
  engine::MaterialPropertyBlock* block = GetMpb();
  block->SetVector(prop_bad_reception, engine::Vector4(alpha * 0.5f, 1.0f / node()->lossyScale().y,
                                                       engine::GetPosition(m).y, 0.0f));
  block->SetColor(prop_color, color);
  if (descr->textureWithAlpha) block->SetTexture(prop_main_tex, descr->GetTexture());

  engine::Material* material = transparentCMaterial;
  if (descr->noCullWithTransparentC && transparentCMaterial) {
    // The copy is made once and kept, so turning culling off does not affect other items drawn
    // with the shared material.
    if (!noCullTransparentCMaterial) {
      noCullTransparentCMaterial = engine::Material::Copy(transparentCMaterial);
      noCullTransparentCMaterial->SetFloat("_CullMode", 0.0f);
      noCullTransparentCMaterial->cull = engine::CullMode::Off;
    }
    material = noCullTransparentCMaterial;
  }
  if (material)
    for (int i = 0; i < mesh->subMeshCount(); ++i)
      engine::Graphics::DrawMesh(mesh, m, material, 0, nullptr, i, block);
  // The block is shared by all users of GetMpb; without clearing, an item that sets no texture
  // would inherit the previous one's.
  block->Clear();
}

// Engine::Reset frees every asset and scene: drop what points at them and the queued actions.
static const bool kWorldResetHook = [] {
  engine::Engine::hooks().reset.Add([] {
    World::ClearOneShotActions();
    World::instance = nullptr;
    World::geometry = nullptr;
    World::loaded_ok = false;
    World::assembler_recipes.clear();
    // Identity and a scale of 1 agree with each other, so the cached values stay consistent until
    // UpdateCurrentScales runs for the next world.
    World::current_physics_to_global_matrix = Matrix4x4(1.0f);
    World::current_scale = World::current_inv_scale = 1.0f;
    SimpleRecipes::ClearAll();
  });
  return true;
}();

REGISTER_COMPONENT(World);
REGISTER_COMPONENT(GeometryAdditional);

}  // namespace fab
