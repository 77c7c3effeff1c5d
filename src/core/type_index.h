// The item type index: a small integer naming an item description within one world, handed out by the
// registry (Geometry::GetTypeIndex) in order of first use. 0 is always the empty item. Seen in game code
// as Geometry::TypeIndex.
#pragma once

#include <any>
#include <cstdint>
#include <functional>

namespace fab {

struct ItemTypeIndex {
  int32_t _index = 0;

  constexpr ItemTypeIndex() = default;
  constexpr explicit ItemTypeIndex(int32_t index) : _index(index) {}

  constexpr bool IsEmpty() const { return _index == 0; }
  constexpr int32_t index() const { return _index; }

  constexpr bool operator==(const ItemTypeIndex& o) const { return _index == o._index; }
  constexpr bool operator!=(const ItemTypeIndex& o) const { return _index != o._index; }
  // Against a value of any type: unequal unless it holds a type index with the same value.
  bool Equals(const std::any& other) const {
    const ItemTypeIndex* t = std::any_cast<ItemTypeIndex>(&other);
    return t && t->_index == _index;
  }
  size_t GetHashCode() const { return std::hash<int32_t>()(_index); }
};

}  // namespace fab

template <>
struct std::hash<fab::ItemTypeIndex> {
  size_t operator()(const fab::ItemTypeIndex& t) const noexcept { return t.GetHashCode(); }
};
