// Shader assets: property ids, global shader values, and state defaults read from the fragment source.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>

#include "engine/content.h"
#include "engine/render/render_internal.h"
#include "engine/render/shader.h"

namespace engine {

// ---- property ids ----
namespace {
// Slot 0 holds the empty name, so the first name registered gets id 1 and 0 is never handed out.
// An id is always the index of its name in names; entries are never removed or reordered, which
// keeps ids valid for the whole process.
struct PropertyNames {
  std::unordered_map<std::string, int> ids;
  std::vector<std::string> names{""};
};
// Built on first call, so static initialisers in other source files can already ask for ids.
PropertyNames& Names() {
  static PropertyNames n;
  return n;
}
}  // namespace

int Shader::PropertyToID(std::string_view name) {
  auto& n = Names();
  auto it = n.ids.find(std::string(name));
  if (it != n.ids.end()) return it->second;
  // Taken before the push, so it equals the index the new name is about to occupy.
  int id = static_cast<int>(n.names.size());
  n.names.emplace_back(name);
  n.ids.emplace(std::string(name), id);
  return id;
}

// An id of 0, a negative id or one not yet issued gives the empty string. The reference otherwise
// points into the names vector, which registering another name may reallocate, so copy it if it
// has to last.
const std::string& Shader::PropertyName(int id) {
  auto& n = Names();
  static const std::string empty;
  return id > 0 && id < static_cast<int>(n.names.size()) ? n.names[id] : empty;
}

// ---- globals ----
namespace render {
PropertySheet& Globals() {
  static PropertySheet g;
  return g;
}
}  // namespace render

void Shader::SetGlobalFloat(int id, float v) { render::Globals().SetFloat(id, v); }
void Shader::SetGlobalVector(int id, const Vector4& v) { render::Globals().SetVector(id, v); }
void Shader::SetGlobalMatrix(int id, const Matrix4x4& m) { render::Globals().SetMatrix(id, m); }
void Shader::SetGlobalTexture(int id, Texture* t) { render::Globals().SetTexture(id, t); }
float Shader::GetGlobalFloat(int id) { return render::Globals().GetFloat(id); }
Vector4 Shader::GetGlobalVector(int id) { return render::Globals().GetVector(id); }

// ---- shader ----
namespace render {
// The match is exact and case-sensitive. ok separates a real "opaque" from the fallback returned
// for an unknown word.
BlendMode ParseBlend(const std::string& s, bool* ok) {
  *ok = true;
  if (s == "opaque") return BlendMode::Opaque;
  if (s == "alpha") return BlendMode::Alpha;
  if (s == "additive") return BlendMode::Additive;
  if (s == "premultiplied") return BlendMode::Premultiplied;
  *ok = false;
  return BlendMode::Opaque;
}
CullMode ParseCull(const std::string& s, bool* ok) {
  *ok = true;
  if (s == "back") return CullMode::Back;
  if (s == "front") return CullMode::Front;
  if (s == "off") return CullMode::Off;
  *ok = false;
  return CullMode::Back;
}
}  // namespace render

Shader::Shader(std::string n, std::string vs, std::string fs)
    : Object(std::move(n)), vertex_source_(std::move(vs)), fragment_source_(std::move(fs)) {
  // State defaults from "// key: value" lines at the top of the fragment source.
  size_t pos = 0;
  while (pos < fragment_source_.size()) {
    size_t end = fragment_source_.find('\n', pos);
    // A last line without a newline ends at the end of the source; pos then lands one past it and
    // the loop stops.
    if (end == std::string::npos) end = fragment_source_.size();
    std::string line = fragment_source_.substr(pos, end - pos);
    pos = end + 1;
    // Empty lines and #version may sit between the settings, but the first other line of code ends
    // the scan, so comments further down never change state.
    if (line.rfind("//", 0) != 0) {
      if (line.rfind("#version", 0) == 0 || line.empty()) continue;
      break;
    }
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    // For "// queue: 3000" the colon is at 8, giving key " queue" and value " 3000" before
    // trimming.
    std::string key = line.substr(2, colon - 2), value = line.substr(colon + 1);
    auto trim = [](std::string& s) {
      s.erase(0, s.find_first_not_of(" \t\r"));
      // For a string of blanks only, npos + 1 wraps to 0, so erasing the already empty string is
      // harmless.
      s.erase(s.find_last_not_of(" \t\r") + 1);
    };
    trim(key);
    trim(value);
    bool ok = false;
    if (key == "queue") {
      // strtol saturates where atoi's overflow is undefined.
      const long queue = std::strtol(value.c_str(), nullptr, 10);
      // Where long is wider than int, 3000000000 becomes INT_MAX instead of wrapping.
      renderQueue = static_cast<int>(std::clamp<long>(queue, INT_MIN, INT_MAX));
    } else if (key == "blend") {
      BlendMode b = render::ParseBlend(value, &ok);
      // An unknown word keeps the member's initial value.
      if (ok) blend = b;
    } else if (key == "cull") {
      CullMode c = render::ParseCull(value, &ok);
      if (ok) cull = c;
    } else if (key.rfind("default ", 0) == 0) {
      std::string prop = key.substr(8);
      trim(prop);
      Vector4 v(0, 0, 0, 0);
      // The count of numbers read picks the type: "0.5" is stored as a float, "1 0.5" as the
      // vector (1, 0.5, 0, 0). With no number nothing is stored.
      int n = std::sscanf(value.c_str(), "%f %f %f %f", &v.x, &v.y, &v.z, &v.w);
      if (n == 1)
        defaults.SetFloat(PropertyToID(prop), v.x);
      else if (n > 1)
        defaults.SetVector(PropertyToID(prop), v);
    }
  }
}

Shader::~Shader() { render::AssetDestroyed(this); }

Shader* Shader::Find(const std::string& n) { return Content::Load<Shader>("shaders/" + n); }

}  // namespace engine
