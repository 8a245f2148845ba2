// The fake Drive's uploads and the transfer URLs it hands out.

#include <charconv>

#include <fmt/format.h>

#include "base/crypto.hpp"
#include "fake_service/drive.hpp"
#include "fake_service/drive_detail.hpp"

namespace quorvel::fake {

using nlohmann::json;
using namespace drive_detail;

namespace {

// Builds the per-file error object that takes a file's place in a results list, so one failing
// file does not fail the whole request.
json file_error(std::string_view code, std::string_view message) {
  return {{"error", {{"code", code}, {"message", message}}}};
}

// A part's ETag is the first 16 hex digits of its SHA-256, in double quotes. transfer returns it
// on each PUT, and upload_complete_op recomputes it from the stored bytes, so the client must echo
// it exactly, quotes included.
std::string etag_of(std::string_view bytes) {
  return fmt::format("\"{}\"", base::sha256_hex(bytes).substr(0, 16));
}

// Parses the whole text as an unsigned decimal. Empty text, a sign, any trailing character, or a
// value beyond uint64_t (from_chars reports an error) gives nullopt. For example, "12" gives 12,
// while "12a" and "" give nullopt.
std::optional<uint64_t> number(std::string_view text) {
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// "bytes=a-b" as [a, b]; b stands for the last byte when left out.
std::optional<std::pair<uint64_t, uint64_t>> byte_range(std::string_view header, uint64_t size) {
  if (!header.starts_with("bytes=")) return std::nullopt;
  header.remove_prefix(6);
  std::size_t dash = header.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  auto first = number(header.substr(0, dash));
  // An open end such as "bytes=5-" takes the last byte, giving [5, 9] for size 10. For an empty
  // body, size - 1 would wrap, so 0 is used instead, and transfer then answers 416 because the
  // first byte is not below the size.
  auto last = header.substr(dash + 1).empty() ? std::optional<uint64_t>(size ? size - 1 : 0)
                                              : number(header.substr(dash + 1));
  // A suffix form such as "bytes=-500" has an empty first number and is refused here, as is a
  // reversed "bytes=9-5". The caller turns nullopt into 416.
  if (!first || !last || *first > *last) return std::nullopt;
  return std::pair{*first, *last};
}

}  // namespace

std::string Drive::url_base(const Request& request) const {
  return fmt::format("{}://{}", request.tls ? "https" : "http", request.header("host").value_or("127.0.0.1"));
}

// Validates each announced file on its own and registers an Upload for every accepted one. The
// bytes arrive later through transfer, and the table is written only at upload_commit_op. A
// missing drive or a files value that is not a list refuses the whole request. Any other failure
// becomes that file's entry, so the uploads list lines up with files by position.
Reply Drive::upload_create_op(const Request& request, const json& body) {
  const std::string table_id = text_of(body, "tableId");
  Table* t = table(table_id);
  if (!t) return refusal(404, "NOT_FOUND", "no such drive");
  auto files = body.find("files");
  if (files == body.end() || !files->is_array())
    return refusal(400, "INVALID_REQUEST", "files must be a list");
  const std::string base_path = normalize(text_of(body, "basePath"));
  // Any other conflict value, or none, means a create, which needs a free path.
  const bool overwrite = text_of(body, "conflict") == "NEW_VERSION";
  json uploads = json::array();
  for (const json& file : *files) {
    // An injected failure is consumed by the next file checked and then cleared, so it hits
    // exactly one file.
    if (upload_failure_) {
      uploads.push_back(file_error(upload_failure_->first, upload_failure_->second));
      upload_failure_.reset();
      continue;
    }
    // size must be a JSON unsigned integer, so a negative or fractional size is refused.
    if (!file.is_object() || !file.value("size", json()).is_number_unsigned() ||
        text_of(file, "sha256").empty() || text_of(file, "relativePath").empty()) {
      uploads.push_back(file_error("INVALID_REQUEST", "a file needs relativePath, size and sha256"));
      continue;
    }
    // A basePath of "/" contributes nothing, so the normalized relative path alone forms the full
    // path.
    const std::string path = (base_path == "/" ? "" : base_path) + normalize(text_of(file, "relativePath"));
    if (overwrite) {
      auto target = t->nodes.find(text_of(file, "overwriteNodeId"));
      if (target == t->nodes.end() || !t->live(target->second)) {
        uploads.push_back(file_error("NOT_FOUND", "no such item"));
        continue;
      }
      // Without expectedVersion, any version is accepted; with one, it must equal the node's
      // version as a JSON value. upload_commit_op repeats this check.
      const json expected = file.value("expectedVersion", json(nullptr));
      if (!expected.is_null() && expected != target->second.version) {
        uploads.push_back(file_error("VERSION_CONFLICT", "the item changed since"));
        continue;
      }
    } else if (t->at(path)) {
      uploads.push_back(file_error("NAME_CONFLICT", "an item has that name"));
      continue;
    }
    // The counter only grows, so ids are never reused within this Drive.
    const std::string id = fmt::format("up-{}", next_upload_++);
    Upload& upload = uploads_[id];
    upload.table_id = table_id;
    upload.base_path = base_path;
    upload.file = file;
    upload.overwrite = overwrite;
    const uint64_t size = file["size"].get<uint64_t>();
    json entry = {{"uploadId", id}};
    // Files at or above part_threshold_ go in parts whose addresses the client requests later.
    // Smaller files get one PUT address now, where part 0 marks a single upload.
    if (size >= part_threshold_) {
      upload.multipart = true;
      upload.part_size = part_size_;
      // Ceiling division: size 10 with part size 4 gives 3 parts. A size of 0 would give 0, so max
      // keeps it at 1.
      upload.parts_total = std::max<uint64_t>(1, (size + part_size_ - 1) / part_size_);
      entry["multipart"] = {{"partSize", upload.part_size}, {"partsTotal", upload.parts_total}};
    } else {
      // g carries url_generation_, and transfer refuses any address whose generation differs, so
      // changing it expires every address handed out before.
      entry["url"] =
          fmt::format("{}{}put/{}/0?g={}", url_base(request), kTransferPrefix, id, url_generation_);
      entry["headers"] = {{"x-upload-id", id}};
    }
    uploads.push_back(std::move(entry));
  }
  return Reply::json(200, {{"uploads", std::move(uploads)}});
}

// Returns one PUT address per requested part number, each in 1..parts_total. A single bad number
// refuses the whole request, so no addresses come back. Repeated numbers get the same address.
Reply Drive::upload_part_urls_op(const Request& request, const json& body) {
  auto found = uploads_.find(text_of(body, "uploadId"));
  if (found == uploads_.end() || !found->second.multipart) return refusal(404, "NOT_FOUND", "no such upload");
  auto numbers = body.find("partNumbers");
  if (numbers == body.end() || !numbers->is_array()) return refusal(400, "INVALID_REQUEST", "partNumbers");
  json parts = json::array();
  for (const json& number : *numbers) {
    if (!number.is_number_unsigned() || number < 1 || number > found->second.parts_total)
      return refusal(400, "INVALID_REQUEST", "no such part");
    parts.push_back({{"partNumber", number},
                     {"url", fmt::format("{}{}put/{}/{}?g={}", url_base(request), kTransferPrefix,
                                         found->first, number.get<uint64_t>(), url_generation_)},
                     {"headers", {{"x-upload-id", found->first}}}});
  }
  return Reply::json(200, {{"parts", std::move(parts)}});
}

// Marks a multipart upload completed once the client lists as many parts as parts_total, each
// naming a received part number with the ETag of the bytes held for it.
Reply Drive::upload_complete_op(const json& body) {
  auto found = uploads_.find(text_of(body, "uploadId"));
  if (found == uploads_.end() || !found->second.multipart) return refusal(404, "NOT_FOUND", "no such upload");
  Upload& upload = found->second;
  auto parts = body.find("parts");
  if (parts == body.end() || !parts->is_array() || parts->size() != upload.parts_total)
    return refusal(400, "INVALID_REQUEST", "every part must be listed once");
  for (const json& part : *parts) {
    // parts is keyed by int64_t, the same type transfer stores part numbers under.
    auto received = part.is_object() && part.value("partNumber", json()).is_number_unsigned()
                        ? upload.parts.find(part["partNumber"].get<int64_t>())
                        : upload.parts.end();
    // The ETag is recomputed from the bytes held now, so after a part is PUT again, only the newer
    // ETag matches.
    if (received == upload.parts.end() || text_of(part, "etag") != etag_of(received->second))
      return refusal(400, "INVALID_REQUEST", "a part is missing or its ETag differs");
  }
  // Commit joins whatever parts are held at commit time and checks them against the announced size
  // and digest.
  upload.completed = true;
  return Reply::json(200, json::object());
}

// Turns each listed upload into a node. It joins the bytes, checks them against the size and
// sha256 announced at create, then updates or creates the node and notes the change. Results
// follow the ids in order. A committed upload counts as unknown, so a second commit of the same id
// gives NOT_FOUND.
Reply Drive::upload_commit_op(const json& body) {
  auto ids = body.find("uploadIds");
  if (ids == body.end() || !ids->is_array())
    return refusal(400, "INVALID_REQUEST", "uploadIds must be a list");
  json results = json::array();
  for (const json& id : *ids) {
    auto found = id.is_string() ? uploads_.find(id.get<std::string>()) : uploads_.end();
    if (found == uploads_.end() || found->second.committed) {
      results.push_back(file_error("NOT_FOUND", "no such upload"));
      continue;
    }
    Upload& upload = found->second;
    std::string bytes;
    if (upload.multipart) {
      if (!upload.completed) {
        results.push_back(file_error("REJECTED", "the upload's parts were not completed"));
        continue;
      }
      // std::map iterates in ascending part number, so the bytes join in part order whatever order
      // the PUTs came in.
      for (const auto& [number, part] : upload.parts) bytes += part;
    } else if (upload.single) {
      bytes = *upload.single;
    } else {
      results.push_back(file_error("REJECTED", "nothing was uploaded"));
      continue;
    }
    if (bytes.size() != upload.file["size"].get<uint64_t>() ||
        base::sha256_hex(bytes) != text_of(upload.file, "sha256")) {
      results.push_back(
          file_error("REJECTED", "the upload's size or digest differs from what was announced"));
      continue;
    }
    Table& t = *table(upload.table_id);
    Node* node = nullptr;
    if (upload.overwrite) {
      // The item may have changed or gone while the bytes were on the way: the expected version holds at
      // the commit, as it did at the create, so that a version written meanwhile is never replaced unseen.
      auto target = t.nodes.find(text_of(upload.file, "overwriteNodeId"));
      if (target == t.nodes.end() || !t.live(target->second)) {
        results.push_back(file_error("NOT_FOUND", "no such item"));
        continue;
      }
      const json expected = upload.file.value("expectedVersion", json(nullptr));
      if (!expected.is_null() && expected != target->second.version) {
        results.push_back(file_error("VERSION_CONFLICT", "the item changed since"));
        continue;
      }
      // An overwrite replaces the bytes, bumps the version, stamps updated with the table's
      // next_seq, and records an UPDATE.
      node = &target->second;
      node->bytes = std::move(bytes);
      node->version++;
      node->updated = t.next_seq;
      t.note("UPDATE", *node);
    } else {
      const std::string path =
          (upload.base_path == "/" ? "" : upload.base_path) + normalize(text_of(upload.file, "relativePath"));
      auto [folder_path, name] = split_parent(path);
      // The parent folder comes from ensure_folder. A null folder under a non-empty parent path is
      // answered as a name conflict, as is any item already at the path.
      Node* folder = ensure_folder(t, folder_path, true);
      if (t.at(path) || (!folder && !folder_path.empty())) {
        results.push_back(file_error("NAME_CONFLICT", "an item has that name"));
        continue;
      }
      // An empty parent key places the file at the top of the drive.
      node = &add_node(t, folder ? folder->key : "", name, false);
      node->bytes = std::move(bytes);
      t.note("CREATE", *node);
    }
    // Set only on success, so a rejected upload can be committed again after its bytes are
    // corrected.
    upload.committed = true;
    results.push_back({{"node", t.record(*node)}});
  }
  return Reply::json(200, {{"results", std::move(results)}});
}

// Serves the addresses under kTransferPrefix. put/<uploadId>/<part> stores bytes, and
// get/<tableId>/<nodeId> reads a file, honouring a single Range. Unlike the *_op methods, it takes
// mutex_ itself.
Reply Drive::transfer(const Request& request) {
  std::lock_guard lock(mutex_);
  const std::vector<std::string> parts =
      segments(std::string_view(request.path).substr(kTransferPrefix.size()));
  auto generation = number(request.query_param("g").value_or(""));
  // An address with no g, or from an earlier generation, is refused before anything else.
  if (!generation || *generation != url_generation_) return Reply::text(403, "this address has expired");

  if (parts.size() == 3 && parts[0] == "put" && request.method == "PUT") {
    auto upload = uploads_.find(parts[1]);
    auto part = number(parts[2]);
    // Part 0 belongs to single uploads and parts from 1 up to multipart ones; a mismatch either
    // way answers 404.
    if (upload == uploads_.end() || !part || (*part == 0) == upload->second.multipart)
      return Reply::text(404, "no such upload");
    // A repeated PUT replaces the bytes stored earlier.
    if (*part == 0)
      upload->second.single = request.body;
    else
      upload->second.parts[static_cast<int64_t>(*part)] = request.body;
    Reply reply = Reply::empty(200);
    reply.headers.emplace_back("ETag", etag_of(request.body));
    return reply;
  }
  if (parts.size() == 3 && parts[0] == "get" && request.method == "GET") {
    Table* t = table(parts[1]);
    // When t is null, the default iterator is never used, because !t is tested first.
    auto node = t ? t->nodes.find(parts[2]) : std::map<std::string, Node, std::less<>>::iterator();
    if (!t || node == t->nodes.end() || !t->live(node->second)) return Reply::text(404, "no such file");
    const std::string& bytes = node->second.bytes;
    // fail is checked after the lookup, so an unknown file still answers 404.
    if (download_mode_ == DownloadMode::fail) return Reply::text(download_status_, "the download failed");
    auto range_header = request.header("range");
    // ignore_range answers 200 with the whole body, as if no Range had been sent.
    if (!range_header || download_mode_ == DownloadMode::ignore_range)
      return Reply::text(200, bytes, "application/octet-stream");
    auto range = byte_range(*range_header, bytes.size());
    // An unparsable range, or one starting at or past the end, gets 416 with the total size; an
    // empty file always lands here.
    if (!range || range->first >= bytes.size()) {
      Reply reply = Reply::empty(416);
      reply.headers.emplace_back("Content-Range", fmt::format("bytes */{}", bytes.size()));
      return reply;
    }
    // The end is clamped to the last byte. With size 10, "bytes=4-100" gives 6 bytes and
    // Content-Range "bytes 4-9/10".
    const uint64_t last = std::min<uint64_t>(range->second, bytes.size() - 1);
    std::string slice = bytes.substr(range->first, last - range->first + 1);
    // The slice holds at least one byte, and short_body removes one while Content-Range still
    // claims the full span.
    if (download_mode_ == DownloadMode::short_body) slice.pop_back();
    Reply reply = Reply::text(206, std::move(slice), "application/octet-stream");
    reply.headers.emplace_back("Content-Range",
                               fmt::format("bytes {}-{}/{}", range->first, last, bytes.size()));
    return reply;
  }
  return Reply::text(404, "no such transfer");
}

}  // namespace quorvel::fake
