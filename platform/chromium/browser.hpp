#pragma once

// One browser process and the DevTools connection on its pipe.
//
// The browser is started with --remote-debugging-pipe: the program writes requests on the browser's fd 3 and
// reads answers and events from its fd 4. A reader thread of its own cuts the stream into messages, hands
// answers to whoever waits for them and queues events for the event thread, which calls the handler of the
// session they belong to. Event handlers may block (the program's handlers wait for the main thread), so
// they never run on the reader: answers keep flowing while a handler waits.
//
// A browser that exits, closes its pipe or writes a message that cannot be read ends the connection: every
// waiting call and every later call fails with the reason, and the closed handler runs once. So does one
// that lets several requests in a row pass their deadline: a browser that stopped answering is as good as
// gone, and is ended.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/chromium/devtools_message.hpp"
#include "platform/error.hpp"

namespace quorvel::platform::chromium {

struct BrowserOptions {
  std::filesystem::path program;  // empty: "chromium" from the search path
  std::filesystem::path profile;  // the browser's own profile folder (created when missing)
  bool headless = true;
  std::vector<std::string> extra_arguments;
  // The hosts the browser may look up (patterns such as "*.example.com"); every other name fails to
  // resolve, so the browser reaches nothing by itself.
  std::vector<std::string> allowed_hosts;
  // Longer messages on the pipe are skipped.
  std::size_t message_limit = MessageSplitter::kDefaultLimit;
};

// The arguments and the environment the browser is started with (what start() runs).
struct BrowserLaunch {
  std::vector<std::string> arguments;  // without the program
  std::vector<std::string> environment;
};
BrowserLaunch browser_launch(const BrowserOptions& options, bool as_root, char** environment);

// The program to start, from QUORVEL_CHROMIUM or the search path; nullopt when there is none.
std::optional<std::filesystem::path> find_chromium();

using DevToolsResult = std::expected<nlohmann::json, PlatformError>;

class Browser {
 public:
  using EventHandler = std::function<void(const DevToolsMessage&)>;

  static std::expected<std::shared_ptr<Browser>, PlatformError> start(const BrowserOptions& options);
  ~Browser();
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  // Sends a request and waits (real time) for its answer. Any thread but the reader's.
  DevToolsResult call(const std::string& method, const nlohmann::json& params = nlohmann::json::object(),
                      const std::string& session = {},
                      std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Sends a request whose answer is handed to `done` (on the reader thread; keep it short), or dropped.
  // With a deadline, an answer that does not come in time is a time-out error instead (on the watchdog
  // thread), and counts towards declaring the browser gone.
  void post(const std::string& method, const nlohmann::json& params, const std::string& session = {},
            std::function<void(DevToolsResult)> done = {},
            std::optional<std::chrono::milliseconds> deadline = std::nullopt);

  // The handler of one session's events ("" for the browser's own); an empty function removes it.
  void on_events(const std::string& session, EventHandler handler);
  // Runs once, on the event thread, when the connection ends; with the reason.
  void on_closed(std::function<void(const std::string& reason)> handler);

  bool alive() const;
  // The process id, for the tests that end the browser from outside.
  int pid() const { return pid_; }

 private:
  Browser() = default;
  struct Pending {
    std::function<void(DevToolsResult)> done;
    std::optional<std::chrono::steady_clock::time_point> deadline;
    std::string method;
  };
  void read_loop();
  void event_loop();
  void watchdog_loop();
  void close(std::string reason);
  bool write(const std::string& text);

  int pid_ = -1;
  int to_browser_ = -1;
  int from_browser_ = -1;
  std::mutex write_mutex_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::atomic<int64_t> next_id_{1};
  std::optional<std::string> closed_;  // the reason the connection ended
  std::map<int64_t, Pending> pending_;
  int timeouts_in_a_row_ = 0;
  std::size_t message_limit_ = MessageSplitter::kDefaultLimit;
  std::map<std::string, EventHandler> handlers_;
  std::function<void(const std::string&)> closed_handler_;
  std::deque<DevToolsMessage> events_;
  bool stopping_ = false;
  bool closed_reported_ = false;
  std::thread reader_;
  std::thread events_thread_;
  std::thread watchdog_;
};

}  // namespace quorvel::platform::chromium
