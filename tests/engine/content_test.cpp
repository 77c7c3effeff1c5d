/*
 * Exercises the content loader with JSON files, some already on the content roots and some written
 * by the test itself. A test puts a file down with Write, loads it as an asset, a template or a
 * scene, and then compares the objects it gets or the ContentError that ErrorOf hands back.
 * Lifecycle effects are observed through the shared Journal, so tests that assert on it clear it
 * first. Loaded content is cached by path, so a test that reuses a path or must not depend on an
 * earlier load clears the cache in between.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>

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
    // The path given here carries its extension, while Load takes it without:
    // Write("Bad/type.json", ...) is loaded as "Bad/type" and reported in errors as
    // "Bad/type.json".
    auto file = data_dir_ / "content" / path;
    // An ofstream does not create missing folders, so they have to exist before the file is
    // opened.
    std::filesystem::create_directories(file.parent_path());
    // The stream is a temporary, destroyed at the end of this statement. That flushes and closes
    // it, so the text is on disk before a load can follow.
    std::ofstream(file) << text;
    engine::Content::AddRoot(data_dir_ / "content", true);
  }
  // Turns a thrown ContentError into a value and returns nullopt if fn finishes normally. An
  // exception of another type passes through and fails the test. Callers must check the result
  // before using ->, which is why they use ASSERT_TRUE rather than EXPECT_TRUE.
  static std::optional<engine::ContentError> ErrorOf(const std::function<void()>& fn) {
    try {
      fn();
    } catch (const engine::ContentError& e) {
      return e;
    }
    return std::nullopt;
  }
};

// In ASCII 'B' is 0x42, '_' is 0x5F and 'a' is 0x61, which gives the order B, _c, a. A
// case-insensitive or locale-aware sort would put a before B.
TEST_F(ContentTest, LoadAllIsInBytewiseFileOrderAndCached) {
  auto all = engine::Content::LoadAll<TestAsset>("Sorted");
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0]->title, "B");
  EXPECT_EQ(all[1]->title, "_c");
  EXPECT_EQ(all[2]->title, "a");
  EXPECT_EQ(all[0]->name, "B");
  // This compares pointers: Load must return the very object LoadAll made, so both share one
  // cache.
  EXPECT_EQ(engine::Content::Load<TestAsset>("Sorted/a"), all[2]);
}

TEST_F(ContentTest, ReferencesBetweenFilesAreByPath) {
  auto* linked = engine::Content::Load<TestAsset>("Test/linked");
  ASSERT_NE(linked->next, nullptr);
  EXPECT_EQ(linked->next->title, "a");
}

// The journal is cleared before the load, so it would catch an Awake made while the template is
// built as well as an Update made by the frame that follows.
TEST_F(ContentTest, TemplateIsOutsideEverySceneAndGetsNoLifecycleCalls) {
  Journal().clear();
  auto* tpl = engine::Content::Load<engine::Template>("Test/pair");
  EXPECT_EQ(tpl->root()->scene(), nullptr);
  EXPECT_EQ(tpl->root()->layer(), 9);
  Step();
  EXPECT_TRUE(Journal().empty());
}

// A reference to a node or component inside the template must end up at its counterpart in the
// copy. It is checked in both directions, from the root to the hand and from the hand back to the
// root.
TEST_F(ContentTest, InstantiateRemapsReferencesInsideTheCopyAndKeepsActiveFlags) {
  auto* tpl = engine::Content::Load<engine::Template>("Test/pair");
  Journal().clear();
  Node* copy = engine::Instantiate(tpl, nullptr);
  // The hand is inactive in the template: only the root wakes during the call.
  EXPECT_EQ(Journal(), (std::vector<std::string>{"root.Awake", "root.OnEnable"}));
  // Find also reaches inactive nodes, so the hand can be fetched before anything activates it.
  Node* hand = copy->Find("Arm/Hand");
  ASSERT_NE(hand, nullptr);
  EXPECT_FALSE(hand->activeSelf());
  auto* root_rec = copy->GetComponent<Recorder>();
  auto* hand_rec = hand->GetComponent<Recorder>();
  EXPECT_EQ(root_rec->target, hand);
  EXPECT_EQ(root_rec->peer.get(), hand_rec);
  EXPECT_EQ(hand_rec->peer.get()->node(), copy);  // "" is the template root
  EXPECT_EQ(root_rec->values, (std::vector<float>{1, 2.5f}));
  // The checks above would also hold if the copy shared its hand with the template; this one rules
  // that out.
  EXPECT_NE(hand, tpl->root()->Find("Arm/Hand"));

  // Copying a live node keeps references that point outside the copied tree.
  Node* outside = Node::Create("outside");
  root_rec->target = outside;
  Node* second = engine::Instantiate(copy, nullptr, {0, 0, 9}, engine::Euler(0, 0, 0));
  EXPECT_EQ(second->GetComponent<Recorder>()->target, outside);
  // peer points inside the copied tree and so moves to the second copy's own hand, while target,
  // which points outside, stayed as it was. One copy shows both rules.
  EXPECT_EQ(second->GetComponent<Recorder>()->peer.get(), second->Find("Arm/Hand")->GetComponent<Recorder>());
  EXPECT_EQ(second->position(), engine::Vector3(0, 0, 9));
}

// The nested instance is found under its own name, Inner, and below it the paths are those of
// Test/pair. The override reaches the instance alone: number is 7 there and still 0 in Test/pair.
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
  // The component sits under Level and its target under Props, so the reference cannot be resolved
  // by searching within its own root.
  EXPECT_EQ(s->Find("Level")->GetComponent<Recorder>()->target, arm);
  // Awake and OnEnable come in pairs, component by component, instead of all the Awakes first.
  // Both have run by the time LoadSceneNow returns, without a Step.
  EXPECT_EQ(Journal(), (std::vector<std::string>{"level.Awake", "level.OnEnable", "root.Awake", "root.OnEnable"}));
}

TEST_F(ContentTest, ErrorsNameTheFileAndTheField) {
  using Code = engine::ContentErrorCode;
  // at_fault is separate from file because a broken reference is reported against its target:
  // Bad/ref names Nowhere/none.json. In the other five rows it is file plus ".json".
  struct Case {
    const char* file;
    const char* text;
    Code code;
    const char* at_fault;  // the file the error names
  };
  // A number is not converted to text for title, and a misspelt key is an error instead of being
  // ignored. The check for repeated keys also reaches objects nested in arrays, as twice_inner
  // shows.
  const Case cases[] = {
      {"Bad/syntax", "{ \"title\": ", Code::Malformed, "Bad/syntax.json"},
      {"Bad/type", "{ \"title\": 3 }", Code::WrongType, "Bad/type.json"},
      {"Bad/unknown", "{ \"titel\": \"x\" }", Code::UnknownField, "Bad/unknown.json"},
      {"Bad/ref", "{ \"next\": \"Nowhere/none\" }", Code::NotFound, "Nowhere/none.json"},
      // The parser would keep the last of the two silently.
      {"Bad/twice", "{ \"title\": \"a\", \"title\": \"b\" }", Code::Malformed, "Bad/twice.json"},
      {"Bad/twice_inner", "{ \"list\": [ { \"a\": 1, \"b\": 2, \"a\": 3 } ] }", Code::Malformed,
       "Bad/twice_inner.json"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.file);
    Write(std::string(c.file) + ".json", c.text);
    auto e = ErrorOf([&] { engine::Content::Load<TestAsset>(c.file); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->code(), c.code) << e->what();
    EXPECT_EQ(e->file(), c.at_fault) << e->what();
  }
  auto missing = ErrorOf([] { engine::Content::Load<TestAsset>("Missing/file"); });
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->code(), Code::NotFound);
  EXPECT_EQ(missing->file(), "Missing/file.json");
  // A path that climbs out of the root has a code of its own, distinct from the NotFound that a
  // well-formed path without a file gets.
  auto escape = ErrorOf([] { engine::Content::Load<TestAsset>("../etc/passwd"); });
  ASSERT_TRUE(escape);
  EXPECT_EQ(escape->code(), Code::InvalidPath);
}

// Repeated keys are judged per object: name occurs three times here, but once in each of three
// objects.
TEST_F(ContentTest, SameKeysInDifferentObjectsAreFine) {
  Write("Good/keys.json", R"({ "name": "A", "children": [ { "name": "B" }, { "name": "C" } ] })");
  EXPECT_EQ(engine::Content::Load<engine::Template>("Good/keys")->root()->childCount(), 2);
}

TEST_F(ContentTest, TemplateErrorsNameTheComponentField) {
  using Code = engine::ContentErrorCode;
  // The three files fail at different stages: a value of the wrong type, a component type nobody
  // registered, and a node path that matches nothing in the template. The last gives MissingNode,
  // not the NotFound used for a missing file.
  Write("Bad/tpl.json", R"({ "name": "X", "components": [ { "type": "Recorder", "number": "seven" } ] })");
  Write("Bad/tpl2.json", R"({ "name": "X", "components": [ { "type": "NoSuchThing" } ] })");
  Write("Bad/tpl3.json", R"({ "name": "X", "components": [ { "type": "Recorder", "target": "Nope" } ] })");
  const std::pair<const char*, Code> cases[] = {
      {"Bad/tpl", Code::WrongType}, {"Bad/tpl2", Code::UnknownType}, {"Bad/tpl3", Code::MissingNode}};
  for (auto [file, code] : cases) {
    SCOPED_TRACE(file);
    auto e = ErrorOf([&] { engine::Content::Load<engine::Template>(file); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->code(), code) << e->what();
    EXPECT_EQ(e->file(), std::string(file) + ".json");
  }
}

// Numbers a field's type cannot hold are errors; casting them was undefined or silently wrapped.
TEST_F(ContentTest, NumbersOutsideTheFieldTypeAreErrors) {
  // 1e300 fits a double but no integer type, and -9.3e18 lies just below the 64-bit minimum of
  // about -9.22e18. 4294967297 is 2^32 + 1 and would wrap to 1 in 32 bits; 18446744073709551615 is
  // 2^64 - 1 and would wrap to -1. 1e39 is beyond the largest float, about 3.4e38.
  const char* component_fields[] = {
      R"("number": 1e300)",      R"("number": -9.3e18)",
      R"("number": 4294967297)", R"("number": 18446744073709551615)",
      R"("values": [1, 1e39])",
  };
  for (const char* field : component_fields) {
    SCOPED_TRACE(field);
    Write("Bad/num.json", std::string(R"({ "components": [ { "type": "Recorder", )") + field + " } ] }");
    // The loop rewrites one path, so the cache is cleared to make each load read the new text.
    engine::Content::ClearCache();
    auto e = ErrorOf([] { engine::Content::Load<engine::Template>("Bad/num"); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->code(), engine::ContentErrorCode::OutOfRange) << e->what();
    EXPECT_EQ(e->file(), "Bad/num.json");
  }
  Write("Bad/weight.json", R"({ "weight": -1e39 })");
  Write("Bad/node.json", R"({ "layer": 1e300, "position": [1e39, 0, 0] })");
  Write("Bad/scale.json", R"({ "scale": 1e39 })");
  // 32 fits any integer type, so this file tests the range of layers rather than that of the
  // field's type.
  Write("Bad/layer.json", R"({ "layer": 32 })");
  for (const char* file : {"Bad/node", "Bad/scale", "Bad/layer", "Bad/weight"}) {
    SCOPED_TRACE(file);
    // weight is a field of TestAsset, while the other files describe nodes, so the type to load
    // depends on the file.
    auto e = ErrorOf([&] {
      if (std::string(file) == "Bad/weight")
        engine::Content::Load<TestAsset>(file);
      else
        engine::Content::Load<engine::Template>(file);
    });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->code(), engine::ContentErrorCode::OutOfRange) << e->what();
  }

  // A whole number written with a decimal point is accepted for an integer field, here at the
  // lowest value 32 bits can hold.
  Write("Good/num.json", R"({ "components": [ { "type": "Recorder", "number": -2147483648.0 } ] })");
  auto* rec = engine::Content::Load<engine::Template>("Good/num")->root()->GetComponent<Recorder>();
  ASSERT_NE(rec, nullptr);
  // The literal 2147483648 does not fit an int, so the minimum is spelled as a subtraction that
  // stays within int.
  EXPECT_EQ(rec->number, -2147483647 - 1);
}

// Node trees are walked recursively; a deeply nested file overflowed the stack instead of failing.
TEST_F(ContentTest, NodesNestedTooDeeplyAreAnError) {
  // nested(2) yields a node in a node in a node, the innermost being {}, so the tree has depth + 1
  // levels. With 128 accepted and 5000 refused, the test leaves the exact limit open between them.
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
  // Templates and scenes are separate ways into the node reader, and the limit must hold for both.
  for (auto& load :
       std::vector<std::function<void()>>{[] { engine::Content::Load<engine::Template>("Deep/tpl"); },
                                          [] { engine::SceneManager::LoadSceneNow("DeepScene"); }}) {
    auto e = ErrorOf(load);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->code(), engine::ContentErrorCode::TooDeep);
  }
}

// Each template used as a child continues its user's depth: a long chain of files, each nesting the next,
// recursed once per file and overflowed the stack although every file alone was shallow.
TEST_F(ContentTest, ChainsOfTemplatesShareOneDepthLimit) {
  // File i holds a node whose child is file i + 1, and the last one ends in a plain {}.
  // chain("Short", 3) would write 0.json using 1.json using 2.json.
  auto chain = [&](const std::string& dir, int length) {
    for (int i = 0; i < length; ++i) {
      const std::string child =
          i + 1 < length ? R"({ "template": ")" + dir + "/" + std::to_string(i + 1) + R"(" })" : "{}";
      Write(dir + "/" + std::to_string(i) + ".json", R"({ "name": "L", "children": [ )" + child + " ] }");
    }
  };
  chain("Short", 40);
  chain("Long", 5000);
  EXPECT_NE(engine::Content::Load<engine::Template>("Short/0"), nullptr);
  auto e = ErrorOf([] { engine::Content::Load<engine::Template>("Long/0"); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->code(), engine::ContentErrorCode::TooDeep);
  EXPECT_EQ(e->file(), "Long/0.json");  // the head of the chain
  EXPECT_LT(std::string(e->what()).size(), 1000u) << "one message, not one per link";
  // Entered from the middle, the chain is shorter and the error names that file.
  engine::Content::ClearCache();
  // Starting at 4960 leaves files 4960 to 4999, a chain of 40 like Short, so the scene loads.
  // Starting at 10 leaves 4990 and must fail.
  Write("scenes/LongScene.json", R"({ "roots": [ { "template": "Long/4960" } ] })");
  auto from_scene = ErrorOf([] { engine::SceneManager::LoadSceneNow("LongScene"); });
  // The streamed what() is evaluated only if the check fails, which is when from_scene holds an
  // error to read.
  EXPECT_FALSE(from_scene) << from_scene->what();
  // The scene file is overwritten without clearing the cache, so the second load has to read the
  // scene afresh.
  Write("scenes/LongScene.json", R"({ "roots": [ { "template": "Long/10" } ] })");
  from_scene = ErrorOf([] { engine::SceneManager::LoadSceneNow("LongScene"); });
  ASSERT_TRUE(from_scene);
  EXPECT_EQ(from_scene->code(), engine::ContentErrorCode::TooDeep);
  EXPECT_EQ(from_scene->file(), "scenes/LongScene.json");
}

// Every file a field refers to is loaded inside the loader of the file that names it.
TEST_F(ContentTest, LongChainsOfReferencesAreAnErrorNotAStackOverflow) {
  for (int i = 0; i < 5000; ++i)
    Write("Refs/" + std::to_string(i) + ".json",
          i + 1 < 5000 ? R"({ "next": "Refs/)" + std::to_string(i + 1) + R"(" })" : "{}");
  auto e = ErrorOf([] { engine::Content::Load<TestAsset>("Refs/0"); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->code(), engine::ContentErrorCode::TooDeep);
  EXPECT_EQ(e->file(), "Refs/0.json");
  // Without this, the load below could be answered by whatever the failed one left behind. From
  // 4900 the chain has 100 files.
  engine::Content::ClearCache();
  EXPECT_NE(engine::Content::Load<TestAsset>("Refs/4900"), nullptr);
}

TEST_F(ContentTest, WhatIsNotAReadableFileIsAnError) {
  using Code = engine::ContentErrorCode;
  const auto root = data_dir_ / "content";
  Write("Odd/a.json", R"({ "title": "a" })");
  std::filesystem::create_directories(root / "Odd" / "b.json");  // a folder where a file belongs
  std::filesystem::create_directories(root / "Big");
  { std::ofstream(root / "Big" / "huge.json") << "{}"; }
  // 64 << 20 is 67,108,864 bytes, and one byte more must be refused. Expecting Unreadable rather
  // than Malformed shows that the size is what stops it, not the parser.
  std::filesystem::resize_file(root / "Big" / "huge.json", (std::uintmax_t{64} << 20) + 1);  // sparse
  struct Case {
    std::function<void()> load;
    Code code;
    const char* file;
  };
  // Odd/a.json is valid, so LoadAll must report the folder it meets next instead of skipping it or
  // returning a partial list.
  const Case cases[] = {
      {[] { engine::Content::LoadAll<TestAsset>("Odd"); }, Code::Unreadable, "Odd/b.json"},
      {[] { engine::Content::Load<TestAsset>("Odd/b"); }, Code::Unreadable, "Odd/b.json"},
      {[] { engine::Content::Load<TestAsset>("Big/huge"); }, Code::Unreadable, "Big/huge.json"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto e = ErrorOf(c.load);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->code(), c.code) << e->what();
    EXPECT_EQ(e->file(), c.file);
  }
}

// The expected code is SelfReference, not TooDeep: the loop has to be recognised as such and not
// merely run into the depth limit.
TEST_F(ContentTest, SelfReferenceIsAnErrorNotARecursion) {
  Write("Bad/self.json", R"({ "title": "loop", "next": "Bad/self" })");
  auto e = ErrorOf([] { engine::Content::Load<TestAsset>("Bad/self"); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->code(), engine::ContentErrorCode::SelfReference);
  EXPECT_EQ(e->file(), "Bad/self.json");
}

}  // namespace
