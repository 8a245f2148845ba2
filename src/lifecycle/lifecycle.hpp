#pragma once

// Sleep, wake, network changes, clock jumps and exit. The three signs of a break (a wake from sleep, a change
// of connectivity, a jump of the wall clock) become one debounced resume: a log line, "quorvel://resume" to
// every window and a task that renews the access token and reconnects the event stream. Closing windows never
// ends the program; an exit with a code saves the preferences with the open pop-outs and installs a waiting
// update first.

#include <cstdint>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "framework/app.hpp"
#include "platform/network.hpp"

namespace quorvel::lifecycle {

inline constexpr std::string_view kLifecycleLog = "quorvel_desktop_lib::lifecycle";
inline constexpr std::string_view kNativeLog = "quorvel_desktop_lib::lifecycle::native";
inline constexpr std::string_view kLifecycleThreadName = "quorvel-lifecycle";
inline constexpr std::string_view kResumeEvent = "quorvel://resume";
inline constexpr std::string_view kPauseEvent = "quorvel://pause";
// A resume within this many whole seconds of the last one taken is dropped.
inline constexpr int64_t kResumeDebounceSeconds = 4;

// The common resume: does nothing before the setup step kept the application handle, or within 5 s of the
// last resume taken (monotonic, whole seconds); otherwise logs "resuming ({})", sends "quorvel://resume" to
// every window and spawns lifecycle_resume_task. Any thread; never blocks on the main thread. Of concurrent
// calls at most one is taken ("resume lock").
void lifecycle_resume(std::string_view reason);

// After a resume: the access token made good for two more minutes (its answer dropped), then the event stream
// reconnected at once, whatever the token gave.
boost::asio::awaitable<void> lifecycle_resume_task(framework::App app);

// The suspend/resume callback (a system thread). 4: "system is going to sleep" and "quorvel://pause" to every
// window; 7 and 18: a "power resume"; anything else: nothing. Always answers 0.
std::uint32_t lifecycle_power_callback(std::uint32_t event_type);
// The connectivity callback (a system thread): every change is a "network change" resume.
void lifecycle_network_callback(const platform::NetworkConnectivityHint& hint);

// "WIN32_ERROR(5)": a system error code as the registration warnings show it.
std::string win32_error_display(std::uint32_t code);

// The run-event handler (main thread). An exit request without a code (the last window went away) is
// prevented; one with a code saves the preferences with the open pop-outs, installs a waiting update, and
// lets the exit go on.
void on_run_event(const framework::App& app, const framework::RunEvent& event);

// Tests only: forgets the last resume taken.
void lifecycle_forget_for_tests();

}  // namespace quorvel::lifecycle
