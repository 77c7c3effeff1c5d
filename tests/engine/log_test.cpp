/*
 * Exercises the static Log interface: level filtering, formatting, stderr output, listener
 * registration and behaviour under threads. Logger settings and listeners are shared by the whole
 * process, so the fixture silences stderr and sets the level to Info before each test, then undoes
 * the test's changes afterwards. Most tests register a callback through the fixture, log a few
 * messages, and compare the recorded lines or the captured stderr text with exact expectations.
 * The last two Log tests run loggers on other threads and watch for overlapping or late callbacks.
 */
#include "engine/log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace engine {
namespace {

using Line = std::pair<LogLevel, std::string>;

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Log::SetStderrEnabled(false);
    Log::SetMinLevel(LogLevel::Info);
  }
  void TearDown() override {
    // Ids that a test already removed are still in ids_; that is fine because RemoveListener
    // ignores unknown ids. The recording listener holds this, so it has to be unregistered before
    // the fixture is destroyed.
    for (int id : ids_) Log::RemoveListener(id);
    Log::SetMinLevel(LogLevel::Info);
    Log::SetStderrEnabled(true);
  }
  // Remembers the id so that TearDown can unregister the listener even when an assertion ends the
  // test early. ids_ has no lock, so call this from one thread at a time.
  int Add(Log::Listener listener) {
    int id = Log::AddListener(std::move(listener));
    ids_.push_back(id);
    return id;
  }
  // Records every line into lines_.
  int Record() {
    // The text is copied into a std::string so that lines_ does not depend on the viewed buffer
    // outliving the call.
    return Add(
        [this](LogLevel level, std::string_view text) { lines_.emplace_back(level, std::string(text)); });
  }

  std::vector<int> ids_;
  std::vector<Line> lines_;
};

TEST_F(LogTest, ListenerSeesFormattedLinesAndLevels) {
  Record();
  // Below the Info level set in SetUp, so it must be absent from lines_.
  Log::Debug("hidden {}", 0);
  Log::Info("loaded {} items from {}", 12, "FabrikonItems");
  // 33.25 is exact in binary and lies halfway between two one-decimal results; the tie goes to the
  // even digit, giving 33.2 and not 33.3.
  Log::Warning("slow frame: {:.1f} ms", 33.25);
  Log::Error("plain");
  // Write takes finished text and does no formatting, so braces in it are not placeholders.
  Log::Write(LogLevel::Info, "{braces} are kept");
  EXPECT_EQ(lines_, (std::vector<Line>{{LogLevel::Info, "loaded 12 items from FabrikonItems"},
                                       {LogLevel::Warning, "slow frame: 33.2 ms"},
                                       {LogLevel::Error, "plain"},
                                       {LogLevel::Info, "{braces} are kept"}}));
}

TEST_F(LogTest, MinLevelFiltersListenersAndStderr) {
  Record();
  Log::SetMinLevel(LogLevel::Debug);
  Log::Debug("d");
  // The minimum is inclusive: at Error, Info and Warning are dropped while Error itself still
  // passes.
  Log::SetMinLevel(LogLevel::Error);
  Log::Info("i");
  Log::Warning("w");
  Log::Error("e");
  EXPECT_EQ(lines_, (std::vector<Line>{{LogLevel::Debug, "d"}, {LogLevel::Error, "e"}}));
  EXPECT_FALSE(Log::IsEnabled(LogLevel::Warning));
  EXPECT_TRUE(Log::IsEnabled(LogLevel::Error));
}

TEST_F(LogTest, StderrGetsLevelPrefixedLines) {
  // SetUp switched stderr off, so it has to be on again before the capture can see anything.
  Log::SetStderrEnabled(true);
  ::testing::internal::CaptureStderr();
  Log::Debug("not shown");
  Log::Info("hello {}", "world");
  Log::Warning("careful");
  Log::SetMinLevel(LogLevel::Debug);
  Log::Debug("now shown");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[info] hello world\n[warning] careful\n[debug] now shown\n");

  Log::SetStderrEnabled(false);
  ::testing::internal::CaptureStderr();
  Log::Error("quiet");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(LogTest, ListenersMayRemoveAndAddListenersDuringACall) {
  int self_removing_calls = 0;
  int victim_calls = 0;
  int added_calls = 0;
  int victim = 0;
  int self = 0;
  // self and victim are still 0 when this lambda is created. Capturing them by reference lets it
  // read the real ids, which are assigned before the first message is logged.
  self = Add([&](LogLevel, std::string_view) {
    ++self_removing_calls;
    Log::RemoveListener(self);
    Log::RemoveListener(victim);  // registered after this one: must not see the current message
    Add([&](LogLevel, std::string_view) { ++added_calls; });
  });
  victim = Add([&](LogLevel, std::string_view) { ++victim_calls; });
  Record();

  Log::Info("first");
  EXPECT_EQ(self_removing_calls, 1);
  EXPECT_EQ(victim_calls, 0);
  EXPECT_EQ(added_calls, 0);  // added during the call: starts with the next message

  // The first two listeners are gone by now, so only the recorder and the listener added during
  // the first message run. The recorder has seen both messages, hence two lines.
  Log::Info("second");
  EXPECT_EQ(self_removing_calls, 1);
  EXPECT_EQ(victim_calls, 0);
  EXPECT_EQ(added_calls, 1);
  EXPECT_EQ(lines_.size(), 2u);
  Log::RemoveListener(12345678);  // unknown ids are ignored
}

TEST_F(LogTest, ThrowingListenerIsReportedOnStderrAndOthersStillRun) {
  Add([](LogLevel, std::string_view) { throw std::runtime_error("boom"); });
  // An int does not derive from std::exception and has no what(), so it needs its own catch path
  // and its own wording in the report.
  Add([](LogLevel, std::string_view) { throw 42; });
  Record();
  Log::SetStderrEnabled(true);
  ::testing::internal::CaptureStderr();
  EXPECT_NO_THROW(Log::Warning("one"));
  // A second message shows that the exceptions left the dispatcher usable: the recorder behind the
  // two throwing listeners gets both lines.
  EXPECT_NO_THROW(Log::Warning("two"));
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(lines_.size(), 2u);
  EXPECT_NE(err.find("[warning] one\n"), std::string::npos);
  EXPECT_NE(err.find("threw: boom"), std::string::npos);
  EXPECT_NE(err.find("non-standard exception"), std::string::npos);
}

TEST_F(LogTest, LoggingFromInsideAListenerGoesToStderrOnly) {
  int calls = 0;
  Add([&](LogLevel, std::string_view text) {
    ++calls;
    Log::Error("nested while handling '{}'", text);  // would recurse or deadlock if dispatched
  });
  Log::SetStderrEnabled(true);
  ::testing::internal::CaptureStderr();
  Log::Info("outer");
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(calls, 1);
  // The order matters too: the outer line reaches stderr before the listeners run, so the nested
  // line follows it.
  EXPECT_EQ(err, "[info] outer\n[error] nested while handling 'outer'\n");
}

TEST_F(LogTest, ExceptionLogsContextAndWhatAtErrorLevel) {
  Record();
  Log::Exception(std::runtime_error("file is truncated"), "loading slot1");
  Log::Exception(std::invalid_argument("bad name"));
  EXPECT_EQ(lines_, (std::vector<Line>{{LogLevel::Error, "loading slot1: file is truncated"},
                                       {LogLevel::Error, "bad name"}}));
}

TEST_F(LogTest, BadRuntimeFormatIsLoggedNotThrown) {
  Record();
  // fmt::runtime skips the compile-time format check, so the missing second argument only shows up
  // while formatting. The logged line must still contain the format string, so that the faulty
  // call can be found.
  EXPECT_NO_THROW(Log::Info(fmt::runtime("{} and {}"), 1));
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_NE(lines_[0].second.find("{} and {}"), std::string::npos);
}

TEST_F(LogTest, ConcurrentLoggingDeliversEveryMessageOneAtATime) {
  int count = 0;  // unguarded on purpose: dispatch is serialised
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  Add([&](LogLevel, std::string_view) {
    // A non-zero previous value means another thread is already inside the callback.
    if (inside.fetch_add(1) != 0) overlapped = true;
    ++count;
    inside.fetch_sub(1);
  });
  constexpr int THREADS = 4;
  constexpr int PER_THREAD = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < PER_THREAD; ++i) Log::Info("thread {} message {}", t, i);
    });
  }
  // Churn the listener list at the same time.
  for (int i = 0; i < 200; ++i) Log::RemoveListener(Log::AddListener([](LogLevel, std::string_view) {}));
  // Joining first makes the plain read of count valid and guarantees that all 4 * 2000 = 8000
  // messages have been dispatched.
  for (auto& th : threads) th.join();
  EXPECT_EQ(count, THREADS * PER_THREAD);
  EXPECT_FALSE(overlapped.load());
}

TEST_F(LogTest, RemovedListenerIsNeverCalledAfterRemoveReturns) {
  struct Target {
    std::atomic<bool> alive{true};
    std::atomic<bool> called_after_removal{false};
    std::atomic<int> calls{0};
  } target;
  std::atomic<bool> stop{false};
  int id = Log::AddListener([&](LogLevel, std::string_view) {
    if (!target.alive.load()) target.called_after_removal = true;
    target.calls.fetch_add(1);
    std::this_thread::yield();
  });
  std::thread logger([&] {
    while (!stop.load()) Log::Info("tick");
  });
  while (target.calls.load() < 100) std::this_thread::yield();
  // The logger thread is still sending at this point, so RemoveListener has to wait for a callback
  // in progress; otherwise that callback could see alive as false.
  Log::RemoveListener(id);
  target.alive = false;  // what a destructor would do right after removing its listener
  for (int i = 0; i < 1000; ++i) Log::Info("after");
  stop = true;
  logger.join();
  EXPECT_FALSE(target.called_after_removal.load());
}

TEST(LogLevelNames, ToString) {
  EXPECT_EQ(ToString(LogLevel::Debug), "debug");
  EXPECT_EQ(ToString(LogLevel::Info), "info");
  EXPECT_EQ(ToString(LogLevel::Warning), "warning");
  EXPECT_EQ(ToString(LogLevel::Error), "error");
}

}  // namespace
}  // namespace engine
