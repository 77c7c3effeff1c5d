// Texture assets: 2-D textures, render textures and the pool of temporary render textures.
#include <algorithm>
#include <stdexcept>

#include "engine/log.h"
#include "engine/render/render_internal.h"
#include "engine/render/texture.h"

namespace engine {

// ---- textures ----
Texture::~Texture() { render::AssetDestroyed(this); }

Texture2D::Texture2D(int w, int h, bool mipChain, bool linear) : mip_chain_(mipChain), linear_(linear) {
  // Checked before the allocation, where a negative size would turn into a huge unsigned one.
  if (w < 1 || h < 1 || w > 16384 || h > 16384)
    throw std::invalid_argument("Texture2D: size must be 1..16384, got " + std::to_string(w) + "x" +
                                std::to_string(h));
  width_ = w;
  height_ = h;
  pixels_.assign(static_cast<size_t>(w) * h, Color32(0, 0, 0, 0));
}

// Replaces the whole image and bumps the version itself, so no Apply is needed afterwards.
void Texture2D::SetPixels32(const std::vector<Color32>& p) {
  if (p.size() != pixels_.size())
    throw std::invalid_argument("Texture2D::SetPixels32: " + std::to_string(p.size()) + " pixels for a " +
                                std::to_string(width_) + "x" + std::to_string(height_) + " texture");
  pixels_ = p;
  Touch();
}
// Writes outside the image are ignored. The version is left alone, so many pixels can be set and
// then uploaded together by one Apply.
void Texture2D::SetPixel(int x, int y, const Color& c) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  // Rows are stored one after another: in a texture 4 wide, pixel (1, 2) is at index 9.
  pixels_[static_cast<size_t>(y) * width_ + x] = Color32::FromColor(c);
}
// Unlike SetPixel, coordinates outside are pulled to the nearest edge pixel, whatever wrapMode
// says.
Color Texture2D::GetPixel(int x, int y) const {
  x = Clamp(x, 0, width_ - 1);
  y = Clamp(y, 0, height_ - 1);
  return pixels_[static_cast<size_t>(y) * width_ + x].ToColor();
}
void Texture2D::Reinitialize(int w, int h) {
  // Throws before anything changes, so a rejected size leaves the texture intact.
  if (w < 1 || h < 1 || w > 16384 || h > 16384) throw std::invalid_argument("Texture2D: bad size");
  width_ = w;
  height_ = h;
  pixels_.assign(static_cast<size_t>(w) * h, Color32(0, 0, 0, 0));
  Touch();
}

// ---- render textures and their pool ----
struct RenderTexturePool {
  // GetTemporary and ReleaseTemporary move a texture between these two lists, and its in_use_ flag
  // must agree with the list it is in.
  std::vector<RenderTexture*> free;
  std::vector<RenderTexture*> in_use;
  static RenderTexturePool& Get() {
    static RenderTexturePool p;
    return p;
  }
  // Called from the destructor. A temporary can be destroyed while held or while pooled, so both
  // lists are searched; a pointer left behind would be dereferenced by a later GetTemporary.
  void Forget(RenderTexture* rt) {
    std::erase(free, rt);
    std::erase(in_use, rt);
  }
};

namespace {
void CheckDescriptor(const RenderTextureDescriptor& d) {
  if (d.width < 1 || d.height < 1 || d.width > 16384 || d.height > 16384)
    throw std::invalid_argument("RenderTexture: size must be 1..16384, got " + std::to_string(d.width) + "x" +
                                std::to_string(d.height));
  if (d.depthBits != 0 && d.depthBits != 16 && d.depthBits != 24 && d.depthBits != 32)
    throw std::invalid_argument("RenderTexture: depth bits must be 0, 16, 24 or 32");
}
}  // namespace

RenderTexture::RenderTexture(const RenderTextureDescriptor& desc) : desc_(desc) {
  CheckDescriptor(desc);
  width_ = desc.width;
  height_ = desc.height;
  // Replaces the Repeat default inherited from Texture.
  wrapMode = WrapMode::Clamp;
}
RenderTexture::RenderTexture(int w, int h, int depthBits, bool sRGB)
    : RenderTexture(RenderTextureDescriptor{w, h, depthBits, sRGB, false, true}) {}

RenderTexture::~RenderTexture() {
  if (temporary_) RenderTexturePool::Get().Forget(this);
}

std::unique_ptr<RenderTexture> RenderTexture::WrapNative(uint32_t glTexture, int width, int height,
                                                         int depthBits) {
  // 0 is what nativeTexture returns for the engine's own textures, so it cannot stand for a
  // wrapped one.
  if (glTexture == 0) throw std::invalid_argument("RenderTexture: no native texture to wrap");
  auto rt =
      std::make_unique<RenderTexture>(RenderTextureDescriptor{width, height, depthBits, false, false, false});
  rt->native_ = glTexture;
  return rt;
}

// The flags are part of the descriptor the pool compares. A temporary changed here and then
// released only matches requests for the changed description.
void RenderTexture::SetUseMipMap(bool on, bool autoGenerate) {
  desc_.useMipMap = on;
  desc_.autoGenerateMips = autoGenerate;
  Touch();
}
void RenderTexture::Resize(int w, int h) {
  // The new size is checked on a copy, so a throw leaves the descriptor, width and height as they
  // were.
  RenderTextureDescriptor d = desc_;
  d.width = w;
  d.height = h;
  CheckDescriptor(d);
  desc_ = d;
  width_ = w;
  height_ = h;
  Touch();
}
void RenderTexture::GenerateMips() { render::CurrentBackend()->GenerateMips(this); }

RenderTexture* RenderTexture::GetTemporary(const RenderTextureDescriptor& desc) {
  CheckDescriptor(desc);
  auto& pool = RenderTexturePool::Get();
  for (size_t i = 0; i < pool.free.size(); ++i) {
    RenderTexture* rt = pool.free[i];
    // Every descriptor field must be equal. A texture already queued for destruction may still be
    // listed until its destructor runs, and must not be handed out again.
    if (rt->desc_ == desc && !rt->IsDestroyPending()) {
      pool.free.erase(pool.free.begin() + static_cast<long>(i));
      rt->in_use_ = true;
      // The previous holder may have changed the sampling, so it is reset, and Touch makes the
      // backend apply it again. The old image is not cleared here.
      rt->filterMode = FilterMode::Bilinear;
      rt->wrapMode = WrapMode::Clamp;
      rt->mipMapBias = 0;
      rt->Touch();
      pool.in_use.push_back(rt);
      return rt;
    }
  }
  auto* rt = NewAsset<RenderTexture>(desc);
  rt->name = "TempBuffer " + std::to_string(desc.width) + "x" + std::to_string(desc.height);
  rt->temporary_ = true;
  rt->in_use_ = true;
  pool.in_use.push_back(rt);
  return rt;
}

RenderTexture* RenderTexture::GetTemporary(int w, int h, int depthBits, bool sRGB) {
  // The last two flags match those of the short constructor; other values would make a different
  // pool key.
  return GetTemporary(RenderTextureDescriptor{w, h, depthBits, sRGB, false, true});
}

void RenderTexture::ReleaseTemporary(RenderTexture* rt) {
  if (!rt) return;
  auto& pool = RenderTexturePool::Get();
  // temporary_ stays set while a texture waits in the pool, so in_use_ is what catches a second
  // release. Listing it twice in free would give one texture to two callers.
  if (!rt->temporary_ || !rt->in_use_) {
    Log::Warning("RenderTexture::ReleaseTemporary: '{}' is not a temporary texture in use", rt->name);
    return;
  }
  rt->in_use_ = false;
  std::erase(pool.in_use, rt);
  pool.free.push_back(rt);
}

void RenderTexture::ReleaseUnusedTemporaries() {
  auto& pool = RenderTexturePool::Get();
  // The list is emptied before anything is destroyed, because each destructor calls Forget, which
  // erases from pool.free and could disturb a loop running over it.
  auto free = std::move(pool.free);
  pool.free.clear();
  for (auto* rt : free) Destroy(rt);
}

size_t RenderTexture::PooledCount() { return RenderTexturePool::Get().free.size(); }
size_t RenderTexture::TemporaryInUseCount() { return RenderTexturePool::Get().in_use.size(); }

}  // namespace engine
