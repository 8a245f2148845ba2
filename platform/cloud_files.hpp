#pragma once

// Cloud-files folders: a folder registered as a sync root whose files may be placeholders (known to the
// folder, their data fetched from the program when an application reads them), the program's callbacks for
// those fetches and for deletes and renames, pinning ("keep on this device") and freeing up space.
//
// Every call may come from any thread. Paths are absolute. Refusals carry Windows' number in
// `system_code` (see CfRefusal) so that a log line shows what the system would have said.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace quorvel::platform {

using CfConnectionKey = int64_t;
using CfTransferKey = int64_t;
using CfRequestKey = int64_t;

// The system's refusals, each with its Windows result number.
enum class CfRefusal : uint32_t {
  already_exists = 0x800700B7,
  in_use = 0x80070187,
  pinned = 0x80070188,
  not_in_sync = 0x80070179,
  not_under_sync_root = 0x80070186,
  already_connected = 0x8007017A,
  provider_not_running = 0x8007016A,
  invalid_request = 0x8007017C,
  canceled = 0x8007018E,
  timed_out = 0x800701AA,
  // Another handle holds the item open without sharing what the call needs.
  sharing_violation = 0x80070020,
};

// "already_exists", "in_use", ...
std::string_view cf_refusal_name(CfRefusal refusal);
PlatformError cf_error(CfRefusal refusal, std::string message = {});
// The refusal an error stands for, when it is one of them.
std::optional<CfRefusal> cf_refusal_of(const PlatformError& error);

// The completion status of a data transfer: success, or the fetch failed.
enum class CfStatus : uint32_t { success = 0, unsuccessful = 0xC0000001 };

// In Windows' order. `excluded`: the provider never syncs the item; only the provider sets it, and a
// recursive pin passes over it and what it holds. `inherit`: the item acts on its folder's state.
enum class CfPinState { unspecified, pinned, unpinned, excluded, inherit };

// ---- Registration -------------------------------------------------------------------------------------

enum class CfHydrationPolicy { progressive };
enum class CfHydrationModifier { auto_dehydration_allowed };
enum class CfPopulationPolicy { always_full };
enum class CfInSyncPolicy { shell_default, none };
enum class CfHardlinkPolicy { none };
enum class CfPlaceholderManagement { shell_default };

// A registration with the shell's storage-provider manager (it shows the root in the file explorer).
struct ShellSyncRootInfo {
  std::string id;
  std::filesystem::path path;
  std::string display_name;
  std::string icon;
  CfHydrationPolicy hydration = CfHydrationPolicy::progressive;
  CfHydrationModifier hydration_modifier = CfHydrationModifier::auto_dehydration_allowed;
  CfPopulationPolicy population = CfPopulationPolicy::always_full;
  CfInSyncPolicy in_sync = CfInSyncPolicy::shell_default;
  CfHardlinkPolicy hardlinks = CfHardlinkPolicy::none;
  std::string version;
  bool show_siblings_as_group = false;
  bool allow_pinning = true;
  std::string provider_id;
  // Handed back to the provider as given (the id's UTF-8 bytes).
  std::vector<uint8_t> context;

  bool operator==(const ShellSyncRootInfo&) const = default;
};

// A registration with the cloud-files filter alone, when the shell refused.
struct CfSyncRootRegistration {
  std::string provider_name;
  std::string provider_version;
  std::vector<uint8_t> sync_root_identity;
  std::string provider_id;
  CfHydrationPolicy hydration = CfHydrationPolicy::progressive;
  CfHydrationModifier hydration_modifier = CfHydrationModifier::auto_dehydration_allowed;
  CfPopulationPolicy population = CfPopulationPolicy::always_full;
  CfInSyncPolicy in_sync = CfInSyncPolicy::none;
  CfHardlinkPolicy hardlinks = CfHardlinkPolicy::none;
  CfPlaceholderManagement placeholder_management = CfPlaceholderManagement::shell_default;
  // Replace an existing registration of the same folder instead of refusing.
  bool update = true;

  bool operator==(const CfSyncRootRegistration&) const = default;
};

// ---- Callbacks ----------------------------------------------------------------------------------------

// An application needs data of a placeholder that is not on this computer. The provider answers with
// transfer_data() for the same keys: data covering the required range, or a failure status.
struct CfFetchRequest {
  CfConnectionKey connection_key = 0;
  CfTransferKey transfer_key = 0;
  CfRequestKey request_key = 0;
  // The placeholder's file identity, as stored.
  std::string identity;
  // The file's full path.
  std::filesystem::path path;
  int64_t file_size = 0;
  int64_t required_offset = 0;
  int64_t required_length = 0;
  // A larger range the system suggests serving at once (read-ahead); length 0 when none.
  int64_t optional_offset = 0;
  int64_t optional_length = 0;
};

// Called on the system's own threads; each must return quickly (record, send, or start a task).
struct CfCallbacks {
  std::function<void(const CfFetchRequest&)> fetch_data;
  // The application gave up on a fetch; its transfer key.
  std::function<void(CfTransferKey)> cancel_fetch_data;
  // An item inside the sync root was deleted; its full path.
  std::function<void(const std::filesystem::path&)> delete_completed;
  // An item was renamed: its new full path and its old one (either may lie outside the sync root).
  std::function<void(const std::filesystem::path& to, const std::filesystem::path& from)> rename_completed;
};

// ---- Placeholders -------------------------------------------------------------------------------------

inline constexpr std::size_t kCfMaxIdentityBytes = 4096;

struct CfMetadata {
  // Creation, access, write and change times, milliseconds since 1970.
  int64_t time_ms = 0;
  bool directory = false;
  bool read_only = false;
  int64_t size = 0;
};

struct CfPlaceholderCreate {
  // The item's name in its parent folder.
  std::string name;
  CfMetadata metadata;
  // At most kCfMaxIdentityBytes.
  std::string identity;
  bool mark_in_sync = true;
  // For folders: their content is created by the provider, never asked for.
  bool disable_on_demand_population = false;
};

struct CfPlaceholderInfo {
  // The item's own state, `inherit` included: the system does not resolve it.
  CfPinState pin = CfPinState::unspecified;
  bool in_sync = false;
  // The whole data is on this computer (always true for a folder).
  bool hydrated = true;
  std::string identity;
};

struct CfOpenFlags {
  // Fails with in_use while anyone else has the item open.
  bool exclusive = false;
  bool write_access = false;
};

struct CfUpdate {
  std::optional<CfMetadata> metadata;
  // Replaces the identity when present and not empty.
  std::optional<std::string> identity;
  bool mark_in_sync = false;
  // Throws the data away (files only; refused for a pinned file, as dehydrate() is).
  bool dehydrate = false;
};

// An item opened for placeholder operations. Closing is the destructor.
class CfHandle {
 public:
  virtual ~CfHandle() = default;

  // Makes a plain item a placeholder whose current content is its data. Identity empty: none.
  virtual std::expected<void, PlatformError> convert_to_placeholder(std::string_view identity,
                                                                    bool mark_in_sync) = 0;
  // A plain item: invalid_request.
  virtual std::expected<void, PlatformError> update(const CfUpdate& update) = 0;
  // Fetches every missing range through the provider and returns when all of it is here, or with the
  // fetch's failure (canceled, timed_out, provider_not_running, or the provider's failure status).
  virtual std::expected<void, PlatformError> hydrate() = 0;
  // Throws the data away, keeping size and times. A pinned file (also one that inherits a pinned folder's
  // state): pinned; one not in sync: not_in_sync.
  virtual std::expected<void, PlatformError> dehydrate() = 0;
};

class CloudFiles {
 public:
  virtual ~CloudFiles() = default;

  // Whether this system offers cloud-files folders.
  virtual bool is_supported() = 0;

  // Shell registrations, by id. Registering an id again replaces it. A missing folder: not_found; a folder
  // inside or around another sync root: invalid_request.
  virtual std::expected<void, PlatformError> shell_register(const ShellSyncRootInfo& info) = 0;
  virtual std::expected<void, PlatformError> shell_unregister(std::string_view id) = 0;
  // The ids of every shell registration of this user.
  virtual std::expected<std::vector<std::string>, PlatformError> shell_sync_roots() = 0;

  // Filter registrations, by folder; the same refusals as the shell's.
  virtual std::expected<void, PlatformError> register_sync_root(
      const std::filesystem::path& folder, const CfSyncRootRegistration& registration) = 0;
  virtual std::expected<void, PlatformError> unregister_sync_root(const std::filesystem::path& folder) = 0;

  // Connects the callbacks of a registered folder. Not registered: not_under_sync_root; connected already:
  // already_connected. Disconnecting fails every fetch still waiting (provider_not_running).
  virtual std::expected<CfConnectionKey, PlatformError> connect(const std::filesystem::path& folder,
                                                                CfCallbacks callbacks) = 0;
  virtual std::expected<void, PlatformError> disconnect(CfConnectionKey key) = 0;

  // Creates one placeholder in `parent`. A name taken (also by a sibling that differs only in letter
  // case): already_exists.
  virtual std::expected<void, PlatformError> create_placeholder(const std::filesystem::path& parent,
                                                                const CfPlaceholderCreate& entry) = 0;
  // None for an item that cannot be read or is not a placeholder.
  virtual std::optional<CfPlaceholderInfo> placeholder_info(const std::filesystem::path& item) = 0;
  virtual std::expected<std::unique_ptr<CfHandle>, PlatformError> open(const std::filesystem::path& item,
                                                                       CfOpenFlags flags) = 0;
  // `recurse` passes the state to everything inside a folder but excluded items (and what they hold).
  virtual std::expected<void, PlatformError> set_pin_state(const std::filesystem::path& item, CfPinState pin,
                                                           bool recurse) = 0;

  // Answers a fetch: `data` written at `offset` with status success, or no data and a failure status. The
  // offset must be a multiple of 4096, the length one too unless the range ends at the file's size, and the
  // range must lie within the file. A transfer key that is unknown or finished: invalid_request.
  virtual std::expected<void, PlatformError> transfer_data(CfConnectionKey connection, CfTransferKey transfer,
                                                           CfRequestKey request, int64_t offset,
                                                           int64_t length,
                                                           std::optional<std::span<const uint8_t>> data,
                                                           CfStatus status) = 0;

  // The path as the file system finds it: each segment matched without letter case to an existing entry
  // (segments that match nothing stay as given). Windows' file system does this itself.
  virtual std::filesystem::path resolve(const std::filesystem::path& path) = 0;
  // The text of the process user's security identifier; none when it cannot be read.
  virtual std::optional<std::string> user_sid() = 0;

  // ---- Moving and deleting items, as the file system does it for every program ----
  // Applications open files without delete sharing: moving or deleting a file an application holds open, or
  // a folder holding one, fails with sharing_violation, as does an item the provider holds open exclusively.

  // Moves an item (a folder with everything in it), never replacing: a name taken, also by a sibling that
  // differs only in letter case, is already_exists.
  virtual std::expected<void, PlatformError> move_item(const std::filesystem::path& from,
                                                       const std::filesystem::path& to) = 0;
  // Deletes a file, or a folder that is empty.
  virtual std::expected<void, PlatformError> delete_item(const std::filesystem::path& item) = 0;
};

}  // namespace quorvel::platform
