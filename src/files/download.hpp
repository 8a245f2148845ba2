#pragma once

// Downloads for the web UI: a file from an allowed HTTPS address, streamed into the path the user chose in
// the Save dialog, with progress reported as it goes.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "framework/bridge.hpp"
#include "src/commands/outcome.hpp"
#include "src/error.hpp"
#include "src/files/names.hpp"
#include "src/http.hpp"

namespace quorvel::files {

// Progress events come at most once per this many bytes, and once more at the end.
inline constexpr uint64_t kProgressStep = 512 * 1024;
inline constexpr int kMostRedirects = 10;
inline constexpr auto kDownloadTimeout = std::chrono::seconds(1800);

struct DownloadProgress {
  uint64_t received = 0;
  std::optional<uint64_t> total;  // the reply's Content-Length, when it announced one
  bool done = false;
};

// Counts a download's bytes and says when a progress event is due: once at least 512 KiB arrived since the
// last one.
class ProgressCounter {
 public:
  explicit ProgressCounter(std::optional<uint64_t> total = std::nullopt) : total_(total) {}
  // After a piece was written whole: the event to send, if one is due.
  std::optional<DownloadProgress> add(std::size_t piece);
  // The last event.
  DownloadProgress done() const { return DownloadProgress{received_, total_, true}; }
  uint64_t received() const { return received_; }
  const std::optional<uint64_t>& total() const { return total_; }

 private:
  std::optional<uint64_t> total_;
  uint64_t received_ = 0;
  uint64_t reported_ = 0;
};

// The reply's announced length: a Content-Length of digits only that fits 64 bits; none otherwise.
std::optional<uint64_t> files_announced_length(const HttpHeaders& headers);

// GETs `url` (allowed already) without authentication, following at most 10 redirects to allowed https
// addresses, and writes the body to `target` once it is whole (see FileReplacement). Blocking: on the
// blocking pool. `progress` is called on this thread.
std::expected<void, CommandError> files_download_blocking(
    const HttpClient& client, const base::Url& url, const DownloadHosts& hosts,
    const std::filesystem::path& target, const std::function<void(const DownloadProgress&)>& progress,
    std::stop_token stop = {});

// The command "files_download_url" {"url", "suggestedName"}.
boost::asio::awaitable<commands::Outcome> files_download_url(framework::Invocation& call);

}  // namespace quorvel::files
