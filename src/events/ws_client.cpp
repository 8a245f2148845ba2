/*
 * A WebSocket client built on Beast. ws_connect parses the URL, makes a plain or TLS socket, and
 * runs the connect steps as a coroutine of their own, raced against the connect limit. On success
 * it spawns a read pump and a send pump on the caller's executor. The read pump feeds an inbox
 * channel and the send pump drains an outgoing channel. Both channels sit in a WsShared that the
 * sender and receiver halves share. Closing sets `abandoned_`, so a connect that resumes
 * afterwards gives up at its next step. CloseUnlessOpen closes the socket of a failed attempt, and
 * the WsShared destructor closes it once both halves are gone.
 */
#include "src/events/ws_client.hpp"

#include <atomic>
#include <exception>
#include <utility>
#include <vector>

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <boost/url/parse.hpp>

#include "runtime/channel.hpp"
#include "runtime/one_shot.hpp"
#include "runtime/task.hpp"

namespace quorvel::events {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// Completion errors come back as tuple elements instead of being thrown.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

using ReadEvent = std::expected<WsMessage, WsReadError>;

// One thing for the socket to send: a text message, or a Close when `text` is empty; `done` gets the outcome.
struct Outgoing {
  std::optional<std::string> text;
  // The send pump answers with the write or close error, which is empty on success.
  runtime::OneShotSender<error_code> done;
};

struct Target {
  bool tls = false;
  std::string host;         // for the resolver, SNI and verification: no brackets
  // True for an IPv4 or IPv6 literal: such a host gets no SNI, and the certificate is checked
  // against the address instead of a name.
  bool host_is_ip = false;  //
  // Decimal text, never "0"; 443 for wss and 80 for ws when the URL names none.
  std::string port;         //
  std::string host_header;  // the authority as written, without user information
  std::string path;         // path and query
};

std::unexpected<WsConnectError> connect_error(WsConnectError::Kind kind, std::string reason) {
  return std::unexpected(WsConnectError{kind, std::move(reason)});
}

std::expected<Target, std::string> parse_target(std::string_view text) {
  auto parsed = boost::urls::parse_uri(text);
  if (!parsed) return std::unexpected(parsed.error().message());
  const auto& url = *parsed;
  Target target;
  if (url.scheme_id() == boost::urls::scheme::wss) {
    target.tls = true;
  } else if (url.scheme_id() != boost::urls::scheme::ws) {
    return std::unexpected(std::string("unsupported scheme"));
  }
  if (!url.has_authority() || url.encoded_host().empty()) return std::unexpected(std::string("no host"));
  target.host = url.host_address();
  target.host_is_ip =
      url.host_type() == boost::urls::host_type::ipv4 || url.host_type() == boost::urls::host_type::ipv6;
  if (url.has_port() && !url.port().empty()) {
    if (url.port_number() == 0) return std::unexpected(std::string("invalid port"));
    target.port = url.port();
  } else {
    target.port = target.tls ? "443" : "80";
  }
  // Taken from the encoded host and port, so user information in the URL never reaches the Host
  // header.
  target.host_header = url.encoded_host_and_port();
  // The query stays percent-encoded, as it was written.
  target.path = url.encoded_path().empty() ? "/" : std::string(url.encoded_path());
  if (url.has_query()) target.path += "?" + std::string(url.encoded_query());
  return target;
}

// What ends a read: the peer's end of the connection is the normal close; anything else is a failure.
WsReadError read_error_of(const error_code& error) {
  if (error == websocket::error::closed || error == asio::error::eof ||
      error == ssl::error::stream_truncated || error == asio::error::operation_aborted ||
      error == asio::error::bad_descriptor) {
    return WsReadError{WsReadError::Kind::ended, error.message()};
  }
  return WsReadError{WsReadError::Kind::failed, error.message()};
}

}  // namespace

namespace detail {

// One connection's socket, plain or TLS. Every operation runs on the strand of the task that connected.
class WsSocket {
 public:
  explicit WsSocket(asio::any_io_executor executor) : executor_(std::move(executor)) {}
  virtual ~WsSocket() = default;
  WsSocket(const WsSocket&) = delete;
  WsSocket& operator=(const WsSocket&) = delete;

  const asio::any_io_executor& executor() const { return executor_; }

  // The operations below take `self` (this socket) to keep it alive for as long as they run.
  virtual asio::awaitable<std::expected<void, WsConnectError>> connect(std::shared_ptr<WsSocket> self,
                                                                       Target target, std::string user_agent,
                                                                       WsClientSettings settings) = 0;
  // Sends what `queue` hands over, in order, until the queue closes.
  virtual asio::awaitable<void> send_pump(std::shared_ptr<WsSocket> self,
                                          runtime::Receiver<Outgoing> queue) = 0;
  // Reads until the connection ends, handing every message (and the end) to `inbox`.
  virtual asio::awaitable<void> pump(std::shared_ptr<WsSocket> self, runtime::Sender<ReadEvent> inbox) = 0;
  // Ends whatever is pending on the socket and closes it; a connect still on its way stops at its next step.
  virtual void close_socket() = 0;

 protected:
  // Set by close_socket(): the attempt was given up, nothing more of it may go out.
  std::atomic<bool> abandoned_{false};

 private:
  // The executor of the task that connected; every socket operation and the posted close run on
  // it.
  asio::any_io_executor executor_;
};

// What both halves share. The last half to go closes the socket. The halves reach the socket only through
// the two queues: the socket's operations stay on its own strand, whichever task the halves live on.
struct WsShared {
  std::shared_ptr<WsSocket> socket;
  std::optional<runtime::Receiver<ReadEvent>> inbox;
  std::optional<runtime::Sender<Outgoing>> outgoing;

  WsShared(std::shared_ptr<WsSocket> s, runtime::Receiver<ReadEvent> r, runtime::Sender<Outgoing> o)
      : socket(std::move(s)), inbox(std::move(r)), outgoing(std::move(o)) {}
  // The lambda holds its own copy of the pointer, so the socket lives until the posted close has
  // run.
  ~WsShared() {
    // The halves may go on another task's strand: the close runs on the socket's.
    asio::post(socket->executor(), [socket = socket] { socket->close_socket(); });
  }
};

}  // namespace detail

namespace {

// Next is either a TCP socket or a TLS stream over one; the TLS-only steps are compiled in only
// for the latter.
template <class Next>
class WsSocketOf final : public detail::WsSocket {
 public:
  template <class... Args>
  WsSocketOf(asio::any_io_executor executor, std::shared_ptr<ssl::context> context, Args&&... args)
      : WsSocket(executor), context_(std::move(context)), ws_(std::forward<Args>(args)...) {}

  // Steps: lookup, TCP connect, then TLS, then the HTTP upgrade. Each await can resume after
  // close_socket has run because of a timeout, so `abandoned_` is checked before anything more
  // goes out.
  asio::awaitable<std::expected<void, WsConnectError>> connect(std::shared_ptr<WsSocket>, Target target,
                                                               std::string user_agent,
                                                               WsClientSettings settings) override {
    using Kind = WsConnectError::Kind;
    const auto given_up = [] { return connect_error(Kind::failed, "the connection attempt was given up"); };
    std::vector<tcp::endpoint> endpoints;
    if (settings.lookup) {
      // A custom lookup yields a single address. That address is parsed as an IP, and anything
      // unparsable counts as an unknown host.
      auto address = co_await settings.lookup(target.host);
      if (abandoned_) co_return given_up();
      error_code bad;
      auto parsed = address ? asio::ip::make_address(*address, bad) : asio::ip::address();
      if (!address || bad) co_return connect_error(Kind::failed, "host not found");
      endpoints.emplace_back(parsed, static_cast<uint16_t>(std::stoul(target.port)));
    } else {
      // Kept as a member so that close_socket can cancel a lookup still in progress.
      resolver_.emplace(executor());
      auto [resolve_error, found] = co_await resolver_->async_resolve(target.host, target.port, use_tuple);
      if (abandoned_) co_return given_up();
      if (resolve_error) co_return connect_error(Kind::failed, resolve_error.message());
      for (const auto& entry : found) endpoints.push_back(entry.endpoint());
    }
    // Tries the endpoints in order and stops at the first that connects.
    auto [connect_error_code, endpoint] =
        co_await asio::async_connect(beast::get_lowest_layer(ws_), endpoints, use_tuple);
    (void)endpoint;
    if (abandoned_) co_return given_up();
    if (connect_error_code) co_return connect_error(Kind::failed, connect_error_code.message());

    if constexpr (!std::is_same_v<Next, tcp::socket>) {
      SSL* native = ws_.next_layer().native_handle();
      // SNI is sent only for a host name; an IP literal goes without it.
      if (!target.host_is_ip) SSL_set_tlsext_host_name(native, target.host.c_str());
      X509_VERIFY_PARAM* param = SSL_get0_param(native);
      // A name length of 0 means the string is NUL-terminated; both calls return 1 on success, and
      // anything else ends the attempt before the handshake.
      const int set = target.host_is_ip ? X509_VERIFY_PARAM_set1_ip_asc(param, target.host.c_str())
                                        : X509_VERIFY_PARAM_set1_host(param, target.host.c_str(), 0);
      if (set != 1) co_return connect_error(Kind::failed, "the host cannot be verified");
      ws_.next_layer().set_verify_mode(ssl::verify_peer);
      auto [tls_error] = co_await ws_.next_layer().async_handshake(ssl::stream_base::client, use_tuple);
      if (abandoned_) co_return given_up();
      if (tls_error) co_return connect_error(Kind::failed, tls_error.message());
    }

    // Turns off Beast's own handshake timeout, idle timeout and keep-alive pings, so that every
    // limit runs on the runtime's clock.
    ws_.set_option(websocket::stream_base::timeout{websocket::stream_base::none(),
                                                   websocket::stream_base::none(), false});
    ws_.set_option(websocket::stream_base::decorator([user_agent](websocket::request_type& request) {
      request.set(beast::http::field::user_agent, user_agent);
    }));
    // A message over this size fails the read, and with it the connection.
    ws_.read_message_max(settings.max_message_bytes);
    websocket::response_type response;
    auto [upgrade_error] = co_await ws_.async_handshake(response, target.host_header, target.path, use_tuple);
    if (upgrade_error) {
      // The response is filled even when the upgrade is refused, which lets a 401 be told apart
      // from other failures.
      if (response.result_int() == 401) co_return connect_error(Kind::unauthorized, upgrade_error.message());
      co_return connect_error(Kind::failed, upgrade_error.message());
    }
    co_return std::expected<void, WsConnectError>();
  }

  // Handles one item at a time, so writes and the Close never overlap on the stream. A failed
  // write is reported to its sender and the loop goes on. The loop ends only when every sender of
  // the queue is gone.
  asio::awaitable<void> send_pump(std::shared_ptr<WsSocket>, runtime::Receiver<Outgoing> queue) override {
    for (;;) {
      auto item = co_await queue.receive();
      if (!item) break;
      error_code error;
      if (item->text) {
        // Marks the next frames as text rather than binary.
        ws_.text(true);
        auto [write_error, written] = co_await ws_.async_write(asio::buffer(*item->text), use_tuple);
        (void)written;
        error = write_error;
      } else {
        auto [close_error] = co_await ws_.async_close(websocket::close_reason(), use_tuple);
        error = close_error;
      }
      item->done.send(error);
    }
  }

  // Cancels the resolver and closes the TCP socket under any TLS layer, which ends pending reads
  // and writes with an error. `abandoned_` is set first so that an ongoing connect stops.
  void close_socket() override {
    abandoned_ = true;
    if (resolver_) resolver_->cancel();
    error_code ignored;
    beast::get_lowest_layer(ws_).close(ignored);
  }

  // Control frames are reported while a read is still in progress. The callback refers to this
  // coroutine's `inbox`, so it is removed before the pump returns.
  asio::awaitable<void> pump(std::shared_ptr<WsSocket>, runtime::Sender<ReadEvent> inbox) override {
    // Control frames arrive inside a read that goes on; the callback hands them over as messages of their
    // own.
    ws_.control_callback([this, &inbox](websocket::frame_type kind, beast::string_view) {
      WsMessage message;
      switch (kind) {
        case websocket::frame_type::ping:
          message.kind = WsMessageKind::ping;
          break;
        case websocket::frame_type::pong:
          message.kind = WsMessageKind::pong;
          break;
        case websocket::frame_type::close:
          message.kind = WsMessageKind::close;
          // The close code is attached only when the peer's Close carried one.
          if (ws_.reason().code != websocket::close_code::none) message.close_code = ws_.reason().code;
          break;
      }
      inbox.send(std::move(message));
    });
    for (;;) {
      // A fresh buffer per read, so each message carries only its own payload.
      beast::flat_buffer buffer;
      auto [error, read] = co_await ws_.async_read(buffer, use_tuple);
      (void)read;
      if (error) {
        // The error is the last event. When the pump returns, `inbox` goes away, and every later
        // read reports the end.
        inbox.send(std::unexpected(read_error_of(error)));
        break;
      }
      WsMessage message;
      message.kind = ws_.got_text() ? WsMessageKind::text : WsMessageKind::binary;
      message.data = beast::buffers_to_string(buffer.data());
      inbox.send(std::move(message));
    }
    ws_.control_callback();
  }

 private:
  std::shared_ptr<ssl::context> context_;  // outlives the stream that uses it
  // Made only when no custom lookup is set.
  std::optional<tcp::resolver> resolver_;
  websocket::stream<Next> ws_;
};

using PlainSocket = WsSocketOf<tcp::socket>;
using TlsSocket = WsSocketOf<ssl::stream<tcp::socket>>;

// A plain socket gets no TLS context. A TLS socket trusts the system's default authorities, or
// only those in `ca_file` when it is set. A file that cannot be loaded fails the connect with the
// library's reason.
std::expected<std::shared_ptr<detail::WsSocket>, std::string> make_socket(
    const asio::any_io_executor& executor, bool tls, const WsClientSettings& settings) {
  if (!tls) return std::make_shared<PlainSocket>(executor, nullptr, executor);
  auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
  error_code error;
  if (settings.ca_file.empty()) {
    context->set_default_verify_paths(error);
  } else {
    context->load_verify_file(settings.ca_file.string(), error);
  }
  if (error) return std::unexpected(error.message());
  // The TLS stream takes the executor and the context; the socket keeps the context alive
  // alongside the stream.
  auto socket = std::make_shared<TlsSocket>(executor, context, executor, *context);
  return socket;
}

// Closes the socket of an attempt that did not end in an open connection, so that nothing it started (a
// stalled upgrade) outlives it.
struct CloseUnlessOpen {
  std::shared_ptr<detail::WsSocket> socket;
  bool open = false;
  // Runs on every exit of ws_connect, including the timeout. The close it makes is what stops a
  // connect that is still running.
  ~CloseUnlessOpen() {
    if (!open) socket->close_socket();
  }
};

}  // namespace

namespace {

// Pairs each item with a one-shot, so the caller waits for its own result. A queue that refuses
// the item, or a one-shot dropped unanswered, both read as a closed connection.
asio::awaitable<std::expected<void, std::string>> send_outgoing(detail::WsShared& shared,
                                                                std::optional<std::string> text) {
  auto [done, outcome] = runtime::one_shot<error_code>();
  if (!shared.outgoing->send(Outgoing{std::move(text), std::move(done)}))
    co_return std::unexpected(std::string("the connection is closed"));
  auto error = co_await outcome.receive();
  if (!error) co_return std::unexpected(std::string("the connection is closed"));
  if (*error) co_return std::unexpected(error->message());
  co_return std::expected<void, std::string>();
}

}  // namespace

asio::awaitable<std::expected<void, std::string>> WsSender::send_text(std::string text) {
  co_return co_await send_outgoing(*shared_, std::move(text));
}

// A failed Close is not reported.
asio::awaitable<void> WsSender::close() {
  (void)co_await send_outgoing(*shared_, std::nullopt);
}

// An empty receive means the read pump has finished and dropped its sender.
asio::awaitable<std::expected<WsMessage, WsReadError>> WsReceiver::read() {
  auto event = co_await shared_->inbox->receive();
  if (!event) co_return std::unexpected(WsReadError{WsReadError::Kind::ended, "the connection is closed"});
  co_return std::move(*event);
}

asio::awaitable<std::expected<WsConnection, WsConnectError>> ws_connect(std::string url,
                                                                        std::string user_agent,
                                                                        WsClientSettings settings) {
  using Kind = WsConnectError::Kind;
  auto target = parse_target(url);
  if (!target) co_return connect_error(Kind::bad_url, std::move(target.error()));
  // The caller's executor becomes the socket's; both pumps and the posted close run on it.
  auto executor = co_await asio::this_coro::executor;
  auto socket = make_socket(executor, target->tls, settings);
  if (!socket) co_return connect_error(Kind::failed, std::move(socket.error()));
  CloseUnlessOpen guard{*socket};

  // The attempt runs apart so that the limit, on the runtime's clock, can give up on it wherever it stalls.
  auto [done_tx, done_rx] = runtime::one_shot<std::expected<void, WsConnectError>>();
  const auto limit = settings.connect_timeout;
  // Any exception from the attempt is turned into a plain failure, so the one-shot always gets a
  // value if the handler runs.
  asio::co_spawn(executor,
                 (*socket)->connect(*socket, std::move(*target), std::move(user_agent), std::move(settings)),
                 [tx = std::move(done_tx)](std::exception_ptr failure,
                                           std::expected<void, WsConnectError> result) mutable {
                   if (failure) result = connect_error(Kind::failed, "the connection attempt failed");
                   tx.send(std::move(result));
                 });
  // An empty result means the limit ran out first. The guard then closes the socket, and the
  // still-running attempt gives up when it resumes.
  auto done = co_await runtime::timeout(limit, done_rx.receive());
  if (!done) co_return connect_error(Kind::failed, "timed out");
  if (!*done) co_return connect_error(Kind::failed, "the connection attempt failed");
  if (!**done) co_return std::unexpected(std::move((**done).error()));

  auto [inbox_tx, inbox_rx] = runtime::channel<ReadEvent>();
  auto [outgoing_tx, outgoing_rx] = runtime::channel<Outgoing>();
  // Each pump holds its own pointer to the socket, so the socket outlives the halves until both
  // pumps return.
  asio::co_spawn(executor, (*socket)->pump(*socket, std::move(inbox_tx)), asio::detached);
  asio::co_spawn(executor, (*socket)->send_pump(*socket, std::move(outgoing_rx)), asio::detached);
  // From here the guard leaves the socket open; closing it becomes the job of WsShared.
  guard.open = true;
  auto shared = std::make_shared<detail::WsShared>(*socket, std::move(inbox_rx), std::move(outgoing_tx));
  co_return WsConnection{WsSender(shared), WsReceiver(shared)};
}

}  // namespace quorvel::events
