/*
 * Carries out what an application does to items: opening, reading, writing, renaming, deleting and
 * pinning. Each access first passes the sharing checks. Each read or write first asks for its
 * bytes through a transfer from open_transfer and fetch_range, so content not yet present is
 * fetched before the file is touched. A handle from user_open keeps its inode, path and transfer
 * in user_handles_ until user_close, and check_deletable consults those records. Writes and
 * renames clear the placeholder's stamped flag, and renames and deletes are reported to the item's
 * connection on the system thread.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/emulated/cloud_files/emulated_cloud_files.hpp"
#include "platform/emulated/cloud_files/name_index.hpp"
#include "platform/emulated/cloud_files/placeholder_state.hpp"
#include "platform/emulated/names.hpp"
#include "platform/emulated/system_thread.hpp"

namespace quorvel::platform::emulated {

namespace {
namespace fs = std::filesystem;
}  // namespace

// The item is stat'ed first, so a missing item gives the system's error before any transfer is
// opened. The handle number is taken and the record stored under the same lock, so two opens never
// get the same number.
std::expected<EmulatedCloudFiles::UserHandle, PlatformError> EmulatedCloudFiles::user_open(
    const fs::path& item) {
  struct stat st {};
  if (::lstat(item.c_str(), &st) != 0) return std::unexpected(errno_error("open", errno));
  if (auto openable = check_openable(item); !openable) return std::unexpected(openable.error());
  const CfTransferKey transfer = open_transfer(item);
  auto handles = user_handles_.lock();
  UserHandle handle = next_user_handle_++;
  (*handles)[handle] = UserOpen{static_cast<uint64_t>(st.st_ino), item, transfer};
  return handle;
}

// The transfer is copied out and the record erased under the lock, but close_transfer runs after
// the lock is released. An unknown or already closed handle is ignored.
void EmulatedCloudFiles::user_close(UserHandle handle) {
  std::optional<CfTransferKey> transfer;
  {
    auto handles = user_handles_.lock();
    auto it = handles->find(handle);
    if (it == handles->end()) return;
    transfer = it->second.transfer;
    handles->erase(it);
  }
  close_transfer(*transfer);
}

// Reading by path opens a transfer just for this call and closes it once the read has ended,
// whether or not it succeeded.
std::expected<std::string, PlatformError> EmulatedCloudFiles::user_read(const fs::path& item, int64_t offset,
                                                                        int64_t length) {
  if (auto openable = check_openable(item); !openable) return std::unexpected(openable.error());
  const CfTransferKey transfer = open_transfer(item);
  auto read = read_with(item, offset, length, transfer);
  close_transfer(transfer);
  return read;
}

// The record is copied under the lock and the read runs without it, so a close made meanwhile does
// not stop a read already under way.
std::expected<std::string, PlatformError> EmulatedCloudFiles::user_read(UserHandle handle, int64_t offset,
                                                                        int64_t length) {
  std::optional<UserOpen> open;
  {
    auto handles = user_handles_.lock();
    if (auto it = handles->find(handle); it != handles->end()) open = it->second;
  }
  if (!open) return std::unexpected(PlatformError{PlatformErrorCode::invalid_argument, "closed handle", 6});
  return read_with(open->item, offset, length, open->transfer);
}

std::expected<std::string, PlatformError> EmulatedCloudFiles::read_with(const fs::path& item, int64_t offset,
                                                                        int64_t length,
                                                                        CfTransferKey transfer) {
  // The range is fetched first, and only then is the file read under its inode's lock.
  if (auto fetched = fetch_range(item, offset, length, transfer); !fetched)
    return std::unexpected(fetched.error());
  struct stat st {};
  if (::lstat(item.c_str(), &st) != 0) return std::unexpected(errno_error("stat", errno));
  std::lock_guard lock(file_lock(st.st_ino));
  int fd = ::open(item.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno_error("open", errno));
  // The length is clipped to the bytes left after offset and never goes below zero. With a
  // 100-byte file, offset 90 and length 50 read 10 bytes, and offset 120 reads none.
  std::string out(static_cast<std::size_t>(std::max<int64_t>(0, std::min(length, st.st_size - offset))),
                  '\0');
  std::size_t done = 0;
  // pread is repeated until the buffer is full. A zero or failing read stops the loop, and the
  // result is shortened to what arrived.
  while (done < out.size()) {
    ssize_t got = ::pread(fd, out.data() + done, out.size() - done,
                          static_cast<off_t>(offset + static_cast<int64_t>(done)));
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  ::close(fd);
  out.resize(done);
  return out;
}

std::expected<std::string, PlatformError> EmulatedCloudFiles::user_read_all(const fs::path& item) {
  struct stat st {};
  if (::lstat(item.c_str(), &st) != 0) return std::unexpected(errno_error("stat", errno));
  // Reads from 0 through the size lstat reported, using the path form with its own transfer.
  return user_read(item, 0, st.st_size);
}

std::expected<void, PlatformError> EmulatedCloudFiles::user_write(const fs::path& item, int64_t offset,
                                                                  std::string_view data) {
  if (auto openable = check_openable(item); !openable) return openable;
  struct stat st {};
  bool exists = ::lstat(item.c_str(), &st) == 0;
  // An existing item is fetched whole before the write, so every byte of it is present on disk
  // when the write lands.
  if (exists) {
    const CfTransferKey transfer = open_transfer(item);
    auto fetched = fetch_range(item, 0, st.st_size, transfer);
    close_transfer(transfer);
    if (!fetched) return fetched;
  }
  // There is no O_TRUNC, so bytes outside the written range keep their values and a write past the
  // end extends the file. A missing item is created with mode 0644.
  int fd = ::open(item.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(errno_error("open", errno));
  bool ok =
      ::pwrite(fd, data.data(), data.size(), static_cast<off_t>(offset)) == static_cast<ssize_t>(data.size());
  // errno is saved here because fstat and close could change it before it is reported.
  int error = errno;
  ::fstat(fd, &st);
  ::close(fd);
  if (!ok) return std::unexpected(errno_error("write", error));
  // An application's write leaves the item out of sync even when the clock did not move.
  std::lock_guard lock(file_lock(st.st_ino));
  if (auto found = read_placeholder(item)) {
    found->state.stamped = false;
    // The size from fstat after the write is marked fetched from 0, since the whole-file fetch and
    // the write leave every byte local.
    add_range(found->state.fetched, 0, st.st_size);
    return write_placeholder(item, found->state, found->identity, false);
  }
  return {};
}

std::expected<void, PlatformError> EmulatedCloudFiles::user_rename(const fs::path& from, const fs::path& to) {
  struct stat source {};
  struct stat target {};
  if (::lstat(from.c_str(), &source) != 0) return std::unexpected(errno_error("rename", errno));
  if (auto deletable = check_deletable(from); !deletable) return deletable;
  // When the target already is the source's own inode, the name-index check is skipped, so
  // renaming onto another name of the same item is not refused.
  bool same_item = ::lstat(to.c_str(), &target) == 0 && target.st_ino == source.st_ino;
  if (!same_item) {
    struct stat entry {};
    // Otherwise any existing entry the index matches for the target name refuses the rename,
    // unless that entry is the source itself.
    for (const std::string& name : folder_name_index().matches(to.parent_path(), to.filename().native())) {
      const fs::path taken = to.parent_path() / name;
      bool is_source = ::lstat(taken.c_str(), &entry) == 0 && entry.st_ino == source.st_ino;
      if (!is_source) return std::unexpected(cf_error(CfRefusal::already_exists));
    }
  }
  // A plain rename, unlike move_item's, replaces any target that the checks let through.
  if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(errno_error("rename", errno));
  {
    // A placeholder the user renamed is out of sync until the provider says otherwise.
    std::lock_guard lock(file_lock(source.st_ino));
    // The lock is keyed on the source's inode, which the rename keeps.
    if (auto found = read_placeholder(to)) {
      found->state.stamped = false;
      if (auto written = write_placeholder(to, found->state, found->identity, false); !written)
        return written;
    }
  }
  // The connection is looked up by the new path first and by the old path second. rename_completed
  // receives the new path before the old one.
  auto connection = connection_of(to);
  if (!connection) connection = connection_of(from);
  if (connection && connection->second.rename_completed)
    call_on_system_thread([&] { connection->second.rename_completed(to, from); });
  return {};
}

std::expected<void, PlatformError> EmulatedCloudFiles::user_delete(const fs::path& item) {
  if (auto deletable = check_deletable(item); !deletable) return deletable;
  std::error_code error;
  // remove_all returns how many entries it removed, so zero with no error means the item was
  // already gone, and that is reported as ENOENT.
  if (fs::remove_all(item, error) == 0 || error)
    return std::unexpected(error ? errno_error("delete", error.value()) : errno_error("delete", ENOENT));
  // delete_completed is called only after the removal has succeeded, and it runs on the system
  // thread.
  if (auto connection = connection_of(item); connection && connection->second.delete_completed)
    call_on_system_thread([&] { connection->second.delete_completed(item); });
  return {};
}

std::expected<void, PlatformError> EmulatedCloudFiles::user_pin(const fs::path& item, bool keep) {
  return set_pin_state(item, keep ? CfPinState::pinned : CfPinState::unpinned, true);
}

}  // namespace quorvel::platform::emulated
