// The OpenXR graphics binding for OpenGL on Xlib/GLX (XR_KHR_opengl_enable): the desktop window's display,
// frame-buffer config, drawable and context.
#include <epoxy/gl.h>
#include <epoxy/glx.h>

#define XR_USE_GRAPHICS_API_OPENGL
#define XR_USE_PLATFORM_XLIB
#include <openxr/openxr.h>
#include <openxr/openxr_platform.h>

#include <fmt/format.h>

#include "engine/render/window.h"
#include "engine/xr/openxr_internal.h"

namespace engine::openxr {
namespace {

// The GL macros are widened to int64_t because OpenXR lists swapchain formats in that type.
constexpr int64_t GL_SRGB8_ALPHA8_FORMAT = GL_SRGB8_ALPHA8;
constexpr int64_t GL_RGBA8_FORMAT = GL_RGBA8;

// Make Prepare succeed before using SessionBinding(), since Prepare is what fills the structure
// the session reads.
class GlXlibBinding final : public GraphicsBinding {
 public:
  const char* Extension() const override { return XR_KHR_OPENGL_ENABLE_EXTENSION_NAME; }

  // Works in order: window handles, then the runtime's entry point, then the version check.
  // binding_ is written after all of them pass, so a false return leaves it as it was.
  bool Prepare(XrInstance instance, XrSystemId system, std::string& why) override {
    const NativeGLHandles h = Window::NativeHandles();
    if (!h.display || !h.context) {
      why = "the window has no X11/GLX context to share";
      return false;
    }
    // Extension functions are not exported by the loader, so the pointer is looked up per
    // instance. A null pointer counts as failure even if the call reports success.
    PFN_xrGetOpenGLGraphicsRequirementsKHR get = nullptr;
    if (XR_FAILED(xrGetInstanceProcAddr(instance, "xrGetOpenGLGraphicsRequirementsKHR",
                                        reinterpret_cast<PFN_xrVoidFunction*>(&get))) ||
        !get) {
      why = "the runtime has no xrGetOpenGLGraphicsRequirementsKHR";
      return false;
    }
    // OpenXR demands this call before xrCreateSession, so it has to stay even if the version check
    // were dropped.
    XrGraphicsRequirementsOpenGLKHR req{XR_TYPE_GRAPHICS_REQUIREMENTS_OPENGL_KHR};
    if (XrResult r = get(instance, system, &req); XR_FAILED(r)) {
      why = fmt::format("xrGetOpenGLGraphicsRequirementsKHR failed ({})", static_cast<int>(r));
      return false;
    }
    // epoxy gives the version as major * 10 + minor: 46 becomes 4 and 6, packed as 4.6.0 to
    // compare with the runtime's minimum.
    const XrVersion have = XR_MAKE_VERSION(epoxy_gl_version() / 10, epoxy_gl_version() % 10, 0);
    if (have < req.minApiVersionSupported) {
      why = fmt::format("the runtime needs OpenGL {}.{}, the window has {}.{}",
                        XR_VERSION_MAJOR(req.minApiVersionSupported),
                        XR_VERSION_MINOR(req.minApiVersionSupported), epoxy_gl_version() / 10,
                        epoxy_gl_version() % 10);
      return false;
    }
    binding_ = XrGraphicsBindingOpenGLXlibKHR{XR_TYPE_GRAPHICS_BINDING_OPENGL_XLIB_KHR};
    binding_.xDisplay = static_cast<Display*>(h.display);
    binding_.visualid = h.visualId;
    binding_.glxFBConfig = static_cast<GLXFBConfig>(h.fbConfig);
    binding_.glxDrawable = h.drawable;
    binding_.glxContext = static_cast<GLXContext>(h.context);
    return true;
  }

  // The pointer leads into this object, so the binding must outlive the xrCreateSession call that
  // reads it.
  const void* SessionBinding() const override { return &binding_; }

  // The outer loop runs over our preference, so the runtime's order does not matter: offered RGBA8
  // then sRGB, it still picks sRGB. `srgb` is left untouched when nothing matches.
  int64_t PickColorFormat(const std::vector<int64_t>& offered, bool& srgb) const override {
    for (int64_t want : {GL_SRGB8_ALPHA8_FORMAT, GL_RGBA8_FORMAT})
      for (int64_t f : offered)
        if (f == want) {
          srgb = f == GL_SRGB8_ALPHA8_FORMAT;
          return f;
        }
    return 0;
  }

  // Asks for the count first, then fills an array of that size. An empty result means failure,
  // with the reason in `why`.
  std::vector<uint32_t> Images(XrSwapchain swapchain, std::string& why) const override {
    uint32_t n = 0;
    if (XR_FAILED(xrEnumerateSwapchainImages(swapchain, 0, &n, nullptr)) || n == 0) {
      why = "xrEnumerateSwapchainImages failed";
      return {};
    }
    // Each element needs its type tag set before the call, or the runtime may reject the array.
    std::vector<XrSwapchainImageOpenGLKHR> images(n, {XR_TYPE_SWAPCHAIN_IMAGE_OPENGL_KHR});
    if (XR_FAILED(xrEnumerateSwapchainImages(swapchain, n, &n,
                                             reinterpret_cast<XrSwapchainImageBaseHeader*>(images.data())))) {
      why = "xrEnumerateSwapchainImages failed";
      return {};
    }
    std::vector<uint32_t> names;
    for (auto& i : images) names.push_back(i.image);
    return names;
  }

 private:
  XrGraphicsBindingOpenGLXlibKHR binding_{XR_TYPE_GRAPHICS_BINDING_OPENGL_XLIB_KHR};
};

}  // namespace

std::unique_ptr<GraphicsBinding> MakeGraphicsBinding() { return std::make_unique<GlXlibBinding>(); }

}  // namespace engine::openxr
