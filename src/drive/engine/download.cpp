#include "src/drive/engine/download.hpp"

#include <charconv>
#include <functional>

#include <fmt/format.h>

#include "base/clock.hpp"
#include "base/log.hpp"
#include "src/drive/engine/node_store.hpp"
#include "src/drive/engine/upload.hpp"

namespace quorvel::drive {
namespace {

// Fetch ranges start on a page and end on one, or at the file's end.
constexpr int64_t kDownloadPageBytes = 4096;

using boost::asio::awaitable;

base::Locked<CanceledTransfers>& canceled_transfers() {
  static base::Locked<CanceledTransfers> set("drive canceled transfers lock");
  return set;
}

// Without a stored version the key still differs from every versioned one.
std::string cache_key(DriveEngineShared& shared, const DriveDownloadInput& input) {
  auto node = drive_store_node_by_id(*shared.store, input.table_id, input.node_id);
  std::string version = node && *node && (*node)->version ? std::to_string(*(*node)->version) : "none";
  return fmt::format("{}:{}:{}", input.table_id, input.node_id, version);
}

std::optional<std::string> cached_url(DriveEngineShared& shared, const std::string& key) {
  auto cache = shared.download_url_cache.lock();
  auto found = cache->find(key);
  if (found == cache->end() || base::now_ms() - found->second.fetched_ms >= kDownloadUrlFreshMs)
    return std::nullopt;
  return found->second.url;
}

// Lowers the counter and tells the status however the task ends, an abort included.
class RunningDownload {
 public:
  explicit RunningDownload(DriveEngineShared& shared) : shared_(shared) {
    shared_.running_hydrations.fetch_add(1);
    drive_download_publish_count(shared_);
  }
  ~RunningDownload() {
    shared_.running_hydrations.fetch_sub(1);
    drive_download_publish_count(shared_);
  }
  RunningDownload(const RunningDownload&) = delete;
  RunningDownload& operator=(const RunningDownload&) = delete;

 private:
  DriveEngineShared& shared_;
};

// Holds a transfer key among the running ones until the task that owns it ends, or is dropped unrun.
class TransferHold {
 public:
  explicit TransferHold(int64_t transfer_key)
      : key_(transfer_key), cancels_before_(drive_transfer_begin(transfer_key)) {}
  TransferHold(TransferHold&& other) noexcept
      : key_(std::exchange(other.key_, std::nullopt)), cancels_before_(other.cancels_before_) {}
  TransferHold& operator=(TransferHold&&) = delete;
  ~TransferHold() {
    if (key_) drive_transfer_forget(*key_);
  }
  uint64_t cancels_before() const { return cancels_before_; }

 private:
  std::optional<int64_t> key_;
  uint64_t cancels_before_ = 0;
};

// Takes one reply of the ranged GET: checks that its body is the range asked for and passes it on in whole
// pieces. A handler that ends the fetch leaves its outcome here, which wins over what the fetch answers.
class RangeReceiver {
 public:
  // `unchanged` answers whether the item is still the version the fetch began with.
  RangeReceiver(const DriveDownloadInput& input, std::optional<int64_t> stored_size,
                std::function<bool()> unchanged)
      : input_(input),
        stored_size_(stored_size),
        unchanged_(std::move(unchanged)),
        position_(input.start),
        remaining_(input.end - input.start) {}

  bool on_head(uint16_t status, const std::optional<std::string>& content_range) {
    head_seen_ = true;
    if (status == 403) {
      expired_ = true;
      return false;
    }
    if (status != 200 && status != 206) {
      log::info(kApiLogTarget, "drive download answered {}", status);
      return end(DriveError::offline());
    }
    // A server that ignored the range sends the file from its first byte: bytes at the wrong place.
    if (status == 200 && input_.start != 0)
      return end(drive_api_transfer_error("the reply ignored the requested range"));
    // The whole file from its first byte: read to its end, so that its length can be measured.
    whole_ = status == 200 && stored_size_.has_value();
    if (status == 206) {
      auto range = content_range ? drive_parse_content_range(*content_range) : std::nullopt;
      if (!range) return end(drive_api_transfer_error("the partial reply names no range"));
      if (range->first != input_.start)
        return end(drive_api_transfer_error("the partial reply starts at another byte"));
      // The service's file is no longer the one this placeholder shows: its bytes would mix two versions.
      if (range->complete && stored_size_ && *range->complete != *stored_size_) return end(changed());
    }
    return true;
  }

  bool on_data(std::string_view piece) {
    received_ += static_cast<int64_t>(piece.size());
    if (whole_ && received_ > *stored_size_) return end(changed());
    // A whole file for a range from its start: only the range's bytes count.
    bool beyond = static_cast<int64_t>(piece.size()) > remaining_;
    if (beyond) piece = piece.substr(0, static_cast<std::size_t>(remaining_));
    remaining_ -= static_cast<int64_t>(piece.size());
    buffer_.append(piece);
    while (static_cast<int64_t>(buffer_.size()) >= kDownloadPieceBytes) {
      if (drive_transfer_is_canceled(input_.keys.transfer_key, input_.cancels_before))
        return end(DriveError::drive("canceled", ""));
      if (!unchanged_()) return end(changed());
      std::string_view whole(buffer_.data(), kDownloadPieceBytes);
      if (!drive_cf_transfer_data(input_, position_, kDownloadPieceBytes, whole, CfTransferStatus::success))
        return end(DriveError::drive("canceled", ""));
      position_ += kDownloadPieceBytes;
      buffer_.erase(0, kDownloadPieceBytes);
    }
    return whole_ || !beyond;
  }

  // None: the address expired.
  std::optional<DriveResult<void>> finish(const std::expected<uint16_t, std::string>& reply) {
    if (!head_seen_ && reply) on_head(*reply, std::nullopt);
    if (expired_) return std::nullopt;
    if (ended_) return std::unexpected(*ended_);
    if (!reply && (remaining_ > 0 || whole_)) return std::unexpected(drive_api_transfer_error(reply.error()));
    if (remaining_ > 0) return std::unexpected(drive_api_transfer_error("the body ended before the range"));
    if ((whole_ && received_ != *stored_size_) || !unchanged_()) return std::unexpected(changed());
    if (!buffer_.empty() && !drive_cf_transfer_unless_canceled(input_, position_, buffer_))
      return std::unexpected(DriveError::drive("canceled", ""));
    return DriveResult<void>{};
  }

 private:
  bool end(DriveError error) {
    ended_ = std::move(error);
    return false;
  }
  static DriveError changed() { return drive_api_transfer_error("the file changed on the service"); }

  const DriveDownloadInput& input_;
  std::optional<int64_t> stored_size_;
  std::function<bool()> unchanged_;
  int64_t position_;
  int64_t remaining_;
  int64_t received_ = 0;
  bool whole_ = false;
  std::string buffer_;
  bool head_seen_ = false;
  bool expired_ = false;
  std::optional<DriveError> ended_;
};

awaitable<DriveResult<void>> download(const DriveDownloadInput& input) {
  DriveEngineShared& shared = *input.shared;
  for (int attempt = 0;; ++attempt) {
    std::string key = cache_key(shared, input);
    std::optional<std::string> url;
    if (attempt == 0) url = cached_url(shared, key);
    if (!url) {
      auto fresh = co_await drive_api_download_url(shared.app.request, input.table_id, input.node_id);
      if (!fresh) co_return std::unexpected(std::move(fresh.error()));
      shared.download_url_cache.lock()->insert_or_assign(key, DownloadUrl{*fresh, base::now_ms()});
      url = std::move(*fresh);
    }
    if (!shared.app.fetch) co_return std::unexpected(drive_api_transfer_error("no transfer client"));

    auto stored = drive_store_node_by_id(*shared.store, input.table_id, input.node_id);
    // The placeholder's own size is the measure of the bytes. Where the system did not say, the row's; and
    // without a row (the records being rebuilt), a page-widened end that is no multiple of a page is the
    // file's end.
    std::optional<int64_t> expected = input.file_size;
    if (!expected && stored && *stored)
      expected = (*stored)->size;
    else if (!expected && input.end % kDownloadPageBytes != 0)
      expected = input.end;
    // The download address serves the service's current bytes: a new version taken in while the fetch runs
    // (of the same size, say) would be mixed into the placeholder's.
    const std::optional<int64_t> version = stored && *stored ? (*stored)->version : std::nullopt;
    auto unchanged = [&shared, &input, version, had_row = stored && *stored] {
      auto now = drive_store_node_by_id(*shared.store, input.table_id, input.node_id);
      if (!now) return true;  // a store that cannot answer says nothing of a change
      return !had_row || (*now && (*now)->version == version);
    };
    RangeReceiver receiver(input, expected, unchanged);
    DriveFetch fetch{std::move(*url),
                     {{"Range", fmt::format("bytes={}-{}", input.start, input.end - 1)}},
                     [&](uint16_t status, const std::optional<std::string>& content_range) {
                       return receiver.on_head(status, content_range);
                     },
                     [&](std::string_view piece) { return receiver.on_data(piece); }};
    auto reply = co_await shared.app.fetch(std::move(fetch));
    if (auto outcome = receiver.finish(reply)) co_return std::move(*outcome);
    if (attempt == 1) co_return std::unexpected(DriveError::drive("url_expired", ""));
  }
}

bool parse_number(std::string_view text, int64_t& out) {
  if (text.empty() || text.front() < '0' || text.front() > '9') return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

CanceledTransfersGuard drive_canceled_transfers_lock() {
  return canceled_transfers().lock_even_if_poisoned();
}

bool drive_transfer_is_canceled(int64_t transfer_key, uint64_t since) {
  auto running = drive_canceled_transfers_lock();
  auto found = running->find(transfer_key);
  return found != running->end() && found->second.cancels > since;
}

void drive_transfer_cancel(int64_t transfer_key) {
  auto running = drive_canceled_transfers_lock();
  if (auto found = running->find(transfer_key); found != running->end()) ++found->second.cancels;
}

uint64_t drive_transfer_begin(int64_t transfer_key) {
  auto running = drive_canceled_transfers_lock();
  RunningTransfer& transfer = (*running)[transfer_key];
  ++transfer.downloads;
  return transfer.cancels;
}

void drive_transfer_forget(int64_t transfer_key) {
  auto running = drive_canceled_transfers_lock();
  if (auto found = running->find(transfer_key); found != running->end() && --found->second.downloads <= 0)
    running->erase(found);
}

std::expected<void, std::string> drive_cf_transfer_data(const DriveDownloadInput& input, int64_t offset,
                                                        int64_t length, std::optional<std::string_view> data,
                                                        CfTransferStatus status) {
  if (!input.transfer_data) return std::unexpected(std::string("no data transfer"));
  return input.transfer_data(input.keys, offset, length, data, status);
}

bool drive_cf_transfer_unless_canceled(const DriveDownloadInput& input, int64_t offset,
                                       std::string_view data) {
  // The set's lock is released before the transfer: a cancel never waits on the system.
  if (drive_transfer_is_canceled(input.keys.transfer_key, input.cancels_before)) return false;
  return drive_cf_transfer_data(input, offset, static_cast<int64_t>(data.size()), data,
                                CfTransferStatus::success)
      .has_value();
}

void drive_download_publish_count(DriveEngineShared& shared) {
  std::optional<EngineStatus> status = *shared.last_status.lock();
  if (!status) return;
  uint32_t running = shared.running_hydrations.load();
  status->pending_downloads = running;
  if (running > 0 && status->state == EngineState::UpToDate) status->state = EngineState::Syncing;
  drive_engine_publish_status(shared, *status);
}

std::optional<ContentRange> drive_parse_content_range(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  constexpr std::string_view unit = "bytes ";
  if (text.size() < unit.size()) return std::nullopt;
  for (std::size_t i = 0; i < unit.size(); ++i)
    if ((text[i] | 0x20) != unit[i]) return std::nullopt;
  text.remove_prefix(unit.size());
  std::size_t dash = text.find('-');
  std::size_t slash = text.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return std::nullopt;
  ContentRange range;
  if (!parse_number(text.substr(0, dash), range.first) ||
      !parse_number(text.substr(dash + 1, slash - dash - 1), range.last) || range.last < range.first)
    return std::nullopt;
  std::string_view complete = text.substr(slash + 1);
  if (complete != "*") {
    int64_t length = 0;
    if (!parse_number(complete, length) || length <= range.last) return std::nullopt;
    range.complete = length;
  }
  return range;
}

namespace {

awaitable<void> run_download_task([[maybe_unused]] TransferHold hold, DriveDownloadInput input) {
  DriveResult<void> outcome;
  {
    RunningDownload running(*input.shared);
    outcome = co_await download(input);
  }
  if (outcome) co_return;
  log::info(kWindowsLogTarget, "drive: a file didn't download ({})", drive_error_code(outcome.error()));
  // The application waiting for the file gets an error; a refused report leaves nothing else to do.
  (void)drive_cf_transfer_data(input, input.required_offset, input.required_end - input.required_offset,
                               std::nullopt, CfTransferStatus::unsuccessful);
}

}  // namespace

awaitable<void> drive_download_task(DriveDownloadInput input) {
  TransferHold hold(input.keys.transfer_key);
  input.cancels_before = hold.cancels_before();
  return run_download_task(std::move(hold), std::move(input));
}

}  // namespace quorvel::drive
