// Log: plain text lines with a level, written to stderr as "[level] message" and handed to listeners
// (the in-headset console, tests). Thread-safe. Listeners are called one message at a time, in order;
// a listener may add or remove listeners, and anything it logs itself goes to stderr only. A listener
// that throws is reported on stderr and the others still run. Messages below the minimum level
// (default Info) are dropped before formatting.
#pragma once

#include <fmt/format.h>

#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace engine {

enum class LogLevel { Debug, Info, Warning, Error };

// "debug", "info", "warning", "error".
std::string_view ToString(LogLevel level);

class Log {
 public:
  using Listener = std::function<void(LogLevel, std::string_view)>;

  Log() = delete;

  template <typename... Args>
  static void Debug(fmt::format_string<Args...> format, Args&&... args) {
    Format(LogLevel::Debug, format, std::forward<Args>(args)...);
  }
  template <typename... Args>
  static void Info(fmt::format_string<Args...> format, Args&&... args) {
    Format(LogLevel::Info, format, std::forward<Args>(args)...);
  }
  template <typename... Args>
  static void Warning(fmt::format_string<Args...> format, Args&&... args) {
    Format(LogLevel::Warning, format, std::forward<Args>(args)...);
  }
  template <typename... Args>
  static void Error(fmt::format_string<Args...> format, Args&&... args) {
    Format(LogLevel::Error, format, std::forward<Args>(args)...);
  }

  // An already formatted message; braces are not interpreted.
  static void Write(LogLevel level, std::string_view message);
  // "context: what()" at Error level ("what()" alone for an empty context).
  static void Exception(const std::exception& e, std::string_view context = {});

  // Returns an id for RemoveListener (never 0). A listener added during a dispatch first sees the next
  // message.
  static int AddListener(Listener listener);
  // Once this returns the listener is not running and will not be called again, except when called
  // from inside a listener on the same thread: then only later messages skip it. Unknown ids are ignored.
  static void RemoveListener(int id);

  static void SetMinLevel(LogLevel level);
  static LogLevel MinLevel();
  static bool IsEnabled(LogLevel level) { return level >= MinLevel(); }
  static void SetStderrEnabled(bool enabled);

 private:
  template <typename... Args>
  static void Format(LogLevel level, fmt::format_string<Args...> format, Args&&... args) {
    if (!IsEnabled(level)) return;
    std::string text;
    try {
      text = fmt::format(format, std::forward<Args>(args)...);
    } catch (const std::exception& e) {
      // A runtime format string can still be wrong; the line must not be lost or throw into the caller.
      fmt::string_view raw = format;
      text = fmt::format("(bad log format \"{}\": {})", raw, e.what());
    }
    Write(level, text);
  }
};

}  // namespace engine
