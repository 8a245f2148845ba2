#include "src/deep_links/auth_callback.hpp"

#include <optional>
#include <utility>

namespace quorvel::deep_links {

bool auth_callback_hand_over(AuthState& auth, const std::string& link) {
  auto pending = auth.pending.lock();
  if (!*pending || !(*pending)->callback) return false;
  // Out of the slot first: whatever the send gives, this sign-in is never answered twice.
  auto sender = std::exchange((*pending)->callback, std::nullopt);
  return sender->send(link);
}

}  // namespace quorvel::deep_links
