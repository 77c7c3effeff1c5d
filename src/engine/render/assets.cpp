// Shader, material, property sheet, mesh and texture assets, and the temporary render texture pool.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "engine/content.h"
#include "engine/log.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/render/render_internal.h"
#include "engine/render/shader.h"
#include "engine/render/texture.h"

namespace engine {

// ---- property ids ----
namespace {
struct PropertyNames {
  std::unordered_map<std::string, int> ids;
  // Indexed by id. The first slot is taken from the start, so the first registered name gets id 1
  // and 0 stands for no property.
  std::vector<std::string> names{""};
};
// A function-local static is built on first use, so static initialisers elsewhere can already ask
// for ids.
PropertyNames& Names() {
  static PropertyNames n;
  return n;
}
}  // namespace

int Shader::PropertyToID(std::string_view name) {
  auto& n = Names();
  auto it = n.ids.find(std::string(name));
  if (it != n.ids.end()) return it->second;
  // The next id is the list's length before the push, which keeps ids and list positions equal.
  // Names are not removed, so an id stays valid for the whole run.
  int id = static_cast<int>(n.names.size());
  n.names.emplace_back(name);
  n.ids.emplace(std::string(name), id);
  return id;
}

const std::string& Shader::PropertyName(int id) {
  auto& n = Names();
  static const std::string empty;
  return id > 0 && id < static_cast<int>(n.names.size()) ? n.names[id] : empty;
}

// ---- property sheet ----
PropertyValue& PropertySheet::Slot(int id, PropertyType type) {
  // Setters go through here, so an id has at most one entry. Reusing an entry changes only its
  // type: the fields of the former type keep their old contents, which is why the matrix and
  // texture getters check the type. The returned reference lasts only until the next entry is
  // added.
  for (auto& v : values_)
    if (v.id == id) {
      v.type = type;
      return v;
    }
  values_.push_back(PropertyValue{});
  values_.back().id = id;
  values_.back().type = type;
  return values_.back();
}

// A float lives in the x of the vector field, so floats and vectors can be read as each other:
// after SetFloat(id, 2), GetVector gives (2, 0, 0, 0), and GetFloat on a vector gives its x.
void PropertySheet::SetFloat(int id, float v) { Slot(id, PropertyType::Float).vector = Vector4(v, 0, 0, 0); }
void PropertySheet::SetVector(int id, const Vector4& v) { Slot(id, PropertyType::Vector).vector = v; }
void PropertySheet::SetMatrix(int id, const Matrix4x4& m) { Slot(id, PropertyType::Matrix).matrix = m; }
void PropertySheet::SetTexture(int id, Texture* t) { Slot(id, PropertyType::Texture).texture = t; }

const PropertyValue* PropertySheet::Find(int id) const {
  for (auto& v : values_)
    if (v.id == id) return &v;
  return nullptr;
}
float PropertySheet::GetFloat(int id, float fallback) const {
  auto* v = Find(id);
  return v ? v->vector.x : fallback;
}
Vector4 PropertySheet::GetVector(int id, const Vector4& fallback) const {
  auto* v = Find(id);
  return v ? v->vector : fallback;
}
Matrix4x4 PropertySheet::GetMatrix(int id, const Matrix4x4& fallback) const {
  auto* v = Find(id);
  // An entry that was a matrix and then became a float still holds the old matrix. The type check
  // returns the fallback instead of that stale value.
  return v && v->type == PropertyType::Matrix ? v->matrix : fallback;
}
Texture* PropertySheet::GetTexture(int id) const {
  auto* v = Find(id);
  return v && v->type == PropertyType::Texture ? v->texture.get() : nullptr;
}
void PropertySheet::Remove(int id) {
  std::erase_if(values_, [id](const PropertyValue& v) { return v.id == id; });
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
namespace {
// The match is exact and case-sensitive. An unknown word returns Opaque with ok false, so callers
// must test ok before they trust the result. ParseCull works the same way with Back.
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
}  // namespace

Shader::Shader(std::string n, std::string vs, std::string fs)
    : Object(std::move(n)), vertex_source_(std::move(vs)), fragment_source_(std::move(fs)) {
  // State defaults from "// key: value" lines at the top of the fragment source.
  size_t pos = 0;
  while (pos < fragment_source_.size()) {
    size_t end = fragment_source_.find('\n', pos);
    if (end == std::string::npos) end = fragment_source_.size();
    std::string line = fragment_source_.substr(pos, end - pos);
    pos = end + 1;
    // Blank and #version lines may stand between the header comments. The first other line that is
    // not a comment ends the scan, so comments further down the source cannot change state.
    if (line.rfind("//", 0) != 0) {
      if (line.rfind("#version", 0) == 0 || line.empty()) continue;
      break;
    }
    auto colon = line.find(':');
    // A comment without a colon is ordinary prose and is skipped, as is one whose key matches
    // nothing below.
    if (colon == std::string::npos) continue;
    // For "// queue: 3000" this cuts out " queue" and " 3000", which trim then reduces to "queue"
    // and "3000".
    std::string key = line.substr(2, colon - 2), value = line.substr(colon + 1);
    auto trim = [](std::string& s) {
      // On an all-blank string, find_first_not_of returns npos and the whole string is erased. The
      // second search then also returns npos, and npos + 1 wraps to 0, so the last erase is
      // harmless.
      s.erase(0, s.find_first_not_of(" \t\r"));
      s.erase(s.find_last_not_of(" \t\r") + 1);
    };
    trim(key);
    trim(value);
    bool ok = false;
    if (key == "queue") {
      // strtol saturates where atoi's overflow is undefined.
      const long queue = std::strtol(value.c_str(), nullptr, 10);
      // The clamp matters where long is wider than int, since the cast alone would not keep an
      // oversized value in range. Text that is not a number gives 0.
      renderQueue = static_cast<int>(std::clamp<long>(queue, INT_MIN, INT_MAX));
    } else if (key == "blend") {
      BlendMode b = ParseBlend(value, &ok);
      // An unknown word leaves the shader's default in place, whereas Material::FromJson rejects
      // one with an error.
      if (ok) blend = b;
    } else if (key == "cull") {
      CullMode c = ParseCull(value, &ok);
      if (ok) cull = c;
    } else if (key.rfind("default ", 0) == 0) {
      // The prefix "default " is 8 characters long, so "default _Gloss" leaves "_Gloss".
      std::string prop = key.substr(8);
      trim(prop);
      Vector4 v(0, 0, 0, 0);
      // sscanf returns how many numbers it read. One makes a float property and two to four a
      // vector whose missing parts stay 0: "1 0.5" becomes (1, 0.5, 0, 0). With no number, no
      // default is set.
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

// ---- material ----
Material::Material(Shader* s) : shader(s) {
  // The shader's state is copied once, so later changes to the shader's fields do not reach this
  // material. Without a shader the members keep their own defaults.
  if (s) {
    name = s->name;
    renderQueue = s->renderQueue;
    blend = s->blend;
    cull = s->cull;
    // Only opaque materials write depth by default. A blended surface that wrote depth would hide
    // things behind it that are drawn later.
    zWrite = s->blend == BlendMode::Opaque;
  }
}
Material::~Material() = default;

Material* Material::Copy(const Material* source) {
  if (!source) throw std::invalid_argument("Material::Copy of a null material");
  // The constructor first takes the shader's state, and the assignments below replace it with the
  // source's, including any overrides. The shader is shared, while the copy gets a property sheet
  // of its own.
  auto* m = NewAsset<Material>(source->shader.get());
  m->name = source->name;
  m->properties = source->properties;
  m->renderQueue = source->renderQueue;
  m->blend = source->blend;
  m->cull = source->cull;
  m->zWrite = source->zWrite;
  m->zTest = source->zTest;
  return m;
}

// Looks only in the material's own sheet and falls back to white. A default declared by the shader
// is not consulted here.
Color Material::color() const { return properties.GetVector(Shader::PropertyToID("_Color"), COLOR_WHITE); }
void Material::SetMainColor(const Color& c) { SetColor("_Color", c); }
Texture* Material::mainTexture() const { return GetTexture("_MainTex"); }
void Material::SetMainTexture(Texture* t) { SetTexture("_MainTex", t); }

Material* Material::FromJson(const nlohmann::json& j, const std::string& file) {
  // Always throws, so the code after each call can rely on the check having passed.
  auto fail = [&](const std::string& field, const std::string& what) -> void {
    throw ContentError(file + ": field '" + field + "': " + what);
  };
  if (!j.is_object()) fail("", "expected an object");
  // Both checks come before the shader lookup and NewAsset, so a file that fails them creates no
  // material.
  if (!j.contains("shader") || !j["shader"].is_string()) fail("shader", "missing or not a string");
  Shader* sh = Shader::Find(j["shader"].get<std::string>());
  auto* m = NewAsset<Material>(sh);
  m->name = file;
  for (auto& [key, value] : j.items()) {
    if (key == "shader" || key == "type") continue;
    if (key == "queue") {
      if (!value.is_number_integer()) fail(key, "expected an integer");
      m->renderQueue = value.get<int>();
    } else if (key == "blend" || key == "cull") {
      if (!value.is_string()) fail(key, "expected a string");
      bool ok = false;
      if (key == "blend") {
        m->blend = ParseBlend(value.get<std::string>(), &ok);
        // Depth writing follows the blend mode unless the file sets zWrite itself. Testing for the
        // key, rather than relying on order, keeps an explicit zWrite from being overwritten.
        if (ok && !j.contains("zWrite")) m->zWrite = m->blend == BlendMode::Opaque;
      } else {
        m->cull = ParseCull(value.get<std::string>(), &ok);
      }
      // One check serves both branches, since each parser reports through ok.
      if (!ok) fail(key, "unknown value '" + value.get<std::string>() + "'");
    } else if (key == "zWrite" || key == "zTest") {
      if (!value.is_boolean()) fail(key, "expected true or false");
      (key == "zWrite" ? m->zWrite : m->zTest) = value.get<bool>();
    } else if (key == "properties") {
      if (!value.is_object()) fail(key, "expected an object");
      for (auto& [pname, pv] : value.items()) {
        int id = Shader::PropertyToID(pname);
        if (pv.is_number()) {
          m->properties.SetFloat(id, pv.get<float>());
        } else if (pv.is_array() && pv.size() >= 2 && pv.size() <= 4 &&
                   std::all_of(pv.begin(), pv.end(), [](const nlohmann::json& x) { return x.is_number(); })) {
          // Two or three numbers are filled up with z = 0 and w = 1, so a colour without alpha is
          // opaque: [0.2, 0.4, 1] becomes (0.2, 0.4, 1, 1). This differs from shader header
          // defaults, where missing parts are 0.
          Vector4 v(0, 0, 0, pv.size() == 4 ? 0.0f : 1.0f);
          for (size_t i = 0; i < pv.size(); ++i) v[static_cast<int>(i)] = pv[i].get<float>();
          m->properties.SetVector(id, v);
        } else if (pv.is_string()) {
          // The static_cast relies on the type passed to LoadAny, so the two must go on naming the
          // same class.
          auto* tex = static_cast<Texture*>(Content::LoadAny(pv.get<std::string>(), typeid(Texture)));
          m->properties.SetTexture(id, tex);
        } else {
          fail("properties." + pname, "expected a number, an array of 2 to 4 numbers or a texture path");
        }
      }
    } else {
      // Unknown keys are errors, so a misspelt field is reported rather than silently ignored. A
      // new field needs its own branch above.
      fail(key, "unknown field");
    }
  }
  return m;
}

// ---- mesh ----
Mesh::Mesh() = default;
Mesh::Mesh(std::string n) : Object(std::move(n)) {}
Mesh::~Mesh() { render::AssetDestroyed(this); }

void Mesh::Clear() {
  vertices_.clear();
  normals_.clear();
  colors_.clear();
  for (auto& u : uvs_) u.clear();
  for (auto& d : uv_dims_) d = 0;
  // One empty sub-mesh remains, because a mesh should have at least sub-mesh 0: SetIndices and
  // Append index into this list.
  sub_meshes_.assign(1, SubMesh{});
  bounds_ = Bounds{};
  Touch();
}

void Mesh::SetVertices(const std::vector<Vector3>& v) {
  // Set vertices before the other streams, whose setters check their length against this one. When
  // the count changes, streams of another length are dropped: going from 4 to 6 vertices discards
  // 4 normals. With an equal count they all stay. Bounds are not recomputed here.
  const bool resized = v.size() != vertices_.size();
  vertices_ = v;
  if (resized) {
    if (normals_.size() != v.size()) normals_.clear();
    if (colors_.size() != v.size()) colors_.clear();
    for (int c = 0; c < 4; ++c)
      if (uvs_[c].size() != v.size()) {
        uvs_[c].clear();
        uv_dims_[c] = 0;
      }
  }
  Touch();
}

namespace {
void CheckCount(size_t got, size_t want, const char* what) {
  // A count of zero is accepted and means that the stream is removed. Otherwise there must be
  // exactly one entry per vertex.
  if (got != 0 && got != want)
    throw std::invalid_argument(std::string("Mesh: ") + what + " count " + std::to_string(got) +
                                " differs from the vertex count " + std::to_string(want));
}
void CheckChannel(int channel) {
  if (channel < 0 || channel > 3) throw std::out_of_range("Mesh: uv channel must be 0..3");
}
}  // namespace

void Mesh::SetNormals(const std::vector<Vector3>& n) {
  CheckCount(n.size(), vertices_.size(), "normal");
  normals_ = n;
  Touch();
}
void Mesh::SetColors(const std::vector<Color32>& c) {
  CheckCount(c.size(), vertices_.size(), "colour");
  colors_ = c;
  Touch();
}
void Mesh::SetColors(const std::vector<Color>& c) {
  CheckCount(c.size(), vertices_.size(), "colour");
  colors_.resize(c.size());
  for (size_t i = 0; i < c.size(); ++i) colors_[i] = Color32::FromColor(c[i]);
  Touch();
}
void Mesh::SetUVs(int channel, const std::vector<Vector2>& uv) {
  // Both checks run before anything is resized, so a rejected call leaves the channel as it was.
  CheckChannel(channel);
  CheckCount(uv.size(), vertices_.size(), "uv");
  uvs_[channel].resize(uv.size());
  // Every channel is stored as Vector4 whatever the input width. uv_dims_ remembers how many
  // components were given (2, 3 or 4, and 0 for an empty channel), since the padding zeros alone
  // could not tell.
  for (size_t i = 0; i < uv.size(); ++i) uvs_[channel][i] = Vector4(uv[i], 0, 0);
  uv_dims_[channel] = uv.empty() ? 0 : 2;
  Touch();
}
void Mesh::SetUVs(int channel, const std::vector<Vector3>& uv) {
  CheckChannel(channel);
  CheckCount(uv.size(), vertices_.size(), "uv");
  uvs_[channel].resize(uv.size());
  for (size_t i = 0; i < uv.size(); ++i) uvs_[channel][i] = Vector4(uv[i], 0);
  uv_dims_[channel] = uv.empty() ? 0 : 3;
  Touch();
}
void Mesh::SetUVs(int channel, const std::vector<Vector4>& uv) {
  CheckChannel(channel);
  CheckCount(uv.size(), vertices_.size(), "uv");
  uvs_[channel] = uv;
  uv_dims_[channel] = uv.empty() ? 0 : 4;
  Touch();
}

void Mesh::SetSubMeshCount(int count) {
  // Zero and negative counts become 1. Shrinking drops the last sub-meshes together with their
  // indices.
  if (count < 1) count = 1;
  sub_meshes_.resize(count);
  Touch();
}

void Mesh::SetIndices(const std::vector<uint32_t>& indices, MeshTopology topology, int subMesh,
                      bool calculateBounds) {
  if (subMesh < 0 || subMesh >= subMeshCount())
    throw std::out_of_range("Mesh '" + name + "': sub-mesh " + std::to_string(subMesh) + " out of range");
  const uint32_t n = static_cast<uint32_t>(vertices_.size());
  // All indices are checked before any is stored, so an exception leaves the sub-mesh unchanged.
  // With 4 vertices, 3 is the highest index allowed. The vertices must therefore be set first.
  for (uint32_t i : indices)
    if (i >= n)
      throw std::out_of_range("Mesh '" + name + "': index " + std::to_string(i) + " past " +
                              std::to_string(n) + " vertices");
  sub_meshes_[subMesh].indices = indices;
  sub_meshes_[subMesh].topology = topology;
  if (calculateBounds) RecalculateBounds();
  Touch();
}

const std::vector<uint32_t>& Mesh::GetIndices(int subMesh) const {
  if (subMesh < 0 || subMesh >= subMeshCount()) throw std::out_of_range("Mesh: sub-mesh out of range");
  return sub_meshes_[subMesh].indices;
}
MeshTopology Mesh::GetTopology(int subMesh) const {
  if (subMesh < 0 || subMesh >= subMeshCount()) throw std::out_of_range("Mesh: sub-mesh out of range");
  return sub_meshes_[subMesh].topology;
}
int Mesh::indexCount() const {
  size_t n = 0;
  for (auto& s : sub_meshes_) n += s.indices.size();
  return static_cast<int>(n);
}

void Mesh::RecalculateBounds() {
  if (vertices_.empty()) {
    bounds_ = Bounds{};
    return;
  }
  // Starting from the first vertex rather than from zero keeps the origin out of the box of a mesh
  // that lies away from it. All vertices count, whether or not an index uses them.
  Vector3 mn = vertices_[0], mx = vertices_[0];
  for (auto& v : vertices_) {
    mn = glm::min(mn, v);
    mx = glm::max(mx, v);
  }
  bounds_ = Bounds::FromMinMax(mn, mx);
}

void Mesh::RecalculateNormals() {
  std::vector<Vector3> n(vertices_.size(), Vector3(0));
  for (auto& s : sub_meshes_) {
    if (s.topology != MeshTopology::Triangles) continue;
    // The i + 2 test ignores one or two leftover indices at the end of the list.
    for (size_t i = 0; i + 2 < s.indices.size(); i += 3) {
      uint32_t a = s.indices[i], b = s.indices[i + 1], c = s.indices[i + 2];
      // Clockwise front faces in a left-handed world: (b - a) x (c - a) points outwards.
      Vector3 f = glm::cross(vertices_[b] - vertices_[a], vertices_[c] - vertices_[a]);
      // The cross product is left unnormalised: its length is twice the triangle's area, so larger
      // faces weigh more in the normal of a shared vertex. Normalising happens once, after all
      // faces are summed.
      n[a] += f;
      n[b] += f;
      n[c] += f;
    }
  }
  for (auto& v : n) v = Normalize(v);
  normals_ = std::move(n);
  Touch();
}

void Mesh::Append(const Mesh& o, const Matrix4x4& m, int subMesh) {
  // Appending to a sub-mesh past the end creates it and those before it.
  if (subMesh >= subMeshCount()) SetSubMeshCount(subMesh + 1);
  // Taken before any vertex is added: base is the offset for the appended indices and the length
  // to which existing streams are padded.
  const size_t base = vertices_.size(), add = o.vertices_.size();
  // Give every stream the full length before mixing meshes that have different streams.
  const bool want_normals = !normals_.empty() || !o.normals_.empty() || base == 0;
  const bool want_colors = !colors_.empty() || !o.colors_.empty();
  if (want_normals && normals_.size() < base) normals_.resize(base, Vector3(0, 1, 0));
  if (want_colors && colors_.size() < base) colors_.resize(base, Color32(255, 255, 255, 255));
  // The inverse transpose keeps normals perpendicular to their surface under uneven scaling, where
  // the plain matrix would tilt them.
  const glm::mat3 nm = glm::transpose(glm::inverse(glm::mat3(m)));
  for (size_t i = 0; i < add; ++i) {
    vertices_.push_back(MultiplyPoint3x4(m, o.vertices_[i]));
    if (want_normals)
      normals_.push_back(i < o.normals_.size() ? Normalize(nm * o.normals_[i]) : Vector3(0, 1, 0));
    if (want_colors) colors_.push_back(i < o.colors_.size() ? o.colors_[i] : Color32(255, 255, 255, 255));
  }
  for (int c = 0; c < 4; ++c) {
    // A channel that neither mesh uses stays empty. If only one has it, the other's vertices get
    // zeros, so the channel still matches the vertex count.
    if (uvs_[c].empty() && o.uvs_[c].empty()) continue;
    uvs_[c].resize(base, Vector4(0));
    for (size_t i = 0; i < add; ++i) uvs_[c].push_back(i < o.uvs_[c].size() ? o.uvs_[c][i] : Vector4(0));
    // The wider of the two formats wins, so no component is lost: 2 and 3 give 3, and the narrower
    // entries already have zeros there.
    uv_dims_[c] = std::max(uv_dims_[c], o.uv_dims_[c]);
  }
  // Mirroring transforms flip the winding; swap two corners to keep front faces outside.
  const bool flip = glm::determinant(glm::mat3(m)) < 0;
  auto& dst = sub_meshes_[subMesh].indices;
  // All of o's vertices are copied, but only the indices of its first sub-mesh.
  const auto& src = o.sub_meshes_[0].indices;
  for (size_t i = 0; i < src.size(); ++i) {
    size_t k = i;
    if (flip && o.sub_meshes_[0].topology == MeshTopology::Triangles && i % 3 != 0)
      k = i - i % 3 + (3 - i % 3);
    // Source indices count from o's own first vertex, so they are shifted by base: with 4 vertices
    // already present, index 2 becomes 6.
    dst.push_back(static_cast<uint32_t>(base + src[k]));
  }
  RecalculateBounds();
  Touch();
}

// ---- textures ----
Texture::~Texture() { render::AssetDestroyed(this); }

Texture2D::Texture2D(int w, int h, bool mipChain, bool linear) : mip_chain_(mipChain), linear_(linear) {
  if (w < 1 || h < 1 || w > 16384 || h > 16384)
    throw std::invalid_argument("Texture2D: size must be 1..16384, got " + std::to_string(w) + "x" +
                                std::to_string(h));
  width_ = w;
  height_ = h;
  pixels_.assign(static_cast<size_t>(w) * h, Color32(0, 0, 0, 0));
}

void Texture2D::SetPixels32(const std::vector<Color32>& p) {
  // The array must match the current size exactly. Use Reinitialize first to change the size.
  if (p.size() != pixels_.size())
    throw std::invalid_argument("Texture2D::SetPixels32: " + std::to_string(p.size()) + " pixels for a " +
                                std::to_string(width_) + "x" + std::to_string(height_) + " texture");
  pixels_ = p;
  Touch();
}
void Texture2D::SetPixel(int x, int y, const Color& c) {
  // Writes outside the texture are ignored, while GetPixel clamps to the nearest edge, so
  // GetPixel(-3, 0) reads pixel (0, 0).
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  // Pixels are stored row by row: in a texture 4 wide, (1, 2) is element 2 * 4 + 1 = 9.
  pixels_[static_cast<size_t>(y) * width_ + x] = Color32::FromColor(c);
}
Color Texture2D::GetPixel(int x, int y) const {
  x = Clamp(x, 0, width_ - 1);
  y = Clamp(y, 0, height_ - 1);
  return pixels_[static_cast<size_t>(y) * width_ + x].ToColor();
}
void Texture2D::Reinitialize(int w, int h) {
  if (w < 1 || h < 1 || w > 16384 || h > 16384) throw std::invalid_argument("Texture2D: bad size");
  width_ = w;
  height_ = h;
  // The old pixels are discarded, not scaled, and the texture becomes transparent black.
  pixels_.assign(static_cast<size_t>(w) * h, Color32(0, 0, 0, 0));
  Touch();
}

// ---- render textures and their pool ----
struct RenderTexturePool {
  // The pool holds plain pointers. A temporary moves between the two lists as it is released and
  // handed out again, and its destructor calls Forget so that neither list keeps a dangling
  // pointer.
  std::vector<RenderTexture*> free;
  std::vector<RenderTexture*> in_use;
  static RenderTexturePool& Get() {
    static RenderTexturePool p;
    return p;
  }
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
  wrapMode = WrapMode::Clamp;
}
RenderTexture::RenderTexture(int w, int h, int depthBits, bool sRGB)
    : RenderTexture(RenderTextureDescriptor{w, h, depthBits, sRGB, false, true}) {}

RenderTexture::~RenderTexture() {
  if (temporary_) RenderTexturePool::Get().Forget(this);
}

std::unique_ptr<RenderTexture> RenderTexture::WrapNative(uint32_t glTexture, int width, int height,
                                                         int depthBits) {
  // OpenGL reserves name 0 for no texture, so it cannot be wrapped.
  if (glTexture == 0) throw std::invalid_argument("RenderTexture: no native texture to wrap");
  auto rt =
      std::make_unique<RenderTexture>(RenderTextureDescriptor{width, height, depthBits, false, false, false});
  rt->native_ = glTexture;
  return rt;
}

void RenderTexture::SetUseMipMap(bool on, bool autoGenerate) {
  desc_.useMipMap = on;
  desc_.autoGenerateMips = autoGenerate;
  Touch();
}
void RenderTexture::Resize(int w, int h) {
  // The new size is tried on a copy, so a rejected size leaves the texture unchanged. Since desc_
  // is also what the pool matches on, a resized temporary is later reused under its new size.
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
    // Reuse needs an equal descriptor, not just an equal size. A texture already marked for
    // destruction can still be in the list until its destructor runs, so it is passed over.
    if (rt->desc_ == desc && !rt->IsDestroyPending()) {
      pool.free.erase(pool.free.begin() + static_cast<long>(i));
      rt->in_use_ = true;
      // The last user may have changed the sampling settings, so they are reset. The pixels are
      // not cleared here, so callers must not count on the contents.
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
  // This flag is what lets ReleaseTemporary accept the texture and makes its destructor remove it
  // from the pool.
  rt->temporary_ = true;
  rt->in_use_ = true;
  pool.in_use.push_back(rt);
  return rt;
}

RenderTexture* RenderTexture::GetTemporary(int w, int h, int depthBits, bool sRGB) {
  return GetTemporary(RenderTextureDescriptor{w, h, depthBits, sRGB, false, true});
}

void RenderTexture::ReleaseTemporary(RenderTexture* rt) {
  if (!rt) return;
  auto& pool = RenderTexturePool::Get();
  // Catches ordinary textures and second releases. Without it a texture released twice would be in
  // the free list twice and could be handed to two users at once.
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
  // The list is moved out first because a texture's destructor erases it from pool.free, which
  // would upset a loop running over that same list. Textures still in use are not touched.
  auto free = std::move(pool.free);
  pool.free.clear();
  for (auto* rt : free) Destroy(rt);
}

size_t RenderTexture::PooledCount() { return RenderTexturePool::Get().free.size(); }
size_t RenderTexture::TemporaryInUseCount() { return RenderTexturePool::Get().in_use.size(); }

}  // namespace engine
