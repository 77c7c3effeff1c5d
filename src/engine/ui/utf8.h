// UTF-8 helpers for text and input fields: positions in text are counted in code points.
#pragma once

#include <string>
#include <string_view>

namespace engine::utf8 {

// Invalid bytes decode to U+FFFD each.
std::u32string Decode(std::string_view s);
// Decode into a buffer kept by the caller.
void DecodeInto(std::string_view s, std::u32string& out);
std::string Encode(std::u32string_view s);
void Append(std::string& out, char32_t c);
size_t Length(std::string_view s);

}  // namespace engine::utf8
