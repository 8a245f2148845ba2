/*
 * Serves stored test files over the fake service by path and honours single byte ranges. store
 * puts an immutable copy into files_ under mutex_ and routes the path to serve. serve looks the
 * file up under the same lock, then builds the reply outside it from its own shared_ptr. A
 * concurrent replacement therefore never changes a reply that is already being built. parse_range
 * and number turn the Range header into inclusive offsets.
 */
#include "fake_service/transfers.hpp"

#include <algorithm>
#include <charconv>
#include <optional>

#include <fmt/format.h>

namespace quorvel::fake {

namespace {

// Inclusive byte offsets: {2, 5} covers four bytes.
struct Range {
  uint64_t first = 0;
  uint64_t last = 0;
};

// Accepts only a non-empty run of decimal digits that fills the whole text and fits in 64 bits;
// anything else, including overflow, gives none.
std::optional<uint64_t> number(std::string_view text) {
  uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "bytes=first-last" or "bytes=first-" within a file of `size` bytes; none when outside it or malformed.
std::optional<Range> parse_range(std::string_view header, uint64_t size) {
  constexpr std::string_view kUnit = "bytes=";
  if (!header.starts_with(kUnit)) return std::nullopt;
  header.remove_prefix(kUnit.size());
  auto dash = header.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  auto first = number(header.substr(0, dash));
  auto rest = header.substr(dash + 1);
  // An open end means the last byte. For an empty file this is 0, so size - 1 never wraps, and the
  // next check then rejects every range because first >= 0.
  auto last = rest.empty() ? std::optional<uint64_t>(size == 0 ? 0 : size - 1) : number(rest);
  if (!first || !last || *first > *last || *first >= size) return std::nullopt;
  // A last byte past the end is clipped. For a 10-byte file, "bytes=4-100" gives {4, 9},
  // "bytes=10-" gives none, and "bytes=-3" gives none because first is empty.
  return Range{*first, std::min(*last, size - 1)};
}

}  // namespace

Transfers::Transfers(FakeService& service) : service_(service) {}

void Transfers::store(const std::string& path, StoredFile file) {
  {
    std::lock_guard held(mutex_);
    files_[path] = std::make_shared<const StoredFile>(std::move(file));
  }
  // The route is registered after the lock is released; serve takes mutex_ itself.
  service_.route(path, [this](const Request& request) { return serve(request); });
}

std::string Transfers::url(const std::string& path) const {
  return service_.https_url() + path;
}

Reply Transfers::serve(const Request& request) const {
  std::shared_ptr<const StoredFile> file;
  {
    std::lock_guard held(mutex_);
    auto found = files_.find(request.path);
    if (found != files_.end()) file = found->second;
  }
  // Methods other than GET get 404 even when the path is stored.
  if (!file || request.method != "GET") return Reply::empty(404);
  // The file's length mode and declared length carry over into the 206 reply built from this one.
  Reply reply{200, {{"Content-Type", file->content_type}}, {}, file->length, file->declared_length};
  const uint64_t size = file->bytes.size();
  if (auto range_header = request.header("range")) {
    auto range = parse_range(*range_header, size);
    if (!range) return Reply{416, {{"Content-Range", fmt::format("bytes */{}", size)}}, {}};
    reply.status = 206;
    reply.headers.emplace_back("Content-Range",
                               fmt::format("bytes {}-{}/{}", range->first, range->last, size));
    // The count is inclusive: last - first + 1.
    reply.body = file->bytes.substr(range->first, range->last - range->first + 1);
    return reply;
  }
  reply.body = file->bytes;
  return reply;
}

}  // namespace quorvel::fake
