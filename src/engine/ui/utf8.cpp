/*
 * Converts between UTF-8 and code points. Decode, DecodeInto and Length share one walker, so a
 * length always equals the number of code points decoded, replacements included. Encode is Append
 * repeated.
 */
#include "engine/ui/utf8.h"

namespace engine::utf8 {

std::u32string Decode(std::string_view s) {
  std::u32string out;
  DecodeInto(s, out);
  return out;
}

namespace {
// Calls emit(c) for each code point; an invalid byte is one U+FFFD.
template <class Emit>
void Walk(std::string_view s, Emit&& emit) {
  size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      emit(static_cast<char32_t>(b));
      ++i;
      continue;
    }
    // The top bits of the lead byte give the length: 0xE2 >> 4 is 14, so 3. A stray continuation
    // byte gets 0 and is invalid.
    int len = (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    char32_t c = len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    bool ok = len > 0 && i + len <= s.size();
    for (int k = 1; ok && k < len; ++k) {
      auto cb = static_cast<unsigned char>(s[i + k]);
      if ((cb >> 6) != 2) ok = false;
      c = (c << 6) | (cb & 0x3F);
    }
    // Overlong forms would let a hidden "/" or NUL past checks made on the decoded text.
    static constexpr char32_t kMinForLen[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (ok && (c < kMinForLen[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))) ok = false;
    if (!ok) {
      emit(U'\uFFFD');
      // Only one byte is skipped, so valid text after a broken sequence survives: E2 82 41 gives
      // two U+FFFD, then "A".
      ++i;
      continue;
    }
    emit(c);
    i += len;
  }
}
}  // namespace

void DecodeInto(std::string_view s, std::u32string& out) {
  out.clear();
  // Each code point takes at least one byte, so this is enough room.
  out.reserve(s.size());
  Walk(s, [&](char32_t c) { out.push_back(c); });
}

// U+20AC takes the three-byte branch: E2, 82, AC. The value is not checked for surrogates or
// range.
void Append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string Encode(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) Append(out, c);
  return out;
}

size_t Length(std::string_view s) {
  size_t n = 0;
  Walk(s, [&](char32_t) { ++n; });
  return n;
}

}  // namespace engine::utf8
