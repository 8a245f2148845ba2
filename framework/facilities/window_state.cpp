/*
 * Keeps a label-keyed map of window positions and sizes under one mutex. init fills it from the
 * JSON file, on_window_created applies an entry to a newly built window, record updates an entry
 * from a live window, and write dumps the whole map through a temporary file and a rename. A close
 * request records that one window before writing, while the exit event records every window first.
 */
#include "framework/facilities/window_state.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "base/log.hpp"
#include "framework/glob.hpp"

namespace quorvel::framework {

namespace {
constexpr std::string_view kLog = "quorvel_framework::window_state";
}

WindowStateSaver::WindowStateSaver(WindowStateSettings settings) : settings_(std::move(settings)) {}

bool WindowStateSaver::denies(const std::string& label) const {
  return std::any_of(settings_.denylist.begin(), settings_.denylist.end(),
                     [&](const std::string& pattern) { return glob_match(pattern, label); });
}

Result<void> WindowStateSaver::init(const App& app) {
  (void)app;
  std::ifstream in(file());
  // A missing or unopenable file is not an error: the saver starts with no saved states.
  if (!in) return {};
  std::stringstream text;
  text << in.rdbuf();
  // The third argument turns off exceptions, so malformed text gives a discarded value that fails
  // the is_object test below instead of throwing.
  const Json all = Json::parse(text.str(), nullptr, false);
  if (!all.is_object()) {
    log::warn(kLog, "ignored a window-state file that could not be read");
    return {};
  }
  std::lock_guard held(mutex_);
  for (const auto& [label, state] : all.items()) {
    // Denied labels are never loaded, and write dumps only the map, so the next file leaves them
    // out.
    if (denies(label) || !state.is_object()) continue;
    try {
      saved_[label] = {{state.at("x").get<int32_t>(), state.at("y").get<int32_t>()},
                       {state.at("width").get<uint32_t>(), state.at("height").get<uint32_t>()}};
    } catch (const Json::exception&) {
      // A damaged entry is skipped; the window then opens where its settings put it.
    }
  }
  return {};
}

std::map<std::string, SavedWindowState> WindowStateSaver::saved() const {
  std::lock_guard held(mutex_);
  return saved_;
}

void WindowStateSaver::on_window_created(const Window& window) {
  if (denies(window.label())) return;
  std::optional<SavedWindowState> state;
  {
    std::lock_guard held(mutex_);
    if (auto found = saved_.find(window.label()); found != saved_.end()) state = found->second;
  }
  // The setters' results are discarded below, so a failed move or resize is not reported.
  if (!state) return;
  (void)window.set_position(state->position);
  (void)window.set_size(state->size);
}

bool WindowStateSaver::record(const Window& window) {
  if (denies(window.label())) return false;
  auto position = window.outer_position();
  auto size = window.inner_size();
  // If either query fails, the old entry stays unchanged and false is returned, which makes
  // on_window_event skip the write.
  if (!position || !size) return false;
  std::lock_guard held(mutex_);
  saved_[window.label()] = {*position, *size};
  return true;
}

Result<void> WindowStateSaver::write() const {
  Json all = Json::object();
  {
    std::lock_guard held(mutex_);
    for (const auto& [label, state] : saved_) {
      all[label] = {{"x", state.position.x},
                    {"y", state.position.y},
                    {"width", state.size.width},
                    {"height", state.size.height}};
    }
  }
  std::error_code ec;
  // A failure to create the folder is not reported here; it shows up as the temporary file failing
  // to write below.
  std::filesystem::create_directories(settings_.folder, ec);
  // Written beside and renamed over, so a crash never leaves half a file.
  const auto temporary = file().string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << all.dump(2);
    if (!out) return fail("couldn't write " + temporary);
  }
  std::filesystem::rename(temporary, file(), ec);
  if (ec) return fail("couldn't replace " + file().string() + ": " + ec.message());
  return {};
}

Result<void> WindowStateSaver::save_all(const App& app) {
  for (const auto& window : app.windows()) record(window);
  return write();
}

void WindowStateSaver::on_window_event(const Window& window, const WindowEvent& event) {
  // Only close requests save, and only when this window was recorded; a denied label or a failed
  // query writes nothing.
  if (event.kind() != WindowEvent::Kind::close_requested || !record(window)) return;
  if (auto written = write(); !written)
    log::warn(kLog, "couldn't save the window state: {}", written.error().message);
}

void WindowStateSaver::on_run_event(const App& app, const RunEvent& event) {
  if (event.kind() != RunEvent::Kind::exit) return;
  if (auto written = save_all(app); !written) {
    log::warn(kLog, "couldn't save the window state: {}", written.error().message);
  }
}

}  // namespace quorvel::framework
