#include "src/notify/notify_state.hpp"

namespace quorvel::notify {

bool notify_mark_seen(NotifyState& state, std::string_view id) {
  auto seen = state.seen.lock();
  if (seen->ids.contains(id)) return false;
  seen->ids.insert(seen->order.emplace_back(id));
  if (seen->order.size() > SeenSet::kSeenLimit) {
    seen->ids.erase(seen->order.front());
    seen->order.pop_front();
  }
  return true;
}

bool string_set_contains(const std::set<std::string>& set, std::string_view text) {
  return set.contains(std::string(text));
}

}  // namespace quorvel::notify
