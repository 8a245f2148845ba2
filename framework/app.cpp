/*
 * App methods forward to the shared AppCore, and every copy of App holds the same core through the
 * shared_ptr. State lookups go through the core's type-indexed map. Window handles are built from
 * the core and a label. Monitor queries go straight to the platform window service. Emits wrap the
 * event name and payload in an Event, with an optional target label.
 */
#include "framework/app.hpp"

#include <utility>

#include "base/fatal.hpp"
#include "framework/detail/app_core.hpp"

namespace quorvel::framework {

// The pointer stays owned by the map entry; it is null when the type was never registered, and the
// templates cast it to T.
void* App::find_state(std::type_index type) const {
  auto found = core_->states.find(type);
  return found == core_->states.end() ? nullptr : found->second.get();
}

void* App::state_or_die(std::type_index type) const {
  if (void* state = find_state(type)) return state;
  // The message carries type.name(), whose text the C++ implementation chooses.
  base::fatal(std::string("state `") + type.name() + "` is not registered with the application");
}

std::vector<Facility*> App::facilities() const {
  std::vector<Facility*> all;
  // Ownership stays with the core; the vector holds only borrowed pointers.
  for (const auto& facility : core_->facilities) all.push_back(facility.get());
  return all;
}

Result<Window> App::create_window(WindowSettings settings) const {
  return core_->create_window(std::move(settings));
}

std::optional<Window> App::window(std::string_view label) const {
  // Existence is checked only at the time of the call; the returned Window is built from the core
  // and the label.
  if (!core_->find_window(label)) return std::nullopt;
  return Window(core_, std::string(label));
}

std::vector<Window> App::windows() const {
  std::vector<Window> all;
  for (auto& label : core_->window_labels()) all.emplace_back(core_, std::move(label));
  return all;
}

std::vector<Monitor> App::monitors() const {
  return core_->ui.windows->monitors();
}

std::optional<Monitor> App::primary_monitor() const {
  return core_->ui.windows->primary_monitor();
}

std::optional<Monitor> App::monitor_from_point(PhysicalPosition point) const {
  return core_->ui.windows->monitor_from_point(point);
}

Result<PhysicalPosition> App::cursor_position() const {
  // The cursor query goes through on_main so it runs on the main thread; a platform error is
  // converted with from_platform.
  return core_->on_main<PhysicalPosition>([&]() -> Result<PhysicalPosition> {
    auto position = core_->ui.windows->cursor_position();
    if (!position) return std::unexpected(from_platform(position.error()));
    return *position;
  });
}

Result<void> App::emit(const std::string& event, const Json& payload) const {
  // No label means the event goes to every listening page and to the program's listeners.
  return core_->emit(Event{event, payload, std::nullopt}, std::nullopt);
}

Result<void> App::emit_ordered(const std::string& event, std::string payload_text,
                               const std::optional<std::string>& label) const {
  // The payload is already text, so the Json stays null; PayloadRead::from_text makes the core
  // deliver the text as written, which keeps the members' order.
  return core_->emit(Event{event, Json(), std::nullopt, std::move(payload_text)}, label,
                     detail::PayloadRead::from_text);
}

Result<void> App::emit_payload_text(const std::string& event, std::string payload_text) const {
  // A null label makes this a broadcast, like emit().
  return emit_ordered(event, std::move(payload_text), std::nullopt);
}

Result<void> App::emit_to(const std::string& label, const std::string& event, const Json& payload) const {
  return core_->emit(Event{event, payload, std::nullopt}, label);
}

ListenerId App::listen(const std::string& event, EventHandler handler) const {
  return core_->listen(event, std::move(handler));
}

void App::unlisten(ListenerId id) const {
  core_->unlisten(id);
}

bool App::is_main_thread() const {
  return core_->loop.is_main_thread();
}

bool App::post(std::function<void()> work) const {
  return core_->loop.post(std::move(work));
}

runtime::Runtime& App::runtime() const {
  return *core_->runtime;
}

EventLoop& App::loop() const {
  return core_->loop;
}

const Config& App::config() const {
  return core_->config;
}

const std::vector<std::string>& App::args() const {
  return core_->args;
}

}  // namespace quorvel::framework
