/*
 * Converts between OBJ text and an indexed triangle list, and copies that list into a render mesh.
 * Parse makes a single pass, so a face can refer only to vertices read before it, and the first
 * bad line ends the parse with an exception instead of a partial mesh. ToObj checks as it writes,
 * vertices before faces, and Save builds on its text.
 */
#include "engine/obj_mesh.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "engine/fields.h"
#include "engine/files.h"
#include "engine/render/mesh.h"

namespace engine {

namespace {

[[noreturn]] void Fail(const std::string& file, size_t line, const std::string& why) {
  throw ContentError(file + ":" + std::to_string(line) + ": " + why, ContentErrorCode::Malformed, file);
}

// The returned views point into `s`, so the text behind it must outlive them. Counting '\r' as a
// separator lets files with CRLF line ends parse the same way.
std::vector<std::string_view> Words(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r')) ++i;
    size_t j = i;
    while (j < s.size() && s[j] != ' ' && s[j] != '\t' && s[j] != '\r') ++j;
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

}  // namespace

ObjMesh ObjMesh::Parse(std::string_view text, const std::string& file) {
  ObjMesh m;
  size_t line_no = 0;
  size_t at = 0;
  while (at <= text.size()) {
    const size_t end = std::min(text.find('\n', at), text.size());
    const std::string_view line = text.substr(at, end - at);
    at = end + 1;
    ++line_no;
    const auto w = Words(line.substr(0, std::min(line.find('#'), line.size())));
    if (w.empty()) {
      if (end == text.size()) break;
      continue;
    }
    if (w[0] == "v") {
      // A fourth coordinate is accepted but neither checked nor stored.
      if (w.size() < 4 || w.size() > 5) Fail(file, line_no, "a vertex needs x y z");
      float c[3];
      for (int k = 0; k < 3; ++k) {
        const std::string_view s = w[1 + k];
        const auto r = std::from_chars(s.data(), s.data() + s.size(), c[k]);
        // from_chars stops at the first character it can't use, so the end check rejects "1.5x";
        // it also accepts "inf" and "nan", which isfinite rejects.
        if (r.ec != std::errc() || r.ptr != s.data() + s.size() || !std::isfinite(c[k]))
          Fail(file, line_no, "'" + std::string(s) + "' is not a finite number");
      }
      m.vertices.push_back({c[0], c[1], c[2]});
    } else if (w[0] == "f") {
      if (w.size() < 4) Fail(file, line_no, "a face needs at least three corners");
      std::vector<int> corners;
      for (size_t k = 1; k < w.size(); ++k) {
        const std::string_view s = w[k].substr(0, std::min(w[k].find('/'), w[k].size()));
        long long idx = 0;
        const auto r = std::from_chars(s.data(), s.data() + s.size(), idx);
        if (r.ec != std::errc() || r.ptr != s.data() + s.size() || idx == 0)
          Fail(file, line_no, "'" + std::string(w[k]) + "' is not a vertex index");
        const long long n = static_cast<long long>(m.vertices.size());
        // Negative indices count back from the vertices read so far: with n = 4, both 4 and -1
        // give 3, while -5 gives -1 and fails below.
        const long long v = idx > 0 ? idx - 1 : n + idx;
        if (v < 0 || v >= n) Fail(file, line_no, "vertex " + std::to_string(idx) + " is not defined above");
        corners.push_back(static_cast<int>(v));
      }
      // Corners 0 1 2 3 give (0,1,2) and (0,2,3), keeping the winding order.
      for (size_t k = 1; k + 1 < corners.size(); ++k)
        m.triangles.insert(m.triangles.end(), {corners[0], corners[k], corners[k + 1]});
    } else if (w[0] == "vn" || w[0] == "vt" || w[0] == "o" || w[0] == "g" || w[0] == "s" ||
               w[0] == "usemtl" || w[0] == "mtllib") {
      // Not kept by the editor.
    } else {
      Fail(file, line_no, "unknown statement '" + std::string(w[0]) + "'");
    }
    if (end == text.size()) break;
  }
  return m;
}

std::string ObjMesh::ToObj() const {
  std::string out;
  char buf[96];
  for (size_t i = 0; i < vertices.size(); ++i) {
    const Vector3& v = vertices[i];
    if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z))
      throw std::invalid_argument("vertex " + std::to_string(i) + " is not finite");
    // Nine significant digits are enough to restore a float exactly.
    std::snprintf(buf, sizeof buf, "v %.9g %.9g %.9g\n", v.x, v.y, v.z);
    out += buf;
  }
  const int n = static_cast<int>(vertices.size());
  // One or two leftover indices at the end are not written.
  for (size_t t = 0; t + 2 < triangles.size(); t += 3) {
    for (int k = 0; k < 3; ++k)
      if (triangles[t + k] < 0 || triangles[t + k] >= n)
        throw std::invalid_argument("triangle " + std::to_string(t / 3) + " names a missing vertex");
    std::snprintf(buf, sizeof buf, "f %d %d %d\n", triangles[t] + 1, triangles[t + 1] + 1,
                  triangles[t + 2] + 1);
    out += buf;
  }
  return out;
}

void ObjMesh::Save(const std::filesystem::path& path) const {
  // ToObj runs first, so an invalid mesh throws before the file is touched.
  Files::AtomicReplace(path, std::string_view(ToObj()));
}

void ObjMesh::Fill(Mesh& out) const {
  out.Clear();
  out.SetVertices(vertices);
  out.SetTriangles(std::vector<uint32_t>(triangles.begin(), triangles.end()));
  // Must come last, since normals derive from the vertices and triangles just set.
  out.RecalculateNormals();
}

}  // namespace engine
