// End to end: the shipped mesh-editor script in "MeshEditor". The right hand pulls one point of the rock
// out, fixes four points on its front with a selection box, pulls them out together and undoes that with a
// stick click. The same script stopped before the click shows the four moved; the final rock.obj holds
// only the first pull, and the editor reads it back when the scene starts again.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/files.h"
#include "engine/math.h"
#include "engine/render/screenshot.h"
#include "game/mesh_obj.h"
#include "script_folder.h"
#include "shell_run.h"

namespace fabtest {
namespace {

namespace fs = std::filesystem;
using engine::Vector3;
using nlohmann::json;

// A point of the rock (a sphere of radius 0.5, 72 segments about +Y, 44 rings from the bottom pole).
Vector3 RockPoint(int ring, int segment) {
  const float t = engine::PI * ring / 44, a = 2 * engine::PI * segment / 72;
  return {0.5f * std::sin(t) * std::sin(a), -0.5f * std::cos(t), 0.5f * std::sin(t) * std::cos(a)};
}

// How many points of `mesh` lie within 1 mm of `p`.
int Near(const fab::ObjMesh& mesh, const Vector3& p) {
  int n = 0;
  for (const Vector3& v : mesh.vertices) n += engine::Distance(v, p) < 1e-3f;
  return n;
}

class EditMeshTest : public ScriptFolderTest {
 protected:
  EditMeshTest() : ScriptFolderTest("mesh") {}
  fab::ObjMesh Rock(const fs::path& data) {
    const std::string file = (data / "rock.obj").string();
    return fab::ObjMesh::Parse(engine::Files::ReadAllText(file), file);
  }
};

TEST_F(EditMeshTest, PullAPointThenFourFixedOnesAndUndoTheSecondPull) {
  const std::string script = FAB_SOURCE_DIR "/content/scripts/edit_mesh.json";
  // The same timeline stopped before the stick click.
  json cut = json::parse(std::ifstream(script));
  json keys = json::array();
  for (const json& k : cut["right"])
    if (k["t"].get<double>() < 5.1) keys.push_back(k);
  cut["right"] = keys;
  cut["commands"] = json::array({{{"t", 5.1}, {"command", "quit"}}});
  const fs::path cut_file = dir_ / "edit_mesh_cut.json";
  std::ofstream(cut_file) << cut.dump();

  const ShellRun before = RunFabrikon("--vr headless --data-dir " + (dir_ / "before").string() +
                                      " --scene MeshEditor --script " + cut_file.string());
  ASSERT_EQ(before.status, 0) << before.output;
  const ShellRun r = RunFabrikon("--vr headless --data-dir " + (dir_ / "data").string() +
                                 " --scene MeshEditor --script " + script);
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output.find("[error]"), std::string::npos) << r.output;

  const Vector3 pulled = RockPoint(33, 36) + Vector3(0, 0.1f, -0.1f);
  const Vector3 four[] = {RockPoint(22, 36), RockPoint(22, 35), RockPoint(23, 36), RockPoint(23, 35)};
  const Vector3 out(0, 0, -0.15f);

  const fab::ObjMesh mid = Rock(dir_ / "before");
  const fab::ObjMesh end = Rock(dir_ / "data");
  ASSERT_EQ(end.vertices.size(), 72u * 43 + 2) << "one point per place on the sphere";
  ASSERT_EQ(mid.vertices.size(), end.vertices.size());
  EXPECT_EQ(end.triangles, mid.triangles);
  EXPECT_EQ(Near(mid, RockPoint(33, 36)), 0);
  EXPECT_EQ(Near(mid, pulled), 1) << "the first pull";
  EXPECT_EQ(Near(end, pulled), 1) << "the first pull stays";
  for (const Vector3& p : four) {
    EXPECT_EQ(Near(mid, p + out), 1) << "pulled out with the other three";
    EXPECT_EQ(Near(end, p), 1) << "back in place after the undo";
  }
  int moved = 0;
  for (size_t v = 0; v < end.vertices.size(); ++v) moved += engine::Distance(end.vertices[v], mid.vertices[v]) > 1e-4f;
  EXPECT_EQ(moved, 4) << "the undo moved only the four";

  // The scene started again reads the mesh back (a script of its own: without one the demo plays in a
  // data folder of its own).
  const fs::path quit_file = dir_ / "quit.json";
  std::ofstream(quit_file) << R"({"commands": [{"t": 0.05, "command": "quit"}]})";
  const ShellRun again = RunFabrikon("--vr headless --data-dir " + (dir_ / "data").string() +
                                     " --scene MeshEditor --script " + quit_file.string());
  ASSERT_EQ(again.status, 0) << again.output;
  EXPECT_NE(again.output.find("MetalScript: read 3098 points"), std::string::npos) << again.output;

  for (const char* shot : {"edit_mesh_box.png", "edit_mesh_fixed.png", "edit_mesh.png"})
    ASSERT_TRUE(fs::exists(dir_ / "data" / shot)) << shot;
  if (r.output.find("rendering is recorded") != std::string::npos)
    GTEST_SKIP() << "no OpenGL here: screenshots hold only the clear colour";
  int w = 0, h = 0;
  const auto fixed = engine::Screenshot::ReadPNG((dir_ / "data" / "edit_mesh_fixed.png").string(), &w, &h);
  const auto undone = engine::Screenshot::ReadPNG((dir_ / "data" / "edit_mesh.png").string(), &w, &h);
  ASSERT_EQ(fixed.size(), undone.size());
  size_t green = 0;
  for (const auto& p : fixed) green += p.g > 200 && p.r > 120 && p.r < 200 && p.b < 130;
  EXPECT_GT(green, 20u) << "the fixed points' markers";
}

}  // namespace
}  // namespace fabtest
