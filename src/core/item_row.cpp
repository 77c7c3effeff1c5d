/*
 * Collects the item descriptions once at start, then in each late update lays them out as a
 * centred grid around the node and adds one matrix per item to its type's batch before flushing.
 */
#include "core/item_row.h"

#include <algorithm>

#include "core/catalogue.h"
#include "core/geometry.h"
#include "core/world.h"
#include "engine/node.h"
#include "engine/time.h"

namespace fab {

void ItemRow::Start() { items_ = ItemDescription::LoadAllItemDescriptions(); }

void ItemRow::LateUpdate() {
  Geometry* g = World::geometry;
  if (!g) return;
  const std::vector<ItemDescription*>& items = items_;
  const int per_row = std::max(1, perRow);
  // Rounds up: 12 items at 9 per row give 2 rows. The second holds 3 items and is centred by
  // itself, at x -0.5, 0 and 0.5 with the default spacing.
  const int rows = (static_cast<int>(items.size()) + per_row - 1) / per_row;
  const engine::Quaternion spin =
      engine::Euler(-20.0f, static_cast<float>(engine::Time::time) * spinSpeed, 0.0f);
  for (size_t i = 0; i < items.size(); ++i) {
    const int col = static_cast<int>(i) % per_row;
    const int row = static_cast<int>(i) / per_row;
    const int in_row = std::min(per_row, static_cast<int>(items.size()) - row * per_row);
    const engine::Vector3 local((col - (in_row - 1) * 0.5f) * spacing, ((rows - 1) * 0.5f - row) * spacing,
                                0);
    const engine::Matrix4x4 m =
        engine::TRS(node()->TransformPoint(local), node()->rotation() * spin, engine::Vector3(itemScale));
    g->GetItemRtType(items[i])->AddMatrix(m);
  }
  Geometry::ItemRtType::FlushAll();
}

REGISTER_COMPONENT(ItemRow);

}  // namespace fab
