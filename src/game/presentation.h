// Small scene components for presentation and for trying the engine in test scenes: an object kept
// upright, a grey full-screen effect on a camera, a hover-and-clock test panel, an instanced-drawing test,
// a procedural quad, and two markers without behaviour used by level content.
#pragma once

#include "engine/component.h"
#include "engine/math.h"

namespace engine {
class Camera;
class Image;
class Material;
class Mesh;
class Text;
}  // namespace engine

namespace VelourUI {
class Controller;
}

namespace fab {

// Every frame, the object's global rotation becomes the identity.
class KeepVertical : public engine::Component {
 public:
  void Update() override;
};

// Draws the camera's finished image through `mat` (on the camera of its own node, else the main camera).
class BlackAndWhite : public engine::Component {
 public:
  engine::Material* mat = nullptr;
  template <class F>
  static void Fields(F& f) {
    f.Add(FAB_FIELD(BlackAndWhite, mat));
  }
  void OnEnable() override;
  void OnDisable() override;

 private:
  engine::Ref<engine::Camera> camera_;
  int step_ = 0;
};

// Test panel: its background turns red while a controller points at it and gets its own colour back
// when the controller leaves; at every physics step its text shows the game time ("12.3").
class RenderTexSphere : public engine::Component {
 public:
  engine::Ref<engine::Image> background;
  engine::Ref<engine::Text> text;
  template <class F>
  static void Fields(F& f) {
    f.Add(FAB_FIELD(RenderTexSphere, background)).Add(FAB_FIELD(RenderTexSphere, text));
  }
  void Start() override;
  void FixedUpdate() override;

  static constexpr engine::Color HOVER_COLOR{1, 0, 0, 1};

 private:
  void Ht_onEnter(VelourUI::Controller* c);
  void Ht_onLeave(VelourUI::Controller* c);
  engine::Color own_color_{1, 1, 1, 1};
  int hovering_ = 0;
};

// Test object: draws `mesh` with `material` twice per frame through one instanced draw.
class TestingTwoBalls : public engine::Component {
 public:
  engine::Mesh* mesh = nullptr;
  engine::Material* material = nullptr;
  engine::Vector3 offset{0.3f, 0, 0};
  template <class F>
  static void Fields(F& f) {
    f.Add(FAB_FIELD(TestingTwoBalls, mesh))
        .Add(FAB_FIELD(TestingTwoBalls, material))
        .Add(FAB_FIELD(TestingTwoBalls, offset));
  }
  void Update() override;
};

// Test object: gives its mesh holder a quad at (±1, ±1, 0) coloured cyan, blue, blue, magenta.
class Wireframe : public engine::Component {
 public:
  void Awake() override;
  void OnDestroy() override;

 private:
  engine::Ref<engine::Mesh> mesh_;
};

class StrangeDots : public engine::Component {};
class EditorMisc : public engine::Component {};

}  // namespace fab
