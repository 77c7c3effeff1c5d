// Inside the render layer: the backend interface every backend implements, and the draw records the
// frame builds. Not for use outside src/engine/render and its tests.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/render/camera.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/render/renderer.h"
#include "engine/render/texture.h"

namespace engine {
class Light;
class MeshRenderer;
class ParticleSystem;
}  // namespace engine

namespace engine::render {

// What a view draws into and how it sees the world.
struct ViewState {
  Camera* camera = nullptr;         // null for the immediate mode and blits
  RenderTexture* target = nullptr;  // null: the default target (window or off-screen buffer)
  RectInt viewport;
  Matrix4x4 view{1.0f};        // left-handed view space
  Matrix4x4 projection{1.0f};  // left-handed, depth -1..1
  Vector3 cameraPosition{0, 0, 0};
};

// Property values a batch may carry per instance (vectors and floats of the renderers' blocks).
constexpr int MAX_INSTANCE_PROPERTIES = 4;

// One draw call: `count` instances of one sub-mesh.
struct DrawCall {
  Mesh* mesh = nullptr;
  int subMesh = 0;
  Material* material = nullptr;
  const PropertySheet* block = nullptr;  // may be null
  const Matrix4x4* matrices = nullptr;
  int count = 1;
  int layer = 0;
  bool immediate = false;
  // Per-instance values: instanceIdCount property ids, and for each instance that many vectors (floats
  // in x); they take the place of the block's values of those ids.
  const int* instanceIds = nullptr;
  int instanceIdCount = 0;
  const Vector4* instanceValues = nullptr;
};

class Backend {
 public:
  virtual ~Backend() = default;
  virtual RenderBackendKind kind() const = 0;
  virtual std::string Description() const { return {}; }
  // Size of the default target in pixels.
  virtual Vector2 DefaultTargetSize() const = 0;

  virtual void BeginView(const ViewState& view) = 0;
  virtual void Clear(const ViewState& view, bool color, bool depth, const Color& c) = 0;
  virtual void Draw(const ViewState& view, const DrawCall& call) = 0;
  // After a view rendered into a texture (mips).
  virtual void EndView(const ViewState& view) {}

  virtual void CopyTexture(Texture* source, const RectInt& region, RenderTexture* dest, int dx, int dy) = 0;
  virtual std::vector<Color32> ReadPixels(RenderTexture* source, const RectInt& region) = 0;
  virtual void GenerateMips(RenderTexture* rt) = 0;
  virtual void Present() {}
  // After each frame's rendering (and presenting): the GPU backends bound the frames they have queued.
  virtual void EndFrame() {}
  virtual int FramesInFlight() const { return 0; }
  virtual uint32_t NativeTextureName(Texture* texture) { return 0; }

  // An asset is going away: drop what the backend holds for it.
  virtual void Forget(const Object* asset) {}
  // Engine reset: drop everything bound to assets.
  virtual void ResetState() {}
};

Backend* CurrentBackend();  // never null (a null backend when none runs)

// True when `later` rendering after `earlier` clears all of what `earlier` drew.
bool Covers(const Camera& later, const Camera& earlier);

// Called by asset destructors.
void AssetDestroyed(const Object* asset);

// The global property sheet (Shader::SetGlobal*).
PropertySheet& Globals();

// Render state names of shader headers and material files; `ok` is false for an unknown name.
BlendMode ParseBlend(const std::string& s, bool* ok);
CullMode ParseCull(const std::string& s, bool* ok);

// Built-in assets made on first use (and again after an engine reset).
Mesh* UnitQuadMesh();      // (0,0)..(1,1) in x,y, uv 0..1, facing -Z (seen from a camera at -Z)
Mesh* CenteredQuadMesh();  // (-0.5,-0.5)..(0.5,0.5), facing -Z
Texture2D* WhiteTexture();
Material* ImmediateMaterial();  // unlit textured, alpha blended, no cull, no depth
Material* BlitMaterial();       // copy with 2 x 2 averaging
Material* DefaultParticleMaterial();

std::unique_ptr<Backend> MakeRecordingBackend();
// Null, with the reason in `why`, when the context cannot be made.
std::unique_ptr<Backend> MakeGLBackend(bool headless, std::string* why);

// Registries of live renderers and cameras (OnEnable / OnDisable), in registration order.
void Register(MeshRenderer* r, bool add);
void Register(ParticleSystem* p, bool add);
void Register(Camera* c, bool add);
void Register(Light* l, bool add);
const std::vector<Camera*>& RegisteredCameras();
const std::vector<Light*>& RegisteredLights();
uint64_t NextCameraOrder();

// Renders one camera with the frame's renderers and queued draws (renderer.cpp); runs the camera's
// pre-cull callbacks first (camera.cpp).
void RenderCamera(Camera* cam);
void RunPreCull(Camera* cam);

}  // namespace engine::render
