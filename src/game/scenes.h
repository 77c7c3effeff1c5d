// The components that tie engine scenes into one game world: start points (where the player may stand
// and which level that place belongs to), the starting point that places the world node, the loading
// component that leaves a hub scene for the game scene, and static scenery, shown under the world node
// and colliding under the registry. scenes.cpp also installs the world's level-loading and fade hooks and
// the save writer's and reader's scene hooks.
#pragma once

#include "engine/component.h"
#include "engine/math.h"
#include "game/scene_description.h"

namespace fab {

class StartPoint : public engine::Component {
 public:
  SceneDescription* sceneDescription = nullptr;
  template <class F>
  static void Fields(F& f) {
    f.Add(FAB_FIELD(StartPoint, sceneDescription));
  }
  // Without a description of its own it takes that of the nearest enclosing additional geometry.
  void Start() override;

  // The start point under the registry nearest the head, in the physics frame (the first of equally near
  // ones). False, with the zero vector and no description, when there is none.
  static bool FindClosest(engine::Vector3& position, SceneDescription*& scene_description);
};

// Moves the world node to its own position at start, then removes itself.
class StartingPoint : public engine::Component {
 public:
  void Start() override;
};

// One frame after its start, loads "EditWorldStatic" or the game scene "SampleScene".
class LoadingScene : public engine::Component {
 public:
  bool editWorldStatic = false;
  template <class F>
  static void Fields(F& f) {
    f.Add(FAB_FIELD(LoadingScene, editWorldStatic));
  }
  void Start() override;

  static constexpr const char* GAME_SCENE = "SampleScene";
  static constexpr const char* EDIT_SCENE = "EditWorldStatic";
};

// Static scenery. At start the object moves under the world node (keeping its local pose) and keeps only
// its renderers, on layer 0; a copy under the registry with the same local pose keeps only its colliders.
// The copy is built without the renderers in the first place, so large levels start quickly.
class StaticWorld : public engine::Component {
 public:
  bool is_copy = false;
  template <class F>
  static void Fields(F& f) {
    f.Add(FAB_FIELD(StaticWorld, is_copy));
  }
  void Start() override;
  // The collision copy of the last start (tests and the benchmark).
  engine::Ref<engine::Node> collision_copy;
};

}  // namespace fab
