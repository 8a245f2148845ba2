// Reading dehydrated files of the in-memory folder: the fetch a read starts and the data transfers that
// answer it, checked as the system checks them.

#include <atomic>

#include "runtime/runtime.hpp"
#include "src/drive/engine/names.hpp"
#include "src/drive/engine/testing/memory_host.hpp"

namespace quorvel::drive::testing {

namespace {

constexpr int64_t kPageBytes = 4096;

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
  MemoryFetch fetch;
  MemoryFetchHandler handler;
  {
    std::lock_guard lock(mutex_);
    std::string key = folded(rel);
    auto found = items_.find(key);
    if (found == items_.end() || found->second.is_dir) return std::unexpected(std::string("no such file"));
    const MemoryItem& it = found->second;
    if (it.bytes) return *it.bytes;
    if (it.size <= 0) return std::string();
    for (const auto& [transfer, running] : fetching_)
      if (running.key == key) return std::nullopt;
    auto identity = it.identity ? drive_split_identity(*it.identity) : std::nullopt;
    if (!fetch_handler_ || !identity) {
      ++failed_fetches_;
      return std::unexpected(std::string("the file is not on this computer"));
    }
    int64_t transfer = next_transfer_key.fetch_add(1);
    fetching_[transfer] = Fetching{key, it.size, std::string(static_cast<std::size_t>(it.size), '\0'), {}};
    fetch = MemoryFetch{
        identity->first,
        identity->second,
        0,
        it.size,
        CfFetchKeys{1, transfer, transfer},
        0,
        it.size,
        [this](const CfFetchKeys& keys, int64_t offset, int64_t length, std::optional<std::string_view> data,
               CfTransferStatus status) { return land(keys, offset, length, data, status); },
        it.size};
    handler = fetch_handler_;
  }
  // Outside the lock: a handler may run the download at once.
  handler(std::move(fetch));
  return std::nullopt;
}

void MemoryDriveHost::user_cancel_read(std::string_view rel) {
  std::lock_guard lock(mutex_);
  std::string key = folded(rel);
  for (const auto& [transfer, running] : fetching_)
    if (running.key == key) drive_transfer_cancel(transfer);
}

void MemoryDriveHost::drop_fetches(const std::string& key) {
  std::erase_if(fetching_, [&](const auto& entry) {
    const std::string& k = entry.second.key;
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
  if (running == fetching_.end()) return std::unexpected(std::string("invalid_request: no such fetch"));
  Fetching& fetch = running->second;
  if (status != CfTransferStatus::success) {
    fetching_.erase(running);
    ++failed_fetches_;
    return {};
  }
  auto found = items_.find(fetch.key);
  if (found == items_.end() || found->second.is_dir || found->second.bytes ||
      found->second.size != fetch.size) {
    fetching_.erase(running);
    ++failed_fetches_;
    return std::unexpected(std::string("invalid_request: the file changed"));
  }
  bool placed = offset >= 0 && length >= 0 && offset % kPageBytes == 0 && length <= fetch.size - offset &&
                (length % kPageBytes == 0 || offset + length == fetch.size) && data &&
                static_cast<int64_t>(data->size()) == length;
  if (!placed) return std::unexpected(std::string("invalid_request: a misplaced range"));
  fetch.staged.replace(static_cast<std::size_t>(offset), data->size(), *data);
  fetch.landed[offset] = length;
  int64_t covered = 0;
  for (int64_t next = 0; covered < fetch.size;) {
    auto piece = fetch.landed.find(next);
    if (piece == fetch.landed.end() || piece->second == 0) break;
    covered = next = next + piece->second;
  }
  if (covered >= fetch.size) {
    found->second.bytes = std::move(fetch.staged);
    fetching_.erase(running);
  }
  return {};
}

MemoryFetchHandler memory_fetch_through_engine(runtime::Runtime& runtime,
                                               std::weak_ptr<DriveEngineShared> shared) {
  return [&runtime, shared](MemoryFetch fetch) {
    auto engine = shared.lock();
    if (!engine) {
      (void)fetch.transfer_data(fetch.keys, fetch.required_offset, fetch.required_end - fetch.required_offset,
                                std::nullopt, CfTransferStatus::unsuccessful);
      return;
    }
    runtime.spawn(drive_download_task(DriveDownloadInput{
        fetch.table_id, fetch.node_id, std::move(engine), fetch.start, fetch.end, fetch.keys,
        fetch.required_offset, fetch.required_end, std::move(fetch.transfer_data), fetch.file_size}));
  };
}

}  // namespace quorvel::drive::testing
