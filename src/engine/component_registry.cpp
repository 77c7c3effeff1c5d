/*
 * Keeps the process-wide table of component types and finds them by C++ type or by content name.
 * EnsureRegistered is the route for types used from code: it looks the type up and, on a miss,
 * builds and registers its description under a lock. Register files the description under its full
 * and its short name.
 */
#include "engine/component.h"

#include <cxxabi.h>

#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "engine/log.h"

namespace engine {

namespace {
struct Registry {
  // Owns the descriptions through pointers, so the addresses in both maps and in returned
  // references stay valid as the vector grows.
  std::vector<std::unique_ptr<ComponentType>> types;
  std::unordered_map<std::type_index, ComponentType*> by_type;
  std::map<std::string, ComponentType*, std::less<>> by_name;
};
Registry& Reg() {
  static Registry r;
  return r;
}
std::string ShortName(const std::string& full) {
  std::string s = full;
  // Template arguments go first, since they may contain "::" themselves:
  // "game::Pool<engine::Ball>" becomes "game::Pool", then "Pool".
  if (auto lt = s.find('<'); lt != std::string::npos) s = s.substr(0, lt);
  if (auto c = s.rfind("::"); c != std::string::npos) s = s.substr(c + 2);
  return s;
}
}  // namespace

void ComponentRegistry::Register(ComponentType type) {
  auto& r = Reg();
  // A type already present keeps its first description.
  if (r.by_type.count(type.type)) return;
  auto owned = std::make_unique<ComponentType>(std::move(type));
  ComponentType* t = owned.get();
  r.types.push_back(std::move(owned));
  r.by_type[t->type] = t;
  r.by_name.emplace(t->name, t);
  const std::string short_name = ShortName(t->name);
  if (short_name != t->name && !r.by_name.emplace(short_name, t).second)
    Log::Warning("component name '{}' is ambiguous; content must use '{}'", short_name, t->name);
  // Content uses the short name; keep the short name as the displayed one.
  t->name = short_name;
}

const ComponentType* ComponentRegistry::Find(std::string_view name) {
  auto& r = Reg();
  auto it = r.by_name.find(name);
  return it == r.by_name.end() ? nullptr : it->second;
}

const ComponentType* ComponentRegistry::Find(std::type_index type) {
  auto& r = Reg();
  auto it = r.by_type.find(type);
  return it == r.by_type.end() ? nullptr : it->second;
}

std::vector<const ComponentType*> ComponentRegistry::All() {
  std::vector<const ComponentType*> out;
  for (auto& t : Reg().types) out.push_back(t.get());
  return out;
}

namespace detail {

const ComponentType& EnsureRegistered(std::type_index type, ComponentType (*make)()) {
  // Recursive, so make() may itself register another type on this thread.
  static std::recursive_mutex m;
  std::lock_guard lock(m);
  if (const ComponentType* t = ComponentRegistry::Find(type)) return *t;
  ComponentRegistry::Register(make());
  return *ComponentRegistry::Find(type);
}

std::string DemangledName(const std::type_info& info) {
  int status = 0;
  // __cxa_demangle returns malloc'd memory, hence std::free as the deleter.
  std::unique_ptr<char, void (*)(void*)> p(abi::__cxa_demangle(info.name(), nullptr, nullptr, &status), std::free);
  return status == 0 && p ? std::string(p.get()) : std::string(info.name());
}

}  // namespace detail

}  // namespace engine
