// GrabbableObject: an object the player picks up with the trigger and carries rigidly with the hand. It
// outlines (or tints) itself while hovered and carried, makes a dynamic body kinematic while carried and
// throws it with the hand's velocity on release. Every step is virtual so that subclasses (editor cubes,
// demo blocks) can change one and keep the rest.
#pragma once

#include <map>
#include <optional>
#include <vector>

#include "engine/component.h"
#include "engine/math.h"
#include "engine/object.h"

namespace engine {
class Material;
class MeshRenderer;
class Renderer;
class Rigidbody;
}  // namespace engine

namespace VelourUI {

class Controller;

class GrabbableObject : public engine::Component {
 public:
  static constexpr const char* SILHOUETTE_MATERIAL = "VelourUI/Silhouette Material";

  engine::Color highlightColor{1, 0, 0, 0.667f};
  engine::Color dragColor{1, 0.4f, 0, 0.333f};
  bool showOutline = true;

  template <class F>
  static void Fields(F& f) {
    f.Add(FAB_FIELD(GrabbableObject, highlightColor))
        .Add(FAB_FIELD(GrabbableObject, dragColor))
        .Add(FAB_FIELD(GrabbableObject, showOutline));
  }

  void Awake() override { RegisterTracker(); }
  void OnDestroy() override;

  // Subscribes the virtual steps below to this component's hover tracker.
  virtual void RegisterTracker();
  virtual void OnEnter(Controller* controller);
  virtual void OnLeave(Controller* controller);
  virtual void OnTriggerDown(Controller* controller);
  virtual void OnTriggerDrag(Controller* controller);
  virtual void OnTriggerUp(Controller* controller);

  // Colours the whole object; transparent black removes any colouring.
  void ChangeColor(const engine::Color& color);
  // RGB from base towards mask by mask's alpha; alpha of base.
  static engine::Color ColorCombine(const engine::Color& base_col, const engine::Color& mask_col);

  // The outline renderer of a renderer of this object, or null.
  engine::MeshRenderer* OutlineOf(const engine::MeshRenderer* renderer) const;
  bool tinted() const { return original_materials.has_value(); }
  engine::Rigidbody* carriedBody() const;

 protected:
  engine::Vector3 origin_position{0, 0, 0};
  engine::Quaternion origin_rotation{1, 0, 0, 0};
  engine::Ref<engine::Rigidbody> original_nonkinematic;

  struct Tinted {
    engine::Ref<engine::MeshRenderer> renderer;
    std::vector<engine::Material*> originals;
    std::vector<engine::Ref<engine::Material>> copies;
  };
  // Keyed by the renderer's instance id, which is never reused.
  std::optional<std::map<uint64_t, Tinted>> original_materials;
  // Renderer → its outline renderer; outline renderers map to null.
  std::optional<std::map<uint64_t, engine::Ref<engine::MeshRenderer>>> extra_renderers;

  static inline engine::Ref<engine::Material> silhouette_mat;

 private:
  void RemoveColoring();
  engine::Ref<engine::Material> outline_material_;
};

}  // namespace VelourUI
