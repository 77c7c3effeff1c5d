// PNG reading and writing (libpng), screenshots, and PNG textures.
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <memory>

#include "engine/fields.h"
#include "engine/files.h"
#include "engine/log.h"
#include "engine/node.h"
#include "engine/render/camera.h"
#include "engine/render/graphics.h"
#include "engine/render/screenshot.h"
#include "engine/render/texture.h"

namespace engine {
namespace {

// libpng reports through these instead of stderr; the message goes into the exception.
void PngError(png_structp png, png_const_charp message) {
  // The error pointer is the std::string given to the create call. It is filled before the jump
  // because libpng does not allow an error handler to return, so nothing after the jump would run.
  if (auto* out = static_cast<std::string*>(png_get_error_ptr(png))) *out = message;
  png_longjmp(png, 1);
}
// An empty handler drops warnings; passing null would select libpng's default one, which prints
// them.
void PngWarning(png_structp, png_const_charp) {}

// 4096 x 4096: the pixels are allocated before the image data is read, so the header alone must not be
// able to ask for gigabytes.
constexpr uint64_t MAX_PNG_PIXELS = uint64_t{1} << 24;

// As the deleter of the unique_ptr in ReadPNG it closes the file on each way out, the throws
// included.
struct FileCloser {
  void operator()(FILE* f) const {
    if (f) std::fclose(f);
  }
};

}  // namespace

void Screenshot::WritePNG(const std::string& path, const std::vector<Color32>& pixels, int width, int height,
                          bool keepAlpha) {
  // The product is taken in size_t, since two large int sides could overflow before the
  // comparison.
  if (width < 1 || height < 1 || pixels.size() != static_cast<size_t>(width) * height)
    throw std::invalid_argument("Screenshot::WritePNG: pixel count does not match the size");
  // Encoded in memory and written with AtomicReplace: a failure or a kill mid-write leaves the old file.
  std::vector<uint8_t> encoded;
  std::string message;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &message, &PngError, &PngWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error("cannot write '" + path + "': out of memory");
  }
  const int channels = keepAlpha ? 4 : 3;
  // The buffers and the message exist before setjmp, because a longjmp runs no destructors for
  // objects made after it.
  std::vector<uint8_t> row(static_cast<size_t>(width) * channels);
  // setjmp returns 0 when first called and non-zero when PngError jumps back here. Throwing from
  // this point, after freeing the structs, keeps the exception from having to unwind through
  // libpng's C frames.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error("cannot write '" + path + "': " + message);
  }
  // libpng hands over the encoded bytes in pieces and each is appended to encoded. The second
  // callback is the flush, which a memory buffer has no use for.
  png_set_write_fn(
      png, &encoded,
      [](png_structp p, png_bytep data, png_size_t n) {
        auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
        out->insert(out->end(), data, data + n);
      },
      [](png_structp) {});
  // Fast compression: encoding dominates the cost of a 1080p screenshot.
  png_set_compression_level(png, 1);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               keepAlpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // PNG stores the top row first while pixels starts with the bottom one, so the loop runs
  // downwards: at height 2, row 1 is written before row 0.
  for (int y = height - 1; y >= 0; --y) {
    const Color32* src = &pixels[static_cast<size_t>(y) * width];
    for (int x = 0; x < width; ++x) {
      uint8_t* d = &row[static_cast<size_t>(x) * channels];
      d[0] = src[x].r;
      d[1] = src[x].g;
      d[2] = src[x].b;
      if (keepAlpha) d[3] = src[x].a;
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  // The structs are freed before the file is replaced, so an exception from that step cannot leak
  // them.
  png_destroy_write_struct(&png, &info);
  // A relative path names a file in the working directory, as fopen took it, not in the data folder.
  Files::AtomicReplace(std::filesystem::absolute(path), encoded);
}

// Returns RGBA pixels, bottom row first. width and height must not be null and are written only on
// success.
std::vector<Color32> Screenshot::ReadPNG(const std::string& path, int* width, int* height) {
  std::unique_ptr<FILE, FileCloser> f(std::fopen(path.c_str(), "rb"));
  if (!f) throw std::runtime_error("cannot open '" + path + "'");
  uint8_t sig[8] = {};
  // The signature is checked before any libpng state exists, so this throw has only the file to
  // clean up.
  if (std::fread(sig, 1, 8, f.get()) != 8 || png_sig_cmp(sig, 0, 8) != 0)
    throw std::runtime_error("'" + path + "' is not a PNG file");
  std::string message;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &message, &PngError, &PngWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info) {
    png_destroy_read_struct(&png, &info, nullptr);
    throw std::runtime_error("cannot read '" + path + "': out of memory");
  }
  std::vector<Color32> pixels;
  std::vector<png_bytep> rows;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    throw std::runtime_error("'" + path + "': not a readable PNG (" + message + ")");
  }
  png_init_io(png, f.get());
  // The eight signature bytes are already consumed; without this call libpng would look for them
  // again and reject the file.
  png_set_sig_bytes(png, 8);
  png_read_info(png, info);
  const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  // Both limits apply: 16384 x 1024 is exactly 16777216 pixels and passes, 16384 x 1025 does not,
  // though each side is in range. Multiplying as uint64_t avoids a 32-bit wrap.
  if (w == 0 || h == 0 || w > 16384 || h > 16384 || uint64_t{w} * h > MAX_PNG_PIXELS) {
    png_destroy_read_struct(&png, &info, nullptr);
    throw std::runtime_error("'" + path + "': image size out of range");
  }
  const int color_type = png_get_color_type(png, info);
  // These transforms bring every colour type to 8-bit RGBA, the layout the row pointers into
  // Color32 storage rely on. An image left at another depth or channel count would give rows of a
  // different length.
  if (png_get_bit_depth(png, info) == 16) png_set_strip_16(png);
  if (color_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (color_type == PNG_COLOR_TYPE_GRAY && png_get_bit_depth(png, info) < 8)
    png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (color_type == PNG_COLOR_TYPE_GRAY || color_type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  // Adds an opaque alpha to images that have none; those with their own alpha, or one made from
  // tRNS, keep it.
  png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  // Has to follow the transform requests, since it makes them take effect on the row layout.
  png_read_update_info(png, info);
  // pixels gets its final size before rows points into it; a later resize could move the storage
  // and leave the pointers dangling. With h = 3, file row 0 goes to pixel row 2.
  pixels.resize(static_cast<size_t>(w) * h);
  rows.resize(h);
  // Rows bottom to top, as textures keep them.
  for (png_uint_32 y = 0; y < h; ++y)
    rows[y] = reinterpret_cast<png_bytep>(&pixels[static_cast<size_t>(h - 1 - y) * w]);
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  *width = static_cast<int>(w);
  *height = static_cast<int>(h);
  return pixels;
}

Texture2D* Texture2D::LoadPNG(const std::string& file, bool mipChain, bool linear) {
  int w = 0, h = 0;
  std::vector<Color32> px;
  // Read failures are reported as malformed content; exceptions that are not std::runtime_error
  // pass through unchanged.
  try {
    px = Screenshot::ReadPNG(file, &w, &h);
  } catch (const std::runtime_error& e) {
    throw ContentError(e.what(), ContentErrorCode::Malformed);
  }
  auto* t = NewAsset<Texture2D>(w, h, mipChain, linear);
  t->SetPixels32(px);
  return t;
}

void Screenshot::Capture(Camera* camera, const std::string& path, int width, int height) {
  if (!camera || !camera->node()) throw std::invalid_argument("Screenshot::Capture: no camera");
  if (width < 1 || height < 1 || width > 16384 || height > 16384)
    throw std::invalid_argument("Screenshot::Capture: size out of range");
  RenderTexture* rt = RenderTexture::GetTemporary(width, height, 24, false);
  Ref<RenderTexture> previous = camera->targetTexture;
  const Rect previous_rect = camera->rect;
  camera->targetTexture = rt;
  // The full rect makes the view fill the image even if the camera normally covers just part of
  // its target.
  camera->rect = Rect{0, 0, 1, 1};
  std::vector<Color32> pixels;
  try {
    camera->Render();
    pixels = Graphics::ReadPixels(rt, RectInt{0, 0, width, height});
  } catch (...) {
    // The same restoring as on the normal path, so a failed render or read-back leaves the camera
    // with its own target and rect and returns the temporary texture.
    camera->targetTexture = previous;
    camera->rect = previous_rect;
    RenderTexture::ReleaseTemporary(rt);
    throw;
  }
  camera->targetTexture = previous;
  camera->rect = previous_rect;
  RenderTexture::ReleaseTemporary(rt);
  // Runs after the camera is restored, so a failed write cannot leave it changed. The alpha
  // channel is left out.
  WritePNG(path, pixels, width, height, false);
}

}  // namespace engine
