#include "src/drive/own_changes.hpp"

#include <chrono>

#include "base/text.hpp"

namespace quorvel::drive {

namespace {
constexpr auto kWindow = std::chrono::seconds(5);
}  // namespace

void OwnChanges::note(std::string_view rel) {
  const base::Instant now = base::mono_now();
  auto noted = noted_.lock_even_if_poisoned();
  std::erase_if(*noted, [&](const auto& entry) { return now - entry.second >= kWindow; });
  (*noted)[base::ascii_lower(rel)] = now;
}

bool OwnChanges::is_recent(std::string_view rel) {
  const base::Instant now = base::mono_now();
  const std::string key = base::ascii_lower(rel);
  auto noted = noted_.lock_even_if_poisoned();
  for (const auto& [path, at] : *noted) {
    if (now - at >= kWindow) continue;
    if (key == path || (key.size() > path.size() && key.starts_with(path) && key[path.size()] == '/'))
      return true;
  }
  return false;
}

}  // namespace quorvel::drive
