// The world frame: creation, the scene start over four frames, the one-shot queue, conversions between
// the frames, renderer mirroring, effects and item ghosts.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <stdexcept>

#include "core/geometry_object.h"
#include "core/world.h"
#include "engine/physics/collider.h"
#include "engine/render/mesh_renderer.h"
#include "engine/render/particles.h"
#include "engine/time.h"
#include "test_world.h"

namespace fab {
namespace {

using engine::Color;
using engine::Matrix4x4;
using engine::Node;
using engine::Quaternion;
using engine::Vector3;

// Records when its readiness step runs.
class ProbeObject : public GeometryObject {
 public:
  // Points at the running test's journal and is null outside a WorldTest, so a probe must check it
  // before writing.
  static inline std::vector<std::string>* journal = nullptr;
  engine::Vector4 NullProjExtra() const override { return {}; }
  engine::Vector4 ComputeHighlightProjExtra(engine::Node*) override { return {}; }
  FabrikonSave::ObjType SF_ObjType() const override { return FabrikonSave::ObjType::Unknown; }
  // The base step runs first, so the entry is written after the object's normal readiness work. It
  // carries the node name but no frame number, unlike the entries made by Note.
  void StartWhenWorldReady() override {
    GeometryObject::StartWhenWorldReady();
    if (journal) journal->push_back("ready " + node()->name);
  }
};

class WorldTest : public fabtest::TestWorld {
 protected:
  void SetUp() override {
    TestWorld::SetUp();
    // Set after the world is built and cleared before the base teardown, so probes destroyed or
    // run during teardown cannot write to the journal.
    ProbeObject::journal = &journal;
  }
  void TearDown() override {
    ProbeObject::journal = nullptr;
    TestWorld::TearDown();
  }
  // Frames are counted from first_frame, which makes the expected entries independent of how many
  // frames ran before.
  void Note(const std::string& what) {
    journal.push_back(what + " @" + std::to_string(engine::Time::frameCount - first_frame));
  }
  std::vector<std::string> journal;
  // Taken when the fixture is constructed, so the next frame to run is number 0. A test that steps
  // frames during its setup has to set it again.
  int64_t first_frame = engine::Time::frameCount + 1;
};

// The first run executes a and b, while c, queued by a, stays pending for the second run. An
// action that queues itself again therefore cannot keep one run going forever.
TEST_F(WorldTest, OneShotActionQueuedDuringTheRunWaitsAFrame) {
  std::vector<std::string> ran;
  World::OneShotEvent([&] {
    ran.push_back("a");
    World::OneShotEvent([&] { ran.push_back("c"); });
  });
  World::OneShotEvent([&] { ran.push_back("b"); });
  World::RunOneShotActions();
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(World::PendingOneShotCount(), 1u);
  World::RunOneShotActions();
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "b", "c"}));
  // A further run with an empty queue does nothing, which shows that finished actions are not
  // kept.
  World::RunOneShotActions();
  EXPECT_EQ(ran.size(), 3u);
}

// Here the queue is emptied by the frame itself and not by a direct call. The second step shows
// that the action is not repeated.
TEST_F(WorldTest, OneShotActionsRunInTheWorldsLateUpdate) {
  StartWorld();
  int ran = 0;
  World::OneShotEvent([&] { ++ran; });
  EXPECT_EQ(ran, 0);
  Step(1);
  EXPECT_EQ(ran, 1);
  Step(1);
  EXPECT_EQ(ran, 1);
}

// An exception is caught per action and logged, so the action queued after the failing one still
// runs in the same pass.
TEST_F(WorldTest, FailingOneShotActionDoesNotDropTheOthers) {
  bool later_ran = false;
  World::OneShotEvent([] { throw std::runtime_error("boom"); });
  World::OneShotEvent([&] { later_ran = true; });
  World::RunOneShotActions();
  EXPECT_TRUE(later_ran);
  EXPECT_TRUE(LoggedContaining("boom"));
}

TEST_F(WorldTest, SceneStartRunsOverFourFrames) {
  // A fresh world built with hooks that record the frame they run in.
  Destroy(world_node);
  // Destruction takes effect during a frame, so one step is needed before the new world is made.
  // Frame counting restarts afterwards.
  Step(1);
  first_frame = engine::Time::frameCount + 1;
  auto& h = World::hooks();
  h.hideTutorials = [&] { Note("hide"); };
  h.fadeScreen = [&](float alpha, float duration) {
    Note("fade " + std::to_string(static_cast<int>(alpha)) + " " +
         std::to_string(static_cast<int>(duration)));
  };
  h.loadSaveFileIfExists = [&] {
    // The entry records whether the world already counted as loaded when the hook began. The
    // expected plain "load" means it did not; StartNewGame, called next, is what makes it loaded
    // and the objects ready.
    Note(World::loaded_ok ? "load (loaded)" : "load");
    World::StartNewGame();
    return World::Hooks::LoadResult::NewGame;
  };
  h.startTutorial = [&] { Note("tutorial"); };

  // Both objects exist before the new world does, so the scene start has to pick them up: the
  // probe as a registered object, the other as additional content.
  Node* obj = Node::Create("Machine");
  obj->AddComponent<ProbeObject>();
  Node* extra = Node::Create("Extra");
  extra->AddComponent<GeometryAdditional>();
  world_node = engine::Instantiate(engine::Content::Load<engine::Template>("FabrikonItems/world/World"));
  EXPECT_FALSE(World::loaded_ok);

  // Each single step is one frame of the start. The additional content is still unparented after
  // frame 0 and joins in frame 1, before loading happens in frame 2.
  Step(1);
  EXPECT_EQ(extra->parent(), nullptr);
  Step(1);
  EXPECT_EQ(extra->parent(), registry_node) << "additional content joins the registry at the end of frame 1";
  Step(1);
  EXPECT_TRUE(World::loaded_ok);
  Step(1);
  // Tutorials are hidden twice in frame 0, around the instant fade to 1. In frame 2 the fade back
  // to 0 is started before loading, and the tutorial waits until frame 3, after the objects are
  // ready.
  EXPECT_EQ(journal, (std::vector<std::string>{"hide @0", "fade 1 0 @0", "hide @0", "fade 0 5 @2", "load @2",
                                               "ready Machine", "tutorial @3"}));
  EXPECT_EQ(obj->parent(), registry_node);
}

TEST_F(WorldTest, NewGameWithoutSaveReaderMakesRegisteredObjectsReady) {
  // With no load hook the world starts a new game on its own, which clears the old title and
  // readies the objects already registered.
  World::hooks().loadSaveFileIfExists = nullptr;
  geometry->game_title = "Old title";
  Node* obj = Node::Create("Mine");
  obj->AddComponent<ProbeObject>();
  StartWorld();
  EXPECT_TRUE(World::loaded_ok);
  EXPECT_FALSE(geometry->game_title.has_value());
  EXPECT_EQ(journal, (std::vector<std::string>{"ready Mine"}));
  EXPECT_EQ(geometry->geom_objs.Count(), 1u);
  // Made at run time: ready a frame after it starts.
  Node* later = Node::Create("Later");
  later->AddComponent<ProbeObject>();
  Step(1);
  EXPECT_EQ(journal.back(), "ready Later");
}

// The start removes the physics layers' bits from the head camera's mask, but must keep layer 0
// and the lightmap-only layer visible.
TEST_F(WorldTest, HeadCameraStopsDrawingPhysicsLayers) {
  StartWorld();
  EXPECT_EQ(camera->cullingMask & Geometry::HEAD_CAMERA_HIDDEN_LAYERS, 0u);
  EXPECT_NE(camera->cullingMask & (1u << Geometry::LIGHTMAP_ONLY_LAYER), 0u);
  EXPECT_NE(camera->cullingMask & 1u, 0u);
}

TEST_F(WorldTest, ConversionsBetweenFrames) {
  StartWorld();
  world_node->SetPosition({1, 2, 3});
  world_node->SetRotation(engine::Euler(0, 90, 0));
  world_node->SetLocalScale(Vector3(2));
  // The static scale and matrix values are cached, so they must be refreshed after the node is
  // moved outside a frame.
  World::UpdateCurrentScales();
  EXPECT_FLOAT_EQ(World::current_scale, 2.0f);
  EXPECT_FLOAT_EQ(World::current_inv_scale, 0.5f);
  EXPECT_EQ(World::current_physics_to_global_matrix, world_node->localToWorldMatrix());

  // Scaling (0.5, -1, 2) by 2 gives (1, -2, 4), the quarter turn about y makes it (4, -2, -1), and
  // adding the position (1, 2, 3) gives (5, 0, 2).
  const Vector3 phys(0.5f, -1, 2);
  const Vector3 global = world->GetGlobalPos(phys);
  EXPECT_NEAR(engine::Distance(global, Vector3(1 + 4, 2 - 2, 3 - 1)), 0, 1e-5f);
  EXPECT_NEAR(engine::Distance(world->GetPhysicsPos(global), phys), 0, 1e-5f);
  // Vectors are scaled and turned but not shifted: (0, 0, 1) becomes (0, 0, 2) and then (2, 0, 0).
  const Vector3 v = world->GetGlobalVec(Vector3(0, 0, 1));
  EXPECT_NEAR(engine::Distance(v, Vector3(2, 0, 0)), 0, 1e-5f);
  EXPECT_NEAR(engine::Distance(world->GetPhysicsVec(v), Vector3(0, 0, 1)), 0, 1e-5f);
  const Quaternion q = engine::Euler(30, 0, 0);
  EXPECT_NEAR(engine::Angle(world->GetPhysicsRot(world->GetGlobalRot(q)), q), 0, 1e-3f);
  // The world's rotation is applied on the left, after the object's own; swapping the factors
  // would give a different rotation here.
  EXPECT_NEAR(engine::Angle(world->GetGlobalRot(q), engine::Euler(0, 90, 0) * q), 0, 1e-3f);
}

TEST_F(WorldTest, NonFiniteControllerPositionBecomesZero) {
  StartWorld();
  const float inf = std::numeric_limits<float>::infinity();
  EXPECT_EQ(world->GetControllerPhysicsPos(Vector3(inf, 0, 0)), Vector3(0, 0, 0));
  // A world scaled to zero has no inverse, so even a finite input has no valid physics position
  // and must give zero.
  world_node->SetLocalScale(Vector3(0));
  EXPECT_EQ(world->GetControllerPhysicsPos(Vector3(1, 1, 1)), Vector3(0, 0, 0));
  world_node->SetLocalScale(Vector3(1));
  // No frame runs after these changes, so the conversion has to follow the node's current
  // transform: (1, 1, 1) less (0, 1, 0) is (1, 0, 1).
  world_node->SetPosition({0, 1, 0});
  EXPECT_EQ(world->GetControllerPhysicsPos(Vector3(1, 1, 1)), Vector3(1, 0, 1));
}

// Refreshing the scales without a world must neither fail nor reset them, so the last value of 3
// remains.
TEST_F(WorldTest, DestroyedWorldIsNotLoadedAndLeavesScalesAlone) {
  StartWorld();
  world_node->SetLocalScale(Vector3(3));
  World::UpdateCurrentScales();
  Destroy(world_node);
  Step(1);
  ASSERT_EQ(World::instance, nullptr);
  EXPECT_FALSE(World::loaded_ok) << "a destroyed world is not loaded";
  World::UpdateCurrentScales();
  EXPECT_FLOAT_EQ(World::current_scale, 3.0f);
}

// The tables are filled while the world is created, so no StartWorld is needed. Each machine kind
// has its own table, hence iron ore is a key for the forge but not for the constructor.
TEST_F(WorldTest, CreationBuildsRecipeTablesAndHandsOverAssemblerRecipes) {
  // The shipped recipes: constructor and forge tables keyed by first input.
  auto& ctor = SimpleRecipes::ByItem(Recipe::Kind::Constructor);
  auto& forge = SimpleRecipes::ByItem(Recipe::Kind::Forge);
  ASSERT_TRUE(ctor.count(Item("iron_ingot")));
  EXPECT_EQ(ctor.at(Item("iron_ingot"))->outputs[0].item, Item("iron_plate"));
  ASSERT_TRUE(forge.count(Item("iron_ore")));
  EXPECT_EQ(forge.at(Item("iron_ore"))->machine, Recipe::Kind::Forge);
  EXPECT_FALSE(ctor.count(Item("iron_ore")));
  ASSERT_FALSE(World::assembler_recipes.empty());
  // Comparing each recipe with its predecessor proves ascending order; equal ordering values are
  // allowed.
  for (size_t i = 1; i < World::assembler_recipes.size(); ++i)
    EXPECT_LE(World::assembler_recipes[i - 1]->ordering, World::assembler_recipes[i]->ordering);
  for (Recipe* r : World::assembler_recipes) EXPECT_EQ(r->machine, Recipe::Kind::Assembler);
}

class WorldTestCatalogueTest : public WorldTest {
 protected:
  // The hooks are set here because the world calls them during its creation, which follows this
  // method in SetUp. Setting them in the test body would be too late. TearDown puts the saved
  // hooks back.
  void ConfigureContent() override {
    UseTestCatalogue();
    World::hooks().setupAssemblerRecipes = [this](const std::vector<Recipe*>& list) { handed_over = list; };
    World::hooks().installControllerClass = [this] { ++controller_installs; };
  }
  std::vector<Recipe*> handed_over;
  int controller_installs = 0;
};

// Recipes 1 and 2 share the first input a_red, so the later one replaces the earlier entry. Being
// marked as ignored keeps recipe 3 from replacing it in turn.
TEST_F(WorldTestCatalogueTest, LaterRecipeWithSameFirstInputWinsAndIgnoredIsLeftOut) {
  auto& ctor = SimpleRecipes::ByItem(Recipe::Kind::Constructor);
  ASSERT_TRUE(ctor.count(Item("a_red")));
  EXPECT_EQ(ctor.at(Item("a_red"))->recipeId, 2) << "r2 comes after r1 and r3 is ignored";
  auto& forge = SimpleRecipes::ByItem(Recipe::Kind::Forge);
  ASSERT_TRUE(forge.count(Item("c_blue")));
  EXPECT_EQ(forge.at(Item("c_blue"))->recipeId, 4);
  EXPECT_FALSE(forge.count(Item("a_red"))) << "only the first input is a key";
  ASSERT_EQ(handed_over.size(), 2u);
  // The list handed over is not in id order: 6 comes before 5.
  EXPECT_EQ(handed_over[0]->recipeId, 6);
  EXPECT_EQ(handed_over[1]->recipeId, 5);
  EXPECT_EQ(controller_installs, 1);
}

TEST_F(WorldTest, ExtraControllerCollidersAreASettingRemappedOnInstantiate) {
  const auto root = data_dir_ / "content";
  std::filesystem::create_directories(root / "WorldSettings");
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before it is loaded below. The colliders are given as node paths relative to the template's
  // root.
  std::ofstream(root / "WorldSettings" / "with_colliders.json") << R"({
    "name": "World", "components": [{"type": "World", "extraFabrikonColliders": ["Rail", "Rail/Knob"]}],
    "children": [{"name": "Rail", "components": [{"type": "BoxCollider"}],
                  "children": [{"name": "Knob", "components": [{"type": "SphereCollider"}]}]}]})";
  engine::Content::AddRoot(root, true);
  auto* tpl = engine::Content::Load<engine::Template>("WorldSettings/with_colliders");
  const auto& in_template = tpl->root()->GetComponent<World>()->extraFabrikonColliders;
  ASSERT_EQ(in_template.size(), 2u);
  // Within the template the paths resolve to the template's own colliders.
  EXPECT_EQ(in_template[0].get(), tpl->root()->Find("Rail")->GetComponent<engine::Collider>());
  EXPECT_EQ(in_template[1].get(), tpl->root()->Find("Rail/Knob")->GetComponent<engine::SphereCollider>());

  Node* copy = engine::Instantiate(tpl);
  const auto& live = copy->GetComponent<World>()->extraFabrikonColliders;
  ASSERT_EQ(live.size(), 2u);
  // After instantiation the references must lead to the copy's colliders; otherwise the live world
  // would hold on to parts of the template.
  EXPECT_EQ(live[0].get(), copy->Find("Rail")->GetComponent<engine::Collider>());
  EXPECT_EQ(live[1].get(), copy->Find("Rail/Knob")->GetComponent<engine::Collider>());
}

// --- renderer mirroring ---

Node* WithRenderer(Node* n, engine::Mesh* mesh, engine::Material* mat, bool enabled = true) {
  // The mesh filter and the renderer are added together, because mirroring copies the pair and
  // later removes both from the source node.
  n->AddComponent<engine::MeshFilter>()->mesh = mesh;
  auto* r = n->AddComponent<engine::MeshRenderer>();
  r->materials = {mat};
  r->SetEnabled(enabled);
  return n;
}

// Baked is left out because of its layer, and Bare because nothing below it draws. Arm has no
// renderer either but gets a node, since Hand's mirror needs it as a parent to keep its place.
TEST_F(WorldTest, MirroringSkipsLayer14AndBuildsOnlyNeededNodes) {
  StartWorld();
  engine::Mesh* mesh = world->bubbleMesh;
  engine::Material* mat = world->bubbleMaterial;
  Node* root = Node::Create("Machine");
  auto* obj = root->AddComponent<ProbeObject>();
  root->SetPosition({1, 0, 0});
  Node* lightmap = WithRenderer(Node::Create("Baked", root), mesh, mat);
  lightmap->SetLayer(Geometry::LIGHTMAP_ONLY_LAYER);
  Node* arm = Node::Create("Arm", root);
  arm->SetLocalPosition({0, 2, 0});
  Node* hand = WithRenderer(Node::Create("Hand", arm), mesh, mat, false);
  hand->SetLocalScale(Vector3(0.5f));
  Node::Create("Bare", root);

  Node* mirror = world->MoveRenderers(root);
  ASSERT_NE(mirror, nullptr);
  EXPECT_EQ(mirror->parent(), world_node);
  EXPECT_EQ(mirror->name, "Machine");
  EXPECT_EQ(mirror->localPosition(), Vector3(1, 0, 0));
  // The object keeps a link to its mirror, through which the visible copy can be reached once the
  // renderers have left the original.
  EXPECT_EQ(obj->GetExternalTransform(), mirror);
  ASSERT_EQ(mirror->childCount(), 1) << "only the arm leads to a mirrored renderer";
  Node* arm_m = mirror->GetChild(0);
  // Local transforms are copied level by level, so Arm keeps its offset of 2 and Hand its scale of
  // 0.5.
  EXPECT_EQ(arm_m->name, "Arm");
  EXPECT_EQ(arm_m->localPosition(), Vector3(0, 2, 0));
  ASSERT_EQ(arm_m->childCount(), 1);
  Node* hand_m = arm_m->GetChild(0);
  EXPECT_EQ(hand_m->localScale(), Vector3(0.5f));
  auto* r = hand_m->GetComponent<engine::MeshRenderer>();
  ASSERT_NE(r, nullptr);
  // Hand's renderer was disabled at the source, and the mirror takes over that state instead of
  // switching it on.
  EXPECT_FALSE(r->enabled());
  EXPECT_EQ(r->materials, std::vector<engine::Material*>{mat});
  EXPECT_EQ(hand_m->GetComponent<engine::MeshFilter>()->mesh, mesh);

  // The source renderers are removed by the end of the frame, so they can only be checked for
  // after a step.
  Step(1);
  EXPECT_EQ(lightmap->GetComponent<engine::MeshRenderer>(), nullptr) << "removed though not mirrored";
  EXPECT_EQ(lightmap->GetComponent<engine::MeshFilter>(), nullptr);
  EXPECT_EQ(hand->GetComponent<engine::MeshRenderer>(), nullptr);
}

// With nothing to draw, no node is added to the world and the object's external transform stays
// null.
TEST_F(WorldTest, ObjectWithoutRenderersGetsNoMirror) {
  StartWorld();
  const int before = world_node->childCount();
  Node* root = Node::Create("Empty");
  auto* obj = root->AddComponent<ProbeObject>();
  Node::Create("Child", root);
  EXPECT_EQ(world->MoveRenderers(root), nullptr);
  EXPECT_EQ(world_node->childCount(), before);
  EXPECT_EQ(obj->GetExternalTransform(), nullptr);
}

// --- effects ---

TEST_F(WorldTest, EffectsEmitFromTheWorldsParticleSystem) {
  StartWorld();
  engine::ParticleSystem* ps = world->expandContractParticleSystem.get();
  ASSERT_NE(ps, nullptr);
  // The system is emptied before each effect, so the counts below belong to that effect alone.
  ps->Clear();
  const Vector3 p(1, 2, 3);
  world->BubblePopEffect(p);
  ASSERT_EQ(ps->particleCount(), 20);
  for (const auto& part : ps->particles()) {
    // The particles start on a sphere of radius 0.3 around the point and not inside it, with
    // speeds between 1 and 2.5.
    EXPECT_NEAR(engine::Distance(part.position, p), 0.3f, 1e-4f);
    const float speed = engine::Magnitude(part.velocity);
    EXPECT_GE(speed, 1.0f - 1e-4f);
    EXPECT_LE(speed, 2.5f + 1e-4f);
    EXPECT_EQ(part.color, Color(0.5f, 0.5f, 0.5f, 1));
  }
  ps->Clear();
  // With these arguments the particles lie along the z axis from 0 to 4. Unlike the bubble's,
  // their speed is fixed at 2.5 while their direction is left unchecked.
  world->ConveyorEffect({0, 0, 0}, {0, 0, 0}, {0, 0, 4}, {0, 0, 0});
  ASSERT_EQ(ps->particleCount(), 30);
  for (const auto& part : ps->particles()) {
    EXPECT_NEAR(part.position.x, 0, 1e-6f);
    EXPECT_GE(part.position.z, 0.0f);
    EXPECT_LE(part.position.z, 4.0f);
    EXPECT_NEAR(engine::Magnitude(part.velocity), 2.5f, 1e-4f);
  }
  ps->Clear();
  const Vector3 vel(0, 1, 0);
  // A velocity passed by pointer is used unchanged.
  world->EmitSingleParticle(p, Color(1, 0, 0, 1), &vel);
  ASSERT_EQ(ps->particleCount(), 1);
  EXPECT_EQ(ps->particles()[0].velocity, vel);
  EXPECT_EQ(ps->particles()[0].color, Color(1, 0, 0, 1));
}

// --- ghosts ---

TEST(Ghosts, DelaysBeforeTheGhostShowsAgain) {
  struct Case {
    const char* name;
    bool extra_time, unlimited;
    // The step is the first multiple of 0.5 s to reach the delay: 7 * 0.5 = 3.5 passes 3.21 where
    // 3.0 does not, and 14 * 0.5 = 7.0 passes 6.76 where 6.5 does not.
    int first_visible_step;  // with steps of 0.5 s; -1: never
  };
  const Case cases[] = {
      {"ordinary delay of 3.21 s", false, false, 7},
      {"extra delay of 6.76 s", true, false, 14},
      {"unlimited never shows", false, true, -1},
      {"unlimited wins over extra time", true, true, -1},
  };
  const float saved_dt = engine::Time::deltaTime;
  // The frame time is global and these tests have no fixture to reset it, so it is set by hand and
  // put back at the end.
  engine::Time::deltaTime = 0.5f;
  for (const auto& c : cases) {
    float alpha = 0.7f;
    // The whole waiting state is held in alpha, which the hide call sets and each later query
    // moves on by one frame time.
    World::HideTransparentCZ(alpha, c.extra_time, c.unlimited);
    int first = -1;
    // Forty steps cover 20 s, far beyond the longest finite delay, so a ghost still hidden then
    // counts as never shown.
    for (int step = 1; step <= 40; ++step) {
      const bool shown = World::MustShowTransparentCZ(alpha);
      EXPECT_LE(alpha, 1.0f) << c.name;
      if (shown && first < 0) first = step;
      if (first >= 0) {
        EXPECT_TRUE(shown) << c.name << " stays visible";
      }
    }
    EXPECT_EQ(first, c.first_visible_step) << c.name;
    if (first > 0) {
      EXPECT_EQ(alpha, 1.0f) << c.name;
    }
  }
  engine::Time::deltaTime = saved_dt;
}

// Queries keep changing alpha after the ghost is visible, so it has to be capped: from 0.9 with a
// step of 0.3 it must end at exactly 1.
TEST(Ghosts, VisibleGhostStaysAtOne) {
  const float saved_dt = engine::Time::deltaTime;
  engine::Time::deltaTime = 0.3f;
  float alpha = 1.0f;
  EXPECT_TRUE(World::MustShowTransparentCZ(alpha));
  EXPECT_EQ(alpha, 1.0f);
  alpha = 0.9f;
  EXPECT_TRUE(World::MustShowTransparentCZ(alpha));
  EXPECT_EQ(alpha, 1.0f);
  engine::Time::deltaTime = saved_dt;
}

class GhostDrawTest : public WorldTest {
 protected:
  void ConfigureContent() override { UseTestCatalogue(); }
};

TEST_F(GhostDrawTest, GhostDrawsDepthThenColourWithItsValues) {
  StartWorld();
  world_node->SetLocalScale(Vector3(2));
  // The draw call comes before the next frame, so the cached scales have to be refreshed by hand
  // for the new world scale.
  World::UpdateCurrentScales();
  ItemDescription* red = Item("a_red");
  engine::Mesh* mesh = red->GetMesh();
  ClearDraws();
  world->DrawTransparentCZ(red, Vector3(0, 1, 0), 0.6f);
  // DrawTransparentCZ only queues its draws; they are recorded when a frame renders.
  RenderQueued();
  auto draws = DrawsOf(mesh);
  // Every submesh is drawn twice, once for depth and once for colour. The depth pass has to come
  // first, so the first and last draws are checked for their materials.
  ASSERT_EQ(draws.size(), 2u * mesh->subMeshCount());
  EXPECT_EQ(draws[0]->material.get(), world->transparentZMaterial);
  const engine::RecordedDraw* colour = draws.back();
  EXPECT_EQ(colour->material.get(), world->transparentCMaterial);
  // With the world at scale 2, a result of 1.4 means a size of 0.7 in the world's own frame.
  EXPECT_NEAR(engine::GetLossyScale(colour->matrices[0]).x, 1.4f, 1e-5f);
  const engine::Vector4 bad = BlockVector(*colour, "_BadReception");
  EXPECT_NEAR(bad.x, 0.3f, 1e-6f);
  EXPECT_NEAR(bad.y, 0.5f, 1e-6f);
  EXPECT_NEAR(bad.z, 2.0f, 1e-5f);
  EXPECT_EQ(BlockVector(*colour, "_Color"), red->GetPrefabRenderer()->sharedMaterial()->color());
  // The property block is shared by callers, so values left in it would leak into the next draw
  // that uses it.
  EXPECT_TRUE(World::GetMpb()->isEmpty()) << "the shared block is cleared after drawing";
}

TEST_F(GhostDrawTest, GhostColourIsTakenFromTheMaterialOnce) {
  StartWorld();
  ItemDescription* red = Item("a_red");
  engine::Material* mat = red->GetPrefabRenderer()->sharedMaterial();
  const Color original = mat->color();
  // A ghost colour with zero alpha means that none has been set yet. The test depends on that
  // state, because a colour already present would not be taken from the material.
  ASSERT_EQ(red->transparentCColor.w, 0.0f);
  world->DrawTransparentCZ(red, Vector3(0), 1.0f);
  EXPECT_EQ(red->transparentCColor, original);
  // The material turns green after the first draw, yet the second ghost must still use the stored
  // colour.
  mat->SetMainColor(Color(0, 1, 0, 1));
  ClearDraws();
  world->DrawTransparentCZ(red, Vector3(0), 1.0f);
  RenderQueued();
  EXPECT_EQ(BlockVector(*DrawsOf(red->GetMesh()).back(), "_Color"), original);
  // The material belongs to loaded content and not to this test, so its colour is put back.
  mat->SetMainColor(original);
}

TEST_F(GhostDrawTest, TextureWithAlphaSkipsDepthAndNoCullUsesOneCopy) {
  StartWorld();
  ItemDescription* machine = Item("f_machine");  // textureWithAlpha, own ghost colour
  ClearDraws();
  world->DrawTransparentCZ(machine, Vector3(0), 1.0f);
  RenderQueued();
  // Every draw must use the colour material, which rules out a depth pass. The item's own ghost
  // colour is used in place of the material's.
  for (auto* d : DrawsOf(machine->GetMesh())) {
    EXPECT_EQ(d->material.get(), world->transparentCMaterial);
    EXPECT_EQ(BlockVector(*d, "_Color"), Color(0.1f, 0.2f, 0.3f, 0.5f));
  }
  ItemDescription* green = Item("d_green");  // noCullWithTransparentC
  ClearDraws();
  // Two ghosts are drawn to show that the copy without culling is made once and then reused.
  world->DrawTransparentCZ(green, Vector3(0), 1.0f);
  world->DrawTransparentCZ(green, Vector3(1), 1.0f);
  RenderQueued();
  engine::Material* copy = world->noCullTransparentCMaterial;
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, world->transparentCMaterial);
  // Culling is turned off on a copy, so the shared colour material keeps its setting for other
  // ghosts. The render state and the shader's property must agree.
  EXPECT_EQ(copy->cull, engine::CullMode::Off);
  EXPECT_EQ(copy->GetFloat("_CullMode"), 0.0f);
  int with_copy = 0;
  // Each comparison adds 1 for a draw with the copy, so two ghosts give two matches per submesh;
  // other draws of the mesh are not counted.
  for (auto* d : DrawsOf(green->GetMesh())) with_copy += d->material.get() == copy;
  EXPECT_EQ(with_copy, 2 * green->GetMesh()->subMeshCount());
}

}  // namespace
}  // namespace fab
