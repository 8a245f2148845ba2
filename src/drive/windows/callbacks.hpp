#pragma once

// The cloud-files callbacks of the Drive folder: fetching a placeholder's data, a canceled fetch, and the
// completions of deletes and renames. The system calls them on its own threads; each only reads the callback
// context, sends on the engine's channel, records a canceled transfer or starts a download, and returns at
// once. Outside a connected sync root (no callback context) a fetch is failed at once and the rest dropped.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/cloud_files.hpp"
#include "src/drive/windows/callback_context.hpp"

namespace quorvel::runtime {
class Runtime;
}

namespace quorvel::drive {

// The byte ranges of one fetch. Every sum saturates, so offsets near the 64-bit maximum cannot wrap.
struct DriveFetchRange {
  // The range the system asked for, cut at the file's size; named again when the fetch fails.
  int64_t required_offset = 0;
  int64_t required_end = 0;
  // What one download serves: from the page holding the required offset to the end of the required or the
  // suggested range, whichever lies further, widened to a whole page and cut at the file's size.
  int64_t start = 0;
  int64_t end = 0;

  // Some byte asked for lies in the file; a read at or past its end is failed, not served.
  bool servable() const { return required_offset < required_end; }
  friend bool operator==(const DriveFetchRange&, const DriveFetchRange&) = default;
};
DriveFetchRange drive_fetch_range(int64_t file_size, int64_t required_offset, int64_t required_length,
                                  int64_t optional_offset, int64_t optional_length);

// One download the fetch callback starts.
struct DriveFetchStart {
  std::shared_ptr<const DriveCallbackContext> context;
  std::string table_id;
  std::string node_id;
  DriveFetchRange range;
  platform::CfConnectionKey connection_key = 0;
  platform::CfTransferKey transfer_key = 0;
  platform::CfRequestKey request_key = 0;
  int64_t file_size = 0;  // the placeholder's, which the bytes must add up to
};
// Starts the download and returns at once; the download answers the system itself.
using DriveDownloadStarter = std::function<void(DriveFetchStart)>;
// The program's: a download task on `runtime` for each fetch, its data transferred through `cloud_files`.
DriveDownloadStarter drive_download_starter(runtime::Runtime& runtime, platform::CloudFiles& cloud_files);

void drive_cf_fetch_data(platform::CloudFiles& cloud_files, const DriveDownloadStarter& start_download,
                         const platform::CfFetchRequest& request);
void drive_cf_cancel_fetch_data(platform::CfTransferKey transfer_key);
void drive_cf_notify_delete_completion(const std::filesystem::path& path);
void drive_cf_notify_rename_completion(const std::filesystem::path& to, const std::filesystem::path& from);

// The callback table the platform start connects the Drive folder with. `cloud_files` outlives the
// connection.
platform::CfCallbacks drive_cf_callbacks(platform::CloudFiles& cloud_files,
                                         DriveDownloadStarter start_download);

}  // namespace quorvel::drive
