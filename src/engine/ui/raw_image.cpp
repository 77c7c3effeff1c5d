/*
 * Draws one textured quad over the node's rectangle; a uvRect with x 0.5 and width 0.5 shows the
 * texture's right half.
 */
#include "engine/ui/raw_image.h"

#include "engine/render/texture.h"
#include "engine/ui/rect_transform.h"

namespace engine {

REGISTER_COMPONENT(RawImage);

void RawImage::PopulateMesh(std::vector<UIMeshBatch>& out) {
  RectTransform* rt = rectTransform();
  if (!rt) return;
  UIMeshBatch b;
  b.texture = texture.get();
  b.AddRect(rt->rect(), DrawColor(), {uvRect.x, uvRect.y}, {uvRect.xMax(), uvRect.yMax()});
  out.push_back(std::move(b));
}

}  // namespace engine
