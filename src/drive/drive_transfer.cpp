/*
 * Sends one Drive engine transfer as an HTTP request on the runtime's blocking pool and hands back
 * the reply's status, reason and etag. The transfer's fields move into the request, and the
 * request lives in the coroutine frame until the blocking call ends. Any error text from the
 * client has the full URL, then its host, swapped for fixed words.
 */
#include "src/drive/drive_transfer.hpp"

#include <stop_token>

#include "runtime/runtime.hpp"
#include "src/http.hpp"

namespace quorvel::drive {
namespace {

// The host part of a URL ("https://user@host:443/p?q" gives "host").
std::string_view url_host(std::string_view url) {
  // Without "://" the host is empty, and an empty `what` makes replace_all do nothing, so only the
  // full URL is hidden.
  auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  std::string_view rest = url.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  // rfind drops everything up to the last '@', so user info in the URL is not taken for the host.
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  // A bracketed IPv6 host keeps its brackets, as "[::1]". With no ']', find gives npos, npos + 1
  // is 0, and the host comes out empty.
  if (rest.starts_with('[')) return rest.substr(0, rest.find(']') + 1);
  return rest.substr(0, rest.find(':'));
}

void replace_all(std::string& text, std::string_view what, std::string_view with) {
  if (what.empty()) return;
  // The search resumes past the inserted text, so a `with` that contains `what` cannot loop
  // forever.
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
}

// The client's texts name no URL, but a connection failure names the host it tried; a signed address may
// carry its grant in the host name too.
std::string without_address(std::string text, std::string_view url) {
  // The whole URL goes first; replacing the host first would split the URL, and its remaining
  // parts would no longer match.
  replace_all(text, url, "the transfer address");
  replace_all(text, url_host(url), "the transfer host");
  return text;
}

}  // namespace

DriveTransferFn drive_transfer_fn(framework::App app) {
  return
      [app](
          DriveTransfer transfer) -> boost::asio::awaitable<std::expected<DriveTransferReply, std::string>> {
        HttpRequest request;
        request.method = std::move(transfer.method);
        request.url = std::move(transfer.url);
        request.headers = std::move(transfer.headers);
        // A negative size is sent as 0 rather than wrapping to a huge unsigned count.
        request.body_size = static_cast<uint64_t>(std::max<int64_t>(transfer.body_size, 0));
        request.next_piece = std::move(transfer.next_piece);
        // The lambda captures `request` by reference, which holds because the frame waits here
        // until the blocking call returns. The stop token lets an abort of this task stop the
        // transfer.
        auto done = co_await app.runtime().spawn_blocking(
            [&](std::stop_token stop) { return http_transfer_client().perform(request, std::move(stop)); });
        if (!done) co_return std::unexpected(std::string("background task failed"));
        // The outer expected reports that the background task itself failed. The inner one carries
        // the client's error, scrubbed against request.url, which still holds the moved-in
        // address.
        if (!*done) co_return std::unexpected(without_address(std::move(done->error()), request.url));
        DriveTransferReply reply;
        reply.status = (*done)->status;
        reply.reason = std::move((*done)->reason);
        reply.etag = (*done)->header("etag");
        co_return reply;
      };
}

}  // namespace quorvel::drive
