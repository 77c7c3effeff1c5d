// The item and recipe catalogue on test folders, and the shipped content: everything loads and every
// reference resolves.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "core/catalogue.h"
#include "core/geometry.h"
#include "core/world.h"
#include "engine/content.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/render/mesh_renderer.h"
#include "engine/render/particles.h"
#include "engine/render/renderer.h"
#include "engine/scene.h"
#include "engine_fixture.h"

namespace fab {
namespace {

// Loads items and recipes from small test folders and checks order, lookup, naming and error
// messages, then puts the real content through the same loaders. CatalogueTest points the static
// folder names at the test folders before each test and back afterwards, because they are shared
// by the whole process. ShippedContentTest leaves those names alone and changes the content roots
// instead. Many checks compare pointers, so they rely on loading one path twice giving the same
// object.
class CatalogueTest : public fabtest::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    CatalogueFolders::items = "CoreTest/Items";
    CatalogueFolders::recipes = "CoreTest/Recipes";
  }
  // The names are put back as literals, not from a saved copy. If the shipped folders are renamed,
  // these lines must follow, or ShippedContentTest would look in the wrong place when it runs
  // later in the same process.
  void TearDown() override {
    CatalogueFolders::items = "FabrikonItems";
    CatalogueFolders::recipes = "FabrikonRecipes";
    EngineTest::TearDown();
  }
  static ItemDescription* Item(const std::string& name) {
    return engine::Content::Load<ItemDescription>("CoreTest/Items/" + name);
  }
  static Recipe* RecipeAt(const std::string& name) {
    return engine::Content::Load<Recipe>("CoreTest/Recipes/" + name);
  }
};

TEST_F(CatalogueTest, ItemsLoadInFolderOrderAndTheFirstEmptyIsTheEmptyItem) {
  std::vector<int32_t> ids;
  for (auto* d : ItemDescription::LoadAllItemDescriptions()) ids.push_back(d->itemId);
  // 101 stands before 100, so the expected order cannot be the order of the ids.
  EXPECT_EQ(ids, (std::vector<int32_t>{101, 100, 102, 103, 104, 105}));
  // Two items of this folder are empty, and the search must settle on the one that comes earlier
  // in folder order.
  EXPECT_EQ(ItemDescription::FindEmptyItemDescription(), Item("b_empty"));
  EXPECT_TRUE(Item("e_second_empty")->_IsEmpty());
  EXPECT_FALSE(Item("a_red")->_IsEmpty());
}

TEST_F(CatalogueTest, NoEmptyItemIsAnError) {
  // Replaces the folder set by SetUp. TearDown restores the shipped name even when the test fails
  // half way.
  CatalogueFolders::items = "CoreTest/NoEmptyItems";
  try {
    ItemDescription::FindEmptyItemDescription();
    // Reached only when nothing was thrown. An exception of another type passes the catch below
    // and fails the test as well.
    FAIL() << "expected an error";
  } catch (const engine::ContentError& e) {
    EXPECT_STREQ(e.what(), "empty item_descr not found!");
  }
}

TEST_F(CatalogueTest, MachineKindIsTheFirstEntryOrNone) {
  EXPECT_FALSE(Item("a_red")->GetMachineKind().has_value()) << "empty array";
  EXPECT_FALSE(Item("c_blue")->GetMachineKind().has_value()) << "absent array";
  EXPECT_EQ(Item("d_green")->GetMachineKind(), Recipe::Kind::Forge);
  EXPECT_EQ(Item("f_machine")->GetMachineKind(), Recipe::Kind::Assembler) << "kinds may be numbers";
}

TEST_F(CatalogueTest, RecipesLeaveOutIgnoredOnesAndKeepFolderOrder) {
  std::vector<int32_t> ids;
  for (auto* r : Recipe::LoadAllRecipes()) ids.push_back(r->recipeId);
  EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 4, 5, 6, 7}));
  // Equal vectors mean the same recipe pointers in the same order, so a second call neither
  // reloads copies nor continues where the first one stopped.
  EXPECT_EQ(Recipe::LoadAllRecipes(), Recipe::LoadAllRecipes()) << "enumerable again";
  Recipe* r2 = RecipeAt("r2_red_to_green");
  EXPECT_EQ(r2->machine, Recipe::Kind::Constructor);
  ASSERT_EQ(r2->outputs.size(), 1u);
  EXPECT_EQ(r2->outputs[0].count, 2);
  EXPECT_EQ(r2->outputs[0].item, Item("d_green"));
  EXPECT_FLOAT_EQ(r2->time, 2.0f);
  EXPECT_EQ(r2->altRecipe(), nullptr);
}

TEST_F(CatalogueTest, RecipeNames) {
  EXPECT_EQ(RecipeAt("r2_red_to_green")->GetRecipeName(), "Green") << "empty name: the first output's";
  EXPECT_EQ(RecipeAt("r1_red_to_blue")->GetRecipeName(), "Blue") << "absent name: the first output's";
  EXPECT_EQ(RecipeAt("r4_forge")->GetRecipeName(), "Smelt blue");
  // With neither a name of its own nor an output to borrow one from, the recipe throws instead of
  // returning an empty string.
  EXPECT_THROW(RecipeAt("r7_unnamed_no_output")->GetRecipeName(), engine::ContentError);
}

TEST_F(CatalogueTest, LaterRecipeWithSameFirstInputWins) {
  // The tables are static, so entries left by earlier code would otherwise be counted in the size
  // check below.
  SimpleRecipes::ClearAll();
  SimpleRecipes::AddAll(Recipe::Kind::Constructor, Recipe::LoadAllRecipes());
  auto& table = SimpleRecipes::ByItem(Recipe::Kind::Constructor);
  // Recipes 1 and 2 both start from red. The table has one slot for each first input, so recipe 2,
  // added later in folder order, replaces recipe 1 and a single entry remains.
  EXPECT_EQ(table.size(), 1u);
  EXPECT_EQ(table.at(Item("a_red"))->recipeId, 2);
}

TEST_F(CatalogueTest, MeshIsLookedUpOnceTextureEveryTime) {
  ItemDescription* red = Item("a_red");
  engine::Mesh* mesh = red->GetMesh();
  ASSERT_NE(mesh, nullptr);
  auto* filter = red->GetPrefabRenderer()->GetComponent<engine::MeshFilter>();
  // Swapping the mesh behind the item's back tells a remembered result from a fresh lookup: a
  // fresh one would return the gear.
  filter->mesh = engine::Content::Load<engine::Mesh>("FabrikonItems/meshes/gear");
  EXPECT_EQ(red->GetMesh(), mesh);
  EXPECT_EQ(red->GetTexture(), nullptr);
  // Undoes the edit, so that the gear mesh does not stay behind in the prefab's filter.
  filter->mesh = mesh;
  EXPECT_EQ(Item("b_empty")->GetMesh(), nullptr);
  EXPECT_EQ(Item("b_empty")->GetPrefabRenderer(), nullptr);
  EXPECT_NE(Item("d_green")->GetPrefabRenderer(), nullptr) << "a renderer below the template root counts";
}

TEST_F(CatalogueTest, BadContentNamesFileAndField) {
  // The file stem is also the asset name, and expected is a piece of text that the error must
  // contain besides that name.
  struct Case {
    const char* file;
    const char* json;
    const char* expected;
  };
  const Case cases[] = {
      {"bad_kind", R"({"recipeId": 9, "machine": "Smelter"})", "unknown machine kind 'Smelter'"},
      {"bad_kind_number", R"({"recipeId": 9, "machine": 7})", "out of range"},
      {"bad_item", R"({"recipeId": 9, "inputs": [{"count": 1, "item": "CoreTest/Items/none"}]})", "inputs"},
      {"unknown_field", R"({"recipeId": 9, "recipe_name": "x"})", "recipe_name"},
      // Production divides by time and counts and reads the first output.
      {"zero_time", R"({"recipeId": 9, "machine": "Mine", "time": 0})", "time"},
      {"negative_time", R"({"recipeId": 9, "machine": "Assembler", "time": -2})", "time"},
      {"zero_input_count",
       R"({"recipeId": 9, "machine": "Forge", "inputs": [{"count": 0, "item": "CoreTest/Items/a_red"}],
           "outputs": [{"count": 1, "item": "CoreTest/Items/c_blue"}]})",
       "inputs[0].count"},
      {"zero_output_count",
       R"({"recipeId": 9, "machine": "Assembler", "outputs": [{"count": 0, "item": "CoreTest/Items/c_blue"}]})",
       "outputs[0].count"},
      {"constructor_without_output",
       R"({"recipeId": 9, "inputs": [{"count": 1, "item": "CoreTest/Items/a_red"}], "outputs": []})", "outputs"},
      {"forge_output_without_item",
       R"({"recipeId": 9, "machine": "Forge", "inputs": [{"count": 1, "item": "CoreTest/Items/a_red"}],
           "outputs": [{"count": 1}]})",
       "outputs"},
  };
  const auto dir = data_dir_ / "content" / "BadRecipes";
  std::filesystem::create_directories(dir);
  // This root is added to the existing ones, so the CoreTest items named inside the bad recipes
  // can still be found and each file fails for its own reason.
  engine::Content::AddRoot(data_dir_ / "content", true);
  for (const auto& c : cases) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // Load opens the file.
    std::ofstream(dir / (std::string(c.file) + ".json")) << c.json;
    try {
      engine::Content::Load<Recipe>(std::string("BadRecipes/") + c.file);
      // ADD_FAILURE records the problem and goes on, so one file that loads by mistake does not
      // hide the remaining cases.
      ADD_FAILURE() << c.file << " loaded";
    } catch (const engine::ContentError& e) {
      const std::string msg = e.what();
      EXPECT_NE(msg.find(c.file), std::string::npos) << msg;
      EXPECT_NE(msg.find(c.expected), std::string::npos) << msg;
    }
  }
  std::ofstream(dir / "no_renderer.json")
      << R"({"itemId": 9, "prefabRenderer": "CoreTest/prefabs/no_renderer"})";
  // The error is expected from Load itself, not from a later GetPrefabRenderer call.
  EXPECT_THROW(engine::Content::Load<ItemDescription>("BadRecipes/no_renderer"), engine::ContentError);
}

// The shipped content, as the game loads it.
class ShippedContentTest : public fabtest::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // FAB_SOURCE_DIR must be a string literal, since the compiler joins it with the path. Setting
    // the roots after the base SetUp makes them the ones in force, whatever the base chose.
    engine::Content::SetRoots({FAB_SOURCE_DIR "/content"});
  }
};

TEST_F(ShippedContentTest, ItemsLoadAndResolve) {
  const auto items = ItemDescription::LoadAllItemDescriptions();
  // An ASSERT, because items[0] is read next and an empty list would be read out of bounds.
  ASSERT_GE(items.size(), 13u);
  EXPECT_TRUE(items[0]->_IsEmpty()) << "the empty item comes first in folder order";
  EXPECT_EQ(ItemDescription::FindEmptyItemDescription(), items[0]);
  std::set<int32_t> ids;
  std::set<Recipe::Kind> kinds;
  std::set<const engine::Mesh*> meshes;
  int machine_items = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    ItemDescription* d = items[i];
    EXPECT_TRUE(ids.insert(d->itemId).second) << d->name << ": duplicate itemId";
    EXPECT_FALSE(d->publicName.empty()) << d->name;
    // The empty item needs a unique id and a public name, but it has nothing to draw, so the
    // renderer and mesh checks start with the second item.
    if (i == 0) continue;
    EXPECT_FALSE(d->_IsEmpty()) << d->name << ": only one empty item";
    engine::MeshRenderer* r = d->GetPrefabRenderer();
    ASSERT_NE(r, nullptr) << d->name;
    engine::Mesh* mesh = d->GetMesh();
    ASSERT_NE(mesh, nullptr) << d->name;
    EXPECT_GT(mesh->vertexCount(), 0) << d->name;
    // Three indices make a triangle, so the limit of 1500 corresponds to 4500 indices.
    EXPECT_LE(mesh->indexCount() / 3, 1500) << d->name << ": items are drawn by the thousand";
    EXPECT_TRUE(meshes.insert(mesh).second) << d->name << ": shares its mesh";
    EXPECT_EQ(static_cast<int>(r->materials.size()), mesh->subMeshCount()) << d->name;
    for (auto* m : r->materials) EXPECT_NE(m, nullptr) << d->name;
    if (auto k = d->GetMachineKind()) kinds.insert(*k);
    // The length test comes first because size() is unsigned: for a name shorter than five
    // characters the subtraction would wrap round and substr would throw.
    if (d->name.size() > 5 && d->name.substr(d->name.size() - 5) == "_item") ++machine_items;
  }
  EXPECT_EQ(kinds, (std::set<Recipe::Kind>{Recipe::Kind::Constructor, Recipe::Kind::Assembler,
                                           Recipe::Kind::Forge, Recipe::Kind::Mine}))
      << "the info sheet finds a picture for every machine kind";
  EXPECT_GE(machine_items, 10);
  int fuels = 0;
  for (auto* d : items) fuels += d->isFuel;
  EXPECT_GE(fuels, 1);
}

TEST_F(ShippedContentTest, RecipesLoadAndResolve) {
  const auto recipes = Recipe::LoadAllRecipes();
  ASSERT_GE(recipes.size(), 10u);
  std::set<int32_t> ids;
  std::map<Recipe::Kind, std::set<const ItemDescription*>> first_inputs;
  std::map<int, int> per_line;
  std::set<const ItemDescription*> produced;
  for (Recipe* r : recipes) {
    EXPECT_NE(r->recipeId, 0) << r->name << ": 0 means no recipe in saves";
    EXPECT_TRUE(ids.insert(r->recipeId).second) << r->name << ": duplicate recipeId";
    EXPECT_GT(r->time, 0.0f) << r->name;
    ASSERT_FALSE(r->outputs.empty()) << r->name;
    EXPECT_NO_THROW(r->GetRecipeName()) << r->name;
    for (auto& s : r->inputs) {
      EXPECT_NE(s.item, nullptr) << r->name;
      EXPECT_GE(s.count, 1) << r->name;
    }
    for (auto& s : r->outputs) {
      // Must stop the test on null, since the next line dereferences the item.
      ASSERT_NE(s.item, nullptr) << r->name;
      EXPECT_FALSE(s.item->_IsEmpty()) << r->name;
      produced.insert(s.item);
    }
    if (r->machine == Recipe::Kind::Mine) {
      EXPECT_TRUE(r->inputs.empty()) << r->name;
    } else {
      ASSERT_FALSE(r->inputs.empty()) << r->name;
    }
    if (r->machine == Recipe::Kind::Constructor || r->machine == Recipe::Kind::Forge) {
      EXPECT_EQ(r->inputs.size(), 1u) << r->name;
      // Mirrors the one slot per first input in SimpleRecipes. The sets are kept per machine kind,
      // so a constructor and a forge may start from the same item.
      EXPECT_TRUE(first_inputs[r->machine].insert(r->inputs[0].item).second)
          << r->name << ": another recipe of this machine has the same first input and would be hidden";
    }
    if (r->machine == Recipe::Kind::Assembler) {
      EXPECT_LE(r->inputs.size(), 2u) << r->name;
    }
    ASSERT_LT(r->ordering, 4000) << r->name;
    ++per_line[3 - r->ordering / 1000];
  }
  for (auto& [line, count] : per_line) EXPECT_LE(count, 8) << "info sheet line " << line << " is too wide";
  std::set<Recipe::Kind> used;
  for (Recipe* r : recipes) used.insert(r->machine);
  EXPECT_EQ(used.size(), 4u);
  // Every item except the empty one and mine_item must be an output of some recipe. The set was
  // filled in the loop over the recipes above.
  for (auto* d : ItemDescription::LoadAllItemDescriptions())
    if (!d->_IsEmpty() && d->name != "mine_item") {
      EXPECT_TRUE(produced.count(d)) << d->name << " is never made";
    }
}

TEST_F(ShippedContentTest, WorldSettingsAndDemoSceneLoad) {
  // The scene is stepped further down, so a renderer has to exist first.
  engine::Renderer::Init(engine::RenderBackendKind::Recording);
  auto* tpl = engine::Content::Load<engine::Template>("FabrikonItems/world/World");
  World* w = tpl->root()->GetComponent<World>();
  ASSERT_NE(w, nullptr);
  for (auto* m : {w->bubbleMesh, w->ssBubbleMesh, w->connectorMesh, w->portalBeamMesh}) EXPECT_NE(m, nullptr);
  for (auto* m :
       {w->bubbleMaterial, w->emptyBubbleMaterial, w->highlightObjectMaterial, w->ssBubbleMaterial,
        w->connectorInputMaterial, w->connectorOutputMaterial, w->connectorManualMaterial,
        w->portalBeamMaterial, w->transparentCMaterial, w->transparentZMaterial, w->windZoneEffectMaterial})
    EXPECT_NE(m, nullptr);
  ASSERT_NE(w->emptyDescription, nullptr);
  EXPECT_EQ(w->emptyDescription, ItemDescription::FindEmptyItemDescription());
  EXPECT_NE(w->expandContractParticleSystem.get(), nullptr);

  // The scene is looked up by name in the build list, so the list must be loaded before the two
  // calls below.
  engine::Content::LoadBuildList();
  EXPECT_GE(engine::SceneManager::BuildIndexOf("ItemRow"), 0);
  engine::SceneManager::LoadSceneNow("ItemRow");
  // Gives the scene's objects a few frames to start and register their items before the world's
  // static pointers and the geometry are read.
  Step(3);
  ASSERT_NE(World::instance, nullptr);
  ASSERT_NE(World::geometry, nullptr);
  EXPECT_EQ(World::geometry->items_description.size(), ItemDescription::LoadAllItemDescriptions().size())
      << "the demo row shows every item kind";
  // The message is evaluated only when the check fails, so front() is never called on an empty
  // log.
  EXPECT_TRUE(logged().empty()) << logged().front();
}

}  // namespace
}  // namespace fab
