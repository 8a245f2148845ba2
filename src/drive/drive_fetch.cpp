/*
 * Adapts the engine's fetch to an HTTP GET on the transfer client, run on the blocking pool, and
 * passes the head and each body piece straight to the engine's callbacks.
 */
#include "src/drive/drive_fetch.hpp"

#include "runtime/runtime.hpp"
#include "src/http.hpp"

namespace quorvel::drive {

DriveFetchFn drive_fetch_fn(framework::App app) {
  return [app](DriveFetch fetch) -> boost::asio::awaitable<std::expected<uint16_t, std::string>> {
    HttpRequest request;
    request.method = "GET";
    request.url = std::move(fetch.url);
    request.headers = std::move(fetch.headers);
    // Captures fetch by reference; it stays alive in the coroutine frame until the blocking
    // transfer returns. Among several "content-range" headers, the last one wins.
    request.on_head = [&fetch](uint16_t status, const HttpHeaders& headers) {
      std::optional<std::string> content_range;
      for (const auto& [name, value] : headers)
        if (name == "content-range") content_range = value;
      return fetch.on_head(status, content_range);
    };
    request.on_data = [&fetch](std::string_view piece) { return fetch.on_data(piece); };
    auto done = co_await app.runtime().spawn_blocking([&request](std::stop_token stop) {
      return http_transfer_client().perform(request, std::move(stop));
    });
    // The outer failure means the blocking task itself stopped; the inner one is the transfer's
    // own error.
    if (!done) co_return std::unexpected("the request stopped: " + done.error().what);
    if (!*done) co_return std::unexpected(std::move(done->error()));
    co_return (*done)->status;
  };
}

}  // namespace quorvel::drive
