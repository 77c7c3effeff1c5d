/*
 * Resolves paths against a data folder and runs whole-file operations through POSIX calls, turning
 * a failed call into a FileError that holds the path and errno. Most operations first pass their
 * path through Resolve, which reaches DataDir for relative paths and so may create the folder. The
 * low-level helpers return 0 or an errno value, and the public methods decide whether to clean up
 * and throw. AtomicReplace depends on a strict order: write a temporary file, sync it, close it,
 * rename it, then sync the folder. Process-wide state holds the folder override, the temporary
 * name counter and the injected failure.
 */
#include "engine/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <system_error>

namespace engine {

namespace fs = std::filesystem;

namespace {

// Guards data_dir_override, which SetDataDirOverride and DataDir may touch from different threads.
std::mutex override_mutex;
fs::path data_dir_override;

std::atomic<Files::FailStep> fail_step{Files::FailStep::None};
std::atomic<std::size_t> fail_after_bytes{0};
// Shared by all threads, so two concurrent AtomicReplace calls in one process get different
// temporary names.
std::atomic<unsigned> temp_counter{0};

bool Injected(Files::FailStep step) { return fail_step.load() == step; }

std::string Quote(const fs::path& p) { return "'" + p.string() + "'"; }

// Makes the path absolute and folds "." and ".." by text alone, without following symlinks. A
// trailing slash leaves an empty filename, so "/data/x/" becomes "/data/x"; the root "/" has no
// relative part and stays as it is.
fs::path Normal(const fs::path& p) {
  fs::path n = fs::absolute(p).lexically_normal();
  if (n.has_relative_path() && n.filename().empty()) n = n.parent_path();
  return n;
}

// Closes on scope exit unless released; close errors on the success path are checked by CloseChecked.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // close() can report a deferred write error; it must not be ignored for files we wrote.
  int CloseChecked() {
    // The descriptor is forgotten before close(), so the destructor cannot close the same number
    // again, even when close() reports an error. By then another thread may have been given that
    // number.
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

// Returns 0 or the errno of the failing write.
int WriteAll(int fd, std::span<const uint8_t> bytes) {
  // An injected failure caps the bytes written. With 10 bytes and a limit of 4, the first chunk is
  // at most 4, and once 4 are done the next pass returns ENOSPC. A limit at or above the size
  // never triggers.
  std::size_t limit = Injected(Files::FailStep::Write) ? fail_after_bytes.load() : bytes.size();
  std::size_t done = 0;
  while (done < bytes.size()) {
    if (done >= limit) return ENOSPC;
    std::size_t chunk = std::min(bytes.size(), limit) - done;
    ssize_t n = ::write(fd, bytes.data() + done, chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // write() may accept fewer bytes than asked, so the loop goes on from the new offset.
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

int SyncFd(int fd) {
  if (Injected(Files::FailStep::Sync)) return EIO;
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// Syncing a folder makes changes to its entries durable, such as a rename. This needs a descriptor
// of the folder itself, opened read-only.
int SyncFolder(const fs::path& folder) {
  if (Injected(Files::FailStep::SyncFolder)) return EIO;
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return errno;
  int err = SyncFd(dir.get());
  if (err != 0) return err;
  return dir.CloseChecked();
}

int RenameFile(const fs::path& from, const fs::path& to) {
  if (Injected(Files::FailStep::Rename)) return EIO;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// Unset and empty variables both come back as "", which ResolveDataDir treats as not set.
std::string GetEnv(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  return v ? std::string(v) : std::string();
}

}  // namespace

// The detail follows the quoted path directly, so it must bring its own leading space: Move passes
// " to '/b'" and gets "cannot move '/a' to '/b': " plus the system's reason.
FileError::FileError(std::string_view action, const fs::path& path, int error, std::string_view detail)
    : std::runtime_error(std::string(action) + " " + Quote(path) + std::string(detail) + ": " +
                         std::generic_category().message(error)),
      path_(path),
      error_number_(error) {}

// The path is stored as given. DataDir reads it again on each call, so a change affects later
// calls, and a relative override is resolved against the working directory of that moment.
void Files::SetDataDirOverride(const fs::path& path) {
  std::lock_guard<std::mutex> lock(override_mutex);
  data_dir_override = path;
}

fs::path Files::ResolveDataDir(const fs::path& override, const EnvGetter& env) {
  if (!override.empty()) return Normal(override);
  std::string own = env("FABRIKON_DATA_DIR");
  if (!own.empty()) return Normal(own);
  std::string xdg = env("XDG_DATA_HOME");
  // A relative value falls through to HOME: with XDG_DATA_HOME=data and HOME=/home/u the result is
  // /home/u/.local/share/fabrikon.
  if (!xdg.empty() && fs::path(xdg).is_absolute()) return Normal(fs::path(xdg) / "fabrikon");
  std::string home = env("HOME");
  if (!home.empty()) return Normal(fs::path(home) / ".local" / "share" / "fabrikon");
  throw std::runtime_error(
      "no data folder: pass --data-dir, or set FABRIKON_DATA_DIR, XDG_DATA_HOME or HOME");
}

fs::path Files::DataDir() {
  // Copied under the lock so that the file system work below runs without holding it.
  fs::path override;
  {
    std::lock_guard<std::mutex> lock(override_mutex);
    override = data_dir_override;
  }
  fs::path dir = ResolveDataDir(override, GetEnv);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) throw FileError("cannot create data folder", dir, ec.value());
  if (!fs::is_directory(dir, ec)) throw FileError("cannot use data folder", dir, ENOTDIR);
  return dir;
}

fs::path Files::InDataDir(std::string_view name) {
  // The explicit length 3 keeps the NUL in the searched set; a plain literal would end before it.
  // The ".." test matches anywhere, so "a..b" is refused too.
  bool bad = name.empty() || name == "." || name.find_first_of(std::string_view("/\\\0", 3)) != name.npos ||
             name.find("..") != name.npos;
  if (bad) {
    throw std::invalid_argument("invalid file name \"" + std::string(name) +
                                "\": must be a plain name without '/', '\\\\' or \"..\"");
  }
  return DataDir() / fs::path(std::string(name));
}

fs::path Files::Resolve(const fs::path& path) { return path.is_absolute() ? path : DataDir() / path; }

bool Files::Exists(const fs::path& path) {
  fs::path p = Resolve(path);
  struct stat st;
  if (::stat(p.c_str(), &st) == 0) return true;
  // A missing entry and a parent that is not a folder both mean absent. Other errors, such as a
  // denied search permission, leave the answer unknown and therefore throw.
  if (errno == ENOENT || errno == ENOTDIR) return false;
  throw FileError("cannot check", p, errno);
}

std::vector<uint8_t> Files::ReadAllBytes(const fs::path& path) {
  fs::path p = Resolve(path);
  Fd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) throw FileError("cannot open", p, errno);
  std::vector<uint8_t> bytes;
  struct stat st;
  // The size is only a hint to avoid regrowth; the loop below decides how much is read.
  if (::fstat(fd.get(), &st) == 0 && st.st_size > 0) bytes.reserve(static_cast<std::size_t>(st.st_size));
  // Read to end of file rather than trusting the size: files may change or report 0 (procfs).
  uint8_t buffer[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      throw FileError("cannot read", p, errno);
    }
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  return bytes;
}

std::string Files::ReadAllText(const fs::path& path) {
  std::vector<uint8_t> bytes = ReadAllBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

void Files::WriteAllBytes(const fs::path& path, std::span<const uint8_t> bytes) {
  fs::path p = Resolve(path);
  Fd fd(::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (fd.get() < 0) throw FileError("cannot open for writing", p, errno);
  if (int err = WriteAll(fd.get(), bytes)) throw FileError("cannot write", p, err);
  // Closing explicitly lets a late write error reach the caller; the destructor would drop it.
  if (int err = fd.CloseChecked()) throw FileError("cannot write", p, err);
}

void Files::WriteAllText(const fs::path& path, std::string_view text) {
  WriteAllBytes(path, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// The temporary file lives in the target's own folder, because rename() is atomic only within one
// file system.
void Files::AtomicReplace(const fs::path& target, std::span<const uint8_t> bytes) {
  fs::path p = Resolve(target);
  fs::path folder = p.parent_path();
  if (!p.has_filename()) throw FileError("cannot replace", p, EISDIR);

  // Hidden, unique per process and call, created exclusively so nothing else's file is reused.
  fs::path temp;
  int raw = -1;
  // A name left behind by an earlier process with the same id gives EEXIST, and the next counter
  // value is tried, up to 100 times. Other errors would not change with a new name, so they end
  // the loop at once.
  for (int attempt = 0; attempt < 100 && raw < 0; ++attempt) {
    temp = folder / ("." + p.filename().string() + ".tmp." + std::to_string(::getpid()) + "." +
                     std::to_string(temp_counter.fetch_add(1)));
    raw = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (raw < 0 && errno != EEXIST) break;
  }
  if (raw < 0) throw FileError("cannot create a temporary file to replace", p, errno);
  Fd fd(raw);

  // Callers pass the error as a value, so the close and unlink here cannot overwrite it. After
  // CloseChecked the descriptor is -1 and is not closed twice.
  auto fail = [&](std::string_view action, int err) {
    if (fd.get() >= 0) fd.CloseChecked();
    ::unlink(temp.c_str());
    throw FileError(action, p, err);
  };

  struct stat old_st;
  // When the target does not exist, stat fails and the new file keeps its creation mode. Otherwise
  // fchmod applies the old bits exactly, unaffected by the umask.
  if (::stat(p.c_str(), &old_st) == 0 && ::fchmod(fd.get(), old_st.st_mode & 07777) != 0) {
    fail("cannot set permissions to replace", errno);
  }
  if (int err = WriteAll(fd.get(), bytes)) fail("cannot write", err);
  // The data must reach the disk before the rename; otherwise a crash could leave the target's
  // name on a file whose contents were never stored.
  if (int err = SyncFd(fd.get())) fail("cannot sync", err);
  if (int err = fd.CloseChecked()) fail("cannot write", err);
  // After this succeeds the temporary name is gone, so a later error is thrown directly instead of
  // through fail.
  if (int err = RenameFile(temp, p)) fail("cannot rename a temporary file over", err);
  // The new bytes are in place; without this the rename itself might not survive a power cut.
  if (int err = SyncFolder(folder)) throw FileError("replaced but cannot sync the folder of", p, err);
}

void Files::AtomicReplace(const fs::path& target, std::string_view text) {
  AtomicReplace(target, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

void Files::Move(const fs::path& from, const fs::path& to) {
  fs::path src = Resolve(from);
  fs::path dst = Resolve(to);
  int err = RenameFile(src, dst);
  if (err == 0) return;
  // Only EXDEV, a move between file systems, leads to the copy below.
  if (err != EXDEV) throw FileError("cannot move", src, err, " to " + Quote(dst)).WithOtherPath(dst);
  // The source is deleted last, so a failed copy leaves it in place. If the deletion fails, both
  // files exist.
  AtomicReplace(dst, ReadAllBytes(src));
  Delete(src);
}

bool Files::Delete(const fs::path& path) {
  fs::path p = Resolve(path);
  std::error_code ec;
  // A missing path yields false without an error; a folder that still has entries yields an error
  // and throws.
  bool removed = fs::remove(p, ec);
  if (ec) throw FileError("cannot delete", p, ec.value());
  return removed;
}

void Files::CreateDirectories(const fs::path& path) {
  fs::path p = Resolve(path);
  std::error_code ec;
  fs::create_directories(p, ec);
  if (ec) throw FileError("cannot create folder", p, ec.value());
}

std::chrono::system_clock::time_point Files::LastWriteTime(const fs::path& path) {
  fs::path p = Resolve(path);
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) throw FileError("cannot read the time of", p, errno);
  auto since_epoch = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
  // The sum is in nanoseconds; the cast truncates it if the system clock counts in coarser ticks.
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch));
}

void Files::SetFailureInjectionForTests(FailStep step, std::size_t after_bytes) {
  // The limit is stored before the step, so a writer that sees the new Write step also sees its
  // limit.
  fail_after_bytes.store(after_bytes);
  fail_step.store(step);
}

}  // namespace engine
