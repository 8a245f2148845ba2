#pragma once

// The program's traffic with the service. Two process-wide HTTP clients, each with its own connection pool:
// the API client (every call of the service's API, and downloads for the web UI) and the transfer client
// (Drive uploads and ranged downloads). On top of the API client sits the one request primitive of the API,
// http_post_json: a POST of a JSON body whose reply is read whole into a JsonReply.
//
// Error texts of failed requests describe the failure only; they never carry the URL, a header or a body, so
// a token or a signed URL cannot reach a log line through them.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "src/error.hpp"

namespace quorvel {

inline constexpr std::string_view kHttpLogTarget = "quorvel_desktop_lib::http";
// The version this program reports to the service (user agent, device record).
inline constexpr std::string_view kClientVersion = "1.0.1";
inline constexpr std::string_view kSignedHeaderName = "x-quorvel-signed-header";

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpClientSettings {
  std::string user_agent;
  std::chrono::milliseconds connect_timeout{10'000};
  // The longest a whole request may take, connection included; zero for no limit. A request may set its own.
  std::chrono::milliseconds total_timeout{0};
  // The longest wait for the next piece of data in either direction; zero for no limit.
  std::chrono::milliseconds read_timeout{0};
  bool follow_redirects = false;
  // A PEM file of the authorities to trust in place of the system's; empty for the system's.
  std::filesystem::path ca_file;
};

// "QuorvelDesktop/1.0.1 (windows x86_64)".
std::string http_user_agent();
// The API client: connect 10 s, 30 s per request in all, no redirects followed.
HttpClientSettings http_api_client_settings();
// The transfer client: connect 10 s, 60 s without data ends a transfer, no limit on its length.
HttpClientSettings http_transfer_client_settings();

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  // Sent besides the user agent; "accept: */*" is added unless given here.
  HttpHeaders headers;
  std::string body;
  // A body read piece by piece in place of `body`, so that it is never held whole: each call answers the next
  // piece (of any length), an empty piece after the last. Exactly `body_size` bytes must come; an error, or
  // a body shorter or longer than announced, ends the request as an error. Called on the performing thread.
  std::function<std::expected<std::string, std::string>()> next_piece;
  uint64_t body_size = 0;
  // In place of the client's total time-out.
  std::optional<std::chrono::milliseconds> total_timeout;
  // Only https, for the request and every redirect it follows.
  bool https_only = false;
  // A reply body longer than this ends the request as an error.
  std::optional<uint64_t> max_body_bytes;
  // Receives the reply body piece by piece instead of collecting it; answering false ends the transfer.
  std::function<bool(std::string_view)> on_data;
  // Hears each reply's status and headers (names in lower case) as soon as its head is in, before any of its
  // body reaches on_data; answering false ends the transfer.
  std::function<bool(uint16_t status, const HttpHeaders& headers)> on_head;
};

struct HttpResponse {
  uint16_t status = 0;
  std::string reason;   // the status line's reason phrase; empty when the reply has none
  HttpHeaders headers;  // names in lower case, those of the final reply only
  std::string body;     // empty when on_data took the body

  // The last header of that name (case-insensitive).
  std::optional<std::string> header(std::string_view name) const;
};

class HttpClient {
 public:
  // A client that cannot be built (the TLS layer cannot be set up) stops the program: "HTTP client".
  explicit HttpClient(HttpClientSettings settings);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  const HttpClientSettings& settings() const;

  // Performs one request on the calling thread and blocks until it ends: call it on the blocking pool. Any
  // thread; requests run in parallel. Any HTTP status is a response; the error is the text of a request that
  // did not complete (connection, TLS, time-out, a header value that cannot be sent, a reply cut short, a
  // stop). A stop requested on `stop` ends the request within milliseconds, wherever it is.
  std::expected<HttpResponse, std::string> perform(const HttpRequest& request,
                                                   std::stop_token stop = {}) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The process-wide clients, built on first use and kept until the process ends.
HttpClient& http_api_client();
HttpClient& http_transfer_client();

// For tests: the accessors above serve these clients while the object lives.
class ScopedHttpClients {
 public:
  ScopedHttpClients(HttpClient& api, HttpClient& transfer);
  ~ScopedHttpClients();
  ScopedHttpClients(const ScopedHttpClients&) = delete;
  ScopedHttpClients& operator=(const ScopedHttpClients&) = delete;
};

// The reply of an API call.
struct JsonReply {
  nlohmann::json body;  // null when the body is empty or not JSON
  uint16_t status = 0;  // the effective status, see http_effective_status
  // The body as it came: readers that must refuse a key given twice read this, since `body` merged them.
  std::string text;
};

// How an API request authenticates. Borrows its text from the caller.
struct AuthMode {
  enum class Kind { None, SignedHeader, OAuth };
  Kind kind = Kind::None;
  std::string_view text;

  static AuthMode none() { return {}; }
  // "x-quorvel-signed-header: {token}", the token of http_fetch_signed_token.
  static AuthMode signed_header(std::string_view token) { return {Kind::SignedHeader, token}; }
  // "Authorization: OAuth {token}".
  static AuthMode oauth(std::string_view token) { return {Kind::OAuth, token}; }
};

// A reply below HTTP 400 whose body is an object with an unsigned integer "statusCode" that is at least 100
// modulo 65536 takes that value modulo 65536 as its status; every other reply keeps its HTTP status.
uint16_t http_effective_status(uint16_t http_status, const nlohmann::json& body);
// The body decoded as UTF-8 (each invalid sequence as U+FFFD) and parsed as one JSON value; null otherwise.
nlohmann::json http_parse_json_body(std::string_view bytes);

// The one request primitive of the service's API: POSTs `body` as JSON to `url` with the header of `auth`, on
// the API client, and reads the reply whole. Any HTTP status is a reply; the error is the text of a request
// that did not complete. A task of the runtime; the request runs on its blocking pool, and an abort of the
// task (or the runtime's end) stops it at once.
boost::asio::awaitable<std::expected<JsonReply, std::string>> http_post_json(std::string url,
                                                                             nlohmann::json body,
                                                                             AuthMode auth);
// The signed token for the signed header: "signedToken" of "{api}/user/sign" whatever the status, or the
// error text "sign failed with status {}". A task of the runtime.
boost::asio::awaitable<std::expected<std::string, std::string>> http_fetch_signed_token(
    std::string api_base_url);

// Blocking forms of the two above, on a given client; a stop on `stop` ends the request early.
std::expected<JsonReply, std::string> http_post_json_blocking(const HttpClient& client, std::string_view url,
                                                              const nlohmann::json& body, AuthMode auth,
                                                              std::stop_token stop = {});
std::expected<std::string, std::string> http_fetch_signed_token_blocking(const HttpClient& client,
                                                                         std::string_view api_base_url,
                                                                         std::stop_token stop = {});

// The "offline" error of a request that did not reach the service; logs the error text at info.
CommandError http_offline_error(std::string_view error_text);

}  // namespace quorvel
