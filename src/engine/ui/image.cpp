/*
 * Turns an image into one quad, and supplies the quad builders that other graphics use to fill
 * their batches. The fill fraction trims the rectangle and its texture region alike before the
 * quad is made.
 */
#include "engine/ui/image.h"

#include "engine/render/texture.h"
#include "engine/ui/rect_transform.h"

namespace engine {

REGISTER_COMPONENT(Image);

void UIMeshBatch::AddQuad(const Vector3& p0, const Vector3& p1, const Vector3& p2, const Vector3& p3,
                          const Vector2& uv0, const Vector2& uv1, const Color& c) {
  // Indices are relative to the whole batch: a second quad starts at base 4 and adds 4, 5, 6 and
  // 4, 6, 7.
  auto base = static_cast<uint32_t>(vertices.size());
  vertices.push_back({p0, {uv0.x, uv0.y}, c});
  vertices.push_back({p1, {uv0.x, uv1.y}, c});
  vertices.push_back({p2, {uv1.x, uv1.y}, c});
  vertices.push_back({p3, {uv1.x, uv0.y}, c});
  // Lower left, upper left, upper right, lower right: clockwise seen from the front (-Z side).
  indices.insert(indices.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
}

void UIMeshBatch::AddRect(const Rect& r, const Color& c, Vector2 uvMin, Vector2 uvMax) {
  AddQuad(Vector3(r.x, r.y, 0), Vector3(r.x, r.yMax(), 0), Vector3(r.xMax(), r.yMax(), 0),
          Vector3(r.xMax(), r.y, 0), uvMin, uvMax, c);
}

void Image::PopulateMesh(std::vector<UIMeshBatch>& out) {
  RectTransform* rt = rectTransform();
  if (!rt) return;
  Rect r = rt->rect();
  Rect uv = uvRect;
  float f = Clamp01(fillAmount);
  if (f <= 0) return;
  if (f < 1) {
    // Keeps the fraction f of one axis, from its start (or its end when reversed).
    auto shrink = [&](float& start, float& length) {
      // With length 200, start 0 and f = 0.25, kept is 50; reversed, the start moves to 150.
      const float kept = length * f;
      if (fillReverse) start += length - kept;
      length = kept;
    };
    const bool horizontal = fillMethod == FillMethod::Horizontal;
    shrink(horizontal ? r.x : r.y, horizontal ? r.width : r.height);
    // The same cut on the texture region crops the picture instead of squeezing it.
    shrink(horizontal ? uv.x : uv.y, horizontal ? uv.width : uv.height);
  }
  UIMeshBatch b;
  // A texture set from code wins over the content one.
  b.texture = runtimeTexture ? runtimeTexture.get() : texture;
  b.AddRect(r, DrawColor(), {uv.x, uv.y}, {uv.xMax(), uv.yMax()});
  out.push_back(std::move(b));
}

}  // namespace engine
