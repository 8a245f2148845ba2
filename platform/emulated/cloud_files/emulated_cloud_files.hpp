#pragma once

// Cloud-files folders on real files. A placeholder is a real file or folder whose identity and state sit in
// user.* extended attributes (placeholder_state.hpp); a file whose data is not here is a sparse file of its
// logical size. Registrations live in memory, readable by tests. Reading data that is not here (a user's
// read, a hydration) raises the fetch callback on a system thread and waits, as an application's read does
// on Windows, for transfers covering it, a failure status, a cancel, a disconnect, or 60 s of the process
// clock.
//
// The user calls (user_open, user_read, user_write, user_rename, user_delete, user_pin) act as an
// application or the file explorer would; renames and deletes raise their completion callbacks.
//
// As on Windows, a fetch's transfer key belongs to the open handle whose read raised it: every fetch through
// one handle carries the same key, and once the handle is closed a transfer under that key is refused. While
// the handle is open, data may come under its key beyond what a fetch waits for (read-ahead).
//
// Names compare without letter case as on Windows. Failure switches (subject: the path or id):
// "cloud_files.is_supported", "cloud_files.shell_register", "cloud_files.shell_unregister",
// "cloud_files.shell_sync_roots", "cloud_files.register", "cloud_files.unregister", "cloud_files.connect",
// "cloud_files.disconnect", "cloud_files.create_placeholder", "cloud_files.open", "cloud_files.convert",
// "cloud_files.update", "cloud_files.hydrate", "cloud_files.dehydrate", "cloud_files.set_pin_state",
// "cloud_files.transfer_data", "cloud_files.user_sid".

#include <array>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>

#include "base/locked.hpp"
#include "platform/cloud_files.hpp"
#include "platform/emulated/failure_switches.hpp"

namespace quorvel::platform::emulated {

class EmulatedCloudFiles final : public CloudFiles {
 public:
  // `probe_folder` gives the folder whose file system must keep user attributes and sparse files (the
  // user's profile folder); it is asked at each is_supported().
  explicit EmulatedCloudFiles(
      std::function<std::expected<std::filesystem::path, PlatformError>()> probe_folder);
  ~EmulatedCloudFiles() override;

  bool is_supported() override;
  std::expected<void, PlatformError> shell_register(const ShellSyncRootInfo& info) override;
  std::expected<void, PlatformError> shell_unregister(std::string_view id) override;
  std::expected<std::vector<std::string>, PlatformError> shell_sync_roots() override;
  std::expected<void, PlatformError> register_sync_root(const std::filesystem::path& folder,
                                                        const CfSyncRootRegistration& registration) override;
  std::expected<void, PlatformError> unregister_sync_root(const std::filesystem::path& folder) override;
  std::expected<CfConnectionKey, PlatformError> connect(const std::filesystem::path& folder,
                                                        CfCallbacks callbacks) override;
  std::expected<void, PlatformError> disconnect(CfConnectionKey key) override;
  std::expected<void, PlatformError> create_placeholder(const std::filesystem::path& parent,
                                                        const CfPlaceholderCreate& entry) override;
  std::optional<CfPlaceholderInfo> placeholder_info(const std::filesystem::path& item) override;
  std::expected<std::unique_ptr<CfHandle>, PlatformError> open(const std::filesystem::path& item,
                                                               CfOpenFlags flags) override;
  std::expected<void, PlatformError> set_pin_state(const std::filesystem::path& item, CfPinState pin,
                                                   bool recurse) override;
  std::expected<void, PlatformError> transfer_data(CfConnectionKey connection, CfTransferKey transfer,
                                                   CfRequestKey request, int64_t offset, int64_t length,
                                                   std::optional<std::span<const uint8_t>> data,
                                                   CfStatus status) override;
  std::filesystem::path resolve(const std::filesystem::path& path) override;
  std::optional<std::string> user_sid() override;
  std::expected<void, PlatformError> move_item(const std::filesystem::path& from,
                                               const std::filesystem::path& to) override;
  std::expected<void, PlatformError> delete_item(const std::filesystem::path& item) override;

  // ---- For tests and the demo ----
  FailureSwitches& failures() { return failures_; }
  std::map<std::string, ShellSyncRootInfo> shell_registrations() const;
  std::map<std::filesystem::path, CfSyncRootRegistration> filter_registrations() const;
  bool is_connected(const std::filesystem::path& folder) const;

  using UserHandle = uint64_t;
  // Opens the item as an application would, without delete sharing: exclusive opens by the provider then
  // fail with in_use, and moves and deletes of the item with sharing_violation.
  std::expected<UserHandle, PlatformError> user_open(const std::filesystem::path& item);
  void user_close(UserHandle handle);
  // Reads as an application: data not here is fetched first. By path: through a handle opened for this read
  // and closed after it.
  std::expected<std::string, PlatformError> user_read(const std::filesystem::path& item, int64_t offset,
                                                      int64_t length);
  std::expected<std::string, PlatformError> user_read(UserHandle handle, int64_t offset, int64_t length);
  std::expected<std::string, PlatformError> user_read_all(const std::filesystem::path& item);
  // Writes as an application (the whole data is fetched first): the item is no longer in sync.
  std::expected<void, PlatformError> user_write(const std::filesystem::path& item, int64_t offset,
                                                std::string_view data);
  // Refuses a taken name (a change of letter case of the same item excepted).
  std::expected<void, PlatformError> user_rename(const std::filesystem::path& from,
                                                 const std::filesystem::path& to);
  std::expected<void, PlatformError> user_delete(const std::filesystem::path& item);
  // "Always keep on this device" (true) or "Free up space" (false), recursively, as the file explorer does.
  std::expected<void, PlatformError> user_pin(const std::filesystem::path& item, bool keep);
  // The application gives up on its pending reads of the item: the cancel callback follows.
  void user_cancel_reads(const std::filesystem::path& item);
  // The next fetch suggests this larger range.
  void set_next_optional_range(int64_t offset, int64_t length);
  // Fetches waiting for data now.
  std::size_t pending_fetches() const;

  // Internal, for the handles: `transfer` is the key of the handle reading.
  std::expected<void, PlatformError> fetch_range(const std::filesystem::path& item, int64_t offset,
                                                 int64_t length, CfTransferKey transfer);
  // A handle's transfer key, from its open to its close.
  CfTransferKey open_transfer(const std::filesystem::path& item);
  void close_transfer(CfTransferKey transfer);
  std::mutex& file_lock(uint64_t inode) { return file_locks_[inode % file_locks_.size()]; }

 private:
  struct Connection {
    std::filesystem::path folder;
    CfCallbacks callbacks;
  };
  struct Roots {
    std::map<std::string, ShellSyncRootInfo> shell;
    std::map<std::filesystem::path, CfSyncRootRegistration> filter;
    std::map<CfConnectionKey, Connection> connections;
    CfConnectionKey next_key = 0x5100'0000'0000'0001;
  };
  enum class FetchEnd { none, failed, canceled, disconnected, timed_out };
  struct Fetch {
    CfConnectionKey connection = 0;
    CfTransferKey transfer = 0;
    std::filesystem::path item;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t start = 0;
    int64_t end = 0;
    FetchEnd ended = FetchEnd::none;
  };

  std::expected<void, PlatformError> check_new_root(const Roots& roots, const std::filesystem::path& folder,
                                                    std::string_view same_id) const;
  // The registered folder holding `item`, when there is one.
  std::optional<std::filesystem::path> root_of(const std::filesystem::path& item) const;
  std::optional<std::pair<CfConnectionKey, CfCallbacks>> connection_of(
      const std::filesystem::path& item) const;
  std::expected<void, PlatformError> pin_one(const std::filesystem::path& item, CfPinState pin, bool recurse);
  bool open_elsewhere(const std::filesystem::path& item, uint64_t inode);
  // Sharing (sharing.cpp): the provider's exclusive handles, by inode.
  bool held_exclusively(uint64_t inode);
  void hold_exclusively(uint64_t inode);
  void release_exclusively(uint64_t inode);
  // sharing_violation when the item, or anything inside a folder, is held open against a move or a delete.
  std::expected<void, PlatformError> check_deletable(const std::filesystem::path& item);
  // The same refusal for an application's open of an item the provider holds exclusively.
  std::expected<void, PlatformError> check_openable(const std::filesystem::path& item);
  std::expected<void, PlatformError> write_at(const std::filesystem::path& item, int64_t offset,
                                              std::span<const uint8_t> data);
  std::expected<std::string, PlatformError> read_with(const std::filesystem::path& item, int64_t offset,
                                                      int64_t length, CfTransferKey transfer);
  struct UserOpen {
    uint64_t inode = 0;
    std::filesystem::path item;
    CfTransferKey transfer = 0;
  };

  friend class EmulatedCfHandle;

  std::function<std::expected<std::filesystem::path, PlatformError>()> probe_folder_;
  FailureSwitches failures_;
  mutable base::Locked<Roots> roots_{"cloud files roots lock"};
  base::Locked<std::map<UserHandle, UserOpen>> user_handles_{"cloud files handles lock"};
  base::Locked<std::multiset<uint64_t>> exclusive_{"cloud files exclusive lock"};
  UserHandle next_user_handle_ = 1;
  mutable std::mutex fetch_mutex_;
  std::condition_variable fetch_changed_;
  // By request key.
  std::map<CfRequestKey, Fetch> fetches_;
  // The keys of open handles, with the item each was opened on.
  std::map<CfTransferKey, std::filesystem::path> open_transfers_;
  CfTransferKey next_transfer_ = 0x7100'0000'0000'0001;
  CfRequestKey next_request_ = 0x7200'0000'0000'0001;
  uint64_t transfers_done_ = 0;
  std::optional<std::pair<int64_t, int64_t>> next_optional_;
  std::array<std::mutex, 64> file_locks_;
};

// For the handles: under the emulation's per-file lock.
std::expected<void, PlatformError> dehydrate_locked(const std::filesystem::path& item, bool require_in_sync);

}  // namespace quorvel::platform::emulated
