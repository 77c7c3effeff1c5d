// GrabItem: the temporary "grab" object that stands for one item in a hand between trigger down and
// trigger up. The conveyor component starts one for an item taken off a conveyor (leaving an empty
// placeholder in its place), a floating item for itself. While held the item follows the controller
// (GrabObject), previews where it would land on the nearest conveyor, and at release goes into that
// conveyor, unfolds into its machine (a still press on a machine item) or flies off as a new floating
// item. Saving is locked frame by frame while it exists; the save writer asks HeldConveyorItems() to
// store each held item in place of its placeholder should a save happen anyway.
#pragma once

#include <memory>
#include <vector>

#include "core/conveyor.h"
#include "core/geometry.h"
#include "engine/component.h"
#include "engine/math.h"
#include "machines/machine.h"

namespace VelourUI {
class Controller;
}

namespace fab {

class GrabItem : public engine::Component {
 public:
  // Minimum distance to the neighbours of an item put onto a conveyor, physics units.
  static constexpr float INSERT_SPACING = 0.3072f;
  // Moving the hand farther than this (displayed units) turns an unfold into a plain carry.
  static constexpr float EXPAND_MOVE_LIMIT = 0.05f;
  static constexpr float EXPAND_PITCH_MIN = 0.75f;
  static constexpr float EXPAND_PITCH_MAX = 1.498f;

  // Where a controller's held item came from: none when it holds nothing taken off a conveyor.
  struct EmptyBubble {
    std::weak_ptr<Conveyors::Conveyor> source_conv;
    Conveyors::ConveyorItem source_t;
  };
  static std::vector<EmptyBubble>& empty_bubbles();

  GrabObject grab;
  Geometry::ItemRtType* item_rt_type = nullptr;
  bool remove_empty_bubble = false;
  engine::Vector3 original_ctrl_physics_position{0, 0, 0};
  bool expand_into_machine = false;
  // The conveyor the preview went into last frame; starts as a value no conveyor has, so the first drag
  // frame always counts as a change.
  const void* ctrl_target = &FRESH_TARGET;

  // A "grab" object with this pose (physics frame) under the registry node.
  static GrabItem* MakeGrabItem(const engine::Vector3& position, const engine::Quaternion& rotation);
  void TriggerDown(VelourUI::Controller* controller, Geometry::ItemRtType* item_rt_type);
  // Marks `t` of `conv` as taken: it becomes an empty placeholder until the release.
  void GrabConveyorItem(VelourUI::Controller* ctrl, Conveyors::Conveyor* conv, Conveyors::ConveyorItem t);
  void TriggerDrag(VelourUI::Controller* controller);
  // Always true: the item went somewhere.
  bool TriggerUp(VelourUI::Controller* controller);

  // The conveyor the item goes into (inserted when `final`, previewed otherwise), or none.
  Conveyors::Conveyor* MoveItem(VelourUI::Controller* ctrl, bool final);
  void DrawItem();
  void ExpandingIntoPosition(engine::Vector3& position, engine::Quaternion& rotation) const;
  engine::Template* ExpandedMachine() const;

  // Placeholders that pressed controllers' held items left, with the type each stands for.
  struct HeldConveyorItem {
    const Conveyors::Conveyor* conv;
    Conveyors::ConveyorItem item;
  };
  static std::vector<HeldConveyorItem> HeldConveyorItems();

 private:
  static inline const char FRESH_TARGET = 0;
};

}  // namespace fab
