#include "engine/ui/graphemes.h"

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace engine::graphemes {

namespace {

// Making an iterator loads the rules (tens of microseconds): one per thread, kept.
icu::BreakIterator& Iterator() {
  thread_local std::unique_ptr<icu::BreakIterator> it = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> b(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !b) throw std::runtime_error("ICU character break iterator unavailable");
    return b;
  }();
  return *it;
}

// Boundaries of text[from, to), both ends being boundaries themselves; out gets to - from + 1 entries.
void Window(std::u32string_view text, size_t from, size_t to, std::vector<uint8_t>& out) {
  const size_t n = to - from;
  out.assign(n + 1, 0);
  out[0] = out[n] = 1;
  if (n <= 1) return;
  // Below U+0300 (where the combining marks start) every character stands alone but CR before LF.
  bool simple = true;
  for (size_t i = from; i < to && simple; ++i) simple = text[i] < 0x300;
  if (simple) {
    for (size_t i = 1; i < n; ++i) out[i] = !(text[from + i - 1] == U'\r' && text[from + i] == U'\n');
    return;
  }
  // UTF-16 for ICU, with the code point each unit belongs to.
  thread_local icu::UnicodeString u16;
  thread_local std::vector<int> cp_of;
  u16.remove();
  cp_of.clear();
  for (size_t i = 0; i < n; ++i) {
    char32_t c = text[from + i];
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    u16.append(static_cast<UChar32>(c));
    cp_of.resize(static_cast<size_t>(u16.length()), static_cast<int>(i));
  }
  cp_of.push_back(static_cast<int>(n));
  icu::BreakIterator& it = Iterator();
  it.setText(u16);
  for (int32_t b = it.first(); b != icu::BreakIterator::DONE; b = it.next()) out[cp_of[b]] = 1;
}

// A span around [from, to] whose ends are boundaries: the text after a line feed starts a cluster.
void Around(std::u32string_view text, size_t from, size_t to, size_t& lo, size_t& hi) {
  lo = from;
  while (lo > 0 && text[lo - 1] != U'\n') --lo;
  hi = to;
  while (hi < text.size() && text[hi] != U'\n') ++hi;
  if (hi < text.size()) ++hi;  // past the line feed
}

}  // namespace

void Boundaries(std::u32string_view text, std::vector<uint8_t>& out) { Window(text, 0, text.size(), out); }

int Previous(std::u32string_view text, int pos) {
  const size_t n = text.size();
  if (pos <= 0) return 0;
  size_t p = std::min(static_cast<size_t>(pos), n);
  size_t lo = 0, hi = 0;
  Around(text, p - 1, p, lo, hi);
  thread_local std::vector<uint8_t> b;
  Window(text, lo, hi, b);
  for (size_t i = p - lo; i-- > 0;)
    if (b[i]) return static_cast<int>(lo + i);
  return static_cast<int>(lo);
}

int Next(std::u32string_view text, int pos) {
  const size_t n = text.size();
  if (pos < 0) pos = 0;
  if (static_cast<size_t>(pos) >= n) return static_cast<int>(n);
  size_t p = static_cast<size_t>(pos);
  size_t lo = 0, hi = 0;
  Around(text, p, p + 1, lo, hi);
  thread_local std::vector<uint8_t> b;
  Window(text, lo, hi, b);
  for (size_t i = p - lo + 1; i < b.size(); ++i)
    if (b[i]) return static_cast<int>(lo + i);
  return static_cast<int>(hi);
}

int Floor(std::u32string_view text, int pos) {
  if (pos <= 0) return 0;
  if (static_cast<size_t>(pos) >= text.size()) return static_cast<int>(text.size());
  return Previous(text, pos + 1);
}

}  // namespace engine::graphemes
