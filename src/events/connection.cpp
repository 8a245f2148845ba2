/*
 * Runs one event-stream connection from token to end. events_run_connection gets an access token
 * and opens the socket with the presence read at that moment. It then installs the outbound queue,
 * spawns events_writer_task and runs read_loop. The loop ends on the reconnect signal, the silence
 * limit, a read error, a Close, or a message whose rule ends it. Whichever way it ends, an
 * exception included, the outbound queue is emptied and the writer aborted before the outcome is
 * returned. next_event races the reconnect signal against a timed read of the next message.
 */
#include <exception>
#include <utility>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/clock.hpp"
#include "base/json.hpp"
#include "base/url.hpp"
#include "runtime/runtime.hpp"
#include "runtime/task.hpp"
#include "src/auth/state.hpp"
#include "src/auth/tokens.hpp"
#include "src/events/events.hpp"
#include "src/events/events_state.hpp"
#include "src/events/messages.hpp"
#include "src/http.hpp"
#include "src/prefs/prefs_store.hpp"

namespace quorvel::events {

namespace {

namespace asio = boost::asio;

using Ended = std::expected<void, std::string>;

std::string_view presence_name(bool foreground) {
  return foreground ? "foreground" : "background";
}

Ended failed(std::string text) {
  return std::unexpected(std::move(text));
}

// What the service's Close means: its revocation code signs the user out when it is for this connection's
// grant (or either grant is unknown).
Ended on_close(const framework::App& app, const WsMessage& close, const std::optional<std::string>& grant) {
  // Every Close, including this one after the sign-out, ends the connection as a failure.
  if (close.close_code == kCloseSessionRevoked && events_is_current_grant(app, grant))
    auth_sign_out_locally(app, kSignOutSessionRevoked);
  return failed("closed");
}

// Waits for the reconnect signal or the next message, whichever comes first; nullopt when the reconnect
// signal came, else the read's outcome (TimedOut after the silence limit).
asio::awaitable<std::optional<std::expected<std::expected<WsMessage, WsReadError>, runtime::TimedOut>>>
next_event(EventsState& state, WsReceiver& receiver) {
  auto executor = co_await asio::this_coro::executor;
  auto [order, reconnect_failure, read_failure, read] =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(executor, state.reconnect.wait(), asio::deferred),
          asio::co_spawn(executor, runtime::timeout(kSilenceLimit, receiver.read()), asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  (void)order;
  // A wake-up the wait took is never dropped, even when a message came at the same moment.
  if (!reconnect_failure) co_return std::nullopt;
  // Reached only when the read finished first; an exception thrown by the read's task is passed to
  // the caller.
  if (read_failure) std::rethrow_exception(read_failure);
  co_return std::move(read);
}

asio::awaitable<Ended> read_loop(const framework::App& app, EventsState& state, WsReceiver& receiver,
                                 const std::optional<std::string>& grant) {
  for (;;) {
    auto event = co_await next_event(state, receiver);
    // The reconnect signal ends the connection as a success.
    if (!event) co_return Ended();
    // The outer expected failed, meaning kSilenceLimit passed with no message of any kind.
    if (!*event) co_return failed("no frames for 75 s");
    auto& read = **event;
    if (!read) {
      if (read.error().kind == WsReadError::Kind::ended) co_return failed("server closed the connection");
      co_return failed(fmt::format("read failed: {}", read.error().reason));
    }
    // Stamped for every kind, pings and pongs included, before the kind is looked at.
    state.status.lock()->last_event_at = base::now_ms();
    switch (read->kind) {
      case WsMessageKind::text: {
        auto message = base::json_parse_ordered(read->data);
        // Text that does not parse as JSON is skipped, and the loop reads on.
        if (!message) break;
        if (events_handle_message(app, std::move(*message)) == MessageOutcome::end) co_return Ended();
        break;
      }
      case WsMessageKind::close:
        co_return on_close(app, *read, grant);
      case WsMessageKind::binary:
      case WsMessageKind::ping:
      case WsMessageKind::pong:
        break;
    }
  }
}

}  // namespace

std::string events_url(std::string_view base_url, std::string_view token, bool foreground) {
  // With foreground false the query ends in "&presence=background"; the token is percent-encoded
  // so it cannot break the query.
  return fmt::format("{}/ws/user/events?oauth_token={}&presence={}", base_url, base::percent_encode(token),
                     presence_name(foreground));
}

asio::awaitable<Ended> events_run_connection(framework::App app) {
  EventsState& state = app.state<EventsState>();
  // An error means the token could not be obtained; an empty answer means no one is signed in.
  auto token = co_await auth_ensure_access_token(app, kTokenMarginMs);
  if (!token) co_return failed(fmt::format("no access token ({})", token.error().message));
  if (!*token) co_return failed("signed out");
  // Read once at connect, so a later Close is judged against the grant this connection began with.
  const auto grant = events_current_grant_id(app);
  const std::string base_url = config_snapshot(app.state<ConfigState>()).ws_base_url;
  // Read before the URL is built and then passed to events_open_outbound, which reports the
  // presence if it has changed since.
  const bool foreground = state.foreground.load();

  auto connection =
      co_await ws_connect(events_url(base_url, (*token)->token, foreground), http_user_agent(), state.client);
  if (!connection) {
    switch (connection.error().kind) {
      case WsConnectError::Kind::bad_url:
        co_return failed(fmt::format("bad url: {}", connection.error().reason));
      case WsConnectError::Kind::unauthorized:
        (void)co_await auth_force_refresh(app);
        co_return failed("handshake rejected (401)");
      case WsConnectError::Kind::failed:
        break;
    }
    co_return failed(fmt::format("connect failed: {}", connection.error().reason));
  }

  auto [queue, queued] = runtime::channel<std::string>();
  events_open_outbound(state, std::move(queue), foreground);
  state.status.lock()->connected = true;
  runtime::TaskHandle writer =
      events_runtime(app).spawn(events_writer_task(std::move(connection->sender), std::move(queued)));

  std::exception_ptr aborted;
  Ended ended;
  try {
    // An exception is held rather than let through, so the cleanup below runs on every path.
    ended = co_await read_loop(app, state, connection->receiver, grant);
  } catch (...) {
    aborted = std::current_exception();
  }
  // Emptied first, so events_send and events_set_presence drop messages instead of queuing them
  // for a writer that is being aborted.
  state.outbound.lock()->reset();
  writer.abort();
  if (aborted) std::rethrow_exception(aborted);
  co_return ended;
}

asio::awaitable<void> events_writer_task(WsSender sender, runtime::Receiver<std::string> queue) {
  for (;;) {
    auto text = co_await queue.receive();
    // An empty receive means the queue has closed.
    if (!text) break;
    if (!co_await sender.send_text(std::move(*text))) break;
  }
  // Reached on both ends, whether the queue closed or a send failed.
  co_await sender.close();
}

}  // namespace quorvel::events
