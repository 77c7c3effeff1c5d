// Fixture for tests that drive the real engine: a fresh engine, test content over the shipped content, a
// temporary data folder, a seeded random generator, a live empty scene and fixed frame steps.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/content.h"
#include "engine/engine.h"
#include "engine/files.h"
#include "engine/log.h"
#include "engine/random.h"
#include "engine/scene.h"
#include "engine/time.h"

namespace fabtest {

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine::Engine::Reset();
    engine::Content::SetRoots({FAB_TEST_CONTENT_DIR, FAB_SOURCE_DIR "/content"});
    data_dir_ = std::filesystem::temp_directory_path() /
                ("fabrikon-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    std::filesystem::remove_all(data_dir_);
    std::filesystem::create_directories(data_dir_);
    engine::Files::SetDataDirOverride(data_dir_);
    engine::Random::InitState(1);
    engine::Engine::SetFixedStep(1.0 / 60.0);
    log_id_ = engine::Log::AddListener([this](engine::LogLevel level, std::string_view line) {
      if (level >= engine::LogLevel::Warning) logged_.emplace_back(line);
    });
    scene_ = engine::SceneManager::CreateScene("Test");
  }

  void TearDown() override {
    engine::Engine::Reset();
    engine::Log::RemoveListener(log_id_);
    std::error_code ec;
    std::filesystem::remove_all(data_dir_, ec);
  }

  void Step(int frames = 1) { engine::Engine::RunFrames(frames); }

  // Warnings and errors logged since the test began.
  const std::vector<std::string>& logged() const { return logged_; }
  bool LoggedContaining(const std::string& text) const {
    for (auto& l : logged_)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }

  engine::Scene* scene_ = nullptr;
  std::filesystem::path data_dir_;

 private:
  std::vector<std::string> logged_;
  int log_id_ = 0;
  static inline int counter_ = 0;
};

}  // namespace fabtest
