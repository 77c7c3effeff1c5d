// Component: behaviour attached to one node, with the lifecycle calls the frame makes (engine.h lists the
// order), routines, and registration by type name so content can create components and fill their fields.
//
//   class Spinner : public engine::Component {
//    public:
//     float speed = 90;
//     template <class F> static void Fields(F& f) { f.Add(FAB_FIELD(Spinner, speed)); }
//     void Update() override;
//   };
//   REGISTER_COMPONENT(Spinner);   // in the .cpp
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "engine/fields.h"
#include "engine/object.h"
#include "engine/routine.h"

namespace engine {

class Node;
class Collider;
class Component;

struct ComponentType {
  std::string name;
  std::type_index type{typeid(void)};
  std::function<std::unique_ptr<Component>()> create;
  FieldSet fields;
  bool has_update = false;
  bool has_late_update = false;
  bool has_fixed_update = false;
};

class Component : public Object {
 public:
  Component();
  ~Component() override;

  Node* node() const { return node_; }
  const ComponentType& type() const { return *type_; }

  bool enabled() const { return enabled_; }
  void SetEnabled(bool enabled);
  bool isActiveAndEnabled() const;

  // Routines run on this component; they stop when it is destroyed or its node is deactivated.
  RoutineHandle StartRoutine(Routine routine);
  void StopRoutine(RoutineHandle handle);
  void StopAllRoutines();

  template <class T>
  T* GetComponent() const;

  // Lifecycle, in the order the engine calls them.
  virtual void Awake() {}
  virtual void OnEnable() {}
  virtual void Start() {}
  virtual void FixedUpdate() {}
  virtual void Update() {}
  virtual void LateUpdate() {}
  virtual void OnDisable() {}
  virtual void OnDestroy() {}
  virtual void OnTriggerEnter(Collider* other) {}
  virtual void OnTriggerStay(Collider* other) {}
  virtual void OnTriggerExit(Collider* other) {}
  virtual void OnApplicationPause(bool paused) {}
  virtual void OnApplicationQuit() {}

  // Called on a clone after its content fields were copied from the source (references already remapped).
  virtual void OnCloned(const Component& source) {}

 protected:
  void OnMarkedForDestroy() override;
  bool FreeOwned() override;

 private:
  friend class Node;
  friend class Engine;
  friend struct Lifecycle;
  friend struct ComponentSlots;

  Node* node_ = nullptr;
  const ComponentType* type_ = nullptr;
  bool enabled_ = true;
  bool awake_called_ = false;
  bool on_enabled_ = false;  // OnEnable delivered and not yet balanced by OnDisable
  bool started_ = false;
  bool start_queued_ = false;
  int update_slot_ = -1, late_slot_ = -1, fixed_slot_ = -1, all_slot_ = -1;
};

// --- type registry ---
class ComponentRegistry {
 public:
  static void Register(ComponentType type);
  static const ComponentType* Find(std::string_view name);
  static const ComponentType* Find(std::type_index type);
  static std::vector<const ComponentType*> All();
};

namespace detail {
template <class T>
ComponentType MakeComponentType(std::string name) {
  ComponentType t;
  t.name = std::move(name);
  t.type = typeid(T);
  t.create = [] { return std::unique_ptr<Component>(new T()); };
  if constexpr (requires(FieldList<T>& f) { T::Fields(f); }) t.fields = FieldsOf<T>();
  t.has_update = !std::is_same_v<decltype(&T::Update), decltype(&Component::Update)>;
  t.has_late_update = !std::is_same_v<decltype(&T::LateUpdate), decltype(&Component::LateUpdate)>;
  t.has_fixed_update = !std::is_same_v<decltype(&T::FixedUpdate), decltype(&Component::FixedUpdate)>;
  return t;
}
const ComponentType& EnsureRegistered(std::type_index type, ComponentType (*make)());
std::string DemangledName(const std::type_info& info);
}  // namespace detail

// The registered type of T; types used from code without REGISTER_COMPONENT register on first use.
template <class T>
const ComponentType& ComponentTypeOf() {
  static const ComponentType& t = detail::EnsureRegistered(
      typeid(T), [] { return detail::MakeComponentType<T>(detail::DemangledName(typeid(T))); });
  return t;
}

#define FAB_CAT_(a, b) a##b
#define FAB_CAT(a, b) FAB_CAT_(a, b)
// Registers a component type under its unqualified class name (the name content uses).
#define REGISTER_COMPONENT(T)                                                                    \
  static const bool FAB_CAT(fab_registered_, __LINE__) = [] {                                    \
    (void)::engine::ComponentTypeOf<T>();                                                        \
    return true;                                                                                 \
  }()

}  // namespace engine
