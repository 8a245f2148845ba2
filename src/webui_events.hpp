#pragma once

// What the web UI tells the shell by events rather than commands: the route each window shows and whether it
// has the focus, the state of its voice client, and named timing marks. The handlers only read the payload
// and store or log it; none answers. A payload that is not exactly of its shape (a required key missing, a
// key given twice, a value of the wrong type, text that is not a JSON object) is dropped without a trace.

#include <optional>
#include <string_view>

#include "framework/app.hpp"
#include "framework/types.hpp"
#include "src/notify/notify_state.hpp"

namespace quorvel {

inline constexpr std::string_view kRouteFocusEvent = "quorvel://route-focus";
inline constexpr std::string_view kVoiceStateEvent = "quorvel://voice-state";
inline constexpr std::string_view kPerfMarkEvent = "quorvel://perf-mark";

struct VoiceState {
  bool registered = false;
  std::optional<bool> in_call;
};

struct PerfMark {
  std::string name;
};

// The payload readers: none for anything but an object of the event's shape. Unknown keys are ignored.
std::optional<notify::RouteFocus> route_focus_read(std::string_view text);
std::optional<VoiceState> voice_state_read(std::string_view text);
std::optional<PerfMark> perf_mark_read(std::string_view text);

// Stores the report in the focus map of NotifyState under its window's label, replacing that window's
// entry. Accepted only from the window it names: a report whose windowLabel is not the sending window's
// label (or that no window sent) is dropped, so no window can speak for another. Main thread.
void on_route_focus(const framework::App& app, const framework::Event& event);
// Sets voice_registered, then in_call (false when absent or null), of WindowsState; two separate swaps.
void on_voice_state(const framework::App& app, const framework::Event& event);
// Logs at info "perf: {} at {} ms after app start" with the mark's name and the whole milliseconds since the
// start instant. Control characters of the name are written escaped, so a page cannot forge log lines.
void on_perf_mark(const framework::Event& event);

// Listens to the three events with the handlers above, for every window. Call once (the setup step).
void webui_events_listen(const framework::App& app);

}  // namespace quorvel
