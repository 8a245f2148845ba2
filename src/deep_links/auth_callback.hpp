#pragma once

// The hand-over of a sign-in callback link to the sign-in that waits for it.

#include <string>

#include "src/auth/state.hpp"

namespace quorvel::deep_links {

// Takes the waiting sign-in's sender out of "pending lock" and sends it the whole link text. False when
// nobody waits: an empty slot, a sender already used, or a sign-in that stopped listening. Any thread.
bool auth_callback_hand_over(AuthState& auth, const std::string& link);

}  // namespace quorvel::deep_links
