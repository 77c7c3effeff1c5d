// A fresh folder per end-to-end test, with the data folder the game writes its dumps, screenshots and saves
// into, removed again afterwards. The tag keeps tests of different files apart; the process id keeps runs
// side by side apart.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <system_error>
#include <utility>

#include "engine/render/screenshot.h"

namespace fabtest {

// A screenshot a script took shows a scene past any fade: full size, and many colours, not one flat one.
// A run without GL only records its draws, and then the picture is not looked into.
inline void ExpectShowsAScene(const std::filesystem::path& png, const std::string& run_output) {
  SCOPED_TRACE(png.filename().string());
  int w = 0, h = 0;
  const auto px = engine::Screenshot::ReadPNG(png.string(), &w, &h);
  ASSERT_EQ(w, 1920);
  ASSERT_EQ(h, 1080);
  if (run_output.find("rendering is recorded") != std::string::npos) return;
  std::set<uint32_t> colours;
  for (size_t i = 0; i < px.size(); i += 997) colours.insert(px[i].r << 16 | px[i].g << 8 | px[i].b);
  EXPECT_GT(colours.size(), 50u);
}

class ScriptFolderTest : public ::testing::Test {
 protected:
  explicit ScriptFolderTest(std::string tag) : tag_(std::move(tag)) {}
  void SetUp() override {
    dir_ =
        std::filesystem::temp_directory_path() / ("fabrikon-e2e-" + tag_ + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ / "data");
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // A dump the script wrote into the data folder; a missing one fails the test and reads as null.
  nlohmann::json Dump(const std::string& name) const {
    std::ifstream in(dir_ / "data" / name);
    EXPECT_TRUE(in) << name << " not written";
    return in ? nlohmann::json::parse(in) : nlohmann::json();
  }

  std::filesystem::path dir_;

 private:
  std::string tag_;
};

}  // namespace fabtest
