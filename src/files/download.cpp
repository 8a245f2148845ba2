#include "src/files/download.hpp"

#include <algorithm>
#include <charconv>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "framework/args.hpp"
#include "runtime/runtime.hpp"
#include "src/auth/keyring.hpp"
#include "src/files/replace_file.hpp"
#include "src/files/save.hpp"
#include "src/prefs/prefs_store.hpp"

namespace quorvel::files {

namespace {

constexpr const char* kNotFromQuorvel = "That download link isn't from Quorvel.";

CommandError stopped() {
  return command_error_new(error_code::kDownload, "The download stopped. Try again.");
}

// Where a redirect points, when that is an address a download may go on to.
std::optional<base::Url> redirect_target(const base::Url& from, const std::string& location,
                                         const DownloadHosts& hosts) {
  auto reference = boost::urls::parse_uri_reference(location);
  auto base = boost::urls::parse_uri(from.text());
  if (!reference || !base) return std::nullopt;
  boost::urls::url resolved;
  if (!boost::urls::resolve(*base, *reference, resolved)) return std::nullopt;
  auto next = base::Url::parse(resolved.buffer());
  if (!next || !files_url_allowed(*next, hosts)) return std::nullopt;
  return next;
}

// One request of the chain: what its reply said, and the file its body went into.
struct Attempt {
  // Unset when no reply head ever arrived, which is reported as being offline.
  std::optional<uint16_t> status;
  HttpHeaders headers;
  ProgressCounter counter;
  std::optional<FileReplacement> file;
  // Set when the file cannot be started or written; it takes precedence over every other outcome.
  std::optional<std::error_code> io_error;
};

}  // namespace

// Reports only once at least kProgressStep bytes have arrived since the last report, so small
// pieces add up silently.
std::optional<DownloadProgress> ProgressCounter::add(std::size_t piece) {
  received_ += piece;
  if (received_ - reported_ < kProgressStep) return std::nullopt;
  reported_ = received_;
  return DownloadProgress{received_, total_, false};
}

// The last "content-length" header wins, matched in lowercase. Only plain digits count, with no
// sign or spaces. A value too large for 64 bits gives nothing, as does a missing one.
std::optional<uint64_t> files_announced_length(const HttpHeaders& headers) {
  std::optional<std::string> value;
  for (const auto& [name, text] : headers)
    if (name == "content-length") value = text;
  if (!value || value->empty() ||
      !std::all_of(value->begin(), value->end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  uint64_t length = 0;
  auto [end, error] = std::from_chars(value->data(), value->data() + value->size(), length);
  if (error != std::errc() || end != value->data() + value->size()) return std::nullopt;
  return length;
}

std::expected<void, CommandError> files_download_blocking(
    const HttpClient& client, const base::Url& url, const DownloadHosts& hosts,
    const std::filesystem::path& target, const std::function<void(const DownloadProgress&)>& progress,
    std::stop_token stop) {
  base::Url current = url;
  // Each redirect starts a fresh Attempt, so the counter and the file belong only to the reply
  // that is kept.
  for (int redirects = 0;; ++redirects) {
    Attempt attempt;
    HttpRequest request;
    request.url = current.text();
    request.total_timeout = kDownloadTimeout;
    request.on_head = [&](uint16_t status, const HttpHeaders& headers) {
      attempt.status = status;
      attempt.headers = headers;
      // A redirect or a refusal: nothing of its body is wanted.
      if (status < 200 || status > 299) return false;
      // The counter starts over for each reply that is kept, with that reply's announced length as
      // the total.
      attempt.counter = ProgressCounter(files_announced_length(headers));
      auto file = FileReplacement::begin(target);
      if (!file) {
        attempt.io_error = file.error();
        return false;
      }
      attempt.file.emplace(std::move(*file));
      return true;
    };
    // Returning false stops the transfer, for example when no file was started or a write failed.
    request.on_data = [&](std::string_view piece) {
      if (!attempt.file) return false;
      if (auto written = attempt.file->write(piece); !written) {
        attempt.io_error = written.error();
        return false;
      }
      if (auto due = attempt.counter.add(piece.size())) progress(*due);
      return true;
    };
    auto response = client.perform(request, stop);

    if (attempt.io_error) return std::unexpected(command_error_from_io(*attempt.io_error));
    if (!attempt.status)
      return std::unexpected(command_error_new(
          error_code::kOffline, "We couldn't reach Quorvel. Check your connection and try again."));
    const uint16_t status = *attempt.status;
    // Searches from the end, so the last Location header is the one followed.
    const auto location = std::find_if(attempt.headers.rbegin(), attempt.headers.rend(),
                                       [](const auto& header) { return header.first == "location"; });
    // A 3xx without a Location is not followed and ends below as a failed download.
    if (status >= 300 && status <= 399 && location != attempt.headers.rend()) {
      auto next = redirect_target(current, location->second, hosts);
      // With redirects counted from 0, at most kMostRedirects redirects are followed; the next one
      // is refused.
      if (!next || redirects == kMostRedirects)
        return std::unexpected(command_error_new(error_code::kNotAllowed, kNotFromQuorvel));
      current = std::move(*next);
      continue;
    }
    if (status < 200 || status > 299)
      return std::unexpected(
          command_error_new(error_code::kDownload, "That file couldn't be downloaded. Try again."));
    const auto& total = attempt.counter.total();
    // A failed transfer, a stop, or a body shorter or longer than its announced length ends
    // without committing the file.
    if (!response || !attempt.file || (total && attempt.counter.received() != *total))
      return std::unexpected(stopped());
    if (auto committed = attempt.file->commit(); !committed)
      return std::unexpected(command_error_from_io(committed.error()));
    // A final report marked done follows the commit, however little was reported before.
    progress(attempt.counter.done());
    return {};
  }
}

boost::asio::awaitable<commands::Outcome> files_download_url(framework::Invocation& call) {
  auto url_text = framework::args::text(call, "url");
  if (!url_text) co_return commands::bad_args(url_text.error());
  auto suggested = framework::args::text(call, "suggestedName");
  if (!suggested) co_return commands::bad_args(suggested.error());

  auto url = base::Url::parse(*url_text);
  if (!url) co_return commands::refuse(error_code::kNotAllowed, "That download link isn't valid.");
  const DownloadHosts hosts = files_download_hosts(api_host(call.app.state<ConfigState>()));
  if (!files_url_allowed(*url, hosts)) co_return commands::refuse(error_code::kNotAllowed, kNotFromQuorvel);

  auto chosen = co_await files_save_dialog(call.app, *suggested);
  if (!chosen) co_return commands::refuse(std::move(chosen.error()));
  // A cancelled dialog answers null and downloads nothing.
  if (!*chosen) co_return commands::Answer(nullptr);
  const std::filesystem::path target = **chosen;

  const framework::App app = call.app;
  // Captures by reference; `url_text` and `app` live in this coroutine's frame until the blocking
  // download returns.
  auto send = [&](const DownloadProgress& progress) {
    nlohmann::ordered_json payload;
    payload["url"] = *url_text;
    payload["received"] = progress.received;
    payload["total"] =
        progress.total ? nlohmann::ordered_json(*progress.total) : nlohmann::ordered_json(nullptr);
    payload["done"] = progress.done;
    (void)app.emit("quorvel://download-progress", payload);
  };
  auto done = co_await app.runtime().spawn_blocking([&](std::stop_token stop) {
    return files_download_blocking(http_api_client(), *url, hosts, target, send, stop);
  });
  // An empty result from the blocking task is reported as a stopped download.
  if (!done) co_return commands::refuse(stopped());
  if (!*done) co_return commands::refuse(std::move(done->error()));
  // The saved file is remembered and answered in its serialized form.
  co_return saved_file_serialize(files_remember(app, target));
}

}  // namespace quorvel::files
