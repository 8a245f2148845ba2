/*
 * Carries reads of data that is not here from the reader to the provider and back. fetch_range
 * registers a Fetch under fetch_mutex_, raises fetch_data on a system thread, and waits on
 * fetch_changed_ until the placeholder's fetched ranges cover what was missing or the fetch is
 * ended. transfer_data, disconnect, user_cancel_reads and the time-out are what end a fetch or
 * wake its waiter. Transfer keys are handed out by open_transfer and withdrawn by close_transfer,
 * and transfer_data takes data only under a key still open. Each waiter erases its own Fetch, so
 * ended entries stay in fetches_ until it wakes.
 */
#include <sys/stat.h>

#include <limits>

#include "base/clock.hpp"
#include "platform/emulated/cloud_files/emulated_cloud_files.hpp"
#include "platform/emulated/cloud_files/placeholder_state.hpp"
#include "platform/emulated/system_thread.hpp"

namespace quorvel::platform::emulated {

namespace {

namespace fs = std::filesystem;

// Transferred data must start on a 4096-byte boundary and span whole pages, unless it runs to the
// file's end.
constexpr int64_t kPage = 4096;
constexpr auto kFetchTimeout = std::chrono::seconds(60);

}  // namespace

CfTransferKey EmulatedCloudFiles::open_transfer(const fs::path& item) {
  std::lock_guard lock(fetch_mutex_);
  // Keys count up, so a closed handle's key is not handed out again.
  CfTransferKey key = next_transfer_++;
  open_transfers_[key] = item;
  return key;
}

void EmulatedCloudFiles::close_transfer(CfTransferKey transfer) {
  std::lock_guard lock(fetch_mutex_);
  open_transfers_.erase(transfer);
}

std::expected<void, PlatformError> EmulatedCloudFiles::fetch_range(const fs::path& item, int64_t offset,
                                                                   int64_t length, CfTransferKey transfer) {
  struct stat st {};
  if (::lstat(item.c_str(), &st) != 0) return std::unexpected(errno_error("stat", errno));
  // Clamped to the file's size; comparing offset with size - length keeps offset + length from
  // overflowing. Example: size 10000, offset 8192, length 4096 gives 8192 > 5904, so end is 10000.
  int64_t end = offset > st.st_size - length ? st.st_size : offset + length;
  std::optional<int64_t> missing;
  std::string identity;
  {
    // The placeholder's state is read under the item's per-file lock. A range already fetched
    // returns at once, without asking the provider.
    std::lock_guard lock(file_lock(st.st_ino));
    auto found = read_placeholder(item);
    if (!found) return {};  // a plain file's data is always here
    missing = first_missing(found->state.fetched, offset, end);
    identity = found->identity;
  }
  if (!missing) return {};
  auto connection = connection_of(item);
  if (!connection) return std::unexpected(cf_error(CfRefusal::provider_not_running));

  CfFetchRequest request;
  request.transfer_key = transfer;
  {
    // Registered before the callback runs, so a transfer or a cancel that follows finds it. A
    // range set by set_next_optional_range goes to this one request only.
    std::lock_guard lock(fetch_mutex_);
    request.request_key = next_request_++;
    fetches_[request.request_key] = Fetch{.connection = connection->first,
                                          .transfer = transfer,
                                          .item = item,
                                          .inode = static_cast<uint64_t>(st.st_ino),
                                          .size = st.st_size,
                                          .start = *missing,
                                          .end = end};
    if (next_optional_) {
      request.optional_offset = next_optional_->first;
      request.optional_length = next_optional_->second;
      next_optional_.reset();
    }
  }
  request.connection_key = connection->first;
  request.identity = identity;
  request.path = item;
  request.file_size = st.st_size;
  // The required range starts at the first missing byte, not at `offset`: for offset 0 with the
  // first 8192 bytes already fetched, required_offset is 8192.
  request.required_offset = *missing;
  request.required_length = end - *missing;

  // The time-out runs on the process clock, so that a test moves it by hand.
  std::optional<base::ManualClock::TimerId> timer;
  auto deadline_instant = base::mono_now() + kFetchTimeout;
  // Under a manual clock the time-out is a timer on that clock, which marks the fetch timed_out;
  // otherwise the wait below keeps its own steady-clock deadline.
  if (base::ManualClock* manual = base::clock().manual()) {
    CfRequestKey key = request.request_key;
    timer = manual->arm(deadline_instant, [this, key] {
      {
        std::lock_guard lock(fetch_mutex_);
        auto it = fetches_.find(key);
        if (it != fetches_.end() && it->second.ended == FetchEnd::none)
          it->second.ended = FetchEnd::timed_out;
      }
      fetch_changed_.notify_all();
    });
  }
  if (connection->second.fetch_data) call_on_system_thread([&] { connection->second.fetch_data(request); });

  // Reads the placeholder under the per-file lock; an item that is no longer a placeholder counts
  // as covered.
  auto covered = [&] {
    std::lock_guard lock(file_lock(st.st_ino));
    auto found = read_placeholder(item);
    return !found || !first_missing(found->state.fetched, *missing, end);
  };
  auto real_deadline = std::chrono::steady_clock::now() + kFetchTimeout;
  std::unique_lock lock(fetch_mutex_);
  FetchEnd ended = FetchEnd::none;
  for (;;) {
    Fetch& fetch = fetches_[request.request_key];
    ended = fetch.ended;
    if (ended != FetchEnd::none) break;
    // Coverage is checked with fetch_mutex_ released. transfers_done_ is read before and compared
    // after: a transfer, or an end, that lands in between sends the loop round again instead of
    // into a wait, so its notification is not lost.
    uint64_t seen = transfers_done_;
    lock.unlock();
    bool done = covered();
    lock.lock();
    if (done) break;
    if (seen != transfers_done_ || fetches_[request.request_key].ended != FetchEnd::none) continue;
    if (timer) {
      fetch_changed_.wait(lock);
    } else if (fetch_changed_.wait_until(lock, real_deadline) == std::cv_status::timeout) {
      fetches_[request.request_key].ended = FetchEnd::timed_out;
    }
  }
  // The waiter removes its own entry, then disarms the timer so it cannot fire for a finished
  // fetch.
  fetches_.erase(request.request_key);
  lock.unlock();
  if (timer) base::clock().manual()->disarm(*timer);
  switch (ended) {
    // No end set means the range was covered.
    case FetchEnd::none:
      return {};
    case FetchEnd::failed:
      return std::unexpected(PlatformError{PlatformErrorCode::failed, "the provider failed the fetch",
                                           static_cast<uint32_t>(CfStatus::unsuccessful)});
    case FetchEnd::canceled:
      return std::unexpected(cf_error(CfRefusal::canceled));
    case FetchEnd::disconnected:
      return std::unexpected(cf_error(CfRefusal::provider_not_running));
    case FetchEnd::timed_out:
      return std::unexpected(cf_error(CfRefusal::timed_out));
  }
  return {};
}

std::expected<void, PlatformError> EmulatedCloudFiles::transfer_data(
    CfConnectionKey connection, CfTransferKey transfer, CfRequestKey request, int64_t offset, int64_t length,
    std::optional<std::span<const uint8_t>> data, CfStatus status) {
  if (auto failure = failures_.check("cloud_files.transfer_data")) return std::unexpected(*failure);
  fs::path item;
  {
    std::lock_guard lock(fetch_mutex_);
    // Data is taken only under the key of a handle still open, and only from the connection of
    // that handle's item's root.
    auto open = open_transfers_.find(transfer);
    if (open == open_transfers_.end())
      return std::unexpected(cf_error(CfRefusal::invalid_request, "the transfer key's handle is closed"));
    item = open->second;
  }
  auto owner = connection_of(item);
  if (!owner || owner->first != connection)
    return std::unexpected(cf_error(CfRefusal::invalid_request, "not the item's connection"));
  struct stat st {};
  if (::lstat(item.c_str(), &st) != 0) return std::unexpected(errno_error("stat", errno));
  const int64_t size = st.st_size;
  // Written as length <= size - offset so large values cannot overflow; with size 10000, offset
  // 8192 and length 1808 fits.
  const bool fits = offset >= 0 && length >= 0 && offset <= size && length <= size - offset;
  // A failure ends one pending fetch of this transfer key; its offset must lie between the fetch's
  // first missing byte and its end.
  if (status != CfStatus::success) {
    std::lock_guard lock(fetch_mutex_);
    auto it = fetches_.find(request);
    if (it == fetches_.end() || it->second.ended != FetchEnd::none || it->second.transfer != transfer)
      return std::unexpected(cf_error(CfRefusal::invalid_request, "unknown or finished request"));
    // A failure names the range it gives up: inside the file, from the first byte asked for.
    if (!fits || offset < it->second.start || offset > it->second.end)
      return std::unexpected(cf_error(CfRefusal::invalid_request, "bad failure range"));
    it->second.ended = FetchEnd::failed;
    fetch_changed_.notify_all();
    return {};
  }
  // With size 10000: offset 8192 and length 1808 passes because it reaches the end, offset 100
  // fails. Successful data is tied to no request, which lets read-ahead land under an open key.
  bool aligned = offset % kPage == 0 && (length % kPage == 0 || offset + length == size);
  if (!data || static_cast<int64_t>(data->size()) != length || !fits || !aligned)
    return std::unexpected(cf_error(CfRefusal::invalid_request, "bad transfer range"));
  auto written = write_at(item, offset, *data);
  {
    std::lock_guard lock(fetch_mutex_);
    // Raised whether or not the write succeeded, so every waiter rechecks its range.
    ++transfers_done_;
  }
  fetch_changed_.notify_all();
  return written;
}

void EmulatedCloudFiles::user_cancel_reads(const fs::path& item) {
  std::vector<std::pair<CfTransferKey, CfConnectionKey>> canceled;
  {
    std::lock_guard lock(fetch_mutex_);
    for (auto& [request, fetch] : fetches_) {
      // Matched by exact path equality, not by name_key. All matching fetches are ended before any
      // cancel callback runs.
      if (fetch.item != item || fetch.ended != FetchEnd::none) continue;
      fetch.ended = FetchEnd::canceled;
      canceled.emplace_back(fetch.transfer, fetch.connection);
    }
  }
  fetch_changed_.notify_all();
  for (const auto& [key, connection_key] : canceled) {
    // Callbacks are copied under roots_ and called after it is released; a connection gone
    // meanwhile gets no cancel callback. One callback runs per canceled fetch.
    std::optional<CfCallbacks> callbacks;
    {
      auto roots = roots_.lock();
      if (auto it = roots->connections.find(connection_key); it != roots->connections.end())
        callbacks = it->second.callbacks;
    }
    if (callbacks && callbacks->cancel_fetch_data)
      call_on_system_thread([&, transfer = key] { callbacks->cancel_fetch_data(transfer); });
  }
}

void EmulatedCloudFiles::set_next_optional_range(int64_t offset, int64_t length) {
  std::lock_guard lock(fetch_mutex_);
  // Replaces any earlier range not yet used; the next fetch_range takes it and clears it.
  next_optional_ = std::make_pair(offset, length);
}

std::size_t EmulatedCloudFiles::pending_fetches() const {
  std::lock_guard lock(fetch_mutex_);
  std::size_t pending = 0;
  // Ended fetches stay in fetches_ until their waiter erases them, so only those with no end are
  // counted.
  for (const auto& [key, fetch] : fetches_)
    if (fetch.ended == FetchEnd::none) ++pending;
  return pending;
}

}  // namespace quorvel::platform::emulated
