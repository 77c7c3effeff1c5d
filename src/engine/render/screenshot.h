// Screenshot: renders a camera once into a temporary render texture, reads it back and writes a PNG
// (RGB, 8 bits per channel, libpng). Needs a GL backend; with the recording backend the image is the
// camera's clear colour.
#pragma once

#include <string>
#include <vector>

#include "engine/render/render_types.h"

namespace engine {

class Camera;

class Screenshot {
 public:
  // Throws std::runtime_error naming the file when it cannot be written, std::invalid_argument for a null
  // camera or a size outside 1..16384.
  static void Capture(Camera* camera, const std::string& path, int width = 1920, int height = 1080);
  // Writes pixels (rows bottom to top, as ReadPixels gives them) as a PNG; alpha kept when asked.
  static void WritePNG(const std::string& path, const std::vector<Color32>& pixels, int width, int height,
                       bool keepAlpha = false);
  // Reads a PNG into pixels, rows bottom to top; throws std::runtime_error naming the file.
  static std::vector<Color32> ReadPNG(const std::string& path, int* width, int* height);
};

}  // namespace engine
