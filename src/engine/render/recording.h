// The recording backend's log, for tests: the draws any camera (or the immediate mode) made since the
// last Clear, with what the GPU would have received; only the latest frames past MAX_RECORDS. Active after
// Renderer::Init(RenderBackendKind::Recording).
#pragma once

#include <cstdint>
#include <vector>

#include "engine/object.h"
#include "engine/render/material.h"
#include "engine/render/render_types.h"

namespace engine {

class Mesh;
class Camera;
class RenderTexture;

struct RecordedDraw {
  Ref<Camera> camera;         // null for immediate-mode draws
  Ref<RenderTexture> target;  // null: the window or the off-screen default
  Ref<Mesh> mesh;
  int subMesh = 0;
  Ref<Material> material;
  int layer = 0;
  int instanceCount = 1;
  std::vector<Matrix4x4> matrices;  // one per instance
  // Material values overridden by the draw's property block (the block alone, as the draw saw it).
  PropertySheet block;
  // Values that instanced renderers' blocks give each instance: instanceIds.size() per instance.
  std::vector<int> instanceIds;
  std::vector<Vector4> instanceValues;
  bool immediate = false;
  uint64_t frame = 0;
};

struct RecordedClear {
  Ref<Camera> camera;
  Ref<RenderTexture> target;
  Color color;
  bool clearColor = false;
  bool clearDepth = false;
  uint64_t frame = 0;
};

class RenderRecording {
 public:
  // Draws (and clears) kept at most; older frames are dropped first.
  static constexpr size_t MAX_RECORDS = 65536;

  static const std::vector<RecordedDraw>& draws();
  static const std::vector<RecordedClear>& clears();
  // Draws that a camera made (in order).
  static std::vector<const RecordedDraw*> DrawsOf(const Camera* camera);
  // The value a draw's shader saw: the block's, else the material's, the global, the shader default, zero.
  // `instance` picks the per-instance value where the draw has one.
  static Vector4 EffectiveVector(const RecordedDraw& d, int id, int instance = 0);
  static float EffectiveFloat(const RecordedDraw& d, int id) { return EffectiveVector(d, id).x; }
  static void Clear();
};

}  // namespace engine
