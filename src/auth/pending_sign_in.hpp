#pragma once

// The sign-in in progress, as the account state holds it behind "pending lock": the flag that cancels it and,
// while it waits for its callback as a deep link, the sending end of the channel the link arrives on. The
// deep-link router takes the sender out under the lock, so one sign-in is answered at most once.

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "runtime/one_shot.hpp"

namespace quorvel {

struct PendingSignIn {
  // Shared with the running sign-in, which reads it.
  std::shared_ptr<std::atomic<bool>> canceled = std::make_shared<std::atomic<bool>>(false);
  // The whole text of a "quorvel://auth/callback" link goes here; none once used, or for a sign-in that
  // waits on its loopback listener instead.
  std::optional<runtime::OneShotSender<std::string>> callback;
};

}  // namespace quorvel
