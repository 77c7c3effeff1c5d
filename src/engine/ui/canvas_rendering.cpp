/*
 * Turns the graphics of a canvas into a single mesh on a drawer child. The pre-cull hook passes
 * the active canvases to SyncDrawer, which finds or repairs the drawer and lets Build run once per
 * frame number unless forced. Build collects, transforms, clips and groups the vertices, and
 * writes mesh and materials only when the result differs from the last one. RenderToTexture takes
 * the forced path and then renders with a camera of its own. The white texture and default
 * materials live in S(), shared by all canvases.
 */
#include "engine/ui/canvas_rendering.h"

#include <map>
#include <optional>
#include <set>

#include "engine/log.h"
#include "engine/node.h"
#include "engine/render/camera.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/render/mesh_renderer.h"
#include "engine/render/shader.h"
#include "engine/render/texture.h"
#include "engine/time.h"
#include "engine/ui/canvas.h"
#include "engine/ui/graphic.h"
#include "engine/ui/rect_mask.h"
#include "engine/ui/rect_transform.h"
#include "engine/ui/text.h"

namespace engine {

REGISTER_COMPONENT(CanvasDrawer);

void CanvasDrawer::OnDestroy() {
  // owns_mesh protects a mesh still shared with the drawer this one was copied from.
  if (mesh && owns_mesh) Destroy(mesh.get());
  mesh.reset();
}

namespace {

constexpr const char* DRAWER_NAME = "Canvas Mesh";

struct Shared {
  Ref<Texture2D> white;
  Ref<Material> image_base, text_base;
  // Materials by (base, queue), shared by every canvas.
  std::map<std::pair<int, int>, Ref<Material>> by_queue;
};
Shared& S() {
  static Shared s;
  return s;
}

// Stands in for a missing texture, so that a run has one to bind and compare.
Texture2D* White() {
  auto& s = S();
  if (!s.white) {
    auto* t = NewAsset<Texture2D>(2, 2, false, true);
    t->name = "ui white";
    t->SetPixels32(std::vector<Color32>(4, Color32(255, 255, 255, 255)));
    t->Apply();
    s.white = t;
  }
  return s.white.get();
}

Material* Base(bool text) {
  auto& s = S();
  Ref<Material>& slot = text ? s.text_base : s.image_base;
  if (!slot) {
    auto* m = NewAsset<Material>(Shader::Find(text ? "ui_text" : "ui_default"));
    m->name = text ? "ui text" : "ui default";
    // With depth writes off, overlapping graphics rely on drawing order, while the depth test
    // still lets nearer solid geometry hide them. Culling is off so that both sides show.
    m->renderQueue = RenderQueue::TRANSPARENT;
    m->blend = BlendMode::Alpha;
    m->cull = CullMode::Off;
    m->zWrite = false;
    m->zTest = true;
    slot = m;
  }
  return slot.get();
}

Material* ForQueue(bool text, int queue) {
  auto& s = S();
  auto key = std::make_pair(text ? 1 : 0, queue);
  auto it = s.by_queue.find(key);
  // An entry whose material is gone counts as missing and is replaced below.
  if (it != s.by_queue.end() && it->second) return it->second.get();
  // The queue is stored in the material, so another queue needs a copy; changing the base would
  // move its other users too.
  Material* m = Material::Copy(Base(text));
  m->renderQueue = queue;
  s.by_queue[key] = m;
  return m;
}

int CanvasQueue(const Canvas* c) {
  // One layer weighs as much as 50 orders: layer 2 with order 5 gives an offset of 105. Layer 20
  // would give 1000 and is held at 900.
  return RenderQueue::TRANSPARENT + Clamp(c->sortingLayer * 50 + c->sortingOrder, -900, 900);
}

// The canvas's drawer; a copied drawer (from a cloned canvas) is taken over with a mesh of its own.
CanvasDrawer* EnsureDrawer(Canvas* canvas) {
  Node* cn = canvas->node();
  Node* dn = cn->Find(DRAWER_NAME);
  CanvasDrawer* d = dn ? dn->GetComponent<CanvasDrawer>() : nullptr;
  if (!d) {
    dn = Node::Create(DRAWER_NAME, cn);
    dn->SetLayer(cn->layer());
    d = dn->AddComponent<CanvasDrawer>();
    dn->AddComponent<MeshFilter>();
    dn->AddComponent<MeshRenderer>();
  }
  if (d->owner.get() != canvas || !d->mesh) {
    // A copied drawer shares its source's mesh: it gets one of its own and leaves that one alone.
    auto* mesh = NewAsset<Mesh>("canvas " + cn->name);
    mesh->MarkDynamic();
    d->mesh = mesh;
    d->owns_mesh = true;
    d->owner = canvas;
    // Forgetting the last build makes the next sync fill the new mesh, even within the same frame
    // and with unchanged graphics.
    d->built_frame = ~0ull;
    d->has_built = false;
    if (auto* f = dn->GetComponent<MeshFilter>()) f->mesh = mesh;
  }
  // The vertices are already in canvas space, so any offset, turn or scale on the drawer would be
  // applied on top of them.
  if (dn->localPosition() != ZERO3) dn->SetLocalPosition(ZERO3);
  if (dn->localRotation() != QUATERNION_IDENTITY) dn->SetLocalRotation(QUATERNION_IDENTITY);
  if (dn->localScale() != ONE3) dn->SetLocalScale(ONE3);
  return d;
}

using Run = CanvasDrawer::Run;

// Clips a batch of quads (four corners each, as UIMeshBatch::AddQuad makes them) in canvas units.
void ClipQuads(UIMeshBatch& b, const Rect& clip) {
  // A batch that is not made of four vertices and six indices per quad is left unclipped.
  if (b.vertices.size() % 4 != 0 || b.indices.size() != b.vertices.size() / 4 * 6) return;
  std::vector<UIVertex> kept;
  kept.reserve(b.vertices.size());
  for (size_t q = 0; q < b.vertices.size(); q += 4) {
    UIVertex v[4] = {b.vertices[q], b.vertices[q + 1], b.vertices[q + 2], b.vertices[q + 3]};
    const float eps = 1e-4f;
    // Upright means corners 0 and 1 share x, as do 2 and 3, while 0 and 3 share y, as do 1 and 2.
    bool aligned = std::fabs(v[0].position.x - v[1].position.x) < eps &&
                   std::fabs(v[2].position.x - v[3].position.x) < eps &&
                   std::fabs(v[0].position.y - v[3].position.y) < eps &&
                   std::fabs(v[1].position.y - v[2].position.y) < eps;
    if (!aligned) {
      // A turned quad is not cut: it is kept or dropped whole by its centre, the midpoint of the
      // diagonal.
      Vector3 c = (v[0].position + v[2].position) * 0.5f;
      if (c.x < clip.x || c.x > clip.xMax() || c.y < clip.y || c.y > clip.yMax()) continue;
      kept.insert(kept.end(), v, v + 4);
      continue;
    }
    // Corners 0 and 2 are opposite: clamp every corner into the clip and move its uv along.
    const Vector3 p0 = v[0].position, p2 = v[2].position;
    const Vector2 t0 = v[0].uv, t2 = v[2].uv;
    // Taking min and max first also handles mirrored quads, where corner 0 lies right of or above
    // corner 2.
    float lo_x = std::max(std::min(p0.x, p2.x), clip.x), hi_x = std::min(std::max(p0.x, p2.x), clip.xMax());
    float lo_y = std::max(std::min(p0.y, p2.y), clip.y), hi_y = std::min(std::max(p0.y, p2.y), clip.yMax());
    if (lo_x >= hi_x || lo_y >= hi_y) continue;
    for (auto& c : v) {
      float x = Clamp(c.position.x, lo_x, hi_x), y = Clamp(c.position.y, lo_y, hi_y);
      // The share of the way from corner 0 to corner 2. For a quad from x 0 to 100 with u 0 to 1,
      // clipped at x 25, corner 0 moves to 25, fx is 0.25 and u becomes 0.25.
      float fx = p2.x != p0.x ? (x - p0.x) / (p2.x - p0.x) : 0,
            fy = p2.y != p0.y ? (y - p0.y) / (p2.y - p0.y) : 0;
      c.position.x = x;
      c.position.y = y;
      // uv of corner 0 is (u0, v0) and of corner 2 (u1, v1); corners 1 and 3 mix them per axis.
      c.uv = Vector2(t0.x + (t2.x - t0.x) * fx, t0.y + (t2.y - t0.y) * fy);
    }
    kept.insert(kept.end(), v, v + 4);
  }
  b.vertices = std::move(kept);
  // Dropped quads shift the vertices after them, so indices are made anew; the second kept quad
  // uses 4, 5, 6, 4, 6, 7.
  b.indices.clear();
  for (uint32_t base = 0; base < b.vertices.size(); base += 4)
    b.indices.insert(b.indices.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
}

// The renderer still shows the last build: same run count, each slot's texture alive and in place.
bool RendererMatches(const MeshRenderer* r, const std::vector<Run>& runs, int main_tex) {
  if (!r) return true;
  // Canvas::OnDisable empties the materials, so a canvas with runs that comes back fails here and
  // is written again even if its graphics are unchanged.
  if (r->materials.size() != runs.size()) return false;
  for (size_t i = 0; i < runs.size(); ++i) {
    const MaterialPropertyBlock* b = r->PropertyBlockFor(static_cast<int>(i));
    if (!b || b->properties.GetTexture(main_tex) != runs[i].texture) return false;
  }
  return true;
}

void Build(Canvas* canvas, CanvasDrawer* d) {
  Node* cn = canvas->node();
  canvas->UpdateDepths();
  Matrix4x4 to_canvas = cn->worldToLocalMatrix();
  // Collected into scratch space kept across frames, then compared with the last build.
  static CanvasDrawer::Built next;
  next.positions.clear();
  next.colors.clear();
  next.uvs.clear();
  next.runs.clear();
  auto& positions = next.positions;
  auto& colors = next.colors;
  auto& uvs = next.uvs;
  auto& runs = next.runs;
  std::set<Font*> fonts;
  const int base_queue = CanvasQueue(canvas);
  // Shared between calls like next, so Build must not be entered again from within PopulateMesh.
  static std::vector<UIMeshBatch> batches;
  for (Graphic* g : canvas->GraphicsInDrawOrder()) {
    batches.clear();
    try {
      g->PopulateMesh(batches);
    } catch (const std::exception& e) {
      // A graphic that throws is left out for this build; the rest are still drawn.
      Log::Exception(e, "canvas graphic '" + g->node()->name + "'");
      continue;
    }
    if (batches.empty()) continue;
    int queue = base_queue;
    if (auto* t = dynamic_cast<Text*>(g)) {
      if (t->renderQueue >= 0) queue = t->renderQueue;
      fonts.insert(t->GetFont());
    }
    Material* own = g->material;
    // A graphic's own material decides the queue last, over a text's renderQueue and the canvas's
    // queue.
    if (own) queue = own->renderQueue;
    Matrix4x4 m = to_canvas * g->node()->localToWorldMatrix();
    std::optional<Rect> clip = RectMasks::ClipRect(g->node(), cn);
    for (auto& b : batches) {
      if (b.vertices.empty()) continue;
      for (auto& v : b.vertices) v.position = Vector3(m * Vector4(v.position, 1));
      // Clipping follows the transform because the clip rectangle is in canvas space.
      if (clip) ClipQuads(b, *clip);
      if (b.vertices.empty()) continue;
      Texture* tex = b.texture ? b.texture : White();
      // Only neighbours in drawing order are merged, which preserves overlap: textures A, A, B, A
      // make three runs, not two.
      if (runs.empty() || runs.back().texture != tex || runs.back().text != b.alphaTexture ||
          runs.back().queue != queue || runs.back().material != own)
        runs.push_back({tex, b.alphaTexture, queue, own, {}});
      auto base = static_cast<uint32_t>(positions.size());
      for (auto& v : b.vertices) {
        positions.push_back(v.position);
        colors.push_back(v.color);
        uvs.push_back(v.uv);
      }
      // Batch indices start at zero; with 8 vertices already collected, index 2 becomes 10.
      for (uint32_t i : b.indices) runs.back().indices.push_back(base + i);
    }
  }
  // Runs once per font after the texts have produced their meshes, and ahead of the early return
  // below.
  for (Font* f : fonts) f->ApplyAtlas();

  auto* renderer = d->node()->GetComponent<MeshRenderer>();
  static const int main_tex = Shader::PropertyToID("_MainTex");
  if (d->has_built && next == d->built && RendererMatches(renderer, d->built.runs, main_tex)) return;
  // The swap hands the old buffers to next for reuse. The references taken above now see the
  // previous build, hence the new ones below.
  std::swap(d->built, next);
  d->has_built = true;
  ++d->meshBuilds;
  const auto& positions_now = d->built.positions;
  const auto& colors_now = d->built.colors;
  const auto& uvs_now = d->built.uvs;
  const auto& runs_now = d->built.runs;
  Mesh* mesh = d->mesh.get();
  mesh->Clear();
  if (runs_now.empty()) {
    if (renderer) renderer->materials.clear();
    return;
  }
  mesh->SetVertices(positions_now);
  mesh->SetColors(colors_now);
  mesh->SetUVs(0, uvs_now);
  // Sub-mesh, material and property block i all belong to run i, so their counts must agree.
  mesh->SetSubMeshCount(static_cast<int>(runs_now.size()));
  for (size_t i = 0; i < runs_now.size(); ++i)
    mesh->SetTriangles(runs_now[i].indices, static_cast<int>(i), false);
  mesh->RecalculateBounds();
  if (!renderer) return;
  renderer->materials.resize(runs_now.size());
  MaterialPropertyBlock block;
  for (size_t i = 0; i < runs_now.size(); ++i) {
    const Run& run = runs_now[i];
    renderer->materials[i] = run.material ? run.material : ForQueue(run.text, run.queue);
    block.Clear();
    // The texture goes into a property block because runs with different textures can share one
    // material.
    block.SetTexture(main_tex, runs_now[i].texture);
    renderer->SetPropertyBlock(&block, static_cast<int>(i));
  }
}

void SyncDrawer(Canvas* canvas, const Camera* cam, bool force) {
  Node* cn = canvas->node();
  if (!cn || !cn->activeInHierarchy() || !canvas->isActiveAndEnabled()) return;
  CanvasDrawer* d = EnsureDrawer(canvas);
  Node* dn = d->node();
  if (dn->layer() != cn->layer()) dn->SetLayer(cn->layer());
  // Without a camera, as in Rebuild, the culling mask is not consulted.
  bool seen = !cam || (cam->cullingMask & (1u << cn->layer())) != 0;
  if (!seen) return;
  // Rebuilt once per frame for the cameras that see it, and whenever asked.
  auto frame = static_cast<uint64_t>(Time::frameCount);
  if (!force && d->built_frame == frame) return;
  // Set before building, so a build that throws is not retried by the next camera in the same
  // frame.
  d->built_frame = frame;
  Build(canvas, d);
}

void PreCull(Camera* cam) {
  // A copy, so that canvases enabled or disabled during a build do not disturb the loop.
  auto canvases = Canvas::ActiveCanvases();
  for (Canvas* c : canvases) {
    try {
      SyncDrawer(c, cam, false);
    } catch (const std::exception& e) {
      Log::Exception(e, "canvas rendering");
    }
  }
}

void SetLayerRecursive(Node* n, int layer, std::vector<std::pair<Ref<Node>, int>>* saved) {
  n->ForEachInHierarchy([&](Node* x) {
    if (saved) saved->emplace_back(x, x->layer());
    x->SetLayer(layer);
  });
}

}  // namespace

Material* CanvasRendering::DefaultMaterial(bool text) { return Base(text); }

void CanvasRendering::Init() {
  static bool done = false;
  if (done) return;
  done = true;
  Camera::AddPreCull(&PreCull);
}

void CanvasRendering::Rebuild(Canvas* canvas) {
  if (!canvas) return;
  SyncDrawer(canvas, nullptr, true);
}

Camera* CanvasRendering::PrepareCamera(Canvas* canvas, RenderTexture* target, const Color& background,
                                       int layer) {
  Node* cn = canvas->node();
  Node* camNode = cn->Find("Ortho Camera");
  Camera* cam = camNode ? camNode->GetComponent<Camera>() : nullptr;
  if (!cam) {
    if (!camNode) camNode = Node::Create("Ortho Camera", cn);
    cam = camNode->AddComponent<Camera>();
  }
  // Kept disabled because RenderToTexture calls Render on it directly.
  cam->SetEnabled(false);
  Rect r = canvas->rectTransform() ? canvas->rectTransform()->rect() : Rect{-50, -50, 100, 100};
  Vector3 centre(r.x + r.width * 0.5f, r.y + r.height * 0.5f, 0);
  camNode->SetPositionAndRotation(cn->TransformPoint(centre), cn->rotation());
  cam->clearFlags = CameraClearFlags::SolidColor;
  cam->backgroundColor = background;
  cam->cullingMask = 1u << layer;
  cam->orthographic = true;
  // Half the rectangle's height in world units: a height of 200 on a canvas scaled by 0.01 gives
  // 1.
  cam->orthographicSize = Magnitude(cn->TransformVector(Vector3(0, r.height * 0.5f, 0)));
  // The camera sits in the canvas plane itself, so the range has to reach behind it as well as
  // ahead.
  cam->nearClipPlane = -10;
  cam->farClipPlane = 10;
  cam->targetTexture = target;
  return cam;
}

void CanvasRendering::RenderToTexture(Canvas* canvas, RenderTexture* target, const Color& background,
                                      int layer) {
  if (!canvas || !canvas->node() || !target) return;
  Init();
  Camera* cam = PrepareCamera(canvas, target, background, layer);
  EnsureDrawer(canvas);  // made before the layers are saved, so it goes back with them
  std::vector<std::pair<Ref<Node>, int>> saved;
  SetLayerRecursive(canvas->node(), layer, &saved);
  try {
    Rebuild(canvas);
    cam->Render();
  } catch (...) {
    // Layers go back before the exception travels on, or the canvas would stay on the capture
    // layer. Nodes destroyed meanwhile are skipped.
    for (auto& [n, l] : saved)
      if (n) n->SetLayer(l);
    throw;
  }
  for (auto& [n, l] : saved)
    if (n) n->SetLayer(l);
}

}  // namespace engine
