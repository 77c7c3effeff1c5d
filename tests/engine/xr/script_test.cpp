// Script files of the scripted runtime: parsing and its errors, per-field interpolation, positions
// relative to scene nodes, commands at their times, and the camera rig following the script.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <unistd.h>
#include <cmath>
#include <filesystem>
#include <fstream>
#include "engine/audio/audio.h"
#include "engine/content.h"
#include "engine/engine.h"
#include "engine/render/camera.h"
#include "engine/render/texture.h"
#include "engine/time.h"
#include "engine/xr/camera_rig.h"
#include "engine/xr/scripted_runtime.h"
#include "engine/xr/xr_script.h"
#include "engine_fixture.h"

namespace fabtest {
namespace {

using engine::Matrix4x4;
using engine::Vector2;
using engine::Vector3;
using engine::XrScript;

// Checks scripts at three levels: text parsed into an XrScript or refused with an error code,
// Evaluate called directly at chosen times, and a ScriptedRuntime stepped frame by frame so that
// commands run and rig anchors move. The first two levels need the engine fixture only where a key
// refers to a scene node. Evaluate returns optional fields, so a test dereferences only what its
// script sets. ID is the identity matrix passed as the world-to-tracking transform, which leaves
// expected poses in world coordinates.
const Matrix4x4 ID{1.0f};

// Parses from memory, without a file. A refused script throws XrScriptError, so in a test that
// expects a valid script the uncaught exception is itself the failure.
XrScript Parse(const std::string& text) { return XrScript::ParseText(text, "test.json"); }

using engine::XrScriptErrorCode;

// The text pointer refers to a string literal, which outlives the stored test parameters; a
// pointer into a temporary string would dangle.
struct BadScript {
  const char* text;
  XrScriptErrorCode code;
};

class ScriptErrorTest : public ::testing::TestWithParam<BadScript> {};

// Acceptance has to be reported by hand, since a parse that returns normally would otherwise pass.
// Only the code is compared; the message is printed to help when the codes differ.
TEST_P(ScriptErrorTest, RejectedWithTheField) {
  try {
    Parse(GetParam().text);
    ADD_FAILURE() << "accepted " << GetParam().text;
  } catch (const engine::XrScriptError& e) {
    EXPECT_EQ(e.code(), GetParam().code) << e.what();
  }
}

// The odd-looking numbers sit at conversion limits. 4294967297 is 2^32 + 1 and -4294967295 is 1 -
// 2^32, so both would become a plausible 1 if cut to 32 bits before the check. 1e39 is beyond the
// largest float, about 3.4e38, while 3e38 fits and must be refused by the position limit instead.
// 100001 lies just past the 100000 that the far-position test below accepts.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScriptErrorTest,
    ::testing::Values(
        BadScript{"{", XrScriptErrorCode::Malformed}, BadScript{"[]", XrScriptErrorCode::WrongType},
        BadScript{R"({"hands": []})", XrScriptErrorCode::UnknownField},
        BadScript{R"({"right": {}})", XrScriptErrorCode::WrongType},
        BadScript{R"({"right": [{"position": [0,0,0]}]})", XrScriptErrorCode::MissingField},
        BadScript{R"({"right": [{"t": 1}, {"t": 0.5}]})", XrScriptErrorCode::OutOfOrder},
        BadScript{R"({"right": [{"t": -1}]})", XrScriptErrorCode::OutOfRange},
        BadScript{R"({"left": [{"t": 0, "trigger": 1.5}]})", XrScriptErrorCode::OutOfRange},
        BadScript{R"({"left": [{"t": 0, "trigerr": 1}]})", XrScriptErrorCode::UnknownField},
        BadScript{R"({"head": [{"t": 0, "position": [0, 1]}]})", XrScriptErrorCode::WrongType},
        BadScript{R"({"head": [{"t": 0, "rotation": "up"}]})", XrScriptErrorCode::WrongType},
        BadScript{R"({"right": [{"t": 0, "thumbstick": [0, 2]}]})", XrScriptErrorCode::OutOfRange},
        BadScript{R"({"right": [{"t": 0, "first": 1}]})", XrScriptErrorCode::WrongType},
        BadScript{R"({"right": [{"t": 0, "relativeTo": "A"}]})", XrScriptErrorCode::Invalid},
        BadScript{R"({"right": [{"t": 0, "position": [0,0,0], "interpolation": "cubic"}]})",
                  XrScriptErrorCode::Invalid},
        BadScript{R"({"commands": [{"t": 1, "command": "explode"}]})", XrScriptErrorCode::UnknownCommand},
        BadScript{R"({"commands": [{"t": 1}]})", XrScriptErrorCode::MissingField},
        BadScript{R"({"commands": [{"t": 2, "command": "quit"}, {"t": 1, "command": "quit"}]})",
                  XrScriptErrorCode::OutOfOrder},
        BadScript{R"({"commands": [{"t": 1, "command": "quit", "now": true}]})",
                  XrScriptErrorCode::UnknownField},
        BadScript{R"({"commands": [{"t": 1, "command": "screenshot", "file": "../x.png"}]})",
                  XrScriptErrorCode::Invalid},
        BadScript{R"({"commands": [{"t": 1, "command": "screenshot", "file": "/tmp/x.png"}]})",
                  XrScriptErrorCode::Invalid},
        BadScript{R"({"commands": [{"t": 1, "command": "screenshot"}]})", XrScriptErrorCode::Invalid},
        BadScript{R"({"commands": [{"t": 1, "command": "screenshot", "file": "a.png", "width": 0}]})",
                  XrScriptErrorCode::Invalid},
        BadScript{
            R"({"commands": [{"t": 1, "command": "screenshot", "file": "a.png", "width": 4294967297}]})",
            XrScriptErrorCode::Invalid},
        BadScript{
            R"({"commands": [{"t": 1, "command": "screenshot", "file": "a.png", "height": -4294967295}]})",
            XrScriptErrorCode::Invalid},
        BadScript{R"({"head": [{"t": 0, "position": [1e39, 0, 0]}]})", XrScriptErrorCode::OutOfRange},
        BadScript{R"({"right": [{"t": 0, "rotation": [0, 0, -1e300]}]})", XrScriptErrorCode::OutOfRange},
        BadScript{R"({"playArea": [2, -1]})", XrScriptErrorCode::OutOfRange},
        // Far-out poses interpolated to infinities and NaN; a zero rotation normalised to nothing.
        BadScript{R"({"head": [{"t": 0, "position": [3e38, 0, 0]}, {"t": 1, "position": [-3e38, 0, 0]}]})",
                  XrScriptErrorCode::OutOfRange},
        BadScript{R"({"right": [{"t": 0, "position": [0, 100001, 0]}]})", XrScriptErrorCode::OutOfRange},
        BadScript{R"({"right": [{"t": 0, "rotation": [0, 0, 0, 0]}]})", XrScriptErrorCode::OutOfRange},
        BadScript{R"({"right": [{"t": 1e300}]})", XrScriptErrorCode::OutOfRange},
        BadScript{R"({"commands": [{"t": 1e7, "command": "quit"}]})", XrScriptErrorCode::OutOfRange}));

// A file that cannot be opened has its own code, distinct from malformed JSON, and the message
// must carry the path that was asked for.
TEST(ScriptParse, MissingFileNamesIt) {
  try {
    XrScript::LoadFile("/nonexistent/dir/script.json");
    ADD_FAILURE();
  } catch (const engine::XrScriptError& e) {
    EXPECT_EQ(e.code(), XrScriptErrorCode::Unreadable) << e.what();
    EXPECT_NE(std::string(e.what()).find("/nonexistent/dir/script.json"), std::string::npos);
  }
}

TEST(ScriptParse, OversizedFileIsRefusedUnread) {
  // The process id keeps test processes running at the same time from sharing one file.
  const auto file =
      std::filesystem::temp_directory_path() / ("fab-huge-script-" + std::to_string(::getpid()));
  { std::ofstream(file) << "{}"; }
  // 64 << 20 is 67108864 bytes, so the file is one byte over 64 MiB. It now holds "{}" followed by
  // zero bytes, which is not valid JSON; getting TooLarge rather than Malformed shows that size is
  // judged before content.
  std::filesystem::resize_file(file, (std::uintmax_t{64} << 20) + 1);  // sparse: nothing is written
  try {
    XrScript::LoadFile(file);
    ADD_FAILURE() << "accepted";
  } catch (const engine::XrScriptError& e) {
    EXPECT_EQ(e.code(), XrScriptErrorCode::TooLarge) << e.what();
  }
  // Reached whether the file was refused or accepted, because ADD_FAILURE records the failure
  // without leaving the test.
  std::filesystem::remove(file);
}

// A JSON mistake deep in a long script is found by its line and column.
TEST(ScriptParse, SyntaxErrorsSayWhere) {
  try {
    // The trailing comma after 0 is the mistake. Counting the \n escapes puts it on the third
    // line, which the message has to name.
    Parse("{\n  \"head\": [\n    { \"t\": 0, }\n  ]\n}");
    ADD_FAILURE() << "accepted";
  } catch (const engine::XrScriptError& e) {
    EXPECT_EQ(e.code(), XrScriptErrorCode::Malformed);
    EXPECT_NE(std::string(e.what()).find("line 3"), std::string::npos) << e.what();
  }
}

// Huge quaternion components overflowed the squared length and normalised to (0, 0, 0, 0).
TEST(ScriptParse, HugeRotationComponentsGiveAUnitRotation) {
  // Each 3e38 fits in a float, but its square, 9e76, does not. The two equal components should
  // normalise to about 0.7071 each, a quarter turn about X.
  XrScript s = Parse(R"({"right": [{"t": 0, "rotation": [3e38, 0, 0, 3e38]}]})");
  // Track 2 is the right hand, the only one this script names.
  auto q = *s.Evaluate(2, 0, ID).rotation;
  EXPECT_NEAR(glm::length(glm::vec4(q.x, q.y, q.z, q.w)), 1.0f, 1e-5f);
  // The absolute value is taken because q and -q describe the same rotation, so either sign is
  // correct.
  EXPECT_NEAR(std::abs(q.x), std::sqrt(0.5f), 1e-5f);
}

// a + (b - a) f overflowed for far-apart ends; the blend stays between them.
TEST(ScriptParse, InterpolationBetweenFarPositionsStaysFinite) {
  XrScript s = Parse(
      R"({"head": [{"t": 0, "position": [-100000, 0, 100000]}, {"t": 1, "position": [100000, 0, -100000]}]})");
  // At 0.3 the expected x is -100000 + 200000 * 0.3 = -40000. The tolerance of 0.1 allows for
  // floats near 100000 being spaced almost 0.008 apart.
  for (double t : {0.0, 0.3, 0.5, 1.0}) {
    const Vector3 p = *s.Evaluate(0, t, ID).position;
    EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.z)) << t;
    EXPECT_NEAR(p.x, -100000 + 200000 * t, 0.1) << t;
  }
}

TEST(ScriptParse, DemoParsesAndEnds) {
  XrScript demo = XrScript::Demo();
  EXPECT_GT(demo.EndTime(), 1.0);
  // Must be fatal: back() on an empty list is undefined behaviour.
  ASSERT_FALSE(demo.commands().empty());
  // Ending with quit is what lets a run of the demo stop by itself.
  EXPECT_EQ(demo.commands().back().name, "quit");
}

// A key that omits a field does not interrupt that field's curve. The trigger has keys at 0, 2 and
// 3 and passes over the one at 1, while the position has keys at 0, 1 and 4.
TEST(ScriptEvaluate, FieldsInterpolatePerChannel) {
  XrScript s = Parse(R"({"right": [
      {"t": 0, "position": [0, 0, 0], "trigger": 0, "first": false},
      {"t": 1, "position": [2, 0, 0]},
      {"t": 2, "trigger": 1, "first": true},
      {"t": 3, "trigger": 0, "interpolation": "step"},
      {"t": 4, "position": [2, 2, 0], "interpolation": "smooth"}]})");
  struct Probe {
    double t;
    float trigger;
    bool first;
  };
  // At 0.5 the trigger is a quarter of the way from 0 to 2, hence 0.25. The interpolation mode
  // belongs to the key being approached: "step" on the key at 3 holds 1 through 2.9 and drops to 0
  // at 3. Booleans do not blend and switch at their key. Times before the first key or after the
  // last take that key's value.
  for (const Probe& p :
       {Probe{-1, 0, false}, Probe{0.5, 0.25f, false}, Probe{1, 0.5f, false}, Probe{1.5, 0.75f, false},
        Probe{2, 1, true}, Probe{2.9, 1, true}, Probe{3, 0, true}, Probe{10, 0, true}}) {
    auto d = s.Evaluate(XrScript::RIGHT, p.t, ID);
    // Fatal, because the next lines dereference both optionals.
    ASSERT_TRUE(d.trigger && d.first) << p.t;
    EXPECT_NEAR(*d.trigger, p.trigger, 1e-5) << p.t;
    EXPECT_EQ(*d.first, p.first) << p.t;
  }
  for (auto [t, pos] : {std::pair{-1.0, Vector3(0, 0, 0)}, std::pair{0.5, Vector3(1, 0, 0)},
                        std::pair{1.0, Vector3(2, 0, 0)}, std::pair{10.0, Vector3(2, 2, 0)}})
    EXPECT_NEAR(glm::distance(*s.Evaluate(XrScript::RIGHT, t, ID).position, pos), 0, 1e-5) << t;
  // Smooth: cubic ease between t=1 and t=4 for the position (3t^2 - 2t^3 of the fraction).
  auto mid = s.Evaluate(XrScript::RIGHT, 2.5, ID);
  // 2.5 is halfway from 1 to 4, so the fraction is 0.5, the ease gives 0.75 - 0.25 = 0.5, and y is
  // 1.
  EXPECT_NEAR(mid.position->y, 2 * (3 * 0.25f - 2 * 0.125f), 1e-5);
  // Unnamed fields stay unset.
  EXPECT_FALSE(mid.grip.has_value());
  // A track the script leaves out yields unset fields, not zeros, so a caller can tell "not
  // scripted" from "at the origin".
  EXPECT_FALSE(s.Evaluate(XrScript::HEAD, 1, ID).position.has_value());
}

TEST(ScriptEvaluate, RotationsSlerpAndAcceptQuaternions) {
  // The number of elements picks the form: three are Euler angles in degrees, four are a
  // quaternion with w last, so [0, 0, 0, 1] is the identity.
  XrScript s = Parse(R"({"head": [{"t": 0, "rotation": [0, 0, 0]}, {"t": 2, "rotation": [0, 90, 0]},
                                  {"t": 3, "rotation": [0, 0, 0, 1]}]})");
  auto d = s.Evaluate(XrScript::HEAD, 1, ID);
  EXPECT_NEAR(engine::Angle(*d.rotation, engine::Euler(0, 45, 0)), 0, 1e-3);
  EXPECT_NEAR(engine::Angle(*s.Evaluate(XrScript::HEAD, 3, ID).rotation, engine::QUATERNION_IDENTITY), 0,
              1e-3);
}

// Gives these tests a scene for relativeTo lookups, a frame loop to run commands in, and the
// captured log.
class ScriptSceneTest : public EngineTest {};

TEST_F(ScriptSceneTest, RelativeKeysFollowTheirNode) {
  engine::Node* level = engine::Node::Create("Level");
  engine::Node* mine = engine::Node::Create("Mine", level);
  mine->SetPosition(Vector3(1, 0, 0));
  mine->SetRotation(engine::Euler(0, 90, 0));
  // The leading and doubled slashes in the path are deliberate: the lookup must still reach Mine
  // under Level.
  XrScript s = Parse(R"({"right": [{"t": 0, "position": [0, 0, 1], "rotation": [0, 0, 0],
                                    "relativeTo": "/Level//Mine"}]})");
  auto d = s.Evaluate(XrScript::RIGHT, 0, ID);
  // The node's +Z is the world's +X after its quarter turn.
  EXPECT_NEAR(glm::distance(*d.position, Vector3(2, 0, 0)), 0, 1e-5);
  // The key's own rotation is the identity, so the result is the node's quarter turn alone.
  EXPECT_NEAR(engine::Angle(*d.rotation, engine::Euler(0, 90, 0)), 0, 1e-3);
  // The script is not parsed again, so this shows the node's pose is read at each evaluation. The
  // new result is (0, 3, 0) plus the turned offset (1, 0, 0).
  mine->SetPosition(Vector3(0, 3, 0));
  EXPECT_NEAR(glm::distance(*s.Evaluate(XrScript::RIGHT, 0, ID).position, Vector3(1, 3, 0)), 0, 1e-5);
  // Into a tracking space that sits one metre up.
  const Matrix4x4 to_tracking = glm::translate(Matrix4x4(1.0f), Vector3(0, -1, 0));
  // The matrix is applied after the node's transform: the world point (1, 3, 0) becomes (1, 2, 0).
  EXPECT_NEAR(glm::distance(*s.Evaluate(XrScript::RIGHT, 0, to_tracking).position, Vector3(1, 2, 0)), 0,
              1e-5);
}

TEST_F(ScriptSceneTest, MissingNodeIsReportedOnce) {
  XrScript s = Parse(R"({"right": [{"t": 0, "position": [0, 1, 0], "relativeTo": "Nowhere"}]})");
  // With no node found, the position is used as written. Evaluating three times imitates
  // successive frames, which must not repeat the report.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(*s.Evaluate(XrScript::RIGHT, 0, ID).position, Vector3(0, 1, 0));
  int reports = 0;
  for (auto& l : logged()) reports += l.find("node 'Nowhere' not found") != std::string::npos;
  EXPECT_EQ(reports, 1);
}

TEST_F(ScriptSceneTest, CommandsRunAtTheirTime) {
  std::vector<std::pair<int64_t, std::string>> ran;
  // Registration has to come before Parse, which refuses unknown command names. The handler holds
  // a reference to the local list, so it must not run after this test returns.
  XrScript::RegisterCommand("mark", {{"label"}, {}, [&ran](const engine::Json& c) {
                                       ran.emplace_back(engine::Time::frameCount,
                                                        c["label"].get<std::string>());
                                     }});
  engine::Engine::SetFixedStep(0.25);
  auto rt = std::make_unique<engine::ScriptedRuntime>();
  // Kept because ownership moves into Xr on the next line; the pointer is valid only while that
  // runtime stays installed.
  engine::ScriptedRuntime* r = rt.get();
  engine::Xr::SetRuntime(std::move(rt));
  r->SetScript(Parse(R"({"commands": [{"t": 0, "command": "mark", "label": "a"},
                                      {"t": 0.5, "command": "mark", "label": "b"},
                                      {"t": 0.5, "command": "mark", "label": "c"},
                                      {"t": 0.6, "command": "quit"}]})"));
  // Frames 1 and 2 are at script times 0 and 0.25, so only "a" is due.
  Step(2);
  EXPECT_FALSE(engine::Engine::quitRequested());
  // Frame 3 is at 0.5, where "b" and "c" are both due and run in file order.
  Step(1);
  ASSERT_EQ(ran.size(), 3u);
  // The script's clock starts at 0 in its first frame.
  EXPECT_EQ(ran[0], (std::pair<int64_t, std::string>{1, "a"}));
  EXPECT_EQ(ran[1], (std::pair<int64_t, std::string>{3, "b"}));
  EXPECT_EQ(ran[2].second, "c");
  EXPECT_FALSE(engine::Engine::quitRequested());
  EXPECT_FALSE(r->ScriptFinished());
  // Frame 4 is at 0.75, the first frame at or past 0.6, so quit runs here. A command waits for the
  // first frame that reaches its time.
  Step(1);
  EXPECT_TRUE(engine::Engine::quitRequested());
  EXPECT_TRUE(r->ScriptFinished());
}

// Both commands are due in the same frame, so the second runs only if the first one's exception is
// caught per command and not around the whole batch.
TEST_F(ScriptSceneTest, FailingCommandIsLoggedAndTheRestRun) {
  int after = 0;
  XrScript::RegisterCommand("boom", {{}, {}, [](const engine::Json&) { throw std::runtime_error("kaput"); }});
  XrScript::RegisterCommand("after", {{}, {}, [&after](const engine::Json&) { ++after; }});
  engine::Xr::SetRuntime(std::make_unique<engine::ScriptedRuntime>());
  engine::Xr::Scripted()->SetScript(
      Parse(R"({"commands": [{"t": 0, "command": "boom"}, {"t": 0, "command": "after"}]})"));
  Step();
  EXPECT_EQ(after, 1);
  EXPECT_TRUE(LoggedContaining("command 'boom'"));
  EXPECT_TRUE(LoggedContaining("kaput"));
  EXPECT_EQ(engine::Xr::Scripted()->FailedCommands(), 1);  // the executable exits with 1 then
}

// --- the camera rig on the scripted runtime ---

class RigTest : public EngineTest {
 protected:
  // The runtime is installed before the rig is instantiated, so the rig never runs a frame on
  // another one. No frame is stepped here, which leaves script time 0 to the first Step of each
  // test.
  void SetUp() override {
    EngineTest::SetUp();
    engine::Xr::SetRuntime(std::make_unique<engine::ScriptedRuntime>());
    rt_ = engine::Xr::Scripted();
    auto* tpl = engine::Content::Load<engine::Template>("CameraRigs/CameraRig");
    rig_ = engine::Instantiate(tpl)->GetComponent<engine::XrCameraRig>();
    ASSERT_NE(rig_, nullptr);
  }
  // Not owned: Xr holds the runtime.
  engine::ScriptedRuntime* rt_ = nullptr;
  engine::XrCameraRig* rig_ = nullptr;
};

TEST_F(RigTest, TemplateHasTheAnchorsAndTheHeadCamera) {
  for (engine::Node* n :
       {rig_->trackingSpace.get(), rig_->leftEyeAnchor.get(), rig_->centerEyeAnchor.get(),
        rig_->rightEyeAnchor.get(), rig_->leftHandAnchor.get(), rig_->rightHandAnchor.get()})
    ASSERT_NE(n, nullptr);
  // The head camera must be the one on the centre eye anchor, so that it moves with the tracked
  // head.
  EXPECT_EQ(rig_->headCamera.get(), rig_->centerEyeAnchor->GetComponent<engine::Camera>());
  EXPECT_NE(rig_->centerEyeAnchor->GetComponent<engine::AudioListener>(), nullptr);
  EXPECT_NE(rig_->node()->GetComponent<engine::XrAvatar>(), nullptr);
  // The physics-frame layers are never drawn by the head camera.
  EXPECT_EQ(rig_->headCamera->cullingMask & 0x1BF00u, 0u);
}

TEST_F(RigTest, MissingAnchorsAreMadeByName) {
  engine::Node* bare = engine::Node::Create("Bare");
  auto* rig = bare->AddComponent<engine::XrCameraRig>();
  rig->CreateMissingAnchors();
  ASSERT_NE(rig->rightHandAnchor.get(), nullptr);
  EXPECT_EQ(rig->rightHandAnchor->name, "RightHandAnchor");
  EXPECT_EQ(rig->rightHandAnchor->parent(), rig->trackingSpace.get());
  engine::Node* hand = rig->rightHandAnchor.get();
  // Clears only the reference; the node stays in the tree. The second call must find it by name
  // and link it again, not create a duplicate.
  rig->rightHandAnchor.reset();
  rig->CreateMissingAnchors();
  EXPECT_EQ(rig->rightHandAnchor.get(), hand);
}

TEST_F(RigTest, ScriptDrivesTheAnchors) {
  engine::Engine::SetFixedStep(0.1);
  rt_->SetScript(Parse(R"({
      "head": [{"t": 0, "position": [0, 1.5, 0]}, {"t": 1, "position": [0, 1.7, 0]}],
      "right": [{"t": 0, "position": [0.2, 1, 0.3], "grip": 0}, {"t": 1, "position": [0.4, 1, 0.3], "grip": 1}],
      "left": [{"t": 0, "tracked": true}, {"t": 0.5, "tracked": false}]})"));
  Step();  // script time 0
  EXPECT_NEAR(glm::distance(rig_->rightHandAnchor->position(), Vector3(0.2f, 1, 0.3f)), 0, 1e-5);
  // Five more steps of 0.1 reach 0.5, halfway between the keys: hand x 0.3, head y 1.6, grip 0.5.
  // The left hand's "tracked" turns false exactly at its key.
  Step(5);  // script time 0.5
  EXPECT_NEAR(glm::distance(rig_->rightHandAnchor->position(), Vector3(0.3f, 1, 0.3f)), 0, 1e-5);
  EXPECT_NEAR(glm::distance(rig_->centerEyeAnchor->position(), Vector3(0, 1.6f, 0)), 0, 1e-5);
  EXPECT_NEAR(rig_->handInput(engine::XrHand::RIGHT).handTrigger, 0.5f, 1e-5);
  EXPECT_FALSE(rig_->handTracked(engine::XrHand::LEFT));
  EXPECT_TRUE(rig_->handTracked(engine::XrHand::RIGHT));
  // Code-set state the script does not name stays in force.
  rt_->SetIndexTrigger(engine::XrHand::RIGHT, 0.3f);
  Step();
  EXPECT_FLOAT_EQ(rig_->handInput(engine::XrHand::RIGHT).indexTrigger, 0.3f);
}

// Poses given to the runtime are in tracking space: (0, 1, 0) with the rig at x = 5 puts the
// anchor at (5, 1, 0) in the world.
TEST_F(RigTest, TrackingSpaceMovesWithTheRig) {
  rig_->node()->SetPosition(Vector3(5, 0, 0));
  rt_->SetHandPose(engine::XrHand::LEFT, engine::XrPose{Vector3(0, 1, 0), engine::QUATERNION_IDENTITY});
  Step();
  EXPECT_NEAR(glm::distance(rig_->leftHandAnchor->position(), Vector3(5, 1, 0)), 0, 1e-5);
}

// Setting or clearing the targets takes effect on the rig at the next frame, hence a Step before
// each group of checks.
TEST_F(RigTest, StereoRuntimeRendersOneCameraPerEye) {
  Step();
  EXPECT_TRUE(rig_->headCamera->enabled());
  EXPECT_EQ(rig_->eyeCamera(0), nullptr);
  auto* left = engine::NewAsset<engine::RenderTexture>(64, 64, 24);
  auto* right = engine::NewAsset<engine::RenderTexture>(64, 64, 24);
  // The last argument is the full distance between the eyes, not the offset of each from the
  // centre, as the anchor check below shows.
  rt_->SetStereoTargets(left, right, 0.032f);
  Step();
  ASSERT_NE(rig_->eyeCamera(0), nullptr);
  ASSERT_NE(rig_->eyeCamera(1), nullptr);
  EXPECT_EQ(rig_->eyeCamera(0)->targetTexture.get(), left);
  EXPECT_EQ(rig_->eyeCamera(1)->targetTexture.get(), right);
  EXPECT_FALSE(rig_->headCamera->enabled());
  EXPECT_NEAR(glm::distance(rig_->leftEyeAnchor->position(), rig_->rightEyeAnchor->position()), 0.032f, 1e-5);
  // The eye cameras take over the head camera's mask, so layers hidden from the head view stay
  // hidden in stereo.
  EXPECT_EQ(rig_->eyeCamera(1)->cullingMask, rig_->headCamera->cullingMask);
  // Back to one view: the head camera takes over again.
  rt_->SetStereoTargets(nullptr, nullptr, 0);
  Step();
  // A null eye camera is how the rig shows single-view mode, so callers must check before using
  // it.
  EXPECT_EQ(rig_->eyeCamera(0), nullptr);
  EXPECT_TRUE(rig_->headCamera->enabled());
}

}  // namespace
}  // namespace fabtest
