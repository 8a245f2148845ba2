#pragma once

// The service's event stream, "/ws/user/events" on both listeners. The upgrade is a route of the fake
// service: it answers 401 unless "oauth_token" is a live access token, and a test can make it answer any
// status, stall or drop with FakeService::behave like any other path. Each accepted connection is recorded
// with its query and the texts the client sent, and a test plays the service on it: text, binary and ping
// messages, a Close with any code, raw bytes (a frame that breaks the protocol), or a TCP end without a
// Close. Keeping silent is doing nothing.
//
// Every method may be called from any thread; what is sent goes out on the server's thread in call order.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fake_service/fake_service.hpp"

namespace quorvel::fake {

inline constexpr std::string_view kEventsPath = "/ws/user/events";

struct SocketRecord {
  std::string query;  // as sent
  std::optional<std::string> token;
  std::optional<std::string> presence;
  Headers headers;  // of the upgrade request, names in lower case
  bool tls = false;
  std::vector<std::string> received;  // text messages from the client, in order
  bool client_closed = false;         // the client sent a Close
  bool open = true;
};

class EventsSocket {
 public:
  EventsSocket();
  ~EventsSocket();
  EventsSocket(const EventsSocket&) = delete;
  EventsSocket& operator=(const EventsSocket&) = delete;

  // Registers the upgrade route.
  void install(FakeService& service);

  // Connections accepted so far.
  std::size_t count() const;
  SocketRecord record(std::size_t index) const;

  // Real-time waits for what the client does over the sockets; false when `limit` passed first.
  bool wait_for_count(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  bool wait_for_received(std::size_t index, std::size_t n,
                         std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  bool wait_until_closed(std::size_t index, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

  void send_text(std::size_t index, std::string text);
  void send_binary(std::size_t index, std::string data);
  void send_ping(std::size_t index, std::string payload = {});
  // A Close with `code`; without one when `code` is empty.
  void close(std::size_t index, std::optional<uint16_t> code);
  // Bytes written as they are, outside the WebSocket layer.
  void send_raw(std::size_t index, std::string bytes);
  // Ends TCP without a Close.
  void drop(std::size_t index);

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvel::fake
