// Scene descriptions, start points, static scenery and the small presentation components, in a test world
// with the recording renderer and the scripted VR runtime.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "core/test_world.h"
#include "engine/physics/collider.h"
#include "engine/physics/physics.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/render/mesh_renderer.h"
#include "engine/render/renderer.h"
#include "engine/render/shader.h"
#include "engine/scene.h"
#include "engine/ui/image.h"
#include "engine/ui/text.h"
#include "engine/xr/scripted_runtime.h"
#include "game/presentation.h"
#include "game/scenes.h"
#include "game/world_dump.h"
#include "save/sf_load.h"
#include "save/sf_save.h"
#include "vrui/controller.h"
#include "vrui/velour.h"

namespace fabtest {
namespace {

using engine::Node;
using engine::Vector3;
using fab::SceneDescription;
using fab::StartPoint;
using fab::StaticWorld;

// A test world whose scene descriptions come from a small folder of their own and whose screen
// fades are written down instead of shown, each with the frame it was asked for in.
class ScenesTest : public TestWorld {
 protected:
  void SetUp() override {
    TestWorld::SetUp();
    // The folder is static, so TearDown() has to put the usual one back for other tests. It is
    // changed before any description is loaded.
    SceneDescription::folder = "SceneTest";
    fab::World::hooks().fadeScreen = [this](float alpha, float duration) {
      // Alpha and duration are cut to whole numbers: a fade to 0 over 5 seconds in frame 12
      // becomes "0 5 @12".
      fades.push_back(std::to_string(static_cast<int>(alpha)) + " " +
                      std::to_string(static_cast<int>(duration)) + " @" +
                      std::to_string(engine::Time::frameCount));
    };
  }
  void TearDown() override {
    SceneDescription::folder = "FabrikonScenes";
    TestWorld::TearDown();
  }

  SceneDescription* Description(const std::string& file) {
    return engine::Content::Load<SceneDescription>("SceneTest/" + file);
  }
  // The head position is global. The frame that follows lets the new pose reach the code that asks
  // for it.
  void PutHead(const Vector3& p) {
    static_cast<engine::ScriptedRuntime*>(engine::Xr::Runtime())
        ->SetHeadPose({p, engine::QUATERNION_IDENTITY});
    Step(1);
  }
  // The points hang under the registry, the physics frame, so moving or scaling the shown world
  // leaves them alone. The description is set before the component's first frame; null leaves it
  // open.
  StartPoint* AddStartPoint(const std::string& name, const Vector3& p, SceneDescription* d = nullptr) {
    Node* n = Node::Create(name, registry_node);
    n->SetPosition(p);
    auto* sp = n->AddComponent<StartPoint>();
    sp->sceneDescription = d;
    return sp;
  }
  // Builds the same frame mark that the fade hook appends, so a test can name the frame in which
  // it expects a fade.
  std::string Frame(int offset = 0) const { return "@" + std::to_string(engine::Time::frameCount + offset); }

  std::vector<std::string> fades;
};

TEST_F(ScenesTest, LevelScenesLoadOnceInSortedOrder) {
  std::vector<std::string> loaded;
  engine::SceneManager::AddSceneLoadedListener([&](engine::Scene* s) { loaded.push_back(s->name()); });
  // Two calls in one frame and the duplicate description load each scene once.
  SceneDescription::EnsureAllScenesLoaded();
  SceneDescription::EnsureAllScenesLoaded();
  Step(1);
  // The order follows the scene names. LevelB is described in 1_b and LevelA in 2_a, so the order
  // of the files would have put LevelB first.
  EXPECT_EQ(loaded, (std::vector<std::string>{"LevelA", "LevelB"}));
  // Once the levels are loaded, a call in a later frame must find them and add nothing.
  SceneDescription::EnsureAllScenesLoaded();
  Step(1);
  EXPECT_EQ(loaded.size(), 2u);
  EXPECT_EQ(engine::SceneManager::GetActiveScene(), scene_) << "additive loads leave the active scene";
}

TEST_F(ScenesTest, GameWorldStartLoadsLevelsAndTheirStartPointsNameThem) {
  // Set before the world starts, because its start is what loads the levels.
  world->loadLevelScenes = true;
  StartWorld();
  Node* level_a = engine::SceneManager::GetSceneByName("LevelA") ? registry_node->Find("LevelA") : nullptr;
  ASSERT_NE(level_a, nullptr) << "the level's content joins the registry";
  // The start point was given its description through the level it belongs to, and it is the same
  // object that loading the file returns.
  EXPECT_EQ(level_a->Find("Spot A")->GetComponent<StartPoint>()->sceneDescription, Description("2_a"));

  // The dump and the save writer both report the level of the start point nearest the head.
  PutHead({0, 1.6f, 3});
  EXPECT_EQ(fab::DumpWorld()["scene"], "LevelA");
  EXPECT_EQ(fab::SFSave::nearest_start_point().scene_name, "LevelA");
  PutHead({0, 1.6f, -3});
  EXPECT_EQ(fab::DumpWorld()["scene"], "LevelB");
  const fab::SFSave::StartPoint b = fab::SFSave::nearest_start_point();
  EXPECT_EQ(b.scene_name, "LevelB");
  // The position is that of the start point itself, not of the head that was used to find it.
  EXPECT_EQ(b.position, Vector3(0, 0, -4));
}

TEST_F(ScenesTest, WorldOfADemoSceneLoadsNoLevels) {
  // The flag for loading levels is left at its default here.
  StartWorld();
  EXPECT_EQ(engine::SceneManager::GetSceneByName("LevelA"), nullptr);
  EXPECT_EQ(engine::SceneManager::GetSceneByName("LevelB"), nullptr);
}

TEST_F(ScenesTest, ClosestStartPointInThePhysicsFrameFirstOneWinsATie) {
  StartWorld();
  // Both results start out with something in them, so the checks prove that a search without start
  // points clears them.
  Vector3 p(9.0f);
  SceneDescription* d = Description("1_b");
  EXPECT_FALSE(StartPoint::FindClosest(p, d));
  EXPECT_EQ(p, Vector3(0.0f));
  EXPECT_EQ(d, nullptr);

  // The order of these two matters. With the head at x = 0 both are equally far away and the one
  // added first has to win.
  AddStartPoint("West", {-1, 0, 0}, Description("2_a"));
  AddStartPoint("East", {1, 0, 0}, Description("1_b"));
  struct Case {
    const char* what;
    Vector3 world_at;  // the world node's position: global = physics + world_at
    Vector3 head;      // global
    const char* expect;
  } cases[] = {
      {"equal distances", {0, 0, 0}, {0, 1.6f, 0}, "2_a"},
      {"nearer the second", {0, 0, 0}, {0.2f, 1.6f, 0}, "1_b"},
      {"nearer the first", {0, 0, 0}, {-0.2f, 1.6f, 3}, "2_a"},
      {"moved world: the head's physics position counts", {-2, 0, 0}, {-1, 1.6f, 0}, "1_b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    world_node->SetPosition(c.world_at);
    // The node was moved by hand, so the matrices that turn global into physics positions are
    // brought up to date before the head is placed.
    fab::World::UpdateCurrentScales();
    PutHead(c.head);
    // In the last case the world is at x = -2 and the head at global x = -1, which is physics x =
    // 1 and right at East. Measured in global coordinates West would have won.
    ASSERT_TRUE(StartPoint::FindClosest(p, d));
    EXPECT_EQ(d, Description(c.expect));
    // The position comes back in the physics frame, so it is the same wherever the world node has
    // been moved.
    EXPECT_EQ(p, std::string(c.expect) == "2_a" ? Vector3(-1, 0, 0) : Vector3(1, 0, 0));
  }
}

TEST_F(ScenesTest, StartPointTakesTheSceneOfItsAdditionalGeometryUnlessItHasOne) {
  Node* level = Node::Create("Level");
  // The component sits two levels above the start points, so the search has to climb past the
  // group in between.
  level->AddComponent<fab::GeometryAdditional>()->sceneDescription = Description("2_a");
  Node* group = Node::Create("Group", level);
  auto* inherits = Node::Create("Inherits", group)->AddComponent<StartPoint>();
  auto* own = Node::Create("Own", group)->AddComponent<StartPoint>();
  // Set before the first frame, when the start point looks for a description, so the one it has is
  // kept.
  own->sceneDescription = Description("1_b");
  auto* outside = Node::Create("Outside")->AddComponent<StartPoint>();
  Step(1);
  EXPECT_EQ(inherits->sceneDescription, Description("2_a"));
  EXPECT_EQ(own->sceneDescription, Description("1_b"));
  EXPECT_EQ(outside->sceneDescription, nullptr);
}

TEST_F(ScenesTest, StartingPointMovesTheWorldAndGoes) {
  Node* n = Node::Create("Starting");
  n->SetPosition({3, 0, -2});
  n->AddComponent<fab::StartingPoint>();
  Step(2);
  // The world takes over the position of the node, which has done its work then and removes
  // itself.
  EXPECT_EQ(world_node->position(), Vector3(3, 0, -2));
  EXPECT_EQ(engine::FindObjectOfType<fab::StartingPoint>(true), nullptr);
}

// Scenery with a rendered and colliding rock and a collider-only marker, posed off the origin.
Node* MakeScenery(bool is_copy) {
  Node* scenery = Node::Create("Scenery");
  scenery->SetLocalPositionAndRotation({1, 0, 2}, engine::Euler(0, 30, 0));
  scenery->SetLocalScale(Vector3(2.0f));
  scenery->AddComponent<StaticWorld>()->is_copy = is_copy;
  Node* rock = Node::Create("Rock", scenery);
  rock->SetLayer(fab::Geometry::SCALING_STATIC_LAYER);
  // This is a global position. Under a parent at (1, 0, 2) with scale 2 it becomes the local
  // position (0, 0.25, 0).
  rock->SetPosition({1, 0.5f, 2});
  rock->AddComponent<engine::MeshFilter>()->mesh = engine::Content::Load<engine::Mesh>("meshes/cube");
  rock->AddComponent<engine::MeshRenderer>()->SetSharedMaterial(
      engine::Content::Load<engine::Material>("materials/lit_red"));
  rock->AddComponent<engine::BoxCollider>()->size = Vector3(0.5f);
  Node* marker = Node::Create("Marker", scenery);
  marker->SetLayer(fab::Geometry::SCALING_STATIC_LAYER);
  marker->SetLocalPosition({0, 0, 3});
  marker->AddComponent<engine::SphereCollider>()->radius = 0.25f;
  return scenery;
}

TEST_F(ScenesTest, StaticWorldShowsUnderTheWorldAndCollidesUnderTheRegistry) {
  StartWorld();
  world_node->SetPosition({0, 0, 0});
  Node* scenery = MakeScenery(false);
  // Taken before the first frame, while the scenery is still as it was built, to compare the
  // colliding copy with it later.
  const Vector3 rock_local = scenery->Find("Rock")->localPosition();
  Step(2);

  EXPECT_EQ(scenery->parent(), world_node);
  Node* copy = registry_node->Find("Scenery");
  ASSERT_NE(copy, nullptr);
  // Both trees keep the local pose the scenery was built with, each now under its own parent.
  for (Node* n : {scenery, copy}) {
    EXPECT_EQ(n->localPosition(), Vector3(1, 0, 2));
    EXPECT_NEAR(glm::dot(n->localRotation(), engine::Euler(0, 30, 0)), 1.0f, 1e-6f);
    EXPECT_EQ(n->localScale(), Vector3(2.0f));
    // Neither tree keeps the component, so neither is split a second time.
    EXPECT_EQ(n->GetComponentsInChildren<StaticWorld>(true).size(), 0u);
  }
  // Shown: renderers on layer 0, nothing that collides.
  EXPECT_EQ(scenery->Find("Rock")->layer(), 0);
  EXPECT_NE(scenery->Find("Rock")->GetComponent<engine::MeshRenderer>(), nullptr);
  EXPECT_EQ(scenery->GetComponentsInChildren<engine::Collider>(true).size(), 0u);
  // The marker has no renderer and nothing to show, so its layer stays as it was.
  EXPECT_EQ(scenery->Find("Marker")->layer(), fab::Geometry::SCALING_STATIC_LAYER);
  // Colliding: the same colliders at the same poses, nothing drawn.
  EXPECT_EQ(copy->GetComponentsInChildren<engine::MeshRenderer>(true).size(), 0u);
  EXPECT_EQ(copy->GetComponentsInChildren<engine::MeshFilter>(true).size(), 0u);
  Node* rock = copy->Find("Rock");
  ASSERT_NE(rock, nullptr);
  EXPECT_EQ(rock->layer(), fab::Geometry::SCALING_STATIC_LAYER);
  EXPECT_EQ(rock->localPosition(), rock_local);
  ASSERT_NE(rock->GetComponent<engine::BoxCollider>(), nullptr);
  EXPECT_EQ(rock->GetComponent<engine::BoxCollider>()->size, Vector3(0.5f));
  ASSERT_NE(copy->Find("Marker")->GetComponent<engine::SphereCollider>(), nullptr);

  // Scaling the world scales only what is shown; the physics frame keeps its colliders where they were.
  const Vector3 rock_at = rock->position();
  world_node->SetLocalScale(Vector3(3.0f));
  Step(1);
  // Exactly one collider here means that the copy's rock is still in place and that the shown rock
  // brings none of its own.
  EXPECT_EQ(engine::Physics::OverlapSphere(rock_at, 0.05f).size(), 1u);
  EXPECT_NE(scenery->Find("Rock")->position(), rock_at);
}

TEST_F(ScenesTest, StaticWorldCopyIsIgnoredWithAnError) {
  StartWorld();
  Node* scenery = MakeScenery(true);
  Step(2);
  EXPECT_TRUE(LoggedContaining("ignored StaticWorld component with is_copy=true"));
  EXPECT_EQ(scenery->parent(), nullptr);
  EXPECT_EQ(registry_node->Find("Scenery"), nullptr);
  // The box of the rock and the sphere of the marker are both still there: the scenery was neither
  // split nor moved.
  EXPECT_EQ(scenery->GetComponentsInChildren<engine::Collider>(true).size(), 2u);
  EXPECT_EQ(scenery->Find("Rock")->layer(), fab::Geometry::SCALING_STATIC_LAYER);
}

TEST_F(ScenesTest, SwitchToNullLogsAndStillFadesIn) {
  StartWorld();
  // Fades asked for while the world was starting are dropped so that only those of the switch are
  // compared.
  fades.clear();
  SceneDescription::SwitchToScene(nullptr, [] { fab::World::hooks().fadeScreen(0.0f, 5.0f); });
  EXPECT_TRUE(LoggedContaining("SwitchToScene(null)"));
  EXPECT_TRUE(fades.empty()) << "the callback is queued, not run at once";
  // The mark is taken before stepping, since the frame count moves on with the step.
  const std::string next = Frame(1);
  Step(1);
  EXPECT_EQ(fades, (std::vector<std::string>{"0 5 " + next}));
  EXPECT_EQ(engine::SceneManager::GetActiveScene(), scene_);
}

TEST_F(ScenesTest, SwitchWithFadeInGoesBlackSwitchesThenFadesIn) {
  // A switch only makes a loaded scene the active one, so the levels have to be there first.
  SceneDescription::EnsureAllScenesLoaded();
  StartWorld();
  fades.clear();
  SceneDescription* a = Description("2_a");
  SceneDescription* b = Description("1_b");
  EXPECT_FALSE(a->IsActiveScene());

  // The marks are fixed before anything runs: the screen goes black in the current frame, the
  // scene changes in the next and the fade in begins in the one after.
  const std::string now = Frame(), next = Frame(1), after = Frame(2);
  a->SwitchWithFadeIn();
  EXPECT_EQ(fades, (std::vector<std::string>{"1 0 " + now}));
  EXPECT_FALSE(a->IsActiveScene()) << "the switch itself waits for the one-shot queue";
  Step(1);
  EXPECT_TRUE(a->IsActiveScene());
  EXPECT_FALSE(b->IsActiveScene());
  Step(1);
  EXPECT_EQ(fades, (std::vector<std::string>{"1 0 " + now, "0 5 " + after}));
  (void)next;

  // A described scene that is not loaded keeps the active one, says so and still fades in.
  fades.clear();
  // The description stays usable while its scene is gone, which is exactly the case to be tested.
  engine::SceneManager::UnloadScene(engine::SceneManager::GetSceneByName("LevelB"));
  b->SwitchWithFadeIn();
  Step(2);
  EXPECT_TRUE(a->IsActiveScene());
  EXPECT_TRUE(LoggedContaining("scene 'LevelB' is not loaded"));
  ASSERT_EQ(fades.size(), 2u);
  // Only alpha and duration are compared, without the frame mark.
  EXPECT_EQ(fades[1].substr(0, 3), "0 5");
}

TEST_F(ScenesTest, SaveReaderSwitchesToAKnownLevelByName) {
  SceneDescription::EnsureAllScenesLoaded();
  StartWorld();
  const std::vector<std::string> names = fab::SFLoad::scene_names();
  // One name for each description in the order of the files, so the duplicate of LevelB is kept
  // here although its scene is loaded only once.
  EXPECT_EQ(names, (std::vector<std::string>{"LevelB", "LevelA", "LevelB"}));
  fab::SFLoad::switch_to_scene("LevelA");
  Step(1);
  EXPECT_TRUE(Description("2_a")->IsActiveScene());
}

TEST_F(ScenesTest, LoadingSceneLeavesForTheGameSceneAfterOneFrame) {
  std::vector<std::string> loaded;
  engine::SceneManager::AddSceneLoadedListener([&](engine::Scene* s) { loaded.push_back(s->name()); });
  Node::Create("Loader")->AddComponent<fab::LoadingScene>();
  Step(1);
  EXPECT_FALSE(engine::SceneManager::HasPendingLoads()) << "it waits one frame after its start";
  Step(2);
  ASSERT_FALSE(loaded.empty());
  // The listener saw no scene before this one, so the loader goes straight to the game scene.
  EXPECT_EQ(loaded.front(), "SampleScene");
  EXPECT_EQ(engine::SceneManager::GetActiveScene()->name(), "SampleScene");
}

// --- presentation ---

TEST_F(ScenesTest, RenderTexSphereShowsTheGameTimeAtEveryPhysicsStep) {
  Node* n = Node::Create("Panel");
  auto* text = Node::Create("Clock", n)->AddComponent<engine::Text>();
  auto* sphere = n->AddComponent<fab::RenderTexSphere>();
  sphere->text = text;
  Step(1);
  // Emptied after the first frame so that the text compared below must have been written again by
  // later steps.
  text->text.clear();
  Step(31);
  EXPECT_EQ(text->text, fmt::format("{:.1f}", engine::Time::time));
  // The fixed value makes sure that the clock has really advanced; comparing with the current time
  // alone would also accept a clock stuck at zero.
  EXPECT_EQ(text->text, "0.5");
}

// Needs no game world, so the test sets up the renderer and the hands itself on the plain engine
// fixture.
class RenderTexSphereTest : public EngineTest {};

TEST_F(RenderTexSphereTest, BackgroundIsRedWhilePointedAtAndGetsItsColourBack) {
  engine::Renderer::Init(engine::RenderBackendKind::Recording);
  // The runtime is in place before the controllers are asked for, since they take their poses from
  // it.
  engine::Xr::SetRuntime(std::make_unique<engine::ScriptedRuntime>());
  auto* rt = engine::Xr::Scripted();
  // Well off the panel, which reaches only 0.15 to either side of x = 0.
  const Vector3 away(0.6f, 1.0f, 0.1f);
  rt->SetHandPose(1, {away, engine::QUATERNION_IDENTITY});
  const auto& ctrls = VelourUI::Velour::GetControllers();
  ASSERT_EQ(ctrls.size(), 2u);
  Step(1);
  // How far the controller sits from the pose it was given. put_hand subtracts it, so the
  // controller itself lands on the point asked for.
  const Vector3 offset = ctrls[1]->position() - away;

  Node* panel = Node::Create("Panel");
  panel->SetPosition({0, 1.2f, 0.5f});
  panel->AddComponent<engine::BoxCollider>()->size = Vector3(0.3f, 0.3f, 0.05f);
  auto* image = Node::Create("Background", panel)->AddComponent<engine::Image>();
  // Unlike the hover colour and not plain white, so a background reset to some default would not
  // pass as restored.
  const engine::Color own(0.2f, 0.3f, 0.8f, 1);
  image->color = own;
  panel->AddComponent<fab::RenderTexSphere>()->background = image;
  Step(1);
  auto put_hand = [&](const Vector3& hotspot) {
    rt->SetHandPose(1, {hotspot - offset, engine::QUATERNION_IDENTITY});
    // A few frames, so that the hover change is noticed and the colour follows before it is
    // checked.
    Step(3);
  };
  put_hand(panel->position());
  EXPECT_EQ(image->color, fab::RenderTexSphere::HOVER_COLOR);
  put_hand(away);
  EXPECT_EQ(image->color, own);
}

TEST_F(ScenesTest, KeepVerticalUndoesItsParentsTurn) {
  Node* parent = Node::Create("Turning");
  Node* child = Node::Create("Upright", parent);
  child->AddComponent<fab::KeepVertical>();
  // The turn is about all three axes. The child must undo the heading as well as the tilt, because
  // its global rotation is compared with identity.
  parent->SetRotation(engine::Euler(20, 70, 10));
  Step(1);
  // A rotation can be written as q or as -q, so the sign of the dot product does not matter.
  EXPECT_NEAR(std::abs(glm::dot(child->rotation(), engine::QUATERNION_IDENTITY)), 1.0f, 1e-6f);
}

TEST_F(ScenesTest, WireframeQuadHasItsCornersColours) {
  Node* n = Node::Create("Quad");
  n->AddComponent<fab::Wireframe>();
  // No frame has run yet: the mesh has to be there as soon as the component is added.
  engine::Mesh* m = n->GetComponent<engine::MeshFilter>()->mesh;
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->vertices(), (std::vector<Vector3>{{-1, -1, 0}, {1, -1, 0}, {-1, 1, 0}, {1, 1, 0}}));
  // One colour per vertex in the order of the positions above. The lower right and upper left
  // corners share blue, the lower left is cyan and the upper right magenta.
  EXPECT_EQ(m->colors(), (std::vector<engine::Color32>{
                             {0, 255, 255, 255}, {0, 0, 255, 255}, {0, 0, 255, 255}, {255, 0, 255, 255}}));
  // Two triangles of three indices make up the quad.
  EXPECT_EQ(m->GetIndices(0).size(), 6u);
}

TEST_F(ScenesTest, TestingTwoBallsDrawsTwoInstancesEachFrame) {
  Node* n = Node::Create("Balls");
  n->SetPosition({0, 1.5f, 2});
  auto* balls = n->AddComponent<fab::TestingTwoBalls>();
  balls->mesh = engine::Content::Load<engine::Mesh>("meshes/sphere");
  balls->material = engine::Content::Load<engine::Material>("materials/lit_blue");
  ClearDraws();
  Step(2);
  const auto draws = DrawsOf(balls->mesh);
  // One instanced draw per frame covers both balls, so two frames give two draws of two instances
  // each.
  ASSERT_EQ(draws.size(), 2u);
  EXPECT_EQ(draws[0]->instanceCount, 2);
  // Column 3 of the matrix holds the translation, so the first ball is drawn at the position of
  // the node.
  EXPECT_EQ(draws[0]->matrices[0][3], engine::Vector4(0, 1.5f, 2, 1));
}

TEST_F(ScenesTest, BlackAndWhiteDrawsTheFinishedImageThroughItsMaterial) {
  auto* effect = camera_node->AddComponent<fab::BlackAndWhite>();
  auto* mat = engine::Content::Load<engine::Material>("materials/black_and_white");
  effect->mat = mat;
  // The material was not set yet when the component was added, so it is switched off and on to be
  // enabled again with the material in place.
  effect->SetEnabled(false);
  effect->SetEnabled(true);
  ClearDraws();
  Step(1);
  std::vector<const engine::RecordedDraw*> finished;
  for (const auto& d : engine::RenderRecording::draws())
    if (d.material.get() == mat) finished.push_back(&d);
  ASSERT_EQ(finished.size(), 1u);
  // The last pass goes to the camera's own target and reads the image the scene was drawn into.
  // The two must differ, as a target cannot be read while it is written.
  EXPECT_EQ(finished[0]->target.get(), camera->targetTexture.get());
  auto* image = finished[0]->block.GetTexture(engine::Shader::PropertyToID("_MainTex"));
  ASSERT_NE(image, nullptr);
  for (const auto* d : Draws()) EXPECT_EQ(d->target.get(), image) << "the camera drew into the image";

  // Once disabled, the effect must leave no trace: no draw with its material, and the camera draws
  // straight into its own target again.
  effect->SetEnabled(false);
  ClearDraws();
  Step(1);
  for (const auto& d : engine::RenderRecording::draws()) EXPECT_NE(d.material.get(), mat);
  for (const auto* d : Draws()) EXPECT_EQ(d->target.get(), camera->targetTexture.get());
  // Every temporary texture has been handed back, including the one the effect used while it was
  // enabled.
  EXPECT_EQ(engine::RenderTexture::TemporaryInUseCount(), 0u);
}

}  // namespace
}  // namespace fabtest
