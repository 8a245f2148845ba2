/*
 * Runs a scripted demo on top of the fake service. A JSON script is read and checked; at
 * construction its "world" seeds notifications, a Drive table with folders and files, and a
 * published release. play() then runs its "steps" in order on a background thread. A step waits
 * for event-stream connections, pushes a notification to the store and the newest connection, or
 * waits for a request whose path matches a pattern. done() turns true once the steps return,
 * whether they finished or a stop cut them short, and the destructor stops and joins the thread.
 */
#include "fake_service/demo_world.hpp"

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>

#include "base/log.hpp"
#include "fake_service/drive.hpp"
#include "fake_service/events_socket.hpp"

namespace quorvel::fake {

namespace {

constexpr std::string_view kLog = "quorvel_fake_service::demo";
constexpr auto kPoll = std::chrono::milliseconds(20);

// A step is judged by its first key in the order wait_socket, push, wait_request, the same order
// run_steps branches in, so extra keys are ignored.
bool known_step(const nlohmann::json& step) {
  if (!step.is_object()) return false;
  if (step.contains("wait_socket")) return step["wait_socket"].is_number_unsigned();
  if (step.contains("push")) return step["push"].is_object() && step["push"].contains("id");
  if (step.contains("wait_request")) return step["wait_request"].is_string();
  return false;
}

// Sleeps one poll interval; false when stopped first.
bool nap(const std::stop_token& stop) {
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock held(mutex);
  // The condition variable is local and never notified, and its predicate is always false, so this
  // is a sleep that a stop request can cut short.
  return !wake.wait_for(held, stop, kPoll, [] { return false; }) && !stop.stop_requested();
}

bool path_matches(const std::string& pattern, const std::string& path) {
  if (pattern.ends_with('*'))
    return path.starts_with(std::string_view(pattern).substr(0, pattern.size() - 1));
  return path == pattern;
}

}  // namespace

std::expected<nlohmann::json, std::string> demo_script_read(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) return std::unexpected("couldn't read the service script " + file.string());
  std::stringstream text;
  text << in.rdbuf();
  // Parsing with exceptions off turns bad JSON into a discarded value, which is not an object and
  // so fails the next check.
  auto script = nlohmann::json::parse(text.str(), nullptr, false);
  if (!script.is_object() || !script.value("steps", nlohmann::json()).is_array())
    return std::unexpected("the service script " + file.string() + " is not an object with a list of steps");
  // Every step is checked here, so run_steps can read each step's key without meeting an unknown
  // kind.
  for (const auto& step : script["steps"]) {
    if (!known_step(step))
      return std::unexpected("the service script has a step of no known kind: " + step.dump());
  }
  return script;
}

DemoWorld::DemoWorld(FakeService& service, UpdateHost& host, const nlohmann::json& script)
    : service_(service),
      host_(host),
      notifications_(service),
      steps_(script.value("steps", nlohmann::json::array())) {
  // Seeding runs in the constructor, so the world exists before play() starts any step.
  seed(script.value("world", nlohmann::json::object()));
}

DemoWorld::~DemoWorld() {
  if (player_.joinable()) {
    player_.request_stop();
    player_.join();
  }
}

void DemoWorld::seed(const nlohmann::json& world) {
  const std::string user(kDemoUser);
  for (const auto& item : world.value("notifications", nlohmann::json::array()))
    notifications_.add_item(user, item);

  const auto drive = world.value("drive", nlohmann::json::object());
  if (drive.contains("table")) {
    // The table name, folder names and file contents must be strings, since get<std::string>
    // throws on anything else.
    const std::string table = drive["table"].get<std::string>();
    service_.drive().add_table(table);
    if (drive.contains("root")) service_.drive().set_roots(nlohmann::json::array({drive["root"]}));
    for (const auto& folder : drive.value("folders", nlohmann::json::array()))
      service_.drive().make_folder(table, folder.get<std::string>());
    const auto files = drive.value("files", nlohmann::json::object());
    for (const auto& [path, text] : files.items())
      service_.drive().put_file(table, path, text.get<std::string>());
  }

  const auto release = world.value("release", nlohmann::json::object());
  // A release is published only when "version" is present, on channel "stable" unless the script
  // names another.
  if (release.contains("version")) {
    FakeRelease published;
    published.version = release["version"].get<std::string>();
    host_.publish(release.value("channel", std::string("stable")), std::move(published));
  }
  log::info(kLog, "world seeded: {} notifications, {} Drive files, release {}",
            world.value("notifications", nlohmann::json::array()).size(),
            drive.value("files", nlohmann::json::object()).size(),
            release.value("version", std::string("none")));
}

void DemoWorld::play() {
  player_ = std::jthread([this](std::stop_token stop) {
    run_steps(stop);
    // Set after run_steps returns by either path, so done() alone can't tell a finished script
    // from a stopped one.
    done_ = true;
  });
}

bool DemoWorld::done() const {
  return done_.load();
}

bool DemoWorld::wait_until(const std::stop_token& stop, const nlohmann::json& step,
                           const std::function<bool()>& ready) {
  // Each waiting step gets 60000 ms unless it gives its own "timeout_ms".
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(step.value("timeout_ms", 60000));
  while (!ready()) {
    if (std::chrono::steady_clock::now() >= deadline || !nap(stop)) return false;
  }
  return true;
}

void DemoWorld::run_steps(const std::stop_token& stop) {
  EventsSocket& socket = service_.events();
  for (const auto& step : steps_) {
    if (stop.stop_requested()) return;
    if (step.contains("wait_socket")) {
      const auto wanted = step["wait_socket"].get<std::size_t>();
      if (wait_until(stop, step, [&] { return socket.count() >= wanted; })) {
        log::info(kLog, "service: event stream connected ({} connection{})", wanted, wanted == 1 ? "" : "s");
      } else if (!stop.stop_requested()) {
        log::warn(kLog, "service: no event-stream connection came");
      }
    } else if (step.contains("push")) {
      const auto& item = step["push"];
      // The item is stored before the connection check, so it reaches the notification store even
      // when no socket receives it.
      notifications_.add_item(std::string(kDemoUser), item);
      if (socket.count() == 0) {
        log::warn(kLog, "service: no event-stream connection to push {} on", item["id"].dump());
        continue;
      }
      // Only the newest connection, index count() - 1, receives the push.
      socket.send_text(socket.count() - 1,
                       nlohmann::json{{"type", "notification.created"}, {"item", item}}.dump());
      log::info(kLog, "service: pushed {} \"{}\" ({})", item.value("category", std::string("notification")),
                item.value("title", std::string()),
                item["id"].is_string() ? item["id"].get<std::string>() : item["id"].dump());
    } else if (step.contains("wait_request")) {
      const std::string pattern = step["wait_request"].get<std::string>();
      std::optional<Request> seen;
      const bool came = wait_until(stop, step, [&] {
        for (const auto& request : service_.requests()) {
          if (path_matches(pattern, request.path)) {
            // The first matching request is kept for the log line once the wait ends.
            seen = request;
            return true;
          }
        }
        return false;
      });
      if (came) {
        log::info(kLog, "service: received {} {} ({} bytes)", seen->method, seen->path, seen->body.size());
      } else if (!stop.stop_requested()) {
        log::warn(kLog, "service: no request for {} came", pattern);
      }
    }
  }
  log::info(kLog, "service: script played");
}

}  // namespace quorvel::fake
