// Textures. Texture2D keeps its pixels on the CPU (rows bottom to top, RGBA8) and uploads on Apply();
// it loads from PNG. RenderTexture is a GPU colour target with an optional depth buffer; temporary
// ones come from a pool keyed by their description (GetTemporary / ReleaseTemporary) and are reused,
// so a caller that asks for the same size every frame allocates nothing after the first.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/object.h"
#include "engine/render/render_types.h"

namespace engine {

class Texture : public Object {
 public:
  ~Texture() override;

  int width() const { return width_; }
  int height() const { return height_; }

  FilterMode filterMode = FilterMode::Bilinear;
  WrapMode wrapMode = WrapMode::Repeat;
  float mipMapBias = 0;
  int anisoLevel = 1;

  // Bumped when pixels or sampling settings change (the backend re-uploads or re-applies them).
  uint64_t version() const { return version_; }
  void Touch() { ++version_; }

 protected:
  Texture() = default;
  int width_ = 0;
  int height_ = 0;
  uint64_t version_ = 1;
};

class Texture2D final : public Texture {
 public:
  // `linear` tells whether the pixels are data rather than colours; the renderer works in gamma space,
  // so both kinds are sampled as stored.
  Texture2D(int width, int height, bool mipChain = false, bool linear = false);

  // Reads a PNG file (any colour type libpng accepts, converted to RGBA8). Throws ContentError naming
  // the file when it cannot be read or decoded.
  static Texture2D* LoadPNG(const std::string& file, bool mipChain = true, bool linear = false);

  bool mipChain() const { return mip_chain_; }
  bool linear() const { return linear_; }

  const std::vector<Color32>& GetPixels32() const { return pixels_; }
  // Must hold width * height pixels; throws std::invalid_argument otherwise.
  void SetPixels32(const std::vector<Color32>& pixels);
  void SetPixel(int x, int y, const Color& c);
  Color GetPixel(int x, int y) const;
  // Resizes (pixels become transparent black).
  void Reinitialize(int width, int height);
  // Marks the pixels for upload (mips regenerated when the texture has a chain).
  void Apply() { Touch(); }

 private:
  std::vector<Color32> pixels_;
  bool mip_chain_;
  bool linear_;
};

struct RenderTextureDescriptor {
  int width = 256;
  int height = 256;
  int depthBits = 0;  // 0, 16, 24 or 32
  bool sRGB = false;
  bool useMipMap = false;
  bool autoGenerateMips = true;  // with useMipMap: regenerated after each render into it
  bool operator==(const RenderTextureDescriptor&) const = default;
};

class RenderTexture final : public Texture {
 public:
  explicit RenderTexture(const RenderTextureDescriptor& desc);
  RenderTexture(int width, int height, int depthBits = 0, bool sRGB = false);
  ~RenderTexture() override;

  const RenderTextureDescriptor& descriptor() const { return desc_; }
  int depthBits() const { return desc_.depthBits; }
  bool sRGB() const { return desc_.sRGB; }
  bool useMipMap() const { return desc_.useMipMap; }
  // Settings before first use; changing the size later reallocates on the GPU.
  void SetUseMipMap(bool on, bool autoGenerate = true);
  void Resize(int width, int height);

  // A target around a GL texture made elsewhere (a headset swapchain image): the engine renders into it
  // with a depth buffer of its own and never frees or resizes the texture. The caller owns the wrapper and
  // keeps it no longer than the texture lives.
  static std::unique_ptr<RenderTexture> WrapNative(uint32_t glTexture, int width, int height,
                                                   int depthBits = 24);
  // The wrapped GL texture name, 0 for the engine's own textures.
  uint32_t nativeTexture() const { return native_; }

  // Rebuilds the mip chain now (for textures filled by CopyTexture, or with autoGenerateMips off).
  void GenerateMips();

  // The pool: a released texture with an equal descriptor is handed out again (its sampling settings
  // are reset to bilinear, clamp, bias 0). Temporary textures are owned by the caller until released;
  // releasing one that is not from the pool or already released logs a warning and does nothing.
  static RenderTexture* GetTemporary(const RenderTextureDescriptor& desc);
  static RenderTexture* GetTemporary(int width, int height, int depthBits = 0, bool sRGB = false);
  static void ReleaseTemporary(RenderTexture* rt);
  // Frees pooled textures that nobody holds.
  static void ReleaseUnusedTemporaries();
  static size_t PooledCount();  // free textures waiting in the pool
  static size_t TemporaryInUseCount();

 private:
  friend struct RenderTexturePool;
  RenderTextureDescriptor desc_;
  bool temporary_ = false;
  bool in_use_ = false;
  uint32_t native_ = 0;
};

}  // namespace engine
