// The recording backend: keeps the draws and clears of the latest frames for tests instead of drawing.
#include <algorithm>
#include <map>

#include "engine/render/recording.h"
#include "engine/render/render_internal.h"
#include "engine/time.h"

namespace engine {
namespace {

// Storage behind RecordingBackend and the static RenderRecording functions. The backend appends to
// it while views render, and tests read it back afterwards. It belongs to no backend instance, so
// it outlives the backend and has to be cleared explicitly.
struct RecordingLog {
  std::vector<RecordedDraw> draws;
  std::vector<RecordedClear> clears;
  // Last clear colour per target (null: the default target), for read-back.
  std::map<const void*, Color> last_clear;
};
RecordingLog& L() {
  static RecordingLog l;
  return l;
}

// A long run without GL would otherwise keep every draw it ever made. Past the limit the older half
// goes, cut at a frame boundary where one exists, so the latest frames stay whole.
template <class Record>
void Trim(std::vector<Record>& records) {
  // Example with ten records of frames 1,1,1,2,2,2,2,3,3,3 over the limit: index 5 holds frame 2,
  // the first record of frame 2 is at index 3, so three records go and frames 2 and 3 stay whole.
  if (records.size() <= RenderRecording::MAX_RECORDS) return;
  const uint64_t keep_from = records[records.size() / 2].frame;
  auto cut =
      std::find_if(records.begin(), records.end(), [&](const Record& r) { return r.frame >= keep_from; });
  // The middle record belongs to the oldest frame, so no frame boundary lies before it. Half the
  // records go anyway, otherwise one huge frame could grow the log without bound.
  if (cut == records.begin()) cut = records.begin() + static_cast<long>(records.size() / 2);
  records.erase(records.begin(), cut);
}

class RecordingBackend final : public render::Backend {
 public:
  RenderBackendKind kind() const override { return RenderBackendKind::Recording; }
  Vector2 DefaultTargetSize() const override { return {1920, 1080}; }
  void BeginView(const render::ViewState&) override {}
  void Clear(const render::ViewState& v, bool color, bool depth, const Color& c) override {
    L().clears.push_back({v.camera, v.target, c, color, depth, static_cast<uint64_t>(Time::frameCount)});
    Trim(L().clears);
    // A depth-only clear is logged above but must leave the read-back colour as it was.
    if (color) L().last_clear[v.target] = c;
  }
  void Draw(const render::ViewState& v, const render::DrawCall& c) override {
    RecordedDraw d;
    d.camera = v.camera;
    d.target = v.target;
    d.mesh = c.mesh;
    d.subMesh = c.subMesh;
    d.material = c.material;
    d.layer = c.layer;
    d.instanceCount = c.count;
    // The call's arrays point into buffers the renderer reuses for the next view, or at a caller's
    // matrix, so the record needs its own copies.
    d.matrices.assign(c.matrices, c.matrices + c.count);
    if (c.block) d.block = *c.block;
    if (c.instanceIdCount) {
      d.instanceIds.assign(c.instanceIds, c.instanceIds + c.instanceIdCount);
      // Values lie instance by instance: 3 instances with 2 ids give 6 vectors, and instance 1
      // owns elements 2 and 3.
      d.instanceValues.assign(c.instanceValues,
                              c.instanceValues + static_cast<size_t>(c.count) * c.instanceIdCount);
    }
    d.immediate = c.immediate;
    d.frame = static_cast<uint64_t>(Time::frameCount);
    L().draws.push_back(std::move(d));
    Trim(L().draws);
  }
  void CopyTexture(Texture*, const RectInt&, RenderTexture*, int, int) override {}
  std::vector<Color32> ReadPixels(RenderTexture* source, const RectInt& r) override {
    // Draws do not affect the result: the whole region gets the target's last clear colour, or
    // transparent black when no colour clear is on record.
    auto it = L().last_clear.find(source);
    Color32 c = it != L().last_clear.end() ? Color32::FromColor(it->second) : Color32(0, 0, 0, 0);
    return std::vector<Color32>(static_cast<size_t>(r.width) * r.height, c);
  }
  void GenerateMips(RenderTexture*) override {}
  // The map is keyed by address, so an entry left behind could be matched by a later texture
  // allocated in the same place.
  void Forget(const Object* asset) override { L().last_clear.erase(static_cast<const void*>(asset)); }
  void ResetState() override { RenderRecording::Clear(); }
};

}  // namespace

namespace render {
std::unique_ptr<Backend> MakeRecordingBackend() {
  // The log is shared static storage, so records of an earlier recording backend would otherwise
  // show up in the new one.
  RenderRecording::Clear();
  return std::make_unique<RecordingBackend>();
}
}  // namespace render

const std::vector<RecordedDraw>& RenderRecording::draws() { return L().draws; }
const std::vector<RecordedClear>& RenderRecording::clears() { return L().clears; }

// The pointers refer to elements of the log itself. The next recorded draw may reallocate or trim
// it, and Clear empties it, so use them before either happens.
std::vector<const RecordedDraw*> RenderRecording::DrawsOf(const Camera* camera) {
  std::vector<const RecordedDraw*> out;
  for (auto& d : L().draws)
    if (d.camera.get() == camera) out.push_back(&d);
  return out;
}

// Looks the value up from the most specific source to the least: instance values, block, material,
// globals, shader defaults, then zero. A negative instance skips the first source. With 2 ids, the
// second id of instance 3 is element 3 * 2 + 1 = 7.
Vector4 RenderRecording::EffectiveVector(const RecordedDraw& d, int id, int instance) {
  const size_t n = d.instanceIds.size();
  for (size_t k = 0; k < n; ++k)
    if (d.instanceIds[k] == id && instance >= 0 &&
        static_cast<size_t>(instance) * n + k < d.instanceValues.size())
      return d.instanceValues[static_cast<size_t>(instance) * n + k];
  if (auto* v = d.block.Find(id)) return v->vector;
  Material* m = d.material.get();
  if (m)
    if (auto* v = m->properties.Find(id)) return v->vector;
  if (auto* v = render::Globals().Find(id)) return v->vector;
  if (m && m->shader)
    if (auto* v = m->shader->defaults.Find(id)) return v->vector;
  return Vector4(0);
}

void RenderRecording::Clear() {
  L().draws.clear();
  L().clears.clear();
  L().last_clear.clear();
}

}  // namespace engine
