#pragma once

// The program's logging facade. Every line has a level and a target (the module path, such as
// "quorvel_desktop_lib::config"); lines go to standard output and, once init() named a folder, to a log file
// in it rotated at 40000 bytes. The level is Info. Tests install a Capture to read the lines back.

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace quorvel::log {

enum class Level { trace, debug, info, warn, error };

struct Record {
  Level level;
  std::string target;
  std::string message;
};

// Opens the log file "<file_stem>.log" in `folder` (created when missing) besides standard output.
// Returns false (and keeps logging to standard output) when the file cannot be opened. Call once, early.
bool init(const std::filesystem::path& folder, std::string_view file_stem = "quorvel");
// Whether a line at `level` would be written (Info and above).
bool enabled(Level level);
void write(Level level, std::string_view target, std::string_view message);
void flush();

template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (enabled(Level::info)) write(Level::info, target, fmt::format(format, std::forward<Args>(args)...));
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (enabled(Level::warn)) write(Level::warn, target, fmt::format(format, std::forward<Args>(args)...));
}
template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (enabled(Level::error)) write(Level::error, target, fmt::format(format, std::forward<Args>(args)...));
}
template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (enabled(Level::debug)) write(Level::debug, target, fmt::format(format, std::forward<Args>(args)...));
}

// Records every line written while it lives (all threads). Captures nest: each sees every line.
class Capture {
 public:
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  std::vector<Record> records() const;
  // Lines with this target (and level), in order.
  std::vector<std::string> messages(std::string_view target) const;
  std::vector<std::string> messages(Level level, std::string_view target) const;
  bool contains(Level level, std::string_view target, std::string_view message) const;
  void clear();

  struct Impl;

 private:
  Impl* impl_;
};

// The root target and the module targets of the program.
inline constexpr std::string_view kRoot = "quorvel_desktop_lib";

}  // namespace quorvel::log
