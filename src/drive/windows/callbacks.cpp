/*
 * Handles the cloud-files callbacks. A fetch request becomes a page-aligned range that goes to a
 * download task spawned on the runtime, or is refused at once; cancellations go to
 * drive_transfer_cancel. Delete and rename completions become local events for the engine unless
 * they echo the program's own work. Each callback reads the process-wide context, and with no
 * context the completions do nothing while a fetch is refused. drive_cf_callbacks gathers these
 * into the platform's callback set.
 */
#include "src/drive/windows/callbacks.hpp"

#include <algorithm>
#include <limits>

#include "base/text.hpp"
#include "runtime/runtime.hpp"
#include "src/drive/engine/download.hpp"
#include "src/drive/engine/names.hpp"
#include "src/drive/windows/host.hpp"

namespace quorvel::drive {

namespace {

constexpr int64_t kPage = 4096;
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

int64_t non_negative(int64_t value) {
  return std::max<int64_t>(value, 0);
}

// Both non-negative.
int64_t saturating_add(int64_t a, int64_t b) {
  // Stops at the int64 maximum instead of overflowing: kMax plus 1 stays kMax.
  return a > kMax - b ? kMax : a + b;
}

void fail_fetch(platform::CloudFiles& cloud_files, const platform::CfFetchRequest& request,
                const DriveFetchRange& range) {
  // A refusal of the report itself leaves nothing more to do: the system times the read out.
  (void)cloud_files.transfer_data(request.connection_key, request.transfer_key, request.request_key,
                                  range.required_offset, range.required_end - range.required_offset,
                                  std::nullopt, platform::CfStatus::unsuccessful);
}

}  // namespace

DriveFetchRange drive_fetch_range(int64_t file_size, int64_t required_offset, int64_t required_length,
                                  int64_t optional_offset, int64_t optional_length) {
  const int64_t size = non_negative(file_size);
  const int64_t offset = non_negative(required_offset);
  const int64_t required_end = saturating_add(offset, non_negative(required_length));
  const int64_t optional_end = saturating_add(non_negative(optional_offset), non_negative(optional_length));
  // The range covers both the required and the optional bytes, starting at the page that holds the
  // required offset and rounded up to the next page boundary. Example: size 10000, required 5000
  // plus 100, optional 0: end 5100 rounds to 8192, start is 4096, and the required bytes are 5000
  // to 5100.
  int64_t end = std::max(required_end, optional_end);
  // When rounding up would overflow, the end falls back to the file size.
  if (end % kPage != 0) end = end > kMax - (kPage - end % kPage) ? size : end + (kPage - end % kPage);
  DriveFetchRange range;
  // The required bounds are clamped to the file size, so a request past the end gives a shortened
  // or empty required range.
  range.required_offset = std::min(offset, size);
  range.required_end = std::min(required_end, size);
  range.start = offset - offset % kPage;
  range.end = std::min(end, size);
  return range;
}

void drive_cf_fetch_data(platform::CloudFiles& cloud_files, const DriveDownloadStarter& start_download,
                         const platform::CfFetchRequest& request) {
  std::optional<std::pair<std::string, std::string>> ids;
  // An empty identity gives no ids, and so does one that drive_split_identity answers none for.
  if (!request.identity.empty()) ids = drive_split_identity(base::utf8_lossy(request.identity));
  auto context = drive_callback_context();
  DriveFetchRange range =
      drive_fetch_range(request.file_size, request.required_offset, request.required_length,
                        request.optional_offset, request.optional_length);
  // Refused when no sync root is connected, the ids are missing, the range cannot be served, or no
  // starter was given; the refusal reports the required range as unsuccessful.
  if (!context || !ids || !range.servable() || !start_download)
    return fail_fetch(cloud_files, request, range);
  start_download(DriveFetchStart{std::move(context), std::move(ids->first), std::move(ids->second), range,
                                 request.connection_key, request.transfer_key, request.request_key,
                                 request.file_size});
}

void drive_cf_cancel_fetch_data(platform::CfTransferKey transfer_key) {
  drive_transfer_cancel(transfer_key);
}

DriveDownloadStarter drive_download_starter(runtime::Runtime& runtime, platform::CloudFiles& cloud_files) {
  DriveCfTransferDataFn transfer = [&cloud_files](
                                       const CfFetchKeys& keys, int64_t offset, int64_t length,
                                       std::optional<std::string_view> data,
                                       CfTransferStatus status) -> std::expected<void, std::string> {
    std::optional<std::span<const uint8_t>> bytes;
    // No data means a report that carries only a status; otherwise the string's bytes are passed
    // on as a byte view.
    if (data) bytes = std::span(reinterpret_cast<const uint8_t*>(data->data()), data->size());
    auto sent = cloud_files.transfer_data(
        keys.connection_key, keys.transfer_key, keys.request_key, offset, length, bytes,
        status == CfTransferStatus::success ? platform::CfStatus::success : platform::CfStatus::unsuccessful);
    if (!sent) return std::unexpected(platform::describe(sent.error()));
    return {};
  };
  // The runtime, and the cloud files inside `transfer`, are captured by reference, so both have to
  // outlive the starter.
  return [&runtime, transfer = std::move(transfer)](DriveFetchStart fetch) {
    DriveDownloadInput input;
    input.table_id = std::move(fetch.table_id);
    input.node_id = std::move(fetch.node_id);
    // A copy of the shared_ptr, so the download keeps its own reference to the engine's shared
    // state.
    input.shared = fetch.context->shared;
    input.start = fetch.range.start;
    input.end = fetch.range.end;
    input.keys = CfFetchKeys{fetch.connection_key, fetch.transfer_key, fetch.request_key};
    input.required_offset = fetch.range.required_offset;
    input.required_end = fetch.range.required_end;
    input.transfer_data = transfer;
    input.file_size = fetch.file_size;
    runtime.spawn(drive_download_task(std::move(input)));
  };
}

void drive_cf_notify_delete_completion(const std::filesystem::path& path) {
  auto context = drive_callback_context();
  if (!context) return;
  // A path outside the Drive folder gives no relative path and is ignored.
  auto rel = drive_relative_path(context->host->folder(), path);
  if (!rel) return;
  LocalEvent event = LocalRemoved{std::move(*rel)};
  if (!drive_is_own_echo(*context->host, event)) drive_queue_local_change(context->sender, std::move(event));
}

void drive_cf_notify_rename_completion(const std::filesystem::path& to, const std::filesystem::path& from) {
  auto context = drive_callback_context();
  if (!context) return;
  WindowsDriveHost& host = *context->host;
  auto from_rel = drive_relative_path(host.folder(), from);
  auto to_rel = drive_relative_path(host.folder(), to);
  // Moved in from outside: the watcher reports it.
  if (!from_rel) return;
  // Moved out of the folder: reported as a removal of the source.
  LocalEvent event = to_rel ? LocalEvent(LocalRenamed{std::move(*from_rel), std::move(*to_rel)})
                            : LocalEvent(LocalRemoved{std::move(*from_rel)});
  if (!drive_is_own_echo(host, event)) drive_queue_local_change(context->sender, std::move(event));
}

platform::CfCallbacks drive_cf_callbacks(platform::CloudFiles& cloud_files,
                                         DriveDownloadStarter start_download) {
  platform::CfCallbacks callbacks;
  callbacks.fetch_data = [&cloud_files,
                          start = std::move(start_download)](const platform::CfFetchRequest& request) {
    drive_cf_fetch_data(cloud_files, start, request);
  };
  // Cancel, delete and rename are plain functions that capture nothing; only fetch captures the
  // cloud files and the starter.
  callbacks.cancel_fetch_data = drive_cf_cancel_fetch_data;
  callbacks.delete_completed = drive_cf_notify_delete_completion;
  callbacks.rename_completed = drive_cf_notify_rename_completion;
  return callbacks;
}

}  // namespace quorvel::drive
