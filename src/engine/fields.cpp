/*
 * Turns JSON values into C++ fields and reports content errors with the file and field at fault.
 * LoadFields matches an object's keys to a FieldSet and calls the load function of each match; the
 * fieldio::Load overloads convert single values, while node and asset references go through
 * LoadContext. Errors are thrown as ContentError, mostly by Fail, which reads the location from
 * field_path, so a key must be pushed before its value is loaded and popped afterwards.
 */
#include "engine/fields.h"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "engine/content.h"
#include "engine/node.h"

namespace engine {

// Parts are joined with dots, except before an index, which starts with '[': "costs", "[2]",
// "item" gives costs[2].item.
std::string LoadContext::FieldPath() const {
  std::string out;
  for (auto& p : field_path) {
    if (!out.empty() && p[0] != '[') out += '.';
    out += p;
  }
  return out;
}

const char* ContentErrorCodeName(ContentErrorCode code) {
  switch (code) {
    case ContentErrorCode::Invalid:
      return "invalid";
    case ContentErrorCode::NotFound:
      return "not-found";
    case ContentErrorCode::Unreadable:
      return "unreadable";
    case ContentErrorCode::Malformed:
      return "malformed";
    case ContentErrorCode::InvalidPath:
      return "invalid-path";
    case ContentErrorCode::UnknownField:
      return "unknown-field";
    case ContentErrorCode::WrongType:
      return "wrong-type";
    case ContentErrorCode::OutOfRange:
      return "out-of-range";
    case ContentErrorCode::UnknownType:
      return "unknown-type";
    case ContentErrorCode::MissingNode:
      return "missing-node";
    case ContentErrorCode::SelfReference:
      return "self-reference";
    case ContentErrorCode::TooDeep:
      return "too-deep";
    case ContentErrorCode::Duplicate:
      return "duplicate";
  }
  return "?";
}

// Always throws, and callers rely on it: the code after a failed check assumes the check held. An
// empty file shows as "content" in the text but stays empty in the exception, which lets LoadAsset
// fill in its own.
void LoadContext::Fail(ContentErrorCode code, const std::string& message) const {
  std::string where = file.empty() ? "content" : file;
  std::string field = FieldPath();
  if (!field.empty()) throw ContentError(where + ": field '" + field + "': " + message, code, file);
  throw ContentError(where + ": " + message, code, file);
}

// The result is null only for a JSON null; a path that finds no node is an error.
Node* LoadContext::ResolveNode(const Json& j) const {
  if (j.is_null()) return nullptr;
  if (!j.is_string()) Fail(ContentErrorCode::WrongType, "expected a node path (a string)");
  if (!resolve_node) Fail("node references are not allowed here");
  Node* n = resolve_node(j.get<std::string>());
  if (!n) Fail(ContentErrorCode::MissingNode, "no node at path '" + j.get<std::string>() + "'");
  return n;
}

Object* LoadContext::LoadAsset(const Json& j, std::type_index type) const {
  if (j.is_null()) return nullptr;
  if (!j.is_string()) Fail(ContentErrorCode::WrongType, "expected a content path (a string)");
  try {
    return Content::LoadAny(j.get<std::string>(), type);
  } catch (const ContentError& e) {
    if (e.code() == ContentErrorCode::TooDeep) throw;  // names the chain's head already
    // The code and the file at fault stay those of the innermost failure.
    const std::string field = FieldPath();
    // Each level puts its own file and field in front, so the message of a nested failure reads
    // from the outermost asset to the innermost cause.
    throw ContentError((file.empty() ? "content" : file) + (field.empty() ? "" : ": field '" + field + "'") +
                           ": cannot load '" + j.get<std::string>() + "': " + e.what(),
                       e.code(), e.file().empty() ? file : e.file());
  }
}

namespace detail {
// Takes the first match in the node's component order, so a second component of the same type
// cannot be reached by this reference. The node must not be null.
Component* ResolveComponentRef(Node* node, bool (*matches)(const Component*), LoadContext& ctx) {
  for (auto& c : node->components())
    if (matches(c.get())) return c.get();
  ctx.Fail(ContentErrorCode::MissingNode, "node '" + node->name + "' has no component of the field's type");
}
}  // namespace detail

namespace fieldio {

bool IsNull(const Json& j) { return j.is_null(); }
bool IsArray(const Json& j) { return j.is_array(); }
bool IsObject(const Json& j) { return j.is_object(); }
size_t Size(const Json& j) { return j.size(); }
const Json& At(const Json& j, size_t i) { return j.at(i); }
// Null means the key is absent or j is no object; a member holding JSON null still gives a
// pointer. The pointer refers into j and lasts no longer than it.
const Json* Member(const Json& j, const std::string& key) {
  if (!j.is_object()) return nullptr;
  auto it = j.find(key);
  return it == j.end() ? nullptr : &*it;
}
std::vector<std::string> Keys(const Json& j) {
  std::vector<std::string> out;
  if (j.is_object())
    for (auto it = j.begin(); it != j.end(); ++it) out.push_back(it.key());
  return out;
}

void Load(bool& v, const Json& j, LoadContext& ctx) {
  if (!j.is_boolean()) ctx.Fail(ContentErrorCode::WrongType, "expected true or false");
  v = j.get<bool>();
}
void Load(int64_t& v, const Json& j, LoadContext& ctx) {
  constexpr double LIMIT = 9223372036854775808.0;  // 2^63; casting a double out of range is undefined
  // Tested first because is_number_integer is also true for unsigned values, and a value above the
  // int64_t maximum must fail rather than wrap.
  if (j.is_number_unsigned()) {
    if (j.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      ctx.Fail(ContentErrorCode::OutOfRange, "integer out of range");
    v = j.get<int64_t>();
  } else if (j.is_number_integer()) {
    v = j.get<int64_t>();
  } else if (j.is_number_float() && j.get<double>() == std::trunc(j.get<double>())) {
    // Whole floats are accepted, so 3.0 loads as 3 while 3.5 is a wrong type. The upper bound is
    // exclusive: 2^63 is one past the largest int64_t, whereas -2^63 fits.
    const double d = j.get<double>();
    if (!(d >= -LIMIT && d < LIMIT)) ctx.Fail(ContentErrorCode::OutOfRange, "integer out of range");
    v = static_cast<int64_t>(d);
  } else {
    ctx.Fail(ContentErrorCode::WrongType, "expected an integer");
  }
}
void Load(double& v, const Json& j, LoadContext& ctx) {
  if (!j.is_number()) ctx.Fail(ContentErrorCode::WrongType, "expected a number");
  v = j.get<double>();
}
void Load(std::string& v, const Json& j, LoadContext& ctx) {
  if (!j.is_string()) ctx.Fail(ContentErrorCode::WrongType, "expected a string");
  v = j.get<std::string>();
}

namespace {
// The range is checked as a double before the cast, so 1e39 fails instead of overflowing. Callers
// check first that j is a number.
float ToFloat(const Json& j, LoadContext& ctx) {
  const double d = j.get<double>();
  if (std::fabs(d) > std::numeric_limits<float>::max())
    ctx.Fail(ContentErrorCode::OutOfRange, "number out of range");
  return static_cast<float>(d);
}

// Writes N consecutive floats from `out`, so vector callers depend on their components lying side
// by side from x. Elements before a bad one are already written when this throws.
template <int N>
void LoadFloats(float* out, const Json& j, LoadContext& ctx, const char* what) {
  if (!j.is_array() || j.size() != N) ctx.Fail(ContentErrorCode::WrongType, std::string("expected ") + what);
  for (int i = 0; i < N; ++i) {
    if (!j[i].is_number()) ctx.Fail(ContentErrorCode::WrongType, std::string("expected ") + what);
    out[i] = ToFloat(j[i], ctx);
  }
}
}  // namespace

void Load(Vector2& v, const Json& j, LoadContext& ctx) { LoadFloats<2>(&v.x, j, ctx, "[x, y]"); }
void Load(Vector3& v, const Json& j, LoadContext& ctx) {
  // One number fills all components: 1.5 reads as [1.5, 1.5, 1.5].
  if (j.is_number()) {
    v = Vector3(ToFloat(j, ctx));
    return;
  }
  LoadFloats<3>(&v.x, j, ctx, "[x, y, z]");
}
void Load(Vector4& v, const Json& j, LoadContext& ctx) {
  if (j.is_string()) {
    // The parser's exception is replaced by one that names the file and field.
    try {
      v = ColorFromHex(j.get<std::string>());
    } catch (const std::exception&) {
      ctx.Fail(ContentErrorCode::WrongType, "expected a colour \"#rrggbb\" or \"#rrggbbaa\"");
    }
    return;
  }
  if (j.is_array() && j.size() == 3) {
    LoadFloats<3>(&v.x, j, ctx, "[x, y, z, w]");
    // A missing fourth number means 1: [1, 0, 0] becomes (1, 0, 0, 1).
    v.w = 1;
    return;
  }
  LoadFloats<4>(&v.x, j, ctx, "[x, y, z, w]");
}
void Load(Quaternion& q, const Json& j, LoadContext& ctx) {
  // The array's length picks the form: three numbers are Euler angles, four a quaternion.
  if (j.is_array() && j.size() == 3) {
    Vector3 e;
    LoadFloats<3>(&e.x, j, ctx, "Euler angles [x, y, z]");
    q = Euler(e.x, e.y, e.z);
    return;
  }
  float f[4];
  LoadFloats<4>(f, j, ctx, "Euler angles [x, y, z] or a quaternion [x, y, z, w]");
  // The constructor takes w first, while the JSON has it last. Normalizing lets content give any
  // non-zero length: [0, 0, 0, 2] becomes the identity.
  q = glm::normalize(Quaternion(f[3], f[0], f[1], f[2]));
}

}  // namespace fieldio

// Fields whose keys are absent keep the value they had. `owner` must point to the type the field
// set was made for, since void* hides a mismatch.
void LoadFields(const FieldSet& fields, void* owner, const Json& j, LoadContext& ctx,
                const std::vector<std::string>& ignoredKeys) {
  if (!j.is_object()) ctx.Fail(ContentErrorCode::WrongType, "expected an object");
  for (auto it = j.begin(); it != j.end(); ++it) {
    const std::string& key = it.key();
    if (std::find(ignoredKeys.begin(), ignoredKeys.end(), key) != ignoredKeys.end()) continue;
    if (!key.empty() && key[0] == '_') continue;  // comments and notes in content files
    const FieldInfo* f = nullptr;
    for (auto& x : fields)
      if (x.name == key) {
        f = &x;
        break;
      }
    // Pushed before the check so that the error for an unknown key names it.
    ctx.field_path.push_back(key);
    if (!f) ctx.Fail(ContentErrorCode::UnknownField, "unknown field");
    f->load(owner, *it, ctx);
    // A throw skips this, leaving the failed field on the path, so a context that has failed needs
    // its path restored before reuse.
    ctx.field_path.pop_back();
  }
}

// Copies each field of the set, handing the clone map to its copy function; both pointers must be
// of the set's type.
void CopyFields(const FieldSet& fields, void* dst, const void* src, const CloneMap& map) {
  for (auto& f : fields) f.copy(dst, src, map);
}

}  // namespace engine
