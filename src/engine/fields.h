// Content fields: the list of public fields a component, asset or plain struct exposes to content.
// One list serves both loading from JSON and cloning (Instantiate), where references to nodes and
// components inside the copied tree are remapped to the copies.
//
// Supported field types: bool, integers, enums (as numbers), float, double, std::string, Vector2/3/4
// (Color), Quaternion (Euler degrees [x,y,z] or [x,y,z,w]), Node* / Ref<Node>, component pointers and Refs
// (a node path, then the first component of that type), asset pointers (a content path), std::vector of
// any of these, and structs with their own static Fields().
#pragma once

#include <functional>
#include <limits>
#include <map>
#include <stdexcept>
#include <unordered_map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <vector>

#include "engine/math.h"
#include "engine/object.h"

namespace engine {

using Json = nlohmann::json;

class Node;
class Component;

// What went wrong with a content file; callers and tests check this, messages may be reworded.
enum class ContentErrorCode : uint8_t {
  Invalid,      // a value the field does not accept
  NotFound,     // a file, or an asset it refers to, is missing
  Unreadable,   // the file exists but cannot be read, or is too large
  Malformed,    // not valid JSON, or a key given twice in one object
  InvalidPath,  // a content path that could leave the content roots
  UnknownField,
  WrongType,      // a value of the wrong JSON type
  OutOfRange,     // a number outside what the field holds or allows
  UnknownType,    // an unknown component type, asset kind, shape or name
  MissingNode,    // a node path that does not resolve
  SelfReference,  // a file that refers to itself, directly or through others
  TooDeep,        // nodes or template references nested past the limit
  Duplicate,      // an id or name given twice
};
// A short stable name ("not-found"), used in log lines.
const char* ContentErrorCodeName(ContentErrorCode code);

// Thrown for a missing or malformed content file or field; the message names the file and the field.
// `file` is the content file at fault (for a failed reference, the innermost one).
class ContentError : public std::runtime_error {
 public:
  explicit ContentError(const std::string& message, ContentErrorCode code = ContentErrorCode::Invalid,
                        std::string file = {})
      : std::runtime_error(message), code_(code), file_(std::move(file)) {}
  ContentErrorCode code() const { return code_; }
  const std::string& file() const { return file_; }

 private:
  ContentErrorCode code_;
  std::string file_;
};

// Where references in a file resolve to while it is loaded.
class LoadContext {
 public:
  std::string file;  // content path of the file being read, for messages
  std::vector<std::string> field_path;
  // Resolves a node path of the file being loaded; null when absent.
  std::function<Node*(const std::string&)> resolve_node;

  [[noreturn]] void Fail(const std::string& message) const { Fail(ContentErrorCode::Invalid, message); }
  [[noreturn]] void Fail(ContentErrorCode code, const std::string& message) const;
  std::string FieldPath() const;
  Node* ResolveNode(const Json& j) const;
  Object* LoadAsset(const Json& j, std::type_index type) const;
};

// Original -> copy, for every node and component of a tree being cloned.
using CloneMap = std::unordered_map<const Object*, Object*>;

namespace fieldio {
// Non-template JSON access, so headers need only the forward declaration.
bool IsNull(const Json& j);
bool IsArray(const Json& j);
bool IsObject(const Json& j);
size_t Size(const Json& j);
const Json& At(const Json& j, size_t i);
const Json* Member(const Json& j, const std::string& key);
std::vector<std::string> Keys(const Json& j);
void Load(bool& v, const Json& j, LoadContext& ctx);
void Load(int64_t& v, const Json& j, LoadContext& ctx);
void Load(double& v, const Json& j, LoadContext& ctx);
void Load(std::string& v, const Json& j, LoadContext& ctx);
void Load(Vector2& v, const Json& j, LoadContext& ctx);
void Load(Vector3& v, const Json& j, LoadContext& ctx);
void Load(Vector4& v, const Json& j, LoadContext& ctx);
void Load(Quaternion& v, const Json& j, LoadContext& ctx);
}  // namespace fieldio

struct FieldInfo {
  std::string name;
  std::function<void(void* owner, const Json& j, LoadContext& ctx)> load;
  std::function<void(void* dst, const void* src, const CloneMap& map)> copy;
};
using FieldSet = std::vector<FieldInfo>;

// Loads the members of `j` into `owner` by the field set; unknown members are errors.
void LoadFields(const FieldSet& fields, void* owner, const Json& j, LoadContext& ctx,
                const std::vector<std::string>& ignoredKeys = {});
void CopyFields(const FieldSet& fields, void* dst, const void* src, const CloneMap& map);

template <class T>
struct FieldTraits;

template <class T>
class FieldList {
 public:
  template <class M, class C>
  FieldList& Add(std::string name, M C::*member) {
    static_assert(std::is_base_of_v<C, T>, "member of another class");
    M T::*m = member;
    FieldInfo info;
    info.name = std::move(name);
    info.load = [m](void* owner, const Json& j, LoadContext& ctx) {
      FieldTraits<M>::Load(static_cast<T*>(owner)->*m, j, ctx);
    };
    info.copy = [m](void* dst, const void* src, const CloneMap& map) {
      FieldTraits<M>::Copy(static_cast<T*>(dst)->*m, static_cast<const T*>(src)->*m, map);
    };
    fields_.push_back(std::move(info));
    return *this;
  }
  FieldSet Take() { return std::move(fields_); }

 private:
  FieldSet fields_;
};

// A field whose content name is the member's own: f.Add(FAB_FIELD(Spinner, speed)).
#define FAB_FIELD(T, member) #member, &T::member

// The one field list of T, which loading and cloning both use.
template <class T>
const FieldSet& FieldsOf() {
  static const FieldSet fields = [] {
    FieldList<T> list;
    T::Fields(list);
    return list.Take();
  }();
  return fields;
}

// Scalars and values: loaded from JSON, copied as they are.
template <class T>
struct FieldTraits {
  static void Load(T& v, const Json& j, LoadContext& ctx) {
    if constexpr (std::is_same_v<T, bool>) {
      fieldio::Load(v, j, ctx);
    } else if constexpr (std::is_enum_v<T>) {
      int64_t i = 0;
      fieldio::Load(i, j, ctx);
      v = static_cast<T>(i);
    } else if constexpr (std::is_integral_v<T>) {
      int64_t i = 0;
      fieldio::Load(i, j, ctx);
      if (!std::in_range<T>(i)) ctx.Fail(ContentErrorCode::OutOfRange, "integer out of range");
      v = static_cast<T>(i);
    } else if constexpr (std::is_floating_point_v<T>) {
      double d = 0;
      fieldio::Load(d, j, ctx);
      if (d > std::numeric_limits<T>::max() || d < std::numeric_limits<T>::lowest())
        ctx.Fail(ContentErrorCode::OutOfRange, "number out of range");
      v = static_cast<T>(d);
    } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, Vector2> ||
                         std::is_same_v<T, Vector3> || std::is_same_v<T, Vector4> ||
                         std::is_same_v<T, Quaternion>) {
      fieldio::Load(v, j, ctx);
    } else {
      static_assert(requires(FieldList<T>& f) { T::Fields(f); }, "unsupported content field type");
      LoadFields(FieldsOf<T>(), &v, j, ctx);
    }
  }
  static void Copy(T& dst, const T& src, const CloneMap& map) {
    if constexpr (requires(FieldList<T>& f) { T::Fields(f); }) {
      CopyFields(FieldsOf<T>(), &dst, &src, map);
    } else {
      dst = src;
    }
  }
};

inline Object* RemapObject(const Object* src, const CloneMap& map) {
  auto it = map.find(src);
  return it != map.end() ? it->second : const_cast<Object*>(src);
}

namespace detail {
// The first component of `node` that `matches` accepts; errors through ctx when there is none.
Component* ResolveComponentRef(Node* node, bool (*matches)(const Component*), LoadContext& ctx);
template <class T>
T* LoadObjectRef(const Json& j, LoadContext& ctx) {
  if (fieldio::IsNull(j)) return nullptr;
  if constexpr (std::is_same_v<T, Node>) {
    return ctx.ResolveNode(j);
  } else if constexpr (std::is_base_of_v<Component, T>) {
    Node* n = ctx.ResolveNode(j);
    if (!n) return nullptr;
    return static_cast<T*>(ResolveComponentRef(
        n, [](const Component* c) { return dynamic_cast<const T*>(c) != nullptr; }, ctx));
  } else {
    return static_cast<T*>(ctx.LoadAsset(j, typeid(T)));
  }
}
}  // namespace detail

// Pointers: nodes and components are remapped on clone; assets are shared.
template <class T>
struct FieldTraits<T*> {
  static void Load(T*& v, const Json& j, LoadContext& ctx) { v = detail::LoadObjectRef<T>(j, ctx); }
  static void Copy(T*& dst, T* const& src, const CloneMap& map) {
    dst = src ? static_cast<T*>(RemapObject(src, map)) : nullptr;
  }
};

template <class T>
struct FieldTraits<Ref<T>> {
  static void Load(Ref<T>& v, const Json& j, LoadContext& ctx) { v = detail::LoadObjectRef<T>(j, ctx); }
  static void Copy(Ref<T>& dst, const Ref<T>& src, const CloneMap& map) {
    T* s = src.get();
    dst = s ? static_cast<T*>(RemapObject(s, map)) : nullptr;
  }
};

template <class T>
struct FieldTraits<std::vector<T>> {
  static void Load(std::vector<T>& v, const Json& j, LoadContext& ctx) {
    if (!fieldio::IsArray(j)) ctx.Fail(ContentErrorCode::WrongType, "expected an array");
    v.clear();
    v.resize(fieldio::Size(j));
    for (size_t i = 0; i < v.size(); ++i) {
      ctx.field_path.push_back("[" + std::to_string(i) + "]");
      T item{};
      FieldTraits<T>::Load(item, fieldio::At(j, i), ctx);
      v[i] = std::move(item);
      ctx.field_path.pop_back();
    }
  }
  static void Copy(std::vector<T>& dst, const std::vector<T>& src, const CloneMap& map) {
    dst.clear();
    dst.resize(src.size());
    for (size_t i = 0; i < src.size(); ++i) {
      T item{};
      FieldTraits<T>::Copy(item, src[i], map);
      dst[i] = std::move(item);
    }
  }
};

}  // namespace engine
