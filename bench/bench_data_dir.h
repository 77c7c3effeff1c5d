// A data folder of the benchmark's own, so that a world's start finds none of the player's saves; it is
// removed when the process exits.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "engine/files.h"

namespace fabbench {

inline std::filesystem::path UseOwnDataDir(const std::string& name) {
  static std::filesystem::path dir;
  dir = std::filesystem::temp_directory_path() / ("fabrikon-bench-" + name + "-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  engine::Files::SetDataDirOverride(dir);
  static const bool removed_at_exit = [] {
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    });
    return true;
  }();
  (void)removed_at_exit;
  return dir;
}

}  // namespace fabbench
