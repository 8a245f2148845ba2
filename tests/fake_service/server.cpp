/*
 * Runs both listeners on one io_context driven by a single thread. accept spawns a coroutine per
 * connection, and serve reads each HTTP/1.1 request with Beast, turns it into a Request and asks
 * the dispatch function for a Behaviour. It then writes that behaviour's reply whole, late, in
 * drips, or cut off. The stalls list and the two SSL contexts are shared by all connections;
 * release_stalls and serve_other_host_certificate reach them from other threads by posting to the
 * context or through an atomic. The constructor binds both ports before the thread starts, and the
 * destructor stops the context before joining.
 */
#include "fake_service/server.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <exception>
#include <string>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "fake_service/events_upgrade.hpp"

namespace quorvel::fake {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// Completion token that hands errors back as tuple elements instead of throwing, so every wait
// below checks its own error code.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Splits the target at its first '?': "/a?b=1?c" gives path "/a" and query "b=1?c". Header names
// are lowered and values kept, and a repeated header stays as several entries.
Request to_request(const http::request<http::string_body>& message, bool tls) {
  Request request;
  request.method = std::string(message.method_string());
  request.target = std::string(message.target());
  auto question = request.target.find('?');
  request.path = request.target.substr(0, question);
  if (question != std::string::npos) request.query = request.target.substr(question + 1);
  for (const auto& field : message) request.headers.emplace_back(lower(field.name_string()), field.value());
  request.body = message.body();
  request.tls = tls;
  return request;
}

// The Content-Length follows reply.length: none leaves the header out, declared states
// declared_length whatever the body's size, and exact states the body's size. A status Beast does
// not know gets the reason "Unknown".
std::string head_of(const Reply& reply, bool keep_alive) {
  auto status = http::int_to_status(reply.status);
  std::string_view reason = status == http::status::unknown ? "Unknown" : http::obsolete_reason(status);
  std::string head = fmt::format("HTTP/1.1 {} {}\r\n", reply.status, reason);
  for (const auto& [name, value] : reply.headers) head += fmt::format("{}: {}\r\n", name, value);
  if (reply.length != Reply::Length::none)
    head += fmt::format("Content-Length: {}\r\n",
                        reply.length == Reply::Length::declared ? reply.declared_length : reply.body.size());
  if (!keep_alive) head += "Connection: close\r\n";
  head += "\r\n";
  return head;
}

}  // namespace

struct HttpServer::Impl {
  Dispatch dispatch;
  EventsSocket* events = nullptr;
  asio::ssl::context ssl{asio::ssl::context::tls_server};
  asio::ssl::context ssl_other_host{asio::ssl::context::tls_server};
  // Read once per TLS connection when its stream is built, so a switch affects only connections
  // accepted later.
  std::atomic<bool> other_host{false};
  // Concurrency hint of one, matching the single thread that runs the context.
  asio::io_context io{1};
  tcp::acceptor plain{io};
  tcp::acceptor secure{io};
  uint16_t plain_port = 0;
  uint16_t tls_port = 0;
  std::thread thread;

  // Turns an exception from dispatch into a 500 JSON reply that carries e.what() as its message.
  Outcome dispatch_safely(Request request) {
    try {
      return dispatch(std::move(request));
    } catch (const std::exception& e) {
      return Outcome{Behaviour::answer(Reply::json(500, {{"statusCode", 500}, {"message", e.what()}}))};
    }
  }

  // The timers of the stalls in progress; touched on the server's thread only.
  std::vector<asio::steady_timer*> stalls;

  asio::awaitable<void> pause(std::chrono::milliseconds duration) {
    asio::steady_timer timer(io, duration);
    co_await timer.async_wait(use_tuple);
  }

  // A pause that release_stalls() can end early.
  asio::awaitable<void> stall(std::chrono::milliseconds duration) {
    // The timer lives in this coroutine's frame, and its address stays listed only while it waits.
    // A cancel from release_stalls ends the wait early with an error that use_tuple absorbs.
    asio::steady_timer timer(io, duration);
    stalls.push_back(&timer);
    co_await timer.async_wait(use_tuple);
    std::erase(stalls, &timer);
  }

  // Serves requests until the peer leaves or a behaviour ends the connection. Answers whether the connection
  // may be closed politely (false after a deliberate drop).
  template <class Stream>
  asio::awaitable<bool> serve(Stream& stream, bool tls) {
    beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::string_body> parser;
      // Raises Beast's body limit to 2^31 bytes so that large request bodies still parse.
      parser.body_limit(1ull << 31);
      auto [read_error, read] = co_await http::async_read(stream, buffer, parser, use_tuple);
      (void)read;
      // A read error, including the peer closing between requests, ends the loop with a polite
      // close.
      if (read_error) co_return true;
      const auto& message = parser.get();
      Behaviour behaviour = dispatch_safely(to_request(message, tls)).behaviour;
      // A behaviour without a reply is sent as an empty 500.
      Reply reply = behaviour.reply.value_or(Reply::empty(500));
      // A body whose end the head does not give ends with the connection.
      const bool keep_alive = message.keep_alive() && reply.length == Reply::Length::exact;
      // An accepted upgrade of the event stream: the socket's session takes the connection over.
      if (reply.status == 101 && events && beast::websocket::is_upgrade(message)) {
        // A stalled upgrade waits here before the event session takes the connection, so that
        // session starts late.
        if (behaviour.kind == Behaviour::Kind::stall) co_await stall(behaviour.stall_for);
        co_await events_socket_serve(*events, stream, message, to_request(message, tls));
        co_return false;  // the WebSocket layer closed TLS itself
      }
      std::string head = head_of(reply, keep_alive);

      switch (behaviour.kind) {
        case Behaviour::Kind::stall:
          co_await stall(behaviour.stall_for);
          [[fallthrough]];
        case Behaviour::Kind::answer: {
          const std::array<asio::const_buffer, 2> whole{asio::buffer(head), asio::buffer(reply.body)};
          auto [error, n] = co_await asio::async_write(stream, whole, use_tuple);
          if (error) co_return true;
          break;
        }
        case Behaviour::Kind::drip: {
          auto [error, n] = co_await asio::async_write(stream, asio::buffer(head), use_tuple);
          if (error) co_return true;
          // Writes at least one byte per piece, so a chunk of 0 cannot loop forever. Example: a
          // 10-byte body in chunks of 4 goes as 4, 4 and 2 bytes, each after a pause of
          // drip_interval.
          std::size_t chunk = std::max<std::size_t>(behaviour.drip_chunk, 1);
          for (std::size_t at = 0; at < reply.body.size(); at += chunk) {
            co_await pause(behaviour.drip_interval);
            auto piece = asio::buffer(reply.body.data() + at, std::min(chunk, reply.body.size() - at));
            auto [piece_error, sent] = co_await asio::async_write(stream, piece, use_tuple);
            if (piece_error) co_return true;
          }
          break;
        }
        case Behaviour::Kind::drop:
          if (behaviour.drop_after) {
            // substr clamps, so a drop_after past the body's end sends the whole body before the
            // cut; with no drop_after nothing at all is written.
            std::string part = head + reply.body.substr(0, *behaviour.drop_after);
            co_await asio::async_write(stream, asio::buffer(part), use_tuple);
          }
          // Answering false keeps serve_tls from sending TLS's close, so the client sees a cut
          // rather than an orderly end.
          co_return false;
      }
      // Without keep-alive the connection closes after one reply, and that close is how the client
      // finds the end of a body with no length.
      if (!keep_alive) co_return true;
    }
  }

  asio::awaitable<void> serve_plain(tcp::socket socket) {
    co_await serve(socket, false);
    beast::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
  }

  asio::awaitable<void> serve_tls(tcp::socket socket) {
    asio::ssl::stream<tcp::socket> stream(std::move(socket), other_host ? ssl_other_host : ssl);
    auto [error] = co_await stream.async_handshake(asio::ssl::stream_base::server, use_tuple);
    // A body that ends with the connection must end with TLS's own close, or the client cannot tell it from a
    // cut.
    if (!error && co_await serve(stream, true)) co_await stream.async_shutdown(use_tuple);
    beast::error_code ignored;
    stream.lowest_layer().close(ignored);
  }

  asio::awaitable<void> accept(tcp::acceptor& acceptor, bool tls) {
    for (;;) {
      auto [error, socket] = co_await acceptor.async_accept(use_tuple);
      if (error) {
        // The loop ends once the acceptor is closed or the wait is aborted; any other accept error
        // is retried.
        if (!acceptor.is_open() || error == asio::error::operation_aborted) co_return;
        continue;
      }
      if (tls)
        asio::co_spawn(io, serve_tls(std::move(socket)), asio::detached);
      else
        asio::co_spawn(io, serve_plain(std::move(socket)), asio::detached);
    }
  }

  static void listen(tcp::acceptor& acceptor, uint16_t port = 0) {
    tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
    acceptor.open(endpoint.protocol());
    // reuse_address lets a fixed TLS port be bound again while connections from an earlier run
    // linger in TIME_WAIT.
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen();
  }
};

HttpServer::HttpServer(Dispatch dispatch, const TlsMaterial& tls, EventsSocket* events, uint16_t tls_port)
    : impl_(std::make_unique<Impl>()) {
  impl_->dispatch = std::move(dispatch);
  impl_->events = events;
  impl_->ssl.use_certificate_chain(asio::buffer(tls.server_cert_pem));
  impl_->ssl.use_private_key(asio::buffer(tls.server_key_pem), asio::ssl::context::pem);
  impl_->ssl_other_host.use_certificate_chain(asio::buffer(tls.other_host_cert_pem));
  impl_->ssl_other_host.use_private_key(asio::buffer(tls.other_host_key_pem), asio::ssl::context::pem);
  // Binding throws on a port in use. Ports are read back after binding, so a requested 0 reports
  // the port the system chose.
  Impl::listen(impl_->plain);
  Impl::listen(impl_->secure, tls_port);
  impl_->plain_port = impl_->plain.local_endpoint().port();
  impl_->tls_port = impl_->secure.local_endpoint().port();
  asio::co_spawn(impl_->io, impl_->accept(impl_->plain, false), asio::detached);
  asio::co_spawn(impl_->io, impl_->accept(impl_->secure, true), asio::detached);
  // Everything the listeners touch is set before this thread starts; from here on, Impl's
  // connection state is used from that thread.
  impl_->thread = std::thread([io = &impl_->io] { io->run(); });
}

HttpServer::~HttpServer() {
  // Connections still open (a stalled answer, a client's idle keep-alive) end with the context.
  impl_->io.stop();
  // Joining after stop() means no dispatch runs once the destructor returns, which the service
  // relies on when it resets the server before removing its folder.
  impl_->thread.join();
}

void HttpServer::release_stalls() {
  // Posted so the stalls list is read on the server's thread only; a stall that starts after the
  // post runs is not ended.
  asio::post(impl_->io, [impl = impl_.get()] {
    for (asio::steady_timer* timer : impl->stalls) timer->cancel();
  });
}

void HttpServer::serve_other_host_certificate(bool other) {
  impl_->other_host = other;
}

uint16_t HttpServer::plain_port() const {
  return impl_->plain_port;
}

uint16_t HttpServer::tls_port() const {
  return impl_->tls_port;
}

}  // namespace quorvel::fake
