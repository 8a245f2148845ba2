#pragma once

// What the program knows of its windows during one run: the events held for the main window until its web UI
// is ready, when the main window was built, the counters of the hide/show generations and of the pop-outs,
// the time of the last focus change, and the flags of the main window and the voice client.

#include <atomic>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/clock.hpp"
#include "base/locked.hpp"

namespace quorvel::windows {

// An event for the main window that arrived before its web UI was ready.
struct QueuedEvent {
  std::string event;
  nlohmann::json payload;
};

// The most events held for a main window that is not ready; the oldest go first.
inline constexpr std::size_t kMainQueueLimit = 20;

struct WindowsState {
  // Oldest first. `main_ready` is read and written under this lock where it decides between sending and
  // queueing, so no event is stranded in the queue of a ready window.
  base::Locked<std::deque<QueuedEvent>> queue{"queue lock"};
  // Monotonic time of the latest build of the main window; set on every build, never cleared.
  base::Locked<std::optional<base::Instant>> main_created_at{"start lock"};
  // Raised by every show and hide of the main window; an unload acts only on an unchanged value.
  std::atomic<uint64_t> visibility_generation{0};
  // Pop-outs opened in this run.
  std::atomic<uint64_t> popout_counter{0};
  // Monotonic time of the last focus change of any window but quick chat (the updater's idle watch).
  base::Locked<std::optional<base::Instant>> last_activity{"activity lock"};
  // Counts the builds of the main window; a fallback acts only on the build it was armed for.
  std::atomic<uint64_t> main_builds{0};
  // The build a waiting 4 s app_ready fallback was armed for; 0 when none waits.
  std::atomic<uint64_t> ready_fallback_for{0};
  // The main window's web UI has called app_ready since the window was built.
  std::atomic<bool> main_ready{false};
  // Started with "--hidden" and nobody has asked for the main window since.
  std::atomic<bool> start_hidden{false};
  std::atomic<bool> voice_registered{false};
  std::atomic<bool> in_call{false};
};

}  // namespace quorvel::windows
