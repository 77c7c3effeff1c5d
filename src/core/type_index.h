// The item type index: a small integer naming an item description within one world, handed out by the
// registry (Geometry::GetTypeIndex) in order of first use. 0 is always the empty item. Seen in game code
// as Geometry::TypeIndex.
#pragma once

#include <cstdint>
#include <functional>

namespace fab {

struct ItemTypeIndex {
  int32_t _index = 0;

  constexpr ItemTypeIndex() = default;
  constexpr explicit ItemTypeIndex(int32_t index) : _index(index) {}

  constexpr bool IsEmpty() const { return _index == 0; }
  constexpr int32_t index() const { return _index; }

  // Only type indices compare: the constructor is explicit, so `index == 3` does not compile.
  constexpr bool operator==(const ItemTypeIndex&) const = default;
};

}  // namespace fab

template <>
struct std::hash<fab::ItemTypeIndex> {
  size_t operator()(const fab::ItemTypeIndex& t) const noexcept { return std::hash<int32_t>()(t._index); }
};
