// A game killed at any moment while it saves leaves its slot holding a whole save: the game runs headless,
// saving every frame or two, and is SIGKILLed at random moments; after each kill the slot must verify
// (the old game or the new one, never a torn file). FABRIKON_KILL_RUNS sets how many kills (default 50).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "engine/files.h"
#include "save/sf_load.h"

namespace {

namespace fs = std::filesystem;

bool LogHas(const std::string& path, const std::string& text) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line))
    if (line.find(text) != std::string::npos) return true;
  return false;
}

TEST(SaveKill, EveryKillLeavesAWholeSave) {
  const fs::path dir = fs::temp_directory_path() / ("fabrikon-kill-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  {
    std::ofstream script(dir / "saves.json");
    script << "{\"commands\": [";
    for (int i = 1; i <= 20000; ++i) script << (i > 1 ? "," : "") << "{\"t\": " << i * 0.02 << ", \"command\": \"save\"}";
    script << "]}";
  }
  const fs::path slot = dir / "f0.save";
  const char* env = std::getenv("FABRIKON_KILL_RUNS");
  const int runs = env ? std::atoi(env) : 50;
  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> wait_ms(0, 600);
  int saw_save = 0;
  for (int run = 0; run < runs; ++run) {
    const std::string exe = std::string(FAB_BINARY_DIR) + "/app/fabrikon";
    const std::string data = dir.string(), script = (dir / "saves.json").string(), log = (dir / "log").string();
    fs::remove(log);  // the last run's log must not count as this run's first save
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      FILE* out = std::freopen(log.c_str(), "w", stdout);
      (void)out;
      ::dup2(::fileno(stdout), 2);
      // One software-rendering thread: the machine is shared and the frames only need to come.
      ::setenv("LP_NUM_THREADS", "1", 1);
      ::execl(exe.c_str(), exe.c_str(), "--vr", "headless", "--data-dir", data.c_str(), "--scene", "SampleScene",
              "--script", script.c_str(), "--frames", "1000000", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // The kill lands a random time after the first save of this run starts, so a slow start (a loaded
    // machine, a bigger game scene) cannot push every kill before the saving begins.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < give_up && !LogHas(log, "SaveManager.SaveNow()"))
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms(rng)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the game ended on its own, run " << run;
    if (!fs::exists(slot)) continue;  // killed before its first save: still a new game
    ++saw_save;
    EXPECT_NO_THROW(fab::SFLoad::ReadFromDisk(slot)) << "run " << run;
  }
  EXPECT_GT(saw_save, runs / 2) << "most runs get to save";
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
