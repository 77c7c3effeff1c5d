#include <gtest/gtest.h>

#include <fstream>

#include "engine/content.h"
#include "engine_fixture.h"
#include "test_components.h"

using engine::Node;
using fabtest::Journal;
using fabtest::Recorder;
using fabtest::TestAsset;

namespace {

class ContentTest : public fabtest::EngineTest {
 protected:
  // A content root of the test's own, in front of the others.
  void Write(const std::string& path, const std::string& text) {
    auto file = data_dir_ / "content" / path;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << text;
    engine::Content::AddRoot(data_dir_ / "content", true);
  }
  std::string ErrorOf(const std::function<void()>& fn) {
    try {
      fn();
    } catch (const engine::ContentError& e) {
      return e.what();
    }
    return "(no error)";
  }
};

TEST_F(ContentTest, LoadAllIsInBytewiseFileOrderAndCached) {
  auto all = engine::Content::LoadAll<TestAsset>("Sorted");
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0]->title, "B");
  EXPECT_EQ(all[1]->title, "_c");
  EXPECT_EQ(all[2]->title, "a");
  EXPECT_EQ(all[0]->name, "B");
  EXPECT_EQ(engine::Content::Load<TestAsset>("Sorted/a"), all[2]);
}

TEST_F(ContentTest, ReferencesBetweenFilesAreByPath) {
  auto* linked = engine::Content::Load<TestAsset>("Test/linked");
  ASSERT_NE(linked->next, nullptr);
  EXPECT_EQ(linked->next->title, "a");
}

TEST_F(ContentTest, TemplateIsOutsideEverySceneAndGetsNoLifecycleCalls) {
  Journal().clear();
  auto* tpl = engine::Content::Load<engine::Template>("Test/pair");
  EXPECT_EQ(tpl->root()->scene(), nullptr);
  EXPECT_EQ(tpl->root()->layer(), 9);
  Step();
  EXPECT_TRUE(Journal().empty());
}

TEST_F(ContentTest, InstantiateRemapsReferencesInsideTheCopyAndKeepsActiveFlags) {
  auto* tpl = engine::Content::Load<engine::Template>("Test/pair");
  Journal().clear();
  Node* copy = engine::Instantiate(tpl, nullptr);
  // The hand is inactive in the template: only the root wakes during the call.
  EXPECT_EQ(Journal(), (std::vector<std::string>{"root.Awake", "root.OnEnable"}));
  Node* hand = copy->Find("Arm/Hand");
  ASSERT_NE(hand, nullptr);
  EXPECT_FALSE(hand->activeSelf());
  auto* root_rec = copy->GetComponent<Recorder>();
  auto* hand_rec = hand->GetComponent<Recorder>();
  EXPECT_EQ(root_rec->target, hand);
  EXPECT_EQ(root_rec->peer.get(), hand_rec);
  EXPECT_EQ(hand_rec->peer.get()->node(), copy);  // "" is the template root
  EXPECT_EQ(root_rec->values, (std::vector<float>{1, 2.5f}));
  EXPECT_NE(hand, tpl->root()->Find("Arm/Hand"));

  // Copying a live node keeps references that point outside the copied tree.
  Node* outside = Node::Create("outside");
  root_rec->target = outside;
  Node* second = engine::Instantiate(copy, nullptr, {0, 0, 9}, engine::Euler(0, 0, 0));
  EXPECT_EQ(second->GetComponent<Recorder>()->target, outside);
  EXPECT_EQ(second->GetComponent<Recorder>()->peer.get(), second->Find("Arm/Hand")->GetComponent<Recorder>());
  EXPECT_EQ(second->position(), engine::Vector3(0, 0, 9));
}

TEST_F(ContentTest, NestedTemplateInstanceTakesOverrides) {
  auto* tpl = engine::Content::Load<engine::Template>("Test/outer");
  Node* inner = tpl->root()->Find("Inner");
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->localPosition(), engine::Vector3(0, 2, 0));
  EXPECT_EQ(inner->Find("Arm/Hand")->GetComponent<Recorder>()->number, 7);
  EXPECT_EQ(engine::Content::Load<engine::Template>("Test/pair")->root()->Find("Arm/Hand")
                ->GetComponent<Recorder>()->number, 0);  // the original is untouched
}

TEST_F(ContentTest, SceneLoadsFromContentWithReferencesAcrossRoots) {
  Journal().clear();
  engine::Scene* s = engine::SceneManager::LoadSceneNow("TestScene");
  EXPECT_EQ(engine::SceneManager::GetActiveScene(), s);
  Node* arm = s->Find("Props/Pair/Arm");
  ASSERT_NE(arm, nullptr);
  EXPECT_EQ(s->Find("Level")->GetComponent<Recorder>()->target, arm);
  EXPECT_EQ(Journal(), (std::vector<std::string>{"level.Awake", "level.OnEnable", "root.Awake", "root.OnEnable"}));
}

TEST_F(ContentTest, ErrorsNameTheFileAndTheField) {
  struct Case {
    const char* file;
    const char* text;
    const char* expect;
  };
  const Case cases[] = {
      {"Bad/syntax", "{ \"title\": ", "Bad/syntax.json: malformed JSON"},
      {"Bad/type", "{ \"title\": 3 }", "Bad/type.json: field 'title': expected a string"},
      {"Bad/unknown", "{ \"titel\": \"x\" }", "Bad/unknown.json: field 'titel': unknown field"},
      {"Bad/ref", "{ \"next\": \"Nowhere/none\" }", "Bad/ref.json: field 'next': cannot load 'Nowhere/none'"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.file);
    Write(std::string(c.file) + ".json", c.text);
    std::string err = ErrorOf([&] { engine::Content::Load<TestAsset>(c.file); });
    EXPECT_NE(err.find(c.expect), std::string::npos) << err;
  }
  EXPECT_NE(ErrorOf([] { engine::Content::Load<TestAsset>("Missing/file"); }).find("'Missing/file.json' not found"),
            std::string::npos);
  EXPECT_NE(ErrorOf([] { engine::Content::Load<TestAsset>("../etc/passwd"); }).find("not a valid content path"),
            std::string::npos);
}

TEST_F(ContentTest, TemplateErrorsNameTheComponentField) {
  Write("Bad/tpl.json", R"({ "name": "X", "components": [ { "type": "Recorder", "number": "seven" } ] })");
  Write("Bad/tpl2.json", R"({ "name": "X", "components": [ { "type": "NoSuchThing" } ] })");
  Write("Bad/tpl3.json", R"({ "name": "X", "components": [ { "type": "Recorder", "target": "Nope" } ] })");
  EXPECT_NE(ErrorOf([] { engine::Content::Load<engine::Template>("Bad/tpl"); })
                .find("Bad/tpl.json: field 'components[0].number': expected an integer"),
            std::string::npos);
  EXPECT_NE(ErrorOf([] { engine::Content::Load<engine::Template>("Bad/tpl2"); }).find("unknown component type"),
            std::string::npos);
  EXPECT_NE(ErrorOf([] { engine::Content::Load<engine::Template>("Bad/tpl3"); }).find("no node at path 'Nope'"),
            std::string::npos);
}

// Numbers a field's type cannot hold are errors; casting them was undefined or silently wrapped.
TEST_F(ContentTest, NumbersOutsideTheFieldTypeAreErrors) {
  const std::pair<const char*, const char*> cases[] = {
      {R"("number": 1e300)", "field 'components[0].number': integer out of range"},
      {R"("number": -9.3e18)", "field 'components[0].number': integer out of range"},
      {R"("number": 4294967297)", "field 'components[0].number': integer out of range"},
      {R"("number": 18446744073709551615)", "field 'components[0].number': integer out of range"},
      {R"("values": [1, 1e39])", "field 'components[0].values[1]': number out of range"},
  };
  for (auto [field, message] : cases) {
    SCOPED_TRACE(field);
    Write("Bad/num.json", std::string(R"({ "components": [ { "type": "Recorder", )") + field + " } ] }");
    engine::Content::ClearCache();
    const std::string err = ErrorOf([] { engine::Content::Load<engine::Template>("Bad/num"); });
    EXPECT_NE(err.find(std::string("Bad/num.json: ") + message), std::string::npos) << err;
  }
  Write("Bad/weight.json", R"({ "weight": -1e39 })");
  EXPECT_NE(ErrorOf([] {
              engine::Content::Load<TestAsset>("Bad/weight");
            }).find("Bad/weight.json: field 'weight': number out of range"),
            std::string::npos);
  Write("Bad/node.json", R"({ "layer": 1e300, "position": [1e39, 0, 0] })");
  EXPECT_NE(ErrorOf([] {
              engine::Content::Load<engine::Template>("Bad/node");
            }).find("Bad/node.json: field 'layer': integer out of range"),
            std::string::npos);
  Write("Bad/scale.json", R"({ "scale": 1e39 })");
  EXPECT_NE(ErrorOf([] {
              engine::Content::Load<engine::Template>("Bad/scale");
            }).find("Bad/scale.json: field 'scale': number out of range"),
            std::string::npos);

  Write("Good/num.json", R"({ "components": [ { "type": "Recorder", "number": -2147483648.0 } ] })");
  auto* rec = engine::Content::Load<engine::Template>("Good/num")->root()->GetComponent<Recorder>();
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->number, -2147483647 - 1);
}

// Node trees are walked recursively; a deeply nested file overflowed the stack instead of failing.
TEST_F(ContentTest, NodesNestedTooDeeplyAreAnError) {
  auto nested = [](int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += R"({ "children": [ )";
    text += "{}";
    for (int i = 0; i < depth; ++i) text += " ] }";
    return text;
  };
  Write("Deep/ok.json", nested(128));
  Write("Deep/tpl.json", nested(5000));
  Write("scenes/DeepScene.json", R"({ "roots": [ )" + nested(5000) + " ] }");
  EXPECT_NE(engine::Content::Load<engine::Template>("Deep/ok"), nullptr);
  EXPECT_NE(ErrorOf([] {
              engine::Content::Load<engine::Template>("Deep/tpl");
            }).find("Deep/tpl.json: field 'children[0]"),
            std::string::npos);
  EXPECT_NE(
      ErrorOf([] { engine::SceneManager::LoadSceneNow("DeepScene"); }).find("nested deeper than 128 levels"),
      std::string::npos);
}

TEST_F(ContentTest, SelfReferenceIsAnErrorNotARecursion) {
  Write("Bad/self.json", R"({ "title": "loop", "next": "Bad/self" })");
  EXPECT_NE(ErrorOf([] { engine::Content::Load<TestAsset>("Bad/self"); }).find("refers to itself"),
            std::string::npos);
}

}  // namespace
