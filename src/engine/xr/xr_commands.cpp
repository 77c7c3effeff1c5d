// Script commands the engine layer provides: "screenshot" (a PNG of the head camera in the data folder).
#include <algorithm>
#include <nlohmann/json.hpp>

#include "engine/files.h"
#include "engine/log.h"
#include "engine/render/camera.h"
#include "engine/render/screenshot.h"
#include "engine/xr/camera_rig.h"
#include "engine/xr/xr_script.h"

namespace engine {

namespace {

int Size(const Json& c, const char* key, int def) {
  if (!c.contains(key)) return def;
  // Read wide: reading an int would wrap 2^32 + 1 to 1.
  const Json& v = c[key];
  // Unsigned values are capped at 8193, one past the limit, before the cast, so a huge one cannot
  // turn negative and still fails the range check: 2^32 + 1 becomes 8193. Fractions and
  // non-numbers become 0 and fail too.
  const int64_t n = v.is_number_unsigned() ? static_cast<int64_t>(std::min<uint64_t>(v.get<uint64_t>(), 8193))
                    : v.is_number_integer() ? v.get<int64_t>()
                                            : 0;
  if (n < 1 || n > 8192)
    throw XrScriptError(std::string("'") + key + "' must be a whole number from 1 to 8192");
  return static_cast<int>(n);
}

// Script files come from outside: the name may not leave the data folder.
std::string FileName(const Json& c) {
  if (!c.contains("file") || !c["file"].is_string()) throw XrScriptError("'file' must be a file name");
  std::string name = c["file"].get<std::string>();
  // The explicit length 3 keeps the null byte in the searched set; without it the string would end
  // there. Any ".." is refused, even inside a name such as "a..b".
  if (name.empty() || name == "." || name.find_first_of(std::string("/\\\0", 3)) != std::string::npos ||
      name.find("..") != std::string::npos)
    throw XrScriptError("'file' must be a plain file name inside the data folder, not '" + name + "'");
  return name;
}

// Prefers the rig's enabled head camera, then its eye camera 0, then the main camera. The result
// can be null.
Camera* ScreenshotCamera() {
  if (XrCameraRig* rig = XrCameraRig::Current()) {
    if (Camera* c = rig->headCamera.get(); c && c->enabled()) return c;
    if (Camera* c = rig->eyeCamera(0)) return c;
  }
  return Camera::main();
}

// Registration happens as a side effect of initializing this constant, so no explicit call is
// needed.
const bool REGISTERED = [] {
  XrScript::CommandType shot;
  shot.fields = {"file", "width", "height"};
  // Runs the same checks as the command itself and drops the results; only the exceptions matter
  // here.
  shot.validate = [](const Json& c) {
    FileName(c);
    Size(c, "width", 1920);
    Size(c, "height", 1080);
  };
  shot.run = [](const Json& c) {
    Camera* cam = ScreenshotCamera();
    if (!cam) throw std::runtime_error("no camera to take the screenshot with");
    const auto path = Files::InDataDir(FileName(c));
    Screenshot::Capture(cam, path.string(), Size(c, "width", 1920), Size(c, "height", 1080));
    Log::Info("screenshot written to {}", path.string());
  };
  XrScript::RegisterCommand("screenshot", std::move(shot));
  return true;
}();

}  // namespace

}  // namespace engine
