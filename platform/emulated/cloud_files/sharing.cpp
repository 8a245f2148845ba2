// What Windows' sharing modes refuse: an application's handle denies delete sharing, and the provider's
// exclusive handle denies every other open, so moves, deletes and opens of such an item fail as they would
// there.

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/emulated/cloud_files/emulated_cloud_files.hpp"
#include "platform/emulated/cloud_files/name_index.hpp"
#include "platform/emulated/cloud_files/placeholder_state.hpp"

namespace quorvel::platform::emulated {

namespace {
namespace fs = std::filesystem;

// The one refusal every check in this file returns, whichever kind of handle caused it.
PlatformError sharing_violation() {
  return cf_error(CfRefusal::sharing_violation, "the item is open in another program");
}

}  // namespace

// Each of these three calls takes the set's lock for just its own lookup or change.
bool EmulatedCloudFiles::held_exclusively(uint64_t inode) {
  return exclusive_.lock()->contains(inode);
}

void EmulatedCloudFiles::hold_exclusively(uint64_t inode) {
  exclusive_.lock()->insert(inode);
}

// Erases through the iterator, so one release removes only the single element found, and releasing
// an inode that is not held does nothing.
void EmulatedCloudFiles::release_exclusively(uint64_t inode) {
  auto held = exclusive_.lock();
  if (auto it = held->find(inode); it != held->end()) held->erase(it);
}

// Refuses when an application's handle or an exclusive hold is on the item or, for a folder, on
// anything beneath it. An item lstat cannot see passes, which leaves the caller's own call to
// report it.
std::expected<void, PlatformError> EmulatedCloudFiles::check_deletable(const fs::path& item) {
  struct stat st {};
  if (::lstat(item.c_str(), &st) != 0) return {};
  // Inodes rather than paths are compared, so a handle opened under another name of the same file
  // still counts. A walk error stops the walk, keeping what it has gathered so far.
  std::set<uint64_t> inodes{static_cast<uint64_t>(st.st_ino)};
  if (S_ISDIR(st.st_mode)) {
    std::error_code error;
    for (fs::recursive_directory_iterator it(item, error), end; !error && it != end; it.increment(error)) {
      struct stat inner {};
      if (::lstat(it->path().c_str(), &inner) == 0) inodes.insert(static_cast<uint64_t>(inner.st_ino));
    }
  }
  // Application handles are checked before exclusive holds, and either one gives the same refusal.
  for (const auto& [handle, open] : *user_handles_.lock())
    if (inodes.contains(open.inode)) return std::unexpected(sharing_violation());
  for (uint64_t inode : inodes)
    if (held_exclusively(inode)) return std::unexpected(sharing_violation());
  return {};
}

std::expected<void, PlatformError> EmulatedCloudFiles::check_openable(const fs::path& item) {
  struct stat st {};
  if (::lstat(item.c_str(), &st) == 0 && held_exclusively(static_cast<uint64_t>(st.st_ino)))
    return std::unexpected(sharing_violation());
  return {};
}

std::expected<void, PlatformError> EmulatedCloudFiles::move_item(const fs::path& from, const fs::path& to) {
  struct stat source {};
  if (::lstat(from.c_str(), &source) != 0) return std::unexpected(errno_error("move", errno));
  if (auto deletable = check_deletable(from); !deletable) return deletable;
  // A match that is the source itself (same inode) does not block the move, so an item can take a
  // name the index matches only because of its own entry.
  for (const std::string& name : folder_name_index().matches(to.parent_path(), to.filename().native())) {
    struct stat entry {};
    const fs::path taken = to.parent_path() / name;
    if (::lstat(taken.c_str(), &entry) == 0 && entry.st_ino != source.st_ino)
      return std::unexpected(cf_error(CfRefusal::already_exists));
  }
  // RENAME_NOREPLACE makes the kernel refuse an existing target, which also catches one created
  // after the index check. That EEXIST is reported as the same already_exists refusal.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0)
    return std::unexpected(errno == EEXIST ? cf_error(CfRefusal::already_exists)
                                           : errno_error("move", errno));
  return {};
}

std::expected<void, PlatformError> EmulatedCloudFiles::delete_item(const fs::path& item) {
  struct stat st {};
  if (::lstat(item.c_str(), &st) != 0) return std::unexpected(errno_error("delete", errno));
  if (auto deletable = check_deletable(item); !deletable) return deletable;
  // rmdir only removes an empty folder, so a folder that still has entries fails here with the
  // system's error rather than being emptied.
  if ((S_ISDIR(st.st_mode) ? ::rmdir(item.c_str()) : ::unlink(item.c_str())) != 0)
    return std::unexpected(errno_error("delete", errno));
  return {};
}

}  // namespace quorvel::platform::emulated
