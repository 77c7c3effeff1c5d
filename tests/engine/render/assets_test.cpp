// Render assets: meshes and their procedural shapes, content loaders, shaders' state lines, PNG files.
#include <gmock/gmock.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

#include "engine/files.h"
#include "engine/render/screenshot.h"
#include "engine/render/texture.h"
#include "render_fixture.h"

namespace fabtest {
namespace {

using engine::Mesh;
using engine::Vector3;
namespace PM = engine::ProceduralMesh;

// One row of the shape table: build fills an empty mesh, min and max are the corners its bounds
// must reach, and name becomes both the test's suffix and the text in failure messages.
struct ShapeCase {
  const char* name;
  std::function<void(Mesh&)> build;
  Vector3 min, max;
  // True for shapes that enclose the origin and bulge outwards everywhere, so that a triangle's
  // centroid, taken as a vector from the origin, already points out. A torus breaks this on the
  // side facing its hole. A flat quad breaks it too: its centroids lie in its own plane, so the
  // dot product would be 0.
  bool convex;
};

class ProceduralShapes : public RenderTest, public ::testing::WithParamInterface<ShapeCase> {};

// Every triangle faces outwards (clockwise seen from outside), normals are unit length, bounds as made.
TEST_P(ProceduralShapes, FaceOutwardsWithUnitNormalsAndExpectedBounds) {
  const ShapeCase& c = GetParam();
  Mesh m;
  c.build(m);
  ASSERT_GT(m.vertexCount(), 0);
  ASSERT_EQ(m.normals().size(), m.vertices().size());
  ASSERT_EQ(m.uvs(0).size(), m.vertices().size());
  // The fatal ASSERT ends this shape's test at the first bad normal instead of printing one
  // failure per vertex.
  for (auto& n : m.normals()) ASSERT_NEAR(glm::length(n), 1.0f, 1e-4f);
  const auto& idx = m.GetIndices(0);
  ASSERT_EQ(idx.size() % 3, 0u);
  int checked = 0;
  for (size_t i = 0; i < idx.size(); i += 3) {
    const Vector3 a = m.vertices()[idx[i]], b = m.vertices()[idx[i + 1]], cc = m.vertices()[idx[i + 2]];
    // The vertex order decides the sign of this cross product: swapping any two corners turns the
    // vector round, which is how a wrongly wound triangle shows up below.
    const Vector3 face = glm::cross(b - a, cc - a);
    // The cross product's length is twice the triangle's area. A triangle with next to no area has
    // no dependable direction and could fail the strict comparison below, so it is left out.
    if (glm::length(face) < 1e-7f) continue;
    const Vector3 centroid = (a + b + cc) / 3.0f;
    // For shapes that are not convex, the sum of the three corner normals stands in for the
    // outward direction. This ties the winding to the normals: the two must agree, or lighting and
    // culling would contradict each other.
    const Vector3 out =
        c.convex ? centroid : m.normals()[idx[i]] + m.normals()[idx[i + 1]] + m.normals()[idx[i + 2]];
    ASSERT_GT(glm::dot(face, out), 0) << c.name << " triangle " << i / 3;
    ++checked;
  }
  // Without this count, a mesh with no indices, or with nothing but degenerate triangles, would
  // pass the loop without a single check.
  EXPECT_GT(checked, 0);
  // The distance between the two corners covers all three axes in one check, since it is near 0
  // only if x, y and z all match.
  EXPECT_NEAR(glm::distance(m.bounds().min(), c.min), 0, 1e-4f) << c.name;
  EXPECT_NEAR(glm::distance(m.bounds().max(), c.max), 0, 1e-4f) << c.name;
}

// Expected bounds follow from the sizes passed in. The box {2, 1, 4} reaches half of each, {1,
// 0.5, 2}. The torus reaches 0.4 + 0.1 = 0.5 in x and z but just 0.1 in y. The capsule's height of
// 1 includes its round ends, so it stops at y = 0.5 and not at 0.5 + 0.25. The last argument names
// each test after its row, so names must be unique and hold no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(All, ProceduralShapes,
                         ::testing::Values(ShapeCase{"box",
                                                     [](Mesh& m) {
                                                       PM::Box(m, {2, 1, 4});
                                                     },
                                                     {-1, -0.5f, -2},
                                                     {1, 0.5f, 2},
                                                     true},
                                           ShapeCase{"sphere",
                                                     [](Mesh& m) { PM::Sphere(m, 0.5f, 16, 8); },
                                                     {-0.5f, -0.5f, -0.5f},
                                                     {0.5f, 0.5f, 0.5f},
                                                     true},
                                           ShapeCase{"cylinder",
                                                     [](Mesh& m) { PM::Cylinder(m, 0.5f, 2, 16); },
                                                     {-0.5f, -1, -0.5f},
                                                     {0.5f, 1, 0.5f},
                                                     true},
                                           ShapeCase{"capsule",
                                                     [](Mesh& m) { PM::Capsule(m, 0.25f, 1, 16, 4); },
                                                     {-0.25f, -0.5f, -0.25f},
                                                     {0.25f, 0.5f, 0.25f},
                                                     true},
                                           ShapeCase{"cone",
                                                     [](Mesh& m) { PM::Cone(m, 0.5f, 1, 16); },
                                                     {-0.5f, -0.5f, -0.5f},
                                                     {0.5f, 0.5f, 0.5f},
                                                     true},
                                           ShapeCase{"torus",
                                                     [](Mesh& m) { PM::Torus(m, 0.4f, 0.1f, 16, 8); },
                                                     {-0.5f, -0.1f, -0.5f},
                                                     {0.5f, 0.1f, 0.5f},
                                                     false},
                                           ShapeCase{"quad",
                                                     [](Mesh& m) {
                                                       PM::Quad(m, {2, 1});
                                                     },
                                                     {-1, -0.5f, 0},
                                                     {1, 0.5f, 0},
                                                     false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RenderTest, ContentMeshComposesPartsWithTransformsColoursAndSubMeshes) {
  // The two parts differ on purpose: size is given once as a single number and once per axis, one
  // part has a colour and the other none, and the second is mirrored in x by its scale of -1 and
  // goes to sub-mesh 1.
  auto j = nlohmann::json::parse(R"({ "subMeshes": 2, "parts": [
      { "shape": "box", "size": 1, "position": [0, 0.5, 0], "color": [1, 0, 0, 1] },
      { "shape": "box", "size": [1, 1, 1], "position": [3, 0.5, 0], "scale": [-1, 1, 1], "subMesh": 1 } ] })");
  Mesh* m = PM::FromJson(j, "meshes/test.json");
  ASSERT_EQ(m->subMeshCount(), 2);
  // Each box brings 24 vertices, four for each of its six faces, because corners are not shared
  // between faces with different normals.
  EXPECT_EQ(m->vertexCount(), 48);
  // Parts are appended in the order of the JSON, so the first vertex belongs to the red box and
  // the last one to the box without a colour.
  EXPECT_EQ(m->colors().front(), engine::Color32(255, 0, 0, 255));
  EXPECT_EQ(m->colors().back(), engine::Color32(255, 255, 255, 255));  // a part without colour stays white
  // The second box is centred at x = 3 with half size 0.5, so it ends at 3.5. Both boxes are
  // lifted by 0.5, which puts their undersides at y = 0.
  EXPECT_NEAR(m->bounds().max().x, 3.5f, 1e-5f);
  EXPECT_NEAR(m->bounds().min().y, 0, 1e-5f);
  // The mirrored part keeps its faces outwards.
  const auto& idx = m->GetIndices(1);
  // Outwards is measured from the second part's own position, because the box does not surround
  // the origin. A negative scale on one axis reverses the winding, so the loader has to swap the
  // index order to keep the dot products positive. The indices count through the vertices of the
  // whole mesh, not from the start of the sub-mesh.
  const Vector3 centre(3, 0.5f, 0);
  for (size_t i = 0; i < idx.size(); i += 3) {
    Vector3 a = m->vertices()[idx[i]], b = m->vertices()[idx[i + 1]], c = m->vertices()[idx[i + 2]];
    ASSERT_GT(glm::dot(glm::cross(b - a, c - a), (a + b + c) / 3.0f - centre), 0);
  }
}

TEST_F(RenderTest, ContentMeshErrorsNameTheFileAndField) {
  using Code = engine::ContentErrorCode;
  struct Case {
    const char* json;
    Code code;
  };
  // A bad value for shape is UnknownType, while a misspelt key is UnknownField. Among the large
  // sizes, 1e39 does not fit in a float at all, but 1e30, -1e20 and 3e38 do, so the loader's
  // limits must be tighter than the range of float.
  const Case cases[] = {
      {R"({ "parts": [] })", Code::WrongType},
      {R"({ "parts": [ { "shape": "blob" } ] })", Code::UnknownType},
      {R"({ "parts": [ { "shape": "box", "colour": [1,1,1] } ] })", Code::UnknownField},
      {R"({ "parts": [ { "shape": "sphere", "radius": -1 } ] })", Code::OutOfRange},
      {R"({ "parts": [ { "shape": "box", "subMesh": 1 } ] })", Code::OutOfRange},
      {R"({ "parts": [ { "shape": "box", "position": [1, "x", 0] } ] })", Code::WrongType},
      {R"({ "parts": [ { "shape": "torus", "segments": 2 } ] })", Code::OutOfRange},
      // Read as int, these wrapped into range (2^32 + 3 segments became 3, sub-mesh 2^32 became 0).
      {R"({ "parts": [ { "shape": "torus", "segments": 4294967299 } ] })", Code::OutOfRange},
      {R"({ "parts": [ { "shape": "box", "subMesh": 4294967296 } ] })", Code::OutOfRange},
      {R"({ "subMeshes": 4294967297, "parts": [ { "shape": "box" } ] })", Code::OutOfRange},
      {R"({ "parts": [ { "shape": "box", "size": [1e39, 1, 1] } ] })", Code::OutOfRange},
      {R"({ "parts": [ { "shape": "box", "size": 1e30 } ] })", Code::OutOfRange},
      {R"({ "parts": [ { "shape": "sphere", "radius": 1e39 } ] })", Code::OutOfRange},
      {R"({ "parts": [ { "shape": "box", "position": [0, -1e20, 0] } ] })", Code::OutOfRange},
      {R"({ "parts": [ { "shape": "box", "scale": [1, 1, 3e38] } ] })", Code::OutOfRange},
  };
  for (const auto& c : cases) {
    // A try block is used instead of EXPECT_THROW because the code and file are read from the
    // caught error. ADD_FAILURE is not fatal, so the remaining cases still run.
    try {
      PM::FromJson(nlohmann::json::parse(c.json), "meshes/bad.json");
      ADD_FAILURE() << "no error for " << c.json;
    } catch (const engine::ContentError& e) {
      EXPECT_EQ(e.code(), c.code) << c.json << ": " << e.what();
      EXPECT_EQ(e.file(), "meshes/bad.json");
    }
  }
}

TEST_F(RenderTest, MeshStreamsAndIndicesAreChecked) {
  Mesh m;
  m.SetVertices({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
  m.SetColors(std::vector<engine::Color>(3, {1, 1, 1, 1}));
  // One normal for three vertices: a stream must match the vertex count.
  EXPECT_THROW(m.SetNormals({{0, 0, 1}}), std::invalid_argument);
  // Three vertices allow indices 0 to 2, so 3 is the first one out of range. The next line uses
  // good indices but names sub-mesh 1, which this mesh does not have.
  EXPECT_THROW(m.SetTriangles({0, 1, 3}), std::out_of_range);
  EXPECT_THROW(m.SetTriangles({0, 1, 2}, 1), std::out_of_range);
  EXPECT_THROW(m.SetUVs(4, std::vector<engine::Vector2>{}), std::out_of_range);
  // Read after the rejected calls, so the rise checked below can come from the valid SetTriangles
  // alone.
  const uint64_t v = m.version();
  m.SetTriangles({0, 1, 2});
  EXPECT_GT(m.version(), v);
  m.SetVertices({{0, 0, 0}, {1, 0, 0}});  // a new count drops streams that no longer fit
  EXPECT_TRUE(m.colors().empty());
  m.SetUVs(0, std::vector<engine::Vector4>{{1, 2, 3, 4}, {5, 6, 7, 8}});
  EXPECT_EQ(m.UvDimension(0), 4);
  m.Clear();
  EXPECT_EQ(m.vertexCount(), 0);
  // A cleared mesh goes back to one sub-mesh, not to none.
  EXPECT_EQ(m.subMeshCount(), 1);
}

TEST_F(RenderTest, ContentMaterialsAndShadersLoad) {
  auto* red = engine::Content::Load<engine::Material>("materials/lit_red");
  ASSERT_NE(red, nullptr);
  EXPECT_EQ(red->shader->name, "lit");
  EXPECT_EQ(red->color(), engine::Color(0.85f, 0.2f, 0.18f, 1));
  auto* bubble = engine::Content::Load<engine::Material>("materials/bubble");
  EXPECT_EQ(bubble->renderQueue, engine::RenderQueue::TRANSPARENT);
  EXPECT_EQ(bubble->blend, engine::BlendMode::Alpha);
  auto* floor = engine::Content::Load<engine::Material>("materials/floor");
  EXPECT_NE(floor->mainTexture(), nullptr);
  // The copy must own its property values: if it shared them, blackening it would also change the
  // loaded material checked on the next line.
  auto* copy = engine::Material::Copy(red);
  copy->SetMainColor({0, 0, 0, 1});
  EXPECT_EQ(red->color(), engine::Color(0.85f, 0.2f, 0.18f, 1));
  // Every shipped shader parses its state lines.
  auto* line = engine::Shader::Find("line");
  EXPECT_EQ(line->blend, engine::BlendMode::Additive);
  EXPECT_EQ(line->cull, engine::CullMode::Off);
  EXPECT_FLOAT_EQ(line->defaults.GetFloat(engine::Shader::PropertyToID("_LaserScale")), 1.0f);
  // An unknown shader name is an error and not a null result.
  EXPECT_THROW(engine::Shader::Find("no_such_shader"), engine::ContentError);
}

// A queue beyond int saturates: atoi's overflow was undefined.
TEST_F(RenderTest, ShaderQueueLineOutOfRangeSaturates) {
  auto queue = [](const char* line) {
    return engine::NewAsset<engine::Shader>("s", "", std::string("// queue: ") + line + "\n")->renderQueue;
  };
  // Twenty nines exceed even a 64-bit integer, so reading the number into a wider type and
  // clamping afterwards would not be enough.
  EXPECT_EQ(queue("99999999999999999999"), INT_MAX);
  EXPECT_EQ(queue("-99999999999999999999"), INT_MIN);
  EXPECT_EQ(queue("2450"), 2450);
}

// The paths come from listing the content folders, so a newly added asset is covered without
// touching this test. The check for an empty list keeps a folder that was not found from passing
// unnoticed.
TEST_F(RenderTest, EveryShippedMeshMaterialAndTextureLoads) {
  for (const char* folder : {"meshes", "materials", "textures"}) {
    const auto paths = engine::Content::List(folder);
    EXPECT_FALSE(paths.empty()) << folder;
    for (const auto& p : paths) {
      // Converted to std::string because comparing two char pointers would compare addresses.
      // Whatever is neither meshes nor materials is loaded as a texture, so another folder in the
      // list needs its own branch.
      if (std::string(folder) == "meshes")
        EXPECT_GT(engine::Content::Load<Mesh>(p)->vertexCount(), 0) << p;
      else if (std::string(folder) == "materials")
        EXPECT_NE(engine::Content::Load<engine::Material>(p)->shader.get(), nullptr) << p;
      else
        EXPECT_GT(engine::Content::Load<engine::Texture2D>(p)->width(), 0) << p;
    }
  }
}

TEST_F(RenderTest, MaterialErrorsNameTheField) {
  struct Case {
    const char* json;
    engine::ContentErrorCode code;
  };
  using Code = engine::ContentErrorCode;
  // The first case leaves out the shader, which counts as WrongType. The queue 4294967296 is 2^32
  // and would become 0 if cut down to 32 bits, so it must be refused before it is narrowed.
  const Case cases[] = {
      {R"({ "properties": {} })", Code::WrongType},
      {R"({ "shader": "lit", "blend": "glass" })", Code::UnknownType},
      {R"({ "shader": "lit", "queue": "late" })", Code::WrongType},
      {R"({ "shader": "lit", "queue": 4294967296 })", Code::OutOfRange},
      {R"({ "shader": "lit", "shine": 1 })", Code::UnknownField},
      {R"({ "shader": "lit", "properties": { "_Color": [1, 2, 3, 4, 5] } })", Code::WrongType},
  };
  for (const auto& c : cases) {
    try {
      engine::Material::FromJson(nlohmann::json::parse(c.json), "materials/bad.json");
      ADD_FAILURE() << "no error for " << c.json;
    } catch (const engine::ContentError& e) {
      EXPECT_EQ(e.code(), c.code) << c.json << ": " << e.what();
      EXPECT_EQ(e.file(), "materials/bad.json");
    }
  }
}

TEST_F(RenderTest, ProceduralTextureLoads) {
  auto* grid = engine::Content::Load<engine::Texture2D>("textures/grid");
  ASSERT_NE(grid, nullptr);
  EXPECT_EQ(grid->width(), 256);
  // Cells are 16 pixels wide: pixel 16 starts the neighbouring cell, and pixel 32 starts the next
  // cell of the first colour.
  EXPECT_NE(grid->GetPixel(0, 0), grid->GetPixel(16, 0));  // checker cells alternate
  EXPECT_EQ(grid->GetPixel(0, 0), grid->GetPixel(32, 0));
}

TEST_F(RenderTest, PngRoundTripKeepsPixelsAndRowOrder) {
  const int w = 5, h = 3;
  std::vector<engine::Color32> px(w * h);
  // With i from 0 to 14, every pixel is different and no channel leaves 0 to 255. Flipped rows,
  // swapped channels or a lost alpha would therefore all show in the comparison. The unequal width
  // and height likewise reveal swapped dimensions.
  for (int i = 0; i < w * h; ++i) px[i] = engine::Color32(i * 10, 255 - i, i * 3, 100 + i);
  const std::string file = (data_dir_ / "t.png").string();
  engine::Screenshot::WritePNG(file, px, w, h, true);
  int rw = 0, rh = 0;
  auto back = engine::Screenshot::ReadPNG(file, &rw, &rh);
  EXPECT_EQ(rw, w);
  EXPECT_EQ(rh, h);
  EXPECT_EQ(back, px);
  auto* tex = engine::Texture2D::LoadPNG(file);
  EXPECT_EQ(tex->GetPixels32(), px);
}

TEST_F(RenderTest, BadPngFilesGiveErrorsNotCrashes) {
  const std::string garbage = (data_dir_ / "bad.png").string();
  {
    // The inner block closes the stream, so the bytes are on disk before the file is read.
    std::ofstream f(garbage, std::ios::binary);
    // The first eight bytes are a valid PNG signature, so a check of the signature alone accepts
    // the file and the failure has to be caught while reading what follows.
    f << "\x89PNG\r\n\x1a\nthis is not a png body";
  }
  int w = 0, h = 0;
  EXPECT_THROW(engine::Screenshot::ReadPNG(garbage, &w, &h), std::runtime_error);
  EXPECT_THROW(engine::Screenshot::ReadPNG((data_dir_ / "missing.png").string(), &w, &h), std::runtime_error);
  EXPECT_THROW(engine::Texture2D::LoadPNG(garbage), engine::ContentError);
  // Through content the error names the texture file and says what is wrong with it.
  std::filesystem::create_directories(data_dir_ / "content" / "textures");
  std::filesystem::copy_file(garbage, data_dir_ / "content" / "textures" / "broken.png");
  engine::Content::AddRoot(data_dir_ / "content", true);
  try {
    engine::Content::Load<engine::Texture2D>("textures/broken");
    ADD_FAILURE() << "no error";
  } catch (const engine::ContentError& e) {
    EXPECT_EQ(e.code(), engine::ContentErrorCode::Malformed) << e.what();
    // The error gives the path relative to the content root, with the extension that the Load call
    // left out.
    EXPECT_EQ(e.file(), "textures/broken.png");
  }
  EXPECT_THROW(
      engine::Screenshot::WritePNG((data_dir_ / "no" / "dir.png").string(), {engine::Color32()}, 1, 1),
      std::runtime_error);
}

// A plain fopen on the target left half a PNG when encoding or writing failed.
TEST_F(RenderTest, PngWritesReplaceTheFileWholeOrNotAtAll) {
  namespace fs = std::filesystem;
  const fs::path file = data_dir_ / "shot.png";
  const std::vector<engine::Color32> one{engine::Color32(1, 2, 3, 255)};
  engine::Screenshot::WritePNG(file.string(), one, 1, 1, false);
  const auto before = engine::Files::ReadAllBytes(file);
  // The new image differs from the old one in size and colour, so even a partly replaced file
  // would no longer match the bytes saved in before.
  const std::vector<engine::Color32> big(64 * 64, engine::Color32(9, 9, 9, 255));
  for (auto step :
       {engine::Files::FailStep::Write, engine::Files::FailStep::Sync, engine::Files::FailStep::Rename}) {
    engine::Files::SetFailureInjectionForTests(step, 16);
    EXPECT_THROW(engine::Screenshot::WritePNG(file.string(), big, 64, 64, false), engine::FileError);
    // Injection is switched off before the next round and before the later writes, which have to
    // succeed.
    engine::Files::SetFailureInjectionForTests(engine::Files::FailStep::None);
    EXPECT_EQ(engine::Files::ReadAllBytes(file), before);
  }
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(data_dir_)) names.push_back(e.path().filename().string());
  EXPECT_EQ(std::count(names.begin(), names.end(), "shot.png"), 1);
  EXPECT_EQ(names.size(), std::set<std::string>(names.begin(), names.end()).size());
  // A failed write must also remove its temporary file, not just leave the target alone.
  for (auto& n : names) EXPECT_EQ(n.find(".tmp"), std::string::npos) << n;

  // Through a symlink: the link is replaced, the file it pointed to stays as it was.
  const fs::path elsewhere = data_dir_ / "elsewhere.png";
  // Plain text instead of a PNG, so a write that followed the link would be certain to change it.
  engine::Files::WriteAllText(elsewhere, "not to be touched");
  fs::create_symlink(elsewhere, data_dir_ / "link.png");
  engine::Screenshot::WritePNG((data_dir_ / "link.png").string(), one, 1, 1, false);
  EXPECT_EQ(engine::Files::ReadAllText(elsewhere), "not to be touched");
  EXPECT_FALSE(fs::is_symlink(data_dir_ / "link.png"));
  int w = 0, h = 0;
  EXPECT_EQ(engine::Screenshot::ReadPNG((data_dir_ / "link.png").string(), &w, &h), one);
}

TEST_F(RenderTest, ScreenshotOnTheRecordingBackendWritesTheClearColour) {
  auto* cam = MakeCamera("cam");
  cam->backgroundColor = {0, 1, 0, 1};
  const std::string file = (data_dir_ / "shot.png").string();
  engine::Screenshot::Capture(cam, file, 64, 32);
  int w = 0, h = 0;
  auto px = engine::Screenshot::ReadPNG(file, &w, &h);
  EXPECT_EQ(w, 64);
  EXPECT_EQ(h, 32);
  // The background {0, 1, 0, 1} scaled to bytes is 0, 255, 0, 255.
  EXPECT_EQ(px[0], engine::Color32(0, 255, 0, 255));
  // The camera had no target texture before the capture, so getting its old state back means null
  // here.
  EXPECT_EQ(cam->targetTexture.get(), nullptr);  // restored
  EXPECT_THROW(engine::Screenshot::Capture(nullptr, file), std::invalid_argument);
}

}  // namespace
}  // namespace fabtest
