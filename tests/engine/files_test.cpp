/*
 * Checks the file helpers against a real file system: choosing the data folder, resolving names
 * into it, reading, writing, replacing, moving and deleting. The fixture makes a throwaway folder
 * and points the data folder override at a subfolder of it, so a relative name lands in data_ and
 * an absolute path reaches the rest of root_. Failures of the system are expected as FileError
 * with a path and an error number, some of them provoked by injecting a failure at a chosen step.
 * The override and the injected failure are static state that outlives a test, so TearDown resets
 * both.
 */
#include "engine/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace engine {
namespace {

namespace fs = std::filesystem;

// A fresh temporary folder per test, used as the data folder.
class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "fab-files-XXXXXX").string();
    // mkdtemp overwrites the six X characters in place, so it needs the writable buffer of tmpl,
    // which afterwards holds the real folder name.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    // data_ is not created here: the first use of the data folder has to do that.
    data_ = root_ / "data";
    Files::SetDataDirOverride(data_);
  }
  void TearDown() override {
    // A test can end early at a failed ASSERT with a failure still injected; the reset keeps it
    // from reaching the next test.
    Files::SetFailureInjectionForTests(Files::FailStep::None);
    Files::SetDataDirOverride({});
    std::error_code ec;
    // The error_code overload does not throw for file system errors, so a cleanup problem cannot
    // escape from TearDown.
    fs::remove_all(root_, ec);
  }
  // Every entry of a folder, hidden ones included.
  static std::vector<std::string> List(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // directory_iterator gives entries in no particular order, so they are sorted to make lists
    // comparable. A leftover temporary file shows up as an extra name.
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path root_;
  fs::path data_;
};

// ResolveDataDir receives the override and the variable lookup as arguments, so the table runs
// without touching the real environment. The program's own variable is used as it stands, while
// the XDG and HOME folders get a subfolder appended. A relative XDG value is skipped, but a
// relative override or own variable is resolved against the current folder.
TEST(FilesDataDir, SelectionOrder) {
  struct Case {
    const char* name;
    fs::path override;
    std::map<std::string, std::string> env;
    fs::path expected;
  };
  const std::map<std::string, std::string> all = {
      {"FABRIKON_DATA_DIR", "/own"}, {"XDG_DATA_HOME", "/xdg"}, {"HOME", "/home/p"}};
  const std::vector<Case> cases = {
      {"override wins", "/cli/dir", all, "/cli/dir"},
      {"own variable next", "", all, "/own"},
      {"xdg next",
       "",
       {{"FABRIKON_DATA_DIR", ""}, {"XDG_DATA_HOME", "/xdg"}, {"HOME", "/home/p"}},
       "/xdg/fabrikon"},
      {"home last", "", {{"HOME", "/home/p"}}, "/home/p/.local/share/fabrikon"},
      {"empty xdg ignored",
       "",
       {{"XDG_DATA_HOME", ""}, {"HOME", "/home/p"}},
       "/home/p/.local/share/fabrikon"},
      {"relative xdg ignored",
       "",
       {{"XDG_DATA_HOME", "rel"}, {"HOME", "/home/p"}},
       "/home/p/.local/share/fabrikon"},
      {"trailing slash dropped", "/cli/dir/", {}, "/cli/dir"},
      {"dots normalised", "/cli/./x/../dir", {}, "/cli/dir"},
      {"relative override made absolute", "rel/dir", {}, fs::current_path() / "rel/dir"},
      {"relative own variable made absolute",
       "",
       {{"FABRIKON_DATA_DIR", "saves"}},
       fs::current_path() / "saves"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An absent variable gives an empty string, so the resolver cannot tell unset from empty and
    // must treat both alike.
    auto env = [&](const std::string& n) {
      auto it = c.env.find(n);
      return it == c.env.end() ? std::string() : it->second;
    };
    EXPECT_EQ(Files::ResolveDataDir(c.override, env), c.expected);
  }
  // With nothing set there is no last resort such as the current folder: the call throws.
  EXPECT_THROW(Files::ResolveDataDir("", [](const std::string&) { return std::string(); }),
               std::runtime_error);
}

TEST_F(FilesTest, DataDirIsCreatedOnFirstUse) {
  fs::path nested = root_ / "a" / "b" / "c";
  Files::SetDataDirOverride(nested);
  // Setting the override alone creates nothing; the DataDir call below makes all three missing
  // levels.
  EXPECT_FALSE(fs::exists(nested));
  EXPECT_EQ(Files::DataDir(), nested);
  EXPECT_TRUE(fs::is_directory(nested));
}

TEST_F(FilesTest, DataDirFollowsTheEnvironmentWhenNotOverridden) {
  const char* old = std::getenv("FABRIKON_DATA_DIR");
  // The pointer from getenv may become invalid once setenv changes the variable, so the value is
  // copied first.
  std::string saved = old ? old : "";
  fs::path from_env = root_ / "from-env";
  ::setenv("FABRIKON_DATA_DIR", from_env.c_str(), 1);
  // The override from SetUp outranks the environment and has to go before the variable can take
  // effect.
  Files::SetDataDirOverride({});
  // The result is kept and checked only after the variable is restored.
  fs::path got = Files::DataDir();
  if (old) {
    ::setenv("FABRIKON_DATA_DIR", saved.c_str(), 1);
  } else {
    ::unsetenv("FABRIKON_DATA_DIR");
  }
  EXPECT_EQ(got, from_env);
  EXPECT_TRUE(fs::is_directory(from_env));
}

TEST_F(FilesTest, DataDirThatIsAFileIsAnError) {
  Files::WriteAllText(root_ / "plain", "x");
  Files::SetDataDirOverride(root_ / "plain");
  EXPECT_THROW(Files::DataDir(), FileError);
  // A relative name needs the data folder, so even Exists throws here instead of answering false.
  EXPECT_THROW(Files::Exists("anything"), FileError);
}

TEST_F(FilesTest, InDataDirAcceptsPlainNamesOnly) {
  for (std::string_view name : {"slot1.sav", "My Save", ".hidden", "a.b.c", "world.json"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Files::InDataDir(name), data_ / std::string(name));
  }
  // Two adjacent dots are refused anywhere in the name, so "x..y" and "..." fail while "a.b.c"
  // passes. The last entry gives its length explicitly, because a view built from the bare literal
  // would end at the zero byte and be just "a".
  const std::vector<std::string_view> bad = {
      "",
      ".",
      "..",
      "../escape",
      "a/b",
      "/etc/passwd",
      "a\\b",
      "x..y",
      "...",
      "dir/",
      std::string_view("a\0b", 3),
  };
  for (std::string_view name : bad) {
    SCOPED_TRACE(std::string(name));
    EXPECT_THROW(Files::InDataDir(name), std::invalid_argument);
  }
}

TEST_F(FilesTest, WriteAndReadRoundTrip) {
  // Zero bytes would expose code that treats the data as a C string, and 10 and 13 would expose
  // newline conversion.
  std::vector<uint8_t> bytes = {0, 1, 2, 0, 255, 10, 13, 0};
  Files::WriteAllBytes("slot.bin", bytes);  // relative: inside the data folder
  EXPECT_TRUE(fs::exists(data_ / "slot.bin"));
  EXPECT_EQ(Files::ReadAllBytes(data_ / "slot.bin"), bytes);

  Files::WriteAllText(root_ / "abs.txt", "line one\nline two\n");
  EXPECT_EQ(Files::ReadAllText(root_ / "abs.txt"), "line one\nline two\n");
  Files::WriteAllText(root_ / "abs.txt", "short");  // truncates
  EXPECT_EQ(Files::ReadAllText(root_ / "abs.txt"), "short");

  Files::WriteAllText("empty", "");
  EXPECT_TRUE(Files::ReadAllBytes("empty").empty());

  std::vector<uint8_t> big(1 << 20);
  // i * 7 alone repeats every 256 bytes as a uint8_t. Adding i / 251 shifts the pattern, so byte 0
  // is 0 but byte 256 is 1, and a dropped or repeated block shows up.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7 + i / 251);
  Files::WriteAllBytes("big", big);
  EXPECT_EQ(Files::ReadAllBytes("big"), big);
}

TEST_F(FilesTest, ReadingWhatIsNotAFileThrowsWithThePath) {
  fs::path missing = data_ / "missing.sav";
  try {
    Files::ReadAllBytes(missing);
    FAIL() << "no exception";
  } catch (const FileError& e) {
    EXPECT_EQ(e.ErrorNumber(), ENOENT) << e.what();
    EXPECT_EQ(e.Path(), missing);
  }
  EXPECT_THROW(Files::ReadAllText("missing.txt"), FileError);
  Files::CreateDirectories("folder");
  // On Linux a folder can be opened for reading and only the read itself fails, so checking the
  // open is not enough.
  EXPECT_THROW(Files::ReadAllBytes("folder"), FileError);
  // Parent folders are not created for a write; only the data folder itself is.
  EXPECT_THROW(Files::WriteAllText(root_ / "no" / "such" / "folder" / "f", "x"), FileError);
  EXPECT_THROW(Files::WriteAllText("folder", "x"), FileError);
}

TEST_F(FilesTest, ExistsAndDelete) {
  EXPECT_FALSE(Files::Exists("f"));
  Files::WriteAllText("f", "x");
  EXPECT_TRUE(Files::Exists("f"));
  EXPECT_TRUE(Files::Exists(data_ / "f"));
  // A path that runs through a plain file counts as absent, not as an error.
  EXPECT_FALSE(Files::Exists(data_ / "f" / "below-a-file"));
  EXPECT_TRUE(Files::Delete("f"));
  EXPECT_FALSE(Files::Exists("f"));
  // Deleting what is not there returns false, so callers can tell it from a real failure, which
  // throws.
  EXPECT_FALSE(Files::Delete("f"));

  Files::CreateDirectories("d/e");
  EXPECT_THROW(Files::Delete("d"), FileError);  // not empty
  EXPECT_TRUE(Files::Delete("d/e"));
  EXPECT_TRUE(Files::Delete("d"));
}

TEST_F(FilesTest, AtomicReplaceCreatesAndReplacesLeavingNoTemporary) {
  Files::AtomicReplace("world.json", std::string_view("{\"v\":1}"));
  EXPECT_EQ(Files::ReadAllText("world.json"), "{\"v\":1}");
  // A replacement made by renaming puts a different file under the name, so the old mode has to be
  // carried over to it. 0600 is set here to make a lost mode visible.
  ASSERT_EQ(::chmod((data_ / "world.json").c_str(), 0600), 0);
  Files::AtomicReplace(data_ / "world.json", std::string_view("{\"v\":2}"));
  EXPECT_EQ(Files::ReadAllText("world.json"), "{\"v\":2}");
  EXPECT_EQ(List(data_), std::vector<std::string>{"world.json"});
  struct stat st;
  ASSERT_EQ(::stat((data_ / "world.json").c_str(), &st), 0);
  // st_mode also holds the file type; the mask leaves the permission bits and the setuid, setgid
  // and sticky bits.
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  Files::AtomicReplace("world.json", std::span<const uint8_t>());
  EXPECT_EQ(Files::ReadAllText("world.json"), "");
}

TEST_F(FilesTest, AtomicReplaceFailureLeavesOldTargetUntouched) {
  struct Case {
    const char* name;
    Files::FailStep step;
    std::size_t after_bytes;
  };
  // after_bytes is how much gets written before the failure: 0 stops at the start, 5 leaves 5 of
  // the 36 bytes written.
  const std::vector<Case> cases = {
      {"write fails at once", Files::FailStep::Write, 0},
      {"write fails part way", Files::FailStep::Write, 5},
      {"sync fails", Files::FailStep::Sync, 0},
      {"rename fails", Files::FailStep::Rename, 0},
  };
  const std::string old_text = "the previous save, intact";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Files::WriteAllText("slot1.sav", old_text);
    // The failure is armed after the old text is in place, because WriteAllText obeys a Write
    // failure too. It is disarmed below before the next round writes again.
    Files::SetFailureInjectionForTests(c.step, c.after_bytes);
    try {
      Files::AtomicReplace("slot1.sav", std::string_view("a new save that must not half-appear"));
      // ADD_FAILURE does not return, unlike FAIL, so the failure is still disarmed and the
      // remaining cases run.
      ADD_FAILURE() << "no exception";
    } catch (const FileError& e) {
      // The error must name the target the caller asked for, not the temporary file.
      EXPECT_EQ(e.Path(), data_ / "slot1.sav") << e.what();
      EXPECT_NE(e.ErrorNumber(), 0);
    }
    Files::SetFailureInjectionForTests(Files::FailStep::None);
    EXPECT_EQ(Files::ReadAllText("slot1.sav"), old_text);
    EXPECT_EQ(List(data_), std::vector<std::string>{"slot1.sav"});
  }
}

// The folder is synced after the rename, so the new text is already in place when this step fails.
// A FileError from AtomicReplace therefore does not prove that the old content is still there.
TEST_F(FilesTest, AtomicReplaceReportsAFolderSyncFailureAfterTheRename) {
  Files::WriteAllText("slot1.sav", "old");
  Files::SetFailureInjectionForTests(Files::FailStep::SyncFolder);
  EXPECT_THROW(Files::AtomicReplace("slot1.sav", std::string_view("new")), FileError);
  Files::SetFailureInjectionForTests(Files::FailStep::None);
  EXPECT_EQ(Files::ReadAllText("slot1.sav"), "new");
  EXPECT_EQ(List(data_), std::vector<std::string>{"slot1.sav"});
}

TEST_F(FilesTest, AtomicReplaceIntoMissingFolderFails) {
  EXPECT_THROW(Files::AtomicReplace(root_ / "nowhere" / "f", std::string_view("x")), FileError);
  EXPECT_FALSE(fs::exists(root_ / "nowhere"));
}

TEST_F(FilesTest, PlainWriteFailureIsReported) {
  Files::SetFailureInjectionForTests(Files::FailStep::Write, 2);
  EXPECT_THROW(Files::WriteAllText("f", "abcdef"), FileError);
  // The text has 6 bytes, so a failure due after 100 is not reached.
  Files::SetFailureInjectionForTests(Files::FailStep::Write, 100);
  EXPECT_NO_THROW(Files::WriteAllText("f", "abcdef"));
}

TEST_F(FilesTest, MoveOverwritesAndReportsBothPaths) {
  Files::WriteAllText("a", "from a");
  Files::WriteAllText("b", "old b");
  Files::Move("a", "b");
  EXPECT_FALSE(Files::Exists("a"));
  EXPECT_EQ(Files::ReadAllText("b"), "from a");

  try {
    // The first move took "a" away, so this one fails on its source. The error gives both paths
    // resolved into the data folder, though relative names were passed.
    Files::Move("a", "c");
    FAIL() << "no exception";
  } catch (const FileError& e) {
    EXPECT_EQ(e.Path(), data_ / "a") << e.what();
    EXPECT_EQ(e.OtherPath(), data_ / "c") << e.what();
    EXPECT_EQ(e.ErrorNumber(), ENOENT);
  }
}

// rename cannot cross file systems, so Move has to copy the file and remove the source. The test
// needs two devices, told apart by st_dev, and is skipped if /dev/shm is missing or shares the
// device of root_.
TEST_F(FilesTest, MoveAcrossFileSystemsCopies) {
  struct stat tmp_st, shm_st;
  if (::stat("/dev/shm", &shm_st) != 0 || ::stat(root_.c_str(), &tmp_st) != 0 ||
      shm_st.st_dev == tmp_st.st_dev) {
    GTEST_SKIP() << "no second file system to move across";
  }
  std::string tmpl = "/dev/shm/fab-files-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  fs::path other = tmpl;
  Files::WriteAllText(other / "src", "crossing");
  Files::WriteAllText("dst", "old");
  Files::Move(other / "src", "dst");
  EXPECT_EQ(Files::ReadAllText("dst"), "crossing");
  EXPECT_FALSE(fs::exists(other / "src"));
  // This folder lies outside root_, so TearDown would not remove it.
  fs::remove_all(other);
}

TEST_F(FilesTest, LastWriteTime) {
  Files::WriteAllText("f", "x");
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = 1609459200;  // 2021-01-01T00:00:00Z
  // Half a second makes the expected value 1609459200500 ms. A result cut to whole seconds would
  // end in 000.
  times[0].tv_nsec = times[1].tv_nsec = 500000000;
  ASSERT_EQ(::utimensat(AT_FDCWD, (data_ / "f").c_str(), times, 0), 0);
  auto t = Files::LastWriteTime("f");
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count(),
            1609459200500);

  // File times can come from a coarser clock than now() and lie slightly before it, so five
  // seconds of slack are allowed.
  auto before = std::chrono::system_clock::now() - std::chrono::seconds(5);
  Files::WriteAllText("g", "y");
  EXPECT_GT(Files::LastWriteTime("g"), before);
  EXPECT_THROW(Files::LastWriteTime("missing"), FileError);
}

}  // namespace
}  // namespace engine
