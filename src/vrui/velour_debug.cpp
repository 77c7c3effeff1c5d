// Debug lines and head screenshots of the facade (velour.h).
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>
#include <set>
#include <vector>

#include "engine/content.h"
#include "engine/engine.h"
#include "engine/files.h"
#include "engine/log.h"
#include "engine/render/camera.h"
#include "engine/render/graphics.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/render/mesh_renderer.h"
#include "engine/render/procedural_mesh.h"
#include "engine/render/screenshot.h"
#include "engine/render/texture.h"
#include "vrui/velour.h"
#include "vrui/velour_debug.h"

namespace VelourUI {

using engine::Color;
using engine::Vector3;

namespace {

constexpr float LINE_THICKNESS = 0.005f;
constexpr const char* LINE_MESH = "meshes/cube";
constexpr const char* LINE_MATERIAL = "materials/lit_white";

struct LineRecord {
  Vector3 from, to;
  engine::Color32 color;
};

// DrawLine appends here, _DrawLines turns the list into one mesh, and the afterFrame hook removes
// expired lines from the front. Since new lines go at the end, `expiring` stays within the list's
// size.
struct LineStore {
  std::vector<LineRecord> lines;
  size_t expiring = 0;  // the first `expiring` lines go at the end of the frame
  std::vector<LineRecord> built;  // what the mesh shows
  engine::Ref<engine::Mesh> mesh;
  engine::Ref<engine::Material> material;
  uint64_t builds = 0;
  // The unit cube every line is made of.
  std::vector<Vector3> cube_vertices, cube_normals;
  std::vector<uint32_t> cube_indices;
  // Reused from build to build.
  std::vector<Vector3> vertices, normals;
  std::vector<engine::Color32> colors;
  std::vector<uint32_t> indices;
};

struct ScreenshotState {
  std::mutex lock;
  std::set<std::string> reserved;  // names chosen and not yet on disk
  std::vector<std::future<void>> pending;
};

LineStore& L() {
  static LineStore s;
  return s;
}

ScreenshotState& Shots() {
  static ScreenshotState s;
  return s;
}

const bool HOOKED = [] {
  engine::Engine::hooks().afterFrame.Add([] {
    LineStore& s = L();
    // With 3 lines marked and 2 drawn afterwards, the first 3 of the 5 go and the 2 newer ones
    // remain.
    if (s.expiring) s.lines.erase(s.lines.begin(), s.lines.begin() + static_cast<std::ptrdiff_t>(s.expiring));
    s.expiring = 0;
  });
  engine::Engine::hooks().reset.Add([] {
    // Waiting comes before the lock below: the writing tasks take that lock themselves to finish,
    // so waiting with it held would deadlock.
    Velour::_FinishScreenshots();
    L() = LineStore{};
    std::lock_guard<std::mutex> g(Shots().lock);
    Shots().reserved.clear();
  });
  return true;
}();

// Compares bytes in list order, so the same lines in another order count as changed and cost a
// rebuild. The empty check keeps a possibly null data() away from memcmp.
bool Same(const std::vector<LineRecord>& a, const std::vector<LineRecord>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(LineRecord)) == 0);
}

// Bakes each line as a stretched and turned cube in world coordinates, which is why _DrawLines can
// draw them all with one identity matrix.
void BuildLineMesh(LineStore& s) {
  if (s.cube_vertices.empty()) {
    engine::Mesh cube;
    engine::ProceduralMesh::Box(cube, Vector3(1, 1, 1));
    s.cube_vertices = cube.vertices();
    s.cube_normals = cube.normals();
    s.cube_indices = cube.GetIndices(0);
  }
  if (!s.mesh) {
    s.mesh = engine::NewAsset<engine::Mesh>();
    s.mesh->name = "VelourUI lines";
    s.mesh->MarkDynamic();
  }
  const size_t nv = s.cube_vertices.size(), ni = s.cube_indices.size(), n = s.lines.size();
  s.vertices.resize(n * nv);
  s.normals.resize(n * nv);
  s.colors.resize(n * nv);
  s.indices.resize(n * ni);
  for (size_t i = 0; i < n; ++i) {
    const LineRecord& l = s.lines[i];
    const Vector3 mid = (l.from + l.to) * 0.5f;
    const Vector3 d = l.to - l.from;
    const engine::Quaternion rot = engine::LookRotation(d);
    const Vector3 scale(LINE_THICKNESS, LINE_THICKNESS, engine::Magnitude(d));
    // Each line owns a block of nv vertices: if nv were 24, the third line (i = 2) would start at
    // vertex 48 and its indices would be shifted by the same 48.
    const size_t v0 = i * nv;
    for (size_t k = 0; k < nv; ++k) {
      // Scale, then rotate, then move. For a line from (0,0,0) to (0,0,2), mid is (0,0,1) and the
      // z scale is 2, so a corner at z = 0.5 goes to 1 and then to 2, the line's end.
      s.vertices[v0 + k] = mid + rot * (s.cube_vertices[k] * scale);
      // Scaling along the cube's own axes keeps the direction of its face normals, so rotation is
      // enough.
      s.normals[v0 + k] = rot * s.cube_normals[k];
      s.colors[v0 + k] = l.color;
    }
    const uint32_t base = static_cast<uint32_t>(v0);
    for (size_t k = 0; k < ni; ++k) s.indices[i * ni + k] = base + s.cube_indices[k];
  }
  engine::Mesh& m = *s.mesh;
  m.Clear();
  m.SetVertices(s.vertices);
  m.SetNormals(s.normals);
  m.SetColors(s.colors);
  m.SetTriangles(s.indices);
  // Recorded after the uploads, so if one of them throws, the lists still differ and the next
  // _DrawLines builds again.
  s.built = s.lines;
  ++s.builds;
}

}  // namespace

// Marks by count and removes nothing yet, so the lines can still be drawn this frame. A second
// call before the frame ends also takes in the lines added since the first.
void detail::ExpireLines() { L().expiring = L().lines.size(); }

engine::Node* Velour::MakeLine(const Vector3& from, const Vector3& to) {
  engine::Node* root = DrawingsRoot(true);
  engine::Node* n = engine::Node::Create("Cube", root);
  const Vector3 d = to - from;
  n->SetPositionAndRotation((from + to) * 0.5f, engine::LookRotation(d));
  n->SetLocalScale(Vector3(LINE_THICKNESS, LINE_THICKNESS, engine::Magnitude(d)));
  n->AddComponent<engine::MeshFilter>()->mesh = engine::Content::Load<engine::Mesh>(LINE_MESH);
  n->AddComponent<engine::MeshRenderer>()->SetSharedMaterial(engine::Content::Load<engine::Material>(LINE_MATERIAL));
  return n;
}

void Velour::DrawLine(const Vector3& from, const Vector3& to) { DrawLine(from, to, Color(1, 1, 1, 1)); }

void Velour::DrawLine(const Vector3& from, const Vector3& to, const Color& color) {
  L().lines.push_back(LineRecord{from, to, engine::Color32::FromColor(color)});
}

size_t Velour::LineCount() { return L().lines.size(); }
uint64_t Velour::LineMeshBuilds() { return L().builds; }
// Null until the first build after start or reset; later it keeps the last built lines even when
// the store is empty.
engine::Mesh* Velour::LineMesh() { return L().mesh.get(); }

void Velour::_DrawLines() {
  LineStore& s = L();
  if (s.lines.empty()) return;
  if (!Same(s.lines, s.built) || !s.mesh) BuildLineMesh(s);
  // A failed load leaves the material null, so the next call with lines to draw tries again.
  if (!s.material) {
    try {
      s.material = engine::Material::Copy(engine::Content::Load<engine::Material>(LINE_MATERIAL));
    } catch (const std::exception& e) {
      engine::Log::Exception(e, "debug lines");
      return;
    }
  }
  engine::Graphics::DrawMesh(s.mesh.get(), engine::Matrix4x4(1.0f), s.material.get(), 0);
}

// --- screenshots ---

std::string Velour::_TakeScreenshot(const std::string& filename) {
  engine::Node* head = GetHeadTransform();
  if (!head) {
    engine::Log::Error("screenshot: no head to take it from");
    return {};
  }
  constexpr int W = 1920, H = 1080;
  std::filesystem::path path;
  {
    ScreenshotState& st = Shots();
    std::lock_guard<std::mutex> g(st.lock);
    if (!filename.empty()) {
      path = engine::Files::Resolve(filename);
    } else {
      const std::filesystem::path dir = engine::Files::DataDir();
      for (int n = 1;; ++n) {
        path = dir / ("ScreenShot" + std::to_string(n) + ".png");
        // Takes the lowest free number. A picture still being written is not on disk yet, so
        // `reserved` is checked too, under the same lock that guards the insertion below: two
        // quick shots in an empty folder get ScreenShot1.png and ScreenShot2.png.
        if (!st.reserved.count(path.string()) && !engine::Files::Exists(path)) break;
      }
    }
    st.reserved.insert(path.string());
  }

  engine::Node* cam_node = engine::Node::Create("Screenshot Camera");
  cam_node->SetPositionAndRotation(head->position(), head->rotation());
  auto* cam = cam_node->AddComponent<engine::Camera>();
  // Rendered on demand only; the frame's own pass must not draw it to the screen.
  cam->SetEnabled(false);
  if (auto* head_cam = head->GetComponent<engine::Camera>()) {
    cam->fieldOfView = head_cam->fieldOfView;
    cam->nearClipPlane = head_cam->nearClipPlane;
    cam->farClipPlane = head_cam->farClipPlane;
    cam->cullingMask = head_cam->cullingMask;
    cam->clearFlags = head_cam->clearFlags;
    cam->backgroundColor = head_cam->backgroundColor;
  }
  // A depth buffer, unlike a bare colour target: without it the scene would draw in submission order.
  engine::RenderTexture* rt = engine::RenderTexture::GetTemporary(W, H, 24, false);
  std::vector<engine::Color32> pixels;
  // An exception here is logged and leaves `pixels` empty; control still reaches the cleanup, and
  // the empty check after it frees the reserved name.
  try {
    cam->targetTexture = rt;
    cam->Render();
    pixels = engine::Graphics::ReadPixels(rt, engine::RectInt{0, 0, W, H});
  } catch (const std::exception& e) {
    engine::Log::Exception(e, "screenshot");
  }
  cam->targetTexture = nullptr;
  engine::RenderTexture::ReleaseTemporary(rt);
  engine::Destroy(cam_node);
  if (pixels.empty()) {
    std::lock_guard<std::mutex> g(Shots().lock);
    Shots().reserved.erase(path.string());
    return {};
  }

  auto write = [path, pixels = std::move(pixels)] {
    // Encoding goes to a side file first, so a half-encoded PNG does not appear under the final
    // name.
    const std::filesystem::path tmp = path.string() + ".encoding";
    try {
      engine::Screenshot::WritePNG(tmp.string(), pixels, W, H, false);
      const std::vector<uint8_t> bytes = engine::Files::ReadAllBytes(tmp);
      engine::Files::AtomicReplace(path, bytes);
      engine::Files::Delete(tmp);
      engine::Log::Warning("Wrote {}", path.string());
    } catch (const std::exception& e) {
      std::error_code ec;
      std::filesystem::remove(tmp, ec);
      engine::Log::Exception(e, "screenshot " + path.string());
    }
    // Released on success and failure alike. On success the file is already in place, so its
    // number passes from the reservation to the disk check without a gap.
    std::lock_guard<std::mutex> g(Shots().lock);
    Shots().reserved.erase(path.string());
  };
  std::lock_guard<std::mutex> g(Shots().lock);
  auto& pending = Shots().pending;
  // Drops finished tasks. A future from std::async waits in its destructor, and an unfinished task
  // needs the lock held here, so destroying one that is not ready would deadlock.
  pending.erase(std::remove_if(pending.begin(), pending.end(),
                               [](std::future<void>& f) {
                                 return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
                               }),
                pending.end());
  pending.push_back(std::async(std::launch::async, std::move(write)));
  // The file may not exist yet: _FinishScreenshots waits for it, and a failed write shows up in
  // the log, not in this result.
  return path.string();
}

void Velour::_FinishScreenshots() {
  std::vector<std::future<void>> pending;
  {
    std::lock_guard<std::mutex> g(Shots().lock);
    // Moving the futures out leaves the lock free during the wait; screenshots started meanwhile
    // are not waited for.
    pending.swap(Shots().pending);
  }
  for (auto& f : pending) f.wait();
}

}  // namespace VelourUI
