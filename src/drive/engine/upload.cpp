/*
 * Uploads one local file's bytes to the service and turns the service's upload replies into typed
 * results. drive_api_upload hashes the file and asks uploads/create for an upload. It then either
 * streams the file through one PUT, or has send_parts fetch part addresses in batches, read and
 * PUT each part, and collect part numbers with ETags for uploads/complete-multipart. A commit of
 * the upload id follows, and the decoded node gets the digest when the reply lacks one. Local
 * reads go through read_blocking, and transport failures become Offline.
 */
#include "src/drive/engine/upload.hpp"

#include <algorithm>
#include <limits>
#include <numeric>

#include "base/crypto.hpp"
#include "base/encoding.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "runtime/runtime.hpp"

namespace quorvel::drive {
namespace {

using boost::asio::awaitable;
using Json = base::Json;

// Null unless value is an object holding key, so lookups can chain through missing or wrongly
// typed parts of a reply without separate checks.
const Json* at(const Json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto found = value.find(key);
  return found == value.end() ? nullptr : &*found;
}

// Missing, non-integer, negative, or unsigned values above the int64 maximum all read as 0, which
// callers take as absent or invalid: a partSize of -5 gives 0 and the create reply is refused.
int64_t non_negative(const Json* value) {
  if (!value || !value->is_number_integer()) return 0;
  if (value->is_number_unsigned())
    return value->get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
               ? 0
               : static_cast<int64_t>(value->get<uint64_t>());
  return std::max<int64_t>(value->get<int64_t>(), 0);
}

// Only string-valued headers are kept; other values are dropped, and a missing or non-object field
// yields no headers.
std::vector<std::pair<std::string, std::string>> string_headers(const Json* headers) {
  std::vector<std::pair<std::string, std::string>> out;
  if (!headers || !headers->is_object()) return out;
  for (auto it = headers->begin(); it != headers->end(); ++it)
    if (it->is_string()) out.emplace_back(it.key(), it->get<std::string>());
  return out;
}

// The first entry of a reply's list, or none.
const Json* first_of(const Json& reply, std::string_view list) {
  const Json* items = at(reply, list);
  // A list that is missing, not an array or empty gives null, which callers answer with an
  // unusable answer.
  if (!items || !items->is_array() || items->empty()) return nullptr;
  return &(*items)[0];
}

// An entry refused by the service, as its error body would read.
std::optional<DriveError> entry_error(const Json& entry) {
  // Only an error with a string code counts as a refusal; it is rewrapped as an error body, with
  // errorCode beside the whole error object, and parsed as a 409 reply.
  const Json* error = at(entry, "error");
  const Json* code = error ? at(*error, "code") : nullptr;
  if (!code || !code->is_string()) return std::nullopt;
  Json body{{"errorCode", *code}, {"error", *error}};
  return drive_api_parse_error_body(409, body);
}

// A body that isn't JSON is an unusable answer, not a transport failure.
DriveResult<Json> parse(std::string_view body) {
  auto parsed = base::json_parse(body);
  if (!parsed) return std::unexpected(DriveError::unusable_answer());
  return std::move(*parsed);
}

// Runs a read of the local file on the blocking pool, so that a slow disk never holds up the engine's worker.
template <class F>
awaitable<std::expected<std::string, std::string>> read_blocking(F read) {
  runtime::Runtime* runtime = runtime::Runtime::current();
  // Outside a runtime the read runs inline, with a default stop token that never requests a stop.
  if (!runtime) co_return read(std::stop_token());
  auto done = co_await runtime->spawn_blocking(std::move(read));
  // A blocking task that delivers no value is reported as a read error text, like any failed read.
  if (!done) co_return std::unexpected(std::string("background task failed"));
  co_return std::move(*done);
}

// Any 2xx status succeeds. completed is passed only together with a part number, and a sent part
// appends its number and ETag there for the complete call.
awaitable<DriveResult<void>> put(const DriveTransferFn& transfer, DriveTransfer request,
                                 std::optional<int64_t> part, std::vector<Json>* completed) {
  if (!transfer) co_return std::unexpected(drive_api_transfer_error("no transfer client"));
  auto reply = co_await transfer(std::move(request));
  if (!reply) co_return std::unexpected(drive_api_transfer_error(reply.error()));
  // A refused status is logged with its reason but without the address, then split: statuses
  // drive_status_refuses flags become an unusable answer, all others Offline.
  if (reply->status < 200 || reply->status > 299) {
    std::string status = reply->reason.empty() ? std::to_string(reply->status)
                                               : std::to_string(reply->status) + " " + reply->reason;
    if (part)
      log::info(kApiLogTarget, "drive part {} PUT answered {}", *part, status);
    else
      log::info(kApiLogTarget, "drive upload PUT answered {}", status);
    co_return std::unexpected(drive_status_refuses(reply->status) ? DriveError::unusable_answer()
                                                                  : DriveError::offline());
  }
  // An ETag with unprintable bytes is recorded as empty rather than left out, so each sent part
  // keeps its entry.
  if (completed) completed->push_back(Json{{"partNumber", *part}, {"etag", drive_upload_etag(reply->etag)}});
  co_return DriveResult<void>{};
}

awaitable<DriveResult<void>> send_parts(const DriveRequestFn& request, const DriveTransferFn& transfer,
                                        DriveHost& host, const UploadInput& input,
                                        const CreatedUpload& created, int64_t size) {
  std::vector<Json> completed;
  // Addresses are asked for at most kPartNumbersPerCall at a time: 250 parts give batches 1–100,
  // 101–200 and 201–250. Each batch is read and sent before the next is asked for.
  for (int64_t first = 1; first <= created.parts_total; first += kPartNumbersPerCall) {
    int64_t last = std::min<int64_t>(created.parts_total, first + kPartNumbersPerCall - 1);
    Json numbers = Json::array();
    for (int64_t n = first; n <= last; ++n) numbers.push_back(n);
    base::OrderedJson sent{
        {"tableId", input.table_id}, {"uploadId", created.upload_id}, {"partNumbers", numbers}};
    auto body = co_await drive_api_request(request, "uploads/part-urls", std::move(sent));
    if (!body) co_return std::unexpected(body.error());
    auto parts = drive_api_decode_part_urls(*body);
    if (!parts) co_return std::unexpected(parts.error());
    // An address for every part asked for, once each: completing without one is refused for good, and the
    // edit would be given up; a reply short of one is retried like a missing record.
    std::vector<int64_t> handed;
    for (const PartAddress& part : *parts) handed.push_back(part.part_number);
    std::sort(handed.begin(), handed.end());
    // asked holds first through last in order, so a reply missing part 150 or listing 120 twice
    // differs from it.
    std::vector<int64_t> asked(static_cast<std::size_t>(last - first + 1));
    std::iota(asked.begin(), asked.end(), first);
    if (handed != asked) co_return std::unexpected(DriveError::unusable_answer());
    for (PartAddress& part : *parts) {
      // With size 250 and part_size 100, part 3 covers offset 200, length 50.
      auto [offset, length] = drive_upload_part_range(part.part_number, created.part_size, size);
      auto bytes = co_await read_blocking(
          [&, offset, length](std::stop_token) { return host.read_range(input.rel, offset, length); });
      if (!bytes) co_return std::unexpected(drive_local_read_error(bytes.error()));
      // A short read means the file shrank since its size was taken; fewer bytes than the declared
      // Content-Length can't be sent.
      if (static_cast<int64_t>(bytes->size()) < length)
        co_return std::unexpected(drive_local_read_error("early eof"));
      // The shared slot lets the copyable body function hand the bytes out once: the first call
      // returns them all, the next returns empty and ends the body.
      auto piece = std::make_shared<std::optional<std::string>>(std::move(*bytes));
      DriveTransfer put_part{"PUT", std::move(part.url), std::move(part.headers), length,
                             [piece]() -> std::expected<std::string, std::string> {
                               std::string out = piece->value_or(std::string());
                               piece->reset();
                               return out;
                             }};
      // Content-Length goes ahead of the headers the service handed out.
      put_part.headers.insert(put_part.headers.begin(), {"Content-Length", std::to_string(length)});
      if (auto sent_part = co_await put(transfer, std::move(put_part), part.part_number, &completed);
          !sent_part)
        co_return sent_part;
    }
  }
  // Reached only after every part of every batch was sent.
  base::OrderedJson done{{"tableId", input.table_id}, {"uploadId", created.upload_id}, {"parts", completed}};
  auto finished = co_await drive_api_request(request, "uploads/complete-multipart", std::move(done));
  if (!finished) co_return std::unexpected(finished.error());
  co_return DriveResult<void>{};
}

}  // namespace

DriveError drive_local_read_error(std::string_view error) {
  return DriveError::drive("local_io",
                           "Quorvel couldn't read a file on this computer (" + std::string(error) + ").");
}

DriveError drive_local_io_error(std::string text) {
  return DriveError::drive("local_io", std::move(text));
}

awaitable<std::expected<std::string, std::string>> drive_file_sha256_hex(DriveHost& host, std::string rel) {
  // rel lives in this coroutine's frame until the read finishes, which the reference capture
  // relies on.
  co_return co_await read_blocking(
      [&](std::stop_token stop) { return drive_read_sha256_hex(host, rel, std::move(stop)); });
}

DriveError drive_api_transfer_error(std::string_view error) {
  log::info(kApiLogTarget, "drive transfer didn't finish: {}", error);
  return DriveError::offline();
}

std::pair<int64_t, int64_t> drive_upload_part_range(int64_t part_number, int64_t part_size, int64_t size) {
  if (part_number < 1 || part_size < 1 || size < 1) return {0, 0};
  // Parts past the end are answered before (part_number - 1) * part_size is computed, so a huge
  // part number can't overflow: size 250, part_size 100 gives (250-1)/100 = 2, so part 4 yields
  // {250, 0}.
  if (part_number - 1 > (size - 1) / part_size) return {size, 0};
  int64_t offset = (part_number - 1) * part_size;
  return {offset, std::min(part_size, size - offset)};
}

std::string drive_upload_etag(const std::optional<std::string>& etag) {
  if (!etag) return {};
  // One byte outside tab or 32–126, a newline say, empties the whole tag rather than trimming it.
  for (unsigned char c : *etag)
    if (!(c == '\t' || (c >= 32 && c <= 126))) return {};
  return *etag;
}

// Only the first upload entry is read, and its error wins over any other field. An entry with a
// multipart object needs positive partSize and partsTotal and its url is ignored; otherwise a
// string url for one PUT is required.
DriveResult<CreatedUpload> drive_api_decode_created_upload(std::string_view body) {
  auto reply = parse(body);
  if (!reply) return std::unexpected(reply.error());
  const Json* upload = first_of(*reply, "uploads");
  if (!upload) return std::unexpected(DriveError::unusable_answer());
  if (auto refused = entry_error(*upload)) return std::unexpected(*refused);
  const Json* id = at(*upload, "uploadId");
  if (!id || !id->is_string()) return std::unexpected(DriveError::unusable_answer());
  CreatedUpload created;
  created.upload_id = id->get<std::string>();
  created.headers = string_headers(at(*upload, "headers"));
  if (const Json* multipart = at(*upload, "multipart"); multipart && multipart->is_object()) {
    created.part_size = non_negative(at(*multipart, "partSize"));
    created.parts_total = non_negative(at(*multipart, "partsTotal"));
    if (created.part_size == 0 || created.parts_total == 0)
      return std::unexpected(DriveError::unusable_answer());
    return created;
  }
  const Json* url = at(*upload, "url");
  if (!url || !url->is_string()) return std::unexpected(DriveError::unusable_answer());
  created.url = url->get<std::string>();
  return created;
}

DriveResult<std::vector<PartAddress>> drive_api_decode_part_urls(std::string_view body) {
  auto reply = parse(body);
  if (!reply) return std::unexpected(reply.error());
  std::vector<PartAddress> parts;
  const Json* list = at(*reply, "parts");
  // A missing parts list is an empty result, not an error; send_parts then finds it short of the
  // numbers asked for.
  if (!list || !list->is_array()) return parts;
  for (const Json& entry : *list) {
    PartAddress part;
    part.part_number = non_negative(at(entry, "partNumber"));
    if (const Json* url = at(entry, "url"); url && url->is_string()) part.url = url->get<std::string>();
    // One entry without a positive part number or a url rejects the whole reply.
    if (part.part_number == 0 || part.url.empty()) return std::unexpected(DriveError::unusable_answer());
    part.headers = string_headers(at(entry, "headers"));
    parts.push_back(std::move(part));
  }
  return parts;
}

DriveResult<RemoteNode> drive_api_decode_commit(std::string_view body) {
  auto reply = parse(body);
  if (!reply) return std::unexpected(reply.error());
  const Json* result = first_of(*reply, "results");
  if (!result) return std::unexpected(DriveError::unusable_answer());
  if (auto refused = entry_error(*result)) return std::unexpected(*refused);
  const Json* node = at(*result, "node");
  if (!node) return std::unexpected(DriveError::unusable_answer());
  // The node is serialized again and read by the same parser as a plain node reply.
  return drive_api_parse_reply(node->dump());
}

awaitable<DriveResult<RemoteNode>> drive_api_upload(const DriveRequestFn& request,
                                                    const DriveTransferFn& transfer, DriveHost& host,
                                                    UploadInput input, int64_t size,
                                                    bool* commit_sent) {
  auto digest = co_await drive_file_sha256_hex(host, input.rel);
  if (!digest) co_return std::unexpected(drive_local_read_error(digest.error()));
  base::OrderedJson entry{{"relativePath", input.relative_path}, {"size", size}, {"sha256", *digest}};
  // A replacement names the node and the expected version, null when unknown, and asks for
  // NEW_VERSION; a new file asks to FAIL on a taken name.
  if (input.overwrite) {
    entry["overwriteNodeId"] = input.overwrite->node_id;
    entry["expectedVersion"] = input.overwrite->expected_version
                                   ? base::OrderedJson(*input.overwrite->expected_version)
                                   : base::OrderedJson(nullptr);
  }
  base::OrderedJson create{{"tableId", input.table_id},
                           {"basePath", input.base_path},
                           {"conflict", input.overwrite ? "NEW_VERSION" : "FAIL"},
                           {"files", base::OrderedJson::array({entry})}};
  auto created_body = co_await drive_api_request(request, "uploads/create", std::move(create));
  if (!created_body) co_return std::unexpected(created_body.error());
  auto created = drive_api_decode_created_upload(*created_body);
  if (!created) co_return std::unexpected(created.error());
  // Ends after an accepted create, before any byte is sent or a commit made.
  if (input.stop_when_name_free) co_return std::unexpected(DriveError::drive("name_free", ""));

  if (created->url) {
    // The file must open before anything is sent.
    auto opened = co_await read_blocking([&](std::stop_token) { return host.read_range(input.rel, 0, 0); });
    if (!opened) co_return std::unexpected(drive_local_read_error(opened.error()));
    // What the reader saw fail, told apart from the transport's failure that it causes.
    auto read_failure = std::make_shared<std::optional<std::string>>();
    // The body function is copied into the transfer, so its state travels as copies: a shared
    // offset each piece advances, the host pointer and the path.
    auto offset = std::make_shared<int64_t>(0);
    DriveHost* from = &host;
    std::string rel = input.rel;
    DriveTransfer single{
        "PUT", *created->url, created->headers, size,
        [from, rel, offset, size, read_failure]() -> std::expected<std::string, std::string> {
          if (*offset >= size) return std::string();
          // A 10000-byte file is read as 4096, 4096 and 1808 bytes, then an empty piece ends the
          // body.
          auto piece = from->read_range(rel, *offset, std::min(kPutPieceBytes, size - *offset));
          // A file that shrank since its size was taken ends early, as a part read would.
          if (piece && piece->empty()) piece = std::unexpected(std::string("early eof"));
          if (!piece) {
            *read_failure = piece.error();
            return piece;
          }
          *offset += static_cast<int64_t>(piece->size());
          return piece;
        }};
    single.headers.insert(single.headers.begin(), {"Content-Length", std::to_string(size)});
    auto sent = co_await put(transfer, std::move(single), std::nullopt, nullptr);
    // A failed read is reported ahead of the transport error it caused, as local I/O rather than
    // Offline.
    if (!sent && *read_failure) co_return std::unexpected(drive_local_read_error(**read_failure));
    if (!sent) co_return std::unexpected(sent.error());
  } else if (auto sent = co_await send_parts(request, transfer, host, input, *created, size); !sent) {
    co_return std::unexpected(sent.error());
  }

  base::OrderedJson commit{{"tableId", input.table_id},
                           {"uploadIds", base::OrderedJson::array({created->upload_id})}};
  // Set before the request goes out, so a lost reply to a commit the service applied still counts
  // as sent.
  if (commit_sent) *commit_sent = true;
  auto committed = co_await drive_api_request(request, "uploads/commit", std::move(commit));
  if (!committed) co_return std::unexpected(committed.error());
  auto node = drive_api_decode_commit(*committed);
  // The service took the bytes declared with this digest: what the engine compares the file with later.
  if (node && !node->sha256) node->sha256 = std::move(*digest);
  co_return node;
}

}  // namespace quorvel::drive
