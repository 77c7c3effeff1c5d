// BuildingSetup: content settings of a building template for unfolding it out of its item's bubble. The
// item grab reads them from the template; an instance has no use for them, so the component removes
// itself when the instance starts.
#pragma once

#include "engine/component.h"
#include "engine/math.h"

namespace fab {

class BuildingSetup : public engine::Component {
 public:
  // The held item turns exactly with the controller.
  bool ignoreRotationInsideBubble = false;
  // Offset of the machine from the bubble, in the bubble's rotated frame.
  engine::Vector3 expandFromBubblePosition{0, 0, 0};
  // Euler angles (degrees) turning the bubble's rotation into the machine's.
  engine::Vector3 expandFromBubbleRotation{0, 0, 0};
  template <class F>
  static void Fields(F& f) {
    f.Add(FAB_FIELD(BuildingSetup, ignoreRotationInsideBubble))
        .Add(FAB_FIELD(BuildingSetup, expandFromBubblePosition))
        .Add(FAB_FIELD(BuildingSetup, expandFromBubbleRotation));
  }

  void Start() override;
};

}  // namespace fab
