#pragma once

// Serving the data of a placeholder whose content is not on this computer: when the system asks for a byte
// range, one download task fetches it from a download address the service hands out and passes it to the
// system in 1 MiB pieces, watching for the system's cancellation of the fetch. On any failure the system is
// told the fetch failed, so the application reading the file gets an error instead of waiting.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/locked.hpp"
#include "src/drive/engine/engine.hpp"
#include "src/drive/engine/error.hpp"

namespace quorvel::drive {

inline constexpr int64_t kDownloadPieceBytes = 1 << 20;
// A download address is reused for this long per item version.
inline constexpr int64_t kDownloadUrlFreshMs = 480'000;

// The keys of one fetch, handed back with every data transfer.
struct CfFetchKeys {
  int64_t connection_key = 0;
  int64_t transfer_key = 0;
  int64_t request_key = 0;
};

// The completion status of a data transfer.
enum class CfTransferStatus : uint32_t { success = 0, unsuccessful = 0xC0000001 };

// One data transfer of a fetch: `data` (of `length` bytes) at `offset` with status success, or no data and a
// failure status over the range. Answers the system's error text when it refuses. The Windows host passes
// one calling the cloud-files transfer; tests and the in-memory host pass their own.
using DriveCfTransferDataFn = std::function<std::expected<void, std::string>(
    const CfFetchKeys& keys, int64_t offset, int64_t length, std::optional<std::string_view> data,
    CfTransferStatus status)>;

// What the fetch-data callback hands one download task.
struct DriveDownloadInput {
  std::string table_id;
  std::string node_id;
  std::shared_ptr<DriveEngineShared> shared;
  int64_t start = 0;  // a multiple of 4096
  int64_t end = 0;    // one past the last byte
  CfFetchKeys keys;
  // The range the system asked for, named again when the fetch fails.
  int64_t required_offset = 0;
  int64_t required_end = 0;
  DriveCfTransferDataFn transfer_data;
  // The size the placeholder announces: the bytes must add up to it. None when the system did not say.
  std::optional<int64_t> file_size;
  // The cancels of the transfer key before this download began (the task sets it): only later ones stop it.
  uint64_t cancels_before = 0;
};

// The transfer keys of running downloads, process-wide, each with the cancels that came for it. A download
// holds its key from its start until its task ends; the cancel callback marks a held key and leaves any other
// alone, since the system hands a key out again once its fetch is over. The key belongs to the file handle
// that reads, so several fetches may share it: a download counts only the cancels after its own start, and a
// read the application tries again on its handle is served while the download it gave up on still ends.
struct RunningTransfer {
  int downloads = 0;
  uint64_t cancels = 0;
};
using CanceledTransfers = std::map<int64_t, RunningTransfer>;
using CanceledTransfersGuard = base::Locked<CanceledTransfers>::Guard<CanceledTransfers>;

// Takes the set's lock. A lock poisoned elsewhere is used as it is.
CanceledTransfersGuard drive_canceled_transfers_lock();
// Whether a cancel came for the running key after `since` cancels (a download's drive_transfer_begin answer).
bool drive_transfer_is_canceled(int64_t transfer_key, uint64_t since = 0);
// The cancel-fetch callback's part. Any thread; never blocks beyond the set's lock.
void drive_transfer_cancel(int64_t transfer_key);
// A download with this key starts, answering the key's cancels so far; and ends.
uint64_t drive_transfer_begin(int64_t transfer_key);
void drive_transfer_forget(int64_t transfer_key);

// One data transfer through the input's function; an unset function is an error.
std::expected<void, std::string> drive_cf_transfer_data(const DriveDownloadInput& input, int64_t offset,
                                                        int64_t length, std::optional<std::string_view> data,
                                                        CfTransferStatus status);
// Transfers `data` at `offset` with status success unless the fetch was canceled; false when it was, or when
// the transfer failed.
bool drive_cf_transfer_unless_canceled(const DriveDownloadInput& input, int64_t offset,
                                       std::string_view data);

// Republishes the last published status with the running downloads as pending downloads, up to date turned
// into syncing while any runs. Nothing before the engine's first status.
void drive_download_publish_count(DriveEngineShared& shared);

// A Content-Range of a satisfied range, "bytes {first}-{last}/{complete or *}"; none for anything else, a
// range that ends before it starts or reaches past the complete length included.
struct ContentRange {
  int64_t first = 0;
  int64_t last = 0;
  std::optional<int64_t> complete;
  friend bool operator==(const ContentRange&, const ContentRange&) = default;
};
std::optional<ContentRange> drive_parse_content_range(std::string_view text);

// The task spawned by the fetch-data callback; its outcome goes to the system and the log. Its transfer key
// counts as running from this call on, so that a cancel arriving before the task runs is not lost.
boost::asio::awaitable<void> drive_download_task(DriveDownloadInput input);

}  // namespace quorvel::drive
