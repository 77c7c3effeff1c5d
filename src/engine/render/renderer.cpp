// The frame's rendering: backend choice, cameras in depth order, scene renderers, queued draws, the
// immediate 2-D mode and texture operations, and the built-in assets they use.
#include "engine/render/renderer.h"

#include <algorithm>
#include <array>
#include <unordered_map>

#include "engine/engine.h"
#include "engine/log.h"
#include "engine/node.h"
#include "engine/render/camera.h"
#include "engine/render/graphics.h"
#include "engine/render/light.h"
#include "engine/render/mesh_renderer.h"
#include "engine/render/particles.h"
#include "engine/render/render_internal.h"
#include "engine/render/window.h"
#include "engine/scene.h"
#include "engine/time.h"

namespace engine {
namespace render {
namespace {

// Stands in whenever no real backend runs: State starts with it, Shutdown returns to it, and Init
// may pass through it. Callers can therefore use the backend pointer without a null check.
class NullBackend final : public Backend {
 public:
  RenderBackendKind kind() const override { return RenderBackendKind::None; }
  Vector2 DefaultTargetSize() const override { return {1920, 1080}; }
  void BeginView(const ViewState&) override {}
  void Clear(const ViewState&, bool, bool, const Color&) override {}
  void Draw(const ViewState&, const DrawCall&) override {}
  void CopyTexture(Texture*, const RectInt&, RenderTexture*, int, int) override {}
  std::vector<Color32> ReadPixels(RenderTexture*, const RectInt& r) override {
    // Default-constructed Color32 has alpha 255, so this reads back as opaque black.
    return std::vector<Color32>(static_cast<size_t>(r.width) * r.height);
  }
  void GenerateMips(RenderTexture*) override {}
};

// A draw waiting for the cameras. Matrices and block are held as indices, because the vectors they
// live in can reallocate while more draws are queued. Mesh and material are raw pointers and must
// outlive the queue entry. A null camera means the draw goes to every camera that sees its layer.
struct QueuedDraw {
  Mesh* mesh;
  int subMesh;
  Material* material;
  int block;     // index into blocks, -1 for none
  size_t first;  // into matrices
  int count;
  int layer;
  Camera* camera;
};

// One renderer (world bounds) and its drawable sub-meshes, for the frame's cameras.
struct GatheredObject {
  Vector3 center, extents;
  int layer;
  uint32_t first, count;  // into entries
};
// One sub-mesh ready to draw. The block and matrix pointers refer to data owned by the renderer
// and its node, so an entry is good only for the camera pass that gathered it.
struct GatheredEntry {
  Mesh* mesh;
  int subMesh;
  Material* material;
  const PropertySheet* block;
  const Matrix4x4* matrix;
  int queue;
  std::array<int, MAX_INSTANCE_PROPERTIES> ids;  // the block's property ids, sorted
  int idCount;
  bool batchable;
};
// Finds candidate batches quickly. The block's property ids are left out on purpose: batches that
// differ only in those share a key and are told apart by SameKind along the `next` chain.
struct BatchKey {
  const Mesh* mesh;
  const Material* material;
  int subMesh, layer;
  bool operator==(const BatchKey&) const = default;
};
struct BatchKeyHash {
  size_t operator()(const BatchKey& k) const {
    size_t h = std::hash<const void*>()(k.mesh);
    h ^= std::hash<const void*>()(k.material) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    // Only layers 0 to 31 pass the visibility test before a key is built, so shifting the sub-mesh
    // by 8 keeps its bits clear of the layer's.
    return h ^ (static_cast<size_t>(k.subMesh) << 8) ^ static_cast<size_t>(k.layer);
  }
};
// Instances of one kind collected for one camera. The slots are reused from camera to camera, so
// their vectors keep their capacity and every other field has to be set again when a slot is
// taken.
struct Batch {
  Mesh* mesh = nullptr;
  int subMesh = 0;
  Material* material = nullptr;
  int layer = 0, queue = 0;
  std::array<int, MAX_INSTANCE_PROPERTIES> ids{};
  int idCount = 0;
  uint32_t order = 0;
  size_t next = SIZE_MAX;  // the next batch of the same key with other block ids
  std::vector<Matrix4x4> matrices;
  std::vector<Vector4> values;  // idCount per instance
  // One block per instance, needed when a slice ends up with a single instance and draws with its
  // block directly.
  std::vector<const PropertySheet*> blocks;
};

// A draw with its sort keys. The distance stays 0 until SubmitSorted fills it in, and only for
// transparent queues.
struct SortItem {
  DrawCall call;
  int queue;
  float distance;
  uint32_t order;
};

// Everything the render layer shares between its functions. The item, object, entry and batch
// lists are scratch space refilled for each camera, while the registries and the queue last across
// cameras.
struct State {
  std::unique_ptr<Backend> backend = std::make_unique<NullBackend>();
  std::vector<MeshRenderer*> renderers;
  std::vector<ParticleSystem*> particles;
  std::vector<Camera*> cameras;
  std::vector<Light*> lights;
  std::vector<QueuedDraw> queued;
  std::vector<Matrix4x4> queued_matrices;
  std::vector<PropertySheet> blocks;
  // Slots of `blocks` in use. Dropping the queue resets this count but keeps the sheets, so later
  // draws overwrite them in place.
  size_t blocks_used = 0;
  std::vector<SortItem> items;
  std::vector<GatheredObject> objects;
  std::vector<GatheredEntry> entries;
  std::vector<Batch> batches;
  std::unordered_map<BatchKey, size_t, BatchKeyHash> batch_index;
  std::vector<std::vector<Matrix4x4>> particle_matrices;
  RenderStats stats;
  bool auto_present = true;
  bool auto_instancing = true;
  bool view_drawing = true;
  bool rendering = false;
  // The frame's draws stay after its rendering (for Camera::Render between frames) until new ones come.
  bool queue_rendered = false;
  // Immediate mode.
  Ref<RenderTexture> immediate_target;
  Matrix4x4 immediate_projection{1.0f};
  // Built-in assets.
  Ref<Mesh> unit_quad, centered_quad;
  Ref<Texture2D> white;
  Ref<Material> immediate_material, blit_material, particle_material;
  uint64_t camera_counter = 0;
};

State& S() {
  // Built on first call, so code that runs during static initialisation can reach it whatever the
  // order of the source files.
  static State s;
  return s;
}

// Renderers can be many: their index in the list makes adding and removing O(1) (the last one moves into
// the gap; draw order among equal materials is not a contract).
void RegisterRenderer(MeshRenderer* r, bool add) {
  auto& list = S().renderers;
  // Adding a registered renderer or removing an unregistered one does nothing. A registry_index_
  // of -1 means not registered.
  if (add == (r->registry_index_ >= 0)) return;
  if (add) {
    r->registry_index_ = static_cast<int>(list.size());
    list.push_back(r);
    return;
  }
  const auto at = static_cast<size_t>(r->registry_index_);
  // Removing A from [A, B, C] gives [C, B], with C's index set to 0. When r is itself the last
  // element it is assigned to itself and its index rewritten, which is why the -1 below has to
  // come last.
  list[at] = list.back();
  list[at]->registry_index_ = static_cast<int>(at);
  list.pop_back();
  r->registry_index_ = -1;
}

// Linear search, unlike the renderers' list, but erasing keeps the registration order. Duplicate
// adds and removals of absent items are ignored.
template <class T>
void RegisterIn(std::vector<T*>& list, T* item, bool add) {
  auto it = std::find(list.begin(), list.end(), item);
  if (add && it == list.end()) list.push_back(item);
  if (!add && it != list.end()) list.erase(it);
}

// Empties the queue and marks it as open for new draws. The three containers are tied by indices,
// so they have to be reset together.
void DropQueue() {
  auto& s = S();
  s.queued.clear();
  s.queued_matrices.clear();
  s.blocks_used = 0;
  s.queue_rendered = false;
}

void ResetState() {
  auto& s = S();
  s.view_drawing = true;
  // The index must go back to -1 before the list is emptied. Otherwise a later add would take the
  // renderer for registered and skip it, and a later removal would index into an empty list.
  for (MeshRenderer* r : s.renderers) r->registry_index_ = -1;
  s.renderers.clear();
  s.particles.clear();
  s.cameras.clear();
  s.lights.clear();
  DropQueue();
  s.immediate_target.reset();
  s.immediate_projection = Matrix4x4(1.0f);
  Globals().Clear();
  RenderSettings::ResetDefaults();
  // Last, so the backend drops its asset-bound state after the registries and the queue have let
  // go of theirs.
  s.backend->ResetState();
}

// Renders, presents, then ends the frame. EndFrame runs even when automatic presenting is off, so
// a backend can still limit its queued frames.
void FrameHook() {
  Renderer::RenderFrame();
  auto& s = S();
  if (s.auto_present) s.backend->Present();
  s.backend->EndFrame();
}

// The variable exists for its initialiser, which attaches the render layer to the engine's hooks
// during static initialisation, before main runs.
const bool hooks_installed = [] {
  Engine::hooks().render.Add(&FrameHook);
  Engine::hooks().reset.Add(&ResetState);
  Engine::hooks().afterFrame.Add([] {
    if (S().backend->kind() == RenderBackendKind::GLWindow) Window::PollEvents();
  });
  return true;
}();

Mesh* MakeQuad(float x0, float y0) {
  auto* m = NewAsset<Mesh>("quad");
  m->SetVertices({{x0, y0, 0}, {x0 + 1, y0, 0}, {x0 + 1, y0 + 1, 0}, {x0, y0 + 1, 0}});
  m->SetNormals({{0, 0, -1}, {0, 0, -1}, {0, 0, -1}, {0, 0, -1}});
  m->SetUVs(0, std::vector<Vector2>{{0, 0}, {1, 0}, {1, 1}, {0, 1}});
  // Both triangles run clockwise for a viewer at -Z with x right and y up. The cross product of
  // the first one's edges, (0,1,0) x (1,1,0), is (0,0,-1), matching the normals; reversing the
  // order would turn the quad's face away.
  m->SetTriangles({0, 3, 2, 0, 2, 1});
  return m;
}

// Runs for each camera after its pre-cull callbacks, so light changes made there already count for
// that camera's draws.
void SetLightGlobals() {
  static const int light_dir = Shader::PropertyToID("_LightDirection");
  static const int light_color = Shader::PropertyToID("_LightColor");
  static const int ambient = Shader::PropertyToID("_AmbientColor");
  Light* l = Light::Active();
  // Points from the surface towards the light, hence the negated forward axis. Without an active
  // light, a fixed direction and white light keep lit materials visible.
  Vector3 towards = l ? -l->node()->forward() : Normalize(Vector3(0.3f, 1.0f, -0.4f));
  Color c = l ? l->color * l->intensity : Color(1, 1, 1, 1);
  Globals().SetVector(light_dir, Vector4(towards, 0));
  Globals().SetVector(light_color, c);
  Globals().SetVector(ambient, RenderSettings::ambientLight);
}

// The six planes of a view's frustum (x, y, z: normal, w: offset), from its clip matrix.
struct Frustum {
  Vector4 planes[6];
  explicit Frustum(const Matrix4x4& clip) {
    // glm stores matrices by column; transposing makes t[i] the i-th row, which the plane sums
    // need.
    const Matrix4x4 t = glm::transpose(clip);
    for (int i = 0; i < 3; ++i) {
      // Each pair expresses -w <= x <= w for one clip axis, depth included, so this relies on
      // projections with depth -1..1. The planes are not normalised, which is enough here because
      // only the sign of the result is used.
      planes[2 * i] = t[3] + t[i];
      planes[2 * i + 1] = t[3] - t[i];
    }
  }
  bool Outside(const Vector3& center, const Vector3& extents) const {
    for (const Vector4& p : planes) {
      const Vector3 n(p);
      // The sum is the largest plane value any point of the box reaches; below zero, the whole box
      // lies behind that plane. For normal (1,0,0) and offset 1, a box at x = -3 with half size 1
      // gives -3 + 1 + 1 = -1 and is culled. A box outside the frustum but not behind any single
      // plane is kept, costing only a draw.
      if (glm::dot(n, center) + glm::dot(glm::abs(n), extents) + p.w < 0) return true;
    }
    return false;
  }
};

// Every drawable renderer's sub-meshes with their world bounds. Gathered per camera: a camera's
// pre-cull callbacks may rebuild meshes (canvases) and add renderers.
void GatherRenderers() {
  auto& s = S();
  s.objects.clear();
  s.entries.clear();
  for (MeshRenderer* r : s.renderers) {
    Node* n = r->node();
    // The test for empty materials also protects the size() - 1 below, which would wrap around on
    // an empty list.
    if (!n || !n->activeInHierarchy() || !r->enabled() || r->materials.empty()) continue;
    Mesh* mesh = r->mesh();
    if (!mesh) continue;
    const Matrix4x4* m = &n->localToWorldMatrix();
    const Bounds& b = mesh->bounds();
    const glm::mat3 basis(*m);
    GatheredObject o;
    o.center = MultiplyPoint3x4(*m, b.center);
    // Half size of the world box around the rotated and scaled local box. Turned 90 degrees about
    // z, extents (2, 1, 0.5) become (1, 2, 0.5). Without the absolute values, negative axis
    // components would shrink the box and cull visible objects.
    o.extents = glm::abs(basis[0]) * b.extents.x + glm::abs(basis[1]) * b.extents.y +
                glm::abs(basis[2]) * b.extents.z;
    o.layer = n->layer();
    o.first = static_cast<uint32_t>(s.entries.size());
    for (int i = 0; i < mesh->subMeshCount(); ++i) {
      // The last material serves all remaining sub-meshes: with 2 materials and 4 sub-meshes the
      // indices are 0, 1, 1, 1. Surplus materials are ignored.
      Material* mat = r->materials[std::min<size_t>(i, r->materials.size() - 1)];
      if (!mat || !mat->shader) continue;
      const MaterialPropertyBlock* pb = r->PropertyBlockFor(i);
      GatheredEntry e{mesh, i, mat, pb ? &pb->properties : nullptr, m, mat->renderQueue, {}, 0, false};
      // Opaque draws of one kind merge into instanced batches; sorted transparent ones and blocks
      // holding textures or matrices stay single.
      e.batchable = s.auto_instancing && e.queue < RenderQueue::TRANSPARENT;
      if (e.batchable && e.block) {
        const auto& values = e.block->values();
        if (values.size() > static_cast<size_t>(MAX_INSTANCE_PROPERTIES)) e.batchable = false;
        for (const PropertyValue& pv : values) {
          if (pv.type != PropertyType::Float && pv.type != PropertyType::Vector) e.batchable = false;
          // The bound is still needed after batchable turned false, since the loop goes on over
          // all values and the array holds only MAX_INSTANCE_PROPERTIES ids.
          if (e.idCount < MAX_INSTANCE_PROPERTIES) e.ids[e.idCount++] = pv.id;
        }
        // Sorted, so two blocks that set the same properties in different order compare equal in
        // SameKind.
        std::sort(e.ids.begin(), e.ids.begin() + e.idCount);
      }
      s.entries.push_back(e);
    }
    o.count = static_cast<uint32_t>(s.entries.size()) - o.first;
    // Objects whose sub-meshes all lack a usable material are left out, sparing the frustum test.
    if (o.count) s.objects.push_back(o);
  }
}

// Compares property ids, not their values: instances with different colours can share a batch
// because each carries its own values.
bool SameKind(const GatheredEntry& a, const Batch& b, int layer) {
  return a.mesh == b.mesh && a.subMesh == b.subMesh && a.material == b.material && layer == b.layer &&
         a.idCount == b.idCount && std::equal(a.ids.begin(), a.ids.begin() + a.idCount, b.ids.begin());
}

// Turns the visible gathered objects into sort items in two passes: first fill the batches, then
// cut them into draw calls. Unbatchable entries become items at once. `order` numbers items by
// first appearance and goes on counting for the particles and queued draws that follow.
template <class Visible>
void BatchRenderers(const Frustum& frustum, Visible visible, uint32_t& order) {
  auto& s = S();
  for (Batch& b : s.batches) {
    b.matrices.clear();
    b.values.clear();
    b.blocks.clear();
  }
  // Slots below this count belong to the current camera; those above are leftovers kept for their
  // capacity.
  size_t used = 0;
  s.batch_index.clear();
  for (const GatheredObject& o : s.objects) {
    if (!visible(o.layer) || frustum.Outside(o.center, o.extents)) continue;
    for (uint32_t k = o.first; k < o.first + o.count; ++k) {
      const GatheredEntry& e = s.entries[k];
      if (!e.batchable) {
        DrawCall c{e.mesh, e.subMesh, e.material, e.block, e.matrix, 1, o.layer, false};
        s.items.push_back({c, e.queue, 0, order++});
        continue;
      }
      const BatchKey key{e.mesh, e.material, e.subMesh, o.layer};
      // For a new key this maps it to the next free slot; for a known key it yields the head of
      // that key's chain.
      auto [it, fresh] = s.batch_index.try_emplace(key, used);
      // Kinds that share the key but differ in their block's ids chain through `next`.
      size_t bi = it->second;
      if (fresh) {
        if (used == s.batches.size()) s.batches.emplace_back();
        ++used;
      } else {
        // Walks to the matching batch or to the end of the chain. Three entries with one key and
        // id sets {}, {5} and {7} end up in slots 0, 1 and 2, linked 0 to 1 to 2.
        while (!SameKind(e, s.batches[bi], o.layer) && s.batches[bi].next != SIZE_MAX)
          bi = s.batches[bi].next;
        if (!SameKind(e, s.batches[bi], o.layer)) {
          if (used == s.batches.size()) s.batches.emplace_back();
          // Links are indices because emplace_back may move the batches. For the same reason the
          // reference `b` is taken only after any growth.
          s.batches[bi].next = used;
          bi = used++;
          fresh = true;
        }
      }
      Batch& b = s.batches[bi];
      if (fresh) {
        b.mesh = e.mesh;
        b.subMesh = e.subMesh;
        b.material = e.material;
        b.layer = o.layer;
        b.queue = e.queue;
        b.ids = e.ids;
        b.idCount = e.idCount;
        b.order = order++;
        // A reused slot may still hold a link from an earlier camera, which would lead the chain
        // walk into unrelated batches.
        b.next = SIZE_MAX;
      }
      b.matrices.push_back(*e.matrix);
      b.blocks.push_back(e.block);
      // Follows the sorted id order, so every instance lays out its values alike. Find cannot
      // return null here, as the ids were read from this same block, and without a block idCount
      // is 0.
      for (int i = 0; i < e.idCount; ++i) b.values.push_back(e.block->Find(e.ids[i])->vector);
    }
  }
  // Separate pass, because the calls keep pointers into the batch vectors and a later push_back
  // could move that storage.
  for (size_t bi = 0; bi < used; ++bi) {
    const Batch& b = s.batches[bi];
    const size_t n = b.matrices.size();
    // Cuts the batch into slices of at most MAX_INSTANCES: a limit of M and 2M + 1 instances give
    // slices of M, M and 1. The slices share one order value, and the stable sort keeps them in
    // sequence.
    for (size_t first = 0; first < n; first += Graphics::MAX_INSTANCES) {
      const int count = static_cast<int>(std::min<size_t>(Graphics::MAX_INSTANCES, n - first));
      DrawCall c{b.mesh, b.subMesh, b.material, nullptr, b.matrices.data() + first, count, b.layer, false};
      if (count == 1) {
        // A lone instance draws as a plain draw with its own block.
        c.block = b.blocks[first];
      } else if (b.idCount) {
        c.instanceIds = b.ids.data();
        c.instanceIdCount = b.idCount;
        // Values are packed idCount per instance, so the slice starting at instance 100 with 2 ids
        // begins at value 200.
        c.instanceValues = b.values.data() + first * b.idCount;
      }
      s.items.push_back({c, b.queue, 0, b.order});
    }
  }
}

void CountDraw(const DrawCall& c) {
  auto& st = S().stats;
  ++st.drawCalls;
  st.instances += static_cast<uint64_t>(c.count);
  // Index count over three, times the instances: a quad with 6 indices drawn 10 times adds 20.
  // Lines and points count only as calls and instances.
  if (c.mesh->GetTopology(c.subMesh) == MeshTopology::Triangles)
    st.triangles += c.mesh->GetIndices(c.subMesh).size() / 3 * static_cast<uint64_t>(c.count);
}

void SubmitSorted(const ViewState& v) {
  auto& s = S();
  for (auto& it : s.items) {
    if (it.queue >= RenderQueue::TRANSPARENT) {
      // An instanced call is placed as a whole by its first instance; the instances inside it are
      // not sorted among themselves.
      it.distance = Distance(GetPosition(it.call.matrices[0]), v.cameraPosition);
    }
  }
  // Lower queues come first. From TRANSPARENT up, the farther item goes first so that blending
  // builds up from the back. Below it, items are grouped by material, so materials A, B, A draw as
  // A, A, B. Ties fall back to submission order.
  std::stable_sort(s.items.begin(), s.items.end(), [](const SortItem& a, const SortItem& b) {
    if (a.queue != b.queue) return a.queue < b.queue;
    if (a.queue >= RenderQueue::TRANSPARENT) {
      if (a.distance != b.distance) return a.distance > b.distance;
    } else if (a.call.material != b.call.material) {
      // Comparing addresses serves only to bring equal materials together; which material goes
      // first is arbitrary and may differ between runs.
      return a.call.material < b.call.material;
    }
    return a.order < b.order;
  });
  for (auto& it : s.items) {
    s.backend->Draw(v, it.call);
    CountDraw(it.call);
  }
}

}  // namespace

namespace {
// Draws to the given target instead of the camera's own targetTexture, which lets RenderCamera put
// a temporary texture in between when there are image steps.
void RenderCameraInto(Camera* cam, RenderTexture* target);
}

// Without image steps the camera draws straight to its target. With them it draws to a temporary
// texture, which then passes through the steps in order, the last one writing to the real target.
// The default target is represented by null throughout.
void RenderCamera(Camera* cam) {
  if (!cam->node()) return;
  if (!cam->hasImageSteps()) {
    RenderCameraInto(cam, cam->targetTexture.get());
    return;
  }
  RenderTexture* final_target = cam->targetTexture.get();
  const Vector2 size = cam->PixelSize();
  RenderTextureDescriptor d;
  // At least one pixel each way, since a tiny camera size would truncate to a zero-sized texture.
  d.width = std::max(1, static_cast<int>(size.x));
  d.height = std::max(1, static_cast<int>(size.y));
  d.depthBits = 24;
  d.sRGB = final_target && final_target->sRGB();
  RenderTexture* source = RenderTexture::GetTemporary(d);
  RenderCameraInto(cam, source);
  // Copied: a step may remove itself.
  const auto steps = cam->imageSteps();
  for (size_t i = 0; i < steps.size(); ++i) {
    // With three steps the image goes camera to T0, T0 to T1, T1 to T2, T2 to the final target.
    // Each source is released right after its step, so two temporaries of this chain are held at
    // most. The final target itself is not released.
    RenderTexture* dest = i + 1 == steps.size() ? final_target : RenderTexture::GetTemporary(d);
    try {
      steps[i].second(source, dest);
    } catch (const std::exception& e) {
      Log::Error("camera image step failed: {}", e.what());
      // Passes the unprocessed image on, so a failing step loses its effect but not the picture.
      // BlitToView is needed because Blit would redirect a null destination to the immediate
      // mode's target.
      Graphics::BlitToView(source, dest);
    }
    RenderTexture::ReleaseTemporary(source);
    source = dest;
  }
}

namespace {
void RenderCameraInto(Camera* cam, RenderTexture* target) {
  auto& s = S();
  // Must come before anything is read from the camera or the scene, as the callbacks may change
  // both.
  RunPreCull(cam);
  ViewState v;
  v.camera = cam;
  v.target = target;
  Vector2 size = cam->PixelSize();
  // The camera's rectangle is a fraction of its pixel size: (0.5, 0, 0.5, 1) at 1920 x 1080 gives
  // x 960, y 0, 960 x 1080. Width and height are kept at one pixel or more.
  v.viewport = RectInt{static_cast<int>(cam->rect.x * size.x), static_cast<int>(cam->rect.y * size.y),
                       std::max(1, static_cast<int>(cam->rect.width * size.x)),
                       std::max(1, static_cast<int>(cam->rect.height * size.y))};
  v.view = cam->worldToCameraMatrix();
  v.projection = cam->projectionMatrix();
  // The fourth column of the inverse view matrix is the camera's position in the world;
  // SubmitSorted measures distances from it.
  v.cameraPosition = Vector3(Inverse(v.view)[3]);
  s.backend->BeginView(v);
  if (cam->clearFlags == CameraClearFlags::SolidColor)
    s.backend->Clear(v, true, true, cam->backgroundColor);
  else if (cam->clearFlags == CameraClearFlags::Depth)
    s.backend->Clear(v, false, true, cam->backgroundColor);
  SetLightGlobals();

  const uint32_t mask = cam->cullingMask;
  // The range test comes first because shifting a 32-bit value by 32 or more, or by a negative
  // count, is undefined.
  auto visible = [mask](int layer) { return layer >= 0 && layer < 32 && (mask & (1u << layer)) != 0; };
  s.items.clear();
  uint32_t order = 0;
  GatherRenderers();
  BatchRenderers(Frustum(v.projection * v.view), visible, order);
  size_t pm = 0;
  const Quaternion cam_rot = GetRotation(Inverse(v.view));
  for (ParticleSystem* p : s.particles) {
    Node* n = p->node();
    if (!n || !n->activeInHierarchy() || !p->enabled() || !visible(n->layer()) || p->particleCount() == 0)
      continue;
    Material* mat = p->material ? p->material : DefaultParticleMaterial();
    if (!mat || !mat->shader) continue;
    // Each particle system gets its own list, as the calls point into it until SubmitSorted runs.
    // Growing the outer vector moves the inner ones without moving their elements, so earlier
    // pointers stay valid.
    if (pm >= s.particle_matrices.size()) s.particle_matrices.emplace_back();
    auto& mats = s.particle_matrices[pm++];
    p->BuildInstances(cam_rot, mats);
    for (size_t first = 0; first < mats.size(); first += Graphics::MAX_INSTANCES) {
      int count = static_cast<int>(std::min<size_t>(Graphics::MAX_INSTANCES, mats.size() - first));
      DrawCall c{CenteredQuadMesh(), 0, mat, nullptr, mats.data() + first, count, n->layer(), false};
      // Particles are sorted call by call using the material's queue, so one system's particles
      // stay together relative to other transparent draws.
      s.items.push_back({c, mat->renderQueue, 0, order++});
    }
  }
  // Pointers into the queue's storage are taken only now, after the pre-cull callbacks had their
  // chance to queue more draws. Queued draws are filtered by camera and layer but not frustum
  // culled, since they carry no bounds.
  for (auto& q : s.queued) {
    if (q.camera && q.camera != cam) continue;
    if (!visible(q.layer)) continue;
    DrawCall c{q.mesh,
               q.subMesh,
               q.material,
               q.block >= 0 ? &s.blocks[q.block] : nullptr,
               s.queued_matrices.data() + q.first,
               q.count,
               q.layer,
               false};
    s.items.push_back({c, q.material->renderQueue, 0, order++});
  }
  SubmitSorted(v);
  s.backend->EndView(v);
  ++s.stats.camerasRendered;
}
}  // namespace

namespace {

// Draws at once, outside the queue and the sorting. The view has no camera, an identity view
// matrix and a viewport over the whole target. `m` is passed by address, which works because the
// backend's Draw runs before this returns.
void ImmediateDraw(Mesh* mesh, int subMesh, Material* mat, const PropertySheet* block, const Matrix4x4& m,
                   RenderTexture* target, const Matrix4x4& projection) {
  auto& s = S();
  ViewState v;
  v.target = target;
  Vector2 size = target ? Vector2(target->width(), target->height()) : s.backend->DefaultTargetSize();
  v.viewport = RectInt{0, 0, static_cast<int>(size.x), static_cast<int>(size.y)};
  v.projection = projection;
  s.backend->BeginView(v);
  DrawCall c{mesh, subMesh, mat, block, &m, 1, 0, true};
  s.backend->Draw(v, c);
  s.backend->EndView(v);
  CountDraw(c);
}

}  // namespace

Backend* CurrentBackend() { return S().backend.get(); }

// True only if the later camera opts in, shares the target, clears colour and depth, and spans the
// full rectangle. A rectangle starting at x = 0.1 fails, because a strip of the earlier image
// would remain visible.
bool Covers(const Camera& later, const Camera& earlier) {
  const Rect& r = later.rect;
  return later.replacesEarlierCameras && later.targetTexture.get() == earlier.targetTexture.get() &&
         later.clearFlags == CameraClearFlags::SolidColor && r.x <= 0 && r.y <= 0 && r.x + r.width >= 1 &&
         r.y + r.height >= 1;
}

void AssetDestroyed(const Object* asset) { S().backend->Forget(asset); }

void Register(MeshRenderer* r, bool add) { RegisterRenderer(r, add); }
void Register(ParticleSystem* p, bool add) { RegisterIn(S().particles, p, add); }
void Register(Camera* c, bool add) { RegisterIn(S().cameras, c, add); }
void Register(Light* l, bool add) { RegisterIn(S().lights, l, add); }
// This is the live list, not a copy: registering or removing a camera while iterating over it
// invalidates the iteration.
const std::vector<Camera*>& RegisteredCameras() { return S().cameras; }
const std::vector<Light*>& RegisteredLights() { return S().lights; }
// The first value is 1, and ResetState leaves the counter alone, so numbers are not reused after
// an engine reset.
uint64_t NextCameraOrder() { return ++S().camera_counter; }

// Created on first use and kept alive by the Ref in State; the other built-in assets below follow
// the same pattern.
Mesh* UnitQuadMesh() {
  auto& s = S();
  if (!s.unit_quad) s.unit_quad = MakeQuad(0, 0);
  return s.unit_quad.get();
}
Mesh* CenteredQuadMesh() {
  auto& s = S();
  if (!s.centered_quad) s.centered_quad = MakeQuad(-0.5f, -0.5f);
  return s.centered_quad.get();
}
// Stands in for a missing texture in DrawTexture: multiplying by white leaves the tint colour
// unchanged.
Texture2D* WhiteTexture() {
  auto& s = S();
  if (!s.white) {
    auto* t = NewAsset<Texture2D>(4, 4, false, false);
    t->name = "white";
    t->SetPixels32(std::vector<Color32>(16, Color32(255, 255, 255, 255)));
    s.white = t;
  }
  return s.white.get();
}
// With no depth test or write, immediate draws cover each other purely in call order. Culling is
// off, so rectangles with a negative width or height do not vanish.
Material* ImmediateMaterial() {
  auto& s = S();
  if (!s.immediate_material) {
    auto* m = NewAsset<Material>(Shader::Find("unlit"));
    m->name = "immediate";
    m->blend = BlendMode::Alpha;
    m->cull = CullMode::Off;
    m->zWrite = false;
    m->zTest = false;
    s.immediate_material = m;
  }
  return s.immediate_material.get();
}
Material* BlitMaterial() {
  auto& s = S();
  if (!s.blit_material) {
    auto* m = NewAsset<Material>(Shader::Find("blit"));
    // Opaque, so the copy replaces the destination's pixels, alpha included, instead of blending
    // with them.
    m->blend = BlendMode::Opaque;
    m->cull = CullMode::Off;
    m->zWrite = false;
    m->zTest = false;
    s.blit_material = m;
  }
  return s.blit_material.get();
}
Material* DefaultParticleMaterial() {
  auto& s = S();
  if (!s.particle_material) {
    auto* m = NewAsset<Material>(Shader::Find("particle"));
    m->name = "default particle";
    s.particle_material = m;
  }
  return s.particle_material.get();
}

}  // namespace render

using render::S;

// ---- Renderer ----
bool Renderer::Init(RenderBackendKind kind) {
  auto& s = S();
  // Asking for the running kind keeps the backend with all its state; a recording log, for
  // instance, is not cleared.
  if (s.backend->kind() == kind) return true;
  const bool gl_now =
      s.backend->kind() == RenderBackendKind::GLHeadless || s.backend->kind() == RenderBackendKind::GLWindow;
  const bool gl_next = kind == RenderBackendKind::GLHeadless || kind == RenderBackendKind::GLWindow;
  // One GL context at a time: EGL and the window system's GL do not share a thread's current context.
  if (gl_now && gl_next) s.backend = std::make_unique<render::NullBackend>();
  std::unique_ptr<render::Backend> next;
  std::string why;
  switch (kind) {
    case RenderBackendKind::None:
      next = std::make_unique<render::NullBackend>();
      break;
    case RenderBackendKind::Recording:
      next = render::MakeRecordingBackend();
      break;
    case RenderBackendKind::GLHeadless:
      next = render::MakeGLBackend(true, &why);
      break;
    case RenderBackendKind::GLWindow:
      next = render::MakeGLBackend(false, &why);
      break;
  }
  if (!next) {
    // The window already said why it could not open.
    Log::Write(kind == RenderBackendKind::GLWindow ? LogLevel::Info : LogLevel::Warning,
               fmt::format("renderer: {} unavailable: {}", KindName(kind), why));
    return false;
  }
  // GPU objects of the old backend die with it; assets re-upload to the new one on first draw.
  s.backend = std::move(next);
  const std::string desc = s.backend->Description();
  Log::Info("renderer: {}{}{}", KindName(kind), desc.empty() ? "" : " ", desc);
  return true;
}

void Renderer::Shutdown() { S().backend = std::make_unique<render::NullBackend>(); }
RenderBackendKind Renderer::kind() { return S().backend->kind(); }
const char* Renderer::KindName(RenderBackendKind kind) {
  switch (kind) {
    case RenderBackendKind::None:
      return "none";
    case RenderBackendKind::Recording:
      return "recording";
    case RenderBackendKind::GLHeadless:
      return "GL headless";
    case RenderBackendKind::GLWindow:
      return "GL window";
  }
  // Reached only for a value outside the enum, for example one cast from an integer.
  return "?";
}
std::string Renderer::DeviceDescription() { return S().backend->Description(); }

// Renders the cameras in order, skipping those whose result would be wiped by a later one. Draws
// queued since the previous frame are used here and then marked as rendered rather than removed.
void Renderer::RenderFrame() {
  auto& s = S();
  static const int time_id = Shader::PropertyToID("_Time");
  const float t = static_cast<float>(Time::time);
  // Scaled copies of the time in seconds: at t = 10 the vector is (0.5, 10, 20, 30).
  render::Globals().SetVector(time_id, Vector4(t / 20, t, 2 * t, 3 * t));
  // Still set when nothing was queued since the last frame; without this, that frame's draws would
  // appear again.
  if (s.queue_rendered) render::DropQueue();
  s.rendering = true;
  // A copy, because callbacks run during the loop may add or remove cameras in the registry.
  const std::vector<Camera*> cameras = Camera::allCameras();
  for (size_t i = 0; i < cameras.size(); ++i) {
    // A camera that a later one wipes completely would only cost its draws.
    const bool overdrawn = std::any_of(cameras.begin() + static_cast<long>(i) + 1, cameras.end(),
                                       [&](Camera* later) { return render::Covers(*later, *cameras[i]); });
    // Skipped entirely, so its pre-cull callbacks do not run either, unlike in the case below.
    if (overdrawn) {
      ++s.stats.camerasSkipped;
      continue;
    }
    // With view drawing off, only cameras aimed at the default target are left out, and their
    // pre-cull callbacks still run. Cameras with a target texture render as usual.
    if (!s.view_drawing && !cameras[i]->targetTexture) {
      render::RunPreCull(cameras[i]);
      ++s.stats.camerasSkipped;
      continue;
    }
    render::RenderCamera(cameras[i]);
  }
  s.rendering = false;
  // From here on the next queued draw starts a fresh list, while a Camera::Render between frames
  // can still use the old one.
  s.queue_rendered = true;
  ++s.stats.frames;
}

void Renderer::Present() { S().backend->Present(); }
int Renderer::FramesInFlight() { return S().backend->FramesInFlight(); }
uint32_t Renderer::NativeTextureName(Texture* texture) { return S().backend->NativeTextureName(texture); }
// When off, the frame hook no longer presents and the caller has to call Present itself. An engine
// reset does not restore this setting or auto-instancing; it does restore view drawing.
void Renderer::SetAutoPresent(bool on) { S().auto_present = on; }
void Renderer::SetAutoInstancing(bool on) { S().auto_instancing = on; }
void Renderer::SetViewDrawing(bool on) { S().view_drawing = on; }
// A reference to the live counters, which add up over frames until ResetStats. Copy it to compare
// two points in time.
const RenderStats& Renderer::stats() { return S().stats; }
void Renderer::ResetStats() { S().stats = RenderStats{}; }

// ---- Graphics ----
void Graphics::DrawMesh(Mesh* mesh, const Matrix4x4& matrix, Material* material, int layer, Camera* camera,
                        int subMesh, const MaterialPropertyBlock* block) {
  DrawMeshInstanced(mesh, subMesh, material, std::span<const Matrix4x4>(&matrix, 1), block, layer, camera);
}

// Checks its arguments before touching the queue, so a throwing call leaves earlier draws intact.
// Matrices and block are copied, and the caller may reuse them at once; mesh and material are kept
// by pointer and must stay alive.
void Graphics::DrawMeshInstanced(Mesh* mesh, int subMesh, Material* material,
                                 std::span<const Matrix4x4> matrices, const MaterialPropertyBlock* block,
                                 int layer, Camera* camera) {
  if (!mesh) throw std::invalid_argument("Graphics::DrawMesh: null mesh");
  if (!material)
    throw std::invalid_argument("Graphics::DrawMesh: null material for mesh '" + mesh->name + "'");
  if (subMesh < 0 || subMesh >= mesh->subMeshCount())
    throw std::invalid_argument("Graphics::DrawMesh: sub-mesh " + std::to_string(subMesh) +
                                " out of range for mesh '" + mesh->name + "'");
  if (matrices.empty()) return;
  auto& s = S();
  // The first draw after a rendered frame discards that frame's draws. An empty span returns above
  // and leaves them in place.
  if (s.queue_rendered) render::DropQueue();
  int block_index = -1;
  if (block && !block->isEmpty()) {
    if (s.blocks_used >= s.blocks.size()) s.blocks.emplace_back();
    // Stored once per call; all slices made below share its index.
    s.blocks[s.blocks_used] = block->properties;
    block_index = static_cast<int>(s.blocks_used++);
  }
  for (size_t first = 0; first < matrices.size(); first += MAX_INSTANCES) {
    const size_t count = std::min<size_t>(MAX_INSTANCES, matrices.size() - first);
    // Position of this slice in the shared matrix list, noted before the insert makes the list
    // longer.
    const size_t at = s.queued_matrices.size();
    s.queued_matrices.insert(s.queued_matrices.end(), matrices.begin() + static_cast<long>(first),
                             matrices.begin() + static_cast<long>(first + count));
    s.queued.push_back({mesh, subMesh, material, block_index, at, static_cast<int>(count), layer, camera});
  }
}

// Reports 0 after rendering even though the old draws are still stored. A call split by
// MAX_INSTANCES counts once per slice.
size_t Graphics::QueuedDrawCount() { return S().queue_rendered ? 0 : S().queued.size(); }

namespace render {
// `target` null: the default target.
void BlitInto(Texture* source, RenderTexture* target, Material* material) {
  if (!source) throw std::invalid_argument("Graphics::Blit: null source");
  static const int main_tex = Shader::PropertyToID("_MainTex");
  static const int texel = Shader::PropertyToID("_MainTex_TexelSize");
  static const int st = Shader::PropertyToID("_MainTex_ST");
  static const int color = Shader::PropertyToID("_Color");
  PropertySheet block;
  block.SetTexture(main_tex, source);
  // For a 256 x 128 source this is (1/256, 1/128, 256, 128): the size of a texel, then the size in
  // texels.
  block.SetVector(
      texel, Vector4(1.0f / source->width(), 1.0f / source->height(), source->width(), source->height()));
  block.SetVector(st, Vector4(1, 1, 0, 0));
  block.SetVector(color, COLOR_WHITE);
  // The projection maps 0..1 to the full target, so the unit quad covers it exactly whatever its
  // size.
  ImmediateDraw(UnitQuadMesh(), 0, material ? material : BlitMaterial(), &block, Matrix4x4(1.0f), target,
                glm::orthoLH_NO(0.0f, 1.0f, 0.0f, 1.0f, -1.0f, 1.0f));
}
}  // namespace render

// A null destination means the current immediate target, and the default target only if none is
// set. BlitToView differs in taking null as the default target directly.
void Graphics::Blit(Texture* source, RenderTexture* dest, Material* material) {
  render::BlitInto(source, dest ? dest : S().immediate_target.get(), material);
}

void Graphics::BlitToView(Texture* source, RenderTexture* dest, Material* material) {
  render::BlitInto(source, dest, material);
}

void Graphics::CopyTexture(Texture* source, const RectInt& r, RenderTexture* dest, int dx, int dy) {
  if (!source || !dest) throw std::invalid_argument("Graphics::CopyTexture: null texture");
  // The region must be non-empty and lie wholly inside the source; it is rejected, not clipped.
  // For a 64-wide texture, x = 60 with width 4 passes and width 5 throws.
  if (r.width <= 0 || r.height <= 0 || r.x < 0 || r.y < 0 || r.x + r.width > source->width() ||
      r.y + r.height > source->height())
    throw std::invalid_argument("Graphics::CopyTexture: source region outside '" + source->name + "'");
  if (dx < 0 || dy < 0 || dx + r.width > dest->width() || dy + r.height > dest->height())
    throw std::invalid_argument("Graphics::CopyTexture: destination region outside '" + dest->name + "'");
  S().backend->CopyTexture(source, r, dest, dx, dy);
}

std::vector<Color32> Graphics::ReadPixels(RenderTexture* source, const RectInt& r) {
  // A null source reads the default target, whose size comes from the backend.
  const Vector2 size = source ? Vector2(source->width(), source->height()) : S().backend->DefaultTargetSize();
  if (r.width <= 0 || r.height <= 0 || r.x < 0 || r.y < 0 || r.x + r.width > size.x ||
      r.y + r.height > size.y)
    throw std::invalid_argument("Graphics::ReadPixels: region outside '" +
                                (source ? source->name : std::string("the default target")) + "'");
  return S().backend->ReadPixels(source, r);
}

// Affects immediate draws, Clear and Blit without a destination, not the cameras. It stays in
// force until changed or until an engine reset, and null selects the default target.
void Graphics::SetRenderTarget(RenderTexture* target) { S().immediate_target = target; }
RenderTexture* Graphics::GetRenderTarget() { return S().immediate_target.get(); }

void Graphics::Clear(bool color, bool depth, const Color& c) {
  auto& s = S();
  render::ViewState v;
  v.target = s.immediate_target.get();
  Vector2 size = v.target ? Vector2(v.target->width(), v.target->height()) : s.backend->DefaultTargetSize();
  v.viewport = RectInt{0, 0, static_cast<int>(size.x), static_cast<int>(size.y)};
  s.backend->BeginView(v);
  s.backend->Clear(v, color, depth, c);
}

void Graphics::LoadOrtho(float left, float right, float bottom, float top, float near, float far) {
  // Stays in force for later immediate draws until the next call or an engine reset. Blits use a
  // projection of their own and ignore it.
  S().immediate_projection = glm::orthoLH_NO(left, right, bottom, top, near, far);
}

void Graphics::DrawTexture(const Rect& rect, Texture* texture, const Rect& uv, const Color& color,
                           Material* material) {
  static const int main_tex = Shader::PropertyToID("_MainTex");
  static const int st = Shader::PropertyToID("_MainTex_ST");
  static const int color_id = Shader::PropertyToID("_Color");
  PropertySheet block;
  block.SetTexture(main_tex, texture ? texture : render::WhiteTexture());
  // The uv rectangle becomes scale and offset: a uv of (0.5, 0, 0.5, 1) gives (0.5, 1, 0.5, 0),
  // which maps the quad's 0..1 in x to 0.5..1.
  block.SetVector(st, Vector4(uv.width, uv.height, uv.x, uv.y));
  block.SetVector(color_id, color);
  // Scales first, then moves: for a rectangle at (10, 20) of size 100 x 50, the quad's corner (1,
  // 1) lands at (110, 70). The reverse order would scale the position as well.
  Matrix4x4 m = glm::translate(Matrix4x4(1.0f), Vector3(rect.x, rect.y, 0)) *
                glm::scale(Matrix4x4(1.0f), Vector3(rect.width, rect.height, 1));
  auto& s = S();
  render::ImmediateDraw(render::UnitQuadMesh(), 0, material ? material : render::ImmediateMaterial(), &block,
                        m, s.immediate_target.get(), s.immediate_projection);
}

// Draws right away with the immediate target and projection, so it does not appear in the queue
// count and ignores layers and cameras. DrawMesh is the deferred counterpart.
void Graphics::DrawMeshNow(Mesh* mesh, const Matrix4x4& matrix, Material* material, int subMesh,
                           const MaterialPropertyBlock* block) {
  if (!mesh || !material) throw std::invalid_argument("Graphics::DrawMeshNow: null mesh or material");
  if (subMesh < 0 || subMesh >= mesh->subMeshCount())
    throw std::invalid_argument("Graphics::DrawMeshNow: sub-mesh out of range");
  auto& s = S();
  render::ImmediateDraw(mesh, subMesh, material, block ? &block->properties : nullptr, matrix,
                        s.immediate_target.get(), s.immediate_projection);
}

}  // namespace engine
