/*
 * Keeps the program's own recent notes, keyed by path with ASCII letters lowercased, and answers
 * whether a watcher or completion event matches one. add first drops expired notes from the front
 * of the time-ordered queue, then stamps the new note in the map and appends it to the queue.
 * is_echo only reads. Both work under the same lock, and has checks each stamp's age itself, so a
 * note that is past the window but not yet pruned never counts.
 */
#include "src/drive/own_changes.hpp"

#include <algorithm>
#include <chrono>

#include "base/text.hpp"

namespace quorvel::drive {

namespace {

constexpr auto kWindow = std::chrono::seconds(5);

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

}  // namespace

void OwnChanges::add(std::string_view rel, Kind kind) {
  std::string key = base::ascii_lower(rel);
  auto noted = noted_.lock_even_if_poisoned();
  // Read under the lock, so the notes queue up in time order and expire from the front.
  const base::Instant now = base::mono_now();
  // A path can have later notes than its expiring queue entry, so its map entry goes only when its
  // newest kind is also past the window. Example: notes at 0 s and 3 s keep the entry when the 0 s
  // one expires at 5 s.
  while (!noted->order.empty() && now - noted->order.front().first >= kWindow) {
    const std::string& path = noted->order.front().second;
    // A path noted again since keeps its later notes.
    if (auto it = noted->at.find(path);
        it != noted->at.end() && now - **std::max_element(it->second.begin(), it->second.end()) >= kWindow)
      noted->at.erase(it);
    noted->order.pop_front();
  }
  // The map keeps only the latest stamp for each kind, while the queue gets one entry for every
  // call.
  noted->at[key][kind] = now;
  noted->order.emplace_back(now, std::move(key));
}

bool OwnChanges::has(const Noted& noted, std::string_view key, Kind kind, base::Instant now) {
  auto it = noted.at.find(key);
  // A missing path, a kind never noted, or a stamp 5 s old or more all answer false.
  return it != noted.at.end() && it->second[kind] && now - *it->second[kind] < kWindow;
}

void OwnChanges::note(std::string_view rel) {
  add(rel, kTouched);
}

void OwnChanges::note_gone(std::string_view rel) {
  add(rel, kGone);
}

void OwnChanges::note_moved(std::string_view from, std::string_view to) {
  // The source gets kGone, so removals at or below it are echoes, and kMoveSource, so a rename
  // away from it is.
  add(from, kGone);
  add(from, kMoveSource);
  add(to, kTouched);
}

bool OwnChanges::is_echo(const LocalEvent& event) {
  auto noted = noted_.lock_even_if_poisoned();
  const base::Instant now = base::mono_now();
  return std::visit(Overloaded{
                        [&](const LocalChanged& changed) {
                          return has(*noted, base::ascii_lower(changed.path), kTouched, now);
                        },
                        [&](const LocalRenamed& renamed) {
                          const std::string from = base::ascii_lower(renamed.from);
                          return (has(*noted, from, kMoveSource, now) || has(*noted, from, kTouched, now)) &&
                                 has(*noted, base::ascii_lower(renamed.to), kTouched, now);
                        },
                        [&](const LocalRemoved& removed) {
                          // The item itself or a folder above it, each looked up once.
                          const std::string key = base::ascii_lower(removed.path);
                          // Tries each prefix that ends before a slash, then the whole key: for
                          // "a/b/c" it tries "a", "a/b", then "a/b/c" (with npos, substr takes
                          // everything).
                          for (std::size_t end = key.find('/');; end = key.find('/', end + 1)) {
                            if (has(*noted, std::string_view(key).substr(0, end), kGone, now)) return true;
                            if (end == std::string::npos) return false;
                          }
                        },
                    },
                    event);
}

}  // namespace quorvel::drive
