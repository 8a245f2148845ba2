/*
 * Sends HTTP requests through libcurl and provides JSON helpers for the service's API.
 * HttpClient::perform turns an HttpRequest into a curl easy handle whose callbacks feed a
 * Transfer, which streams the request body, collects the reply or hands it on, and tracks
 * progress; Impl::run then drives it on a pooled multi handle. http_post_json_blocking builds JSON
 * POSTs with the chosen authentication and derives an effective status from the reply, and the
 * coroutine forms run it on the runtime's blocking pool. Two process-wide clients, one for API
 * calls and one for transfers, are replaced while a ScopedHttpClients lives.
 */
#include "src/http.hpp"
#include "src/http_text.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <mutex>
#include <stop_token>

#include <curl/curl.h>
#include <fmt/format.h>

#include "base/fatal.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "runtime/runtime.hpp"

namespace quorvel {
namespace {

using Clock = std::chrono::steady_clock;

// Case-insensitive for ASCII letters only; strings of different lengths never match.
bool same_name(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

// What a header field may hold: visible characters, spaces, tabs and bytes above 0x7F; no line breaks or
// other control characters, which would end the header early or smuggle in another one.
bool valid_header_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\t') || byte == 0x7F;
  });
}

// Chosen at compile time; any architecture not tested here reports "x86".
constexpr std::string_view kArchitecture =
#if defined(__x86_64__) || defined(_M_X64)
    "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
    "aarch64";
#else
    "x86";
#endif

// curl_global_init must run once before any other curl call, so call_once guards it; a failure
// ends the process.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK) base::fatal("HTTP client");
  });
}

// "HTTP/1.1 404 Not Found\r\n" gives "Not Found"; a status line without a phrase (HTTP/2) gives "".
std::string reason_phrase(std::string_view status_line) {
  // Trailing whitespace is trimmed first. Example: "HTTP/2 200\r\n" becomes "HTTP/2 200", which
  // has no second space and so gives "".
  while (!status_line.empty() && std::string_view(" \t\r\n").contains(status_line.back()))
    status_line.remove_suffix(1);
  auto after_version = status_line.find(' ');
  if (after_version == std::string_view::npos) return {};
  auto after_code = status_line.find(' ', after_version + 1);
  if (after_code == std::string_view::npos) return {};
  std::string_view reason = status_line.substr(after_code + 1);
  while (!reason.empty() && (reason.front() == ' ' || reason.front() == '\t')) reason.remove_prefix(1);
  return std::string(reason);
}

// What one transfer collects through curl's callbacks.
struct Transfer {
  // Not owned; it points at the caller's request for the length of perform.
  const HttpRequest* request = nullptr;
  CURL* easy = nullptr;
  HttpResponse response;
  // Starts at creation, so the read time-out also covers waiting for the first byte.
  Clock::time_point last_progress = Clock::now();
  // Download plus upload bytes as last reported by curl; a change means the transfer is making
  // progress.
  curl_off_t moved = 0;
  // Set when on_data or on_head refused, so perform can report that instead of curl's generic
  // write error.
  bool reader_stopped = false;
  // Bytes of the body handed to curl so far; when the body comes in pieces it is checked against
  // body_size.
  std::size_t body_sent = 0;
  // Whether curl may send the body again (after a redirect, or on a fresh connection when a reused one
  // died before any reply came).
  bool may_resend = false;
  // A body read piece by piece: the piece being sent and how much of it went, and why the body failed.
  std::string piece;
  // Set by send_piece or on_body when the body source or the size limit failed the transfer;
  // perform reports it ahead of curl's own error.
  std::size_t piece_sent = 0;
  std::optional<std::string> body_error;
  // Running total of reply body bytes, compared with max_body_bytes on each piece.
  uint64_t received = 0;

  // curl's read callback. A whole body is copied from body_sent onward; returning 0 once it is
  // exhausted tells curl the body has ended.
  static size_t on_send(char* buffer, size_t size, size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    if (t->request->next_piece) return t->send_piece(buffer, size * count);
    const std::string& body = t->request->body;
    size_t n = std::min(size * count, body.size() - t->body_sent);
    std::copy_n(body.data() + t->body_sent, n, buffer);
    t->body_sent += n;
    return n;
  }

  // A new piece is fetched only after the current one has been sent in full. Example: with
  // body_size 10, pieces "abcdef" and "wxyz" pass, and the empty piece that follows at body_sent
  // 10 ends the body normally.
  size_t send_piece(char* buffer, size_t room) {
    if (piece_sent == piece.size()) {
      auto next = request->next_piece();
      if (!next) body_error = fmt::format("couldn't read the request body: {}", next.error());
      // Sending fewer or more bytes than announced would leave the peer with a cut or overlong body.
      else if (next->empty() && body_sent < request->body_size)
        body_error = std::string("the request body ended early");
      else if (next->size() > request->body_size - body_sent)
        body_error = std::string("the request body is longer than announced");
      // Aborting makes curl fail the transfer, and perform then reports body_error.
      if (body_error) return CURL_READFUNC_ABORT;
      piece = std::move(*next);
      piece_sent = 0;
    }
    size_t n = std::min(room, piece.size() - piece_sent);
    std::copy_n(piece.data() + piece_sent, n, buffer);
    piece_sent += n;
    body_sent += n;
    return n;
  }

  // curl calls this when it needs to send the body again from the start; only offset 0 from
  // SEEK_SET is supported.
  static int on_rewind(void* self, curl_off_t offset, int origin) {
    auto* t = static_cast<Transfer*>(self);
    if (offset != 0 || origin != SEEK_SET) return CURL_SEEKFUNC_FAIL;
    // A POST the service may already have acted on (a rotated refresh token, a one-time code) is never
    // sent twice: the request fails instead. A body read piece by piece cannot go back at all.
    bool started = t->body_sent > 0 || !t->piece.empty();
    // Only PUT sets may_resend, so a started POST body fails rather than being sent a second time.
    if (started && (!t->may_resend || t->request->next_piece)) return CURL_SEEKFUNC_FAIL;
    t->body_sent = 0;
    return CURL_SEEKFUNC_OK;
  }

  // curl's write callback. The size limit is checked before the piece is delivered, so a piece
  // that crosses it never reaches on_data or the response body.
  static size_t on_body(char* data, size_t size, size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    std::string_view piece(data, size * count);
    t->received += piece.size();
    if (t->request->max_body_bytes && t->received > *t->request->max_body_bytes) {
      t->body_error = fmt::format("the reply is longer than {} bytes", *t->request->max_body_bytes);
      return CURL_WRITEFUNC_ERROR;
    }
    if (t->request->on_data) {
      if (!t->request->on_data(piece)) {
        t->reader_stopped = true;
        return CURL_WRITEFUNC_ERROR;
      }
    } else {
      // Without on_data, the whole body accumulates in memory.
      t->response.body.append(piece);
    }
    return piece.size();
  }

  // curl delivers each header line separately. Names are lowercased and values trimmed, and only
  // the last reply's headers are left after the clearing below.
  static size_t on_header(char* data, size_t size, size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    std::string_view line(data, size * count);
    // Each reply of a redirect chain (and an interim 100) starts over with its status line.
    if (line.starts_with("HTTP/")) {
      t->response.headers.clear();
      t->response.reason = reason_phrase(line);
    }
    // The blank line ends a head. on_head sees the headers of each reply whose status is at least
    // 200, and returning 0 aborts the transfer.
    if ((line == "\r\n" || line == "\n") && t->request->on_head) {
      long status = 0;
      curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
      // An interim 1xx reply is followed by the real one.
      if (status >= 200 && !t->request->on_head(static_cast<uint16_t>(status), t->response.headers)) {
        t->reader_stopped = true;
        return 0;
      }
    }
    // Status lines and blank lines have no colon, so only field lines are stored.
    auto colon = line.find(':');
    if (colon != std::string_view::npos) {
      std::string name(line.substr(0, colon));
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      // Trailing CR, LF and spaces are stripped, while a trailing tab is kept.
      while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
        value.remove_suffix(1);
      t->response.headers.emplace_back(std::move(name), std::string(value));
    }
    return line.size();
  }

  // Only stamps the time whenever the moved byte count changes; Impl::run uses that stamp for the
  // read time-out. Returning 0 lets the transfer continue.
  static int on_progress(void* self, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal,
                         curl_off_t ulnow) {
    (void)dltotal;
    (void)ultotal;
    auto* t = static_cast<Transfer*>(self);
    if (dlnow + ulnow != t->moved) {
      t->moved = dlnow + ulnow;
      t->last_progress = Clock::now();
    }
    return 0;
  }
};

// Deleters that let unique_ptr release curl's header list and easy handle on every return path.
struct SlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct EasyFree {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};

// When set, these replace the process-wide clients returned by http_api_client and
// http_transfer_client.
std::atomic<HttpClient*> g_api_override{nullptr};
std::atomic<HttpClient*> g_transfer_override{nullptr};

}  // namespace

// Case-insensitive lookup; with repeated headers the last one wins, and none gives nullopt.
std::optional<std::string> HttpResponse::header(std::string_view name) const {
  std::optional<std::string> found;
  for (const auto& [n, v] : headers)
    if (same_name(n, name)) found = v;
  return found;
}

// Example: "QuorvelDesktop/<kClientVersion> (windows x86_64)".
std::string http_user_agent() {
  return fmt::format("QuorvelDesktop/{} ({} {})", kClientVersion, "windows", kArchitecture);
}

// Allows 10 s to connect and 30 s for the whole call.
HttpClientSettings http_api_client_settings() {
  HttpClientSettings settings;
  settings.user_agent = http_user_agent();
  settings.connect_timeout = std::chrono::seconds(10);
  settings.total_timeout = std::chrono::seconds(30);
  // A 3xx answer to an API call is the service's reply; following it would resend the call elsewhere.
  settings.follow_redirects = false;
  return settings;
}

// Sets no total time-out here, but a transfer fails after 60 s without data.
HttpClientSettings http_transfer_client_settings() {
  HttpClientSettings settings;
  settings.user_agent = http_user_agent();
  settings.connect_timeout = std::chrono::seconds(10);
  settings.read_timeout = std::chrono::seconds(60);
  settings.follow_redirects = true;
  return settings;
}

// Connections are pooled per multi handle; a finished request hands its multi handle back for the next one,
// so that its live connections are reused. A multi handle serves one request at a time, which keeps curl's
// rule that a connection is never used by two threads at once. Name lookups and TLS sessions are shared by
// all.
struct HttpClient::Impl {
  // share_locks holds one mutex per kind of shared curl data; idle holds multi handles waiting for
  // reuse.
  HttpClientSettings settings;
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks;
  std::mutex pool_mutex;
  std::vector<CURLM*> idle;

  // curl brackets every access to shared data with these calls. The access kind is ignored, so
  // shared and exclusive access both take the mutex.
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Impl*>(self)->share_locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<Impl*>(self)->share_locks[data].unlock();
  }

  // Reuses the most recently returned handle, keeping its warm connections; a new one is made only
  // when none is idle.
  CURLM* take_multi() {
    {
      std::lock_guard held(pool_mutex);
      if (!idle.empty()) {
        CURLM* multi = idle.back();
        idle.pop_back();
        return multi;
      }
    }
    CURLM* multi = curl_multi_init();
    if (!multi) base::fatal("HTTP client");
    return multi;
  }

  // At most 16 handles stay idle, and any beyond that are cleaned up together with their
  // connections.
  void give_back(CURLM* multi) {
    std::lock_guard held(pool_mutex);
    if (idle.size() < 16)
      idle.push_back(multi);
    else
      curl_multi_cleanup(multi);
  }

  // Drives the transfer until it ends; answers curl's result, or the error text of a transfer that ended
  // another way: the read time-out, a stop, or a failure of the multi handle itself.
  std::expected<CURLcode, std::string> run(CURLM* multi, CURL* easy, Transfer& transfer,
                                           const std::stop_token& stop) const {
    if (CURLMcode added = curl_multi_add_handle(multi, easy); added != CURLM_OK)
      return std::unexpected(fmt::format("couldn't start the request: {}", curl_multi_strerror(added)));
    // A stop wakes the poll below at once instead of at its next time-out.
    std::stop_callback wake(stop, [multi] { curl_multi_wakeup(multi); });
    std::optional<std::string> failed;
    for (;;) {
      // The stop is checked before every perform, so it is honoured even between polls.
      if (stop.stop_requested()) {
        failed = "the request was stopped";
        break;
      }
      int running = 0;
      if (CURLMcode code = curl_multi_perform(multi, &running); code != CURLM_OK) {
        failed = fmt::format("error sending request: {}", curl_multi_strerror(code));
        break;
      }
      // No running transfer means curl finished, successfully or not; the result is read below.
      if (running == 0) break;
      // The poll waits at most 1 s, and less near the read deadline. Example: with a 60000 ms
      // time-out and 59500 ms idle, it waits 500 ms.
      int wait_ms = 1000;
      if (settings.read_timeout.count() > 0) {
        auto idle_for =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - transfer.last_progress);
        if (idle_for >= settings.read_timeout) {
          failed = fmt::format("operation timed out: no data for {} ms", idle_for.count());
          break;
        }
        wait_ms = static_cast<int>(std::min<int64_t>(wait_ms, (settings.read_timeout - idle_for).count()));
      }
      if (CURLMcode code = curl_multi_poll(multi, nullptr, 0, wait_ms, nullptr); code != CURLM_OK) {
        failed = fmt::format("error sending request: {}", curl_multi_strerror(code));
        break;
      }
    }
    std::optional<CURLcode> result;
    int left = 0;
    // Drains every queued message but keeps only the one for this easy handle.
    while (CURLMsg* message = curl_multi_info_read(multi, &left))
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy) result = message->data.result;
    // The handle is always removed, even after a failure, so the multi handle can serve the next
    // request.
    curl_multi_remove_handle(multi, easy);
    // A time-out, stop or multi failure takes precedence over whatever curl recorded.
    if (failed) return std::unexpected(std::move(*failed));
    if (!result)
      return std::unexpected(std::string("error sending request: the transfer ended without a result"));
    return *result;
  }
};

// The share makes name lookups and TLS sessions common to all this client's handles. Its user data
// is the Impl, which stays at one address behind impl_.
HttpClient::HttpClient(HttpClientSettings settings) : impl_(std::make_unique<Impl>()) {
  init_curl_once();
  impl_->settings = std::move(settings);
  impl_->share = curl_share_init();
  if (!impl_->share) base::fatal("HTTP client");
  curl_share_setopt(impl_->share, CURLSHOPT_LOCKFUNC, &Impl::lock);
  curl_share_setopt(impl_->share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock);
  curl_share_setopt(impl_->share, CURLSHOPT_USERDATA, impl_.get());
  curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

HttpClient::~HttpClient() {
  // Cleans up only the idle multi handles.
  for (CURLM* multi : impl_->idle) curl_multi_cleanup(multi);
  curl_share_cleanup(impl_->share);
}

const HttpClientSettings& HttpClient::settings() const {
  return impl_->settings;
}

std::expected<HttpResponse, std::string> HttpClient::perform(const HttpRequest& request,
                                                             std::stop_token stop) const {
  const HttpClientSettings& settings = impl_->settings;
  std::unique_ptr<curl_slist, SlistFree> headers;
  // Appending returns the list's new head, so ownership moves out and back into the unique_ptr on
  // each append.
  auto add_header = [&](const std::string& line) {
    headers.reset(curl_slist_append(headers.release(), line.c_str()));
  };
  bool has_accept = false;
  bool has_content_type = false;
  // An empty name, or a name or value holding control characters, fails the request before
  // anything is sent.
  for (const auto& [name, value] : request.headers) {
    if (!valid_header_value(value) || !valid_header_value(name) || name.empty())
      return std::unexpected(std::string("builder error: a header value isn't valid"));
    has_accept = has_accept || same_name(name, "accept");
    has_content_type = has_content_type || same_name(name, "content-type");
    add_header(fmt::format("{}: {}", name, value));
  }
  if (!has_accept) add_header("accept: */*");
  // curl would otherwise add a form content type to bodies and wait for "100 Continue" on large ones.
  if (!has_content_type) add_header("Content-Type:");
  add_header("Expect:");

  std::unique_ptr<CURL, EasyFree> easy(curl_easy_init());
  if (!easy) return std::unexpected(std::string("couldn't start the request"));
  CURL* e = easy.get();
  Transfer transfer;
  transfer.request = &request;
  transfer.easy = e;
  // curl writes a detailed message here on failure, which perform prefers over curl_easy_strerror.
  char error_buffer[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  // With https_only, plain http is refused both for the first address and for any redirect.
  const char* protocols = request.https_only ? "https" : "http,https";
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, protocols);
  // Keeps curl from using signals, which a multi-threaded program needs.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(e, CURLOPT_SHARE, impl_->share);
  curl_easy_setopt(e, CURLOPT_USERAGENT, settings.user_agent.c_str());
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect_timeout.count()));
  // A request's own total time-out overrides the client's.
  auto total = request.total_timeout.value_or(settings.total_timeout);
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(total.count()));
  if (settings.follow_redirects) {
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    // Redirects are limited to 10 hops, and they use the same protocol limits as the first
    // request.
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  }
  if (!settings.ca_file.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, settings.ca_file.c_str());
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());

  // A piece-by-piece body announces body_size up front; a whole body announces its own length.
  const auto body_size =
      static_cast<curl_off_t>(request.next_piece ? request.body_size : request.body.size());
  // GET and HEAD send no body. PUT uploads with a known size and is the only method allowed to
  // resend.
  if (request.method == "GET") {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (request.method == "PUT") {
    curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, body_size);
    transfer.may_resend = true;
  } else {
    // Every other method travels as a POST with a fixed body size, and its method name replaces
    // "POST" when it differs.
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, body_size);
    if (request.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  curl_easy_setopt(e, CURLOPT_READFUNCTION, &Transfer::on_send);
  curl_easy_setopt(e, CURLOPT_READDATA, &transfer);
  curl_easy_setopt(e, CURLOPT_SEEKFUNCTION, &Transfer::on_rewind);
  curl_easy_setopt(e, CURLOPT_SEEKDATA, &transfer);

  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &transfer);
  // A value of 0 turns on the progress callback, which the read time-out depends on.
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);

  CURLM* multi = impl_->take_multi();
  auto result = impl_->run(multi, e, transfer, stop);
  // The status is read while the easy handle still exists.
  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  // The easy handle goes before its multi handle is handed on: it may still name the connection it used.
  easy.reset();
  impl_->give_back(multi);
  // Errors are reported in order: run's own failure first, then body_error, then a stopped reader,
  // then curl's message.
  if (!result) return std::unexpected(result.error());
  if (*result != CURLE_OK) {
    if (transfer.body_error) return std::unexpected(std::move(*transfer.body_error));
    if (transfer.reader_stopped)
      return std::unexpected(std::string("the reply's reader stopped the transfer"));
    std::string detail =
        error_buffer[0] ? std::string(error_buffer) : std::string(curl_easy_strerror(*result));
    return std::unexpected(fmt::format("error sending request: {}", detail));
  }
  // Only a finished transfer gets its status; the headers and body were collected by the
  // callbacks.
  transfer.response.status = static_cast<uint16_t>(status);
  return std::move(transfer.response);
}

// A reply under 400 whose JSON object holds an unsigned number "statusCode" of 100 or more takes
// that status. Example: HTTP 200 with {"statusCode": 401} gives 401, {"statusCode": 65937} gives
// 65937 % 65536 = 401, and {"statusCode": 42} keeps 200.
uint16_t http_effective_status(uint16_t http_status, const nlohmann::json& body) {
  if (http_status >= 400 || !body.is_object()) return http_status;
  auto found = body.find("statusCode");
  if (found == body.end() || !found->is_number_unsigned()) return http_status;
  auto own = static_cast<uint16_t>(found->get<uint64_t>() % 65536);
  return own >= 100 ? own : http_status;
}

// Invalid UTF-8 becomes U+FFFD before parsing. An unparsable body gives JSON null, which is not an
// object, so the HTTP status stands.
nlohmann::json http_parse_json_body(std::string_view bytes) {
  auto parsed = base::json_parse(base::utf8_lossy(bytes));
  return parsed ? std::move(*parsed) : nlohmann::json();
}

uint16_t http_effective_status_of_text(uint16_t http_status, std::string_view bytes) {
  if (http_status >= 400) return http_status;
  if (bytes.find("statusCode") == std::string_view::npos && bytes.find("\\u") == std::string_view::npos)
    return http_status;
  return http_effective_status(http_status, http_parse_json_body(bytes));
}

std::expected<JsonReply, std::string> http_post_json_blocking(const HttpClient& client, std::string_view url,
                                                              const nlohmann::json& body, AuthMode auth,
                                                              std::stop_token stop) {
  // Defaults to parsing the whole reply as a document.
  return http_post_json_blocking(client, url, body, auth, std::move(stop), JsonReplyForm::document);
}

std::expected<JsonReply, std::string> http_post_json_blocking(const HttpClient& client, std::string_view url,
                                                              const nlohmann::json& body, AuthMode auth,
                                                              std::stop_token stop, JsonReplyForm form) {
  HttpRequest request;
  request.method = "POST";
  request.url = std::string(url);
  request.body = body.dump();
  request.headers.emplace_back("Content-Type", "application/json");
  // SignedHeader sends the token under kSignedHeaderName, OAuth sends "Authorization: OAuth
  // <text>", and None adds nothing.
  switch (auth.kind) {
    case AuthMode::Kind::SignedHeader:
      request.headers.emplace_back(kSignedHeaderName, auth.text);
      break;
    case AuthMode::Kind::OAuth:
      request.headers.emplace_back("Authorization", fmt::format("OAuth {}", auth.text));
      break;
    case AuthMode::Kind::None:
      break;
  }
  auto response = client.perform(request, std::move(stop));
  if (!response) return std::unexpected(std::move(response.error()));
  JsonReply reply;
  // The document form parses the body into reply.body. The text form leaves reply.body empty and
  // only derives the status.
  if (form == JsonReplyForm::document) {
    reply.body = http_parse_json_body(response->body);
    reply.status = http_effective_status(response->status, reply.body);
  } else {
    reply.status = http_effective_status_of_text(response->status, response->body);
  }
  // The raw reply text is kept in both forms.
  reply.text = std::move(response->body);
  return reply;
}

// POSTs {} to "<api_base_url>/user/sign" without authentication. Any reply lacking a string
// "signedToken" becomes an error naming the effective status, even when that status is 2xx.
std::expected<std::string, std::string> http_fetch_signed_token_blocking(const HttpClient& client,
                                                                         std::string_view api_base_url,
                                                                         std::stop_token stop) {
  auto reply = http_post_json_blocking(client, fmt::format("{}/user/sign", api_base_url),
                                       nlohmann::json::object(), AuthMode::none(), std::move(stop));
  if (!reply) return std::unexpected(std::move(reply.error()));
  if (reply->body.is_object()) {
    auto token = reply->body.find("signedToken");
    if (token != reply->body.end() && token->is_string()) return token->get<std::string>();
  }
  return std::unexpected(fmt::format("sign failed with status {}", reply->status));
}

namespace {

runtime::Runtime& current_runtime() {
  runtime::Runtime* current = runtime::Runtime::current();
  // Both coroutine helpers need a runtime's blocking pool; calling one outside it ends the
  // process.
  if (!current) base::fatal("a service request outside the runtime");
  return *current;
}

}  // namespace

boost::asio::awaitable<std::expected<JsonReply, std::string>> http_post_json(std::string url,
                                                                             nlohmann::json body,
                                                                             AuthMode auth) {
  return http_post_json(std::move(url), std::move(body), auth, JsonReplyForm::document);
}

boost::asio::awaitable<std::expected<JsonReply, std::string>> http_post_json(std::string url,
                                                                             nlohmann::json body,
                                                                             AuthMode auth,
                                                                             JsonReplyForm form) {
  // The borrowed text goes with the job, which may outlive the caller's view of it.
  const std::string text(auth.text);
  const AuthMode owned{auth.kind, text};
  // The job receives the pool's stop token, so stopping the job also wakes the curl poll.
  auto done = co_await current_runtime().spawn_blocking([&](std::stop_token stop) {
    return http_post_json_blocking(http_api_client(), url, body, owned, stop, form);
  });
  // This covers the job itself failing or being stopped, as opposed to the request failing.
  if (!done) co_return std::unexpected("the request stopped: " + done.error().what);
  co_return std::move(*done);
}

boost::asio::awaitable<std::expected<std::string, std::string>> http_fetch_signed_token(
    std::string api_base_url) {
  auto done = co_await current_runtime().spawn_blocking([&](std::stop_token stop) {
    return http_fetch_signed_token_blocking(http_api_client(), api_base_url, stop);
  });
  if (!done) co_return std::unexpected("the request stopped: " + done.error().what);
  co_return std::move(*done);
}

CommandError http_offline_error(std::string_view error_text) {
  // Logs the detail and answers the generic offline error, so the text never reaches the UI.
  log::info(kHttpLogTarget, "request didn't reach Quorvel: {}", error_text);
  return command_error_offline();
}

HttpClient& http_api_client() {
  // The override is checked first. Otherwise a function-local static is built on first use, and
  // C++ guarantees that initialization happens only once across threads.
  if (HttpClient* client = g_api_override.load(std::memory_order_acquire)) return *client;
  static HttpClient client(http_api_client_settings());
  return client;
}

HttpClient& http_transfer_client() {
  if (HttpClient* client = g_transfer_override.load(std::memory_order_acquire)) return *client;
  static HttpClient client(http_transfer_client_settings());
  return client;
}

// Installs both overrides at once. The destructor resets both to none rather than to any earlier
// override.
ScopedHttpClients::ScopedHttpClients(HttpClient& api, HttpClient& transfer) {
  g_api_override.store(&api, std::memory_order_release);
  g_transfer_override.store(&transfer, std::memory_order_release);
}

ScopedHttpClients::~ScopedHttpClients() {
  g_api_override.store(nullptr, std::memory_order_release);
  g_transfer_override.store(nullptr, std::memory_order_release);
}

}  // namespace quorvel
