#pragma once

// Directory changes from inotify. A watch covers the folder and every folder below it: a folder made or
// moved in is watched with its subtree and what is already inside is reported added. Moves within the tree
// pair by cookie into old and new name; a move out reads as removed, a move in as added. IN_CREATE is added,
// IN_DELETE removed, IN_MODIFY and IN_ATTRIB modified.
//
// Failure switches: "fs_watch.watch_subtree" (subject: the folder), "fs_watch.read".

#include "platform/emulated/failure_switches.hpp"
#include "platform/fs_watch.hpp"

namespace quorvel::platform::emulated {

class EmulatedFsWatcher final : public FsWatcher {
 public:
  EmulatedFsWatcher();

  std::expected<std::unique_ptr<DirectoryWatch>, PlatformError> watch_subtree(
      const std::filesystem::path& folder) override;

  FailureSwitches& failures() { return failures_; }

 private:
  FailureSwitches failures_;
};

// The size the system gives one record of this name in the caller's buffer.
std::size_t fs_change_record_bytes(std::string_view path);

}  // namespace quorvel::platform::emulated
