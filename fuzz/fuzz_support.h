// Shared set-up of the fuzz targets: a temporary content root in front of the shipped content, the
// recording renderer and null audio, quiet logs (FAB_FUZZ_LOG=1 prints them and every rejection).
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/audio/audio.h"
#include "engine/content.h"
#include "engine/engine.h"
#include "engine/files.h"
#include "engine/log.h"
#include "engine/random.h"
#include "engine/render/renderer.h"

namespace fuzz {

inline std::filesystem::path& Root() {
  static std::filesystem::path root;
  return root;
}

// Makes the temporary root (removed at exit) and starts the headless backends.
inline void Setup(const char* name) {
  namespace fs = std::filesystem;
  Root() = fs::temp_directory_path() / (std::string("fabrikon-") + name + "-" + std::to_string(::getpid()));
  fs::remove_all(Root());
  fs::create_directories(Root());
  engine::Files::SetDataDirOverride(Root() / "data");
  engine::Log::SetStderrEnabled(std::getenv("FAB_FUZZ_LOG") != nullptr);
  engine::Renderer::Init(engine::RenderBackendKind::Recording);
  engine::Audio::Init(engine::AudioBackendKind::Null);
  std::atexit([] {
    std::error_code ec;
    fs::remove_all(Root(), ec);
  });
}

inline void ResetEngine() {
  engine::Engine::Reset();
  engine::Content::SetRoots({Root(), FAB_SOURCE_DIR "/content"});
  engine::Random::InitState(1);
}

inline void WriteFile(const std::filesystem::path& file, const uint8_t* data, size_t size) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// Bad input must end in an exception; anything else (a crash, a sanitizer report, a hang) is a fault.
template <class Fn>
void Rejecting(Fn&& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    if (std::getenv("FAB_FUZZ_LOG")) engine::Log::Exception(e, "rejected");
  }
}

// One run on one file: the input written at `path` (under the root), a fresh engine, `fn`, cleanup.
template <class Fn>
void OnFile(const std::string& path, const uint8_t* data, size_t size, Fn&& fn) {
  const auto file = Root() / path;
  WriteFile(file, data, size);
  ResetEngine();
  Rejecting(fn);
  engine::Engine::Reset();
  std::filesystem::remove(file);
}

}  // namespace fuzz
