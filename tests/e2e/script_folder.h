// A fresh folder per end-to-end test, with the data folder the game writes its dumps, screenshots and saves
// into, removed again afterwards. The tag keeps tests of different files apart; the process id keeps runs
// side by side apart.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>
#include <utility>

namespace fabtest {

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
