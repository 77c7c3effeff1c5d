// The InteractionDemo scene's toolkit showcase beside its blocks: grabbables that tell the hand what the
// trigger does, a dial turned by scrolling, a block that takes a screenshot, lines from each hand to what
// it hovers, and a preview panel refreshed through the background renderer.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/math.h"

#include "engine/component.h"
#include "engine/object.h"
#include "vrui/grabbable_object.h"

namespace engine {
class Camera;
class RenderTexture;
}  // namespace engine

namespace VelourUI {
class BackgroundRenderer;
class Menu;
}  // namespace VelourUI

namespace fab {

// A grabbable that shows "Grab" while hovered and "Throw" while carried, with the "Red Ball" pointer.
class DemoGrabbable : public VelourUI::GrabbableObject {
 public:
  void OnEnter(VelourUI::Controller* c) override;
  void OnLeave(VelourUI::Controller* c) override;
  void OnTriggerDown(VelourUI::Controller* c) override;
  void OnTriggerUp(VelourUI::Controller* c) override;
};

// Turns about its own forward axis as the hovering hand scrolls.
class DemoDial : public engine::Component {
 public:
  float degreesPerUnit = 180;
  template <class F>
  static void Fields(F& f) {
    f.Add(FAB_FIELD(DemoDial, degreesPerUnit));
  }
  void Start() override;
  float turned = 0;
};

// Trigger on it: a screenshot from the head.
class DemoScreenshotBlock : public engine::Component {
 public:
  void Start() override;
};

// Each frame, a line from every hand to the object it hovers.
class DemoHoverLines : public engine::Component {
 public:
  void Start() override;
};

// A small camera view of the scene on a panel (RawImage), re-rendered by a background-renderer entry; the
// entries are stepped from this component's controllers update.
class DemoPreviewPanel : public engine::Component {
 public:
  engine::Node* viewFrom = nullptr;
  template <class F>
  static void Fields(F& f) {
    f.Add(FAB_FIELD(DemoPreviewPanel, viewFrom));
  }
  void Start() override;
  void OnDestroy() override;
  int renders = 0;

 private:
  engine::Ref<engine::RenderTexture> texture_;
  engine::Ref<engine::Camera> camera_;
  std::shared_ptr<VelourUI::BackgroundRenderer> entry_;
};

// The menu button opens a popup menu at the hand: "Save as…" shows the save-name dialog, "Reset blocks"
// puts the grabbables back, "Screenshot" takes one. The name is only shown and logged, never a file name.
class DemoMenu : public engine::Component {
 public:
  std::string saveDialog = "Save name";
  template <class F>
  static void Fields(F& f) {
    f.Add(FAB_FIELD(DemoMenu, saveDialog));
  }
  void Start() override;
  void ShowSaveDialog();
  void SaveName(const std::string& name);

  std::unique_ptr<VelourUI::Menu> menu;

 private:
  struct Pose {
    engine::Ref<engine::Node> node;
    engine::Vector3 position;
    engine::Quaternion rotation;
  };
  std::vector<Pose> blocks_;
  bool wired_ = false;
};

}  // namespace fab
