// Files: the persistent data folder (saves, settings) and whole-file operations on POSIX.
// The folder is --data-dir, else $FABRIKON_DATA_DIR, else $XDG_DATA_HOME/fabrikon, else
// ~/.local/share/fabrikon, created on first use. Operations take an absolute path or one relative to
// the data folder; names from content or the player go through InDataDir, which refuses anything that
// could leave the folder. OS failures throw FileError carrying the path and the system's reason.
// AtomicReplace is the only write that survives a crash mid-write: the target holds the old bytes or
// the new ones, never a mix.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

class FileError : public std::runtime_error {
 public:
  // Message: "<action> '<path>'<detail>: <strerror(error)>".
  FileError(std::string_view action, const std::filesystem::path& path, int error,
            std::string_view detail = {});
  const std::filesystem::path& Path() const { return path_; }
  // The second path of a two-path operation (a move's destination); empty otherwise.
  const std::filesystem::path& OtherPath() const { return other_path_; }
  int ErrorNumber() const { return error_number_; }  // the errno value: the code to check

  FileError& WithOtherPath(std::filesystem::path other) {
    other_path_ = std::move(other);
    return *this;
  }

 private:
  std::filesystem::path path_;
  std::filesystem::path other_path_;
  int error_number_;
};

class Files {
 public:
  Files() = delete;

  // Returns the value of an environment variable, or "" when unset.
  using EnvGetter = std::function<std::string(const std::string& name)>;

  // From --data-dir; an empty path clears it.
  static void SetDataDirOverride(const std::filesystem::path& path);
  // The data folder, absolute, created if missing (FileError if that fails).
  static std::filesystem::path DataDir();
  // The selection rules alone, without touching the file system or the real environment. Empty
  // variables count as unset; a relative $XDG_DATA_HOME is ignored, as XDG asks. The result is made
  // absolute against the working directory. Throws std::runtime_error when nothing applies (no HOME).
  static std::filesystem::path ResolveDataDir(const std::filesystem::path& override, const EnvGetter& env);

  // DataDir() / name for a plain file name; std::invalid_argument for an empty name, ".", or a name
  // holding '/', '\\', "..", or a NUL byte.
  static std::filesystem::path InDataDir(std::string_view name);
  // Absolute paths unchanged; relative ones joined to DataDir().
  static std::filesystem::path Resolve(const std::filesystem::path& path);

  static bool Exists(const std::filesystem::path& path);
  static std::vector<uint8_t> ReadAllBytes(const std::filesystem::path& path);
  static std::string ReadAllText(const std::filesystem::path& path);
  // Plain truncate-and-write: a crash or failure mid-write leaves a partial file. The folder must exist.
  static void WriteAllBytes(const std::filesystem::path& path, std::span<const uint8_t> bytes);
  static void WriteAllText(const std::filesystem::path& path, std::string_view text);
  // Writes a temporary file beside target, flushes and fsyncs it, renames it over target and fsyncs
  // the folder. On failure before the rename the temporary is removed, target is untouched, and
  // FileError is thrown. An existing target's permission bits carry over.
  static void AtomicReplace(const std::filesystem::path& target, std::span<const uint8_t> bytes);
  static void AtomicReplace(const std::filesystem::path& target, std::string_view text);
  // Renames, replacing an existing destination; across file systems copies with AtomicReplace first.
  static void Move(const std::filesystem::path& from, const std::filesystem::path& to);
  // Removes a file or an empty folder; false if nothing was there.
  static bool Delete(const std::filesystem::path& path);
  static void CreateDirectories(const std::filesystem::path& path);
  // Modification time with the file system's full precision.
  static std::chrono::system_clock::time_point LastWriteTime(const std::filesystem::path& path);

  // Test hook: makes one step of the writes fail with an OS error, until reset with None. Write fails
  // once after_bytes bytes of a file were written (ENOSPC); the others fail outright (EIO).
  enum class FailStep { None, Write, Sync, Rename, SyncFolder };
  static void SetFailureInjectionForTests(FailStep step, std::size_t after_bytes = 0);
};

}  // namespace engine
