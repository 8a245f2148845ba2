#pragma once

// The sign-in in progress, as the account state holds it behind "pending lock": the flag that cancels it and,
// while it waits for its callback as a deep link, the sending end of the channel the link arrives on. The
// deep-link router takes the sender out under the lock, so one sign-in is answered at most once.

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "runtime/one_shot.hpp"

namespace quorvel {

// How a sign-in reaches the browser's return; set before a sign-in starts.
struct SignInOptions {
  // Acts as if the loopback listener could not be bound, so the sign-in waits for its deep link.
  bool loopback_bind_fails = false;
  // How long a connection to the loopback listener may take to send its request.
  std::chrono::milliseconds loopback_read_timeout{5000};
};

struct PendingSignIn {
  // Shared with the running sign-in, which reads it.
  std::shared_ptr<std::atomic<bool>> canceled = std::make_shared<std::atomic<bool>>(false);
  // The whole text of a "quorvel://auth/callback" link goes here; none once used, or for a sign-in that
  // waits on its loopback listener instead.
  std::optional<runtime::OneShotSender<std::string>> callback;
};

}  // namespace quorvel
