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
#include "game/scene_description.h"

namespace engine {
class Mesh;
class Material;
class MaterialPropertyBlock;
class Template;
class Texture2D;
class ParticleSystem;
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
  // Set on the game scene's world only: its start loads every level scene of the scene descriptions.
  // Demo scenes with a world of their own stay alone.
  bool loadLevelScenes = false;
  // Made from transparentCMaterial on first need, with culling off.
  engine::Material* noCullTransparentCMaterial = nullptr;

  template <class F>
  static void Fields(F& f) {
    f.Add(FAB_FIELD(World, bubbleMesh))
        .Add(FAB_FIELD(World, bubbleMaterial))
        .Add(FAB_FIELD(World, emptyBubbleMaterial))
        .Add(FAB_FIELD(World, highlightObjectMaterial))
        .Add(FAB_FIELD(World, ssBubbleMesh))
        .Add(FAB_FIELD(World, ssBubbleMaterial))
        .Add(FAB_FIELD(World, connectorMesh))
        .Add(FAB_FIELD(World, connectorInputMaterial))
        .Add(FAB_FIELD(World, connectorOutputMaterial))
        .Add(FAB_FIELD(World, connectorManualMaterial))
        .Add(FAB_FIELD(World, portalBeamMesh))
        .Add(FAB_FIELD(World, portalBeamMaterial))
        .Add(FAB_FIELD(World, draggingObjectColor))
        .Add(FAB_FIELD(World, destroyColor1))
        .Add(FAB_FIELD(World, destroyColor2))
        .Add(FAB_FIELD(World, transparentCMaterial))
        .Add(FAB_FIELD(World, transparentZMaterial))
        .Add(FAB_FIELD(World, floatingItemPrefab))
        .Add(FAB_FIELD(World, emptyDescription))
        .Add(FAB_FIELD(World, expandContractParticleSystem))
        .Add(FAB_FIELD(World, configPanelPrefab))
        .Add(FAB_FIELD(World, polePrefab))
        .Add(FAB_FIELD(World, clawOpenPrefab))
        .Add(FAB_FIELD(World, clawDragWorldPrefab))
        .Add(FAB_FIELD(World, clawDotPrefab))
        .Add(FAB_FIELD(World, windZoneEffectMaterial))
        .Add(FAB_FIELD(World, teleportParticleSystemPrefab))
        .Add(FAB_FIELD(World, progressbarCanvasPrefab))
        .Add(FAB_FIELD(World, extraFabrikonColliders))
        .Add(FAB_FIELD(World, infoSheetBkgndReached))
        .Add(FAB_FIELD(World, loadLevelScenes));
  }

  // --- statics of the current world ---
  // Set by Awake, cleared by OnDestroy and on engine reset.
  static inline World* instance = nullptr;
  // Found by Awake or Start (or by the first object that wakes before the world); cleared by the
  // registry's OnDestroy.
  static inline Geometry* geometry = nullptr;
  // The three below are set by UpdateCurrentScales: at Start, and by whoever scales the world node.
  static inline engine::Matrix4x4 current_physics_to_global_matrix{1.0f};
  static inline float current_scale = 1.0f;
  static inline float current_inv_scale = 1.0f;
  // The save reader's "loaded" flag: the world is loaded or prepared as a new game. Cleared by Awake, set by
  // StartNewGame or the save reader.
  static inline bool loaded_ok = false;
  // The assembler recipes of the current world, ordered by `ordering` (stable); filled by Awake.
  static inline std::vector<Recipe*> assembler_recipes;

  // Steps of the scene start owned by other subsystems, each set once by its owner when it loads; an unset
  // one is skipped.
  struct Hooks {
    // Set by the recipe panel; called from Awake with the sorted assembler recipes.
    std::function<void(const std::vector<Recipe*>&)> setupAssemblerRecipes;
    // Set by the game's controller class when its library loads; called from Awake.
    std::function<void()> installControllerClass;
    // Set by the tutorial; called at Start and again at the end of the first frame.
    std::function<void()> hideTutorials;
    // Set by the scene switcher; called at Start of a world with loadLevelScenes.
    std::function<void()> ensureAdditionalScenesLoaded;
    // Set by the VR facade's fades; called at Start (to black at once) and at the end of the third frame.
    std::function<void(float alpha, float duration)> fadeScreen;
    // Set by the save reader: loads the current slot's save or prepares a new game. A failed load skips
    // the tutorial start. Unset: StartNewGame().
    enum class LoadResult { NewGame, FileLoaded, Failed };
    std::function<LoadResult()> loadSaveFileIfExists;
    // Set by the tutorial; called the frame after the save is loaded.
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

// Marks the content root of an additional scene: re-parented under the registry at scene start. Start
// points inside it belong to its scene description.
class GeometryAdditional : public engine::Component {
 public:
  SceneDescription* sceneDescription = nullptr;
  template <class F>
  static void Fields(F& f) {
    f.Add(FAB_FIELD(GeometryAdditional, sceneDescription));
  }
};

}  // namespace fab
