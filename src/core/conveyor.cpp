#include "core/conveyor.h"

#include "core/connector.h"
#include "core/utils.h"
#include "engine/time.h"

namespace fab {

bool Conveyors::Conveyor::DoubleSpeed() const {
  OutputConnector* s = source.get();
  InputConnector* t = target.get();
  return s && t && s->geom_obj && s->geom_obj == t->geom_obj;
}

Conveyors::ConveyorItem Conveyors::Conveyor::PopFirst() {
  RequireItems("PopFirst");
  ConveyorItem removed;
  if (!reverse_items.empty()) {
    removed = reverse_items.back();
    reverse_items.pop_back();
  } else {
    removed = forward_items.front();
    forward_items.erase(forward_items.begin());
  }
  RecordHasLeft(removed.type_index);
  return removed;
}

Conveyors::ConveyorItem Conveyors::Conveyor::PopLast() {
  RequireItems("PopLast");
  ConveyorItem removed;
  if (!forward_items.empty()) {
    removed = forward_items.back();
    forward_items.pop_back();
  } else {
    for (size_t i = reverse_items.size() - 1; i >= 1; --i) forward_items.push_back(reverse_items[i]);
    removed = reverse_items[0];
    reverse_items.clear();
  }
  RecordHasLeft(removed.type_index);
  return removed;
}

void Conveyors::Conveyor::RecordHasLeft(ItemTypeIndex type) {
  if (Count() == 0 && !type.IsEmpty()) {
    left_type_index = type;
    left_time = engine::Time::time;
  }
}

void Conveyors::Conveyor::KeepItemsWhere(const std::function<bool(const ConveyorItem&)>& keep) {
  MiscUtils::KeepItemsInList(reverse_items, keep);
  MiscUtils::KeepItemsInList(forward_items, keep);
}

bool Conveyors::Conveyor::InsertItem(ConveyorItem& item, float mindelta, bool really_insert) {
  std::vector<ConveyorItem> list;
  list.reserve(Count() + 1);
  int k = -1;
  ForEachItem([&](const ConveyorItem& it) {
    if (k < 0 && it.position01 > item.position01) {
      k = static_cast<int>(list.size());
      list.push_back(item);
    }
    list.push_back(it);
  });
  if (k < 0) {
    k = static_cast<int>(list.size());
    list.push_back(item);
  }
  const int n = static_cast<int>(list.size());

  float a, b;
  OutputConnector* s = source.get();
  InputConnector* t = target.get();
  if (s && t) {
    const float d = mindelta / std::max(engine::Distance(s->PhysicsPos(), t->PhysicsPos()), 0.00001f);
    if (k - 1 > 0) {
      const ConveyorItem& prev = list[k - 1].type_index.IsEmpty() ? list[k - 2] : list[k - 1];
      b = prev.position01 + d;
    } else if (k - 1 == 0) {
      b = list[0].position01 + d;
    } else {
      b = 0;
    }
    int j = k + 1;
    if (j < n && list[j].type_index.IsEmpty()) ++j;
    a = j < n ? list[j].position01 - d : 1.0f;
    if (b > a) return false;
  } else {
    if (Count() > 0) return false;
    a = b = 0;
  }

  if (b > item.position01) {
    item.position01 = b;
  } else if (a < item.position01) {
    item.position01 = a;
  }
  list[k].position01 = item.position01;
  if (really_insert) {
    reverse_items.clear();
    forward_items = std::move(list);
  }
  return true;
}

bool Conveyors::Conveyor::ChangeItemInPlace(const ConveyorItem& item) {
  for (int i = StartIndex(); i < EndIndex(); ++i) {
    if (GetItem(i).position01 == item.position01) {
      SetItem(i, item);
      return true;
    }
  }
  return false;
}

}  // namespace fab
