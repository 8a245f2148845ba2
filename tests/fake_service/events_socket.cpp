/*
 * Runs the fake event-stream WebSocket sessions and lets test threads watch and steer them. The
 * HTTP server hands an accepted upgrade to events_socket_serve, which accepts the WebSocket, adds
 * a record and connection to Impl, and runs a reader coroutine beside a writer loop on the
 * server's executor. Test threads read records or wait under Impl's mutex and condition variable,
 * which each record change notifies. Commands are posted to the session's executor, queued there,
 * and announced by cancelling its timer. Records stay after their sessions end, indexed in
 * acceptance order.
 */
#include "fake_service/events_socket.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "fake_service/accounts.hpp"
#include "fake_service/events_upgrade.hpp"

namespace quorvel::fake {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// Awaited operations yield an error tuple instead of throwing, so a failed read or write ends
// quietly.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// One action a test asked of a session: data is the payload, and code is used only by a Close.
struct Command {
  enum class Kind { text, binary, ping, close, raw, drop };
  Kind kind = Kind::text;
  std::string data;
  std::optional<uint16_t> code;
};

}  // namespace

// records and connections grow together under mutex, so one index names both a record and its
// connection.
struct EventsSocket::Impl {
  // A connection as the test's calls reach it. `commands` and `wake` belong to the server's thread.
  struct Connection {
    asio::any_io_executor executor;
    std::deque<Command> commands;
    asio::steady_timer* wake = nullptr;  // null once the session ended
  };

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<SocketRecord> records;
  std::vector<std::shared_ptr<Connection>> connections;

  // Returns the new index; the notification lets wait_for_count see it.
  std::size_t add(SocketRecord record, std::shared_ptr<Connection> connection) {
    std::lock_guard lock(mutex);
    records.push_back(std::move(record));
    connections.push_back(std::move(connection));
    changed.notify_all();
    return records.size() - 1;
  }

  // Every record change passes through here so that waiters re-check their predicates.
  template <class F>
  void update(std::size_t index, F change) {
    std::lock_guard lock(mutex);
    change(records.at(index));
    changed.notify_all();
  }

  // The predicate runs under the lock, so it may read records directly. wait_for returns its last
  // value, which is false on timeout.
  template <class P>
  bool wait(std::chrono::milliseconds limit, P done) const {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] { return done(); });
  }

  // Only the shared_ptr copy is taken under the lock, because the queue and wake are touched
  // solely on the session's executor. A command posted after the session ended is dropped, and
  // at() throws for an index not yet accepted.
  void push(std::size_t index, Command command) {
    std::shared_ptr<Connection> connection;
    {
      std::lock_guard lock(mutex);
      connection = connections.at(index);
    }
    asio::post(connection->executor, [connection, command = std::move(command)]() mutable {
      if (!connection->wake) return;
      connection->commands.push_back(std::move(command));
      // The timer is set to the maximum time, so only this cancel, or the reader's, ends the
      // writer's wait.
      connection->wake->cancel();
    });
  }
};

namespace {

// Reads until any error, recording text messages and a client Close; binary messages are read and
// discarded. It then sets done and cancels the timer so that the writer loop finishes.
template <class Stream>
asio::awaitable<void> read_client(EventsSocket::Impl& impl, websocket::stream<Stream&>& ws, std::size_t index,
                                  bool& done, asio::steady_timer& wake) {
  for (;;) {
    // A fresh buffer per message means buffers_to_string yields that message alone.
    beast::flat_buffer buffer;
    auto [error, read] = co_await ws.async_read(buffer, use_tuple);
    (void)read;
    if (error) {
      if (error == websocket::error::closed)
        impl.update(index, [](SocketRecord& r) { r.client_closed = true; });
      break;
    }
    if (ws.got_text())
      impl.update(index,
                  [&](SocketRecord& r) { r.received.push_back(beast::buffers_to_string(buffer.data())); });
  }
  done = true;
  wake.cancel();
}

// Runs one command. The error each write returns is not checked.
template <class Stream>
asio::awaitable<void> carry_out(websocket::stream<Stream&>& ws, const Command& command) {
  using Kind = Command::Kind;
  switch (command.kind) {
    case Kind::text:
    case Kind::binary: {
      // text() sets the frame type for later writes too, so it is set before every message.
      ws.text(command.kind == Kind::text);
      co_await ws.async_write(asio::buffer(command.data), use_tuple);
      break;
    }
    case Kind::ping:
      co_await ws.async_ping(websocket::ping_data(command.data), use_tuple);
      break;
    case Kind::close:
      // A default close_reason sends a Close with no code.
      co_await ws.async_close(
          command.code ? websocket::close_reason(*command.code) : websocket::close_reason(), use_tuple);
      break;
    case Kind::raw:
      // Writes to the layer under the WebSocket (TCP or TLS) with no framing, so the bytes need
      // not form a valid frame.
      co_await asio::async_write(ws.next_layer(), asio::buffer(command.data), use_tuple);
      break;
    case Kind::drop: {
      beast::error_code ignored;
      // Acts on the TCP socket beneath any TLS layer, so neither a WebSocket Close nor a TLS
      // shutdown is sent.
      beast::get_lowest_layer(ws).shutdown(tcp::socket::shutdown_both, ignored);
      beast::get_lowest_layer(ws).close(ignored);
      break;
    }
  }
}

template <class Stream>
asio::awaitable<void> serve_session(EventsSocket& socket, Stream& stream, const UpgradeRequest& request,
                                    Request recorded) {
  EventsSocket::Impl& impl = socket.impl();
  websocket::stream<Stream&> ws(stream);
  // No handshake or idle timeouts and no keep-alive pings, so a silent client or a silent test
  // never closes the session.
  ws.set_option(
      websocket::stream_base::timeout{websocket::stream_base::none(), websocket::stream_base::none(), false});
  auto [accept_error] = co_await ws.async_accept(request, use_tuple);
  // A failed accept leaves no record.
  if (accept_error) co_return;

  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer wake(executor, asio::steady_timer::time_point::max());
  auto connection = std::make_shared<EventsSocket::Impl::Connection>();
  connection->executor = executor;
  connection->wake = &wake;
  SocketRecord record;
  record.query = recorded.query;
  record.token = recorded.query_param("oauth_token");
  record.presence = recorded.query_param("presence");
  record.headers = recorded.headers;
  record.tls = recorded.tls;
  // The record exists before the reader starts, so every update by index finds it.
  const std::size_t index = impl.add(std::move(record), connection);

  bool reader_done = false;
  asio::co_spawn(executor, read_client(impl, ws, index, reader_done, wake), asio::detached);
  // The reader refers to this frame: the session ends only after it did.
  while (!reader_done || !connection->commands.empty()) {
    while (!connection->commands.empty()) {
      Command command = std::move(connection->commands.front());
      connection->commands.pop_front();
      co_await carry_out(ws, command);
    }
    // After the reader ends, the commands already queued have run, and the session stops without
    // waiting again.
    if (reader_done) break;
    wake.expires_at(asio::steady_timer::time_point::max());
    // A cancel that came while a command was being written found no wait to end, but its command
    // is still queued and the inner loop takes it first.
    co_await wake.async_wait(use_tuple);
  }
  // wake points into this frame, so nulling it turns later pushes into no-ops. The Connection
  // itself stays in connections.
  connection->wake = nullptr;
  connection->commands.clear();
  // open becomes false only after the writer finished, so wait_until_closed returns once the
  // session's writes are done.
  impl.update(index, [](SocketRecord& r) { r.open = false; });
}

}  // namespace

// One overload per stream type instantiates serve_session for plain and for TLS connections.
asio::awaitable<void> events_socket_serve(EventsSocket& socket, tcp::socket& stream,
                                          const UpgradeRequest& request, Request recorded) {
  co_await serve_session(socket, stream, request, std::move(recorded));
}

asio::awaitable<void> events_socket_serve(EventsSocket& socket, asio::ssl::stream<tcp::socket>& stream,
                                          const UpgradeRequest& request, Request recorded) {
  co_await serve_session(socket, stream, request, std::move(recorded));
}

EventsSocket::EventsSocket() : impl_(std::make_unique<Impl>()) {}
EventsSocket::~EventsSocket() = default;

// The route decides only whether the upgrade is accepted: a valid oauth_token answers 101, and
// anything else answers 401 with a JSON body.
void EventsSocket::install(FakeService& service) {
  service.route(std::string(kEventsPath), [&service](const Request& request) {
    auto token = request.query_param("oauth_token");
    if (!token || !service.accounts().access_token_valid(*token))
      return Reply::json(401, {{"statusCode", 401}, {"message", "invalid access token"}});
    return Reply::empty(101);
  });
}

std::size_t EventsSocket::count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->records.size();
}

SocketRecord EventsSocket::record(std::size_t index) const {
  std::lock_guard lock(impl_->mutex);
  return impl_->records.at(index);
}

// Counts every connection accepted so far, closed ones included.
bool EventsSocket::wait_for_count(std::size_t n, std::chrono::milliseconds limit) const {
  return impl_->wait(limit, [&] { return impl_->records.size() >= n; });
}

bool EventsSocket::wait_for_received(std::size_t index, std::size_t n,
                                     std::chrono::milliseconds limit) const {
  // The size check keeps records[index] in range while that connection is not yet accepted.
  return impl_->wait(
      limit, [&] { return impl_->records.size() > index && impl_->records[index].received.size() >= n; });
}

bool EventsSocket::wait_until_closed(std::size_t index, std::chrono::milliseconds limit) const {
  return impl_->wait(limit, [&] { return impl_->records.size() > index && !impl_->records[index].open; });
}

void EventsSocket::send_text(std::size_t index, std::string text) {
  impl_->push(index, {Command::Kind::text, std::move(text), {}});
}

void EventsSocket::send_binary(std::size_t index, std::string data) {
  impl_->push(index, {Command::Kind::binary, std::move(data), {}});
}

void EventsSocket::send_ping(std::size_t index, std::string payload) {
  impl_->push(index, {Command::Kind::ping, std::move(payload), {}});
}

void EventsSocket::close(std::size_t index, std::optional<uint16_t> code) {
  impl_->push(index, {Command::Kind::close, {}, code});
}

void EventsSocket::send_raw(std::size_t index, std::string bytes) {
  impl_->push(index, {Command::Kind::raw, std::move(bytes), {}});
}

void EventsSocket::drop(std::size_t index) {
  impl_->push(index, {Command::Kind::drop, {}, {}});
}

}  // namespace quorvel::fake
