// World: the component on the world node, the node the player moves and scales. It maps the physics frame
// (where everything is simulated, under the registry node at the origin) onto the global frame (what is
// seen), keeps the handles of the scene singletons, runs the one-shot action queue once per frame in its
// LateUpdate, drives the scene start over four frames, mirrors objects' renderers into the visible tree,
// and draws item ghosts and particle effects. One world at a time; its statics belong to the current one.
//
// Work that belongs to other subsystems (tutorial, additional scenes, screen fades, the save reader, the
// recipe panel, the game's controller class) is reached through World::hooks(), set once by those
// subsystems; without a hook that step is skipped, and without a save reader a new game starts.
#pragma once

#include <functional>
#include <mutex>
#include <vector>

#include "core/catalogue.h"
#include "engine/component.h"
#include "engine/math.h"
#include "engine/physics/collider.h"

namespace engine {
class Mesh;
class Material;
class MaterialPropertyBlock;
class Template;
class Texture2D;
class ParticleSystem;
class Camera;
}  // namespace engine

namespace VelourUI {
class Controller;
}

namespace fab {

class Geometry;

class World : public engine::Component {
 public:
  // --- settings (content fields; shared assets, never owned) ---
  engine::Mesh* bubbleMesh = nullptr;
  engine::Material* bubbleMaterial = nullptr;
  engine::Material* emptyBubbleMaterial = nullptr;
  engine::Material* highlightObjectMaterial = nullptr;
  engine::Mesh* ssBubbleMesh = nullptr;
  engine::Material* ssBubbleMaterial = nullptr;
  engine::Mesh* connectorMesh = nullptr;
  engine::Material* connectorInputMaterial = nullptr;
  engine::Material* connectorOutputMaterial = nullptr;
  engine::Material* connectorManualMaterial = nullptr;
  engine::Mesh* portalBeamMesh = nullptr;
  engine::Material* portalBeamMaterial = nullptr;
  engine::Color draggingObjectColor{0.4f, 0.8f, 1.0f, 1.0f};
  engine::Color destroyColor1{1.0f, 0.3f, 0.2f, 1.0f};
  engine::Color destroyColor2{1.0f, 0.8f, 0.2f, 1.0f};
  engine::Material* transparentCMaterial = nullptr;
  engine::Material* transparentZMaterial = nullptr;
  engine::Template* floatingItemPrefab = nullptr;
  ItemDescription* emptyDescription = nullptr;
  engine::Ref<engine::ParticleSystem> expandContractParticleSystem;
  engine::Template* configPanelPrefab = nullptr;
  engine::Template* polePrefab = nullptr;
  engine::Template* clawOpenPrefab = nullptr;
  engine::Template* clawDragWorldPrefab = nullptr;
  engine::Template* clawDotPrefab = nullptr;
  engine::Material* windZoneEffectMaterial = nullptr;
  engine::Template* teleportParticleSystemPrefab = nullptr;
  engine::Template* progressbarCanvasPrefab = nullptr;
  // Colliders the game's hand controllers probe besides the physics frame's.
  std::vector<engine::Ref<engine::Collider>> extraFabrikonColliders;
  std::vector<engine::Texture2D*> infoSheetBkgndReached;
  // Made from transparentCMaterial on first need, with culling off.
  engine::Material* noCullTransparentCMaterial = nullptr;

  template <class F>
  static void Fields(F& f) {
    f.Add("bubbleMesh", &World::bubbleMesh)
        .Add("bubbleMaterial", &World::bubbleMaterial)
        .Add("emptyBubbleMaterial", &World::emptyBubbleMaterial)
        .Add("highlightObjectMaterial", &World::highlightObjectMaterial)
        .Add("ssBubbleMesh", &World::ssBubbleMesh)
        .Add("ssBubbleMaterial", &World::ssBubbleMaterial)
        .Add("connectorMesh", &World::connectorMesh)
        .Add("connectorInputMaterial", &World::connectorInputMaterial)
        .Add("connectorOutputMaterial", &World::connectorOutputMaterial)
        .Add("connectorManualMaterial", &World::connectorManualMaterial)
        .Add("portalBeamMesh", &World::portalBeamMesh)
        .Add("portalBeamMaterial", &World::portalBeamMaterial)
        .Add("draggingObjectColor", &World::draggingObjectColor)
        .Add("destroyColor1", &World::destroyColor1)
        .Add("destroyColor2", &World::destroyColor2)
        .Add("transparentCMaterial", &World::transparentCMaterial)
        .Add("transparentZMaterial", &World::transparentZMaterial)
        .Add("floatingItemPrefab", &World::floatingItemPrefab)
        .Add("emptyDescription", &World::emptyDescription)
        .Add("expandContractParticleSystem", &World::expandContractParticleSystem)
        .Add("configPanelPrefab", &World::configPanelPrefab)
        .Add("polePrefab", &World::polePrefab)
        .Add("clawOpenPrefab", &World::clawOpenPrefab)
        .Add("clawDragWorldPrefab", &World::clawDragWorldPrefab)
        .Add("clawDotPrefab", &World::clawDotPrefab)
        .Add("windZoneEffectMaterial", &World::windZoneEffectMaterial)
        .Add("teleportParticleSystemPrefab", &World::teleportParticleSystemPrefab)
        .Add("progressbarCanvasPrefab", &World::progressbarCanvasPrefab)
        .Add("extraFabrikonColliders", &World::extraFabrikonColliders)
        .Add("infoSheetBkgndReached", &World::infoSheetBkgndReached);
  }

  // --- statics of the current world ---
  static inline World* instance = nullptr;
  static inline Geometry* geometry = nullptr;
  static inline engine::Matrix4x4 current_physics_to_global_matrix{1.0f};
  static inline float current_scale = 1.0f;
  static inline float current_inv_scale = 1.0f;
  // The save reader's "loaded" flag: the world is loaded or prepared as a new game. Cleared at creation.
  static inline bool loaded_ok = false;
  // The assembler recipes of the current world, ordered by `ordering` (stable).
  static inline std::vector<Recipe*> assembler_recipes;

  // Steps of the scene start owned by other subsystems; each may be empty.
  struct Hooks {
    std::function<void(World&)> onCreate;  // find the panels and the save manager
    std::function<void(const std::vector<Recipe*>&)> setupAssemblerRecipes;
    std::function<void()> installControllerClass;
    std::function<void()> hideTutorials;
    std::function<void()> ensureAdditionalScenesLoaded;
    std::function<engine::Camera*()> headCamera;  // default: the main camera
    std::function<void(float alpha, float duration)> fadeScreen;
    // Loads the current slot's save or prepares a new game; true when a file was loaded. Default:
    // StartNewGame().
    std::function<bool()> loadSaveFileIfExists;
    std::function<void()> startTutorial;
    // Redraws the info sheets' goal images; a null filter means every image (the sheets' ALL).
    std::function<void(ItemDescription* filter)> updateInfoSheetImages;
  };
  static Hooks& hooks();

  // --- conversions between the physics and the global frame ---
  engine::Vector3 GetPhysicsPos(const engine::Vector3& global) const;
  // A controller's global position; a non-finite result becomes the zero vector.
  engine::Vector3 GetControllerPhysicsPos(const engine::Vector3& controllerGlobal) const;
  engine::Vector3 GetPhysicsPos(const VelourUI::Controller& controller) const;
  engine::Quaternion GetPhysicsRot(const VelourUI::Controller& controller) const;
  engine::Vector3 GetPhysicsVec(const engine::Vector3& global) const;
  engine::Quaternion GetPhysicsRot(const engine::Quaternion& global) const;
  engine::Vector3 GetGlobalPos(const engine::Vector3& physics) const;
  engine::Vector3 GetGlobalVec(const engine::Vector3& physics) const;
  engine::Quaternion GetGlobalRot(const engine::Quaternion& physics) const;
  static void UpdateCurrentScales();

  // Runs `action` once, at the end of this frame (or the next, when queued while the queue runs).
  static void OneShotEvent(std::function<void()> action);
  static size_t PendingOneShotCount();
  // Drops every pending action (engine reset: what they point at is gone).
  static void ClearOneShotActions();
  static void CopyTransform(engine::Node* dst, const engine::Node* src);
  // Moves the renderers of a ready object into a mirror tree under the world node; returns the mirror
  // root, or null when the object has no renderers.
  engine::Node* MoveRenderers(engine::Node* source);

  // The new-game path of the start-up: no title, loaded, every registered object made ready.
  static void StartNewGame();

  // --- effects, in the physics frame ---
  void BubblePopEffect(const engine::Vector3& p);
  void ConveyorEffect(const engine::Vector3& physics_p0, const engine::Vector3& velocity0,
                      const engine::Vector3& physics_p1, const engine::Vector3& velocity1);
  void EmitSingleParticle(const engine::Vector3& p, const engine::Color& color,
                          const engine::Vector3* velocity = nullptr);

  // --- item ghosts ---
  static constexpr float GHOST_DELAY = -3.21f;
  static constexpr float GHOST_DELAY_EXTRA = -6.76f;
  static void HideTransparentCZ(float& alpha, bool extra_time, bool unlimited);
  // Grows alpha by the frame time up to 1; true when it is above 0.
  static bool MustShowTransparentCZ(float& alpha);
  void DrawTransparentCZ(ItemDescription* descr, const engine::Vector3& position, float alpha);
  static engine::MaterialPropertyBlock* GetMpb();

  void Awake() override;
  void Start() override;
  void LateUpdate() override;
  void OnDestroy() override;

  // Runs the actions queued so far (the LateUpdate step; tests call it to run the queue directly).
  static void RunOneShotActions();

 private:
  // Ends of frames 0, 1 and 2 of the scene start: hide the tutorials again; move additional scene content
  // under the registry; fade in, load the save or start a new game, and queue the tutorial start.
  static void SceneStartFrame0();
  static void SceneStartFrame1();
  static void SceneStartFrame2();
  static std::mutex& oneshot_lock();
  static std::vector<std::function<void()>>& oneshot_event();
};

// Marks the content root of an additional scene: re-parented under the registry at scene start.
class GeometryAdditional : public engine::Component {};

}  // namespace fab
