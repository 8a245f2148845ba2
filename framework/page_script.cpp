/*
 * Checks and plays a JSON script of steps against emulated windows, their tray icons and
 * registered user steps, logging what each step sees. read_page_script accepts a bare list or an
 * object's "steps" list and refuses any step that fits no known kind, so play_page_script can read
 * a step's fields without checking them again. Playing walks the steps in order on the caller's
 * thread. Timed waits and polls go through pause, which returns early when the stop token is set,
 * and each window step first waits for its page to have a loaded document. Every logged answer or
 * event payload passes through redact first.
 */
#include "framework/page_script.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "base/log.hpp"

namespace quorvel::framework {

namespace {

constexpr std::string_view kLog = "quorvel_framework::page";
// Page steps wait up to 10 s for a page to load, and up to 60 s for a call or a listen to be
// answered.
constexpr auto kPageLoadLimit = std::chrono::seconds(10);
constexpr auto kAnswerLimit = std::chrono::seconds(60);

// Lowercases a copy of the key, then matches "token", "secret" or "password" anywhere in it, and
// "code" or "verifier" only as the whole key: "accessToken" becomes "accesstoken" and is hidden,
// while "code_challenge" is not.
bool secret_key(std::string key) {
  std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
  return key.find("token") != std::string::npos || key.find("secret") != std::string::npos ||
         key.find("password") != std::string::npos || key == "code" || key == "verifier";
}

// Sleeps up to `duration`; false when stopped first.
bool pause(std::chrono::milliseconds duration, const std::stop_token& stop) {
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock held(mutex);
  // The predicate is always false, so wait_for returns false both on timeout and on a stop
  // request. The second test tells the two apart, giving true only for a full sleep that was not
  // stopped.
  return !wake.wait_for(held, stop, duration, [] { return false; }) && !stop.stop_requested();
}

std::shared_ptr<platform::emulated::EmulatedWindow> loaded_page(platform::emulated::EmulatedDesktop& desktop,
                                                                const std::string& label,
                                                                const std::stop_token& stop) {
  // Polls every 20 ms until the window exists and has loaded at least one document. Returns null
  // on a stop request or once kPageLoadLimit has passed.
  const auto deadline = std::chrono::steady_clock::now() + kPageLoadLimit;
  while (!stop.stop_requested() && std::chrono::steady_clock::now() < deadline) {
    auto window = desktop.window(label);
    if (window && window->page().documents_loaded() > 0) return window;
    pause(std::chrono::milliseconds(20), stop);
  }
  return nullptr;
}

void choose_in_tray(platform::emulated::EmulatedMenus* menus, const std::string& icon,
                    const std::string& item) {
  // The release of the right button stands for the right click that opens the icon's menu.
  const platform::TrayEvent right_click{
      platform::TrayEvent::Kind::click, platform::MouseButton::right, platform::ButtonState::up, {}};
  if (!menus || !menus->click_tray(icon, right_click)) {
    log::warn(kLog, "user: no tray icon {} to click", icon);
    return;
  }
  if (!menus->choose(item)) {
    log::warn(kLog, "user: the tray menu has no item {} to choose", item);
    // Dismissed so that a menu opened by the click does not stay open for later steps.
    menus->dismiss();
    return;
  }
  log::info(kLog, "user: chose {} in the tray menu", item);
}

}  // namespace

// Walks objects and arrays recursively. A matching key hides its whole value, whether object,
// array or scalar, and scalars under other keys are returned as they are.
Json redact(const Json& value) {
  if (value.is_object()) {
    Json out = Json::object();
    for (const auto& [key, item] : value.items())
      out[key] = secret_key(key) ? Json("[hidden]") : redact(item);
    return out;
  }
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& item : value) out.push_back(redact(item));
    return out;
  }
  return value;
}

Result<Json> read_page_script(const std::filesystem::path& file, const PageUserSteps& user) {
  std::ifstream in(file);
  if (!in) return fail("couldn't read the page script " + file.string());
  std::stringstream text;
  text << in.rdbuf();
  // Parsing without exceptions gives a discarded value on bad JSON, which is not an array and so
  // fails below as not a list of steps.
  Json script = Json::parse(text.str(), nullptr, false);
  if (script.is_object() && script.contains("steps")) script = script["steps"];
  if (!script.is_array()) return fail("the page script " + file.string() + " is not a list of steps");
  for (const auto& step : script) {
    // A step is known when at least one kind's fields have the right types. A tray step also needs
    // a string "choose" or "tooltip", and a user step's kind must be a key of `user`, so
    // play_page_script, given the same map, finds that kind with at().
    const bool known =
        step.is_object() && ((step.contains("call") && step["call"].is_string()) ||
                             (step.contains("wait_event") && step["wait_event"].is_string()) ||
                             (step.contains("wait_ms") && step["wait_ms"].is_number_unsigned()) ||
                             (step.contains("tray") && step["tray"].is_string() &&
                              ((step.contains("choose") && step["choose"].is_string()) ||
                               (step.contains("tooltip") && step["tooltip"].is_string()))) ||
                             (step.contains("user") && step["user"].is_string() &&
                              user.contains(step["user"].get<std::string>())));
    if (!known) return fail("the page script has a step of no known kind: " + step.dump());
  }
  return script;
}

void play_page_script(const Json& steps, const PagePlayground& playground, const std::stop_token& stop) {
  auto& desktop = playground.desktop;
  // Each page listens, as soon as it is played, for every event the script waits for in it, so an event
  // that comes before its wait step is not missed; each wait step takes the next delivery not yet taken.
  std::map<std::string, std::set<std::string>> awaited;
  for (const auto& step : steps) {
    if (step.contains("wait_event")) {
      awaited[step.value("window", std::string("main"))].insert(step["wait_event"].get<std::string>());
    }
  }
  // Kept per window label: which of the page's documents the listeners were set up for, and how
  // many deliveries of each event the wait steps have already taken.
  struct Played {
    int document = 0;
    std::map<std::string, std::size_t> taken;
  };
  std::map<std::string, Played> played;

  // The kind of a step is chosen in this order: wait_ms, tray with choose, tray with tooltip,
  // user, then call; any other step is a wait_event step.
  for (const auto& step : steps) {
    if (stop.stop_requested()) return;
    if (step.contains("wait_ms")) {
      if (!pause(std::chrono::milliseconds(step["wait_ms"].get<uint64_t>()), stop)) return;
      continue;
    }
    if (step.contains("tray") && step.contains("choose")) {
      choose_in_tray(playground.menus, step["tray"].get<std::string>(), step["choose"].get<std::string>());
      continue;
    }
    if (step.contains("tray")) {
      const std::string icon = step["tray"].get<std::string>();
      const std::string tooltip = step["tooltip"].get<std::string>();
      const auto deadline =
          std::chrono::steady_clock::now() + std::chrono::milliseconds(step.value("timeout_ms", 10000));
      auto shown = [&] {
        auto tray = playground.menus ? playground.menus->tray(icon) : std::nullopt;
        return tray && tray->tooltip == tooltip;
      };
      // Polls every 20 ms until the tooltip matches, the deadline (timeout_ms, default 10000)
      // passes, or pause reports a stop. The stop is checked after the loop, so a stopped script
      // logs nothing for this step.
      while (!shown() && std::chrono::steady_clock::now() < deadline &&
             pause(std::chrono::milliseconds(20), stop)) {
      }
      if (stop.stop_requested()) return;
      if (shown()) {
        log::info(kLog, "user: the tray icon reads \"{}\"", tooltip);
      } else {
        log::warn(kLog, "user: the tray icon {} never read \"{}\"", icon, tooltip);
      }
      continue;
    }
    if (step.contains("user")) {
      const std::string kind = step["user"].get<std::string>();
      // With no user steps at all, the step fails with a message instead of being looked up.
      auto done = playground.user ? playground.user->at(kind)(step, stop)
                                  : std::expected<std::string, std::string>(std::unexpected("no user steps"));
      if (stop.stop_requested()) return;
      if (done) {
        log::info(kLog, "user: {}", *done);
      } else {
        log::warn(kLog, "user: {} failed: {}", kind, done.error());
      }
      continue;
    }
    const std::string label = step.value("window", std::string("main"));
    auto window = loaded_page(desktop, label, stop);
    if (!window) {
      log::warn(kLog, "page {}: no such page to play", label);
      continue;
    }
    auto& page = window->page();
    auto& state = played[label];
    // documents_loaded is above zero once loaded_page returns, so the first step in a window sets
    // up the listeners. A later change in the count means a new document, whose listeners and
    // taken counts start afresh.
    if (state.document != page.documents_loaded()) {
      state = Played{page.documents_loaded(), {}};
      // Each listen is waited for, so the page is listening before any later step can make it send
      // the event.
      for (const auto& event : awaited[label]) page.listen(event)->wait(kAnswerLimit);
    }
    if (step.contains("call")) {
      const std::string key = step["call"].get<std::string>();
      // The arguments default to an empty object and are passed to the page as JSON text.
      auto reply = page.call(key, step.value("args", Json::object()).dump());
      if (!reply->wait(kAnswerLimit)) {
        log::warn(kLog, "page {}: {} did not answer", label, key);
        continue;
      }
      // Reply text that is not JSON parses to a discarded value instead of throwing.
      const Json answer = Json::parse(reply->json(), nullptr, false);
      log::info(kLog, "page {}: {} {} {}", label, key, reply->ok() ? "answered" : "failed",
                redact(answer).dump());
      continue;
    }
    const std::string event = step["wait_event"].get<std::string>();
    auto& taken = state.taken[event];
    const auto limit = std::chrono::milliseconds(step.value("timeout_ms", 10000));
    // wait_for_event waits until the event has been delivered taken + 1 times. Two wait steps for
    // the same event take delivery 0 and then delivery 1, so the second one waits for a second
    // delivery.
    if (page.wait_for_event(event, taken + 1, limit)) {
      const auto payloads = page.event_payloads(event);
      log::info(kLog, "page {}: got {} {}", label, event,
                redact(Json::parse(payloads.at(taken), nullptr, false)).dump());
      ++taken;
    } else {
      log::warn(kLog, "page {}: no {} within {} ms", label, event, limit.count());
    }
  }
}

}  // namespace quorvel::framework
