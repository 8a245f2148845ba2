#pragma once

// The loopback listener of a browser sign-in: a small HTTP server on 127.0.0.1 at a port the system picks,
// where the service's sign-in page sends the browser back. It serves from the moment it is bound, on a
// thread of its own, each connection on its own: "/callback" (any method) gets the success or failure page
// and hands its query to the sign-in, once; any other path gets 404 with an empty body. A connection that
// sends nothing or half a request within the read time-out, a malformed request and one whose head is over
// 8 KiB are closed without an answer that counts, and the wait goes on.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/one_shot.hpp"

namespace quorvel {

// The most bytes of a request's head the listener reads.
inline constexpr std::size_t kLoopbackHeadLimit = 8 * 1024;
// Connections served at once; more wait to be accepted until one ends.
inline constexpr std::size_t kLoopbackMostConnections = 16;
// The pause after an accept that failed (out of descriptors, say) before the next.
inline constexpr std::chrono::milliseconds kLoopbackAcceptRetry{100};

// The HTML page the browser shows at "/callback".
std::string loopback_page(bool success);

// What the listener makes of the bytes of a connection so far.
struct LoopbackRequest {
  enum class State { incomplete, complete, refused };
  State state = State::incomplete;
  // The request's target as sent (complete only).
  std::string target;
};
// Reads one HTTP/1 request head from the start of `bytes` (anything after the head is not looked at). Over
// kLoopbackHeadLimit without a complete head, or not HTTP: refused.
LoopbackRequest loopback_read_request(std::string_view bytes);

struct LoopbackAnswer {
  unsigned status = 404;
  bool page = false;  // the body is an HTML page
  std::string body;
  // The query of a request for "/callback" (the text after the target's first "?", empty when none).
  std::optional<std::string> callback_query;
};
// The answer to a request for `target`: "/callback" exactly (the text before the first "?") gets 200 with
// the failure page when any "&"-separated piece of the raw query begins with "error=", else the success page.
LoopbackAnswer loopback_answer(std::string_view target);

struct LoopbackOptions {
  // How long a connection may take to send its request's head.
  std::chrono::milliseconds read_timeout{5000};
};

class LoopbackServer {
 public:
  // Binds 127.0.0.1:0 and starts serving; the error text of a bind that failed.
  static std::expected<std::unique_ptr<LoopbackServer>, std::string> bind(LoopbackOptions options = {});
  // Stops serving and closes the port; connections still open are closed.
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  uint16_t port() const;
  // Brings the query of the first callback request; later ones are answered but not brought.
  runtime::OneShotReceiver<std::string>& callback();

  struct Impl;

 private:
  explicit LoopbackServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvel
