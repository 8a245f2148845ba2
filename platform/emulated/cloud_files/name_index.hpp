#pragma once

// The names in the folders of the sync roots, by their letter-case-free key, so that finding an item as
// Windows' file system does (without regard to case) costs a stat of its folder instead of a read of every
// entry in it. The emulation's own creations and renames update a folder's names as they happen; any other
// change (the program's plain file calls, an application, a test) moves the folder's modification or change
// time, and the folder is then read again. A change made by something else between one of the emulation's own
// changes and the stat that follows it is the one that can go unseen until the folder changes again.
//
// The names are the disk's, not one emulation's: one index serves the process. Safe to call from any thread.

#include <sys/stat.h>

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quorvel::platform::emulated {

class FolderNameIndex {
 public:
  // The names in `folder` that equal `name` without regard to case, in no set order; empty when there are
  // none or the folder cannot be read.
  std::vector<std::string> matches(const std::filesystem::path& folder, std::string_view name);
  // The emulation made `name` in `folder` just now, right after asking for its matches there: the folder's
  // names follow without reading it again.
  void added(const std::filesystem::path& folder, std::string_view name);

 private:
  struct Stamp {
    dev_t device = 0;
    ino_t inode = 0;
    int64_t modified_ns = 0;
    int64_t changed_ns = 0;
    bool operator==(const Stamp&) const = default;
  };
  struct Folder {
    Stamp stamp;
    std::unordered_map<std::u16string, std::vector<std::string>> names;
  };

  static std::optional<Stamp> stamp_of(const std::filesystem::path& folder);
  // The folder's entry, read again when its stamp moved; none when it cannot be read.
  Folder* current(const std::filesystem::path& folder);

  // Many folders are looked into once and never again (a first population): past this many, all are
  // forgotten and read again on their next lookup.
  static constexpr std::size_t kMaxFolders = 4096;

  std::mutex mutex_;
  std::unordered_map<std::string, Folder> folders_;
};

// The process's index.
FolderNameIndex& folder_name_index();

}  // namespace quorvel::platform::emulated
