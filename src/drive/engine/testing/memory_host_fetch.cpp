// Reading dehydrated files of the in-memory folder: the fetch a read starts and the data transfers that
// answer it, checked as the system checks them.

#include <algorithm>
#include <atomic>
#include <limits>

#include "runtime/runtime.hpp"
#include "src/drive/engine/names.hpp"
#include "src/drive/engine/testing/memory_host.hpp"

namespace quorvel::drive::testing {

namespace {

// Fetched data must start on a boundary of this size and span whole pages, except a last piece
// that ends at the file's end.
constexpr int64_t kPageBytes = 4096;

// Adds [start, end) to sorted ranges that do not touch, merging what it meets.
void add_range(std::vector<std::pair<int64_t, int64_t>>& ranges, int64_t start, int64_t end) {
  // Empty or reversed ranges add nothing, and ranges that overlap or touch the new one fold into
  // it: [0,4096) plus [4096,8192) gives [0,8192).
  if (end <= start) return;
  std::vector<std::pair<int64_t, int64_t>> out;
  for (const auto& [from, to] : ranges) {
    if (to < start || from > end) {
      out.emplace_back(from, to);
    } else {
      start = std::min(start, from);
      end = std::max(end, to);
    }
  }
  out.emplace_back(start, end);
  std::sort(out.begin(), out.end());
  ranges = std::move(out);
}

// The first byte of [start, end) no range covers; none when they cover it all.
std::optional<int64_t> first_missing(const std::vector<std::pair<int64_t, int64_t>>& ranges, int64_t start,
                                     int64_t end) {
  // Walks the sorted ranges while each begins at or before the point covered so far: with [0,4096)
  // and [8192,12288), a start of 1000 and an end of 10000 give 4096.
  int64_t at = start;
  for (const auto& [from, to] : ranges) {
    if (at >= end || from > at) break;
    at = std::max(at, to);
  }
  if (at >= end) return std::nullopt;
  return at;
}

// Transfer keys are process-wide, as the canceled set is: two hosts in one process never share one.
std::atomic<int64_t> next_transfer_key{0x4d00'0000'0000};

}  // namespace

void MemoryDriveHost::set_fetch_handler(MemoryFetchHandler handler) {
  std::lock_guard lock(mutex_);
  fetch_handler_ = std::move(handler);
}

std::size_t MemoryDriveHost::failed_fetches() const {
  std::lock_guard lock(mutex_);
  return failed_fetches_;
}

std::expected<std::optional<std::string>, std::string> MemoryDriveHost::user_read(std::string_view rel) {
  // The largest length reads to the end, because user_read_range cuts it at the file's size.
  return user_read_range(rel, 0, std::numeric_limits<int64_t>::max());
}

std::expected<std::optional<std::string>, std::string> MemoryDriveHost::user_read_range(std::string_view rel,
                                                                                        int64_t offset,
                                                                                        int64_t length) {
  MemoryFetch fetch;
  MemoryFetchHandler handler;
  {
    std::lock_guard lock(mutex_);
    std::string key = folded(rel);
    auto found = items_.find(key);
    if (found == items_.end() || found->second.is_dir) return std::unexpected(std::string("no such file"));
    const MemoryItem& it = found->second;
    // With a size of 10000, offset 5000 and the largest length give [5000,10000); a negative
    // length gives an empty read.
    const int64_t from = std::clamp<int64_t>(offset, 0, it.size);
    const int64_t end = length > it.size - from ? it.size : from + std::max<int64_t>(length, 0);
    // Bytes that are here answer at once, placeholder or not. Reads never pass through check, so
    // they are not counted or failed on purpose.
    if (it.bytes)
      return it.bytes->substr(static_cast<std::size_t>(from), static_cast<std::size_t>(end - from));
    if (end <= from) return std::string();
    auto missing = first_missing(it.fetched, from, end);
    if (!missing)
      return it.partial.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(end - from));
    // A reader of bytes a running fetch brings waits for that fetch; other bytes make a fetch of their own.
    for (const auto& [transfer, running] : fetching_)
      if (running.key == key && running.required_start <= *missing && running.required_end >= end)
        return std::nullopt;
    auto identity = it.identity ? drive_split_identity(*it.identity) : std::nullopt;
    if (!fetch_handler_ || !identity) {
      // A fetch the system would fail at once still counts in failed_fetches.
      ++failed_fetches_;
      return std::unexpected(std::string("the file is not on this computer"));
    }
    int64_t transfer = next_transfer_key.fetch_add(1);
    // The fetch waits only for the bytes from the first missing byte to the end, because the bytes
    // before it are already in partial.
    fetching_[transfer] = Fetching{key, it.size, *missing, end, {}, {}};
    // The provider serves whole pages from the page of the first missing byte.
    const int64_t page_end = end % kPageBytes == 0 ? end : end + (kPageBytes - end % kPageBytes);
    fetch = MemoryFetch{
        identity->first,
        identity->second,
        *missing - *missing % kPageBytes,
        std::min(page_end, it.size),
        CfFetchKeys{1, transfer, transfer},
        *missing,
        end,
        [this](const CfFetchKeys& keys, int64_t offset, int64_t length, std::optional<std::string_view> data,
               CfTransferStatus status) { return land(keys, offset, length, data, status); },
        it.size};
    // The handler is copied so it can run after the lock is released, even if set_fetch_handler or
    // disconnect replaces it meanwhile.
    handler = fetch_handler_;
  }
  // Outside the lock: a handler may run the download at once.
  handler(std::move(fetch));
  // The bytes come later through land, and a read after that finds them.
  return std::nullopt;
}

void MemoryDriveHost::user_cancel_read(std::string_view rel) {
  std::lock_guard lock(mutex_);
  std::string key = folded(rel);
  for (const auto& [transfer, running] : fetching_)
    if (running.key == key) drive_transfer_cancel(transfer);
}

void MemoryDriveHost::disconnect() {
  std::lock_guard lock(mutex_);
  // Data that arrives later for a dropped fetch finds no entry, and land refuses it.
  failed_fetches_ += fetching_.size();
  fetching_.clear();
  fetch_handler_ = nullptr;
}

void MemoryDriveHost::drop_fetches(const std::string& key) {
  std::erase_if(fetching_, [&](const auto& entry) {
    const std::string& k = entry.second.key;
    // The same prefix test as below(), plus the key itself.
    bool gone = k == key || (k.size() > key.size() && k.starts_with(key) && k[key.size()] == '/');
    if (gone) ++failed_fetches_;
    return gone;
  });
}

std::expected<void, std::string> MemoryDriveHost::land(const CfFetchKeys& keys, int64_t offset,
                                                       int64_t length, std::optional<std::string_view> data,
                                                       CfTransferStatus status) {
  std::lock_guard lock(mutex_);
  auto running = fetching_.find(keys.transfer_key);
  // Unknown keys, such as those of fetches ended by disconnect or drop_fetches, are refused.
  if (running == fetching_.end()) return std::unexpected(std::string("invalid_request: no such fetch"));
  Fetching& fetch = running->second;
  // A failure status ends the fetch and leaves the file untouched; the report itself is accepted.
  if (status != CfTransferStatus::success) {
    fetching_.erase(running);
    ++failed_fetches_;
    return {};
  }
  auto found = items_.find(fetch.key);
  // Another reader's fetch may have filled the file meanwhile: the same bytes again change nothing.
  const bool filled =
      found != items_.end() && found->second.bytes && data && offset >= 0 &&
      static_cast<std::size_t>(offset) <= found->second.bytes->size() &&
      found->second.bytes->compare(static_cast<std::size_t>(offset), data->size(), *data) == 0;
  // A missing item, a folder, different bytes or a size change since the read started ends the
  // fetch as failed.
  if (found == items_.end() || found->second.is_dir || (found->second.bytes && !filled) ||
      found->second.size != fetch.size) {
    fetching_.erase(running);
    ++failed_fetches_;
    return std::unexpected(std::string("invalid_request: the file changed"));
  }
  // The range must start on a page, stay inside the file, span whole pages unless it ends at the
  // file's end, and carry exactly `length` bytes. In a 6000-byte file, 1904 bytes at offset 4096
  // fit, but 1000 bytes do not. A misplaced range is refused while the fetch keeps running.
  bool placed = offset >= 0 && length >= 0 && offset % kPageBytes == 0 && length <= fetch.size - offset &&
                (length % kPageBytes == 0 || offset + length == fetch.size) && data &&
                static_cast<int64_t>(data->size()) == length;
  if (!placed) return std::unexpected(std::string("invalid_request: a misplaced range"));
  MemoryItem& it = found->second;
  fetch.staged.resize(static_cast<std::size_t>(fetch.size), '\0');
  fetch.staged.replace(static_cast<std::size_t>(offset), data->size(), *data);
  add_range(fetch.landed, offset, offset + length);
  // Until the required range is whole, the data stays staged and the file is unchanged.
  if (first_missing(fetch.landed, fetch.required_start, fetch.required_end)) return {};
  // A file that already has its bytes takes nothing from the fetch.
  if (!it.bytes) {
    it.partial.resize(static_cast<std::size_t>(it.size), '\0');
    for (const auto& [from, to] : fetch.landed) {
      it.partial.replace(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from), fetch.staged,
                         static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
      add_range(it.fetched, from, to);
    }
    // Once the pieces cover the whole file they become its bytes; clear leaves partial empty after
    // the move.
    if (!first_missing(it.fetched, 0, it.size)) {
      it.bytes = std::move(it.partial);
      it.partial.clear();
      it.fetched.clear();
    }
  }
  // Every fetch of this file whose reader now has its bytes is done.
  const std::string key = fetch.key;
  std::erase_if(fetching_, [&](const auto& entry) {
    const Fetching& f = entry.second;
    return f.key == key && (it.bytes || !first_missing(it.fetched, f.required_start, f.required_end));
  });
  return {};
}

MemoryFetchHandler memory_fetch_through_engine(runtime::Runtime& runtime,
                                               std::weak_ptr<DriveEngineShared> shared) {
  // The runtime is held by reference and must outlive the handler, while the engine is held by
  // weak pointer.
  return [&runtime, shared](MemoryFetch fetch) {
    auto engine = shared.lock();
    if (!engine) {
      (void)fetch.transfer_data(fetch.keys, fetch.required_offset, fetch.required_end - fetch.required_offset,
                                std::nullopt, CfTransferStatus::unsuccessful);
      return;
    }
    // Spawns the download and returns without waiting; its data lands through transfer_data.
    runtime.spawn(drive_download_task(DriveDownloadInput{
        fetch.table_id, fetch.node_id, std::move(engine), fetch.start, fetch.end, fetch.keys,
        fetch.required_offset, fetch.required_end, std::move(fetch.transfer_data), fetch.file_size}));
  };
}

}  // namespace quorvel::drive::testing
