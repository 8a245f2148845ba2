/*
 * Keeps the event stream connected while notifications are enabled and the user is signed in.
 * events_start spawns one supervisor task per app, guarded by the `started` flag. The supervisor
 * runs one connection at a time. After each connection it clears the connected status and the
 * outbound state, then waits out a jittered back-off before reconnecting. `attempt` numbers the
 * back-offs. Signalling `retry` ends a wait early; notifications_enable resets `attempt` to 0 and
 * signals `retry`.
 */
#include <algorithm>
#include <random>

#include "base/log.hpp"
#include "runtime/runtime.hpp"
#include "runtime/task.hpp"
#include "src/auth/state.hpp"
#include "src/events/events.hpp"
#include "src/events/events_state.hpp"
#include "src/prefs/prefs_store.hpp"

namespace quorvel::events {

namespace {

// The delay falls uniformly between the base and twice the base, so for n = 0 it is 500 to 1000
// ms; each thread seeds its own generator once.
base::milliseconds backoff_delay(uint32_t n) {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  const int64_t base = events_backoff_base(n).count();
  std::uniform_int_distribution<int64_t> jitter(0, base);
  return base::milliseconds(base + jitter(generator));
}

}  // namespace

// Doubles per attempt and is capped at 30 s: n = 0 gives 500 ms, n = 5 gives 32 units or 16 s, and
// n = 6 or more gives 64, capped to 60 units. Clamping n to 6 keeps the shift in range for any n.
base::milliseconds events_backoff_base(uint32_t n) {
  const uint32_t units = std::min<uint32_t>(uint32_t{1} << std::min<uint32_t>(n, 6), 60);
  return base::milliseconds(int64_t{units} * 500);
}

// Prefers the runtime of the calling thread and falls back to the app's.
runtime::Runtime& events_runtime(const framework::App& app) {
  runtime::Runtime* current = runtime::Runtime::current();
  return current ? *current : app.runtime();
}

// exchange returns the previous value, so only the first call spawns; nothing here clears the
// flag.
void events_start(const framework::App& app) {
  if (app.state<EventsState>().started.exchange(true)) return;
  events_runtime(app).spawn(events_supervisor_task(app));
}

std::optional<std::string> events_current_grant_id(const framework::App& app) {
  auto session = auth_current_session(app);
  if (!session) return std::nullopt;
  return session->grant_id;
}

// Unknown on either side counts as a match; only two known, differing grants give false.
bool events_is_current_grant(const framework::App& app, const std::optional<std::string>& grant) {
  const auto stored = events_current_grant_id(app);
  if (!grant || !stored) return true;
  return *grant == *stored;
}

boost::asio::awaitable<void> events_supervisor_task(framework::App app) {
  EventsState& state = app.state<EventsState>();
  auto signed_in = auth_state(app).signed_in.subscribe();
  for (;;) {
    if (!config_snapshot(app.state<ConfigState>()).notifications_enabled || !signed_in.get()) {
      // Only a change of the sign-in can make a difference: the configuration is fixed for the run.
      if (!co_await signed_in.changed()) co_return;
      continue;
    }
    auto ended = co_await events_run_connection(app);
    if (!ended) log::info(kEventsLog, "events socket closed: {}", ended.error());
    state.status.lock()->connected = false;
    state.outbound.lock()->reset();
    // Signed out: the next connection waits for the next sign-in, not for a back-off.
    if (!auth_is_signed_in(app)) continue;
    // fetch_add yields the count before this attempt, so the first back-off uses n = 0 and reports
    // attempt 1.
    const uint32_t n = state.attempt.fetch_add(1);
    state.status.lock()->reconnect_attempt = n + 1;
    (void)co_await runtime::timeout(backoff_delay(n), state.retry.wait());
  }
}

}  // namespace quorvel::events
