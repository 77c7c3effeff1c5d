// OBJ meshes: what the text reader takes (indices, fans, skipped statements), the line a bad file fails
// at, that a written mesh reads back the same, and content meshes loaded from "meshes/<name>.obj".
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "engine/content.h"
#include "engine/fields.h"
#include "engine/files.h"
#include "engine/obj_mesh.h"
#include "engine/render/mesh.h"
#include "engine/render/mesh_renderer.h"
#include "engine_fixture.h"

namespace fabtest {
namespace {

using engine::ObjMesh;
using engine::Vector3;

// The second face counts back from the points read so far: with four points, -4, -3 and -1 are
// points 0, 1 and 3. The vn line and the index after each // leave no trace in the points or
// triangles.
TEST(MeshObjTest, ReadsPointsAndFansFacesIntoTriangles) {
  const ObjMesh m = ObjMesh::Parse(
      "# a quad\no quad\nv 0 0 0\nv 1 0 0\nv 1 1 0   # corner\nv 0 1 0\nvn 0 0 1\n"
      "f 1//1 2//1 3//1 4//1\nf -4 -3 -1\n",
      "quad.obj");
  ASSERT_EQ(m.vertices.size(), 4u);
  EXPECT_EQ(m.vertices[2], Vector3(1, 1, 0));
  // A face of n corners fans out from its first one, so the quad gives 0 1 2 and 0 2 3, and the
  // three-cornered face adds 0 1 3. Indices in the file start at 1, the stored ones at 0.
  EXPECT_EQ(m.triangles, (std::vector<int>{0, 1, 2, 0, 2, 3, 0, 1, 3}));
}

TEST(MeshObjTest, ABadLineNamesTheFileAndLine) {
  struct Case {
    const char* text;
    const char* where;
  };
  const Case cases[] = {
      {"v 0 0 0\nv 1 0\n", "m.obj:2:"},
      {"v 0 0 0\nv 1 x 0\n", "m.obj:2:"},
      {"v 0 0 1e999\n", "m.obj:1:"},
      {"v 0 0 nan\n", "m.obj:1:"},
      {"v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 4\n", "m.obj:4:"},
      {"v 0 0 0\nv 1 0 0\n\nf 1 2\n", "m.obj:4:"},
      {"v 0 0 0\nf 0 1 1\n", "m.obj:2:"},
      {"v 0 0 0\nbogus 1\n", "m.obj:2:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      ObjMesh::Parse(c.text, "m.obj");
      // Reached when Parse returns without throwing. ADD_FAILURE does not end the test, so the
      // remaining cases still run.
      ADD_FAILURE() << "accepted";
    } catch (const engine::ContentError& e) {
      // rfind with position 0 can match at the very start and nowhere else, so this checks that
      // the message begins with the file and line.
      EXPECT_EQ(std::string(e.what()).rfind(c.where, 0), 0u) << e.what();
      EXPECT_EQ(e.file(), "m.obj");
    }
  }
}

class MeshObjFileTest : public EngineTest {};

// Save and Parse must be exact inverses, so the points are compared with == and no tolerance. The
// second half saves a bad mesh over the good file.
TEST_F(MeshObjFileTest, SaveThenReadGivesTheSameMeshAndNeverWritesANonFinitePoint) {
  ObjMesh m;
  m.vertices = {{0.1f, -2.5f, 3.25f}, {1e-7f, 4, 5}, {123456.789f, 0, -1}};
  // The second triangle is the first one reversed, so a writer or reader that sorted or merged
  // corners would fail here.
  m.triangles = {0, 1, 2, 2, 1, 0};
  const auto path = engine::Files::DataDir() / "model.obj";
  m.Save(path);
  const ObjMesh back = ObjMesh::Parse(engine::Files::ReadAllText(path), "model.obj");
  EXPECT_EQ(back.vertices, m.vertices) << "nine digits keep every float";
  EXPECT_EQ(back.triangles, m.triangles);

  ObjMesh bad = m;
  bad.vertices[1].y = std::numeric_limits<float>::infinity();
  // Save has to refuse the mesh before it touches the existing file, because the next check reads
  // that same path and expects the points of the first save.
  EXPECT_THROW(bad.Save(path), std::invalid_argument);
  EXPECT_EQ(ObjMesh::Parse(engine::Files::ReadAllText(path), "model.obj").vertices, m.vertices)
      << "the previous file is kept";
}

class ObjContentTest : public EngineTest {
 protected:
  // A content root of the test's own, in front of the shipped content.
  void Write(const std::string& path, const std::string& text) {
    const auto file = data_dir_ / "content" / path;
    std::filesystem::create_directories(file.parent_path());
    // Binary mode keeps the \r\n of the CRLF cases as written. The stream is a temporary, closed
    // at the end of the statement, so the file is complete before anything loads it.
    std::ofstream(file, std::ios::binary) << text;
    engine::Content::AddRoot(data_dir_ / "content", true);
    // Tests write the same path several times. Without this, a later Load could hand back the mesh
    // of an earlier case.
    engine::Content::ClearCache();
  }
};

TEST_F(ObjContentTest, GoodFilesLoadAsMeshesWithNormalsAndBounds) {
  struct Case {
    const char* name;
    const char* text;
    // Indices as the loaded mesh must hold them: zero-based, already fanned, in the order of the
    // file.
    std::vector<uint32_t> triangles;
  };
  const Case cases[] = {
      {"two triangles", "v 0 0 0\nv 2 0 0\nv 2 1 0\nv 0 1 0\nf 1 2 3\nf 1 3 4\n", {0, 1, 2, 0, 2, 3}},
      {"a quad fanned", "v 0 0 0\nv 2 0 0\nv 2 1 0\nv 0 1 0\nf 1 2 3 4", {0, 1, 2, 0, 2, 3}},
      {"corners with uv and normal, negative indices",
       "v 0 0 0\nv 2 0 0\nv 2 1 0\nv 0 1 0\nvt 0 0\nvn 0 0 -1\nf -4/1/1 -3/1/1 -2/1/1\n",
       {0, 1, 2}},
      {"CRLF, comments, groups and materials",
       "# exported\r\nmtllib m.mtl\r\no model\r\ng part\r\nusemtl steel\r\ns off\r\nv 0 0 0\r\n"
       "v 2 0 0\r\nv 2 1 0 # top\r\nv 0 1 0\r\n\r\nf 2 3 4\r\n",
       {1, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write("meshes/good.obj", c.text);
    engine::Mesh* m = engine::Content::Load<engine::Mesh>("meshes/good");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->name, "good");
    // All four points stay in the mesh even where no face uses one: the third case leaves out
    // point 3 and the fourth leaves out point 0.
    ASSERT_EQ(m->vertexCount(), 4);
    EXPECT_EQ(m->vertices()[2], Vector3(2, 1, 0));
    EXPECT_EQ(m->GetIndices(0), c.triangles);
    ASSERT_EQ(m->normals().size(), 4u);
    // The normal is read at a corner that a face uses, since an unused point has no face to take a
    // direction from. The absolute value accepts either side of the flat mesh.
    EXPECT_NEAR(std::abs(m->normals()[c.triangles[1]].z), 1.0f, 1e-5f) << "a flat mesh faces along z";
    EXPECT_EQ(m->bounds().max(), Vector3(2, 1, 0));
  }
}

TEST_F(ObjContentTest, AnObjBesideAJsonDescriptionIsTheOneLoaded) {
  Write("meshes/model.json", R"({"parts": [{"shape": "box"}]})");
  // A box has 24 vertices, four for each of its six faces, which tells it apart from the
  // three-point mesh loaded next under the same name.
  EXPECT_EQ(engine::Content::Load<engine::Mesh>("meshes/model")->vertexCount(), 24);
  Write("meshes/model.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
  EXPECT_EQ(engine::Content::Load<engine::Mesh>("meshes/model")->vertexCount(), 3);
}

TEST_F(ObjContentTest, ATemplateDrawsAnObjMesh) {
  // The template names its mesh by content path without an extension, and both files are in place
  // before the template is loaded.
  Write("meshes/tri.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
  Write("Shapes/tri.json",
        R"({"name": "Tri", "components": [{"type": "MeshFilter", "mesh": "meshes/tri"}]})");
  const auto* tpl = engine::Content::Load<engine::Template>("Shapes/tri");
  const auto* filter = tpl->root()->GetComponent<engine::MeshFilter>();
  ASSERT_NE(filter, nullptr);
  ASSERT_NE(filter->mesh, nullptr);
  EXPECT_EQ(filter->mesh->GetIndices(0), (std::vector<uint32_t>{0, 1, 2}));
}

TEST_F(ObjContentTest, ABadLineIsAContentErrorNamingFileAndLine) {
  struct Case {
    const char* text;
    const char* where;
  };
  const Case cases[] = {
      {"v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 9\n", "meshes/bad.obj:4:"},
      {"v 0 0 0\r\nv 1 0 inf\r\n", "meshes/bad.obj:2:"},
      {"v 0 0 0\nl 1 1\n", "meshes/bad.obj:2:"},
      {"\n\n\nf 1 2 3\n", "meshes/bad.obj:4:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Write("meshes/bad.obj", c.text);
    try {
      engine::Content::Load<engine::Mesh>("meshes/bad");
      ADD_FAILURE() << "accepted";
    } catch (const engine::ContentError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.where, 0), 0u) << e.what();
      // The error names the content path with its extension, although Load was given the name
      // without one.
      EXPECT_EQ(e.file(), "meshes/bad.obj");
      EXPECT_EQ(e.code(), engine::ContentErrorCode::Malformed);
    }
  }
  // Nothing of the failed load is kept: the mended file loads.
  Write("meshes/bad.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
  EXPECT_EQ(engine::Content::Load<engine::Mesh>("meshes/bad")->vertexCount(), 3);
}

}  // namespace
}  // namespace fabtest
