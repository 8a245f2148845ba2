#pragma once

// Putting one local file's content into the service: create an upload, send the data in one PUT or in parts
// to the addresses the service hands out, complete and commit.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "src/drive/engine/api.hpp"
#include "src/drive/engine/host.hpp"
#include "src/drive/engine/transfer.hpp"

namespace quorvel::drive {

inline constexpr int64_t kPutPieceBytes = 4096;
inline constexpr std::size_t kPartNumbersPerCall = 100;

struct UploadOverwrite {
  std::string node_id;
  std::optional<int64_t> expected_version;
};

struct UploadInput {
  std::string table_id;
  std::string base_path;      // the service folder
  std::string relative_path;  // the file's name in it
  std::string rel;            // the local file
  std::optional<UploadOverwrite> overwrite;
  // Only ask whether the name is free: an accepted create ends the upload before any byte is sent, with the
  // error "name_free". A refusal (the name taken, say) is answered as usual.
  bool stop_when_name_free = false;
};

// The lower-case hex SHA-256 of a local file, or the read error's text. The reads run on the blocking pool
// of the calling task's runtime (inline outside a runtime); an abort of the task ends them between reads.
boost::asio::awaitable<std::expected<std::string, std::string>> drive_file_sha256_hex(DriveHost& host,
                                                                                      std::string rel);
// "local_io": a file of this computer could not be read (or renamed).
DriveError drive_local_read_error(std::string_view error);
DriveError drive_local_io_error(std::string text);
// Logs a transport failure and answers Offline.
DriveError drive_api_transfer_error(std::string_view error);
// Answers the committed node. `size` is the file's length as read before its digest. File bytes are read on
// the blocking pool: the digest and each part here, the single PUT's pieces where the transfer function
// asks for them (the transfer client's thread, in the program). `commit_sent`, when given, is set once the
// commit is asked for: from then on a failure may come after the service took the file.
boost::asio::awaitable<DriveResult<RemoteNode>> drive_api_upload(const DriveRequestFn& request,
                                                                 const DriveTransferFn& transfer,
                                                                 DriveHost& host, UploadInput input,
                                                                 int64_t size, bool* commit_sent = nullptr);

// Readers of the service's upload replies.
struct CreatedUpload {
  std::string upload_id;
  std::optional<std::string> url;  // a single PUT
  int64_t part_size = 0;
  int64_t parts_total = 0;
  std::vector<std::pair<std::string, std::string>> headers;
};
struct PartAddress {
  int64_t part_number = 0;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
};
DriveResult<CreatedUpload> drive_api_decode_created_upload(std::string_view body);
DriveResult<std::vector<PartAddress>> drive_api_decode_part_urls(std::string_view body);
DriveResult<RemoteNode> drive_api_decode_commit(std::string_view body);
// The part's byte range within a file of `size` bytes: offset and length (0 past the end); never overflows.
std::pair<int64_t, int64_t> drive_upload_part_range(int64_t part_number, int64_t part_size, int64_t size);
// The reply's ETag as sent when all of it is visible ASCII or tab, else empty.
std::string drive_upload_etag(const std::optional<std::string>& etag);

}  // namespace quorvel::drive
