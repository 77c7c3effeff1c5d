// MainMenu: the one component of the main-menu scene. Its start routine fades in, waits for the head to
// settle, turns the menu to the head's yaw and lists the five save slots on its canvas, one row every
// 0.1 s, the marked slot blinking. The controllers point at the buttons with beams (drawn in one line mesh
// shown by mfConveyors) and click with the trigger: the click happens on release inside the button pressed,
// aimed along the direction frozen at the press. The slot actions are the save manager's.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/conveyor.h"
#include "engine/component.h"
#include "engine/math.h"
#include "engine/object.h"
#include "engine/routine.h"

namespace engine {
class Canvas;
class MeshFilter;
class Node;
}  // namespace engine

namespace VelourUI {
class Controller;
}

namespace fab {

class MainMenuButton;

class MainMenu : public engine::Component {
 public:
  static constexpr int N_ROWS = 5;
  static constexpr float LINE_LENGTH = 7.0f;
  static constexpr int HAPTIC_HOVER = 500;
  static constexpr double START_WAIT = 0.9;
  static constexpr float FADE_IN = 1.0f;
  static constexpr double ROW_INTERVAL = 0.1;
  static constexpr float BLINK_SPEED = 6.0f;

  // Its first five children are the slot rows 0 to 4.
  engine::Ref<engine::Node> loadPanel;
  engine::Color textColor{1, 1, 1, 1};
  engine::Color textMostRecentColor{1, 0.8f, 0.2f, 1};
  engine::Ref<engine::MeshFilter> mfConveyors;
  engine::Color beamColor{1, 1, 1, 0.6f};
  engine::Color beamSelectColor{1, 0.92f, 0.2f, 1};
  template <class F>
  static void Fields(F& f) {
    f.Add(FAB_FIELD(MainMenu, loadPanel))
        .Add(FAB_FIELD(MainMenu, textColor))
        .Add(FAB_FIELD(MainMenu, textMostRecentColor))
        .Add(FAB_FIELD(MainMenu, mfConveyors))
        .Add(FAB_FIELD(MainMenu, beamColor))
        .Add(FAB_FIELD(MainMenu, beamSelectColor));
  }

  struct Hover {
    engine::Ref<MainMenuButton> btn;
    // The controller's forward direction, frozen while its trigger is held.
    engine::Vector3 trigger_down_forward{0, 0, 1};
  };

  engine::Ref<engine::Canvas> canvas;
  // Every button under the canvas, the one drawn last first.
  std::vector<engine::Ref<MainMenuButton>> all_buttons;
  int blink_index = 0;
  std::vector<Hover> hovers;  // by controller index
  engine::Ref<VelourUI::Controller> ctrl_clicking;
  std::unique_ptr<Conveyors::LineMesh> line_mesh;

  void Awake() override;
  void Start() override;
  void FixedUpdate() override;

  // Where the ray meets the canvas plane, in front of its origin.
  bool TryIntersectRay(const engine::Vector3& origin, const engine::Vector3& direction,
                       engine::Vector3* hit) const;
  // The point, in the button's rectangle coordinates, lies inside its rectangle.
  static bool BtnContainsPoint(const MainMenuButton* btn, const engine::Vector3& point);

  // The colour of the marked slot's title at game time t.
  engine::Color BlinkColor(double t) const;
  // Runs the slot listing again (after a delete or an undelete).
  void RelistSlots();
  // The per-frame update of the global tracker: beams, hovers and clicks.
  void ControllersUpdate(const std::vector<VelourUI::Controller*>& controllers);

 private:
  engine::Routine StartMenu();
  engine::Routine ListSlots();
  void Interaction(const std::vector<VelourUI::Controller*>& controllers);
  void AddBeam(const engine::Vector3& from, const engine::Vector3& direction, float length,
               const engine::Color& color);
  void PerformAction(MainMenuButton* btn);
  Hover& HoverOf(const VelourUI::Controller* c);

  engine::RoutineHandle listing_ = 0;
};

}  // namespace fab
