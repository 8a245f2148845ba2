/*
 * Lists the paths a local event touches: a rename gives its old path then its new one, a change or
 * removal gives its single path.
 */
#include "src/drive/engine/local_event.hpp"

namespace quorvel::drive {

std::vector<std::string> local_event_paths(const LocalEvent& event) {
  if (const auto* renamed = std::get_if<LocalRenamed>(&event)) return {renamed->from, renamed->to};
  if (const auto* changed = std::get_if<LocalChanged>(&event)) return {changed->path};
  return {std::get<LocalRemoved>(event).path};
}

}  // namespace quorvel::drive
