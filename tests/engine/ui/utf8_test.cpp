// Decoding untrusted UTF-8: every malformed sequence, overlong forms included, is one U+FFFD per bad
// byte, so a "/" or NUL hidden in a longer form never reaches code that checks the decoded text.
#include <gtest/gtest.h>

#include <string>

#include "engine/ui/utf8.h"

namespace {

using engine::utf8::Decode;
using engine::utf8::Encode;

TEST(Utf8, DecodesWellFormedAndReplacesMalformed) {
  struct Case {
    const char* what;
    std::string in;
    std::u32string out;
  };
  const Case cases[] = {
      {"ascii", "a/b", U"a/b"},
      {"two bytes", "\xC3\xA9", U"\u00E9"},
      {"three bytes", "\xE2\x82\xAC", U"\u20AC"},
      {"four bytes", "\xF0\x9F\x98\x80", U"\U0001F600"},
      {"smallest of each length", "\xC2\x80\xE0\xA0\x80\xF0\x90\x80\x80", U"\u0080\u0800\U00010000"},
      {"overlong slash", "\xC0\xAF", U"\uFFFD\uFFFD"},
      {"overlong NUL", "\xC0\x80", U"\uFFFD\uFFFD"},
      {"overlong three-byte slash", "\xE0\x80\xAF", U"\uFFFD\uFFFD\uFFFD"},
      {"overlong four-byte", "\xF0\x8F\xBF\xBF", U"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"surrogate", "\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"cut short", "a\xE2\x82", U"a\uFFFD\uFFFD"},
      {"lone continuation", "\x80z", U"\uFFFDz"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Decode(c.in), c.out) << c.what;
  }
}

TEST(Utf8, EncodeRoundTripsEveryLength) {
  const std::u32string s = U"a\u00E9\u20AC\U0001F600\U0010FFFF";
  EXPECT_EQ(Decode(Encode(s)), s);
}

}  // namespace
