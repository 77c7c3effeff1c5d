// Inside the OpenXR backend: the graphics binding one file provides (openxr_gl_xlib.cpp today; an EGL or
// Android binding would be another file with the same functions). Only the backend's .cpp files include it.
#pragma once

#include <openxr/openxr.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace engine::openxr {

class GraphicsBinding {
 public:
  virtual ~GraphicsBinding() = default;
  // The instance extension the binding needs.
  virtual const char* Extension() const = 0;
  // Checks the runtime's graphics requirements against the current context and fills the session binding.
  // False with the reason in `why`.
  virtual bool Prepare(XrInstance instance, XrSystemId system, std::string& why) = 0;
  // The structure chained into XrSessionCreateInfo::next.
  virtual const void* SessionBinding() const = 0;
  // The colour format to ask for among the runtime's, sRGB first; 0 when none fits.
  virtual int64_t PickColorFormat(const std::vector<int64_t>& offered, bool& srgb) const = 0;
  // The GL texture names of a swapchain's images.
  virtual std::vector<uint32_t> Images(XrSwapchain swapchain, std::string& why) const = 0;
};

std::unique_ptr<GraphicsBinding> MakeGraphicsBinding();

}  // namespace engine::openxr
