/*
 * Checks that fab::ParseOptions fills an AppOptions from good arguments and refuses bad ones with
 * a message. Each test hands a list of strings to Parse, which puts a program name in front and
 * passes them on as argc and argv. Every bad list gets fresh options and a fresh error string, so
 * no case sees the result of another.
 */
#include <gtest/gtest.h>

#include "app/options.h"

namespace {

bool Parse(std::vector<std::string> args, fab::AppOptions& o, std::string& err) {
  std::vector<char*> argv{const_cast<char*>("fabrikon")};
  // The pointers lead into the strings of args, which is a copy owned by this call, so they are
  // valid until it returns.
  for (auto& a : args) argv.push_back(a.data());
  return fab::ParseOptions(static_cast<int>(argv.size()), argv.data(), o, err);
}

TEST(AppOptions, AcceptsTheDocumentedOptions) {
  fab::AppOptions o;
  std::string err;
  ASSERT_TRUE(Parse({"--vr", "headless", "--frames", "12", "--dt=0.02", "--seed", "9", "--scene", "X",
                     "--data-dir", "/tmp/d", "--script", "s.json", "--screenshot", "o.png", "--stats"},
                    o, err))
      << err;
  EXPECT_EQ(o.vr, "headless");
  EXPECT_EQ(o.frames, 12);
  EXPECT_DOUBLE_EQ(o.dt, 0.02);
  EXPECT_EQ(o.seed, 9u);
  EXPECT_EQ(o.scene, "X");
  EXPECT_EQ(o.data_dir, "/tmp/d");
  EXPECT_EQ(o.screenshot, "o.png");
  EXPECT_TRUE(o.stats);
}

TEST(AppOptions, RejectsUnknownOptionsAndBadValues) {
  // Besides unknown names, this covers a missing value, an empty one, a bare word, and numbers
  // that parse but are out of range, such as a dt of 1e-9.
  const std::vector<std::vector<std::string>> bad = {
      {"--bogus"},    {"--vr", "cardboard"}, {"--frames", "0"}, {"--frames", "ten"},
      {"--dt", "-1"}, {"--dt", "nan"},       {"--dt", "1e-9"},  {"--dt", "0"},
      {"--frames"},   {"--seed", "-3"},      {"--data-dir="},   {"stray"}};
  for (auto& args : bad) {
    fab::AppOptions o;
    std::string err;
    EXPECT_FALSE(Parse(args, o, err)) << args[0];
    EXPECT_FALSE(err.empty());
  }
}

}  // namespace
