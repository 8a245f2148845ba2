#pragma once

// The engine's access to the Drive folder. The program has one implementation per platform; tests use an
// in-memory one. Every path is relative to the Drive folder, "/" separated, without a leading "/".
//
// Contract, for every implementation:
// - Calls come from the engine's task (inline, between its awaits), the platform's start and the download
//   tasks; an implementation is safe to call from any thread.
// - A path with an empty, "." or ".." segment is refused with an error, and no operation reaches outside
//   the Drive folder.
// - Names compare without regard to letter case, as on Windows: two siblings may not differ only in case.
// - The platform records every change it makes here, so that its watcher does not report it back.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::drive {

// What a placeholder is made from: the node's identity and what the folder shows before any download.
struct PlaceholderRecord {
  std::string node_id;
  std::string table_id;
  int64_t size = 0;
  int64_t mtime_ms = 0;
  bool is_dir = false;
  bool read_only = false;
  friend bool operator==(const PlaceholderRecord&, const PlaceholderRecord&) = default;
};

// One new item of a folder whose placeholders are made at once: its name there, and its record.
struct NewPlaceholder {
  std::string name;
  PlaceholderRecord record;
};

// What stat answers of an item.
struct LocalMeta {
  std::optional<std::string> identity;  // "{table_id}:{node_id}" of a placeholder (drive_identity)
  int64_t size = 0;                     // bytes
  int64_t mtime_ms = 0;                 // ms since 1970
  bool is_dir = false;
  bool is_placeholder = false;
  bool in_sync = false;  // a placeholder whose content the service has; a write clears it
  // False for a placeholder file whose data is not all on this computer. A write brings the whole file here
  // first, so such a file holds nothing written here, in sync or not (a rename alone takes it out of sync).
  bool data_here = true;
  // The item's own name as the folder holds it: the path asked with may differ from it in letter case.
  std::string name;
  friend bool operator==(const LocalMeta&, const LocalMeta&) = default;
};

// A placeholder file of the service item `identity` with none of its own data here: all it is, the service
// has (or had, when the item is gone since).
bool drive_holds_only_service_data(const LocalMeta& meta, std::string_view identity);

// The system's error text of a failed operation.
using HostResult = std::expected<void, std::string>;
using HostListing = std::expected<std::vector<std::string>, std::string>;

class DriveHost {
 public:
  virtual ~DriveHost() = default;

  // The absolute path of `rel` in the Drive folder; file contents are read there directly.
  virtual std::filesystem::path abs_path(std::string_view rel) = 0;
  // None when nothing is there or the item cannot be read.
  virtual std::optional<LocalMeta> stat(std::string_view rel) = 0;
  // The names of a folder's entries, in no set order, each as it stands on disk (a name that is not valid
  // UTF-8 included). An error when the folder cannot be read whole: missing, not a folder (a link is never
  // followed), or a failure partway; a listing is never taken short for complete.
  virtual HostListing list_dir(std::string_view rel) = 0;
  // Makes one folder; its parent must exist. An error when the name is taken.
  virtual HostResult create_folder(std::string_view rel) = 0;
  // Makes a placeholder (a dehydrated file, or a folder) carrying the record's identity. An error when the
  // name is taken, in any letter case.
  virtual HostResult create_placeholder(std::string_view rel, const PlaceholderRecord& record) = 0;
  // Makes the placeholders of new items of one folder in one call, as the system's call that takes an array
  // does: each as create_placeholder would make it at "{folder}/{name}", one's error stopping none of the
  // others. Answers each one's result, in order.
  virtual std::vector<HostResult> create_placeholders(std::string_view folder,
                                                      std::span<const NewPlaceholder> items);
  // Brings a placeholder's metadata up to the record and marks it in sync; with `drop_data` a file gives up
  // its local content (dehydrated). An item that is gone is created as a placeholder; an item that is not a
  // placeholder is an error.
  virtual HostResult update_placeholder(std::string_view rel, const PlaceholderRecord& record,
                                        bool drop_data) = 0;
  // Makes the existing item a placeholder of the record, in sync, keeping its content.
  virtual HostResult convert_to_placeholder(std::string_view rel, const PlaceholderRecord& record) = 0;
  // Moves an item, with what is below it. Never replaces an existing item (an error instead), except that
  // an item may change the letter case of its own name. The target's parent must exist.
  virtual HostResult rename(std::string_view from, std::string_view to) = 0;
  // Removes one item: a file, a link, or a folder only when it is empty (an error while it holds anything).
  // Never removes what lies below. Success when it is already gone.
  virtual HostResult remove(std::string_view rel) = 0;
  // Moves an item out of the Drive folder to a place the user can find it, keeping its content; answers the
  // new location.
  virtual std::expected<std::filesystem::path, std::string> move_out(std::string_view rel) = 0;
  // Up to `length` bytes of a file's content from `offset`; fewer only at its end. Reads at abs_path unless
  // the implementation holds the bytes itself.
  virtual std::expected<std::string, std::string> read_range(std::string_view rel, int64_t offset,
                                                             int64_t length);
};

inline constexpr int64_t kDigestReadBytes = 1 << 20;

// The lower-case hex SHA-256 of a local file read through now on the calling thread, or the read error's
// text; a stop requested ends the read between reads.
std::expected<std::string, std::string> drive_read_sha256_hex(DriveHost& host, std::string_view rel,
                                                              std::stop_token stop = {});

}  // namespace quorvel::drive
