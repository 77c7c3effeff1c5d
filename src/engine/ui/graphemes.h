// Grapheme clusters over code point positions (Unicode text segmentation by ICU's character break
// iterator): what a reader sees as one character, such as "e" with a combining accent, a flag or a
// joined emoji family. Carets, clicks, selections and deletions of text stop only at these boundaries.
// Work is bounded by the line around the position asked about: a line feed always ends a cluster.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace engine::graphemes {

// out[i] != 0 when position i (0..text.size()) starts a cluster or ends the text.
void Boundaries(std::u32string_view text, std::vector<uint8_t>& out);
// The boundary before `pos` (0 at the start) and after it (the length at the end).
int Previous(std::u32string_view text, int pos);
int Next(std::u32string_view text, int pos);
// `pos` when it is a boundary, else the boundary before it.
int Floor(std::u32string_view text, int pos);

}  // namespace engine::graphemes
