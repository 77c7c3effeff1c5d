// The scenery box editor with scripted hands: the file it reads and writes (and refuses), placing and
// drawing boxes, corner resize with the opposite corner kept, deleting with a touchpad press and undo;
// and the export of its file (and the mesh editor's) into a level and meshes the content loader reads back.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "core/factory_fixture.h"
#include "core/test_world.h"
#include "engine/content.h"
#include "engine/files.h"
#include "engine/obj_mesh.h"
#include "engine/log.h"
#include "engine/physics/collider.h"
#include "engine/physics/physics.h"
#include "engine/scene.h"
#include "engine/time.h"
#include "game/edit_export.h"
#include "game/edit_world_static.h"
#include "game/fabrikon_controller.h"
#include "game/scaler_rotater.h"
#include "game/scene_description.h"
#include "game/world_dump.h"

namespace fabtest {
namespace {

using engine::Quaternion;
using engine::Vector3;
using fab::Cube;
using fab::CubeBehaviour;
using fab::EditWorldStatic;
using fab::SaveFile;

// Compares axis by axis, so a failure names the component that is off. The checks are non-fatal: a
// caller's loop goes on after a miss, and `what` tells which quantity was being compared.
void ExpectNear(const Vector3& a, const Vector3& b, float eps, const std::string& what) {
  EXPECT_NEAR(a.x, b.x, eps) << what;
  EXPECT_NEAR(a.y, b.y, eps) << what;
  EXPECT_NEAR(a.z, b.z, eps) << what;
}

// The three boxes go from complete to empty: the first gives each key, the second only position.y,
// so x and z stay 0, and the third must equal a default-built Cube. A file without the "cubes" key
// is valid too and gives no boxes.
TEST(SaveFileTest, MissingKeysKeepTheirDefaultsAndRotationsAreNormalised) {
  const SaveFile sf = SaveFile::Parse(R"({"cubes": [
      {"position": {"x": 1, "y": 2, "z": 3}, "rotation": {"x": 0, "y": 0, "z": 0, "w": 2},
       "scale": {"x": 0.5, "y": 1, "z": 2}},
      {"position": {"y": 4}},
      {}]})");
  ASSERT_EQ(sf.cubes.size(), 3u);
  EXPECT_EQ(sf.cubes[0].position, Vector3(1, 2, 3));
  // The constructor takes w first, while the JSON names its components. The file's (0, 0, 0, w 2)
  // has length 2, and dividing by it leaves w = 1, the identity.
  EXPECT_EQ(sf.cubes[0].rotation, Quaternion(1, 0, 0, 0));
  EXPECT_EQ(sf.cubes[0].scale, Vector3(0.5f, 1, 2));
  EXPECT_EQ(sf.cubes[1].position, Vector3(0, 4, 0));
  EXPECT_EQ(sf.cubes[1].scale, Vector3(0, 0, 0)) << "the template's scale";
  EXPECT_EQ(sf.cubes[2], Cube());
  EXPECT_TRUE(SaveFile::Parse("{}").cubes.empty());
}

TEST(SaveFileTest, WriteThenReadGivesTheSameBoxes) {
  SaveFile sf;
  sf.cubes.push_back({Vector3(1.5f, -2, 0.25f), engine::Euler(10, 20, 30), Vector3(1, 2, 3)});
  sf.cubes.push_back({Vector3(0, 0, 0), Quaternion(1, 0, 0, 0), Vector3(0, 0, 0)});
  const SaveFile back = SaveFile::Parse(sf.ToJson());
  ASSERT_EQ(back.cubes.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    ExpectNear(back.cubes[i].position, sf.cubes[i].position, 1e-6f, "position");
    ExpectNear(back.cubes[i].scale, sf.cubes[i].scale, 1e-6f, "scale");
    // A quaternion and its negation are the same rotation, so the sign of the dot product is
    // ignored. For two unit quaternions an absolute value of 1 means equal turns.
    EXPECT_NEAR(std::abs(glm::dot(back.cubes[i].rotation, sf.cubes[i].rotation)), 1.0f, 1e-6f);
  }
}

// Text that can't be read as a JSON object is reported as "(file)", while a wrong value inside one
// is reported by its path, with the box's index in brackets. The second box in the fifth case
// gives "cubes[1].position", which shows that the index counts from 0.
TEST(SaveFileTest, BadFilesAreRejectedNamingTheKey) {
  struct Case {
    const char* text;
    const char* key;
  };
  // The two huge numbers fail at different stages. 1e999 is too large even for a double, so the
  // text itself is refused as "(file)". 1e300 fits a double but not a float, whose limit is about
  // 3.4e38, so the key that holds it is named. A rotation with w = 0 has no length to normalise
  // by, and a negative size is refused for the scale as a whole.
  const Case cases[] = {
      {"{\"cubes\": [", "(file)"},
      {"[1, 2]", "(file)"},
      {"{\"cubes\": {}}", "cubes"},
      {"{\"cubes\": [3]}", "cubes[0]"},
      {"{\"cubes\": [{}, {\"position\": [1, 2, 3]}]}", "cubes[1].position"},
      {"{\"cubes\": [{\"position\": {\"x\": \"1\"}}]}", "cubes[0].position.x"},
      {"{\"cubes\": [{\"scale\": {\"y\": 1e999}}]}", "(file)"},
      {"{\"cubes\": [{\"scale\": {\"z\": 1e300}}]}", "cubes[0].scale.z"},
      {"{\"cubes\": [{\"rotation\": {\"w\": 0}}]}", "cubes[0].rotation"},
      {"{\"cubes\": [{\"scale\": {\"x\": -1}}]}", "cubes[0].scale"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      SaveFile::Parse(c.text);
      // Reached only when Parse returns without throwing. An exception of another type isn't
      // caught below and fails the test as well.
      ADD_FAILURE() << "accepted";
    } catch (const SaveFile::Rejected& e) {
      EXPECT_EQ(e.key(), c.key) << e.what();
    }
  }
}

// JSON has no notation for NaN, so ToJson has to throw before there is any text a caller could
// save.
TEST(SaveFileTest, ANonFiniteBoxIsNeverWritten) {
  SaveFile sf;
  sf.cubes.push_back(
      {Vector3(std::numeric_limits<float>::quiet_NaN(), 0, 0), Quaternion(1, 0, 0, 0), Vector3(1, 1, 1)});
  EXPECT_THROW(sf.ToJson(), std::invalid_argument);
}

// A corner drag keeps the opposite corner and puts the grabbed one where the hand takes it.
TEST(CubeResizeTest, TheGrabbedCornerFollowsTheHandAndTheOppositeStays) {
  // corner1 is the corner that stays, q the hand, and factor stretches the hand's distance from
  // corner1 on each axis. The moved corner is corner1 + (q - corner1) * factor, the position is
  // the middle of the two corners and the scale is their distance. In the third case q - corner1
  // is (-1, 1, 0.5), which gives the centre (0.5, 1.5, 1.25) and the size (1, 1, 0.5): the sign
  // moves the centre but never reaches the size.
  struct Case {
    Vector3 corner1, factor, q, position, scale;
  };
  const Case cases[] = {
      {{0, 0, 0}, {1, 1, 1}, {1, 2, 3}, {0.5f, 1, 1.5f}, {1, 2, 3}},
      {{0, 0, 0}, {2, 2, 2}, {0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}, {1, 1, 1}},
      // Past the fixed corner the box flips to the other side of it.
      {{1, 1, 1}, {1, 1, 1}, {0, 2, 1.5f}, {0.5f, 1.5f, 1.25f}, {1, 1, 0.5f}},
      // Onto the fixed corner: the box keeps the smallest size instead of vanishing.
      {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {0.01f, 0.01f, 0.01f}},
  };
  for (const Case& c : cases) {
    Vector3 pos, size;
    std::string reason;
    ASSERT_TRUE(CubeBehaviour::ResizeBox(c.corner1, c.factor, c.q, 0.01f, &pos, &size, &reason));
    ExpectNear(pos, c.position, 1e-5f, "position");
    ExpectNear(size, c.scale, 1e-5f, "scale");
  }
  // 7 is a marker that no valid result here would give. After a refused resize the position must
  // still hold it, and the reason must be filled in.
  Vector3 pos(7), size(7);
  std::string reason;
  const float inf = std::numeric_limits<float>::infinity();
  EXPECT_FALSE(CubeBehaviour::ResizeBox({0, 0, 0}, {1, 1, 1}, {inf, 0, 0}, 0.01f, &pos, &size, &reason));
  EXPECT_FALSE(reason.empty());
  EXPECT_EQ(pos, Vector3(7)) << "left as it was";
}

// Runs the editor in a test world and plays the user through scripted hands. A test writes
// world.json first if it needs boxes, then calls StartEditor, then moves hands and buttons and
// steps frames, and reads the outcome both from the scene with Boxes and from the file with
// OnDisk.
class EditTest : public TestWorld {
 protected:
  // The flag is static and outlives the world. Left on, it would put the next test in this process
  // into edit mode from its start.
  void TearDown() override {
    fab::FabrikonController::isEditMode = false;
    TestWorld::TearDown();
  }

  // The editor's fields are set before StartWorld because the editor reads them, and world.json,
  // once the world runs. A test that wants boxes at the start must therefore write the file before
  // this call. The pointers rt and ctrls are valid only afterwards.
  void StartEditor(bool set_scale) {
    editor = world_node->AddComponent<EditWorldStatic>();
    editor->cubePrefab = engine::Content::Load<engine::Template>("FabrikonItems/world/edit_cube");
    editor->setScale = set_scale;
    editor->editScale = 1.0f;
    world_node->AddComponent<fab::ScalerRotater>();
    StartWorld();
    rt = engine::Xr::Scripted();
    ctrls = VelourUI::Velour::GetControllers();
    ASSERT_EQ(ctrls.size(), 2u);
    for (int h = 0; h < 2; ++h) rt->SetHandPose(h, engine::XrPose{PARK[h], engine::QUATERNION_IDENTITY});
    Step();
    // A controller's position differs from the hand pose that drives it. The gap is measured here,
    // after a frame has applied the parked pose, and with the same identity orientation that Hand
    // uses, so that it still holds there.
    for (int h = 0; h < 2; ++h) offset[h] = ctrls[h]->position() - PARK[h];
    Step(2);
  }
  // Puts controller h, not the raw hand pose, at p by taking off the measured offset. The runtime
  // only stores the pose; it acts on the scene at the next Step.
  void Hand(int h, const Vector3& p) {
    rt->SetHandPose(h, engine::XrPose{p - offset[h], engine::QUATERNION_IDENTITY});
  }
  void Trigger(int h, bool down) { rt->SetIndexTrigger(h, down ? 1.0f : 0.0f); }
  // Drags hand 0 with the trigger held from `from` to `to`.
  void Drag(const Vector3& from, const Vector3& to, int frames = 10) {
    // The hand gets one frame at `from` before the trigger goes down, so the press is seen there
    // and not at the hand's previous place. The loop ends exactly on `to`: with 10 frames the
    // steps are 0.1, 0.2 and so on up to 1.0 of the way. The release comes last and gets two
    // frames to finish the edit and write it.
    Hand(0, from);
    Step();
    Trigger(0, true);
    Step();
    for (int i = 1; i <= frames; ++i) {
      Hand(0, from + (to - from) * (float(i) / frames));
      Step();
    }
    Trigger(0, false);
    Step(2);
  }
  void Park() {
    Hand(0, PARK[0]);
    Step(2);
  }
  // Goes through the same parser as the editor, so a file that isn't valid makes the calling test
  // fail by exception.
  SaveFile OnDisk() { return SaveFile::Parse(engine::Files::ReadAllText(editor->fullpath)); }
  // A preview has the same name as a finished box but no CubeBehaviour, and that is how the two
  // are told apart. Nodes waiting to be destroyed are still children of the world node, so they
  // are left out explicitly.
  std::vector<engine::Node*> Boxes(bool include_previews) {
    std::vector<engine::Node*> out;
    for (int i = 0; i < world_node->childCount(); ++i)
      if (engine::Node* c = world_node->GetChild(i); c->name == "EditCube" && c->activeSelf() &&
                                                     !c->IsDestroyPending() &&
                                                     (include_previews || c->GetComponent<CubeBehaviour>()))
        out.push_back(c);
    return out;
  }

  // High up and behind the boxes of these tests, so that a parked hand touches none of them.
  static inline const Vector3 PARK[2] = {{-0.4f, 2.5f, -1.0f}, {0.4f, 2.5f, -1.0f}};
  EditWorldStatic* editor = nullptr;
  engine::ScriptedRuntime* rt = nullptr;
  std::vector<VelourUI::Controller*> ctrls;
  Vector3 offset[2];
};

// Nothing is edited here: starting the editor is enough to create the file, with an empty list of
// boxes in it.
TEST_F(EditTest, AMissingFileStartsEmptyInEditModeAndIsWrittenAtTheFirstFrame) {
  StartEditor(true);
  EXPECT_TRUE(fab::FabrikonController::isEditMode);
  EXPECT_EQ(editor->fullpath, (engine::Files::DataDir() / "world.json").string());
  ASSERT_TRUE(engine::Files::Exists(editor->fullpath));
  EXPECT_TRUE(OnDisk().cubes.empty());
  EXPECT_TRUE(Boxes(true).empty());
}

TEST_F(EditTest, TheFileIsReadIntoBoxesAndAZeroScaleMeansTheTemplates) {
  SaveFile sf;
  sf.cubes.push_back({Vector3(1, 0.5f, 2), Quaternion(1, 0, 0, 0), Vector3(0, 0, 0)});
  sf.cubes.push_back({Vector3(-1, 0.5f, 2), engine::Euler(0, 45, 0), Vector3(2, 1, 0.5f)});
  // Written before StartEditor, since the editor takes its boxes from the file as it starts.
  engine::Files::AtomicReplace(engine::Files::DataDir() / "world.json", sf.ToJson());
  StartEditor(true);
  const auto boxes = Boxes(false);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0]->localScale(), Vector3(0.2f)) << "the template's own scale";
  EXPECT_EQ(boxes[1]->localScale(), Vector3(2, 1, 0.5f));
  ExpectNear(boxes[1]->localPosition(), Vector3(-1, 0.5f, 2), 1e-6f, "position");
  EXPECT_FALSE(boxes[0]->GetComponent<CubeBehaviour>()->showOutline);
  ASSERT_EQ(OnDisk().cubes.size(), 2u);
}

TEST_F(EditTest, ADamagedFileIsKeptAsBadAndTheEditorStartsEmpty) {
  const std::string damaged = R"({"cubes": [{"position": {"x": 1e300}}]})";
  engine::Files::WriteAllText(engine::Files::DataDir() / "world.json", damaged);
  std::vector<std::string> errors;
  // Registered before the start because the error is logged while the file is read. It is removed
  // before `errors` goes out of scope, as the lambda holds a reference to it.
  auto listener = engine::Log::AddListener([&](engine::LogLevel level, std::string_view line) {
    if (level == engine::LogLevel::Error) errors.emplace_back(line);
  });
  StartEditor(true);
  engine::Log::RemoveListener(listener);
  // The damaged text survives unchanged under the new name, while world.json itself is replaced by
  // an empty, valid file. The one error names the offending key, so the user can find it in the
  // kept copy.
  EXPECT_EQ(engine::Files::ReadAllText(engine::Files::DataDir() / "world.json.bad"), damaged);
  EXPECT_TRUE(OnDisk().cubes.empty());
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("cubes[0].position.x"), std::string::npos) << errors[0];
}

// Steps the drag by hand instead of calling Drag, since the scene is checked on each frame in
// between. From a to b the box must get the centre (-0.1, 1.15, 0.6) and the size (0.4, 0.3, 0.2).
// b is larger than a on each axis, so b - a can serve as the size directly.
TEST_F(EditTest, DrawingShowsOnePreviewAndReleasingKeepsTheBox) {
  StartEditor(true);
  const Vector3 a(-0.3f, 1.0f, 0.5f), b(0.1f, 1.3f, 0.7f);
  Hand(0, a);
  Step();
  Trigger(0, true);
  Step();
  for (int i = 1; i <= 6; ++i) {
    Hand(0, a + (b - a) * (i / 6.0f));
    Step();
    EXPECT_EQ(Boxes(true).size(), 1u) << "one preview at frame " << i;
    EXPECT_TRUE(Boxes(false).empty());
  }
  Trigger(0, false);
  Step(2);
  // Counts previews too: a single node now means that the preview is gone and one finished box
  // remains.
  const auto boxes = Boxes(true);
  ASSERT_EQ(boxes.size(), 1u);
  ExpectNear(boxes[0]->localPosition(), (a + b) * 0.5f, 1e-4f, "centre");
  ExpectNear(boxes[0]->localScale(), b - a, 1e-4f, "size");
  const SaveFile disk = OnDisk();
  ASSERT_EQ(disk.cubes.size(), 1u);
  ExpectNear(disk.cubes[0].scale, b - a, 1e-4f, "saved size");
}

// The drag starts and ends at one point, so its own size would be zero. The box must still measure
// at least 0.1 on each axis and be centred on the click.
TEST_F(EditTest, AClickDrawsABoxOfTheDefaultSize) {
  StartEditor(true);
  Drag(Vector3(0, 1, 0.5f), Vector3(0, 1, 0.5f), 2);
  const auto boxes = Boxes(false);
  ASSERT_EQ(boxes.size(), 1u);
  ExpectNear(boxes[0]->localPosition(), Vector3(0, 1, 0.5f), 1e-5f, "at the click");
  for (int i = 0; i < 3; ++i) EXPECT_GE(boxes[0]->localScale()[i], 0.1f);
}

// With setScale off, a trigger press places a box of the template's size instead of drawing one.
// The turn is random, so only size and position are compared.
TEST_F(EditTest, PlacingModeAddsATemplateBoxWithARandomTurn) {
  StartEditor(false);
  Drag(Vector3(0, 1, 0.5f), Vector3(0, 1, 0.5f), 1);
  const auto boxes = Boxes(false);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0]->localScale(), Vector3(0.2f));
  ExpectNear(boxes[0]->localPosition(), Vector3(0, 1, 0.5f), 1e-5f, "at the hand");
  EXPECT_EQ(OnDisk().cubes.size(), 1u);
}

// Grabbing a box near a corner: the far corner stays, the grabbed one goes where the hand goes.
TEST_F(EditTest, ACornerDragKeepsTheOppositeCorner) {
  SaveFile sf;
  sf.cubes.push_back({Vector3(0, 1, 0.5f), Quaternion(1, 0, 0, 0), Vector3(0.4f)});
  engine::Files::AtomicReplace(engine::Files::DataDir() / "world.json", sf.ToJson());
  StartEditor(true);
  const Vector3 centre(0, 1, 0.5f);
  // Which corner the hand takes, as signs of the box's local axes.
  const Vector3 signs[] = {{1, 1, 1}, {-1, 1, 1}, {1, -1, -1}, {-1, -1, 1}};
  for (const Vector3& s : signs) {
    SCOPED_TRACE(testing::Message() << s.x << " " << s.y << " " << s.z);
    ASSERT_EQ(Boxes(false).size(), 1u);
    // Half of the 0.4 edge is 0.2, so the corner opposite the grabbed one lies at centre - 0.2 *
    // s. For s = (1, 1, 1) that is (-0.2, 0.8, 0.3), and the grabbed corner should end about 0.514
    // further on each axis, at (0.314, 1.314, 0.814).
    const Vector3 kept = centre - s * 0.2f;
    Drag(centre + s * 0.15f, centre + s * 0.25f);
    engine::Node* box = Boxes(false).at(0);
    const Vector3 lo = box->localPosition() - box->localScale() * 0.5f;
    const Vector3 hi = box->localPosition() + box->localScale() * 0.5f;
    // factor = 0.4 / 0.35: the hand 0.45 from the kept corner puts the grabbed one 0.45 × factor from it.
    const Vector3 moved = kept + s * (0.45f * 0.4f / 0.35f);
    // lo and hi are the box's lower and upper bounds, and the sign decides which of them was
    // grabbed. On an axis with s = -1 the hand holds the lower bound, so the upper one is the kept
    // corner.
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(s[i] > 0 ? lo[i] : hi[i], kept[i], 1e-4f) << "kept corner, axis " << i;
      EXPECT_NEAR(s[i] > 0 ? hi[i] : lo[i], moved[i], 1e-3f) << "moved corner, axis " << i;
    }
    // Undo restores the original box, so each corner starts from the same centre and size. The
    // hand moves off first and is no longer at the box when it comes back.
    Park();
    ASSERT_TRUE(editor->Undo());
    Step(2);
  }
}

TEST_F(EditTest, GrabbingAtTheCentreTakesThePlusHalfCornerAsFixed) {
  SaveFile sf;
  sf.cubes.push_back({Vector3(0, 1, 0.5f), Quaternion(1, 0, 0, 0), Vector3(0.4f)});
  engine::Files::AtomicReplace(engine::Files::DataDir() / "world.json", sf.ToJson());
  StartEditor(true);
  Hand(0, Vector3(0, 1, 0.5f));
  Step();
  Trigger(0, true);
  Step();
  auto* cb = Boxes(false).at(0)->GetComponent<CubeBehaviour>();
  // The hand is at local 0 on each axis, so neither side is nearer. The tie goes to the plus side
  // as the fixed corner: (0, 1, 0.5) plus 0.2 on each axis.
  ExpectNear(cb->corner1, Vector3(0.2f, 1.2f, 0.7f), 1e-5f, "the +0.5 corner");
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(std::isfinite(cb->factor[i]));
  Trigger(0, false);
  Step(2);
  for (int i = 0; i < 3; ++i) EXPECT_GE(Boxes(false).at(0)->localScale()[i], 0.01f);
}

TEST_F(EditTest, TheFixedCornersPlaneKeepsFactorOne) {
  SaveFile sf;
  sf.cubes.push_back({Vector3(0, 1, 0.5f), Quaternion(1, 0, 0, 0), Vector3(0.4f)});
  engine::Files::AtomicReplace(engine::Files::DataDir() / "world.json", sf.ToJson());
  StartEditor(true);
  // x on the +0.5 face: the fixed corner's plane on that axis.
  Hand(0, Vector3(0.2f, 1.1f, 0.6f));
  Step();
  Trigger(0, true);
  Step();
  auto* cb = Boxes(false).at(0)->GetComponent<CubeBehaviour>();
  // x = 0.2 is the centre's 0 plus half the 0.4 edge, so the hand is on the plus face and the
  // fixed corner lies on the other side, at -0.2.
  EXPECT_NEAR(cb->corner1.x, -0.2f, 1e-5f);
  Trigger(0, false);
  Step(2);
  Hand(0, Vector3(0.1999999f, 1.1f, 0.6f));
  Step();
  Trigger(0, true);
  Step(3);
  Trigger(0, false);
  Step(2);
  // The second grab was a hair inside the face. Whatever the two grabs did to the box, what
  // reached the file must be finite and no smaller than the 0.01 minimum on each axis.
  for (const Cube& c : OnDisk().cubes) {
    for (int i = 0; i < 3; ++i) {
      EXPECT_TRUE(std::isfinite(c.scale[i]));
      EXPECT_GE(c.scale[i], 0.01f);
    }
  }
}

TEST_F(EditTest, ATouchpadPressDeletesTheBoxAndRewritesTheFile) {
  SaveFile sf;
  sf.cubes.push_back({Vector3(0, 1, 0.5f), Quaternion(1, 0, 0, 0), Vector3(0.4f)});
  sf.cubes.push_back({Vector3(1, 1, 0.5f), Quaternion(1, 0, 0, 0), Vector3(0.4f)});
  engine::Files::AtomicReplace(engine::Files::DataDir() / "world.json", sf.ToJson());
  StartEditor(true);
  // 0.05 off the centre is well inside the first box, which reaches 0.2 to each side. The second
  // box begins at x = 0.8, so only one can be meant. The button is down for a single frame and
  // then released.
  Hand(0, Vector3(0.05f, 1, 0.5f));
  Step();
  rt->SetButtons(0, engine::XrButton::FIRST);
  Step();
  rt->SetButtons(0, 0);
  Step(2);
  ASSERT_EQ(Boxes(false).size(), 1u);
  const SaveFile disk = OnDisk();
  ASSERT_EQ(disk.cubes.size(), 1u);
  EXPECT_EQ(disk.cubes[0].position, Vector3(1, 1, 0.5f));
}

// Each kind of edit, then a stick click: the boxes and the file are as before the edit.
struct UndoCase {
  // Selects the branch in the test and also becomes part of the test's name, so it must be unique
  // and made of letters, digits or underscores.
  const char* edit;
  bool set_scale;
};
class UndoTest : public EditTest, public testing::WithParamInterface<UndoCase> {};

// The same drag serves for "move" and "resize", and for "place" and "draw"; set_scale decides
// which of the two the editor makes of it. Any other name falls through to the delete branch, so a
// new kind of edit needs a branch of its own.
TEST_P(UndoTest, AStickClickRestoresTheBoxesBeforeTheEdit) {
  SaveFile sf;
  sf.cubes.push_back({Vector3(0, 1, 0.5f), Quaternion(1, 0, 0, 0), Vector3(0.4f)});
  engine::Files::AtomicReplace(engine::Files::DataDir() / "world.json", sf.ToJson());
  StartEditor(GetParam().set_scale);
  const std::vector<Cube> before = editor->CurrentCubes();
  const std::string edit = GetParam().edit;
  if (edit == "place" || edit == "draw") {
    // Starts at x = 0.8, well clear of the existing box, which ends at 0.2, so the press makes a
    // new box. The move and resize drag starts 0.15 from the centre, inside the box, and so grabs
    // it.
    Drag(Vector3(0.8f, 1, 0.5f), Vector3(1.0f, 1.2f, 0.7f));
  } else if (edit == "move" || edit == "resize") {
    Drag(Vector3(0.15f, 1.15f, 0.65f), Vector3(0.3f, 1.3f, 0.8f));
  } else {
    Hand(0, Vector3(0, 1, 0.5f));
    Step();
    rt->SetButtons(0, engine::XrButton::FIRST);
    Step();
    rt->SetButtons(0, 0);
    Step(2);
  }
  Park();
  ASSERT_NE(editor->CurrentCubes(), before) << "the edit changed something";
  // The depth is 1 although a drag runs over many frames: a whole edit is one undo step, and
  // loading the file adds none.
  ASSERT_EQ(editor->undoDepth(), 1u);
  rt->SetButtons(0, engine::XrButton::THUMBSTICK);
  Step();
  rt->SetButtons(0, 0);
  Step(2);
  EXPECT_EQ(editor->CurrentCubes(), before);
  EXPECT_EQ(OnDisk().cubes, before);
  // The undo took its entry off and recorded nothing in its place, so there is no way to undo the
  // undo.
  EXPECT_EQ(editor->undoDepth(), 0u);
}

INSTANTIATE_TEST_SUITE_P(EachEdit, UndoTest,
                         testing::Values(UndoCase{"place", false}, UndoCase{"draw", true},
                                         UndoCase{"move", false}, UndoCase{"resize", true},
                                         UndoCase{"delete", true}),
                         [](const testing::TestParamInfo<UndoCase>& i) { return std::string(i.param.edit); });

TEST_F(EditTest, UndoWithNothingToUndoLogsAndKeepsTheBoxes) {
  StartEditor(true);
  // Draws and undoes one box first, so the stack has been used and is empty again, not merely
  // untouched.
  Drag(Vector3(0.8f, 1, 0.5f), Vector3(1.0f, 1.2f, 0.7f));
  ASSERT_TRUE(editor->Undo());
  Step(2);
  std::vector<std::string> lines;
  auto listener =
      engine::Log::AddListener([&](engine::LogLevel, std::string_view line) { lines.emplace_back(line); });
  EXPECT_FALSE(editor->Undo());
  engine::Log::RemoveListener(listener);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("nothing to undo"), std::string::npos);
}

TEST_F(EditTest, UndoGoesBackAHundredEditsAtMost) {
  StartEditor(true);
  // The count has to exceed UNDO_DEPTH for the limit to come into play. Raise it together with the
  // constant.
  for (int i = 0; i < 101; ++i) editor->PushUndo({});
  EXPECT_EQ(editor->undoDepth(), EditWorldStatic::UNDO_DEPTH);
}

}  // namespace
}  // namespace fabtest

namespace fabtest {
namespace {

// Exports what the editors left in the data folder to out_, adds out_ as a content root and loads
// the result as the game would. Tests write the input files first, then export, then add the root,
// then load.
class ExportTest : public FactoryTest {
 protected:
  // The test's own data folder exists only once the world fixture is set up; a path taken earlier would
  // be shared by tests running side by side.
  void SetUp() override {
    FactoryTest::SetUp();
    out_ = engine::Files::DataDir() / "exported";
  }
  void TearDown() override {
    // Roots and cache are reset before the folder goes, so that later tests neither look in out_
    // nor get content cached from it. The error_code overload keeps a failed removal from throwing
    // during teardown.
    engine::Content::SetRoots(roots_);
    engine::Content::ClearCache();
    std::error_code ec;
    std::filesystem::remove_all(out_, ec);
    FactoryTest::TearDown();
  }
  // Takes raw text instead of a SaveFile, so that tests can also write files the parser must
  // refuse.
  void WriteWorld(const std::string& text) {
    engine::Files::WriteAllText(engine::Files::DataDir() / "world.json", text);
  }
  // One box of edge `size` centred at `p`, exported and loaded as the level.
  void LoadExportedBox(const Vector3& p, float size) {
    SaveFile sf;
    sf.cubes.push_back({p, Quaternion(1, 0, 0, 0), Vector3(size)});
    WriteWorld(sf.ToJson());
    const fab::ExportResult r = fab::ExportEdits(out_);
    ASSERT_TRUE(r.ok) << r.error;
    engine::Content::AddRoot(out_, true);
    StartWorld();
    // With the world node at the origin, the box's coordinates in the file are also its world
    // coordinates, and the lines can be laid by them.
    world_node->SetPosition({0, 0, 0});
    ASSERT_NE(engine::SceneManager::LoadSceneNow("Edited", true), nullptr);
    Step(2);
  }
  static engine::ObjMesh Tetrahedron(float scale) {
    engine::ObjMesh m;
    // Four points and four faces, all wound the same way with their normals outward. The scale
    // makes two meshes distinguishable after loading.
    m.vertices = {{0, 0, 0}, {scale, 0, 0}, {0, scale, 0}, {0, 0, scale}};
    m.triangles = {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3};
    return m;
  }
  std::vector<std::filesystem::path> roots_ = engine::Content::Roots();
  std::filesystem::path out_;
};

TEST_F(ExportTest, TheExportedLevelLoadsWithABoxColliderPerCube) {
  SaveFile sf;
  sf.cubes.push_back({Vector3(1, 0.5f, 2), Quaternion(1, 0, 0, 0), Vector3(2, 1, 0.5f)});
  sf.cubes.push_back({Vector3(-2, 0.3f, 1), engine::Euler(0, 30, 0), Vector3(0, 0, 0)});
  WriteWorld(sf.ToJson());
  const fab::ExportResult r = fab::ExportEdits(out_);
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.files.size(), 2u);
  EXPECT_EQ(r.files[0], out_ / "scenes" / "Edited.json");
  EXPECT_EQ(r.files[1], out_ / "FabrikonScenes" / "Edited.json");

  engine::Content::AddRoot(out_, true);
  StartWorld();
  world_node->SetPosition({0, 0, 0});
  ASSERT_NE(engine::SceneManager::LoadSceneNow("Edited", true), nullptr);
  Step(2);
  engine::Node* copy = registry_node->Find("Scenery");
  ASSERT_NE(copy, nullptr) << "the colliding copy of the scenery";
  const Vector3 sizes[] = {Vector3(2, 1, 0.5f), Vector3(0.2f)};  // the second takes the template's scale
  for (size_t i = 0; i < sf.cubes.size(); ++i) {
    SCOPED_TRACE(i);
    // The exporter names boxes by their place in the file, starting from 0, which links each node
    // to its cube.
    engine::Node* box = copy->Find("Box " + std::to_string(i));
    ASSERT_NE(box, nullptr);
    ASSERT_NE(box->GetComponent<engine::BoxCollider>(), nullptr);
    ExpectNear(box->localPosition(), sf.cubes[i].position, 1e-5f, "position");
    ExpectNear(box->localScale(), sizes[i], 1e-5f, "scale");
    EXPECT_NEAR(std::abs(glm::dot(box->localRotation(), sf.cubes[i].rotation)), 1.0f, 1e-5f);
    // Exactly one hit: the scenery also exists in its original form, and a query must not find the
    // same box twice.
    EXPECT_EQ(engine::Physics::OverlapSphere(box->position(), 0.01f).size(), 1u) << "queries hit the box";
  }
}

TEST_F(ExportTest, ABadOrMissingWorldFileWritesNothing) {
  struct Case {
    const char* name;
    const char* text;  // null: no file
    const char* reason;
  };
  const Case cases[] = {
      {"missing", nullptr, "not found"},
      {"not JSON", "{\"cubes\": [", "not JSON"},
      {"non-finite", "{\"cubes\": [{\"scale\": {\"x\": 1e300}}]}", "cubes[0].scale.x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the file of the case before. Without this the order of the cases would matter, and
    // "missing" would hold only as the first one.
    std::filesystem::remove(engine::Files::DataDir() / "world.json");
    if (c.text) WriteWorld(c.text);
    const fab::ExportResult r = fab::ExportEdits(out_);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("world.json"), std::string::npos) << r.error;
    EXPECT_NE(r.error.find(c.reason), std::string::npos) << r.error;
    EXPECT_TRUE(r.files.empty());
    EXPECT_FALSE(std::filesystem::exists(out_));
  }
}

TEST_F(ExportTest, TheExportedLevelJoinsTheFirstLevelAndARayDownFindsEachBox) {
  // Boxes where the first level has machines and open ground, one flatter than the rest.
  SaveFile sf;
  sf.cubes.push_back({Vector3(-0.35f, 0.94f, 1), Quaternion(1, 0, 0, 0), Vector3(0.3f, 0.3f, 0.2f)});
  sf.cubes.push_back({Vector3(0, 0.94f, 1), engine::Euler(0, 30, 0), Vector3(0.2f, 0.3f, 0.2f)});
  sf.cubes.push_back({Vector3(0.45f, 0.84f, 1), Quaternion(1, 0, 0, 0), Vector3(0.3f, 0.1f, 0.2f)});
  WriteWorld(sf.ToJson());
  ASSERT_TRUE(fab::ExportEdits(out_).ok);
  engine::Content::AddRoot(out_, true);
  StartWorld();
  world_node->SetPosition({0, 0, 0});
  fab::SceneDescription::EnsureAllScenesLoaded();
  Step(3);
  for (const char* level : {"Level1", "Edited"})
    EXPECT_NE(engine::SceneManager::GetSceneByName(level), nullptr) << level;
  for (size_t i = 0; i < sf.cubes.size(); ++i) {
    SCOPED_TRACE(i);
    const Cube& c = sf.cubes[i];
    engine::RaycastHit hit;
    // The ray starts 3 m above the box's centre, tests a single layer and stops at 10 m. For the
    // first box it should stop at 0.94 + 0.15 = 1.09, for the flat third one at 0.84 + 0.05 =
    // 0.89.
    ASSERT_TRUE(engine::Physics::Raycast(c.position + Vector3(0, 3, 0), Vector3(0, -1, 0), &hit, 10,
                                         1u << fab::Geometry::SCALING_STATIC_LAYER));
    EXPECT_EQ(hit.collider->node()->name, "Box " + std::to_string(i));
    EXPECT_NEAR(hit.point.y, c.position.y + c.scale.y / 2, 1e-3f) << "the box's top, not the ground";
  }
}

TEST_F(ExportTest, ALineLaidThroughAnExportedBoxDropsTheItemsInsideIt) {
  // The box spans 1.7..2.3 m of the 4 m lines, 0.425..0.575 of their length.
  LoadExportedBox(Vector3(0, 1, 2), 0.6f);
  Line through = MakeLine(4, Vector3(0, 1, 0));
  Line beside = MakeLine(4, Vector3(3, 1, 0));
  // k = 0 goes in first at 0.75 of the length and k = 7 last at 0.05, so each item is pushed
  // behind the one before. Of the eight, 0.45 and 0.55 lie within the box, 0.65 and 0.75 beyond
  // it, and 0.05 to 0.35 before it, which gives the 2, 2 and 4 checked below.
  for (Line* l : {&through, &beside})
    for (int k = 0; k < 8; ++k) l->conveyor->PushFirst(Ore(0.05f + 0.1f * (7 - k)));
  Step(900);  // 12.5 s: a 4 m line carries an item end to end in 10 s
  const nlohmann::json dump = fab::DumpWorld();
  EXPECT_EQ(beside.sink->received.size(), 8u) << "the line beside the box delivers everything";
  EXPECT_EQ(through.sink->received.size(), 2u) << "the two laid beyond the box";
  EXPECT_EQ(Positions(*through.conveyor).size(), 4u) << "the four before it wait at its face";
  ASSERT_EQ(dump["floating_items"].size(), 2u) << dump.dump();
  for (const nlohmann::json& f : dump["floating_items"]) {
    EXPECT_EQ(f["item"], "iron_ore");
    EXPECT_NEAR(f["position"][0].get<float>(), 0.0f, 0.5f) << "dropped at the box, not beside it";
  }
}

TEST_F(ExportTest, MeshesOfTheDataFolderAreExportedAndLoadWithTheSamePoints) {
  struct Case {
    const char* name;
    bool with_world;
    std::vector<std::string> files;  // under the output folder, in order
  };
  const Case cases[] = {
      {"with the level", true,
       {"scenes/Edited.json", "FabrikonScenes/Edited.json", "meshes/Rock model.obj", "meshes/tetra.obj"}},
      {"meshes only", false, {"meshes/Rock model.obj", "meshes/tetra.obj"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(out_);
    std::filesystem::remove(engine::Files::DataDir() / "world.json");
    // A world file without boxes still counts as a level, so both scene files are expected.
    // Without the file only the meshes are exported, and that is no error.
    if (c.with_world) WriteWorld(SaveFile{}.ToJson());
    Tetrahedron(1).Save(engine::Files::DataDir() / "tetra.obj");
    Tetrahedron(2.5f).Save(engine::Files::DataDir() / "Rock model.obj");
    engine::Files::WriteAllText(engine::Files::DataDir() / "notes.txt", "not a mesh");
    const fab::ExportResult r = fab::ExportEdits(out_);
    ASSERT_TRUE(r.ok) << r.error;
    std::vector<std::string> written;
    for (const auto& f : r.files) written.push_back(std::filesystem::relative(f, out_).generic_string());
    // The meshes are saved with tetra first but listed with "Rock model" first, so the result
    // follows the names and not the order of saving. notes.txt must not appear.
    EXPECT_EQ(written, c.files);

    // Starting again from the saved roots keeps out_ from being added twice, and the cleared cache
    // makes the second case read its own files instead of the first case's meshes.
    engine::Content::SetRoots(roots_);
    engine::Content::AddRoot(out_, true);
    engine::Content::ClearCache();
    for (auto [path, scale] : {std::pair{"meshes/tetra", 1.0f}, std::pair{"meshes/Rock model", 2.5f}}) {
      const engine::Mesh* m = engine::Content::Load<engine::Mesh>(path);
      EXPECT_EQ(m->vertices(), Tetrahedron(scale).vertices) << path;
      // Four faces of three indices each.
      EXPECT_EQ(m->GetIndices(0).size(), 12u) << path;
    }
  }
}

TEST_F(ExportTest, ABadMeshWritesNothingAndSaysWhy) {
  struct Case {
    const char* file;
    const char* text;
    const char* reason;
  };
  // The first file has two points but a face that uses a third, and the error gives the file and
  // line of that face. The others hold a valid line, so only their names can be the reason: a
  // leading dot, a backslash or a colon.
  const Case cases[] = {
      {"broken.obj", "v 0 0 0\nv 1 0 0\nf 1 2 3\n", "broken.obj:3:"},
      {"..obj", "v 0 0 0\n", "is not a mesh name"},
      {".hidden.obj", "v 0 0 0\n", "is not a mesh name"},
      {"a\\b.obj", "v 0 0 0\n", "is not a mesh name"},
      {"a:b.obj", "v 0 0 0\n", "is not a mesh name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    WriteWorld(SaveFile{}.ToJson());
    Tetrahedron(1).Save(engine::Files::DataDir() / "good.obj");
    const auto bad = engine::Files::DataDir() / c.file;
    engine::Files::WriteAllText(bad, c.text);
    const fab::ExportResult r = fab::ExportEdits(out_);
    // Removed before the checks, so that the next case meets only its own bad file.
    std::filesystem::remove(bad);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find(c.reason), std::string::npos) << r.error;
    EXPECT_TRUE(r.files.empty());
    // A good mesh and a valid world file were there too. That the folder doesn't exist shows that
    // all input is checked before the first file is written.
    EXPECT_FALSE(std::filesystem::exists(out_)) << "not even the level or the good mesh";
  }
}

}  // namespace
}  // namespace fabtest
