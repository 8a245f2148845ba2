#include "src/drive/own_changes.hpp"

#include <chrono>

#include "base/text.hpp"

namespace quorvel::drive {

namespace {
constexpr auto kWindow = std::chrono::seconds(5);
}  // namespace

void OwnChanges::note(std::string_view rel) {
  std::string key = base::ascii_lower(rel);
  auto noted = noted_.lock_even_if_poisoned();
  // Read under the lock, so the notes queue up in time order and expire from the front.
  const base::Instant now = base::mono_now();
  while (!noted->order.empty() && now - noted->order.front().first >= kWindow) {
    auto& [at, path] = noted->order.front();
    // A path noted again since keeps its later note.
    if (auto it = noted->at.find(path); it != noted->at.end() && it->second == at) noted->at.erase(it);
    noted->order.pop_front();
  }
  noted->at.insert_or_assign(key, now);
  noted->order.emplace_back(now, std::move(key));
}

bool OwnChanges::is_recent(std::string_view rel) {
  const std::string key = base::ascii_lower(rel);
  auto noted = noted_.lock_even_if_poisoned();
  const base::Instant now = base::mono_now();
  // The path itself or a folder above it, each looked up once.
  for (std::size_t end = key.find('/');; end = key.find('/', end + 1)) {
    std::string_view prefix = std::string_view(key).substr(0, end);
    if (auto it = noted->at.find(prefix); it != noted->at.end() && now - it->second < kWindow) return true;
    if (end == std::string::npos) return false;
  }
}

}  // namespace quorvel::drive
