// ItemRow: a showcase component that draws every item kind of the catalogue in its bubble, in rows in
// front of its node, through the registry's per-type batches (the same path conveyor items take). Used by
// the ItemRow demo scene to look at the item content.
#pragma once

#include <vector>

#include "core/catalogue.h"
#include "engine/component.h"

namespace fab {

class ItemRow : public engine::Component {
 public:
  int perRow = 9;
  float spacing = 0.5f;
  float itemScale = 0.4f;   // the size items have on conveyors
  float spinSpeed = 20.0f;  // degrees per second
  template <class F>
  static void Fields(F& f) {
    f.Add(FAB_FIELD(ItemRow, perRow))
        .Add(FAB_FIELD(ItemRow, spacing))
        .Add(FAB_FIELD(ItemRow, itemScale))
        .Add(FAB_FIELD(ItemRow, spinSpeed));
  }

  void Start() override;
  void LateUpdate() override;

 private:
  std::vector<ItemDescription*> items_;
};

}  // namespace fab
