// Camera: projection and view matrices, viewport conversions, the enabled cameras in rendering order
// and the pre-cull callbacks.
#include "engine/render/camera.h"

#include <algorithm>

#include "engine/log.h"
#include "engine/node.h"
#include "engine/render/render_internal.h"
#include "engine/time.h"

namespace engine {
namespace {

// Callbacks run in the order they were added. Ids start at 1 and are not handed out again, so
// removing an id twice finds nothing the second time.
struct PreCullList {
  struct Entry {
    int id;
    Camera::PreCullCallback fn;
  };
  std::vector<Entry> list;
  int next_id = 1;
};
// The list is built on first use, so a callback can be registered from another file's static
// initialiser.
PreCullList& PreCulls() {
  static PreCullList p;
  return p;
}

}  // namespace

Camera::Camera() { creation_order_ = render::NextCameraOrder(); }
// Unregisters here as well as in OnDisable, so the list of registered cameras does not keep a
// pointer to a destroyed one.
Camera::~Camera() { render::Register(this, false); }
void Camera::OnEnable() { render::Register(this, true); }
void Camera::OnDisable() { render::Register(this, false); }

int Camera::AddImageStep(ImageStep step) {
  image_steps_.emplace_back(++next_image_step_, std::move(step));
  return next_image_step_;
}

void Camera::RemoveImageStep(int id) {
  std::erase_if(image_steps_, [id](const auto& s) { return s.first == id; });
}

void Camera::Render() {
  static const int time_id = Shader::PropertyToID("_Time");
  // Fills in the time only when no value is set yet, so a value already among the globals is left
  // as it is.
  if (!render::Globals().Has(time_id)) {
    const float t = static_cast<float>(Time::time);
    render::Globals().SetVector(time_id, Vector4(t / 20, t, 2 * t, 3 * t));
  }
  render::RenderCamera(this);
}

Vector2 Camera::PixelSize() const {
  if (RenderTexture* t = targetTexture.get()) return Vector2(t->width(), t->height());
  return render::CurrentBackend()->DefaultTargetSize();
}
float Camera::aspect() const {
  Vector2 s = PixelSize();
  float w = s.x * rect.width, h = s.y * rect.height;
  // With a 1920 x 1080 target and rect.width 0.5 this is 960 / 1080, about 0.89. A zero height
  // gives 1 instead of a division by zero.
  return h > 0 ? w / h : 1.0f;
}

Matrix4x4 Camera::projectionMatrix() const {
  if (has_projection_override_) return projection_override_;
  const float a = aspect();
  if (orthographic)
    return glm::orthoLH_NO(-orthographicSize * a, orthographicSize * a, -orthographicSize, orthographicSize,
                           nearClipPlane, farClipPlane);
  return glm::perspectiveLH_NO(fieldOfView * DEG2RAD, a, nearClipPlane, farClipPlane);
}
void Camera::SetProjectionOverride(const Matrix4x4& m) {
  projection_override_ = m;
  has_projection_override_ = true;
}
Matrix4x4 Camera::worldToCameraMatrix() const {
  if (has_view_override_) return view_override_;
  if (!node()) return Matrix4x4(1.0f);
  // The node's scale is left out, so scaling the camera's node does not stretch the view.
  return Inverse(TRS(node()->position(), node()->rotation(), ONE3));
}
void Camera::SetViewOverride(const Matrix4x4& m) {
  view_override_ = m;
  has_view_override_ = true;
}

Matrix4x4 Camera::PerspectiveFromTangents(float l, float r, float u, float d, float n, float f) {
  Matrix4x4 m(0.0f);
  m[0][0] = 2 / (r - l);
  m[2][0] = -(r + l) / (r - l);
  m[1][1] = 2 / (u - d);
  m[2][1] = -(u + d) / (u - d);
  // This and the next entry map z = n to -1 and z = f to 1 once divided by w, which the 1 in
  // m[2][3] makes equal to view z.
  m[2][2] = (f + n) / (f - n);
  m[3][2] = -2 * f * n / (f - n);
  m[2][3] = 1;
  return m;
}

Vector3 Camera::WorldToViewportPoint(const Vector3& w) const {
  Vector4 view = worldToCameraMatrix() * Vector4(w, 1);
  Vector4 clip = projectionMatrix() * view;
  // Under perspective, a point in the camera's own plane has no projection, so the centre is
  // returned with its depth.
  if (clip.w == 0) return Vector3(0.5f, 0.5f, view.z);
  return Vector3(clip.x / clip.w * 0.5f + 0.5f, clip.y / clip.w * 0.5f + 0.5f, view.z);
}

Vector3 Camera::ViewportToWorldPoint(const Vector3& vp) const {
  Matrix4x4 inv_p = Inverse(projectionMatrix());
  Vector4 near = inv_p * Vector4(vp.x * 2 - 1, vp.y * 2 - 1, -1, 1);
  Vector3 p = Vector3(near) / near.w;
  // Orthographic rays are parallel, so only the depth changes. Otherwise the near-plane point
  // slides along the ray through the eye: from z 0.1 to a depth of 5 it is scaled by 50. An
  // overridden projection takes the second path.
  if (orthographic && !has_projection_override_)
    p.z = vp.z;
  else if (p.z != 0)
    p *= vp.z / p.z;
  return Vector3(Inverse(worldToCameraMatrix()) * Vector4(p, 1));
}

std::vector<Camera*> Camera::allCameras() {
  std::vector<Camera*> out;
  for (Camera* c : render::RegisteredCameras())
    if (c->isActiveAndEnabled()) out.push_back(c);
  std::stable_sort(out.begin(), out.end(), [](Camera* a, Camera* b) {
    if (a->depth != b->depth) return a->depth < b->depth;
    return a->creation_order_ < b->creation_order_;
  });
  return out;
}

Camera* Camera::main() {
  Camera* first = nullptr;
  for (Camera* c : allCameras()) {
    // The cameras arrive sorted, so among several tagged ones the lowest depth wins.
    if (c->node()->tag == "MainCamera") return c;
    if (!first) first = c;
  }
  return first;
}

int Camera::AddPreCull(PreCullCallback fn) {
  auto& p = PreCulls();
  int id = p.next_id++;
  p.list.push_back({id, std::move(fn)});
  return id;
}
void Camera::RemovePreCull(int id) {
  std::erase_if(PreCulls().list, [id](const PreCullList::Entry& e) { return e.id == id; });
}

namespace render {
void RunPreCull(Camera* cam) {
  auto& list = PreCulls().list;
  // By index: a callback may add or remove callbacks.
  for (size_t i = 0; i < list.size(); ++i) {
    // Runs a copy, because a callback that changes the list can move or destroy the stored
    // function while it executes.
    auto fn = list[i].fn;
    // An exception is logged here so that the remaining callbacks still run.
    try {
      fn(cam);
    } catch (const std::exception& e) {
      Log::Exception(e, "camera pre-cull");
    }
  }
}
}  // namespace render

}  // namespace engine
