// The render layer on the recording backend: what each camera draws, with which values.
#include <gmock/gmock.h>

#include <algorithm>
#include <set>

#include "engine/render/light.h"
#include "engine/render/particles.h"
#include "engine/render/texture.h"
#include "render_fixture.h"

namespace fabtest {
namespace {

using engine::Graphics;
using engine::Matrix4x4;
using engine::RenderRecording;
using engine::Shader;
using engine::Vector3;
using engine::Vector4;
using ::testing::ElementsAre;

Matrix4x4 At(float x) { return glm::translate(Matrix4x4(1.0f), Vector3(x, 0, 0)); }

// Bit n of a camera's mask lets layer n through. The test covers both ways into a frame: renderers
// on nodes and a draw queued by hand.
TEST_F(RenderTest, CullingMaskSelectsLayersPerCamera) {
  struct Case {
    uint32_t mask;
    std::vector<std::string> drawn;
  };
  // The third mask, for example, has bits 31 and 9 set: it takes the renderer on layer 31 and the
  // queued mesh on layer 9, and leaves out layers 0 and 5.
  const std::vector<Case> cases = {
      {0xFFFFFFFFu, {"L0", "L5", "L31", "Q9"}},
      {1u << 5, {"L5"}},
      {(1u << 31) | (1u << 9), {"L31", "Q9"}},
      {0, {}},
  };
  auto* mat = Lit();
  for (int layer : {0, 5, 31}) {
    // The mesh carries its layer in its name, because the mesh name is what the comparison below
    // sees of a draw.
    auto* m = engine::NewAsset<engine::Mesh>("L" + std::to_string(layer));
    engine::ProceduralMesh::Box(*m, {1, 1, 1});
    MakeRenderer("r" + std::to_string(layer), layer, m, {mat});
  }
  auto* queued_mesh = engine::NewAsset<engine::Mesh>("Q9");
  engine::ProceduralMesh::Box(*queued_mesh, {1, 1, 1});
  std::vector<engine::Camera*> cams;
  for (size_t i = 0; i < cases.size(); ++i)
    cams.push_back(MakeCamera("cam" + std::to_string(i), cases[i].mask));
  Step(1);
  // The first frame's draws are thrown away, or each renderer would be listed twice.
  RenderRecording::Clear();
  Graphics::DrawMesh(queued_mesh, Matrix4x4(1.0f), mat, 9);
  Step(1);
  for (size_t i = 0; i < cases.size(); ++i) {
    auto names = MeshNamesOf(cams[i]);
    // The order of drawing does not matter here, so both lists are sorted before they are
    // compared.
    std::sort(names.begin(), names.end());
    auto want = cases[i].drawn;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(names, want) << "mask " << std::hex << cases[i].mask;
  }
}

// The last argument names the one camera that may draw the mesh. Both cameras have the same view
// and mask, so nothing else can keep it from the first.
TEST_F(RenderTest, QueuedDrawForOneCameraSkipsTheOthers) {
  auto* a = MakeCamera("a");
  auto* b = MakeCamera("b");
  Graphics::DrawMesh(Cube(), Matrix4x4(1.0f), Lit(), 0, b);
  Step(1);
  EXPECT_TRUE(RenderRecording::DrawsOf(a).empty());
  EXPECT_EQ(RenderRecording::DrawsOf(b).size(), 1u);
}

// Without GL the recording backend kept every draw of a run: 1.6 GB after 100k frames.
TEST_F(RenderTest, RecordingKeepsTheLatestFramesWithinItsLimit) {
  auto* cam = MakeCamera("cam");
  const int per_frame = 1000;
  // Enough frames for about three times the limit, so old records must have been dropped by the
  // end.
  const int frames = static_cast<int>(RenderRecording::MAX_RECORDS / per_frame) * 3;
  for (int f = 0; f < frames; ++f) {
    for (int i = 0; i < per_frame; ++i) Graphics::DrawMesh(Cube(), Matrix4x4(1.0f), Lit(), 0, cam);
    Step(1);
  }
  const auto& draws = RenderRecording::draws();
  ASSERT_LE(draws.size(), RenderRecording::MAX_RECORDS);
  // The lower bound makes sure that dropping old frames does not throw away nearly everything.
  ASSERT_GE(draws.size(), RenderRecording::MAX_RECORDS / 2);
  // The last frame is kept whole; what was dropped are the oldest frames.
  const uint64_t last = draws.back().frame;
  EXPECT_EQ(std::count_if(draws.begin(), draws.end(), [&](auto& d) { return d.frame == last; }), per_frame);
  const uint64_t first = draws.front().frame;
  // The oldest frame still present is complete too, so records are dropped by whole frames and
  // never from the middle of one.
  EXPECT_EQ(std::count_if(draws.begin(), draws.end(), [&](auto& d) { return d.frame == first; }), per_frame);
  // Clears are recorded in a list of their own, which has to stay bounded as well.
  EXPECT_LE(RenderRecording::clears().size(), RenderRecording::MAX_RECORDS);
}

// The callback runs before the camera selects what it draws, so a bit removed there takes effect
// in the same frame.
TEST_F(RenderTest, PreCullCallbackMayChangeTheMask) {
  auto* cam = MakeCamera("cam");
  MakeRenderer("hidden", 29, Cube(), {Lit()});
  MakeRenderer("shown", 0, Cube(), {Lit()});
  std::vector<engine::Camera*> seen;
  int id = engine::Camera::AddPreCull([&](engine::Camera* c) {
    seen.push_back(c);
    // Clears bit 29 and leaves the others, so the renderer on layer 29 drops out and the one on
    // layer 0 stays.
    c->cullingMask &= ~(1u << 29);
  });
  Step(1);
  // Callbacks belong to the Camera class, not to one camera, and this one refers to a local
  // vector. It has to be gone before the test returns.
  engine::Camera::RemovePreCull(id);
  EXPECT_THAT(seen, ElementsAre(cam));
  ASSERT_EQ(RenderRecording::DrawsOf(cam).size(), 1u);
  EXPECT_EQ(RenderRecording::DrawsOf(cam)[0]->layer, 0);
}

// With view drawing off, a camera on the default target still runs its pre-cull callbacks (game code
// places things there) but draws nothing; a camera into a texture draws as before.
TEST_F(RenderTest, ViewDrawingOffLeavesOnlyTextureCamerasDrawing) {
  auto* view = MakeCamera("view");
  // The depth of 1 puts this camera after the first one, which fixes the order expected in the
  // list of callbacks.
  auto* into_texture = MakeCamera("into texture", 0xFFFFFFFFu, 1);
  into_texture->targetTexture = engine::NewAsset<engine::RenderTexture>(32, 32, 24);
  MakeRenderer("cube", 0, Cube(), {Lit()});
  std::vector<engine::Camera*> seen;
  int id = engine::Camera::AddPreCull([&](engine::Camera* c) { seen.push_back(c); });
  engine::Renderer::SetViewDrawing(false);
  Step(1);
  EXPECT_THAT(seen, ElementsAre(view, into_texture));
  EXPECT_TRUE(RenderRecording::DrawsOf(view).empty());
  EXPECT_EQ(RenderRecording::DrawsOf(into_texture).size(), 1u);
  // The switch belongs to the renderer as a whole, so it is set back. The next frame then shows
  // that the same camera draws again.
  engine::Renderer::SetViewDrawing(true);
  RenderRecording::Clear();
  Step(1);
  // The callback writes to the local list and must not outlive it.
  engine::Camera::RemovePreCull(id);
  EXPECT_EQ(RenderRecording::DrawsOf(view).size(), 1u);
}

// Cameras render from the lowest depth up. They are created here in the opposite order, so going
// by creation would fail.
TEST_F(RenderTest, CamerasRenderByDepthAndDisabledOnlyOnRender) {
  auto* late = MakeCamera("late", 0xFFFFFFFFu, 5);
  auto* early = MakeCamera("early", 0xFFFFFFFFu, -1);
  auto* off = MakeCamera("off");
  off->SetEnabled(false);
  MakeRenderer("r", 0, Cube(), {Lit()});
  Step(1);
  std::vector<const engine::Camera*> order;
  // Each camera that renders records a clear first, so the list of clears gives the order of the
  // cameras. The disabled one is missing from it.
  for (auto& c : RenderRecording::clears()) order.push_back(c.camera.get());
  EXPECT_THAT(order, ElementsAre(early, late));
  EXPECT_TRUE(RenderRecording::DrawsOf(off).empty());
  // An explicit Render works on a disabled camera. Being disabled just keeps it out of the frame.
  off->Render();
  EXPECT_EQ(RenderRecording::DrawsOf(off).size(), 1u);
}

// Only a camera that clears all of the same target after it makes an earlier one pointless.
TEST_F(RenderTest, ReplacingCameraSkipsEarlierCamerasItWipes) {
  // The first case meets all conditions and is the one where the earlier camera is skipped. Each
  // other case changes a single condition, and that alone brings the earlier camera back.
  struct Case {
    const char* what;
    bool earlier_has_target;
    engine::Rect later_rect;
    engine::CameraClearFlags later_clear;
    bool replaces;
    bool earlier_drawn;
  };
  const engine::Rect full{0, 0, 1, 1};
  const std::vector<Case> cases = {
      {"replaced", false, full, engine::CameraClearFlags::SolidColor, true, false},
      {"not a replacing camera", false, full, engine::CameraClearFlags::SolidColor, false, true},
      {"earlier draws into a texture", true, full, engine::CameraClearFlags::SolidColor, true, true},
      {"later covers half", false, {0, 0, 0.5f, 1}, engine::CameraClearFlags::SolidColor, true, true},
      {"later keeps the colour", false, full, engine::CameraClearFlags::Depth, true, true},
  };
  MakeRenderer("r", 0, Cube(), {Lit()});
  for (const Case& c : cases) {
    auto* earlier = MakeCamera("earlier");
    // Both cameras have depth 0 and are created in this order, so the first one renders first.
    auto* later = MakeCamera("later");
    if (c.earlier_has_target) earlier->targetTexture = engine::NewAsset<engine::RenderTexture>(64, 64, 24);
    later->rect = c.later_rect;
    later->clearFlags = c.later_clear;
    later->replacesEarlierCameras = c.replaces;
    RenderRecording::Clear();
    Step(1);
    EXPECT_EQ(!RenderRecording::DrawsOf(earlier).empty(), c.earlier_drawn) << c.what;
    EXPECT_EQ(RenderRecording::DrawsOf(later).size(), 1u) << c.what;
    // The pair is switched off after its case. Otherwise its cameras would take part in the next
    // one, and an old replacing camera could wipe the new pair.
    earlier->SetEnabled(false);
    later->SetEnabled(false);
  }
}

// Each renderer gets a mesh and a material of its own, so they cannot merge into one batch and the
// number of draws equals the number of renderers drawn.
TEST_F(RenderTest, InactiveNodeOrDisabledRendererIsNotDrawn) {
  auto* cam = MakeCamera("cam");
  auto* a = MakeRenderer("a", 0, Cube(), {Lit()});
  auto* b = MakeRenderer("b", 0, Cube(), {Lit()});
  MakeRenderer("c", 0, Cube(), {Lit()});
  a->SetEnabled(false);
  b->node()->SetActive(false);
  Step(1);
  EXPECT_EQ(RenderRecording::DrawsOf(cam).size(), 1u);
}

// Renderers leave the list by swapping the last one into their place: whatever the order of disabling,
// destroying and enabling again, each enabled renderer is drawn once.
TEST_F(RenderTest, RenderersJoinAndLeaveInAnyOrder) {
  auto* cam = MakeCamera("cam");
  auto* mat = Lit();
  std::vector<engine::MeshRenderer*> rs;
  // The meshes differ and carry the renderer's number, so each renderer yields a draw of its own
  // that can be told by name.
  for (int i = 0; i < 6; ++i) {
    auto* mesh = Cube();
    mesh->name = "m" + std::to_string(i);
    rs.push_back(MakeRenderer(mesh->name, 0, mesh, {mat}));
  }
  // Draws one fresh frame and returns the sorted names. Swapping changes the order of the list, so
  // only its content is compared.
  auto drawn = [&] {
    RenderRecording::Clear();
    Step(1);
    auto names = MeshNamesOf(cam);
    std::sort(names.begin(), names.end());
    return names;
  };
  rs[5]->SetEnabled(false);  // the last
  rs[0]->SetEnabled(false);  // the first, with the last gone
  // By now the list has gone from 0 1 2 3 4 5 to 0 1 2 3 4 and then to 4 1 2 3. Taking out 2 moves
  // 3 into its place and leaves 4 1 3.
  rs[2]->node()->SetActive(false);
  EXPECT_THAT(drawn(), ElementsAre("m1", "m3", "m4"));
  engine::Destroy(rs[3]);
  Step(1);  // destroyed at the end of the frame
  // With 3 destroyed the list is 4 1, and the two join at the end: 4 1 0 5.
  rs[0]->SetEnabled(true);
  rs[5]->SetEnabled(true);
  EXPECT_THAT(drawn(), ElementsAre("m0", "m1", "m4", "m5"));
  rs[2]->node()->SetActive(true);
  // With 2 back, the list is 4 1 0 5 2. Removing 1 moves 2 into its place, and enabling it again
  // appends it: 4 2 0 5 1.
  rs[1]->SetEnabled(false);
  rs[1]->SetEnabled(true);
  EXPECT_THAT(drawn(), ElementsAre("m0", "m1", "m2", "m4", "m5"));
  rs[4]->SetEnabled(false);  // moved into the first slot earlier
  EXPECT_THAT(drawn(), ElementsAre("m0", "m1", "m2", "m5"));
}

// The positions leave the view in different ways: behind the camera, beyond the far plane, to the
// side and below.
TEST_F(RenderTest, RenderersOutsideTheViewAreCulled) {
  auto* cam = MakeCamera("cam");  // at (0, 0, -10), looking +Z
  struct Case {
    Vector3 position;
    bool drawn;
  };
  const Case cases[] = {{{0, 0, 0}, true},   {{0, 0, -20}, false}, {{0, 0, 2000}, false},
                        {{40, 0, 0}, false}, {{6.2f, 0, 0}, true}, {{0, -30, 5}, false}};
  std::vector<engine::MeshRenderer*> rs;
  // Each cube has its own mesh and name, so it appears once when drawn and not at all when culled.
  for (size_t i = 0; i < std::size(cases); ++i) {
    auto* mesh = Cube();
    mesh->name = "m" + std::to_string(i);
    rs.push_back(MakeRenderer(mesh->name, 0, mesh, {Lit()}));
    rs.back()->node()->SetPosition(cases[i].position);
  }
  Step(1);
  auto names = MeshNamesOf(cam);
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(std::count(names.begin(), names.end(), "m" + std::to_string(i)), cases[i].drawn ? 1 : 0)
        << "at " << cases[i].position.x << "," << cases[i].position.y << "," << cases[i].position.z;
}

// Renderers of one mesh and material become one instanced draw; each instance keeps its own matrix and
// its own block values, in the same order.
TEST_F(RenderTest, RenderersOfOneKindDrawAsOneInstancedBatch) {
  // Each renderer writes its number i into three places: the matrix as x = i - 1, the red channel
  // as i, and the extra vector's w as 100 + i. A mix-up between instances therefore shows.
  auto* cam = MakeCamera("cam");
  const int color = Shader::PropertyToID("_Color");
  const int extra = Shader::PropertyToID("ProjectionExtra");
  auto* mesh = Cube();
  auto* mat = Lit();
  // Made from the same shader but a separate material object, which is enough to keep its renderer
  // out of the batch.
  auto* other = Lit();
  std::vector<engine::MeshRenderer*> same;
  for (int i = 0; i < 3; ++i) {
    same.push_back(MakeRenderer("same" + std::to_string(i), 0, mesh, {mat}));
    same.back()->node()->SetPosition({static_cast<float>(i) - 1, 0, 0});
    engine::MaterialPropertyBlock b;
    b.SetColor(color, {static_cast<float>(i), 0, 0, 1});
    b.SetVector(extra, {0, 0, 0, 100.0f + i});
    same.back()->SetPropertyBlock(&b);
  }
  MakeRenderer("other", 0, mesh, {other});
  Step(1);
  auto draws = RenderRecording::DrawsOf(cam);
  ASSERT_EQ(draws.size(), 2u);
  // The order of the two draws is not fixed, so the batch is found by its material.
  const engine::RecordedDraw* batch = draws[0]->material.get() == mat ? draws[0] : draws[1];
  ASSERT_EQ(batch->instanceCount, 3);
  ASSERT_EQ(batch->matrices.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    // Which renderer this instance is, by its matrix.
    const float x = batch->matrices[i][3].x;
    const int who = static_cast<int>(std::lround(x + 1));
    // Instances may come in any order inside the batch. What counts is that the values at index i
    // belong to the same renderer as the matrix at i: x = -1 gives renderer 0 and so red 0 and w
    // 100.
    EXPECT_EQ(RenderRecording::EffectiveVector(*batch, color, i), Vector4(who, 0, 0, 1)) << i;
    EXPECT_EQ(RenderRecording::EffectiveVector(*batch, extra, i).w, 100.0f + who) << i;
  }
  const engine::RecordedDraw* single = batch == draws[0] ? draws[1] : draws[0];
  EXPECT_EQ(single->material.get(), other);
  EXPECT_EQ(single->instanceCount, 1);
}

// What may not share a draw stays apart: another layer, a block with a texture, a transparent material
// (drawn back to front), blocks with other properties.
TEST_F(RenderTest, InstancingKeepsApartWhatCannotShareADraw) {
  // All the renderers use one mesh, so each split seen below comes from the layer, the block or
  // the material.
  auto* cam = MakeCamera("cam");
  const int color = Shader::PropertyToID("_Color");
  auto* mesh = Cube();
  auto* mat = Lit();
  auto* clear = engine::NewAsset<engine::Material>(engine::Shader::Find("transparent"));
  MakeRenderer("a", 0, mesh, {mat});
  MakeRenderer("b", 0, mesh, {mat});
  MakeRenderer("layer", 3, mesh, {mat});
  auto* textured = MakeRenderer("tex", 0, mesh, {mat});
  engine::MaterialPropertyBlock tb;
  tb.SetTexture(Shader::PropertyToID("_MainTex"), engine::NewAsset<engine::Texture2D>(2, 2, false, false));
  textured->SetPropertyBlock(&tb);
  auto* coloured = MakeRenderer("col", 0, mesh, {mat});
  engine::MaterialPropertyBlock cb;
  cb.SetColor(color, {1, 0, 0, 1});
  coloured->SetPropertyBlock(&cb);
  MakeRenderer("t1", 0, mesh, {clear});
  MakeRenderer("t2", 0, mesh, {clear});
  Step(1);
  // A multiset, because several draws give the same pair and their number matters.
  std::multiset<std::pair<int, int>> got;  // (layer or -1 for transparent / textured, instances)
  for (auto* d : RenderRecording::DrawsOf(cam)) {
    const bool apart = d->material.get() == clear || d->block.GetTexture(Shader::PropertyToID("_MainTex"));
    got.insert({apart ? -1 : d->layer, d->instanceCount});
  }
  // In order: the two plain renderers together, the one on layer 3, the textured one, the one with
  // a colour block, and the two transparent ones singly.
  const std::multiset<std::pair<int, int>> want = {{0, 2}, {3, 1}, {-1, 1}, {0, 1}, {-1, 1}, {-1, 1}};
  EXPECT_EQ(got, want);
}

// Two eyes looking apart: an object only one eye sees is drawn by that eye alone, one behind both by none.
TEST_F(RenderTest, EachEyeCullsOnItsOwnView) {
  auto* left = MakeCamera("left");
  auto* right = MakeCamera("right");
  // Both cameras stand at the origin and are turned 60 degrees to either side. The point (-10, 6)
  // lies about 59 degrees to the left, almost on the left axis and far outside the right view. The
  // point straight behind is 120 degrees from both.
  left->node()->SetPosition({0, 0, 0});
  right->node()->SetPosition({0, 0, 0});
  left->node()->SetRotation(engine::Euler(0, -60, 0));
  right->node()->SetRotation(engine::Euler(0, 60, 0));
  // Mesh and material are shared, so the objects could form one batch. Culling must still pick the
  // instances for each camera separately.
  auto* mesh = Cube();
  auto* mat = Lit();
  auto place = [&](const char* name, Vector3 at) {
    auto* r = MakeRenderer(name, 0, mesh, {mat});
    r->node()->SetPosition(at);
    return r;
  };
  place("leftish", {-10, 0, 6});
  place("rightish", {10, 0, 6});
  place("behind", {0, 0, -10});
  Step(1);
  // The name of the shared mesh cannot tell the objects apart, so the x position of each instance
  // is collected instead.
  auto positions = [](const engine::Camera* c) {
    std::vector<float> xs;
    for (auto* d : RenderRecording::DrawsOf(c))
      for (auto& m : d->matrices) xs.push_back(m[3].x);
    return xs;
  };
  EXPECT_THAT(positions(left), ElementsAre(-10.0f));
  EXPECT_THAT(positions(right), ElementsAre(10.0f));
}

TEST_F(RenderTest, BatchesSplitAtFiveHundredInstances) {
  auto* cam = MakeCamera("cam");
  cam->farClipPlane = 5000;
  auto* mesh = Cube();
  auto* mat = Lit();
  // The renderers fill layers of 10 x 10 at a spacing of 0.5, one unit of z apart, so that they
  // are all in view: number 234 stands at (0, -0.5, 2) and the last at (-2, -2, 10).
  for (int i = 0; i < 1001; ++i) {
    auto* r = MakeRenderer("r", 0, mesh, {mat});
    r->node()->SetPosition({static_cast<float>(i % 10) * 0.5f - 2, static_cast<float>(i / 10 % 10) * 0.5f - 2,
                            static_cast<float>(i / 100)});
  }
  engine::Renderer::ResetStats();
  Step(1);
  std::vector<int> counts;
  for (auto* d : RenderRecording::DrawsOf(cam)) counts.push_back(d->instanceCount);
  // The 1001 instances fill two batches of 500 and leave one for a third draw.
  EXPECT_THAT(counts, ElementsAre(500, 500, 1));
  EXPECT_EQ(engine::Renderer::stats().instances, 1001u);
}

// Sub-mesh i takes material i. The third one has no material of its own and repeats the last.
TEST_F(RenderTest, SubMeshesLoopWithLastMaterialRepeated) {
  auto* cam = MakeCamera("cam");
  auto* mesh = Cube();
  mesh->SetSubMeshCount(3);
  // The box's triangles are reused for the two new sub-meshes, so that each has something to draw.
  auto tris = mesh->GetIndices(0);
  mesh->SetTriangles(tris, 1);
  mesh->SetTriangles(tris, 2);
  auto* m0 = Lit();
  auto* m1 = Lit();
  MakeRenderer("r", 0, mesh, {m0, m1});
  Step(1);
  auto draws = RenderRecording::DrawsOf(cam);
  ASSERT_EQ(draws.size(), 3u);
  std::vector<std::pair<int, engine::Material*>> got;
  for (auto* d : draws) got.emplace_back(d->subMesh, d->material.get());
  // Pairs sort by sub-mesh number first. The numbers differ, so the material addresses do not
  // affect the order.
  std::sort(got.begin(), got.end());
  EXPECT_THAT(got, ElementsAre(std::pair{0, m0}, std::pair{1, m1}, std::pair{2, m1}));
}

// Sets one colour in three places, with the material the weakest, the renderer's shared block
// above it and the block of a single slot above both. The glow shows that a value missing from a
// block falls through to the material.
TEST_F(RenderTest, PropertyBlocksReachTheDrawWithPrecedence) {
  auto* cam = MakeCamera("cam");
  const int color = Shader::PropertyToID("_Color");
  const int glow = Shader::PropertyToID("_Glow");
  auto* mat = Lit();
  mat->SetColor(color, {0, 0, 1, 1});
  mat->SetFloat(glow, 0.25f);
  auto* mesh = Cube();
  mesh->SetSubMeshCount(2);
  // The second sub-mesh gives slot 1 a draw of its own.
  mesh->SetTriangles(mesh->GetIndices(0), 1);
  auto* r = MakeRenderer("r", 0, mesh, {mat});
  engine::MaterialPropertyBlock shared, slot1;
  shared.SetColor(color, {1, 0, 0, 1});
  slot1.SetColor(color, {0, 1, 0, 1});
  r->SetPropertyBlock(&shared);
  r->SetPropertyBlock(&slot1, 1);
  shared.SetColor(color, {9, 9, 9, 9});  // the renderer keeps its own copy

  engine::MaterialPropertyBlock queued;
  queued.SetFloat(glow, 0.75f);
  Graphics::DrawMesh(Cube(), Matrix4x4(1.0f), mat, 0, nullptr, 0, &queued);
  queued.SetFloat(glow, 5.0f);  // the draw copied the block at the call
  Step(1);

  auto draws = RenderRecording::DrawsOf(cam);
  // Two draws come from the renderer's sub-meshes and one from the queue.
  ASSERT_EQ(draws.size(), 3u);
  std::map<std::string, Vector4> got;
  // Each draw is filed under its slot or as queued, with red, green and blue in x, y and z and the
  // glow in w.
  for (auto* d : draws)
    got[d->mesh.get() == mesh ? "slot" + std::to_string(d->subMesh) : "queued"] =
        Vector4(RenderRecording::EffectiveVector(*d, color).x, RenderRecording::EffectiveVector(*d, color).y,
                RenderRecording::EffectiveVector(*d, color).z, RenderRecording::EffectiveFloat(*d, glow));
  // Slot 0 takes red from the shared block, slot 1 green from its own, and both take 0.25 from the
  // material. The queued draw has the material's blue and its own block's 0.75.
  EXPECT_EQ(got["slot0"], Vector4(1, 0, 0, 0.25f));
  EXPECT_EQ(got["slot1"], Vector4(0, 1, 0, 0.25f));
  EXPECT_EQ(got["queued"], Vector4(0, 0, 1, 0.75f));
}

// Setting a block without values is the same as removing it. Slot 2 is used although the renderer
// has one material, so a block may be set for a slot that has none.
TEST_F(RenderTest, EmptyBlockRemovesTheRenderersBlock) {
  auto* r = MakeRenderer("r", 0, Cube(), {Lit()});
  engine::MaterialPropertyBlock b;
  b.SetFloat("_X", 1);
  r->SetPropertyBlock(&b, 2);
  EXPECT_TRUE(r->HasPropertyBlock(2));
  engine::MaterialPropertyBlock empty;
  r->SetPropertyBlock(&empty, 2);
  EXPECT_FALSE(r->HasPropertyBlock(2));
  EXPECT_EQ(r->PropertyBlockFor(2), nullptr);
}

// A call with many matrices is cut into draws of at most 500, and the matrices keep their order
// across the cuts: 1200 gives 500, 500 and 200.
TEST_F(RenderTest, InstancedDrawsSplitAtFiveHundredInOrder) {
  struct Case {
    int count;
    std::vector<int> batches;
  };
  const std::vector<Case> cases = {{1, {1}}, {500, {500}}, {501, {500, 1}}, {1200, {500, 500, 200}}};
  auto* cam = MakeCamera("cam");
  auto* mesh = Cube();
  auto* mat = Lit();
  for (const auto& c : cases) {
    RenderRecording::Clear();
    std::vector<Matrix4x4> ms;
    // The x position is the matrix's index, which makes the order readable after the split.
    for (int i = 0; i < c.count; ++i) ms.push_back(At(static_cast<float>(i)));
    Graphics::DrawMeshInstanced(mesh, 0, mat, ms);
    Step(1);
    auto draws = RenderRecording::DrawsOf(cam);
    std::vector<int> sizes;
    std::vector<float> xs;
    for (auto* d : draws) {
      sizes.push_back(d->instanceCount);
      EXPECT_EQ(d->matrices.size(), static_cast<size_t>(d->instanceCount));
      // The batches are joined again, so the check below runs over the whole sequence.
      for (auto& m : d->matrices) xs.push_back(m[3].x);
    }
    EXPECT_EQ(sizes, c.batches) << c.count << " matrices";
    // The loop after this reads xs by index, so a wrong length has to end the test here.
    ASSERT_EQ(xs.size(), static_cast<size_t>(c.count));
    for (int i = 0; i < c.count; ++i) ASSERT_EQ(xs[i], static_cast<float>(i)) << "matrix order";
  }
}

// Arguments are checked at the call and not when the frame is drawn, so a bad call throws at once.
TEST_F(RenderTest, BadDrawArgumentsThrowAndQueueNothing) {
  auto* mesh = Cube();
  auto* mat = Lit();
  Matrix4x4 m(1.0f);
  EXPECT_THROW(Graphics::DrawMesh(nullptr, m, mat, 0), std::invalid_argument);
  EXPECT_THROW(Graphics::DrawMesh(mesh, m, nullptr, 0), std::invalid_argument);
  // The box has one sub-mesh, so 0 is its single valid index. Both 1 and -1 are out of range.
  EXPECT_THROW(Graphics::DrawMesh(mesh, m, mat, 0, nullptr, 1), std::invalid_argument);
  EXPECT_THROW(Graphics::DrawMesh(mesh, m, mat, 0, nullptr, -1), std::invalid_argument);
  // An empty list of matrices is not an error. It just adds nothing to the queue.
  Graphics::DrawMeshInstanced(mesh, 0, mat, std::span<const Matrix4x4>());
  EXPECT_EQ(Graphics::QueuedDrawCount(), 0u);
}

// Follows one queued draw through the frame that draws it, a render after that frame, and the next
// frame, where it is gone.
TEST_F(RenderTest, QueuedDrawsLastOneFrameAndStayForRenderBetweenFrames) {
  auto* cam = MakeCamera("cam");
  auto* off = MakeCamera("off");
  off->SetEnabled(false);
  Graphics::DrawMesh(Cube(), Matrix4x4(1.0f), Lit(), 0);  // queued between frames: drawn by the next one
  Step(1);
  EXPECT_EQ(RenderRecording::DrawsOf(cam).size(), 1u);
  EXPECT_EQ(Graphics::QueuedDrawCount(), 0u);
  // The queue already counts zero, yet the draws of the finished frame are still kept for such a
  // render.
  off->Render();  // after the frame, as a screenshot would
  EXPECT_EQ(RenderRecording::DrawsOf(off).size(), 1u);
  RenderRecording::Clear();
  Step(1);
  EXPECT_TRUE(RenderRecording::DrawsOf(cam).empty());
}

// The meshes are queued almost in reverse of the expected order, so the order of the calls cannot
// pass by chance. The near one is 5 units from the camera, the far one 30.
TEST_F(RenderTest, TransparentDrawsComeAfterOpaqueFarthestFirst) {
  auto* cam = MakeCamera("cam");  // at z = -10 looking +Z
  auto* opaque = Lit();
  auto* glass = engine::NewAsset<engine::Material>(Shader::Find("transparent"));
  // The sorting below depends on this queue, which the material takes over from its shader. A
  // wrong default ends the test here.
  ASSERT_EQ(glass->renderQueue, engine::RenderQueue::TRANSPARENT);
  ASSERT_EQ(glass->blend, engine::BlendMode::Alpha);
  EXPECT_FALSE(glass->zWrite);
  auto* near = engine::NewAsset<engine::Mesh>("near");
  auto* far = engine::NewAsset<engine::Mesh>("far");
  auto* solid = engine::NewAsset<engine::Mesh>("solid");
  for (auto* m : {near, far, solid}) engine::ProceduralMesh::Box(*m, {1, 1, 1});
  Graphics::DrawMesh(near, glm::translate(Matrix4x4(1.0f), Vector3(0, 0, -5)), glass, 0);
  Graphics::DrawMesh(far, glm::translate(Matrix4x4(1.0f), Vector3(0, 0, 20)), glass, 0);
  Graphics::DrawMesh(solid, Matrix4x4(1.0f), opaque, 0);
  Step(1);
  EXPECT_THAT(MeshNamesOf(cam), ElementsAre("solid", "far", "near"));
}

// The four values are the time divided by 20, the time itself, and two and three times it.
TEST_F(RenderTest, TimeGlobalFollowsTheFrame) {
  MakeCamera("cam");
  Step(3);
  const float t = static_cast<float>(engine::Time::time);
  EXPECT_EQ(Shader::GetGlobalVector(Shader::PropertyToID("_Time")), Vector4(t / 20, t, 2 * t, 3 * t));
  // At time zero the global would equal a vector of zeros even if it were never set.
  EXPECT_GT(t, 0);
}

// A temporary texture comes back from the pool just for a request with the same description, and
// with its sampling settings reset.
TEST_F(RenderTest, RenderTexturePoolReusesReleasedTextures) {
  using engine::RenderTexture;
  RenderTexture* a = RenderTexture::GetTemporary(256, 128, 0, true);
  // Changed from the default so that the reset on reuse can be seen below.
  a->wrapMode = engine::WrapMode::Repeat;
  // The first texture is still in use, so the same description has to give a second one.
  RenderTexture* b = RenderTexture::GetTemporary(256, 128, 0, true);
  EXPECT_NE(a, b);
  EXPECT_EQ(RenderTexture::TemporaryInUseCount(), 2u);
  RenderTexture::ReleaseTemporary(a);
  EXPECT_EQ(RenderTexture::PooledCount(), 1u);
  // A different description does not take the pooled one.
  RenderTexture* c = RenderTexture::GetTemporary(256, 128, 24, true);
  EXPECT_NE(c, a);
  RenderTexture* again = RenderTexture::GetTemporary(256, 128, 0, true);
  EXPECT_EQ(again, a);
  EXPECT_EQ(again->wrapMode, engine::WrapMode::Clamp);  // sampling settings reset on reuse
  EXPECT_EQ(RenderTexture::PooledCount(), 0u);

  RenderTexture::ReleaseTemporary(again);
  // Pooling it twice would later hand one texture to two users at the same time.
  RenderTexture::ReleaseTemporary(again);  // twice: warned, not pooled twice
  EXPECT_EQ(RenderTexture::PooledCount(), 1u);
  EXPECT_TRUE(LoggedContaining("not a temporary texture in use"));

  // This texture did not come from the pool, so releasing it must not add it.
  auto* own = engine::NewAsset<RenderTexture>(64, 64);
  RenderTexture::ReleaseTemporary(own);
  EXPECT_EQ(RenderTexture::PooledCount(), 1u);

  RenderTexture::ReleaseUnusedTemporaries();
  Step(1);
  EXPECT_EQ(RenderTexture::PooledCount(), 0u);
  // After the pool was emptied, a request still gets a new texture.
  EXPECT_NE(RenderTexture::GetTemporary(256, 128, 0, true), nullptr);
}

// The width must be above zero and below an upper limit, and 8 is refused as the third argument,
// where other tests pass 0 or 24.
TEST_F(RenderTest, BadRenderTextureDescriptionsThrow) {
  EXPECT_THROW(engine::RenderTexture::GetTemporary(0, 16), std::invalid_argument);
  EXPECT_THROW(engine::RenderTexture::GetTemporary(16, 16, 8), std::invalid_argument);
  EXPECT_THROW(engine::RenderTexture::GetTemporary(20000, 16), std::invalid_argument);
}

TEST_F(RenderTest, CameraTargetTextureAndReadBackOfClearColour) {
  auto* cam = MakeCamera("cam");
  auto* rt = engine::NewAsset<engine::RenderTexture>(32, 16, 24);
  cam->targetTexture = rt;
  cam->backgroundColor = {1, 0, 0, 1};
  MakeRenderer("r", 0, Cube(), {Lit()});
  Step(1);
  auto draws = RenderRecording::DrawsOf(cam);
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_EQ(draws[0]->target.get(), rt);
  // The aspect follows the target while one is set: 32 / 16 = 2.
  EXPECT_FLOAT_EQ(cam->aspect(), 2.0f);
  auto px = Graphics::ReadPixels(rt, {0, 0, 32, 16});
  ASSERT_EQ(px.size(), 32u * 16u);
  // The recording backend does not rasterise the draws, so reading back gives the colour of the
  // last clear.
  EXPECT_EQ(px[0], engine::Color32(255, 0, 0, 255));
  // One column more than the target has is refused, not cut.
  EXPECT_THROW(Graphics::ReadPixels(rt, {0, 0, 33, 16}), std::invalid_argument);
}

// Immediate calls are recorded as they are made, so no frame is stepped here.
TEST_F(RenderTest, ImmediateModeDrawsQuadsIntoTheTarget) {
  auto* rt = engine::NewAsset<engine::RenderTexture>(100, 100);
  auto* tex = engine::NewAsset<engine::Texture2D>(2, 2);
  Graphics::SetRenderTarget(rt);
  Graphics::LoadOrtho(0, 1, 1, 0, -1, 100);  // y grows downwards
  Graphics::Clear(true, true, {0.4f, 0.4f, 0.4f, 1});
  Graphics::DrawTexture({0.25f, 0.5f, 0.5f, 0.25f}, tex, {0, 0.5f, 1, 0.5f}, {1, 1, 1, 0.5f});
  Graphics::SetRenderTarget(nullptr);
  ASSERT_EQ(RenderRecording::draws().size(), 1u);
  const auto& d = RenderRecording::draws()[0];
  EXPECT_TRUE(d.immediate);
  EXPECT_EQ(d.target.get(), rt);
  EXPECT_EQ(d.block.GetTexture(Shader::PropertyToID("_MainTex")), tex);
  // The source rectangle becomes a scale in x and y and an offset in z and w: the upper half of
  // the texture is scale (1, 0.5) and offset (0, 0.5).
  EXPECT_EQ(d.block.GetVector(Shader::PropertyToID("_MainTex_ST")), Vector4(1, 0.5f, 0, 0.5f));
  // The unit quad's far corner lands on the rectangle's far corner.
  Vector3 corner = engine::MultiplyPoint(d.matrices[0], {1, 1, 0});
  EXPECT_FLOAT_EQ(corner.x, 0.75f);
  EXPECT_FLOAT_EQ(corner.y, 0.75f);
  ASSERT_EQ(RenderRecording::clears().size(), 1u);
  EXPECT_EQ(RenderRecording::clears()[0].target.get(), rt);
}

// With the camera looking along +Z, larger x must appear further right. In a right-handed view it
// would be on the left.
TEST_F(RenderTest, CameraProjectionIsLeftHanded) {
  auto* cam = MakeCamera("cam");  // at (0, 0, -10), looking +Z
  Vector3 ahead = cam->WorldToViewportPoint({0, 0, 0});
  EXPECT_NEAR(ahead.x, 0.5f, 1e-5f);
  EXPECT_NEAR(ahead.y, 0.5f, 1e-5f);
  // The z of a viewport point is the distance ahead of the camera in world units.
  EXPECT_NEAR(ahead.z, 10.0f, 1e-4f);
  Vector3 right = cam->WorldToViewportPoint({1, 1, 0});
  EXPECT_GT(right.x, 0.5f);
  EXPECT_GT(right.y, 0.5f);
  // The way back needs that distance, so the whole point is passed on, not just x and y.
  Vector3 back = cam->ViewportToWorldPoint(right);
  EXPECT_NEAR(back.x, 1, 1e-3f);
  EXPECT_NEAR(back.y, 1, 1e-3f);
  EXPECT_NEAR(back.z, 0, 1e-3f);
  // Symmetric tangents give the ordinary perspective.
  const float t = std::tan(30 * engine::DEG2RAD);
  Matrix4x4 a = engine::Camera::PerspectiveFromTangents(-t * 2, t * 2, t, -t, 0.1f, 100);
  Matrix4x4 b = glm::perspectiveLH_NO(60 * engine::DEG2RAD, 2.0f, 0.1f, 100.0f);
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) EXPECT_NEAR(a[c][r], b[c][r], 1e-5f);
}

// An enabled camera without the tag serves as long as no enabled one has it. Switching the tagged
// camera off falls back to the other.
TEST_F(RenderTest, MainCameraPrefersTheTaggedOne) {
  auto* first = MakeCamera("first");
  EXPECT_EQ(engine::Camera::main(), first);
  auto* tagged = MakeCamera("tagged");
  tagged->node()->tag = "MainCamera";
  EXPECT_EQ(engine::Camera::main(), tagged);
  tagged->SetEnabled(false);
  EXPECT_EQ(engine::Camera::main(), first);
}

TEST_F(RenderTest, ParticlesMoveAgeAndDrawAsInstances) {
  auto* cam = MakeCamera("cam");
  auto* n = engine::Node::Create("fx");
  n->SetLayer(3);
  auto* ps = n->AddComponent<engine::ParticleSystem>();
  // This acts as an acceleration on each particle.
  ps->forceOverLifetime = {0, -10, 0};
  engine::ParticleSystem::EmitParams p;
  p.velocity = {1, 0, 0};
  p.color = {1, 0.5f, 0.25f, 1};
  p.lifetime = 1;
  ps->Emit(p);
  // The second particle lives for 0.05 seconds, so the step of 0.1 removes it and leaves one.
  p.lifetime = 0.05f;
  ps->Emit(p);
  ps->Simulate(0.1f);
  ASSERT_EQ(ps->particleCount(), 1);
  EXPECT_NEAR(ps->particles()[0].position.x, 0.1f, 1e-6f);
  // The velocity becomes -10 x 0.1 = -1 first, and the position then moves by -1 x 0.1 = -0.1.
  // Moving before the velocity changes would leave y at 0.
  EXPECT_NEAR(ps->particles()[0].position.y, -0.1f, 1e-6f);  // semi-implicit: v then x

  Step(1);
  auto draws = RenderRecording::DrawsOf(cam);
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_EQ(draws[0]->layer, 3);
  EXPECT_EQ(draws[0]->instanceCount, 1);
  // glm indexes by column first, so m[0][3], m[1][3] and m[2][3] are the bottom row. An affine
  // matrix has zeros there, which leaves room for the colour.
  const Matrix4x4& m = draws[0]->matrices[0];
  EXPECT_FLOAT_EQ(m[0][3], 1.0f);  // colour rides in the bottom row
  EXPECT_FLOAT_EQ(m[1][3], 0.5f);
  EXPECT_FLOAT_EQ(m[2][3], 0.25f);
}

// The particle keeps its position in the space's own coordinates, so moving or scaling the space
// after the emission moves it too.
TEST_F(RenderTest, ParticlesInANodeSpaceFollowTheNode) {
  auto* space = engine::Node::Create("space");
  auto* n = engine::Node::Create("fx");
  auto* ps = n->AddComponent<engine::ParticleSystem>();
  ps->simulationSpace = space;
  engine::ParticleSystem::EmitParams p;
  p.position = {1, 0, 0};
  ps->Emit(p);
  space->SetPosition({0, 5, 0});
  space->SetLocalScale({2, 2, 2});
  std::vector<Matrix4x4> out;
  ps->BuildInstances(engine::QUATERNION_IDENTITY, out);
  ASSERT_EQ(out.size(), 1u);
  // The local point (1, 0, 0) is doubled to 2 and then raised by 5.
  EXPECT_EQ(Vector3(out[0][3]), Vector3(2, 5, 0));
  // The length of the first column is the particle's width in the world.
  EXPECT_NEAR(glm::length(Vector3(out[0][0])), 0.2f, 1e-5f);  // size 0.1 in a space scaled by 2
}

// A burst over the limit is cut short: of 25 particles asked for, 10 are made.
TEST_F(RenderTest, ParticleEmissionStopsAtTheLimit) {
  auto* ps = engine::Node::Create("fx")->AddComponent<engine::ParticleSystem>();
  ps->maxParticles = 10;
  ps->EmitBurst(25, {0, 0, 0}, 1, {1, 1, 1, 1}, 0.1f);
  EXPECT_EQ(ps->particleCount(), 10);
}

// The light and the ambient colour are written to shader globals during the frame, so they are
// read after a step.
TEST_F(RenderTest, LightAndAmbientReachTheGlobals) {
  MakeCamera("cam");
  auto* ln = engine::Node::Create("sun");
  ln->SetRotation(engine::Euler(90, 0, 0));  // shining straight down
  auto* light = ln->AddComponent<engine::Light>();
  light->color = {1, 0.5f, 0.5f, 1};
  light->intensity = 2;
  engine::RenderSettings::ambientLight = {0.1f, 0.2f, 0.3f, 1};
  Step(1);
  Vector4 dir = Shader::GetGlobalVector(Shader::PropertyToID("_LightDirection"));
  // The global points against the light's rays: they run down, so y is +1.
  EXPECT_NEAR(dir.y, 1, 1e-5f);  // towards the light: up
  // The colour is multiplied by the intensity, alpha included: (1, 0.5, 0.5, 1) times 2.
  EXPECT_EQ(Shader::GetGlobalVector(Shader::PropertyToID("_LightColor")), Vector4(2, 1, 1, 2));
  EXPECT_EQ(Shader::GetGlobalVector(Shader::PropertyToID("_AmbientColor")), Vector4(0.1f, 0.2f, 0.3f, 1));
}

// A reset empties the record and the queue but keeps the backend, and a new scene can be drawn
// afterwards.
TEST_F(RenderTest, EngineResetKeepsTheRendererUsable) {
  MakeRenderer("r", 0, Cube(), {Lit()});
  MakeCamera("cam");
  Graphics::DrawMesh(Cube(), Matrix4x4(1.0f), Lit(), 0);
  engine::Engine::Reset();
  EXPECT_EQ(engine::Renderer::kind(), engine::RenderBackendKind::Recording);
  EXPECT_TRUE(RenderRecording::draws().empty());
  EXPECT_EQ(Graphics::QueuedDrawCount(), 0u);
  // Content roots and a scene are set up again before new cameras and renderers are made.
  engine::Content::SetRoots({FAB_TEST_CONTENT_DIR, FAB_SOURCE_DIR "/content"});
  engine::SceneManager::CreateScene("Again");
  auto* cam = MakeCamera("cam2");
  MakeRenderer("r2", 0, Cube(), {Lit()});
  // Called with the camera and the renderer already in place, so the draw below also shows that a
  // repeated Init leaves them working.
  EXPECT_TRUE(engine::Renderer::Init(engine::RenderBackendKind::Recording));  // idempotent
  Step(1);
  EXPECT_EQ(RenderRecording::DrawsOf(cam).size(), 1u);
}

}  // namespace
}  // namespace fabtest
