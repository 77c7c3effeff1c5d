// The mesh point editor with scripted hands on a small sheet of 5 × 5 points 0.3 apart: picking and
// hints, box-fixed points dragged together, a second hand moving only its pick, zoom about the nearest
// point (also by stick), undo of point moves, and the OBJ file written after a move and read at start.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/content.h"
#include "engine/files.h"
#include "engine/log.h"
#include "engine/physics/collider.h"
#include "engine/render/mesh.h"
#include "engine/render/camera.h"
#include "engine/render/mesh_renderer.h"
#include "engine/render/recording.h"
#include "engine/render/renderer.h"
#include "engine/render/shader.h"
#include "engine/time.h"
#include "engine/ui/text.h"
#include "game/mesh_obj.h"
#include "game/metal_script.h"
#include "vrui/hands_fixture.h"

namespace fabtest {
namespace {

using engine::Vector2;
using engine::Vector3;
using fab::MetalScript;
using SelState = fab::MetalScript::SelState;

// Drives the mesh editor with scripted hands, triggers, grips and sticks, and checks the points,
// selection states, markers, hints, undo depth and OBJ file that result. Start comes first: it
// puts the sheet into a new editor, and World then turns model coordinates into places for a hand.
// Most edits go through DragHand, which hovers, presses, moves and releases over separate frames.
// The file takes its name from the mesh, so an editor made later with the same mesh name reads
// what an earlier one wrote.
void ExpectNear(const Vector3& a, const Vector3& b, float eps, const std::string& what) {
  EXPECT_NEAR(a.x, b.x, eps) << what;
  EXPECT_NEAR(a.y, b.y, eps) << what;
  EXPECT_NEAR(a.z, b.z, eps) << what;
}

// Point i * 5 + j stands at ((i - 2) × 0.3, 0, (j - 2) × 0.3).
constexpr int N = 5;
constexpr float STEP = 0.3f;
// Undoes the numbering: v / N is the row i and v % N the column j. Point 7 is row 1, column 2 and
// stands at (-0.3, 0, 0), and point 12 is the centre.
Vector3 SheetPoint(int v) { return {(v / N - 2) * STEP, 0, (v % N - 2) * STEP}; }

engine::Mesh* SheetMesh(const std::string& name) {
  std::vector<Vector3> pts;
  for (int v = 0; v < N * N; ++v) pts.push_back(SheetPoint(v));
  std::vector<uint32_t> tris;
  for (int i = 0; i + 1 < N; ++i)
    for (int j = 0; j + 1 < N; ++j) {
      // Corners of one cell. The first cell has 0, 1, 5 and 6 and gives the triangles 0 1 5 and 1
      // 6 5.
      const uint32_t a = i * N + j, b = a + 1, c = a + N, d = c + 1;
      tris.insert(tris.end(), {a, b, c, b, d, c});
    }
  auto* m = engine::NewAsset<engine::Mesh>(name);
  m->SetVertices(pts);
  m->SetTriangles(tris);
  return m;
}

class MeshEditorTest : public HandsTest {
 protected:
  MetalScript* MakeEditor(const std::string& mesh_name = "sheet", const Vector3& at = {0, 1, 1},
                          engine::Mesh* mesh = nullptr) {
    engine::Node* n = engine::Node::Create("Model");
    n->SetPosition(at);
    // A mesh passed in wins over the generated sheet, and mesh_name is then not used.
    n->AddComponent<engine::MeshFilter>()->mesh = mesh ? mesh : SheetMesh(mesh_name);
    n->AddComponent<engine::MeshRenderer>()->materials = {
        engine::Content::Load<engine::Material>("materials/lit_white")};
    n->AddComponent<engine::BoxCollider>();
    // Added after the mesh filter, renderer and collider, so they are there when the editor
    // starts. Its templates are set before the Step below, its first frame, after which the tests
    // read its points.
    auto* ed = n->AddComponent<MetalScript>();
    ed->selectedPointPrefab = engine::Content::Load<engine::Template>("FabrikonItems/world/mesh_marker");
    ed->pointerDeform = engine::Content::Load<engine::Template>("Pointers/Deform");
    ed->pointerMove = engine::Content::Load<engine::Template>("Pointers/Move");
    ed->selectionCubePrefab =
        engine::Content::Load<engine::Template>("FabrikonItems/world/mesh_selection_box");
    Step();
    return ed;
  }
  void Start() {
    // A test that wants a file read at start has to write it before this call.
    ed = MakeEditor();
    model = ed->node();
  }
  // Worked out on each call, because tests move and scale the model between calls.
  Vector3 World(const Vector3& model_point) const { return model->TransformPoint(model_point); }
  Vector3 WorldOf(int v) const { return World(ed->vertices[v]); }

  // Presses hand h's trigger at `from` (world), moves it by `by` over `frames` frames and lets go.
  void DragHand(int h, const Vector3& from, const Vector3& by, int frames = 4) {
    // The hand rests one frame at the start point, so that what lies under it is already picked
    // when the trigger goes down.
    Hand(h, from);
    Step();
    Trigger(h, 1);
    Step();
    for (int i = 1; i <= frames; ++i) {
      // With four frames the hand is at a quarter, a half, three quarters and then exactly the
      // full distance. A zero `by` gives a press and release on the spot.
      Hand(h, from + by * (float(i) / frames));
      Step();
    }
    Trigger(h, 0);
    Step();
  }
  // A selection box drawn from the model point `a` to `b`, pressed where nothing is picked.
  void BoxSelect(const Vector3& a, const Vector3& b) { DragHand(0, World(a), World(b) - World(a)); }
  // The four points (-0.3 | 0, 0, -0.3 | 0): indices 6, 7, 11, 12.
  void FixFour() { BoxSelect({-0.45f, 0.3f, -0.45f}, {0.15f, -0.1f, 0.15f}); }
  void StickClick(int h) {
    // Held for one frame and then let go for one, so that a following call is a new click.
    rt_->SetButtons(h, engine::XrButton::THUMBSTICK);
    Step();
    rt_->SetButtons(h, 0);
    Step();
  }
  std::vector<Vector3> OnDisk() const {
    // Parses the file anew on each call, so it shows what was written and not what the editor
    // holds in memory.
    return fab::ObjMesh::Parse(engine::Files::ReadAllText(ed->filePath()), ed->filePath()).vertices;
  }

  MetalScript* ed = nullptr;
  // Set by Start alone. A test that calls MakeEditor itself leaves it null and must not use World
  // or WorldOf.
  engine::Node* model = nullptr;
};

TEST(MetalScriptRules, StateColoursAndHoverHints) {
  EXPECT_EQ(MetalScript::StateColor(SelState::Hovering), engine::Color(1, 0, 0, 1));
  EXPECT_EQ(MetalScript::StateColor(SelState::Selected), engine::Color(0.32f, 0.32f, 1, 1));
  EXPECT_EQ(MetalScript::StateColor(SelState::Fixed), engine::Color(0.64f, 1, 0.32f, 1));
  struct Case {
    int n;
    const char* trigger;
  };
  // -1 stands for nothing picked. A single point is named without a number.
  for (const Case& c : {Case{-1, "Box selection"}, Case{1, "Move point"}, Case{2, "Move 2 points"},
                        Case{4, "Move 4 points"}}) {
    const MetalScript::Hints h = MetalScript::HoverHints(c.n);
    EXPECT_EQ(h.trigger, c.trigger);
    EXPECT_EQ(h.grip, "Move model");
    EXPECT_EQ(h.touchpad, "Zoom");
  }
}

TEST_F(MeshEditorTest, TheColliderCoversTheBoundsWithAMarginInTheWorld) {
  Start();
  model->SetLocalScale(Vector3(2, 1, 0.5f));
  ed->UpdatedMeshVertices();
  auto* col = model->GetComponent<engine::BoxCollider>();
  ExpectNear(col->center, Vector3(0, 0, 0), 1e-6f, "centre");
  // The margin is 1.5 in the world, so in model units it is divided by the scale: 1.5 / 2 = 0.75,
  // 1.5 / 1 = 1.5 and 1.5 / 0.5 = 3. The sheet itself is four steps of 0.3 wide, 1.2.
  ExpectNear(col->size, Vector3(1.2f + 0.75f, 0 + 1.5f, 1.2f + 3.0f), 1e-5f, "size");
}

TEST_F(MeshEditorTest, RepeatedPointsOfTheSourceMeshAreOnePoint) {
  // Two triangles with their shared edge given twice, and one triangle that collapses once welded.
  auto* m = engine::NewAsset<engine::Mesh>("quad2");
  // Seven points weld into four: 3 and 6 fall on 1, the latter from 1e-7 away, and 5 falls on 2.
  // The third triangle, 1 6 2, then has a corner twice and is dropped.
  m->SetVertices({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}, {1, 1e-7f, 0}});
  m->SetTriangles({0, 1, 2, 3, 4, 5, 1, 6, 2});
  ed = MakeEditor("quad2", {0, 1, 1}, m);
  EXPECT_EQ(ed->vertices.size(), 4u);
  ASSERT_EQ(ed->triangles.size(), 6u) << "the collapsed triangle is gone";
  EXPECT_EQ(ed->triangles[3], ed->triangles[1]) << "shared corner";
}

// What the hovering hand is offered where it stands, and what its trigger then moves.
TEST_F(MeshEditorTest, HoverHintsFollowWhatIsPicked) {
  Start();
  FixFour();
  struct Case {
    const char* where;
    Vector3 at;  // model coordinates
    const char* trigger;
    size_t red_markers;
  };
  // A fixed point keeps its green marker while hovered, so it adds no red one, and its trigger
  // hint counts the whole fixed set.
  const Case cases[] = {
      {"nothing", {-0.45f, 0.3f, -0.45f}, "Box selection", 0},
      {"a free point", {0.6f, 0.05f, 0.6f}, "Move point", 1},
      {"a fixed point", {0, 0.05f, 0}, "Move 4 points", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    Hand(0, World(c.at));
    Step(2);
    EXPECT_EQ(ctrls_[0]->triggerHint.text, c.trigger);
    EXPECT_EQ(ctrls_[0]->gripHint.text, "Move model");
    EXPECT_EQ(ctrls_[0]->touchpadTouchedHint.text, "Zoom");
    EXPECT_EQ(ed->MarkerMatrices(SelState::Hovering).size(), c.red_markers);
    EXPECT_EQ(ed->MarkerMatrices(SelState::Fixed).size(), 4u);
  }
  Park(0);
  Step(2);
  EXPECT_EQ(ctrls_[0]->triggerHint.text, "") << "leaving clears the hints";
}

TEST_F(MeshEditorTest, FourBoxFixedPointsDragTogether) {
  Start();
  FixFour();
  const int fixed[] = {6, 7, 11, 12};
  for (int v = 0; v < N * N; ++v) {
    const bool in = v == 6 || v == 7 || v == 11 || v == 12;
    EXPECT_EQ(ed->sel_states[v], in ? SelState::Fixed : SelState::NotSelected) << v;
  }
  ASSERT_EQ(ed->MarkerMatrices(SelState::Fixed).size(), 4u) << "a green marker on each";
  EXPECT_EQ(ed->undoDepth(), 0u) << "fixing points moves none";

  const Vector3 d(0.1f, 0.2f, -0.05f);
  // The hand takes hold 0.03 above the point, and the points move by the hand's travel instead of
  // snapping to it: point 12 rises to 0.2, not 0.23.
  DragHand(0, WorldOf(12) + Vector3(0, 0.03f, 0), d);
  for (int v = 0; v < N * N; ++v) {
    const bool in = v == 6 || v == 7 || v == 11 || v == 12;
    // Checks the whole sheet, so a neighbour dragged along by mistake is noticed too.
    ExpectNear(ed->vertices[v], SheetPoint(v) + (in ? d : Vector3(0)), 1e-4f, "point " + std::to_string(v));
  }
  for (int v : fixed) EXPECT_EQ(ed->sel_states[v], SelState::Fixed) << "still fixed after the drag";
  // A press where nothing is picked lets the fixed points go.
  BoxSelect({-0.75f, 0.6f, 0.75f}, {-0.75f, 0.6f, 0.75f});
  for (int v : fixed) EXPECT_EQ(ed->sel_states[v], SelState::NotSelected);
}

// One instanced draw per state and camera, every frame, also once no hand hovers the model.
TEST_F(MeshEditorTest, MarkersAreOneBatchPerStateEveryFrame) {
  engine::Renderer::Init(engine::RenderBackendKind::Recording);
  Start();
  FixFour();
  // Marker draws are recognised by this mesh, taken from the same template the editor uses.
  engine::Mesh* marker = engine::Content::Load<engine::Template>("FabrikonItems/world/mesh_marker")
                             ->root()
                             ->GetComponent<engine::MeshFilter>()
                             ->mesh;
  const int color = engine::Shader::PropertyToID("_Color");
  // The outputs keep the values of the last matching draw, so they say something definite when
  // there is just one.
  auto batches = [&](int* instances, engine::Color* seen) {
    int n = 0;
    // Limited to the main camera, because other cameras have draws of their own.
    for (const engine::RecordedDraw* d : engine::RenderRecording::DrawsOf(engine::Camera::main()))
      if (d->mesh.get() == marker) {
        ++n;
        *instances = d->instanceCount;
        *seen = engine::Color(engine::RenderRecording::EffectiveVector(*d, color));
      }
    return n;
  };
  // Hovering point 0 (red) with four fixed (green), then the hand gone.
  Hand(0, WorldOf(0) + Vector3(0, 0.03f, 0));
  Step(2);
  for (int frame = 0; frame < 4; ++frame) {
    SCOPED_TRACE(frame);
    // Frames 0 and 1 hover the point, and from frame 2 on the hand is away.
    if (frame == 2) Park(0);
    // Drops the earlier draws, so the counts cover a single frame.
    engine::RenderRecording::Clear();
    Step();
    int instances = 0;
    engine::Color seen;
    const int n = batches(&instances, &seen);
    if (frame < 2) {
      EXPECT_EQ(n, 2) << "red and green";
    } else {
      EXPECT_EQ(n, 1) << "green only";
      EXPECT_EQ(instances, 4);
      EXPECT_EQ(seen, MetalScript::StateColor(SelState::Fixed));
    }
  }
}

TEST_F(MeshEditorTest, ASecondHandGrabbingAFixedPointMovesOnlyItsPick) {
  Start();
  FixFour();
  const Vector3 d0(0, 0.1f, 0), d1(0, 0, 0.12f);
  Hand(0, WorldOf(12) + Vector3(0, 0.02f, 0));
  Step();
  Trigger(0, 1);
  Step();
  // Hand 0 holds the whole fixed set and lifts it by d0 before the second hand arrives.
  Hand(0, WorldOf(12) + Vector3(0, 0.02f, 0) + d0);
  Step(2);
  // Hand 0 keeps holding; hand 1 takes point 6.
  DragHand(1, WorldOf(6) + Vector3(0, 0.02f, 0), d1);
  Trigger(0, 0);
  Step();
  // Point 6 gets both moves, ending 0.1 higher and 0.12 further along z. The other three keep hand
  // 0's lift alone, so the second hand neither dragged them nor undid it.
  ExpectNear(ed->vertices[6], SheetPoint(6) + d0 + d1, 1e-4f, "hand 1's pick");
  for (int v : {7, 11, 12}) ExpectNear(ed->vertices[v], SheetPoint(v) + d0, 1e-4f, "point " + std::to_string(v));
  // Point 13 stands next to the fixed point 12 but was outside the box.
  ExpectNear(ed->vertices[13], SheetPoint(13), 1e-6f, "a free point");
}

// Mend: sticks report no touch surface, so a stick pushed past 0.1 counts as touched and its vertical
// push drives the zoom. The nearest point keeps its place in the world.
TEST_F(MeshEditorTest, ZoomScalesAboutTheNearestPoint) {
  struct Case {
    Vector2 stick;
    bool zooms;
  };
  // 0.08 stays below the touch limit of 0.1. A sideways push of 0.5 counts as touched but has no
  // vertical part, so the scale stays.
  const Case cases[] = {{{0, 1}, true}, {{0, -0.6f}, true}, {{0, 0.08f}, false}, {{0.5f, 0}, false}};
  Start();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.stick.x << " " << c.stick.y);
    Hand(0, WorldOf(13) + Vector3(0.04f, 0.1f, -0.03f));
    Step(2);
    const Vector3 kept = WorldOf(13);
    // The cases share one model and its scale carries over, so each compares with the scale it
    // started from.
    const float scale = model->localScale().x;
    const int frames = 12;
    rt_->SetThumbstick(0, c.stick);
    Step(frames);
    // A frame with the stick at rest ends the touch, so the next case begins with a first touched
    // frame of its own.
    rt_->SetThumbstick(0, {0, 0});
    Step();
    // The first touched frame only remembers where the stick is.
    const float expected = c.zooms ? std::exp(-0.5f * c.stick.y * engine::Time::deltaTime * (frames - 1)) : 1;
    EXPECT_NEAR(model->localScale().x / scale, expected, 1e-4f);
    EXPECT_NEAR(model->localScale().y / scale, expected, 1e-4f);
    ExpectNear(WorldOf(13), kept, 1e-4f, "the nearest point stays");
  }
}

TEST_F(MeshEditorTest, TheGripMovesTheModelWithTheHand) {
  Start();
  // Half a metre above the sheet no point is within reach, so the grip works without a pick.
  const Vector3 from = WorldOf(0) + Vector3(0, 0.5f, 0), d(0.3f, -0.1f, 0.2f);
  const Vector3 before = model->position();
  Hand(0, from);
  Step();
  Grip(0, 1);
  Step();
  EXPECT_EQ(ctrls_[0]->triggerHint.text, "") << "no hints while gripping";
  Hand(0, from + d);
  Step(2);
  Grip(0, 0);
  Step();
  ExpectNear(model->position(), before + d, 1e-4f, "moved with the hand");
  // The grip changes the node's position and leaves the vertex data alone.
  ExpectNear(ed->vertices[0], SheetPoint(0), 1e-6f, "the points keep their model coordinates");
}

TEST_F(MeshEditorTest, AStickClickUndoesTheLastMoveAndTheFileFollows) {
  Start();
  const Vector3 d(0, 0.15f, 0);
  // Each press and release that moves points is one undo step, so these two make a depth of 2.
  DragHand(0, WorldOf(3) + Vector3(0, 0.02f, 0), d);
  DragHand(0, WorldOf(20) + Vector3(0, 0.02f, 0), d);
  ASSERT_EQ(ed->undoDepth(), 2u);
  // Read straight after the release, so the write cannot wait for a later event.
  ExpectNear(OnDisk()[20], SheetPoint(20) + d, 1e-4f, "written after the move");
  StickClick(0);
  ExpectNear(ed->vertices[20], SheetPoint(20), 1e-6f, "the last move is undone");
  ExpectNear(ed->vertices[3], SheetPoint(3) + d, 1e-4f, "the one before stays");
  ExpectNear(OnDisk()[20], SheetPoint(20), 1e-6f, "and the file with it");
  StickClick(0);
  ExpectNear(ed->vertices[3], SheetPoint(3), 1e-6f, "both undone");

  std::vector<std::string> lines;
  // The listener holds a reference to `lines`, so it is removed before that vector goes out of
  // scope. Each text is copied, because a string_view does not own its characters.
  auto id = engine::Log::AddListener([&](engine::LogLevel, std::string_view l) { lines.emplace_back(l); });
  // The stack is empty by now, so this click changes no point and leaves a log line.
  StickClick(0);
  engine::Log::RemoveListener(id);
  bool said = false;
  for (const auto& l : lines) said = said || l.find("Nothing to undo") != std::string::npos;
  EXPECT_TRUE(said);
}

// The "Undo" label beside the stick shows once there is a move to undo, and goes with the last one.
TEST_F(MeshEditorTest, TheUndoHintShowsWhileThereIsAMoveToUndo) {
  Start();
  auto undo_label = [&]() -> std::string {
    // Waits for the hint delay at 60 frames a second, plus five frames to spare. Without a hint
    // object the label counts as empty.
    Step(static_cast<int>(Controller::HINT_DELAY * 60) + 5);
    engine::Node* n = ctrls_[0]->customHint.gobj.get();
    auto* text = n ? n->GetComponentInChildren<engine::Text>(true) : nullptr;
    return text ? text->text : "";
  };
  Hand(0, WorldOf(3) + Vector3(0, 0.02f, 0));
  EXPECT_EQ(undo_label(), "");
  DragHand(0, WorldOf(3) + Vector3(0, 0.02f, 0), Vector3(0, 0.1f, 0));
  EXPECT_EQ(undo_label(), "Undo");
  StickClick(0);
  EXPECT_EQ(undo_label(), "");
}

TEST_F(MeshEditorTest, UndoKeepsTheLastHundredMoves) {
  Start();
  const Vector3 d(0, 0.001f, 0);
  // 101 moves of 0.001 each, one more than the stack holds. The start is worked out anew each
  // time, so the hand follows the rising point.
  for (int i = 0; i < 101; ++i) DragHand(0, WorldOf(0) + Vector3(0, 0.02f, 0), d, 1);
  EXPECT_EQ(ed->undoDepth(), MetalScript::UNDO_DEPTH);
  // Undo returns false once nothing is left, which ends the loop.
  while (ed->Undo()) {
  }
  // With the oldest move dropped, undoing the rest leaves the point one move above its start.
  ExpectNear(ed->vertices[0], SheetPoint(0) + d, 1e-5f, "the first move is past the limit");
}

TEST_F(MeshEditorTest, AMovedMeshIsReadBackAtStart) {
  Start();
  const Vector3 d(0.05f, 0.1f, 0);
  DragHand(0, WorldOf(8) + Vector3(0, 0.02f, 0), d);
  EXPECT_EQ(ed->filePath(), (engine::Files::DataDir() / "sheet.obj").string());
  const std::vector<Vector3> moved = ed->vertices;
  // This editor gets a newly built flat sheet under the same name, so the moved points can have
  // come from the file alone.
  MetalScript* again = MakeEditor("sheet", {5, 1, 1});
  ASSERT_EQ(again->vertices.size(), moved.size());
  for (size_t v = 0; v < moved.size(); ++v) ExpectNear(again->vertices[v], moved[v], 1e-6f, "read back");
}

TEST_F(MeshEditorTest, ABadFileIsKeptAsBadAndTheMeshStartsAsGiven) {
  const std::string bad = "v 0 0 0\nv 1 0 0\nf 1 2 9\n";
  engine::Files::WriteAllText(engine::Files::DataDir() / "sheet.obj", bad);
  Start();
  // The broken file's two points are not used. The editor has the full sheet it was given.
  EXPECT_EQ(ed->vertices.size(), size_t(N * N));
  EXPECT_EQ(engine::Files::ReadAllText(engine::Files::DataDir() / "sheet.obj.bad"), bad);
  EXPECT_TRUE(LoggedContaining("sheet.obj:3")) << "names the file and line";
}

TEST_F(MeshEditorTest, ANonFinitePointIsNeverWritten) {
  Start();
  // A valid move first, so that there is a good file to preserve.
  DragHand(0, WorldOf(8) + Vector3(0, 0.02f, 0), Vector3(0, 0.1f, 0));
  const std::string before = engine::Files::ReadAllText(ed->filePath());
  // Set directly in the points, past the hands, to reach the check made on writing.
  ed->vertices[2].y = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(ed->WriteFile());
  EXPECT_EQ(engine::Files::ReadAllText(ed->filePath()), before);
}

}  // namespace
}  // namespace fabtest
