// Triangle meshes as Wavefront OBJ text ("v x y z" and "f a b c" lines, 1-based or negative indices,
// "a/b/c" corners read by their vertex index): the content loader's "meshes/<name>.obj" and the mesh point
// editor's files. Faces of more than three corners are fanned into triangles; normals, texture
// coordinates, groups and materials are skipped. A bad line throws ContentError naming the file and line;
// written files hold only finite values.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "engine/math.h"

namespace engine {

class Mesh;

struct ObjMesh {
  std::vector<Vector3> vertices;
  std::vector<int> triangles;  // three 0-based vertex indices each

  // `file` names the source in error messages.
  static ObjMesh Parse(std::string_view text, const std::string& file);
  // std::invalid_argument for a non-finite point or an index out of range.
  std::string ToObj() const;
  // Through an atomic replace: the file holds the old mesh or the new one.
  void Save(const std::filesystem::path& path) const;
  // One sub-mesh with smooth normals and bounds.
  void Fill(Mesh& out) const;
};

}  // namespace engine
