#include "src/webui_events.hpp"

#include <chrono>
#include <cstdint>
#include <string>

#include "base/clock.hpp"
#include "base/json_record.hpp"
#include "base/log.hpp"
#include "src/startup/run.hpp"
#include "src/windows/windows_state.hpp"

namespace quorvel {

namespace {

namespace json = base::json;

const auto& route_focus_record() {
  static const auto record = json::Record<notify::RouteFocus>("RouteFocus")
                                 .required("route", &notify::RouteFocus::route)
                                 .required("focused", &notify::RouteFocus::focused)
                                 .optional("threadId", &notify::RouteFocus::thread_id)
                                 .required("windowLabel", &notify::RouteFocus::window_label);
  return record;
}

const auto& voice_state_record() {
  static const auto record = json::Record<VoiceState>("VoiceState")
                                 .required("registered", &VoiceState::registered)
                                 .optional("inCall", &VoiceState::in_call);
  return record;
}

const auto& perf_mark_record() {
  static const auto record = json::Record<PerfMark>("PerfMark").required("name", &PerfMark::name);
  return record;
}

template <class R>
std::optional<typename R::value_type> read_or_drop(std::string_view text, const R& record) {
  auto value = json::read(text, record);
  if (!value) return std::nullopt;
  return std::move(*value);
}

// The page wrote the payload; the text as written keeps a repeated key that a parsed value would hide.
std::string payload_text(const framework::Event& event) {
  return event.payload_text ? *event.payload_text : event.payload.dump();
}

int64_t ms_since_start() {
  const base::Instant start = startup::app_start_instant();
  // The clock's zero stands for a start-up that never ran (a test, or a tool without one).
  if (start == base::Instant{}) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(base::mono_now() - start).count();
}

}  // namespace

std::optional<notify::RouteFocus> route_focus_read(std::string_view text) {
  return read_or_drop(text, route_focus_record());
}

std::optional<VoiceState> voice_state_read(std::string_view text) {
  return read_or_drop(text, voice_state_record());
}

std::optional<PerfMark> perf_mark_read(std::string_view text) {
  return read_or_drop(text, perf_mark_record());
}

void on_route_focus(const framework::App& app, const framework::Event& event) {
  auto focus = route_focus_read(payload_text(event));
  if (!focus || event.source != focus->window_label) return;
  auto& map = app.state<notify::NotifyState>().focus;
  const std::string label = focus->window_label;
  map.lock()->insert_or_assign(label, std::move(*focus));
}

void on_voice_state(const framework::App& app, const framework::Event& event) {
  auto voice = voice_state_read(payload_text(event));
  if (!voice) return;
  auto& state = app.state<windows::WindowsState>();
  state.voice_registered.exchange(voice->registered);
  state.in_call.exchange(voice->in_call.value_or(false));
}

void on_perf_mark(const framework::Event& event) {
  auto mark = perf_mark_read(payload_text(event));
  if (!mark || !log::enabled(log::Level::info)) return;
  log::info(log::kRoot, "perf: {} at {} ms after app start", mark->name, ms_since_start());
}

void webui_events_listen(const framework::App& app) {
  app.listen(std::string(kRouteFocusEvent),
             [app](const framework::Event& event) { on_route_focus(app, event); });
  app.listen(std::string(kVoiceStateEvent),
             [app](const framework::Event& event) { on_voice_state(app, event); });
  app.listen(std::string(kPerfMarkEvent), [](const framework::Event& event) { on_perf_mark(event); });
}

}  // namespace quorvel
