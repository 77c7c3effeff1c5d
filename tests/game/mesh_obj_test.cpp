// OBJ text of the mesh point editor: what it reads (indices, fans, skipped statements), the line a bad
// file fails at, and that a written mesh reads back the same.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "engine/fields.h"
#include "engine/files.h"
#include "engine_fixture.h"
#include "game/mesh_obj.h"

namespace fabtest {
namespace {

using engine::Vector3;
using fab::ObjMesh;

// Gives OBJ text straight to the parser and compares the points and triangle indices that come
// out, or the file and line named in the error. The saving test needs the engine fixture for its
// data directory and closes the loop by parsing what was written.
TEST(MeshObjTest, ReadsPointsAndFansFacesIntoTriangles) {
  const ObjMesh m = ObjMesh::Parse(
      "# a quad\no quad\nv 0 0 0\nv 1 0 0\nv 1 1 0   # corner\nv 0 1 0\nvn 0 0 1\n"
      "f 1//1 2//1 3//1 4//1\nf -4 -3 -1\n",
      "quad.obj");
  ASSERT_EQ(m.vertices.size(), 4u);
  EXPECT_EQ(m.vertices[2], Vector3(1, 1, 0));
  // File indices count from one, and negative ones count back from the latest point: with four
  // points, -4 -3 -1 becomes 0, 1, 3. The four-cornered face fans out from its first corner into 0
  // 1 2 and 0 2 3.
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
      ADD_FAILURE() << "accepted";
    } catch (const engine::ContentError& e) {
      // Searching backwards from position 0 can match at the very start alone, so this is a prefix
      // test.
      EXPECT_EQ(std::string(e.what()).rfind(c.where, 0), 0u) << e.what();
      EXPECT_EQ(e.file(), "m.obj");
    }
  }
}

class MeshObjFileTest : public EngineTest {};

TEST_F(MeshObjFileTest, SaveThenReadGivesTheSameMeshAndNeverWritesANonFinitePoint) {
  ObjMesh m;
  m.vertices = {{0.1f, -2.5f, 3.25f}, {1e-7f, 4, 5}, {123456.789f, 0, -1}};
  m.triangles = {0, 1, 2, 2, 1, 0};
  const auto path = engine::Files::DataDir() / "model.obj";
  m.Save(path);
  const ObjMesh back = ObjMesh::Parse(engine::Files::ReadAllText(path), "model.obj");
  EXPECT_EQ(back.vertices, m.vertices) << "nine digits keep every float";
  EXPECT_EQ(back.triangles, m.triangles);

  ObjMesh bad = m;
  // Saving over the good file shows that the bad point is found before that file is replaced.
  bad.vertices[1].y = std::numeric_limits<float>::infinity();
  EXPECT_THROW(bad.Save(path), std::invalid_argument);
  EXPECT_EQ(ObjMesh::Parse(engine::Files::ReadAllText(path), "model.obj").vertices, m.vertices)
      << "the previous file is kept";
}

}  // namespace
}  // namespace fabtest
