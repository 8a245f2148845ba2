#pragma once

// Watching a folder and everything below it for changes, read as batches of records the way the system
// hands them over: each read gives the records since the previous one, or says that some were lost.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/error.hpp"

namespace quorvel::platform {

enum class FsChangeAction { added, removed, modified, renamed_old_name, renamed_new_name };

struct FsChange {
  FsChangeAction action = FsChangeAction::modified;
  // Relative to the watched folder, "/" separated; the name's bytes as the file system holds them.
  std::string path;

  bool operator==(const FsChange&) const = default;
};

struct FsChanges {
  // Records were lost (more than the buffer held, or the system's queue overflowed); `changes` is empty.
  bool overflow = false;
  std::vector<FsChange> changes;
};

// One watch. read() and cancel() may be called from different threads.
class DirectoryWatch {
 public:
  virtual ~DirectoryWatch() = default;

  // Waits for changes and answers them. `buffer_bytes` is the caller's buffer: when the records, at the
  // system's record size (12 bytes plus the name as UTF-16, rounded up to 4 bytes), do not fit, the answer
  // is an overflow. Fails once cancel() was called (before or during the wait).
  virtual std::expected<FsChanges, PlatformError> read(std::size_t buffer_bytes) = 0;
  // Fails the pending read, and every later one.
  virtual void cancel() = 0;
};

// Any thread.
class FsWatcher {
 public:
  virtual ~FsWatcher() = default;

  // A folder that cannot be opened: not_found or access_denied.
  virtual std::expected<std::unique_ptr<DirectoryWatch>, PlatformError> watch_subtree(
      const std::filesystem::path& folder) = 0;
};

}  // namespace quorvel::platform
