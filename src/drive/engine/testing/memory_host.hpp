#pragma once

// An in-memory Drive folder behind the DriveHost contract, for tests, simulations and benchmarks: folders,
// files with their bytes or dehydrated with a size, placeholder identity and in-sync flag, and an outside
// area that move_out fills. Names compare without letter case as on Windows; it refuses what the Windows host
// refuses (a placeholder on a taken name, updating a plain item, a sibling differing only in case) and every
// path that could leave the folder, recording the refused paths. Every operation can be told to fail.
//
// The user_* acts play a user or an application: they clear in-sync and answer the event a watcher would
// report. Reading a dehydrated file starts a fetch as the system would (through the fetch handler, which
// runs the download) and its bytes land through the fetch's data transfers, checked as the system checks
// them. Thread-safe.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/drive/engine/download.hpp"
#include "src/drive/engine/host.hpp"
#include "src/drive/engine/local_event.hpp"

namespace quorvel::runtime {
class Runtime;
}

namespace quorvel::drive::testing {

// What the host hands its fetch handler when a dehydrated file is read: the download task's input, but for
// the engine's shared state.
struct MemoryFetch {
  std::string table_id;
  std::string node_id;
  int64_t start = 0;
  int64_t end = 0;
  CfFetchKeys keys;
  int64_t required_offset = 0;
  int64_t required_end = 0;
  // Lands the data in the host. The host must outlive the fetch.
  DriveCfTransferDataFn transfer_data;
  int64_t file_size = 0;  // the placeholder's
};
using MemoryFetchHandler = std::function<void(MemoryFetch)>;

struct MemoryItem {
  static MemoryItem folder(std::string rel) {
    MemoryItem item;
    item.rel = std::move(rel);
    item.is_dir = true;
    return item;
  }

  std::string rel;  // as cased when made
  bool is_dir = false;
  std::optional<std::string> bytes;  // none: dehydrated (files) or a folder
  int64_t size = 0;
  int64_t mtime_ms = 0;
  bool is_placeholder = false;
  std::optional<std::string> identity;
  bool in_sync = false;
  bool read_only = false;
  // Of a dehydrated file: the bytes fetched so far at their offsets (zeros elsewhere), and which ranges
  // they are ([start, end), sorted, apart). The file is whole once they cover it.
  std::string partial;
  std::vector<std::pair<int64_t, int64_t>> fetched;
};

struct MovedOut {
  std::string rel;
  std::filesystem::path to;
  MemoryItem item;
  std::vector<MemoryItem> below;  // what a folder held, rels as they were
};

class MemoryDriveHost final : public DriveHost {
 public:
  enum class Op {
    Stat,
    ListDir,
    CreateFolder,
    CreatePlaceholder,
    UpdatePlaceholder,
    Convert,
    Rename,
    Remove,
    MoveOut,
    Read
  };

  MemoryDriveHost() = default;

  // DriveHost
  std::filesystem::path abs_path(std::string_view rel) override;
  std::optional<LocalMeta> stat(std::string_view rel) override;
  HostListing list_dir(std::string_view rel) override;
  HostResult create_folder(std::string_view rel) override;
  HostResult create_placeholder(std::string_view rel, const PlaceholderRecord& record) override;
  std::vector<HostResult> create_placeholders(std::string_view folder,
                                              std::span<const NewPlaceholder> items) override;
  HostResult update_placeholder(std::string_view rel, const PlaceholderRecord& record,
                                bool drop_data) override;
  HostResult convert_to_placeholder(std::string_view rel, const PlaceholderRecord& record) override;
  HostResult rename(std::string_view from, std::string_view to) override;
  HostResult remove(std::string_view rel) override;
  std::expected<std::filesystem::path, std::string> move_out(std::string_view rel) override;
  // A dehydrated file has no bytes here: an error.
  std::expected<std::string, std::string> read_range(std::string_view rel, int64_t offset,
                                                     int64_t length) override;

  // Acts of a user or an application. A write makes a plain file or changes a placeholder's content.
  LocalEvent user_write(std::string_view rel, std::string_view bytes, int64_t mtime_ms = 0);
  LocalEvent user_make_folder(std::string_view rel);
  LocalEvent user_rename(std::string_view from, std::string_view to);
  LocalEvent user_remove(std::string_view rel);

  // An application reads a whole file: its bytes when they are here. For a dehydrated placeholder a fetch of
  // the whole file starts (unless one running covers it) and the answer is none; a read after the fetch
  // succeeded finds the bytes. An error for no such file, a folder, or a fetch the system would fail at once
  // (no handler, no identity).
  std::expected<std::optional<std::string>, std::string> user_read(std::string_view rel);
  // An application reads `length` bytes from `offset` (fewer at the end): they are answered when here;
  // otherwise a fetch of the range from its first missing byte starts, as the system asks for it, and the
  // answer is none. Errors as user_read.
  std::expected<std::optional<std::string>, std::string> user_read_range(std::string_view rel, int64_t offset,
                                                                         int64_t length);
  // The application gives up on its read: the running fetch of `rel` is canceled.
  void user_cancel_read(std::string_view rel);
  void set_fetch_handler(MemoryFetchHandler handler);
  // The provider is gone (its process ended): every running fetch fails and reads start none until a
  // handler is set again.
  void disconnect();
  // Fetches that ended with a failure status, or whose data the host refused.
  std::size_t failed_fetches() const;

  // Makes `op` fail with "injected failure", on `rel` only (any letter case) or, when empty, on every path.
  void fail(Op op, std::string rel = {});
  void clear_failures();

  std::optional<MemoryItem> item(std::string_view rel) const;
  // Every item, in path order.
  std::vector<MemoryItem> items() const;
  std::vector<MovedOut> moved_out() const;
  // Paths refused as outside the folder (an empty, "." or ".." segment, a leading "/").
  std::vector<std::string> refused() const;
  // The number of DriveHost calls made so far.
  std::size_t calls() const;

 private:
  using Items = std::map<std::string, MemoryItem>;  // by folded path
  // A path's key: ASCII letters in lower case.
  static std::string folded(std::string_view path);
  HostResult check(Op op, std::string_view rel);
  HostResult check_parent(std::string_view rel) const;
  bool failing(Op op, std::string_view rel) const;
  HostResult insert_placeholder(std::string_view rel, const PlaceholderRecord& record);
  // Moves the item at `from_key` and everything below it to `to` (both checked).
  void rekey(const std::string& from_key, std::string_view to);
  // Makes the missing folders of a path, as plain folders.
  void make_parents(std::string_view rel);

  struct Fetching {
    std::string key;  // the folded path
    int64_t size = 0;
    // What the reader waits for: the fetch ends once the file has it.
    int64_t required_start = 0;
    int64_t required_end = 0;
    // What the fetch landed so far; the file takes it once the required range is whole, so a fetch that
    // fails or is canceled leaves the file as it was.
    std::string staged;
    std::vector<std::pair<int64_t, int64_t>> landed;
  };
  // Ends the fetches of the item at `key` and below it: what they would land is no longer that item's.
  void drop_fetches(const std::string& key);
  std::expected<void, std::string> land(const CfFetchKeys& keys, int64_t offset, int64_t length,
                                        std::optional<std::string_view> data, CfTransferStatus status);

  mutable std::mutex mutex_;
  Items items_;
  MemoryFetchHandler fetch_handler_;
  std::map<int64_t, Fetching> fetching_;  // by transfer key
  std::size_t failed_fetches_ = 0;
  std::vector<MovedOut> moved_out_;
  std::vector<std::string> refused_;
  std::vector<std::pair<Op, std::string>> failures_;
  std::size_t calls_ = 0;
};

// A fetch handler that runs each fetch as a download task of the engine on `runtime`; a fetch after the
// engine's state is gone fails.
MemoryFetchHandler memory_fetch_through_engine(runtime::Runtime& runtime,
                                               std::weak_ptr<DriveEngineShared> shared);

}  // namespace quorvel::drive::testing
