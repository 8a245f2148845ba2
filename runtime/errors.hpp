#pragma once

// Results of the runtime's waits that are not values: a peer that went away, a time limit that passed, a
// blocking job that ended by an exception. Plain tags, so callers can put them in std::expected.

#include <string>

namespace quorvel::runtime {

// The other end of a channel, one-shot or watched value is gone and nothing more will come.
struct Closed {
  friend bool operator==(Closed, Closed) = default;
};

// timeout() gave up before the operation finished.
struct TimedOut {
  friend bool operator==(TimedOut, TimedOut) = default;
};

// Why a try_receive() found nothing.
enum class TryReceiveError {
  empty,   // nothing yet; a later value may come
  closed,  // nothing now and nothing ever: the senders are gone
};

// A blocking job left by an exception; `what` is the exception's text ("unknown exception" for a non-standard
// one).
struct JobFailed {
  std::string what;
  friend bool operator==(const JobFailed&, const JobFailed&) = default;
};

}  // namespace quorvel::runtime
