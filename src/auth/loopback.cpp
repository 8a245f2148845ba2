#include "src/auth/loopback.hpp"

#include <thread>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

namespace quorvel {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// Awaited operations yield an (error, result) tuple instead of throwing, so each failure is
// checked where it happens.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

constexpr std::string_view kPageHead = R"(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Quorvel</title>
<style>
html, body { height: 100%; margin: 0; }
body {
  display: flex; align-items: center; justify-content: center; min-height: 100vh;
  font-family: system-ui, -apple-system, "Segoe UI", Roboto, "Helvetica Neue", Arial, sans-serif;
  background: #0B0B0F; color: #F5F5F7;
}
main { max-width: 420px; padding: 32px; text-align: center; }
h1 { font-size: 22px; font-weight: 600; margin: 0 0 8px; }
p { font-size: 15px; line-height: 1.5; margin: 0; color: #A1A1AA; }
@media (prefers-color-scheme: light) {
  body { background: #fff; color: #111; }
  p { color: #52525B; }
}
</style>
</head>
<body>
<main>
)";

// Checks the raw query one piece at a time, without URL-decoding. "code=1&error=denied" answers
// true, while "code=1&state=error=x" answers false because no piece begins with "error=".
bool query_has_error(std::string_view query) {
  while (true) {
    const auto amp = query.find('&');
    if (query.substr(0, amp).starts_with("error=")) return true;
    if (amp == std::string_view::npos) return false;
    query.remove_prefix(amp + 1);
  }
}

}  // namespace

std::string loopback_page(bool success) {
  std::string page(kPageHead);
  page += success ? "<h1>You're signed in</h1>\n<p>Return to Quorvel. You can close this tab.</p>\n"
                  : "<h1>Sign-in didn't finish</h1>\n<p>Return to Quorvel to try again.</p>\n";
  page += "</main>\n</body>\n</html>\n";
  return page;
}

LoopbackRequest loopback_read_request(std::string_view bytes) {
  // No bytes yet counts as incomplete, so the caller reads more.
  if (bytes.empty()) return {};
  http::request_parser<http::empty_body> parser;
  parser.header_limit(kLoopbackHeadLimit);
  // Parsing stops once the head is done; a body, if any, is never read.
  parser.eager(false);
  beast::error_code error;
  std::string_view rest = bytes;
  // put may consume only part of the buffer on each call, so the loop feeds it whatever remains
  // until the head is complete.
  while (!parser.is_header_done()) {
    const std::size_t used = parser.put(asio::buffer(rest.data(), rest.size()), error);
    rest.remove_prefix(used);
    if (error == http::error::need_more) {
      // A head still incomplete after the limit has been received is refused, so the buffer cannot
      // grow without bound. Below the limit, the caller keeps reading.
      if (bytes.size() >= kLoopbackHeadLimit) return {LoopbackRequest::State::refused, {}};
      return {};
    }
    if (error) return {LoopbackRequest::State::refused, {}};
  }
  return {LoopbackRequest::State::complete, std::string(parser.get().target())};
}

LoopbackAnswer loopback_answer(std::string_view target) {
  const auto question = target.find('?');
  // Only the exact path counts. "/callback/" or "/callbackx" get the default 404 with an empty
  // body.
  if (target.substr(0, question) != "/callback") return {};
  const std::string_view query =
      question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
  // "/callback" with no "?" still counts, with an empty query and the success page.
  return {200, true, loopback_page(!query_has_error(query)), std::string(query)};
}

struct LoopbackServer::Impl {
  LoopbackOptions options;
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  uint16_t port = 0;
  std::optional<runtime::OneShotSender<std::string>> sender;
  std::optional<runtime::OneShotReceiver<std::string>> receiver;
  std::thread thread;

  // The number of connections being served now. Only coroutines on the single io thread change it,
  // so it needs no lock.
  std::size_t serving = 0;
  // Wakes the accept loop when a connection ends; it waits on it while kLoopbackMostConnections are served.
  asio::steady_timer slot_freed{io, asio::steady_timer::time_point::max()};

  asio::awaitable<void> accept() {
    for (;;) {
      // The condition is checked again after each wake, because any finishing connection cancels
      // the timer. Once the acceptor is closed, the loop stops waiting here.
      while (serving >= kLoopbackMostConnections && acceptor.is_open()) {
        // The timer is re-armed never to expire, so only a cancel from a finishing connection
        // wakes it.
        slot_freed.expires_at(asio::steady_timer::time_point::max());
        (void)co_await slot_freed.async_wait(use_tuple);
      }
      auto [error, socket] = co_await acceptor.async_accept(use_tuple);
      // After a served callback closes the acceptor, the pending accept completes and the loop
      // ends here instead of pausing and retrying.
      if (!acceptor.is_open()) co_return;
      if (error) {
        // Out of descriptors, say: the browser's callback may still come, so the listener keeps going after
        // a pause.
        asio::steady_timer pause(io, kLoopbackAcceptRetry);
        (void)co_await pause.async_wait(use_tuple);
        continue;
      }
      ++serving;
      // The completion handler runs whether serve returns or throws, so the slot is given back and
      // a waiting accept loop is woken.
      asio::co_spawn(io, serve(std::move(socket)), [this](std::exception_ptr) {
        --serving;
        slot_freed.cancel();
      });
    }
  }

  asio::awaitable<void> serve(tcp::socket socket) {
    beast::tcp_stream stream(std::move(socket));
    // One deadline covers the whole read of the head, not each read. A client that drips bytes is
    // cut off once read_timeout has passed in total.
    stream.expires_after(options.read_timeout);
    std::string bytes;
    char chunk[2048];
    LoopbackRequest request;
    while (request.state == LoopbackRequest::State::incomplete) {
      auto [error, n] = co_await stream.async_read_some(asio::buffer(chunk), use_tuple);
      // A time-out, a reset or the peer closing before a whole head ends the connection with no
      // answer at all.
      if (error) co_return;
      bytes.append(chunk, n);
      request = loopback_read_request(bytes);
    }
    LoopbackAnswer answer;
    // A refused request gets 400 with an empty body and never counts as a callback.
    if (request.state == LoopbackRequest::State::refused) {
      answer.status = 400;
    } else {
      answer = loopback_answer(request.target);
    }
    // 11 selects HTTP/1.1 for the response.
    http::response<http::string_body> response{static_cast<http::status>(answer.status), 11};
    if (answer.page) response.set(http::field::content_type, "text/html; charset=utf-8");
    response.set(http::field::connection, "close");
    response.body() = std::move(answer.body);
    response.prepare_payload();
    // A fresh deadline for the write, since the read may have used up most of the first one.
    stream.expires_after(options.read_timeout);
    // The browser may be gone already; the sign-in goes on with the query all the same.
    (void)co_await http::async_write(stream, response, use_tuple);
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    // sender is emptied on first use. A later "/callback" on a connection already being served
    // still gets the page, but nothing more is sent.
    if (answer.callback_query && sender) {
      std::exchange(sender, std::nullopt)->send(std::move(*answer.callback_query));
      // One callback ends the sign-in's wait: nobody else is let in.
      acceptor.close(ignored);
    }
  }
};

std::expected<std::unique_ptr<LoopbackServer>, std::string> LoopbackServer::bind(LoopbackOptions options) {
  auto impl = std::make_unique<Impl>();
  impl->options = options;
  boost::system::error_code error;
  // Port 0 lets the system choose a free port, which is read back after listen.
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), 0);
  impl->acceptor.open(endpoint.protocol(), error);
  if (!error) impl->acceptor.bind(endpoint, error);
  if (!error) impl->acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) return std::unexpected(error.message());
  impl->port = impl->acceptor.local_endpoint().port();
  auto [sender, receiver] = runtime::one_shot<std::string>();
  impl->sender.emplace(std::move(sender));
  impl->receiver.emplace(std::move(receiver));
  // The accept loop is spawned before the thread starts, so the context has work and run doesn't
  // return at once.
  asio::co_spawn(impl->io, impl->accept(), asio::detached);
  // The thread captures the raw Impl pointer. The unique_ptr moved into the LoopbackServer keeps
  // that Impl alive until the destructor has joined the thread.
  impl->thread = std::thread([raw = impl.get()] { raw->io.run(); });
  return std::unique_ptr<LoopbackServer>(new LoopbackServer(std::move(impl)));
}

LoopbackServer::LoopbackServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

LoopbackServer::~LoopbackServer() {
  // Stopping the context abandons pending accepts and reads. Joining before impl_ is destroyed
  // keeps the thread from touching a freed Impl.
  impl_->io.stop();
  impl_->thread.join();
}

uint16_t LoopbackServer::port() const {
  return impl_->port;
}

runtime::OneShotReceiver<std::string>& LoopbackServer::callback() {
  // Returns the receiver created in bind, which stays valid for as long as the server exists.
  return *impl_->receiver;
}

}  // namespace quorvel
