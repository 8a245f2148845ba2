#pragma once

// The WebSocket client of the event stream: ws and wss URLs, one connection per ws_connect, split into a
// sending and a receiving half. The socket closes once both halves are released.
//
// No time limit here is the library's own: the connect limit and every wait of the caller run on the
// runtime's clock, so tests move them on a manual clock. Error texts carry the library's reason only, never
// the URL (the access token travels in its query).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>

namespace quorvel::events {

struct WsClientSettings {
  // A PEM file of the authorities to trust for wss in place of the system's; empty for the system's.
  std::filesystem::path ca_file;
  // A longer message ends the connection with a read failure.
  std::size_t max_message_bytes = std::size_t{1} << 20;
  // Name lookup, TCP connect, TLS and the upgrade together. An attempt that runs out of time ends wherever
  // it is: a lookup that answers later connects nowhere.
  std::chrono::milliseconds connect_timeout{30'000};
  // Looks the host up in place of the system's resolver: the address to connect to, or none when the host
  // is unknown. Tests set it to hold a lookup back.
  std::function<boost::asio::awaitable<std::optional<std::string>>(std::string host)> lookup;
};

enum class WsMessageKind { text, binary, ping, pong, close };

struct WsMessage {
  WsMessageKind kind = WsMessageKind::text;
  // The payload of a text or binary message.
  std::string data;
  // The status code of a Close that carried one.
  std::optional<uint16_t> close_code;
};

struct WsConnectError {
  enum class Kind {
    bad_url,       // the URL cannot become a request
    unauthorized,  // the upgrade was refused with HTTP 401
    failed,        // any other connect, TLS or upgrade failure, the time limit included
  };
  Kind kind = Kind::failed;
  std::string reason;
};

struct WsReadError {
  enum class Kind {
    ended,   // the peer closed the connection, or the connection was already closed
    failed,  // anything else: a broken frame, a message over the limit, a reset
  };
  Kind kind = Kind::ended;
  std::string reason;
};

namespace detail {
struct WsShared;
}

class WsSender {
 public:
  explicit WsSender(std::shared_ptr<detail::WsShared> shared) : shared_(std::move(shared)) {}
  // Sends one text message, returning once it is written. The error is the library's reason.
  boost::asio::awaitable<std::expected<void, std::string>> send_text(std::string text);
  // Sends a Close without a status code.
  boost::asio::awaitable<void> close();

 private:
  std::shared_ptr<detail::WsShared> shared_;
};

class WsReceiver {
 public:
  explicit WsReceiver(std::shared_ptr<detail::WsShared> shared) : shared_(std::move(shared)) {}
  // The next message of any kind, pings and pongs included (the library answers pings itself); after a
  // Close comes the end.
  boost::asio::awaitable<std::expected<WsMessage, WsReadError>> read();

 private:
  std::shared_ptr<detail::WsShared> shared_;
};

struct WsConnection {
  WsSender sender;
  WsReceiver receiver;
};

// Connects to `url` ("ws://" or "wss://"), verifying a wss server's chain and host name (with SNI for a host
// name), and upgrades with "User-Agent" `user_agent`. A task of the runtime; the socket runs on its strand.
boost::asio::awaitable<std::expected<WsConnection, WsConnectError>> ws_connect(std::string url,
                                                                               std::string user_agent,
                                                                               WsClientSettings settings);

}  // namespace quorvel::events
