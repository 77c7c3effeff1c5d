// Conveyors::Conveyor and its item queue: the items on one conveyor from its source (an output connector)
// to its target (an input connector), each with a position from 0 at the source to 1 at the target.
// The queue is two lists: `reverse_items` holds the source-end part in reverse, `forward_items` the
// target-end part in order, so pushing at the source and popping at the target are both cheap.
// Logical index i runs from StartIndex (-reverse_items.size()) up to EndIndex (forward_items.size()):
// i < 0 is reverse_items[-i - 1], i >= 0 is forward_items[i]; upward means from source to target.
// The per-frame movement of items and the Conveyors component's frame step come with the conveyor
// simulation; connecting conveyors to connectors is in connector.h.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/intrusive_list.h"
#include "core/type_index.h"
#include "engine/component.h"
#include "engine/math.h"
#include "engine/object.h"

namespace engine {
class SpringJoint;
}

namespace fab {

class OutputConnector;
class InputConnector;

class Conveyors : public engine::Component {
 public:
  // 8 bytes: conveyors hold these by the thousand.
  struct ConveyorItem {
    ItemTypeIndex type_index;
    float position01 = 0;
  };

  class Conveyor : public std::enable_shared_from_this<Conveyor> {
   public:
    engine::Ref<OutputConnector> source;
    engine::Ref<InputConnector> target;
    engine::Ref<engine::SpringJoint> joint;
    float linear_length = 0;
    float prev_linear_length = 0;
    float angle = 0;
    IntrusiveListNode<Conveyor> conveyors_node;
    ItemTypeIndex left_type_index;
    double left_time = 0;
    std::vector<ConveyorItem> reverse_items;
    std::vector<ConveyorItem> forward_items;

    int Count() const { return static_cast<int>(reverse_items.size() + forward_items.size()); }
    int StartIndex() const { return -static_cast<int>(reverse_items.size()); }
    int EndIndex() const { return static_cast<int>(forward_items.size()); }
    const ConveyorItem& GetItem(int i) const { return i < 0 ? reverse_items[-i - 1] : forward_items[i]; }
    void SetItem(int i, const ConveyorItem& item) {
      (i < 0 ? reverse_items[-i - 1] : forward_items[i]) = item;
    }

    // Registered in the registry's conveyor list.
    bool IsValid() const { return conveyors_node.IsLinked(); }
    // Both ends present and on the same object.
    bool DoubleSpeed() const;

    void PushFirst(const ConveyorItem& item) { reverse_items.push_back(item); }
    // Peeking or popping an empty queue is a caller error (callers check Count first); it throws
    // std::out_of_range rather than reading past the lists.
    const ConveyorItem& PeekFirst() const {
      RequireItems("PeekFirst");
      return reverse_items.empty() ? forward_items[0] : reverse_items.back();
    }
    const ConveyorItem& PeekLast() const {
      RequireItems("PeekLast");
      return forward_items.empty() ? reverse_items[0] : forward_items.back();
    }
    ConveyorItem PopFirst();
    // When the target-end list is empty the whole queue moves over to it first.
    ConveyorItem PopLast();
    // Remembers the type and game time of the last real item that left and made the conveyor empty.
    void RecordHasLeft(ItemTypeIndex type);
    void KeepItemsWhere(const std::function<bool(const ConveyorItem&)>& keep);
    // Puts `item` in at its position, pushed out of `mindelta` metres of its real neighbours (it may
    // overlap one adjacent empty item on each side). False, with nothing changed, when the gap is too
    // small or, on a conveyor with a missing end, when the queue is not empty. The caller's item gets the
    // clamped position even when `really_insert` is false (a preview).
    bool InsertItem(ConveyorItem& item, float mindelta, bool really_insert);
    // Gives the first item at exactly the given position the given item's type.
    bool ChangeItemInPlace(const ConveyorItem& item);

    // Calls fn(item) in logical order, source end first.
    template <class Fn>
    void ForEachItem(Fn&& fn) const {
      for (auto it = reverse_items.rbegin(); it != reverse_items.rend(); ++it) fn(*it);
      for (const auto& item : forward_items) fn(item);
    }

    // Set by the registry while registered, so the conveyor lives as long as it is in the list.
    std::shared_ptr<Conveyor> registry_keepalive_;

   private:
    void RequireItems(const char* op) const {
      if (reverse_items.empty() && forward_items.empty())
        throw std::out_of_range(std::string(op) + " of an empty conveyor");
    }
  };
};

}  // namespace fab
